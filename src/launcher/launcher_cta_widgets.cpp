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

}  // namespace TrelvanV4
