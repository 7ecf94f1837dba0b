// The Settings view's rows: the fixed choice tables, the labelled-row layout
// the DISPLAY and AUDIO cards share, and the rows the DISPLAY card draws
// through helpers of their own (aspect, shader, the choice combo). Each row
// reads the model's working settings and changes them through a launcher
// action. Which file defines what:
//   launcher_settings_rows.cpp  tables, row layout, settings_combo_row,
//                               video_card_grows, draw_aspect_row
//   launcher_display_rows.cpp   draw_display_controls (compact and full)
//   launcher_shader_row.cpp     draw_shader_row
//   launcher_audio_rows.cpp     draw_audio_controls
// Main thread, inside an ImGui frame.
#pragma once
#include <imgui.h>

#include <functional>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// One entry of a fixed choice table.
struct SettingsChoice {
  s32 value;
  const char* label;
};

constexpr int kScaleChoiceCount = 6;
constexpr int kFullscreenChoiceCount = 3;
constexpr int kRunAheadChoiceCount = 5;
// The most entries a choice combo lists.
constexpr int kSettingsChoiceMax = 6;
extern const SettingsChoice kScaleChoices[kScaleChoiceCount];
extern const SettingsChoice kFullscreenChoices[kFullscreenChoiceCount];
extern const SettingsChoice kRunAheadChoices[kRunAheadChoiceCount];

// Row geometry, in UI units.
constexpr float kSettingsControlColumn = 150.0f;
constexpr float kSettingsButtonHeight = 30.0f;
// Pass as the column to start the control right after the label and the gap.
constexpr float kSettingsRestOfRow = -1.0f;

// The row's label in the muted text colour at the row's start, centred on a
// control `height` high; the cursor is left where the control of `column`
// pixels goes: the content width less the column, never closer to the label
// than the theme's row gap. Returns the width from there to the row's end.
float settings_row_label(const char* label, const LauncherTheme* th, float column = kSettingsControlColumn,
                         float height = kSettingsButtonHeight);
// A button of the row's height that shows `value` and keeps the ID `id`
// while its value changes.
bool settings_value_button(const char* value, const char* id, float width = kSettingsControlColumn);
// A checkbox showing `on`; true when clicked.
bool settings_checkbox(const char* id, bool on);
// `text` as the last item's tooltip while it is hovered, disabled or not.
void settings_item_tooltip(const char* text);
// The theme to draw with: the given one, else the running launcher's.
const LauncherTheme* settings_theme(const LauncherTheme* th);
inline ImVec4 settings_colour(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Label, then a combo over `count` choices named by `choice(i)`, previewing
// choice `current` ("" when it is out of range); choices named "" are not
// listed. The combo is as wide as its widest choice needs, never narrower
// than the control column nor past the row's end, so every choice shows
// whole wherever the row has room. The picked index, or `current`.
int settings_list_combo_row(const char* label, const LauncherTheme* th, const char* id, int count, int current,
                            const std::function<const char*(int)>& choice);
// The same over the first `count` entries of `table`, previewing the
// current value's label. The picked value, or `current`.
int settings_combo_row(const char* label, const LauncherTheme* th, const char* id, const SettingsChoice* table,
                       int count, int current);

// Whether the host offers any of the rich display rows (the DISPLAY card's
// full layout); VSync alone does not count.
bool settings_full_layout_offered(const LauncherModel* m);

void draw_aspect_row(LauncherModel* m, const LauncherTheme* th);
void draw_shader_row(LauncherModel* m, const LauncherTheme* th);

}  // namespace TrelvanV4
