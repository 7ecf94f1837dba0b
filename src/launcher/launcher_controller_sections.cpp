// The Controller view's sections for what other consoles' hosts offer: the
// controller accessory, the mouse, the motion sensor, the 3D camera and the
// light gun. The PlayStation host offers none of them, so this program never
// shows them; each appears exactly when its host flag (or, for the camera,
// an enabled mod) asks for it.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/launcher_binds_cart_front.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_controller_parts.h"
#include "launcher/launcher_mod_listing.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

// Draws five optional blocks of the Controller view, each testing its own condition first and
// returning before anything is drawn when it fails. A block that does draw opens the shared frame,
// lays out its widgets and closes the frame with the same CtlSection. No state is held here
// between frames: sliders and checkboxes edit local copies of the LauncherModel values, and a
// change goes back through a launcher_model call. The motion block also turns the pad's live
// sensor rate into the output its meter shows.
constexpr float kPakPickerWidth = 240.0f;
constexpr float kMouseSensitivityMin = 0.01f, kMouseSensitivityMax = 0.5f;
constexpr float kGyroSensitivityMin = 0.25f, kGyroSensitivityMax = 4.0f;
constexpr float kMeterWidthMax = 360.0f, kMeterHeight = 26.0f;
// The sensor's rate becomes stick units: 128 per rad/s, against the turn.
constexpr float kGyroUnitsPerRadian = -128.0f;
// Full deflection of the meter. At sensitivity 1 it is reached at 12 rad/s (12 * 128 = 1536), at
// sensitivity 4 already at 3 rad/s.
constexpr float kGyroOutputMax = 1536.0f;
// Counts the gaps, so nine lines are drawn. An even number puts one of them (t = 4) exactly on the
// centre where the needle rests.
constexpr int kMeterTicks = 8;
constexpr float kMouseComboWidth = 180.0f;
constexpr float kCameraKeyWidth = 140.0f;
constexpr int kMouseButtons = 3;

// Row order is the camera bind index, shared with camera_label, camera_capture_index and the pad
// defaults below. Reordering one list alone would put names beside the wrong keys, and an entry
// left out would be a null pointer.
const char* const kCameraActions[kLauncherCameraBinds] = {
    "Look up",  "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
    "Zoom in",  "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
const char* const kCameraPadDefaults[kLauncherCameraBinds] = {
    "Right stick up", "Right stick down", "Right stick left", "Right stick right", "-", "-", "-", "-", "-", "-", "-",
    "-"};

// Gives a printable name for any index: negative means unbound, and a missing profile or an index
// past its button list also reads "None", so callers need no check of their own.
const char* action_name(const LauncherModel* m, int index) {
  const LauncherSystemProfile* prof = m->profile;
  if (index < 0 || !prof || !prof->pad_buttons || index >= prof->pad_button_count) return "None";
  return prof->pad_buttons[index].name;
}

// 1 when an enabled feature that the Mods view lists adds camera input.
bool camera_mod_enabled(const LauncherModel* m) {
  // The provider and both callbacks may be null, which counts as no camera mod.
  const RiravuLauncherCModProvider* prov = m->mod_provider;
  if (!prov || !prov->feature_count || !prov->feature_get) return false;
  const int count = prov->feature_count(prov->user);
  for (int i = 0; i < count; ++i) {
    // Cleared for each feature, so a field the callback leaves unset reads as off and nothing
    // carries over from the previous one.
    RiravuLauncherCModFeature f{};
    if (prov->feature_get(prov->user, i, &f) && f.enabled && f.camera_input && launcher_mod_feature_listed(prov, &f))
      return true;
  }
  return false;
}

// Draws a bar from the centre to the output's position. The caller must have clamped output to
// +-1536, as nothing here keeps the needle inside the box.
void draw_gyro_meter(const LauncherTheme* th, float output, bool sensor) {
  const float w = std::min(kMeterWidthMax, ImGui::GetContentRegionAvail().x);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + w, a.y + kMeterHeight);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, ImGui::GetColorU32(panel_colour(th->control)), th->radius_s);
  const float mid = a.x + w * 0.5f;
  for (int t = 0; t <= kMeterTicks; ++t) {
    const float x = a.x + w * float(t) / kMeterTicks;
    dl->AddLine(ImVec2(x, b.y - kMeterHeight * 0.3f), ImVec2(x, b.y), ImGui::GetColorU32(panel_colour(th->border)));
  }
  // With a 360 pixel meter, an output of -128 lands 15 pixels left of the centre: 180 * (-128 /
  // 1536).
  const float end = mid + (w * 0.5f) * (output / kGyroOutputMax);
  const ImU32 needle = ImGui::GetColorU32(panel_colour(sensor ? th->ok : th->warn));
  // A negative output puts end left of mid, so the corners are sorted to keep the rectangle's
  // minimum first.
  dl->AddRectFilled(ImVec2(std::min(mid, end), a.y + 4), ImVec2(std::max(mid, end), b.y - 4), needle);
  dl->AddLine(ImVec2(end, a.y), ImVec2(end, b.y), needle, 2.0f);
  // Draw list calls take no layout space; this reserves the meter's area so the next item starts
  // below it.
  ImGui::Dummy(ImVec2(w, kMeterHeight));
}

}  // namespace

