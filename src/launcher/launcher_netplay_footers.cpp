// The footers of the lobby browser (host, network settings, refresh, and
// automatch or a direct join) and of a joined room (leave, the room's panels,
// and the host's PLAY with the match timing chosen from the seats' pings).
// Both draw from the cursor, which the launcher footer puts on its button
// row, and only while `np_table` hands out a table.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "launcher/launcher_netplay_front.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Draws the button rows under the lobby browser and under a joined room, and holds the steps that
// start a match. Each frame reads the table's state anew, places buttons at fixed offsets from the
// row's start and acts on a click at once. The browser row folds into one menu when the window is
// narrow. In a room, only the host gets PLAY, which passes the frame's snapshot to
// np_lobby_start_match; that derives delay and rollback from the seats' pings before asking for
// the start.
constexpr float kRowH = 46.0f;
// The left buttons end at 380 + 120 = 500 and the right one is 190 wide, so at 708 there are 18
// units between them. Wider buttons need a larger limit here.
constexpr float kNarrowFooter = 708.0f;
constexpr float kActionsW = 160.0f;
constexpr float kMenuW = 220.0f, kMenuH = 168.0f;
// Each X is the end of the previous button plus a gap of 10: 190 + 10 = 200, then 200 + 170 + 10 =
// 380. A changed width has to be carried into the offsets after it.
constexpr float kHostW = 190.0f, kSettingsX = 200.0f, kSettingsW = 170.0f, kRefreshX = 380.0f, kRefreshW = 120.0f;
constexpr float kRightW = 190.0f;
constexpr float kLeaveW = 150.0f, kPanelX = 160.0f, kModsX = 300.0f, kPanelW = 130.0f, kPlayW = 210.0f;
constexpr const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

// Answers of the automatch control for this frame.
struct Automatch {
  bool slot;       // the table has the automatch-supported operation
  bool supported;  // the server offers it
  int state;       // a NetplayAutomatchState, or 0
  // Stays true while queued, because the same button then leaves the queue. It is false while a
  // match offer waits for its answer.
  bool enabled;
  char label[64];
  const char* tip;
  int waiting;
};

Automatch automatch_of(const RiravuLauncherCNetplayCallbacks* cb) {
  Automatch a{};
  a.slot = cb->automatch_supported != nullptr;
  a.supported = a.slot && cb->automatch_supported(cb->user) != 0;
  a.state = launcher_netplay_automatch_state(cb);
  a.waiting = cb->players_waiting ? cb->players_waiting(cb->user) : 0;
  const bool offered = launcher_netplay_match_pending(a.state);
  const bool queued = a.state == NETPLAY_AUTOMATCH_QUEUED;
  a.enabled = a.supported && !offered;
  char raw[64];
  if (queued) {
    // A missing or negative time counts as 0. 125 seconds is shown as 2:05.
    const int secs = std::max(cb->queue_seconds ? cb->queue_seconds(cb->user) : 0, 0);
    std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", "Queued", secs / 60, secs % 60);
  } else {
    std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", "Automatch");
  }
  emoji_display(raw, a.label, sizeof a.label);
  // The first reason that applies wins, from a missing operation down to the plain invitation, so
  // a disabled button names what blocks it.
  a.tip = !a.slot          ? "This build has no automatch support yet"
          : !a.supported   ? "This lobby server does not offer automatch"
          : offered        ? "Answer the match offer to continue"
          : queued         ? (a.waiting > 0 ? "Others are waiting in this queue - click to leave"
                                            : "Nobody else is waiting yet - click to leave")
                           : "Queue for a match against anyone else waiting";
  return a;
}

// Pushes four colours, which the caller must pop again after its button.
void red_button_colours() {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
}

// Resets the model's room state as well as leaving through the table, so no panel or room size of
// the old room carries over to the next one.
void leave_room(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb) {
  m->lobby_lan_room = 0;
  m->lobby_settings_open = m->lobby_mods_open = 0;
  m->lobby_room_size = 0;
  if (cb->leave_lobby) cb->leave_lobby(cb->user);
  launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
  m->lobby_list_pending = 0;
}

}  // namespace

