// The Controller view: one player's input at a time, as a column of bordered
// sections that appear only when the host offers them and the player's
// source fits. This file draws the source section (input source, the saved
// gamepad's name and the deadzone) and calls the others in their order.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_controller_parts.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_n64_binds.h"
#include "launcher/launcher_snes_binds.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr float kSourceComboWidth = 200.0f;
constexpr float kDeleteButtonWidth = 130.0f;
constexpr float kRenameFieldWidth = 320.0f;
constexpr float kModalButtonWidth = 120.0f;
constexpr float kDeadzoneSliderWidth = 240.0f;
// The slider reaches 50 % unless a stored value already lies above it.
constexpr int kDeadzoneUsualMax = 50;
constexpr int kDeadzoneMax = 100;

// One rename dialog per console family that names its pads.
struct RenameDialog {
  const char* title;
  const char* prompt;
  const char* field;
  void (*rename)(LauncherModel*, int, const char*);
};
enum RenameFamily { kRenamePsx, kRenameSnes, kRenameN64, kRenameFamilies };
constexpr RenameDialog kRenameDialogs[kRenameFamilies] = {
    {"Rename Gamepad", "Display name for this gamepad:", "##rename_pad", launcher_binds_rename_psx_gamepad},
    {"Rename Controller", "Display name for this controller:", "##snes_rename_pad", launcher_binds_rename_snes_gamepad},
    {"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad", launcher_binds_rename_n64_gamepad},
};

constexpr const char* kSaveTip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
constexpr const char* kSnesDeleteTip = "Forget this controller's saved profile. The mapping in use is not changed.";
constexpr const char* kN64DeleteTip = "Forget this controller's saved mapping, name and deadzone.";

char s_rename[kRenameFamilies][kControllerRenameBytes];
constexpr const char* kRenamePadHint = "OK keeps the name shown, B leaves without a change.";

bool pad_known(const LauncherModel* m, int p) {
  return m->settings.source[p] == kLauncherSourceGamepad && m->settings.guid[p][0] != '\0';
}

// Hovering shows the tip; disabled items never report hovering, so the tip
// appears only while the button is enabled.
void tip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void open_rename(LauncherModel* m, int p, RenameFamily f) {
  copy_str(s_rename[f], sizeof s_rename[f], m->pad_name[p]);
  ImGui::PushID(f);
  ImGui::OpenPopup(kRenameDialogs[f].title);
  ImGui::PopID();
}

