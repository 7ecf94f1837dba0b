#include "launcher/launcher_netplay.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool) {
  ImGui::PushID(id);
  ImGui::BeginDisabled(!enabled);
  bool pressed = ImGui::Button(label, size);
  ImGui::EndDisabled();
  ImGui::PopID();
  return enabled && pressed;
}

bool np_mode_card(const LauncherTheme*, const char* id, const char* title, const char*, float width, bool) {
  ImGui::PushID(id);
  bool pressed = ImGui::Button(title, ImVec2(width, 150));
  ImGui::PopID();
  return pressed;
}

}  // namespace TrelvanV4
