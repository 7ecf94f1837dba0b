// The lobby room (view 7): the seat tables beside the room's chat, the
// launch hand-over when the host's netplay table says the match can start,
// and the table's error codes turned into messages. Everything is read from
// the table every frame; nothing draws unless netplay is available and the
// table present (this program's start-up gives neither).
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/launcher_lobby_room.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

// A deadline in seconds on ImGui's clock (ImGui::GetTime); draw_seat_pane shows the countdown
// while it lies ahead.
double g_lobby_decline_until = 0;
u8 g_lobby_view_active = 0;

namespace {

// From this width on the panes stand side by side. At exactly 920 the seat pane gets 920 - 380 -
// 20 = 520.
constexpr float kWideLayout = 920.0f;
constexpr float kSidePane = 380.0f;
constexpr float kPaneGap = 20.0f;
// Height of the chat pane in the narrow layout, and of the seat pane too until its content has
// been measured once.
constexpr float kNarrowSideHeight = 320.0f;
constexpr float kDisplayComboWidth = 200.0f;
// Member records the room reads at most in a frame, whatever count the
// table gives: eight seats and four spectator slots fit many times over.
constexpr int kLobbyMemberReads = 64;
constexpr const char* kSaveStateNote =
    "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";

// The seat pane's height in the narrow layout, as its content measured last
// frame (the pane follows its content).
float s_narrow_seat_height = 0.0f;

// Pairs an error code of the netplay table with the message shown for it.
struct LobbyErrorText {
  const char* code;
  const char* text;
};
// Codes are compared whole and case-sensitively. A code missing here is shown raw, and those
// np_ingest_last_error handles by itself (the refused names and the cooldown) never get as far as
// this list.
constexpr LobbyErrorText kLobbyErrors[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
    {"relay_unavailable",
     "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Remove any "
     "spectators and retry."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy the lobby server."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// A missing profile or a profile without an id counts as not psx.
bool psx_profile(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }

// Text wrapped to the pane in one theme colour.
void wrapped(const ThemeColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, lobby_col(c));
  emoji_text_wrapped(text);
  ImGui::PopStyleColor();
}

// Appends `name` to the joined names, ", " before all but the first, never
// past the field (a name that does not fit whole is cut at a character).
void join_name(char* out, size_t size, const char* name) {
  // Bounded by the field size, so a full field without a terminator is not read past its end.
  size_t at = strnlen(out, size);
  if (at > 0) {
    // The separator needs two bytes plus the terminator. In a 16-byte field holding 14 characters,
    // 14 + 2 reaches the size and the name is left out whole.
    if (at + 2 >= size) return;
    std::memcpy(out + at, ", ", 2);
    at += 2;
    out[at] = '\0';
  }
  copy_utf8(out + at, size - at, name);
}

// The host's choice of display size, when the host offers more than one.
void draw_display_choice(LauncherModel* m) {
  const int count = m->netplay_display_count;
  // With one size or none there is nothing to choose, so the combo is not drawn.
  if (!m->netplay_display_names || count <= 1) return;
  // The stored choice may not fit the current list: index 5 with three sizes becomes 2. This must
  // happen before the index is used on the names.
  m->netplay_view_size = std::clamp(m->netplay_view_size, 0, count - 1);
  const char* current = m->netplay_display_names[m->netplay_view_size];
  ImGui::SetNextItemWidth(kDisplayComboWidth);
  const bool open = ImGui::BeginCombo("Your display##netplay_view", emoji_display_string(current).c_str());
  // Read before the popup's entries are submitted, because they would become the last item and the
  // tooltip would follow them instead of the combo.
  const bool hovered = ImGui::IsItemHovered();
  if (open) {
    for (int i = 0; i < count; ++i) {
      const char* name = m->netplay_display_names[i];
      // The entries share one label, so the index gives each its own ID.
      ImGui::PushID(i);
      if (emoji_selectable("##display", name, i == m->netplay_view_size)) m->netplay_view_size = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (hovered) ImGui::SetTooltip("Only changes your view. Other players can use a different size.");
  ImGui::Spacing();
}

// Which BIOS the match runs with, once the host sits in a seat.
void draw_bios_agreement(const LobbyRoom& r) {
  const LobbySnapshot& s = *r.snap;
  const NetplayMember* host = nullptr;
  // Only seated members count, and a member whose BIOS is not known yet counts as lacking the
  // dump. One such member is enough to clear this.
  bool all_have_dump = true;
  for (int i = 0; i < s.seat_count && i < kLobbySeats; ++i) {
    if (!s.seat_present[i]) continue;
    const NetplayMember& mem = s.seats[i];
    if (mem.host && !host) host = &mem;
    if (!mem.bios_known || !mem.has_scph_dump) all_have_dump = false;
  }
  // With no host in a seat, because the host watches or is absent, nothing is drawn.
  if (!host) return;
  std::string line;
  // An unknown host BIOS is reported as OpenBIOS. The seated members' dumps matter only when the
  // host is known to use the other BIOS.
  if (!host->bios_known || host->uses_openbios) {
    line = std::string("Host has selected OpenBIOS for this session.") + kSaveStateNote;
  } else if (all_have_dump) {
    line = std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + kSaveStateNote;
  } else {
    line = std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") +
           kSaveStateNote;
    // The fallback line takes the warning colour, so it is drawn here and skips the ok-coloured
    // draw below.
    wrapped(r.th->warn, line.c_str());
    return;
  }
  wrapped(r.th->ok, line.c_str());
}

// The seat pane: counts, status, the seat tables and the room's notes.
void draw_seat_pane(const LobbyRoom& r) {
  const LobbySnapshot& s = *r.snap;
  const LauncherTheme* th = r.th;
  const RiravuLauncherCNetplayCallbacks* cb = r.cb;
  void* u = cb->user;
  ImGui::TextColored(lobby_col(th->highlight), "PLAYERS");
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::TextColored(lobby_col(th->text_dim), "  %d / %d seated", s.seated, s.seat_count);
  if (r.m->lobby_status[0]) wrapped(th->warn, r.m->lobby_status);

  if (s.linked_consoles) {
    ImGui::TextColored(lobby_col(th->accent), "DIZ-Avur lobby");
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::TextColored(lobby_col(th->text_dim), " — two linked consoles, 2 players each");
    // The linked layout shows seats 0 and 1 as one console and 2 and 3 as the other. Both calls
    // use the seat table, so row numbers and slots run on from P1 to P4.
    draw_lobby_seats(r, "lobby_players_a", "Console A — Players 1 & 2", kLobbySeatTable, 0, 2);
    ImGui::Spacing();
    draw_lobby_seats(r, "lobby_players_b", "Console B — Players 3 & 4", kLobbySeatTable, 2,
                     std::min(s.seat_count, 4));
    // The note needs both seats of Console B to be empty; one player in either is enough to drop
    // it. The count tests keep the check within the room's seats.
    if (s.seat_count < 3 || (!s.seat_present[2] && (s.seat_count <= 3 || !s.seat_present[3])))
      wrapped(th->text_dim, "Console B is empty — the match will start as a standard 2-player race.");
  } else {
    // The title appears only when a spectator table follows and the two have to be told apart.
    draw_lobby_seats(r, "lobby_players", s.spectator_count > 0 ? "Players" : nullptr, kLobbySeatTable, 0,
                     s.seat_count);
  }

  // The reference is valid even in an empty room, since the array always has this element; the
  // conditions below decide whether it is used.
  const NetplayMember& p2 = s.seats[1];
  // The same conditions as in draw_p2_card, so this line appears exactly when a drawn card button
  // is filled.
  if (r.psx && s.seat_count > 1 && s.seat_present[1] && cb->set_bring_card && p2.card_capable && p2.has_card &&
      p2.card_offered && (!cb->guest_cards_allowed || cb->guest_cards_allowed(u) != 0)) {
    // wrapped() draws the name in display form.
    const std::string line =
        std::string("P2 (") + p2.name + ") brings their memory card — it is slot 2 for everyone this match.";
    wrapped(th->text, line.c_str());
  }

  if (s.spectator_count > 0) {
    ImGui::Spacing();
    draw_lobby_seats(r, "lobby_spectators", "Spectators", kLobbySpectatorTable, 0, s.spectator_count);
    // Searches the spectator rows for the host, who may sit there in rooms that allow it; the
    // wording then depends on whether that host is this player.
    bool host_watches = false;
    for (int i = 0; i < s.spectator_count && i < kLobbySpectators; ++i)
      host_watches = host_watches || (s.spectator_present[i] && s.spectators[i].host);
    if (host_watches)
      wrapped(th->text_dim, s.is_host ? "You are hosting from the spectator table: you keep save states and the "
                                        "host controls; your controller is not in the game."
                                      : "The host is spectating and still runs the match.");
  }

  if (r.psx) draw_bios_agreement(r);

  // As handled here, 1 is a swap still waiting for its answer, -1 a refusal and 2 a result that
  // needs no message. Without the callback the value is 0 and nothing is drawn.
  const int swap = cb->swap_result ? cb->swap_result(u) : 0;
  if (swap == -1) {
    ImGui::TextColored(lobby_col(th->warn), "That player kept their seat.");
    ImGui::SameLine();
    // A refusal stays on screen until the player presses OK, as nothing else in this pane clears
    // it.
    if (ImGui::SmallButton("OK##swapres") && cb->swap_result_clear) cb->swap_result_clear(u);
  } else if (swap == 2) {
    // Cleared at once without a message: the seat tables show the new places by themselves.
    if (cb->swap_result_clear) cb->swap_result_clear(u);
  } else if (swap == 1) {
    ImGui::TextColored(lobby_col(th->text_dim), "Waiting for the other player to accept the seat swap…");
  }

  // The cast drops the fraction and the 1 rounds up: 4.2 seconds left reads "5 s" and 0.3 reads "1
  // s", so the line never shows 0.
  const double left = g_lobby_decline_until - ImGui::GetTime();
  if (left > 0.0)
    ImGui::TextColored(lobby_col(th->text_dim), "Declining seat requests for another %d s.", static_cast<int>(left) + 1);

  if (s.is_host && (cb->move_member || cb->kick_member)) {
    ImGui::Spacing();
    ImGui::TextColored(lobby_col(th->text_dim), "%s",
                       s.spectator_count > 0
                           ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                           : "Drag a row to move a player to another seat.");
  }
}

// The side pane: the room's chat, when the table has one.
void draw_side_pane(const LobbyRoom& r) {
  const RiravuLauncherCNetplayCallbacks* cb = r.cb;
  LauncherModel* m = r.m;
  // The panel needs sending, counting and reading together; with one of them missing, the note
  // below is drawn instead.
  if (cb->chat_send && cb->chat_count && cb->chat_get) {
    const ChatPanelIo io = {cb->user, cb->chat_send, cb->chat_count, cb->chat_get};
    draw_chat_panel(m, r.th, &io, "lobby_chat", "CHAT", "Say hello — everyone in the room sees this.",
                    "Message the lobby…", "Chat is not available in this room.", m->lobby_chat_input,
                    &m->lobby_chat_refocus, &m->lobby_chat_seen);
    return;
  }
  ImGui::TextColored(lobby_col(r.th->highlight), "CHAT");
  ImGui::Spacing();
  wrapped(r.th->text_dim, "This build does not have lobby chat.");
}

}  // namespace

// Builds the room in a fixed order: the room size and the spectator range first, because they
// decide where each member record belongs, then the records, then the totals. The output is zeroed
// before anything can fail, so a missing model or table gives an empty room.
void np_lobby_snapshot(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, LobbySnapshot* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!m || !cb) return;
  void* u = cb->user;
  out->is_host = cb->is_host && cb->is_host(u) != 0;
  // Caps the loop below whatever the table reports; a negative count simply makes it run zero
  // times.
  const int members = std::min(cb->member_count ? cb->member_count(u) : 0, kLobbyMemberReads);

  int size = cb->room_size ? cb->room_size(u, m->lobby_lan_room ? 1 : 0) : 0;
  // A size of 0 or 1 counts as not known. The last good size kept in the model is used then, and
  // before there is one, the model's own room maximum.
  if (size > 1)
    m->lobby_room_size = size;
  else
    size = m->lobby_room_size > 0 ? m->lobby_room_size : launcher_model_netplay_room_max_players(m, m->lobby_lan_room);
  // Keeps rows within the seats array and the room at two seats or more: a reported 12 with
  // kLobbySeats at 8 gives 8, and a fallback of 0 gives 2.
  out->seat_count = std::clamp(size, 2, kLobbySeats);

  if (cb->spectators_enabled && cb->spectators_enabled(u) != 0) {
    out->spectator_count = std::clamp(cb->spectator_capacity ? cb->spectator_capacity(u) : 0, 0, kLobbySpectators);
    out->spectator_base = cb->spectator_base ? cb->spectator_base(u, 0) : 0;
    // Seats start at slot 0, so a base of 0 would give the first watcher the same slot as P1.
    // Without a positive base the room has no spectator table.
    if (out->spectator_base <= 0) out->spectator_count = 0;
  }

  for (int i = 0; i < members && cb->member_get; ++i) {
    NetplayMember rec{};
    // A return of 0 means no record at this index; the later ones are still read.
    if (cb->member_get(u, i, &rec) == 0) continue;
    np_seal(&rec);
    // A record without a name is stored, but its row counts as open. If two records name the same
    // slot, the later one replaces both the member and this flag.
    const bool named = rec.name[0] != '\0';
    if (rec.spectator) {
      // 64-bit: a slot far below the base must not wrap into range.
      const long long at = static_cast<long long>(rec.slot) - out->spectator_base;
      // With a base of 8 and 4 places, slot 10 lands in row 2, while slot 12 gives 4 and is
      // dropped. A spectator out of range is not moved to a seat.
      if (at < 0 || at >= out->spectator_count) continue;
      out->spectators[at] = rec;
      out->spectator_present[at] = named;
    } else if (rec.slot >= 0 && rec.slot < kLobbySeats) {
      // Bounded by the array and not by seat_count, so records may lie beyond the room's size; the
      // totals below and the row lookup stop at seat_count.
      out->seats[rec.slot] = rec;
      out->seat_present[rec.slot] = named;
    }
  }

  for (int i = 0; i < out->seat_count; ++i) {
    if (!out->seat_present[i]) continue;
    ++out->seated;
    // The host needs no ready mark and never appears among the names still awaited.
    if (out->seats[i].ready || out->seats[i].host) continue;
    join_name(out->not_ready_names, sizeof out->not_ready_names, out->seats[i].name);
    // Counted even when join_name had to cut or skip the name, so the count can exceed the names
    // listed.
    ++out->not_ready_count;
  }

  // Linked play needs at least four seats. A forced value of 1 turns it on; with any other forced
  // value the automatic setting decides.
  out->linked_consoles =
      out->seat_count >= 4 && ((cb->link_room_forced && cb->link_room_forced(u) == 1) ||
                               (cb->link_room_auto && cb->link_room_auto(u) != 0));
}

// Takes one pending error from the table and routes it: a refused name reopens the dialog it was
// typed in, while other codes become a status line. The error is cleared at the end, so it acts
// once.
void np_ingest_last_error(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  if (!m || !cb || !cb->last_error) return;
  void* u = cb->user;
  const char* raw = cb->last_error(u);
  if (!raw || !raw[0]) return;
  // The table's text lives until its next call: keep a copy.
  const std::string code(raw, strnlen(raw, 256));
  if (code == "name_rejected") {
    // The refused name is wiped before the prompt opens, so it is not kept as the player's name.
    m->settings.player_name[0] = '\0';
    copy_str(m->name_prompt_error, sizeof m->name_prompt_error, kNpNameRefused);
    m->name_prompt_open = 1;
  } else if (code == "lobby_name_rejected") {
    copy_str(m->host_dialog_error, sizeof m->host_dialog_error, kNpLobbyNameRefused);
    m->host_dialog_open = 1;
  } else if (code == "cooldown") {
    // This is another call into the table, which may end the life of the error text; the copy
    // taken above is what stays valid.
    const char* why = cb->matchmaking_text ? cb->matchmaking_text(u) : nullptr;
    if (why && why[0])
      lobby_say(m, "Matchmaking: %s", why);
    else
      lobby_say(m, "Cooldown For Declining");
  } else {
    // Stays null when the list does not know the code; the code itself is then shown, so the
    // player still sees something.
    const LobbyErrorText* known = nullptr;
    for (const LobbyErrorText& e : kLobbyErrors)
      if (code == e.code) known = &e;
    if (known)
      lobby_say(m, "%s", known->text);
    else
      lobby_say(m, "Lobby error: %s", code.c_str());
  }
  // Without the clear, the same error would be read again in the next frame and would reopen a
  // dialog the player had just closed.
  if (cb->clear_last_error) cb->clear_last_error(u);
}

// Fetches the launch request, commits the mods, stores the session fields and then asks the
// launcher to exit. Each early return comes before the settings or the exit action change, so a
// failed attempt leaves the room as it was.
void np_try_launch(LauncherModel* m) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb || !cb->launch_request_get) return;
  static_assert(RIRAVU_NETPLAY_LAUNCH_REQUEST_BYTES <= sizeof(PsxNetplayConfig), "request fits the session fields");
  // Zeroed, so bytes the table leaves unwritten read as 0, the valid flag among them.
  alignas(PsxNetplayConfig) u8 request[RIRAVU_NETPLAY_LAUNCH_REQUEST_BYTES] = {};
  if (cb->launch_request_get(cb->user, request) == 0) return;
  // The request's first four bytes are its valid flag; a successful call with a zero flag still
  // launches nothing.
  s32 valid = 0;
  std::memcpy(&valid, request, sizeof valid);
  if (valid == 0) return;
  const RiravuLauncherCModProvider* mods = m->mod_provider;
  // Only a commit that reports 0 stops the launch; without a provider or this callback it goes
  // ahead. While the table keeps reporting that the launch is ready, draw_lobby tries again in the
  // next frame.
  if (mods && mods->commit_netplay && mods->commit_netplay(mods->user, launcher_model_rom_path(m)) == 0) {
    mod_note_error(m);
    lobby_say(m, "Cannot start: %s", m->mod_status);
    return;
  }
  // The request is the session fields' head; nothing of an earlier match
  // stays in the rest.
  m->settings.netplay_launch = PsxNetplayConfig{};
  std::memcpy(&m->settings.netplay_launch, request, sizeof request);
  // The table is told only after the session fields are stored.
  if (cb->launch_started) cb->launch_started(cb->user);
  m->exit_action = 1;
}