void ctl_draw_accessory(LauncherModel* m, const LauncherTheme* th, int p) {
  // Ports count from player 0: with one port only the first player gets the section.
  if (p >= launcher_model_pak_ports(m)) return;
  const CtlSection s = ctl_section_begin(th);
  eyebrow_tracked("CONTROLLER PAK");
  pak_kind_picker(m, p, kPakPickerWidth);
  if (launcher_model_tpak_enabled(m, p)) pak_body_transfer(m, th, p);
  ctl_section_end(th, s);
}

void ctl_draw_mouse(LauncherModel* m, const LauncherTheme* th, int p) {
  // The section follows the selected player's source, but the mouse settings are single values
  // without a player index, so two keyboard players edit the same ones.
  if (!m->offer_mouse || m->settings.source[p] != kLauncherSourceKeyboard) return;
  const CtlSection s = ctl_section_begin(th);
  ImGui::TextColored(panel_colour(th->highlight), "MOUSE");
  float sens = m->settings.mouse_sensitivity;
  ImGui::TextColored(panel_colour(th->text_dim), "Sensitivity");
  ImGui::SameLine();
  if (ImGui::SliderFloat("##mouse_sens", &sens, kMouseSensitivityMin, kMouseSensitivityMax, "%.2f",
                         ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_mouse_sensitivity(m, sens);
  // The checkboxes flip these copies, which are then dropped. The model is told to toggle its own
  // flag, not handed the new value.
  bool invert_x = m->settings.mouse_invert_x != 0, invert_y = m->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox("Invert X", &invert_x)) launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine();
  if (ImGui::Checkbox("Invert Y", &invert_y)) launcher_model_toggle_mouse_invert_y(m);
  static const char* const kClicks[kMouseButtons] = {"Left click", "Right click", "Middle click"};
  // Without a profile, or with a negative count, the list holds "None" alone.
  const int actions = m->profile ? std::max(0, m->profile->pad_button_count) : 0;
  for (int k = 0; k < kMouseButtons; ++k) {
    // The three combos share the label "##mbtn"; the pushed index is what gives each its own ImGui
    // ID.
    ImGui::PushID(k);
    ImGui::TextColored(panel_colour(th->text_dim), "%s", kClicks[k]);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kMouseComboWidth);
    if (ImGui::BeginCombo("##mbtn", action_name(m, m->settings.mouse_bind[k]))) {
      if (ImGui::Selectable("None", m->settings.mouse_bind[k] < 0)) launcher_model_set_mouse_bind(m, k, -1);
      for (int a = 0; a < actions; ++a) {
        // Keeps entries apart even when two actions have the same name.
        ImGui::PushID(a);
        if (ImGui::Selectable(action_name(m, a), m->settings.mouse_bind[k] == a)) launcher_model_set_mouse_bind(m, k, a);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  ctl_section_end(th, s);
}

void ctl_draw_motion(LauncherModel* m, const LauncherTheme* th, int p) {
  // Motion has one sensitivity for the whole host and is shown for the first player only.
  if (p != 0 || !m->offer_gyro) return;
  const CtlSection s = ctl_section_begin(th);
  ImGui::TextColored(panel_colour(th->highlight), "MOTION");
  float sens = m->settings.gyro_sensitivity;
  ImGui::TextColored(panel_colour(th->text_dim), "Gyro sensitivity");
  ImGui::SameLine();
  if (ImGui::SliderFloat("##gyro_sens", &sens, kGyroSensitivityMin, kGyroSensitivityMax, "%.2fx",
                         ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_gyro_sensitivity(m, sens);
  const LauncherGamepadInfo* pad = ctl_player_pad(m, p);
  // Tests the pad before its field, since ctl_player_pad returns null for a player on another
  // source or with the pad unplugged.
  const bool sensor = pad && pad->gyro_valid;
  if (!pad)
    ImGui::TextUnformatted("No gyro controller detected");
  else if (!sensor)
    ImGui::TextUnformatted("Selected controller has no gyro sensor");
  else
    emoji_text_unformatted(pad->name);
  // Without a sensor the rate is 0, so the meter still appears, with its needle centred and in the
  // warning colour.
  const float rate = sensor ? pad->gyro_rate : 0.0f;
  // Sensitivity scales the output before the clamp. A rate of +2 rad/s at sensitivity 1.5 gives
  // -384; the sign turns over because the unit factor is negative.
  const float output = std::clamp(rate * kGyroUnitsPerRadian * m->settings.gyro_sensitivity, -kGyroOutputMax,
                                  kGyroOutputMax);
  draw_gyro_meter(th, output, sensor);
  // The 1536 in the text is a literal and has to follow kGyroOutputMax if that changes.
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", double(output), double(rate));
  ImGui::TextColored(panel_colour(th->text_dim),
                     "A compatible controller motion sensor is used automatically. Mouse drag remains available as a "
                     "fallback.");
  ctl_section_end(th, s);
}

void ctl_draw_camera(LauncherModel* m, const LauncherTheme* th, int p) {
  // The player is tested first, so the provider's features are walked only when the first player
  // is selected.
  if (p != 0 || !camera_mod_enabled(m)) return;
  launcher_binds_refresh_camera(m);
  const CtlSection s = ctl_section_begin(th);
  ImGui::TextColored(panel_colour(th->highlight), "3D CAMERA");
  ImGui::TextColored(panel_colour(th->text_dim),
                     "Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                     "keyboard actions use the numpad.");
  // BeginTable returns false when the table is out of view, and EndTable may be called only after
  // it returned true.
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("Action");
    ImGui::TableSetupColumn("Keyboard");
    ImGui::TableSetupColumn("Gamepad default");
    ImGui::TableHeadersRow();
    for (int row = 0; row < kLauncherCameraBinds; ++row) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(kCameraActions[row]);
      ImGui::TableNextColumn();
      // Worked out before the button is handled, so a click in this frame changes the text from
      // the next frame on.
      const bool capturing = m->camera_capture_active && m->camera_capture_index == row;
      char label[kLauncherLabelMax + 16];
      // ImGui shows the text before "##" and hashes the whole string, so rows with equal key
      // labels remain separate buttons.
      std::snprintf(label, sizeof label, "%s##cam%d", capturing ? "[ press a key... ]" : m->camera_label[row], row);
      if (ImGui::Button(label, ImVec2(kCameraKeyWidth, 0))) launcher_model_begin_camera_capture(m, row);
      // Stays directly behind the button, while that is still ImGui's last item.
      if (capturing) launcher_ui_note_capture_item(m);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(kCameraPadDefaults[row]);
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
  if (m->camera_capture_active) ImGui::TextColored(panel_colour(th->warn), "%s", launcher_key_capture_prompt());
  ctl_section_end(th, s);
}

// Takes no player: the light gun settings belong to the host, so the section is the same whoever
// is selected.
void ctl_draw_light_gun(LauncherModel* m, const LauncherTheme* th) {
  if (!m->offer_zapper) return;
  const CtlSection s = ctl_section_begin(th);
  ImGui::TextColored(panel_colour(th->highlight), "ZAPPER (LIGHT GUN)");
  ImGui::TextColored(panel_colour(th->text_dim), "The mouse is the Zapper: move to aim, left-click to fire.");
  bool mouse = m->zapper_mouse != 0, crosshair = m->zapper_crosshair != 0;
  if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) launcher_model_toggle_zapper_mouse(m);
  if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &crosshair)) launcher_model_toggle_zapper_crosshair(m);
  ctl_section_end(th, s);
}

}  // namespace TrelvanV4