// Turns the worst ping into frames of input delay. A negative ping counts as 0.
int np_auto_input_delay(int worst_ping_ms, bool link_room) {
  const int p = std::max(worst_ping_ms, 0);
  if (link_room) {
    // Limits are exclusive and the first match wins: 49 ms gives 4, 50 ms gives 5, and 200 ms or
    // more falls through to 10. The rows must stay in rising order.
    static constexpr struct {
      int below_ms, delay;
    } kLinkSteps[] = {{50, 4}, {80, 5}, {120, 7}, {160, 8}, {200, 9}};
    for (const auto& s : kLinkSteps)
      if (p < s.below_ms) return s.delay;
    return 10;
  }
  if (p == 0) return 4;
  // One frame of delay per 33 ms of ping (a 30 fps frame), rounded up, on top of 3.
  const int frames = (p + 32) / 33;
  // 33 ms is one frame and gives 4, 34 ms is two and gives 5. 528 ms is 16 frames and gives 19;
  // from 529 ms on the result stays at 20.
  return frames < 17 ? frames + 3 : 20;
}

// A delay of 4 gives a window of 8, and from 12 upwards the window stays at 16.
int np_auto_rollback_window(int input_delay) { return input_delay < 3 ? 6 : std::min(input_delay + 4, 16); }

