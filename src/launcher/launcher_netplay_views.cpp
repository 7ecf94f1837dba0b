// The netplay front's views: the mode chooser (view 8), the sign-in page
// (view 9) and the lobby browser (view 3) with its players online and server
// chat, the header's player-name button, the display choice, and the rule
// that follows the player into a joined room (view 7) and back out. Each
// asks the host's netplay table through `np_table`, and draws and calls
// nothing when it hands out none, as in this program.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/player_file.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_netplay_front.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_ports.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

// Value-initialised, so all flags, texts and timers start at zero: settings not loaded, nothing
// pushed, no dialog asked for. netplay_front_reset assigns the same state.
NetplayFrontState g_netplay_front{};

namespace {

constexpr float kNameButtonW = 170.0f, kNameButtonH = 34.0f;
constexpr float kDisplayComboW = 200.0f;
constexpr float kModeIntroWrap = 760.0f, kModeIntroGap = 18.0f;
constexpr float kModeCardWideW = 420.0f, kModeCardWideAvail = 900.0f, kModeCardGap = 24.0f, kModeCardPair = 30.0f;
// Distance from the top of the mode cards to the status lines below them. It is fixed and does not
// follow the height of the cards' text.
constexpr float kModeLinesDrop = 190.0f;
constexpr float kSignInWrap = 640.0f, kSignInGap = 16.0f;
constexpr float kSignInButtonW = 240.0f, kSignInButtonH = 40.0f, kRetryButtonH = 36.0f;
constexpr float kBackGap = 20.0f, kBackW = 120.0f, kBackH = 34.0f;
constexpr float kOnlineColumnW = 300.0f, kColumnGap = 20.0f, kOnlineColumnMinAvail = 880.0f;
constexpr float kChatHeight = 230.0f, kChatMinAvail = 430.0f, kChatMinGap = 10.0f;
constexpr float kLobbyRowH = 32.0f, kOnlineRowH = 26.0f;
constexpr int kOnlineMax = 256;  // players drawn at most
constexpr int kLobbiesMax = 512; // lobbies drawn at most

constexpr const char* kConnecting = "Connecting to lobby server\xE2\x80\xA6";
constexpr const char* kCheckingSignIn = "Checking your saved sign-in\xE2\x80\xA6";
constexpr const char* kOnlineWithSignIn =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";

// This test and the two after it read a missing callback as "no", so a table may leave entries out
// and the views just offer less.
bool sign_in_offered(const RiravuLauncherCNetplayCallbacks* cb) {
  return cb->sign_in_offered && cb->sign_in_offered(cb->user) != 0;
}
bool connected(const RiravuLauncherCNetplayCallbacks* cb) {
  return cb->is_connected && cb->is_connected(cb->user) != 0;
}
bool connecting(const RiravuLauncherCNetplayCallbacks* cb) {
  return cb->is_connecting && cb->is_connecting(cb->user) != 0;
}
void pump(const RiravuLauncherCNetplayCallbacks* cb) {
  if (cb->pump) cb->pump(cb->user);
}
// Into the lobby browser with the online list about to be asked for.
void go_online(LauncherModel* m) {
  // Sets up the state draw_netplay_view starts from. A zero lobby_list_pending makes that view ask
  // for the list, and the status has to begin with "Connecting", because follow_connection
  // recognises it by that word.
  m->lobby_kind = kLobbyKindOnline;
  m->lobby_list_pending = 0;
  copy_str(m->lobby_status, sizeof m->lobby_status, kConnecting);
  launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
}
bool begins_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// "Your display": which of the host's display sizes this player sees.
void draw_display_choice(LauncherModel* m) {
  // Bounded by kLauncherNetplayDisplaysMax whatever count the host gives. With fewer than two
  // sizes there is nothing to choose and the combo is left out.
  const int count = std::min<int>(m->netplay_display_count, kLauncherNetplayDisplaysMax);
  if (!m->netplay_display_names || count < 2) return;
  int& pick = m->settings.netplay_display;
  // The setting may hold an index this host does not have; it is put back to 0 before it is used
  // on the names.
  if (pick < 0 || pick >= count) pick = 0;
  const char* preview = m->netplay_display_names[pick] ? m->netplay_display_names[pick] : "";
  ImGui::SetNextItemWidth(kDisplayComboW);
  if (ImGui::BeginCombo("Your display##netplay_view", emoji_display_string(preview).c_str())) {
    for (int i = 0; i < count; ++i) {
      const char* name = m->netplay_display_names[i] ? m->netplay_display_names[i] : "";
      // Each entry has the same ID "##display", so the index keeps them apart even when two names
      // are equal.
      ImGui::PushID(i);
      if (emoji_selectable("##display", name, i == pick)) pick = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  np_tooltip("Only changes your view. Other players can use a different size.");
}

// The timer of a state that must last: started on its first frame, stopped
// when the state ends; the seconds it has run.
double state_timer(bool active, u8* running, double* start) {
  // An inactive state clears the timer, so a later wait starts from zero again. If a wait begins
  // at 100.0 s, the call at 105.5 s returns 5.5.
  if (!active) {
    *running = 0, *start = 0;
    return 0;
  }
  // The start is taken on the first active frame only; taken on each frame, the result would stay
  // at 0.
  if (!*running) *running = 1, *start = ImGui::GetTime();
  return ImGui::GetTime() - *start;
}

// ---- The lobby browser's parts ----------------------------------------------

void follow_connection(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  // Brings the status line in step with the connection. The text itself serves as the state: only
  // a line that still begins with "Connecting" is replaced or cleared, so an error or notice
  // written there by other code survives.
  const bool up = connected(cb);
  // A failure is reported only after the list was asked for and when the table is neither
  // connected nor trying; before that, "Connecting" stays.
  if (!up && !connecting(cb) && m->lobby_list_pending && begins_with(m->lobby_status, "Connecting"))
    copy_str(m->lobby_status, sizeof m->lobby_status, "Could not reach lobby server.");
  else if (up && begins_with(m->lobby_status, "Connecting"))
    m->lobby_status[0] = '\0';
}

// Asks for a name when the player has neither a saved nor a signed-in one and the prompt is not
// open yet.
void auto_name_prompt(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  char signed_in[64];
  const bool named = np_signed_in_name(cb, signed_in, sizeof signed_in);
  if (m->settings.player_name[0] || named || m->name_prompt_open || g_netplay_front.name_auto_opened) return;
  // Set for the rest of the process, so a player who closes the prompt without a name is not asked
  // again on the next frame.
  g_netplay_front.name_auto_opened = 1;
  np_open_player_name(m, m->settings.player_name);
}

// A text vertically centred in a row that began at `top` (window-local y).
void row_text(float top, float height, const ThemeColor* colour, const char* text) {
  // Half of the free height goes above the text: a 16-point line in a 32-point row starts 8 points
  // below `top`.
  ImGui::SetCursorPosY(top + (height - ImGui::GetTextLineHeight()) * 0.5f);
  // A null colour means the current text colour.
  if (colour)
    np_text(*colour, text);
  else
    emoji_text_unformatted(text);
}

// Draws one lobby across five columns. An invisible Selectable covers the whole row and the cells
// are drawn on top of it, each placed from the same `top`. `index` is the table's own index and is
// what lobby_selected stores.
void lobby_row(LauncherModel* m, const LauncherTheme* th, int index, const LobbyListEntry& e) {
  ImGui::TableNextRow(0, kLobbyRowH);
  ImGui::TableNextColumn();
  // Stays pushed through all five columns, because the Selectable and the Join button have the
  // same labels in each row.
  ImGui::PushID(index);
  // Read before the Selectable moves the cursor; the cells of the row are all centred from this
  // value.
  const float top = ImGui::GetCursorPosY();
  // AllowItemOverlap lets the Join button, drawn later on top, take the mouse from the row that
  // spans it. AllowDoubleClick makes the second click of a double click report as well, which the
  // test below needs.
  const bool picked = ImGui::Selectable("##lobby_row", m->lobby_selected == index,
                                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                            ImGuiSelectableFlags_AllowDoubleClick,
                                        ImVec2(0, kLobbyRowH));
  // The selection is stored first because np_join_selected is given nothing but the model. The old
  // status is cleared before the join, not after it, so a message set while joining is kept.
  if (picked) {
    m->lobby_selected = index;
    m->lobby_status[0] = '\0';
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
  }
  ImGui::SameLine();
  ImGui::SetCursorPosY(top + (kLobbyRowH - ImGui::GetTextLineHeight()) * 0.5f);
  if (e.country[0]) {
    np_draw_country_flag(th, e.country);
    ImGui::SameLine();
  }
  const char* tag = e.linked_consoles && e.needs_password ? "  [DIZ-Avur] [locked]"
                    : e.linked_consoles                   ? "  [DIZ-Avur]"
                    : e.needs_password                    ? "  [locked]"
                                                          : "";
  std::string name = e.name[0] ? e.name : "Unnamed lobby";
  name += tag;
  row_text(top, kLobbyRowH, nullptr, name.c_str());
  char cell[48];
  ImGui::TableNextColumn();
  std::snprintf(cell, sizeof cell, "%d/%d", e.players, e.max_players);
  row_text(top, kLobbyRowH, nullptr, cell);
  ImGui::TableNextColumn();
  // Spectating needs both the switch and at least one place: enabled with a capacity of 0 still
  // shows "No".
  if (e.spectators_enabled && e.spectator_capacity >= 1) {
    std::snprintf(cell, sizeof cell, "%d/%d", e.spectators, e.spectator_capacity);
    row_text(top, kLobbyRowH, nullptr, cell);
  } else {
    row_text(top, kLobbyRowH, &th->text_dim, "No");
  }
  ImGui::TableNextColumn();
  // 0 is a measured value and is shown as "0 ms"; a negative latency is unknown and gets a dash.
  if (e.latency_ms >= 0) {
    std::snprintf(cell, sizeof cell, "%d ms", e.latency_ms);
    row_text(top, kLobbyRowH, nullptr, cell);
  } else {
    row_text(top, kLobbyRowH, &th->text_dim, "\xE2\x80\x94");
  }
  ImGui::TableNextColumn();
  // A button is as tall as a frame, not a text line, so it needs its own centring instead of
  // row_text.
  ImGui::SetCursorPosY(top + (kLobbyRowH - ImGui::GetFrameHeight()) * 0.5f);
  ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(m));
  // A width of -FLT_MIN makes ImGui stretch the button to the right edge of the column.
  if (ImGui::Button("Join", ImVec2(-FLT_MIN, 0))) {
    m->lobby_selected = index;
    m->lobby_status[0] = '\0';
    np_join_selected(m);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
}

// Draws the status line and the lobby table for the browser's current kind. Blocks and browse mode
// are handed over before the lobbies are read, on each frame.
void draw_lobby_list(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  np_text(th->highlight, "LOBBIES");
  if (m->lobby_status[0]) np_text(th->warn, m->lobby_status);
  ImGui::Spacing();
  np_push_blocks(cb);
  // Any kind other than LAN is passed on as online, so the table never sees a third value.
  if (cb->set_browse_mode) cb->set_browse_mode(cb->user, m->lobby_kind == kLobbyKindLan ? kLobbyKindLan : kLobbyKindOnline);
  // Pushed and popped outside the BeginTable test, so the style stack stays balanced when the
  // table is not drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    const int count = cb->lobby_count ? std::clamp(cb->lobby_count(cb->user), 0, kLobbiesMax) : 0;
    // Goes by the reported count, so a table without lobby_count shows this row too.
    if (count == 0) {
      ImGui::TableNextRow(0, kLobbyRowH);
      ImGui::TableNextColumn();
      row_text(ImGui::GetCursorPosY(), kLobbyRowH, nullptr, "No lobbies yet - host one.");
    }
    for (int i = 0; i < count && cb->lobby_get; ++i) {
      LobbyListEntry e{};
      // A lobby that cannot be fetched is skipped without renumbering the rest, so the index given
      // to lobby_row still names the same lobby in the table.
      if (!cb->lobby_get(cb->user, i, &e)) continue;
      np_seal(&e);
      lobby_row(m, th, i, e);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// Draws one player with a name and a state cell. The player's own row is highlighted and gets no
// np_player_menu. Blocked accounts were already left out by draw_players_online; ignored ones stay
// listed with a tag.
void online_player_row(LauncherModel* m, const LauncherTheme* th, int index, const NetplayOnlinePlayer& p) {
  ImGui::TableNextRow(0, kOnlineRowH);
  ImGui::TableNextColumn();
  ImGui::PushID(index);
  const float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + (kOnlineRowH - ImGui::GetTextLineHeight()) * 0.5f);
  if (p.country[0]) {
    np_draw_country_flag(th, p.country);
    ImGui::SameLine();
  }
  char name[256];
  emoji_display(p.name[0] ? p.name : "Player", name, sizeof name);
  if (p.self) {
    np_text(th->highlight, p.name[0] ? p.name : "Player");  // drawn in display form by np_text
    ImGui::SameLine();
    np_text(th->text_dim, "(you)");
  } else {
    ImGui::TextUnformatted(name);
    np_player_menu(m, th, p.account_id, p.name, "");
    if (riravu_moderation_is_ignored(p.account_id)) {
      ImGui::SameLine();
      np_text(th->text_dim, "(ignored)");
    }
  }
  ImGui::TableNextColumn();
  ImGui::SetCursorPosY(top + (kOnlineRowH - ImGui::GetTextLineHeight()) * 0.5f);
  if (p.in_lobby) {
    if (p.hosting)
      np_text(th->ok, "Hosting");
    else
      np_text(th->text, "In lobby");
    // The tooltip belongs to the state text drawn just before it, so the lobby's name appears when
    // "Hosting" or "In lobby" is hovered.
    if (p.lobby_name[0]) np_tooltip(p.lobby_name);
  } else {
    np_text(th->text_dim, "Browsing");
  }
  ImGui::PopID();
}

// Calls online_player_count and online_player_get without testing them: the caller has to know
// both are set, as draw_netplay_view does through `online_column`.
void draw_players_online(LauncherModel* m, const LauncherTheme* th, const RiravuLauncherCNetplayCallbacks* cb) {
  // Collected before anything is drawn, because the number beside the heading counts the rows left
  // after filtering: ten players with two of them blocked give 8.
  std::vector<NetplayOnlinePlayer> shown;
  const int count = std::clamp(cb->online_player_count(cb->user), 0, kOnlineMax);
  for (int i = 0; i < count; ++i) {
    NetplayOnlinePlayer p{};
    if (!cb->online_player_get(cb->user, i, &p)) continue;
    np_seal(&p);
    // A blocked account is never shown, except when it is the player's own.
    if (!p.self && riravu_moderation_is_blocked(p.account_id)) continue;
    shown.push_back(p);
  }
  np_text(th->highlight, "PLAYERS ONLINE");
  ImGui::SameLine();
  char n[16];
  std::snprintf(n, sizeof n, "%d", int(shown.size()));
  np_text(th->text_dim, n);
  np_tooltip("Players on the lobby server for this game.");
  if (shown.empty()) {
    np_text(th->text_dim, "Nobody else is online for this game.");
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
    // The position in `shown` serves as the ImGui ID only; after filtering it no longer matches
    // the table's index.
    for (size_t i = 0; i < shown.size(); ++i) online_player_row(m, th, int(i), shown[i]);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace

// ---- Shared pieces ---------------------------------------------------------------

void netplay_front_reset() { g_netplay_front = NetplayFrontState{}; }

// Returns `out`, so the copy can be used directly in an expression.
const char* np_table_text(const char* text, char* out, size_t size) {
  copy_str(out, size, text);
  return out;
}

// The buffer is emptied first and then tested, so a lookup that leaves it alone counts as not
// signed in.
bool np_signed_in_name(const RiravuLauncherCNetplayCallbacks* cb, char* out, size_t size) {
  copy_str(out, size, "");
  launcher_netplay_player_name(cb, out, int(size));
  return out[0] != '\0';
}

// launcher_port_text answers 0 for a text it refuses, which is free to mean that because port 0 is
// not accepted.
bool np_port_text_valid(const char* text) { return launcher_port_text(text) != 0; }

void np_open_player_name(LauncherModel* m, const char* name) {
  copy_str(m->name_prompt_input, sizeof m->name_prompt_input, name);
  m->name_prompt_error[0] = '\0';
  m->name_prompt_open = 1;
}

// Accepts a null table, which np_open_network_settings can pass on from np_table; the field is
// then emptied.
void np_url_from_table(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  copy_str(m->lobby_url, sizeof m->lobby_url, cb && cb->lobby_server_address ? cb->lobby_server_address(cb->user) : "");
}

// The field is refilled on each opening, so it starts from the table's address and not from an
// edit left over from last time.
void np_open_network_settings(LauncherModel* m) {
  np_url_from_table(m, np_table(m));
  g_netplay_front.network_settings_open = 1;
}

void np_text(const ThemeColor& c, const char* text) { panel_text_coloured(c, text); }

void np_wrapped(const ThemeColor& c, const char* text, float width) {
  ImGui::PushStyleColor(ImGuiCol_Text, panel_colour(c));
  // ImGui takes the wrap position as a window-local x, not a width, so the cursor is added: a
  // width of 640 from x = 8 wraps at 648.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  emoji_text_unformatted(text ? text : "");
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Presses go to a normal ImGui button named by `id`, and the label is then painted over it as
// plain text. For the label to be the only text, `id` should begin with "##", as the callers here
// write it.
bool np_text_button(const char* id, const char* label, ImVec2 size) {
  const bool pressed = ImGui::Button(id, size);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const ImVec2 ts = ImGui::CalcTextSize(label);
  // Centred, but never further left than the padding. On a button from x = 0 to 120 with 8 of
  // padding, a 60-wide label starts at 30; a 200-wide one would start at -40, so it starts at 8
  // and is clipped on the right.
  const ImVec2 at(std::max(a.x + pad.x, (a.x + b.x - ts.x) * 0.5f), (a.y + b.y - ts.y) * 0.5f);
  const ImVec4 clip(a.x + pad.x, a.y, b.x - pad.x, b.y);
  // A null font and size 0 make the draw list use the current font and size.
  ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, at, ImGui::GetColorU32(ImGuiCol_Text), label, nullptr, 0.0f,
                                      &clip);
  // Text added straight to the draw list does not reach ImGui's log or clipboard capture, so the
  // label is reported separately.
  ImGui::LogRenderedText(&at, label);
  return pressed;
}

void np_tooltip(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  emoji_text_unformatted(text ? text : "");
  ImGui::EndTooltip();
}

// Copies the known keys of the settings file into the model, hands a server address found there to
// the table, then refreshes the host address. Unknown keys are ignored, and a key that is absent
// leaves the model's value as it was.
void np_load_network_settings(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  if (g_netplay_front.settings_loaded) return;
  // Set before the read, so a file that is missing or fails is not tried again on each frame.
  g_netplay_front.settings_loaded = 1;
  // A FIFO or device at the settings path must not stall the launcher.
  // The size is checked before a byte is read; a longer line is cut.
  bool url_read = false;
  std::string why;
  int open_errno = 0;
  const bool read = player_file_each_line(kNpSettingsPath, kPlayerTextFileMaxBytes, kNpSettingsLineMax, [&](char* line) {
    const size_t n = std::strlen(line);
    // Drops the carriage return of a file with CRLF line ends, which would otherwise become part
    // of the value.
    if (n && line[n - 1] == '\r') line[n - 1] = '\0';
    // Splits at the first "=", so a value may contain more of them: "lobby_url=a=b" gives "a=b". A
    // line with nothing after the sign is skipped and does not empty the field.
    if (char* eq = std::strchr(line, '='); eq && eq[1]) {
      *eq = '\0';
      const char* value = eq + 1;
      if (std::strcmp(line, "lobby_url") == 0) {
        copy_str(m->lobby_url, sizeof m->lobby_url, value);
        url_read = true;
      } else if (std::strcmp(line, "preferred_ip") == 0) {
        copy_str(m->lobby_host_ip, sizeof m->lobby_host_ip, value);
        copy_str(m->lobby_preferred_ip, sizeof m->lobby_preferred_ip, value);
      } else if (std::strcmp(line, "preferred_port") == 0) {
        copy_str(m->lobby_port, sizeof m->lobby_port, value);
      }
    }
  }, &why, &open_errno);
  // A missing file is normal on a first start and stays silent; any other failure is noted with
  // its cause.
  if (!read && open_errno != ENOENT)
    player_file_note_not_read("Launcher", "Netplay network settings not read, defaults used", why);
  // Only an address that came from the file is handed over, so without one the table keeps the
  // address it has.
  if (url_read && m->lobby_url[0] && cb->set_lobby_server_address)
    cb->set_lobby_server_address(cb->user, m->lobby_url);
  // Has to follow the read, so that the preferred address from the file is already in the model.
  np_refresh_host_ip(m);
}

// Called on each frame by draw_lobby_list, but it reaches the table only on the first frame of a
// connection and after a change to the list.
void np_push_blocks(const RiravuLauncherCNetplayCallbacks* cb) {
  if (!cb->set_blocked_list) return;
  if (!connected(cb)) {
    // Forgetting what was sent makes the next connection get the list again even if it has not
    // changed.
    g_netplay_front.blocks_pushed = 0;
    g_netplay_front.blocks_last.clear();
    return;
  }
  // Every id with its separator fits: the list holds at most its capacity.
  static std::vector<char> s_list(size_t(RIRAVU_MODERATION_CAPACITY) * RIRAVU_MODERATION_ID_BYTES + 1);
  riravu_moderation_blocked_list(s_list.data(), int(s_list.size()));
  s_list.back() = '\0';
  // The flag is needed beside the comparison: after a reset blocks_last is empty and would equal
  // an empty list, and the first push of a connection would be skipped.
  if (g_netplay_front.blocks_pushed && g_netplay_front.blocks_last == s_list.data()) return;
  cb->set_blocked_list(cb->user, s_list.data());
  g_netplay_front.blocks_pushed = 1;
  g_netplay_front.blocks_last = s_list.data();
}

// ---- Entry points of the frame ---------------------------------------------------

void netplay_follow_room(LauncherModel* m) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  // A table without lobby_active leaves the decision to the model's own LAN room flag.
  const bool in_room = cb->lobby_active ? cb->lobby_active(cb->user) != 0 : m->lobby_lan_room != 0;
  if (in_room && m->view != LAUNCHER_VIEW_LOBBY) {
    launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY);
    g_lobby_view_active = 0;
  } else if (!in_room && m->view == LAUNCHER_VIEW_LOBBY) {
    // Cleared on the way out, since the test above would otherwise still report a room when
    // lobby_active is missing.
    m->lobby_lan_room = 0;
    m->lobby_settings_open = m->lobby_mods_open = 0;
    // The public address is looked up once per lobby session.
    m->lobby_public_looked_up = 0;
    g_lobby_view_active = 0;
    launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
    // Makes the browser ask for a new list, as the one from before the room may be out of date.
    m->lobby_list_pending = 0;
  }
}

// Shows the signed-in name if there is one, else the saved name, else an invitation to set one.
void draw_player_name_button(LauncherModel* m, const LauncherTheme*) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  char name[64];
  if (!np_signed_in_name(cb, name, sizeof name)) copy_str(name, sizeof name, m->settings.player_name);
  char label[256];
  emoji_display(name[0] ? name : "Set player name", label, sizeof label);
  // Opens the prompt with `name` and not with the label, so neither the display form nor the "Set
  // player name" placeholder ends up in the edit field.
  if (np_text_button("##np_player_name", label, ImVec2(kNameButtonW, kNameButtonH))) np_open_player_name(m, name);
}

// Draws the two mode cards side by side with a status line on the sign-in below them. The online
// card is held back for a few seconds while a saved sign-in is being checked.
void draw_netplay_mode_view(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  draw_display_choice(m);
  // Runs before the sign-in state is read, so this frame already works with what the pump brought
  // in.
  pump(cb);
  np_text(th->highlight, "NETPLAY");
  np_wrapped(th->text_dim, "How do you want to play? You can change this any time by coming back here.",
             std::min(ImGui::GetContentRegionAvail().x, kModeIntroWrap));
  ImGui::Dummy(ImVec2(0, kModeIntroGap));

  const bool offered = sign_in_offered(cb);
  const int state = launcher_netplay_sign_in_state(cb);
  const double checked_for = state_timer(offered && state == NETPLAY_SIGN_IN_WAITING, &g_netplay_front.sign_in_check_running,
                                         &g_netplay_front.sign_in_check_start);
  const bool checking = offered && state == NETPLAY_SIGN_IN_WAITING;
  // `held` ends after the grace time while `checking` may go on. At 3 seconds the card is
  // disabled; at 6 it can be used although the check is still running, and the line below changes
  // its text.
  const bool held = checking && checked_for < kNpSignInCheckGrace;

  const float avail = ImGui::GetContentRegionAvail().x;
  // Above 900 points both cards get 420, and with the gap they take 864. Below that they share the
  // width: 800 gives 385 each, or 794 with the gap.
  const float w = avail > kModeCardWideAvail ? kModeCardWideW : (avail - kModeCardPair) * 0.5f;
  // Kept so that the second card can go back up beside the first, and as the base for the status
  // lines.
  const float top = ImGui::GetCursorPosY();
  if (np_mode_card(th, "lan", "LAN / Direct IP",
                   "Play with someone on your network, or connect straight to an address they give you. No "
                   "account, no lobby server.",
                   w, true)) {
    m->lobby_kind = kLobbyKindLan;
    m->lobby_list_pending = 0;
    m->lobby_status[0] = '\0';
    launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
  }
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorStartPos().x + w + kModeCardGap, top));
  const char* online_text = held       ? kCheckingSignIn
                            : offered  ? kOnlineWithSignIn
                                       : "Find players on the lobby server. This server does not offer sign-in, "
                                         "so you will play as a guest.";
  // `held` is tested again on the click, so nothing is opened during the check whatever the card
  // returns.
  if (np_mode_card(th, "online", "Online Netplay", online_text, w, !held) && !held) {
    // Where sign-in is offered but not done, the sign-in page comes first; in the other cases the
    // browser opens at once.
    if (offered && state != NETPLAY_SIGN_IN_DONE)
      launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_SIGN_IN);
    else
      go_online(m);
  }

  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorStartPos().x, top + kModeLinesDrop));
  if (offered && state == NETPLAY_SIGN_IN_DONE) {
    char name[64];
    np_signed_in_name(cb, name, sizeof name);
    np_text(th->text_dim, "Signed in as");
    ImGui::SameLine();
    np_text(th->ok, name);
  } else if (checking) {
    np_text(th->text_dim, held ? kCheckingSignIn
                               : "Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest.");
  } else if (state == NETPLAY_SIGN_IN_FAILED) {
    char err[kNpTableTextBytes];
    np_table_text(cb->auth_error ? cb->auth_error(cb->user) : "", err, sizeof err);
    // The 32 spare bytes hold the fixed part: 13 for "Not signed in", 5 for the dash with its
    // spaces and the NUL, so an error of 255 bytes still fits.
    char line[kNpTableTextBytes + 32];
    std::snprintf(line, sizeof line, "Not signed in%s%s", err[0] ? " \xE2\x80\x94 " : "", err);
    np_wrapped(th->warn, line, kModeIntroWrap);
  }
}

