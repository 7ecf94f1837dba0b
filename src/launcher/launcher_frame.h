// The parts of the launcher frame that live in files of their own: the
// dashboard, settings and controller pages, the footer with Play, and the
// layout child every page places its panels in. draw_ui (launcher_views.cpp)
// calls them in frame order. Main thread, inside the frame's window.
#pragma once

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// Below this logical window width the dashboard is one column.
constexpr float kDashboardTwoColumnWidth = 820.0f;

// View 0: the dashboard panels laid out for the window's logical width.
void draw_dashboard_view(LauncherModel* m, const LauncherTheme* th, float window_width);
// View 1: the settings panels in one or two columns.
void draw_settings_view(LauncherModel* m, const LauncherTheme* th);
// View 2: the controller configuration panel.
void draw_controller_view(LauncherModel* m, const LauncherTheme* th);
// The footer below the body: its rule, the view's left-hand control, the
// focus rule and the secondary and Play buttons.
void draw_launcher_footer(LauncherModel* m, const LauncherTheme* th);
// Whether the pad's d-pad may move the focus from the page into the header
// (`footer` false) or the footer row: not while the focus is in the page and
// the page holds more toward that side, out of view. The page's cards lie
// there at their place below (or above) the window, where ImGui 1.86 would
// find the footer's (or header's) buttons nearer and skip them. Inside the
// launcher's window.
bool launcher_frame_row_reachable(bool footer);
// A d-pad or arrow Down at the launcher window's own level found nothing to
// go to, neither in the page nor in what has been drawn of the footer row so
// far: the focus lies at the foot of a column (a shorter one ends above the
// page's end) or on the footer's left. Inside the launcher's window, after
// the page was drawn.
bool launcher_frame_down_found_nothing();
// A d-pad or arrow Down inside a card or list of the page (one the player
// entered) found nothing below in it: the focus steps out onto the card, as B
// would, and the same Down goes on from there at the next frame, to the card
// below or on to Play. True when it did. Inside the launcher's window, after
// the page was drawn.
bool launcher_frame_down_leaves_card();
// A pad's or Backspace's page-wide meaning (focus the footer, go back) holds
// only while no text field, held item or popup wants the press itself.
bool launcher_page_keys_free();

struct LauncherPanel;

// A theme colour packed for ImGui's draw lists, its alpha scaled.
inline ImU32 frame_colour(const ThemeColor& c, float alpha_scale = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

// The panel `id` of a page, when the profile lists it on that page
// (`list`, `count` entries), the registry knows it and it is available to
// this host; null otherwise.
const LauncherPanel* view_panel(const LauncherModel* m, const char* const* list, int count, const char* id);

// A borderless layout child with a transparent background: the pages place
// panels in these, and the panels draw their own cards. Sized by the
// panels' child rule: `height` above 0 fixed, 0 as tall as its content,
// below 0 the rest of the parent; `width` 0 the rest of the row. It is no
// stop for gamepad and keyboard navigation: its cards are reached as if
// they lay on the page itself, from the other column, the header and the
// footer alike. One that `scrolls` on its own (a long list) is a stop
// instead, entered with A and left with B as a card is.
void layout_child_begin(const char* id, float width, float height, ImGuiWindowFlags flags = 0, bool scrolls = false);
// Closes it; the screen y of its bottom edge.
float layout_child_end();

}  // namespace TrelvanV4