void np_copyable_readonly_input(const char* id, const char* text, size_t size, const LauncherTheme* th) {
  // Without an ID or a theme nothing is drawn. A null text or a size of 0 still draws an empty
  // field.
  if (!id || !th) return;
  // A copy of our own: the field reads to the terminator, which the
  // caller's text may lack within `size`.
  std::string shown(text ? text : "", text && size ? strnlen(text, size) : 0);
  ImVec4 frame = lobby_col(th->control);
  // Darkens the colour to 65 percent and leaves its alpha alone. The same colour serves for the
  // hovered and active states, so the field does not react like an editable one.
  frame.x *= 0.65f, frame.y *= 0.65f, frame.z *= 0.65f;
  ImGui::PushStyleColor(ImGuiCol_Text, lobby_col(th->text_dim));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
  // ImGui takes a writable buffer and its size with the terminator, hence data() and the extra 1.
  // Read-only still lets the player select and copy the text.
  ImGui::InputText(id, shown.data(), shown.size() + 1, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

// Draws one frame of the room in an order that matters: pump the table, take its error, report the
// memory card, try the launch, and only then take the snapshot that the panes draw from.
void draw_lobby(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb || !th) return;
  void* u = cb->user;
  const bool psx = psx_profile(m);

  draw_display_choice(m);
  // Runs before the other table calls here, so that the error, the launch state and the members
  // reflect its work in the same frame.
  if (cb->pump) cb->pump(u);
  np_ingest_last_error(m, cb);
  // Reports each frame whether the slot-1 card can be brought. The -1 stands where a click on the
  // card button passes 0 or 1.
  if (psx && cb->set_bring_card) cb->set_bring_card(u, m->card1_bringable, -1);
  if (cb->launch_ready && cb->launch_ready(u) != 0) np_try_launch(m);
  // A table without lobby_active leaves the answer to the model's LAN flag.
  const bool in_room = cb->lobby_active ? cb->lobby_active(u) != 0 : m->lobby_lan_room != 0;
  if (!in_room) {
    ImGui::TextColored(lobby_col(th->text_dim), "Leaving lobby…");
    // Outside a room neither the panes nor the dialogs below are drawn.
    return;
  }

  LobbySnapshot snap;
  np_lobby_snapshot(m, cb, &snap);
  // Holds a pointer to the local snapshot, so it must not be kept beyond this call.
  const LobbyRoom room = {m, th, cb, &snap, psx};
  const float avail = ImGui::GetContentRegionAvail().x;
  const bool wide = avail >= kWideLayout;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // In the narrow layout the pane uses the height measured in the previous frame, so a change in
  // its content takes effect one frame later.
  const ImVec2 seat_size = wide ? ImVec2(avail - kSidePane - kPaneGap, 0.0f)
                                : ImVec2(0.0f, s_narrow_seat_height > 0.0f ? s_narrow_seat_height : kNarrowSideHeight);
  if (ImGui::BeginChild("lobby_seats", seat_size, false)) {
    draw_seat_pane(room);
    // The cursor's position after the last item is the content's height. It is stored only when
    // the child was really drawn, and a wide frame leaves the stored value alone.
    if (!wide) s_narrow_seat_height = ImGui::GetCursorPosY();
  }
  // ImGui requires EndChild after BeginChild whatever it returned, so this stays outside the
  // condition.
  ImGui::EndChild();
  if (wide) ImGui::SameLine(0.0f, kPaneGap);
  if (ImGui::BeginChild("lobby_side", wide ? ImVec2(kSidePane, 0.0f) : ImVec2(0.0f, kNarrowSideHeight), false))
    draw_side_pane(room);
  ImGui::EndChild();
  ImGui::PopStyleColor();

  // The dialogs come after the child windows are closed and the transparent background is popped,
  // so they do not inherit it.
  draw_lobby_settings_dialog(m, th, cb);
  draw_lobby_swap_dialog(m, th, cb);
  draw_lobby_mods_dialog(m, th, cb);
}

}  // namespace TrelvanV4
