// The Settings view's AUDIO card: sample rate, volume, output device, the
// SPU quality switch and the MSU-1 music folder, each when the host offers
// it, then the LOCALIZATION section when the host lists languages.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_rows.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Draws the audio and language settings as rows, each one reading the model for its current value
// and sending a change back through a launcher_model call. Rows whose data or offer flag is
// missing draw nothing, so the card shrinks to what the host supports. The widgets keep no copy of
// a setting: the next frame shows whatever the model then holds.
constexpr float kStepButtonWidth = 32.0f;
constexpr float kVolumeFieldWidth = 74.0f;
constexpr float kVolumeSpacing = 6.0f;
constexpr int kVolumeStep = 5;
constexpr float kNoteWrapWidth = 360.0f;
constexpr float kBrowseWidth = 78.0f;
constexpr float kLeastPathWidth = 50.0f;
constexpr float kLocalizationSpace = 6.0f;

void volume_row(LauncherModel* m, const LauncherTheme* th) {
  // The label is told the width of the whole control group: 2 * 32 + 74 + 2 * 6 = 150.
  settings_row_label("Volume", th, 2 * kStepButtonWidth + kVolumeFieldWidth + 2 * kVolumeSpacing);
  const ImVec2 button(kStepButtonWidth, kSettingsButtonHeight);
  if (ImGui::Button("-##volume", button)) launcher_model_volume_delta(m, -kVolumeStep);
  ImGui::SameLine(0.0f, kVolumeSpacing);
  char value[24];
  std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
  // The position is taken before Dummy, which reserves the field and moves the cursor on. The
  // value is then drawn into that rectangle, centred both ways by the 0.5 alignment.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 field(kVolumeFieldWidth, kSettingsButtonHeight);
  ImGui::Dummy(field);
  ImGui::RenderTextClipped(at, ImVec2(at.x + field.x, at.y + field.y), value, nullptr, nullptr, ImVec2(0.5f, 0.5f));
  ImGui::SameLine(0.0f, kVolumeSpacing);
  if (ImGui::Button("+##volume", button)) launcher_model_volume_delta(m, kVolumeStep);
}

void output_device_row(LauncherModel* m, const LauncherTheme* th) {
  if (!m->audio_devices || m->audio_device_count <= 0) return;
  const float width = settings_row_label("Output device", th, kSettingsRestOfRow, ImGui::GetFrameHeight());
  const char* chosen = m->settings.audio_device;
  ImGui::SetNextItemWidth(width);
  // The string is held in a local because BeginCombo gets a pointer into it.
  const std::string preview = emoji_display_string(launcher_i18n_text(launcher_model_audio_device_label(m)));
  // ImGui wants EndCombo only after BeginCombo returned true, so a closed list leaves here.
  if (!ImGui::BeginCombo("##audio_device", preview.c_str())) return;
  // An empty stored name stands for the system default, and choosing it passes null instead of a
  // name.
  if (ImGui::Selectable(launcher_i18n_text("(system default)"), chosen[0] == '\0'))
    launcher_model_set_audio_device(m, nullptr);
  // A device is chosen by its name, so the name is its item's ID (its text
  // drawn in display form).
  for (int i = 0; i < m->audio_device_count; ++i) {
    const char* name = m->audio_devices[i];
    // An empty name could not be told from the system default, so such an entry is left out.
    if (!name || !name[0]) continue;
    const bool selected = std::strcmp(name, chosen) == 0;
    if (emoji_selectable((std::string("##") + name).c_str(), name, selected)) launcher_model_set_audio_device(m, name);
    // Gives the current device the focus when the list opens.
    if (selected) ImGui::SetItemDefaultFocus();
  }
  ImGui::EndCombo();
}

void msu1_rows(LauncherModel* m, const LauncherTheme* th) {
  if (!m->offer_msu1) return;
  // The checkbox flips only this local copy; the model does its own toggle, so the setting is
  // changed once per click.
  bool on = m->settings.msu1_enabled != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
  if (m->msu1_patch_note && m->msu1_patch_note[0]) {
    ImGui::SameLine();
    ImGui::TextColored(settings_colour(th->accent), "(?)");
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(kNoteWrapWidth);
      ImGui::TextUnformatted(launcher_i18n_text(m->msu1_patch_note));
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  const float gap = th->space_m;
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 400 available and a gap of 12, the path gets 400 - 78 - 12 = 310 and the button starts at
  // 322. With 100 available the path keeps its least width of 50.
  const float room = std::max(kLeastPathWidth, avail - kBrowseWidth - gap);
  const char* dir = m->settings.msu1_dir;
  char shown[kLauncherPathMax + 8];
  elide_left(dir[0] ? dir : launcher_i18n_text("(not set)"), room, shown, sizeof shown);
  const ImVec2 row = ImGui::GetCursorPos();
  // Moves the text down by half of the height difference, so it is centred against the taller
  // button.
  ImGui::SetCursorPosY(row.y + (kSettingsButtonHeight - ImGui::GetTextLineHeight()) * 0.5f);
  ImGui::TextColored(settings_colour(dir[0] ? th->text : th->text_dim), "%s", shown);
  ImGui::SameLine();
  // Returns to the top of the row for the button. In the narrow case of 100, the right-aligned
  // start would be 22, inside the path, so 50 + 12 = 62 is used.
  ImGui::SetCursorPos(ImVec2(row.x + std::max(avail - kBrowseWidth, room + gap), row.y));
  // The callback captures the model pointer, so the model must still exist when it is called. A
  // null path leaves the stored folder as it was.
  if (settings_value_button("Browse", "msu1_browse", kBrowseWidth))
    ui_pick_folder(m, launcher_i18n_text("Select MSU-1 music folder"), [m](const char* path) {
      if (path) launcher_model_set_msu1_dir(m, path);
    }, ui_folder_pick_start(dir));
}

}  // namespace

// The theme passes through settings_theme before any row reads colours or spacing from it.
void draw_audio_controls(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  th = settings_theme(th);
  eyebrow_tracked(launcher_i18n_text("AUDIO"));
  // Without a profile the row is shown; only a profile that asks for it hides the row.
  if (!(m->profile && m->profile->sample_rate_hidden)) {
    settings_row_label("Sample rate", th);
    if (settings_value_button(launcher_model_freq_label(m), "sample_rate")) launcher_model_cycle_freq(m);
  }
  volume_row(m, th);
  output_device_row(m, th);
  if (m->offer_spu_hq) {
    settings_row_label("High-quality SPU", th, kSettingsControlColumn, ImGui::GetFrameHeight());
    // The checkbox gets the value, not a pointer to the setting, and a true result triggers the
    // model's toggle.
    if (settings_checkbox("##spuhq", m->settings.spu_hq != 0)) launcher_model_toggle_spu_hq(m);
  }
  msu1_rows(m, th);
  // Both the list and a positive count are needed, otherwise the heading is left out along with
  // the row.
  if (m->languages && m->language_count > 0) {
    ImGui::Dummy(ImVec2(0.0f, kLocalizationSpace));
    eyebrow_tracked(launcher_i18n_text("LOCALIZATION"));
    settings_row_label("Language", th);
    if (settings_value_button(launcher_model_language_label(m), "language")) launcher_model_cycle_language(m);
  }
}

}  // namespace TrelvanV4
