// What the Controller view's sections share: the bordered section frame,
// the saved-profile notes and the player's connected pad.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_controller_parts.h"
#include "launcher/launcher_ui_state.h"

namespace TrelvanV4 {

namespace {

constexpr int kSavedNotes = 3;
constexpr float kNoSave = -1.0e9f;

// The notes are kept in the view's ImGui window storage (bound each frame),
// so a new ImGui context never inherits a note of an old one.
ImGuiStorage* s_notes = nullptr;
ImGuiID s_note_ids[kSavedNotes];

}  // namespace

CtlSection ctl_section_begin(const LauncherTheme* th) {
  CtlSection s;
  s.top_left = ImGui::GetCursorScreenPos();
  s.right = s.top_left.x + ImGui::GetContentRegionAvail().x - th->space_m;
  ImGui::Indent(th->space_m);
  ImGui::Dummy(ImVec2(0, th->space_xs));
  return s;
}

void ctl_section_end(const LauncherTheme* th, const CtlSection& s) {
  ImGui::Dummy(ImVec2(0, th->space_xs));
  ImGui::Unindent(th->space_m);
  const float bottom = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  ImGui::GetWindowDrawList()->AddRect(s.top_left, ImVec2(s.right + th->space_m, bottom),
                                      ImGui::GetColorU32(panel_colour(th->border)), th->radius_l);
  ImGui::Dummy(ImVec2(0, th->space_s));
}

void ctl_same_line_right(const CtlSection& s, float width) {
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (at.x < s.right - width) ImGui::SetCursorScreenPos(ImVec2(s.right - width, at.y));
}

float ctl_button_width(const char* label, float least) {
  const float text = ImGui::CalcTextSize(label, nullptr, true).x;
  return std::max(least, text + 2.0f * ImGui::GetStyle().FramePadding.x);
}

void ctl_bind_saved_notes() {
  s_notes = ImGui::GetStateStorage();
  s_note_ids[kCtlSavedPsxPad] = ImGui::GetID("##ctl_saved_psx_pad");
  s_note_ids[kCtlSavedPsxKeys] = ImGui::GetID("##ctl_saved_psx_keys");
  s_note_ids[kCtlSavedN64Pad] = ImGui::GetID("##ctl_saved_n64_pad");
}

void ctl_note_saved(CtlSavedNote which) {
  if (s_notes) s_notes->SetFloat(s_note_ids[which], float(ImGui::GetTime()));
}

void ctl_draw_saved(const LauncherTheme* th, CtlSavedNote which) {
  if (!s_notes) return;
  const double age = ImGui::GetTime() - double(s_notes->GetFloat(s_note_ids[which], kNoSave));
  if (age >= 0.0 && age < kControllerSavedSeconds)
    ImGui::TextColored(panel_colour(th->highlight), "Input Profile Saved!");
}

const LauncherGamepadInfo* ctl_player_pad(const LauncherModel* m, int p) {
  if (p < 0 || p >= kLauncherPlayers || m->settings.source[p] != kLauncherSourceGamepad) return nullptr;
  const char* guid = m->settings.guid[p];
  const int count = std::clamp(g_pad_count, 0, kLauncherOpenPads);
  for (int i = 0; i < count; ++i) {
    // SDL numbers the process's first pad 0, which the model also writes
    // for "no pad": an id of 0 is matched by GUID only.
    if (m->pad_instance_id[p] != 0 && g_pads[i].instance_id == u32(m->pad_instance_id[p])) return &g_pads[i];
    if (guid[0] && std::strncmp(g_pads[i].guid, guid, sizeof g_pads[i].guid) == 0) return &g_pads[i];
  }
  return nullptr;
}

int ctl_player_pad_at_rest(const LauncherModel* m, int p) {
  const LauncherGamepadInfo* pad = ctl_player_pad(m, p);
  return pad ? launcher_input_gamepad_at_rest(pad->instance_id) : 1;
}

bool ctl_any_capture(const LauncherModel* m) {
  return m->capture_active || m->camera_capture_active || m->hotkey_capture_active;
}

}  // namespace TrelvanV4