// Starts the sign-in through the table and watches its state on each frame. The page leaves by
// itself when the state becomes done, so the buttons do not have to wait for a result.
void draw_sign_in_view(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  pump(cb);
  const int state = launcher_netplay_sign_in_state(cb);
  // Also true on the first frame for a player who is already signed in; the page is then skipped.
  if (state == NETPLAY_SIGN_IN_DONE) {
    go_online(m);
    return;
  }
  auto start_sign_in = [cb] {
    if (cb->start_sign_in) cb->start_sign_in(cb->user);
  };
  np_text(th->highlight, "SIGN IN");
  np_wrapped(th->text,
             "Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
             "and any other that uses it.",
             kSignInWrap);
  np_wrapped(th->text_dim,
             "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick "
             "those to play without signing in.",
             kSignInWrap);
  ImGui::Dummy(ImVec2(0, kSignInGap));
  // Counts only while waiting. A failure or an end of the wait clears it, so the next attempt has
  // its full time before the retry is offered.
  const double waited =
      state_timer(state == NETPLAY_SIGN_IN_WAITING, &g_netplay_front.browser_wait_running, &g_netplay_front.browser_wait_start);
  if (state != NETPLAY_SIGN_IN_WAITING) {
    if (ImGui::Button("Sign in with Discord", ImVec2(kSignInButtonW, kSignInButtonH))) start_sign_in();
    if (state == NETPLAY_SIGN_IN_FAILED) {
      char err[kNpTableTextBytes];
      np_table_text(cb->auth_error ? cb->auth_error(cb->user) : "", err, sizeof err);
      if (err[0]) np_wrapped(th->warn, err, kSignInWrap);
    }
  } else {
    np_text(th->highlight, "Waiting for Discord\xE2\x80\xA6");
    np_wrapped(th->text_dim,
               "Finish signing in on the page that opened in your browser. This screen will move on by itself.",
               kSignInWrap);
    if (waited >= kNpBrowserWaitRetry) {
      np_wrapped(th->text_dim,
                 "Still waiting. If the browser never opened, or you closed the page, start again:", kSignInWrap);
      if (ImGui::Button("Retry Discord Sign In", ImVec2(kSignInButtonW, kRetryButtonH))) {
        // The state may stay at waiting through a retry, and state_timer would then run on; moving
        // the start hides the retry for another 10 seconds.
        g_netplay_front.browser_wait_start = ImGui::GetTime();
        start_sign_in();
      }
    }
  }
  ImGui::Dummy(ImVec2(0, kBackGap));
  // Changes the view and nothing else; the table is not told to give up a sign-in under way.
  if (ImGui::Button("Back", ImVec2(kBackW, kBackH))) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
}

