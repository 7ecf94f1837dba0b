// The Settings view's choice tables, the labelled-row layout its cards share,
// the choice combo, the aspect row, and whether the DISPLAY card grows past
// its basic rows.
#include "launcher/launcher_settings_rows.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

// A row is built in two steps: its label is drawn first, which leaves the cursor where the control
// belongs and reports the width left, and the control is then drawn at that spot. The table combo
// finds the current value's index, hands the drawing to the list combo, and turns the picked index
// back into a value. The combos and the checkbox only report what the player did, so the caller
// applies it; the aspect row changes the model itself. The closing predicates read the model's
// offers to decide how much room the card takes.
const SettingsChoice kScaleChoices[kScaleChoiceCount] = {{1, "1x"}, {2, "2x"}, {3, "3x"},
                                                         {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kFullscreenChoices[kFullscreenChoiceCount] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// Values here equal their index, but the scale table starts at 1, so a picked index must go
// through the table to become a setting. A table longer than kSettingsChoiceMax would lose its
// tail in settings_combo_row.
const SettingsChoice kRunAheadChoices[kRunAheadChoiceCount] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

namespace {

constexpr float kAspectButtonWidth = 180.0f;
constexpr float kAspectTagGap = 8.0f;

// The rich rows: while the host offers none of them the DISPLAY card keeps
// its compact layout.
constexpr u8 LauncherModel::*kFullLayoutOffers[] = {
    &LauncherModel::offer_window_size,
    &LauncherModel::offer_renderer,
    &LauncherModel::offer_internal_resolution,  // also supersampling without a list
    &LauncherModel::offer_antialiasing,
    &LauncherModel::offer_texture_filter,
    &LauncherModel::offer_screen_kind,
    &LauncherModel::offer_scanlines,
    &LauncherModel::offer_fmv_filter,
    &LauncherModel::offer_frame_interpolation,
    &LauncherModel::offer_skip_fmv,
    &LauncherModel::offer_perspective_texturing,
    &LauncherModel::offer_rewind,
};
// Rows either layout draws when offered; with the rich ones they make the
// card grow past its basic rows.
constexpr u8 LauncherModel::*kExtraRowOffers[] = {
    &LauncherModel::offer_shaders,      &LauncherModel::offer_sharp_scaling, &LauncherModel::offer_affine_filter,
    &LauncherModel::offer_frame_blend,  &LauncherModel::offer_vsync_modes,   &LauncherModel::offer_run_ahead,
    &LauncherModel::offer_integer_scale, &LauncherModel::offer_hdpack,       &LauncherModel::offer_display_aspect,
};

// N is deduced from the array, so a new offer needs only an entry in its table. `m` is
// dereferenced unchecked: callers rule out null first.
template <size_t N>
bool any_offered(const LauncherModel* m, u8 LauncherModel::*const (&offers)[N]) {
  for (u8 LauncherModel::*offer : offers)
    if (m->*offer) return true;
  return false;
}

// The width a combo needs to show each of `count` choices whole (the
// control column at least).
float combo_width(int count, const std::function<const char*(int)>& choice) {
  // Measured on the translated names, since those are what the combo draws.
  float widest = 0.0f;
  for (int i = 0; i < count; ++i)
    if (const char* name = choice(i)) widest = std::max(widest, ImGui::CalcTextSize(launcher_i18n_text(name)).x);
  // The preview is clipped at the arrow button, which is a frame-height square.
  const float needed = widest + 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
  return std::max(kSettingsControlColumn, needed);
}

}  // namespace

const LauncherTheme* settings_theme(const LauncherTheme* th) {
  // Built once, on the first call, and kept for the whole run, so the returned pointer stays
  // valid.
  static const LauncherTheme kFallback = launcher_theme_by_name(nullptr);
  return th ? th : g_th ? g_th : &kFallback;
}

float settings_row_label(const char* label, const LauncherTheme* th, float column, float height) {
  th = settings_theme(th);
  const char* text = launcher_i18n_text(label);
  const ImVec2 start = ImGui::GetCursorPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float least = ImGui::CalcTextSize(text).x + th->space_m;
  // With a height of 30 and a text line of 14 the label drops by 8; text taller than the control
  // stays at the row's top.
  ImGui::SetCursorPosY(start.y + std::max(0.0f, (height - ImGui::GetTextLineHeight()) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, settings_colour(th->text_dim));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::SameLine();
  // With 400 available, a column of 150 and a label plus gap of 112, the control starts at 250 and
  // has 150 left. With only 220 available it starts at 112 instead of 70, and 108 is left.
  const float x = column < 0 ? least : std::max(avail - column, least);
  // Going back to start.y undoes the label's centring, so the control begins at the row's top.
  ImGui::SetCursorPos(ImVec2(start.x + x, start.y));
  return std::max(0.0f, avail - x);
}

bool settings_value_button(const char* value, const char* id, float width) {
  char text[192];
  // ImGui takes the ID from "###" onward and ignores the text before it. The id comes last, so
  // value and id must fit the buffer together.
  std::snprintf(text, sizeof text, "%s###%s", launcher_i18n_text(value), id);
  return ImGui::Button(text, ImVec2(width, kSettingsButtonHeight));
}

// ImGui flips only this function's own copy of `on`; the setting changes when the caller acts on
// the result.
bool settings_checkbox(const char* id, bool on) { return ImGui::Checkbox(id, &on); }

void settings_item_tooltip(const char* text) {
  if (text && text[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    emoji_tooltip(launcher_i18n_text(text));
}

int settings_list_combo_row(const char* label, const LauncherTheme* th, const char* id, int count, int current,
                            const std::function<const char*(int)>& choice) {
  count = std::max(count, 0);
  const float wanted = combo_width(count, choice);
  const float room = settings_row_label(label, th, wanted, ImGui::GetFrameHeight());
  int chosen = current;
  ImGui::SetNextItemWidth(std::min(wanted, room));
  // An index outside the list, such as the -1 for an unknown value, never reaches `choice`.
  const char* preview = current >= 0 && current < count ? choice(current) : nullptr;
  if (!preview) preview = "";
  if (ImGui::BeginCombo(id, launcher_i18n_text(preview))) {
    // A list's names are distinct, so each item's name is its ID.
    for (int i = 0; i < count; ++i) {
      const char* name = choice(i);
      // Skipped entries still count, so the result indexes the caller's full list.
      if (!name || !name[0]) continue;
      const bool selected = i == current;
      if (ImGui::Selectable(launcher_i18n_text(name), selected)) chosen = i;
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

int settings_combo_row(const char* label, const LauncherTheme* th, const char* id, const SettingsChoice* table,
                       int count, int current) {
  count = table ? std::clamp(count, 0, kSettingsChoiceMax) : 0;
  int at = -1;
  // Without a match `at` stays -1: the preview is blank and `current` is returned until the player
  // picks something. Of duplicate values the last one wins.
  for (int i = 0; i < count; ++i)
    if (table[i].value == current) at = i;
  const int picked = settings_list_combo_row(label, th, id, count, at, [table](int i) { return table[i].label; });
  // In kScaleChoices a current 3 sits at index 2; picking "5x" gives index 4 and returns 5.
  return picked != at && picked >= 0 ? table[picked].value : current;
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !((m->aspect_names && m->aspect_count > 0) || m->offer_display_aspect)) return;
  th = settings_theme(th);
  const char* tag = launcher_i18n_text("EXPERIMENTAL");
  // The tag stands beside the button, so the control column makes room for it.
  const float column =
      kAspectButtonWidth + (m->aspect_experimental ? ImGui::CalcTextSize(tag).x + kAspectTagGap : 0.0f);
  settings_row_label(m->aspect_title && m->aspect_title[0] ? m->aspect_title : "Aspect ratio", th, column);
  if (settings_value_button(launcher_model_aspect_label(m), "aspect", kAspectButtonWidth))
    launcher_model_cycle_aspect(m);
  // Must come before the tag is drawn, because the tooltip belongs to the last item, here the
  // button.
  settings_item_tooltip(m->aspect_note);
  if (m->aspect_experimental) {
    ImGui::SameLine(0.0f, kAspectTagGap);
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPosY(at.y + (kSettingsButtonHeight - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextColored(settings_colour(th->warn), "%s", tag);
  }
}

bool settings_full_layout_offered(const LauncherModel* m) { return m && any_offered(m, kFullLayoutOffers); }

// draw_settings_view uses this to choose between a fixed card height and an automatic one in two
// columns, so a new optional row has to be counted here too.
bool video_card_grows(const LauncherModel* m) {
  if (!m) return false;
  if (any_offered(m, kFullLayoutOffers) || any_offered(m, kExtraRowOffers)) return true;
  return (m->aspect_names && m->aspect_count > 0) || (m->display_layouts && m->display_layout_count > 0);
}

}  // namespace TrelvanV4
