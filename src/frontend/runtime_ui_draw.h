// What the runtime menu's renderers (and the pause menu's drawing) share: the theme the model names,
// option labels, the title, and the status count-down. Frontend-internal.
#pragma once
#include "frontend/runtime_ui.h"
#include "launcher/launcher_theme.h"

// The theme named in the model's configuration.
TrelvanV4::LauncherTheme runtime_ui_theme(const RiravuRuntimeUi* ui);
// The label of a choice item's option for the value, or null when the value
// matches no option.
const char* runtime_ui_option_label(const RiravuRuntimeUiItem& item, int value);
// The configured title, "Settings" when none.
const char* runtime_ui_title(const RiravuRuntimeUi* ui);
// The status text while its count runs (then lowers the count by one frame),
// else null.
const char* runtime_ui_take_status_frame(RiravuRuntimeUi* ui);
// The toast body is lines each ended by '\n' (the last may be unended): the
// line starting at p ends at the returned pointer; *next is where the line
// after it starts, or null when this is the last. Null p: the body is empty.
const char* runtime_ui_toast_line(const char* p, const char** next);

// Sizes of the immediate-mode renderer for one display, in pixels.
struct RuntimeUiImguiLayout {
  bool large;
  float metric_scale;  // factor on the theme's spacing, padding and rounding
  float row_height;
  float margin;
  float window_w, window_h;
  float two_column_min;  // narrower windows show one column
  float sections_w;
  float step_button_w;  // a range's "-" and "+"
  float min_bar;        // smallest scroll-bar and grab size (0: ImGui's own)
  float font_scale;
};
// base_font_px: the ImGui font's size before any window scale.
RuntimeUiImguiLayout runtime_ui_imgui_layout(const TrelvanV4::LauncherTheme& theme, float display_w, float display_h,
                                             bool large, float base_font_px);
