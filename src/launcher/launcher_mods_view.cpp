// View 4, the mods view: the ROM-patch box of hosts that patch their ROM,
// then the mods page of the host's mod provider. Either may be missing; a
// host with neither gets an empty view.
#include <imgui.h>

#include "launcher/launcher_model_rom_patch.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace {

constexpr float kRomPatchBoxHeight = 170.0f;
constexpr float kBrowseWidth = 95.0f;
constexpr float kClearWidth = 70.0f;
constexpr float kButtonHeight = 28.0f;
constexpr float kButtonGap = 8.0f;
constexpr float kPageGap = 8.0f;

}  // namespace

void draw_rom_patch(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  RiravuLauncherCSettings& s = m->settings;
  const bool has_path = s.rom_patch_path[0] != '\0';
  eyebrow_tracked(panel_text("ROM PATCH"));

  const float line_x = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  bool enabled = s.rom_patch_enabled != 0;
  if (ImGui::Checkbox(panel_text("Enable ROM patch"), &enabled)) launcher_model_toggle_rom_patch(m);
  // Browse and Clear end flush with the box's right edge.
  ImGui::SameLine(line_x + avail - kBrowseWidth - kClearWidth - kButtonGap);
  if (ImGui::Button(panel_text("Browse..."), ImVec2(kBrowseWidth, kButtonHeight))) {
    // A cancelled choice leaves the patch as it was.
    ui_pick_file(m, panel_text("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, panel_text("ROM patches"),
                 [m](const char* path) {
                   if (path) launcher_model_set_rom_patch(m, path);
                 });
  }
  ImGui::SameLine(0.0f, kButtonGap);
  ImGui::BeginDisabled(!has_path);
  if (ImGui::Button(panel_text("Clear"), ImVec2(kClearWidth, kButtonHeight))) launcher_model_clear_rom_patch(m);
  ImGui::EndDisabled();

  // The button may have changed the path: read it again.
  const bool now_has_path = s.rom_patch_path[0] != '\0';
  panel_path_coloured(th->text_dim, now_has_path ? s.rom_patch_path : panel_text("No patch selected"),
                      ImGui::GetContentRegionAvail().x);
  if (now_has_path && ImGui::IsItemHovered()) emoji_tooltip(s.rom_patch_path);

  if (m->rom_patch_note && m->rom_patch_note[0]) {
    ImGui::PushTextWrapPos(0.0f);
    emoji_text_unformatted(m->rom_patch_note);
    ImGui::PopTextWrapPos();
  }
  if (m->rom_patch_status[0]) panel_text_coloured(th->accent, m->rom_patch_status);
}

void draw_mods_view(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !th) return;
  const bool provider = m->mod_provider != nullptr;
  if (!provider && !m->offer_rom_patch) return;
  if (!provider || m->offer_rom_patch) {
    ImGui::BeginChild("##rom_patch", ImVec2(0.0f, kRomPatchBoxHeight), true);
    draw_rom_patch(m, th);
    ImGui::EndChild();
    if (!provider) return;
    ImGui::Dummy(ImVec2(0.0f, kPageGap));
  }
  draw_mods_page(m, th);
}

}  // namespace TrelvanV4