void draw_rename_modal(LauncherModel* m, int p, RenameFamily f) {
  const RenameDialog& d = kRenameDialogs[f];
  ImGui::PushID(f);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool open = true;
  if (ImGui::BeginPopupModal(d.title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    // A pad cannot type: opened from the pad, the box starts on OK with the
    // name it has, and B (ImGui keeps a modal open on its cancel) leaves.
    const bool from_pad = panel_pad_in_use();
    const bool appearing = ImGui::IsWindowAppearing();
    ImGui::TextUnformatted(d.prompt);
    if (appearing && !from_pad) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(kRenameFieldWidth);
    const bool entered =
        ImGui::InputText(d.field, s_rename[f], sizeof s_rename[f], ImGuiInputTextFlags_EnterReturnsTrue);
    // The box is its field: the Escape that leaves the field leaves the box,
    // as one press does one thing.
    const bool escaped =
        ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (ImGui::Button("Cancel", ImVec2(kModalButtonWidth, 0)) || escaped || launcher_dialog_back_pressed())
      ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    const bool empty = s_rename[f][0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool ok = ImGui::Button("OK", ImVec2(kModalButtonWidth, 0));
    if (appearing && from_pad) {
      ImGui::SetItemDefaultFocus();
      GImGui->NavDisableHighlight = false;  // A acts only on a focus shown
    }
    ImGui::EndDisabled();
    panel_pad_hint(kRenamePadHint);
    if ((entered || ok) && !empty) {
      d.rename(m, p + 1, s_rename[f]);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

// The pad-profile buttons beside the source combo, by console family.
void draw_pad_profile_buttons(LauncherModel* m, const LauncherTheme* th, const CtlSection& s, int p) {
  const bool enabled = pad_known(m, p);
  if (launcher_binds_profile_is(m, "psx")) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button("Rename Gamepad")) open_rename(m, p, kRenamePsx);
    const float del = ctl_button_width("Delete Gamepad", kDeleteButtonWidth);
    ctl_same_line_right(s, del);
    if (ImGui::Button("Delete Gamepad", ImVec2(del, 0))) launcher_binds_delete_psx_gamepad(m, p + 1);
    ImGui::EndDisabled();
    draw_rename_modal(m, p, kRenamePsx);
  } else if (launcher_binds_profile_is(m, "snes")) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button("Save Profile")) launcher_binds_save_snes_gamepad(m, p + 1);
    tip(kSaveTip);
    ImGui::SameLine();
    if (ImGui::Button("Rename")) open_rename(m, p, kRenameSnes);
    ImGui::SameLine();
    if (ImGui::Button("Delete Profile")) launcher_binds_delete_snes_gamepad(m, p + 1);
    tip(kSnesDeleteTip);
    ImGui::EndDisabled();
    draw_rename_modal(m, p, kRenameSnes);
  } else if (launcher_binds_profile_is(m, "n64")) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button("Save Profile") && launcher_binds_save_n64_gamepad(m, p + 1)) ctl_note_saved(kCtlSavedN64Pad);
    tip(kSaveTip);
    ImGui::SameLine();
    if (ImGui::Button("Rename Gamepad")) open_rename(m, p, kRenameN64);
    ImGui::SameLine();
    if (ImGui::Button("Delete Gamepad")) launcher_binds_delete_n64_gamepad(m, p + 1);
    tip(kN64DeleteTip);
    ImGui::EndDisabled();
    ctl_draw_saved(th, kCtlSavedN64Pad);
    draw_rename_modal(m, p, kRenameN64);
  }
}

void draw_source_section(LauncherModel* m, const LauncherTheme* th, int p) {
  const CtlSection s = ctl_section_begin(th);
  ImGui::TextColored(panel_colour(th->highlight), "CONTROLLER - PLAYER %d", p + 1);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(panel_colour(th->text_dim), "Input source");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kSourceComboWidth);
  if (ImGui::BeginCombo("##csrc", emoji_display_string(launcher_model_player_src_label(m, p)).c_str())) {
    draw_source_selectables(m, p);
    ImGui::EndCombo();
  }
  draw_pad_profile_buttons(m, th, s, p);

  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(panel_colour(th->text_dim), "Deadzone");
  ImGui::SameLine();
  int dz = m->settings.deadzone[p];
  ImGui::SetNextItemWidth(kDeadzoneSliderWidth);
  if (ImGui::SliderInt("##dz", &dz, 0, dz > kDeadzoneUsualMax ? kDeadzoneMax : kDeadzoneUsualMax, "%d%%",
                       ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_deadzone(m, p, dz);
  ctl_section_end(th, s);
}

}  // namespace

void draw_controller_config_view(LauncherModel* m, const LauncherTheme* th) {
  if (!m) return;
  if (!th) th = g_th;
  if (!th) return;
  const int p = std::clamp(m->selected_player, 0, kLauncherPlayers - 1);
  if (launcher_binds_profile_is(m, "psx") && pad_known(m, p) && m->pad_name[p][0] == '\0')
    launcher_binds_hydrate_psx_pad_names(m);
  ctl_bind_saved_notes();

  draw_source_section(m, th, p);
  ctl_draw_accessory(m, th, p);
  ctl_draw_mouse(m, th, p);
  ctl_draw_motion(m, th, p);
  ctl_draw_camera(m, th, p);
  if (m->hide_key_bindings) return;
  ctl_draw_bindings(m, th, p);
  ctl_draw_light_gun(m, th);
  ctl_draw_shortcuts(m, th);
}

}  // namespace TrelvanV4
