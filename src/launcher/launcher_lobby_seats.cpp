// The lobby room's seat tables: one row per seat or spectator slot, with a
// drag handle that carries the row's slot to another row (seat moves for
// the host, seat and swap requests for one's own row), the kick button and,
// on P2's row, the memory-card button.
#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_lobby_room.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"

namespace TrelvanV4 {

namespace {

// The handle's hit area is 28 wide so that it fits the fixed 32-wide first column of the table;
// the three lines drawn in it are 14 wide and 4 apart.
constexpr float kHandleWidth = 28.0f;
constexpr float kHandleLine = 14.0f;
constexpr float kHandleGap = 4.0f;
constexpr float kHandleThickness = 1.5f;
constexpr float kKickButton = 34.0f;
constexpr float kCardWidth = 26.0f;
constexpr float kCardHeight = 18.0f;
constexpr float kCardGap = 10.0f;
// How far the card outline's top-left corner is cut, along both edges.
constexpr float kCardNotch = 6.0f;
constexpr size_t kNameDisplayBytes = 128;
constexpr const char* kKickSymbol = "\xF0\x9F\xA5\xBE";  // the boot emoji

// One row of a table, found by its slot.
struct LobbyRow {
  bool spectator;
  int row;  // index within its table
  // Points into the snapshot that was searched, so a LobbyRow must not outlive it.
  const NetplayMember* member;
  bool present;
};

// The row a slot names: a seat of the room (0..seat_count-1), else a
// spectator slot (spectator_base onwards); false for any other slot.
bool row_of_slot(const LobbySnapshot& s, int slot, LobbyRow* out) {
  // Subtracted in 64 bits, so that an extreme slot number cannot overflow. With a base of 8, slot
  // 9 gives 1, the second spectator row.
  const long long spect = static_cast<long long>(slot) - s.spectator_base;
  // No check against the array size here: this relies on np_lobby_snapshot having clamped
  // spectator_count to kLobbySpectators.
  const bool in_spect = s.spectator_count > 0 && spect >= 0 && spect < s.spectator_count;
  const bool in_seats = slot >= 0 && slot < s.seat_count && slot < kLobbySeats;
  // A slot that falls in both ranges is a seat. With 8 seats and a base of 4, slot 5 is seat row 5
  // and not spectator row 1.
  if (in_spect && !in_seats) {
    const int i = static_cast<int>(spect);
    *out = {true, i, &s.spectators[i], s.spectator_present[i] != 0};
    return true;
  }
  if (in_seats) {
    *out = {false, slot, &s.seats[slot], s.seat_present[slot] != 0};
    return true;
  }
  return false;
}

// The letter stands before the row number counted from one, so seat row 1 is shown as "P2" and
// spectator row 0 as "S1".
const char* prefix_of(bool spectator) { return spectator ? "S" : "P"; }

// The word the status column and the drag preview show for a present member.
const char* status_word(const NetplayMember& mem, bool spectator) {
  // Tested before the table kind, so a host sitting in the spectator table still reads "Host".
  if (mem.host) return "Host";
  return spectator ? "Watching" : "Connected";
}

// Moves the cursor down so a line of `height` sits in the middle of the row.
void centre_in_row(float height) {
  // Moves relative to the cursor, so it must be called at the top of a cell. A 34-high button in
  // the 42-high row moves down by 4; something taller than the row is not moved.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (kLobbyRowHeight - height) * 0.5f));
}

// The drag handle: three short lines.
void draw_handle(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour) {
  // The lines lie around the rectangle's middle, at cy - 4, cy and cy + 4.
  const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
  for (int i = -1; i <= 1; ++i) {
    const float y = cy + static_cast<float>(i) * kHandleGap;
    dl->AddLine(ImVec2(cx - kHandleLine * 0.5f, y), ImVec2(cx + kHandleLine * 0.5f, y), colour, kHandleThickness);
  }
}

// Text centred on a rectangle.
void text_centred(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour, const char* text) {
  // Measured and placed through the draw list, which adds no ImGui item: the item before it stays
  // the one that hover tests ask about.
  const ImVec2 size = ImGui::CalcTextSize(text);
  dl->AddText(ImVec2((min.x + max.x - size.x) * 0.5f, (min.y + max.y - size.y) * 0.5f), colour, text);
}

// The kick column: a button for the host on another present member's row,
// else a framed box that says why not.
void draw_kick(const LobbyRoom& r, const NetplayMember& mem, bool present, bool spectator, int slot) {
  char symbol[32];
  emoji_display(kKickSymbol, symbol, sizeof symbol);
  const LobbySnapshot& s = *r.snap;
  const ImVec2 size(kKickButton, kKickButton);
  centre_in_row(kKickButton);
  // The room's host gets a live button only if the table can kick, and the host's own record is
  // never offered one.
  if (s.is_host && present && !mem.host && r.cb->kick_member) {
    // The callback takes the room-wide slot, not the row within the table; for a spectator that is
    // spectator_base plus the row.
    if (ImGui::Button("##kick", size)) r.cb->kick_member(r.cb->user, slot);
    // The button's label is only an ID, so the symbol is painted over it, using the rectangle of
    // the button just submitted.
    text_centred(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                 ImGui::GetColorU32(ImGuiCol_Text), symbol);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
    return;
  }
  // The disabled button keeps the same size and place, so the column looks alike on rows that
  // cannot be kicked.
  ImGui::BeginDisabled(true);
  ImGui::Button("##kick", size);
  ImGui::EndDisabled();
  text_centred(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
               ImGui::GetColorU32(ImGuiCol_TextDisabled), symbol);
  // ImGui reports a disabled item as not hovered unless this flag is passed, and the tooltip with
  // the reason would not appear.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  // The first reason that applies wins. The record's host flag is read only after the row is known
  // to be occupied, and the last text is left for a table without a kick callback.
  const char* why = !s.is_host ? "Only the host can kick"
                    : !present ? (spectator ? "Open seat" : "Open slot")
                    : mem.host ? "Cannot kick the host"
                               : "Kick unavailable";
  ImGui::SetTooltip("%s", why);
}

// P2's memory-card button: whether P2 brings their slot-1 card into the
// match, switched by P2 (the offer) or by the host (whether guest cards are
// allowed at all).
void draw_p2_card(const LobbyRoom& r, const NetplayMember& mem, const char* name) {
  const RiravuLauncherCNetplayCallbacks* cb = r.cb;
  void* u = cb->user;
  const LauncherTheme* th = r.th;
  // A table without this callback sets no limit, so guest cards count as allowed.
  const bool allowed = cb->guest_cards_allowed ? cb->guest_cards_allowed(u) != 0 : true;
  const bool capable = mem.card_capable != 0, has = mem.has_card != 0;
  // The card is in the match only when the launcher supports it, a card exists, the host allows it
  // and P2 has offered it. The filled shape, the tooltip and the host's click follow from this one
  // value.
  const bool in = capable && has && allowed && mem.card_offered;
  // P2 may switch the offer even while the host forbids guest cards; the card then still does not
  // count as in. The host may click to lift the ban or to turn off a card that is in. With cards
  // allowed but none offered, a host's click has nothing to change.
  const bool clickable = mem.self ? (capable && has && cb->set_bring_card)
                                  : (r.snap->is_host && (!allowed || in) && cb->set_guest_cards_allowed);
  ImGui::SameLine(0.0f, kCardGap);
  // Submitted even when a click would do nothing, because the tooltips below need an item to
  // hover.
  const bool clicked = ImGui::InvisibleButton("##p2_memcard", ImVec2(kCardWidth, kCardHeight));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  // Runs clockwise from the right end of the cut corner. Relative to the top left, the points are
  // (6,0), (26,0), (26,18), (0,18) and (0,6); the shape stays convex, as the filled draw below
  // requires.
  const ImVec2 outline[5] = {ImVec2(a.x + kCardNotch, a.y), ImVec2(b.x, a.y), b, ImVec2(a.x, b.y),
                             ImVec2(a.x, a.y + kCardNotch)};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (in) dl->AddConvexPolyFilled(outline, 5, lobby_u32(th->accent, hovered ? 0.35f : 0.55f));
  // A plain border colour marks a card that cannot take part for now, whatever the mouse does;
  // otherwise the edge brightens only where a click works.
  const ImU32 edge = (!capable || !allowed) ? lobby_u32(th->border)
                     : (hovered && clickable) ? lobby_u32(th->text)
                                              : lobby_u32(th->text_dim);
  dl->AddPolyline(outline, 5, edge, ImDrawFlags_Closed, 1.5f);
  if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked && clickable) {
    // P2 flips the offer with an explicit 0 or 1, unlike the -1 that draw_lobby sends each frame.
    // The host's click changes the permission instead: 0 if the card is in, else 1, since a
    // clickable card that is not in means the ban is on.
    if (mem.self)
      cb->set_bring_card(u, r.m->card1_bringable, mem.card_offered ? 0 : 1);
    else
      cb->set_guest_cards_allowed(u, in ? 0 : 1);
  }
  if (!hovered) return;
  // The order of these tests matters: each later text relies on the earlier ones having failed. By
  // the time `has` is tested, the card is supported and allowed, so a card that exists can only be
  // missing its offer.
  if (in) {
    ImGui::SetTooltip(
        "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this match. "
        "The host's slot-2 card is not used.%s",
        name, clickable ? "\nClick to turn it off." : "");
  } else if (!capable) {
    ImGui::SetTooltip("%s's launcher cannot bring a memory card (older build).", name);
  } else if (!allowed) {
    ImGui::SetTooltip("Guest memory cards are turned off by the host — the match uses the\nhost's slot choices only.%s",
                      r.snap->is_host ? "\nClick to allow P2's card." : "");
  } else if (has) {
    if (mem.self)
      ImGui::SetTooltip(
          "Bring your slot-1 memory card to this match: it becomes slot 2 for everyone.\n"
          "Needed for games in which each player duels from their own card.\nClick to turn it on.");
    else
      ImGui::SetTooltip("%s has a memory card but has not offered it. Only %s can turn\nthat on.", name, name);
  } else if (mem.self) {
    ImGui::SetTooltip("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
  } else {
    ImGui::SetTooltip("%s has no slot-1 memory card to bring.", name);
  }
}

}  // namespace

// Formats in two steps: into a larger local buffer first, then through copy_utf8, which makes the
// final cut. A character split by vsnprintf at the end of the 512 bytes lies well past the 160
// bytes that are kept.
void lobby_say(LauncherModel* m, const char* fmt, ...) {
  if (!m) return;
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  copy_utf8(m->lobby_status, sizeof m->lobby_status, text);
}

// Tries the strongest action first: a direct move by the host, then a request for an empty place,
// then a swap with whoever sits there. Refusals go to the status line through lobby_say; a request
// that goes through says nothing here.
void lobby_drop(const LobbyRoom& r, int from, int to) {
  if (from == to) return;
  const LobbySnapshot& s = *r.snap;
  LobbyRow src{}, dst{};
  // Both slots are looked up again in this frame's snapshot. The source must still hold a member,
  // while the target may be empty, which later decides between a seat request and a swap request.
  if (!row_of_slot(s, from, &src) || !row_of_slot(s, to, &dst) || !src.present) return;
  const RiravuLauncherCNetplayCallbacks* cb = r.cb;
  void* u = cb->user;
  const bool spectators_involved = src.spectator || dst.spectator;
  const bool own = src.member->self != 0;
  // -1 means not asked yet; the lambda stores 0 or 1, so the callback runs at most once per drop.
  // A missing callback counts as no.
  int may_spectate = -1;  // asked once, when needed
  auto host_may_spectate = [&] {
    if (may_spectate < 0) may_spectate = cb->host_may_spectate && cb->host_may_spectate(u) ? 1 : 0;
    return may_spectate == 1;
  };
  // The host moves others directly. The host's own row goes this way only when the spectator table
  // is involved and the room allows a spectating host; a drag of the host from P1 to P3 falls
  // through to the requests below.
  if (s.is_host && cb->move_member && (!own || (spectators_involved && host_may_spectate()))) {
    if (cb->move_member(u, from, to) != 0)
      lobby_say(r.m, "Could not move %s to %s%d.", src.member->name, prefix_of(dst.spectator), dst.row + 1);
    return;
  }
  // From here on only one's own row can be moved, so a guest's drop of somebody else's row ends
  // quietly.
  if (!own) return;
  // The match runs on the host's machine: it may leave play only where the
  // room allows a spectating host.
  const bool host_leaves_play = (s.is_host && dst.spectator) ||
                                (!s.is_host && src.spectator && dst.present && dst.member->host);
  // The second case above is a watching guest dropped on the host's seat: the swap would put the
  // host in the spectator table, so it needs the same permission.
  if (host_leaves_play && !host_may_spectate()) {
    lobby_say(r.m, "This room cannot run the match with the host in the spectator table.");
    return;
  }
  // An empty place needs nobody's consent but the host's. A table without request_seat gives the
  // same message as a refusal.
  if (!dst.present) {
    if (!cb->request_seat || cb->request_seat(u, to) != 0)
      lobby_say(r.m, "Could not move to %s%d (seat refused by the host).", prefix_of(dst.spectator), dst.row + 1);
    return;
  }
  // An occupied place needs the other member's answer. Only a failure to ask is reported here;
  // draw_seat_pane shows the wait and the refusal from swap_result.
  if (cb->request_swap) {
    if (cb->request_swap(u, to) != 0) lobby_say(r.m, "Could not ask %s to swap seats.", dst.member->name);
  } else if (spectators_involved) {
    lobby_say(r.m, "%s%d is taken.", prefix_of(dst.spectator), dst.row + 1);
  }
}

void draw_lobby_seats(const LobbyRoom& r, const char* table_id, const char* title, int table, int first, int end) {
  const LobbySnapshot& s = *r.snap;
  const LauncherTheme* th = r.th;
  const RiravuLauncherCNetplayCallbacks* cb = r.cb;
  const bool spectator = table == kLobbySpectatorTable;
  const char* prefix = prefix_of(spectator);
  // Seat slots start at 0, so a seat's slot equals its row; spectator row i has slot
  // spectator_base + i.
  const int base = spectator ? s.spectator_base : 0;
  // Clamped to the snapshot's arrays, since rows index them directly. An empty range, such as
  // first 2 and end 2, draws the headers alone.
  first = std::max(first, 0);
  end = std::min(end, spectator ? kLobbySpectators : kLobbySeats);
  if (title) ImGui::TextColored(lobby_col(th->text_dim), "%s", title);
  // Rows are exactly their own height: the cells centre their contents.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, 0.0f));
  const bool open = ImGui::BeginTable(
      table_id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp);
  if (!open) {
    // EndTable may be called only after BeginTable returned true, but the style pushed above has
    // to be popped either way.
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
  ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40.0f);
  ImGui::TableSetupColumn(spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100.0f);
  ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.0f);
  ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56.0f);
  ImGui::TableHeadersRow();
  const float text_h = ImGui::GetTextLineHeight();
  for (int row = first; row < end; ++row) {
    const NetplayMember& mem = spectator ? s.spectators[row] : s.seats[row];
    const bool present = (spectator ? s.spectator_present[row] : s.seat_present[row]) != 0;
    const int slot = base + row;
    // The host can drag any occupied row when the table can move members; others can drag only
    // their own, and only if some request could follow. Drops are accepted on each row, and
    // lobby_drop decides what they mean.
    const bool draggable =
        present && ((s.is_host && cb->move_member) || (mem.self && (cb->request_seat || cb->request_swap)));
    char name[kNameDisplayBytes];
    emoji_display(present ? mem.name : "", name, sizeof name);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kLobbyRowHeight);
    // The rows reuse the same widget labels, so the slot keeps their IDs apart.
    ImGui::PushID(slot);

    // The whole row takes drops; the handle over its first column starts drags.
    ImGui::TableSetColumnIndex(0);
    // Kept because the selectable moves the cursor past the row, and the handle has to start at
    // the same corner.
    const ImVec2 row_at = ImGui::GetCursorScreenPos();
    // Never shown as selected, and its click is ignored: it exists as a drop area across the
    // columns. The overlap flag lets the handle, the kick button and the card button on top of it
    // still take the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0.0f, kLobbyRowHeight));
    // A drop target belongs to the item submitted last, so this has to come before the handle.
    if (ImGui::BeginDragDropTarget()) {
      int from = -1;
      const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kLobbyMemberPayload);
      // The size is checked before the copy, so `from` is filled only by a payload of exactly one
      // int.
      const bool delivered = p && p->DataSize == static_cast<int>(sizeof from);
      if (delivered) std::memcpy(&from, p->Data, sizeof from);
      ImGui::EndDragDropTarget();
      // Acts after the target is closed. The rows still to come draw from the snapshot taken
      // before the drop, so a move shows in a later frame.
      if (delivered) lobby_drop(r, from, slot);
    }
    ImGui::SetCursorScreenPos(row_at);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(kHandleWidth, kLobbyRowHeight));
    draw_handle(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                lobby_u32(draggable ? th->text_dim : th->border));
    // The source attaches to the handle's invisible button: draw_handle only paints and adds no
    // item in between. ImGui copies the payload, so passing the address of the local slot is fine.
    if (draggable && ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
      ImGui::SetDragDropPayload(kLobbyMemberPayload, &slot, sizeof slot);
      ImGui::Text("%s%d", prefix, row + 1);
      ImGui::SameLine();
      ImGui::Text("%s", name);
      ImGui::SameLine();
      ImGui::TextColored(lobby_col(th->ok), "%s", status_word(mem, spectator));
      ImGui::EndDragDropSource();
    }

    ImGui::TableSetColumnIndex(1);
    centre_in_row(text_h);
    ImGui::Text("%s%d", prefix, row + 1);

    ImGui::TableSetColumnIndex(2);
    centre_in_row(text_h);
    if (!present) {
      ImGui::TextColored(lobby_col(th->text_dim), "%s", spectator ? "Open seat" : "Open slot");
    } else {
      np_draw_country_flag(th, mem.country);
      ImGui::Text("%s", name);
      if (!mem.self) np_player_menu(r.m, th, mem.account_id, mem.name, nullptr);
      // Seat row 1 is P2, the one seat whose card can join the match, and only under the psx
      // profile.
      if (!spectator && row == 1 && r.psx && cb->set_bring_card) draw_p2_card(r, mem, name);
    }

    ImGui::TableSetColumnIndex(3);
    centre_in_row(text_h);
    if (!present) {
      ImGui::TextColored(lobby_col(th->text_dim), "Waiting");
    } else {
      // Set once the watching tooltip is shown, so that the BIOS tooltip does not replace it under
      // the same hover.
      bool told = false;
      if (mem.host) {
        ImGui::TextColored(lobby_col(th->ok), "Host");
      } else if (spectator) {
        ImGui::TextColored(lobby_col(th->text_dim), "Watching");
        if (ImGui::IsItemHovered()) {
          ImGui::SetTooltip("Runs the match in sync. Its controllers do not reach the game.");
          told = true;
        }
      } else {
        ImGui::TextColored(lobby_col(th->ok), "Connected");
      }
      // Asks about the status word drawn just above, whichever branch drew it.
      if (mem.bios_known && !told && ImGui::IsItemHovered())
        ImGui::SetTooltip("BIOS: %s%s", mem.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                          mem.has_scph_dump ? "" : " (no SCPH dump)");
    }

    ImGui::TableSetColumnIndex(4);
    centre_in_row(text_h);
    // A negative latency is shown as a dash, as are empty rows and one's own; 0 is a real value
    // and reads "0 ms".
    if (present && !mem.self && mem.latency_ms >= 0)
      ImGui::Text("%d ms", mem.latency_ms);
    else
      ImGui::TextColored(lobby_col(th->text_dim), "—");

    ImGui::TableSetColumnIndex(5);
    // Called for empty rows too, where it draws the disabled box and its reason.
    draw_kick(r, mem, present, spectator, slot);
    ImGui::PopID();
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

}  // namespace TrelvanV4
