// Pieces both runtime menu renderers use.
#include "frontend/runtime_ui_draw.h"

#include <algorithm>
#include <cstring>

// Works out from the model what the menu's renderers need: theme, option label, title, status
// text, toast lines and window sizes. Nothing here draws or calls ImGui. Taking a status frame is
// the one step that changes the model, so it belongs once in each drawn frame, while the other
// functions only read what they are given.
TrelvanV4::LauncherTheme runtime_ui_theme(const RiravuRuntimeUi* ui) {
  return TrelvanV4::launcher_theme_by_name(ui->config.theme);
}

// With option_values the first match wins; without them the index is value - min, so min 2 and
// value 4 give options[2]. The subtraction is done in 64 bits because an extreme value would
// overflow 32.
const char* runtime_ui_option_label(const RiravuRuntimeUiItem& item, int value) {
  if (!item.options || item.option_count < 1) return nullptr;
  s64 index = -1;
  if (item.option_values) {
    for (s32 i = 0; i < item.option_count && index < 0; ++i)
      if (item.option_values[i] == value) index = i;
  } else {
    index = s64(value) - item.min;
  }
  if (index < 0 || index >= item.option_count) return nullptr;
  return item.options[index];
}

const char* runtime_ui_title(const RiravuRuntimeUi* ui) { return ui->config.title ? ui->config.title : "Settings"; }

const char* runtime_ui_take_status_frame(RiravuRuntimeUi* ui) {
  if (ui->status_frames == 0) return nullptr;
  --ui->status_frames;
  return ui->status;
}

// "A\n\nB" gives "A", then an empty line, then "B": an empty line counts unless nothing follows
// it.
const char* runtime_ui_toast_line(const char* p, const char** next) {
  const char* end = std::strchr(p, '\n');
  if (!end) {
    *next = nullptr;
    return p + std::strlen(p);
  }
  *next = end[1] ? end + 1 : nullptr;
  return end;
}

RuntimeUiImguiLayout runtime_ui_imgui_layout(const TrelvanV4::LauncherTheme& theme, float display_w, float display_h,
                                             bool large, float base_font_px) {
  RuntimeUiImguiLayout l{};
  l.large = large;
  if (!large) {
    l.metric_scale = 1.0f;
    l.row_height = theme.row_height;
    l.margin = 24.0f;
    l.window_w = std::min(780.0f, display_w - 2 * l.margin);
    l.window_h = std::min(680.0f, display_h - 2 * l.margin);
    l.two_column_min = 640.0f;
    l.sections_w = 190.0f;
    l.step_button_w = 38.0f;
    l.font_scale = 1.0f;
  } else {
    // Television distance and touch: everything follows the smaller side.
    const float side = std::min(display_w, display_h);
    l.row_height = std::clamp(0.085f * side, 92.0f, 124.0f);
    l.metric_scale = theme.row_height > 0 ? l.row_height / theme.row_height : 1.0f;
    l.margin = std::max(20.0f, 0.025f * side);
    l.window_w = display_w - 2 * l.margin;
    l.window_h = display_h - 2 * l.margin;
    l.two_column_min = 900.0f;
    l.sections_w = std::clamp(0.2f * l.window_w, 280.0f, 520.0f);
    l.step_button_w = std::max(76.0f, 0.9f * l.row_height);
    l.min_bar = 30.0f;
    const float text_px = std::clamp(0.036f * side, 34.0f, 48.0f);
    l.font_scale = base_font_px > 0 ? std::clamp(text_px / base_font_px, 1.0f, 4.0f) : 1.0f;
  }
  // A display 40 pixels wide less two 24 pixel margins gives -8; the floor keeps the size
  // positive, since ImGui reads 0 as "fit to content".
  l.window_w = std::max(1.0f, l.window_w);
  l.window_h = std::max(1.0f, l.window_h);
  return l;
}