// Does the browser's per-frame work first and the drawing after it: settings, list request, pump,
// errors, launch, then layout. The list takes the space left by the online column on its right and
// the server chat below it.
void draw_netplay_view(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  draw_display_choice(m);
  // Comes before the list request, so a server address from the settings file is with the table by
  // the time the first list is asked for.
  np_load_network_settings(m, cb);
  auto_name_prompt(m, cb);
  // Zero means the list still has to be requested; go_online, the LAN card and leaving a room all
  // set it back to that.
  if (!m->lobby_list_pending) np_refresh_lobby_list(m);
  pump(cb);
  np_ingest_last_error(m, cb);
  if (cb->launch_ready && cb->launch_ready(cb->user)) np_try_launch(m);
  // Runs after the pump and the error intake, so it judges this frame's connection and leaves a
  // status line that an error has already replaced.
  follow_connection(m, cb);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Besides the online kind and enough width, this checks both callbacks that draw_players_online
  // calls untested.
  const bool online_column = m->lobby_kind == kLobbyKindOnline && cb->online_player_count && cb->online_player_get &&
                             avail.x >= kOnlineColumnMinAvail;
  const bool chat = cb->server_chat_send && cb->server_chat_count && cb->server_chat_get && connected(cb);
  const float gap = std::max(ImGui::GetStyle().ItemSpacing.y * 2.0f, kChatMinGap);
  // At the minimum of 880 points the list keeps 560, after 300 for the column and 20 between them.
  const float list_w = online_column ? avail.x - kOnlineColumnW - kColumnGap : avail.x;
  // With 600 points and a gap of 10 the list gets 358. With 430 or less, or without chat, the
  // height is 0, which makes the child fill what is left.
  const float list_h = chat && avail.y > kChatMinAvail ? avail.y - kChatHeight - gap - 2.0f : 0.0f;
  const float top = ImGui::GetCursorPosY();
  if (ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h), false)) draw_lobby_list(m, th, cb);
  // EndChild is due whatever BeginChild returned, unlike EndTable and EndPopup, which are called
  // only after a true result.
  ImGui::EndChild();
  // Read at once, because the rectangle of the last item is replaced when the online column is
  // drawn.
  const float list_bottom = ImGui::GetItemRectMax().y;
  if (online_column) {
    ImGui::SameLine(0, kColumnGap);
    ImGui::SetCursorPosY(top);
    if (ImGui::BeginChild("netplay_online", ImVec2(kOnlineColumnW, list_h), false)) draw_players_online(m, th, cb);
    ImGui::EndChild();
  }
  if (!chat) return;
  // The gap above the chat matches the one its height was planned with.
  const float below = ImGui::GetCursorScreenPos().y - list_bottom;
  // ImGui adds its item spacing again after the dummy, so that is taken off too. With a gap of 10
  // and a spacing of 4 the cursor is already 4 below the list; the dummy is 2 high, and 4 more
  // make 10.
  if (below < gap) ImGui::Dummy(ImVec2(0, gap - below - ImGui::GetStyle().ItemSpacing.y));
  if (ImGui::BeginChild("netplay_server_chat", ImVec2(0, kChatHeight), false)) {
    const ChatPanelIo io{cb->user, cb->server_chat_send, cb->server_chat_count, cb->server_chat_get};
    // The draft, the refocus flag and the seen marker live in g_netplay_front, so a half-typed
    // message outlasts the frame and a change of view.
    draw_chat_panel(m, th, &io, "server_chat", "SERVER CHAT",
                    "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                    "are here.",
                    "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                    g_netplay_front.server_chat_input, &g_netplay_front.server_chat_refocus,
                    &g_netplay_front.server_chat_seen);
  }
  ImGui::EndChild();
}

}  // namespace TrelvanV4
