// The dashboard (view 0): the game card, the players' controllers, the
// saves and the smaller cards the profile lists, in one column on narrow
// windows and two on wide ones. With many players the controller cards
// scroll on their own so the save cards keep their room below them.
#include <imgui.h>

#include <algorithm>

#include "launcher/launcher_frame.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_panels.h"

namespace TrelvanV4 {

namespace {

constexpr float kLeftColumnWidth = 400.0f;
constexpr float kSaveRoom = 300.0f;       // kept under the scrolling controller list
constexpr float kControllerMinHeight = 100.0f;
constexpr float kRightMinHeight = 80.0f;
constexpr int kScrollingPlayers = 3;      // from this many players the list scrolls

struct DashboardPanels {
  const LauncherPanel *game, *controller, *save, *tpak, *identity;
};

void draw(const LauncherPanel* p, LauncherModel* m, const LauncherTheme* th) {
  if (p && p->draw) p->draw(m, th);
}

// A gap of exactly g under the last item, whatever ImGui's item spacing.
void gap(float g) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + g); }

void one_column(const DashboardPanels& d, LauncherModel* m, const LauncherTheme* th) {
  g_game_panel_fill = 0;
  draw(d.game, m, th);
  if (d.controller) {
    if (d.game) ImGui::Spacing();
    draw(d.controller, m, th);
  }
  for (const LauncherPanel* p : {d.tpak, d.identity, d.save}) {
    if (!p) continue;
    ImGui::Spacing();
    draw(p, m, th);
  }
}

// The cards after the controller list on the right, each g under the last.
void right_cards(const DashboardPanels& d, LauncherModel* m, const LauncherTheme* th, float g, bool with_save) {
  for (const LauncherPanel* p : {d.tpak, d.identity}) {
    if (!p) continue;
    gap(g);
    draw(p, m, th);
  }
  if (with_save && d.save) {
    gap(g);
    draw(d.save, m, th);
  }
}

}  // namespace

void draw_dashboard_view(LauncherModel* m, const LauncherTheme* th, float window_width) {
  const LauncherSystemProfile* prof = m->profile;
  const char* const* list = prof ? prof->dashboard_panels : nullptr;
  const int count = prof ? prof->dashboard_panel_count : 0;
  const DashboardPanels d{view_panel(m, list, count, "game"), view_panel(m, list, count, "controller"),
                          view_panel(m, list, count, "save"), view_panel(m, list, count, "tpak"),
                          view_panel(m, list, count, "identity")};
  if (window_width < kDashboardTwoColumnWidth) {
    one_column(d, m, th);
    return;
  }
  const float g = th->space_m;
  if (!d.save) {
    g_game_panel_fill = 1;
    if (d.game) {
      layout_child_begin("dash_l", kLeftColumnWidth, -1.0f);
      draw(d.game, m, th);
      layout_child_end();
    }
    if (!d.controller) return;
    if (d.game) ImGui::SameLine(0.0f, g);
    layout_child_begin("dash_r", 0.0f, -1.0f);
    draw(d.controller, m, th);
    right_cards(d, m, th, g, false);
    layout_child_end();
    return;
  }
  g_game_panel_fill = 0;
  if (d.game) {
    layout_child_begin("dash_l", kLeftColumnWidth, 0.0f);
    draw(d.game, m, th);
    layout_child_end();
  }
  if (!d.controller) return;
  if (d.game) ImGui::SameLine(0.0f, g);
  if (launcher_model_visible_player_count(m) < kScrollingPlayers) {
    layout_child_begin("dash_r", 0.0f, 0.0f);
    draw(d.controller, m, th);
    right_cards(d, m, th, g, true);
    layout_child_end();
    return;
  }
  const float height = std::max(ImGui::GetContentRegionAvail().y, kRightMinHeight);
  layout_child_begin("dash_r", 0.0f, height, ImGuiWindowFlags_NoScrollbar);
  const float list_height = std::max(ImGui::GetContentRegionAvail().y - kSaveRoom - g, kControllerMinHeight);
  layout_child_begin("dash_ctrl", 0.0f, list_height, 0, true);
  draw(d.controller, m, th);
  layout_child_end();
  right_cards(d, m, th, g, false);
  gap(g);
  g_save_panel_fill = 1;
  draw(d.save, m, th);
  g_save_panel_fill = 0;
  layout_child_end();
}

}  // namespace TrelvanV4