// Sends link mode, delay, prediction and the match flag before start_match, so the match starts
// with them set.
void np_lobby_start_match(LauncherModel* m, const RiravuLauncherCNetplayCallbacks* cb, const LobbySnapshot& snap) {
  const bool link = snap.linked_consoles != 0;
  if (cb->set_link_mode) cb->set_link_mode(cb->user, link ? 1 : 0);
  int worst = 0;
  for (int i = 0; i < kLobbySeats; ++i)
    if (snap.seat_present[i] && !snap.seats[i].spectator) worst = std::max(worst, snap.seats[i].latency_ms);
  if (!m->lobby_manual_delay) {
    m->lobby_input_delay = np_auto_input_delay(worst, link);
    if (cb->set_input_delay) cb->set_input_delay(cb->user, m->lobby_input_delay);
  }
  // Uses the delay settled just above, whether computed or set by hand. A delay of 7 gives a
  // window of 11. Rooms without linked consoles keep their prediction value.
  if (link && !m->lobby_manual_prediction) {
    m->lobby_input_prediction = np_auto_rollback_window(m->lobby_input_delay);
    if (cb->set_input_prediction) cb->set_input_prediction(cb->user, m->lobby_input_prediction);
  }
  if (cb->set_match_flag) {
    // The flag is the inverse of the source: 0 sets it, anything else clears it. Without the
    // operation the source counts as 1, so the flag is cleared.
    const int source = cb->match_flag_source ? cb->match_flag_source(cb->user) : 1;
    cb->set_match_flag(cb->user, !source);
  }
  if (!cb->start_match || cb->start_match(cb->user, &m->settings) != 0) {
    copy_str(m->lobby_status, sizeof m->lobby_status,
             "Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  m->lobby_status[0] = '\0';
  // The launch is tried at once only if the table is already ready; otherwise the status shows
  // that the start is under way.
  if (cb->launch_ready && cb->launch_ready(cb->user))
    np_try_launch(m);
  else
    copy_str(m->lobby_status, sizeof m->lobby_status, "Starting match\xE2\x80\xA6");
}

void draw_netplay_footer(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  // Taken before anything is drawn, since each button moves the cursor and all later positions are
  // measured from this point.
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool online = m->lobby_kind == kLobbyKindOnline;
  const Automatch am = automatch_of(cb);
  if (width < kNarrowFooter) {
    if (ImGui::Button("Actions##np_footer", ImVec2(kActionsW, kRowH))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      if (ImGui::BeginChild("##np_footer_scroll", ImVec2(kMenuW, kMenuH), false,
                            ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        if (ImGui::Selectable("Host Lobby")) np_host_action(m);
        if (ImGui::Selectable("Network Settings")) np_open_network_settings(m);
        if (ImGui::Selectable("Refresh")) np_refresh_lobby_list(m);
        np_tooltip(kRefreshTip);
        if (online) {
          if (ImGui::Selectable(am.label, false, am.enabled ? 0 : ImGuiSelectableFlags_Disabled))
            np_automatch_action(m);
          np_tooltip(am.tip);
        } else if (ImGui::Selectable("Join Direct")) {
          g_netplay_front.join_direct_open = 1;
        }
      }
      // ImGui wants EndChild even when BeginChild returned false, but EndPopup only after
      // BeginPopup returned true.
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  if (neon_cta("##np_host", "Host Lobby", ImVec2(kHostW, kRowH), true, false)) np_host_action(m);
  ImGui::SetCursorScreenPos(ImVec2(row.x + kSettingsX, row.y));
  if (ImGui::Button("Network Settings", ImVec2(kSettingsW, kRowH))) np_open_network_settings(m);
  ImGui::SetCursorScreenPos(ImVec2(row.x + kRefreshX, row.y));
  if (ImGui::Button("Refresh", ImVec2(kRefreshW, kRowH))) np_refresh_lobby_list(m);
  np_tooltip(kRefreshTip);
  ImGui::SetCursorScreenPos(ImVec2(row.x + width - kRightW, row.y));
  if (!online) {
    if (ImGui::Button("Join Direct", ImVec2(kRightW, kRowH))) g_netplay_front.join_direct_open = 1;
    return;
  }
  if (neon_cta("##np_automatch", am.label, ImVec2(kRightW, kRowH), am.enabled, false)) np_automatch_action(m);
  np_tooltip(am.tip);
  if (am.state == NETPLAY_AUTOMATCH_QUEUED) {
    char waiting[32];
    std::snprintf(waiting, sizeof waiting, "%d waiting", am.waiting);
    const float tw = ImGui::CalcTextSize(waiting).x;
    // Centres the count under the button, 2 units below the row. Text 60 wide starts (190 - 60) /
    // 2 = 65 in from the button's left edge.
    ImGui::SetCursorScreenPos(ImVec2(row.x + width - kRightW + (kRightW - tw) * 0.5f, row.y + kRowH + 2.0f));
    np_text(th->text_dim, waiting);
  }
}

void draw_lobby_footer(LauncherModel* m, const LauncherTheme* th) {
  const RiravuLauncherCNetplayCallbacks* cb = np_table(m);
  if (!cb) return;
  LobbySnapshot snap{};
  np_lobby_snapshot(m, cb, &snap);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool host = snap.is_host != 0;
  red_button_colours();
  const bool leave = ImGui::Button("Leave Lobby", ImVec2(kLeaveW, kRowH));
  // Must match the four colours pushed by red_button_colours, and comes before the early return so
  // that the style stack is balanced on both paths.
  ImGui::PopStyleColor(4);
  // The snapshot describes the room that was just left, so nothing more is drawn from it in this
  // frame.
  if (leave) {
    leave_room(m, cb);
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(row.x + kPanelX, row.y));
  if (ImGui::Button(host ? "Settings" : "Room Info", ImVec2(kPanelW, kRowH))) {
    g_lobby_view_active = 0;
    m->lobby_settings_open = 1;
  }
  np_tooltip(host ? "Room address, match settings, and the mod plan" : "Room address and the settings the host chose");
  if (m->mod_provider) {
    ImGui::SetCursorScreenPos(ImVec2(row.x + kModsX, row.y));
    if (ImGui::Button(host ? "Mods" : "View Mods", ImVec2(kPanelW, kRowH))) m->lobby_mods_open = 1;
    np_tooltip(host ? "Pick the mods everyone in this lobby will run"
                    : "See the mods the host has enabled for this lobby");
  }
  if (!host) {
    const char* wait = "Waiting for the host to start\xE2\x80\xA6";
    ImGui::SetCursorScreenPos(
        ImVec2(row.x + width - kPlayW, row.y + (kRowH - ImGui::GetTextLineHeight()) * 0.5f));
    np_text(th->text_dim, wait);
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(row.x + width - kPlayW, row.y));
  // PLAY needs two seated players and nobody still missing mods. If both fail, the tooltip speaks
  // of the missing player first.
  const bool enough = snap.seated >= 2;
  const bool installed = snap.not_ready_count == 0;
  const bool enabled = enough && installed;
  if (neon_cta("##lobby_play", "PLAY", ImVec2(kPlayW, kRowH), enabled, true)) np_lobby_start_match(m, cb, snap);
  if (!enabled)
    np_tooltip(!enough ? "Waiting for another player to join" : "Waiting for every player to install this lobby's mods");
}

}  // namespace TrelvanV4
