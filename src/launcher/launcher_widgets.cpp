#include <cstdio>

#include "launcher/launcher_views.h"

namespace TrelvanV4 {

void eyebrow_tracked(const char* text) { ImGui::TextUnformatted(text); }

char* elide_left(const char* text, float, char* out, size_t size) {
  if (size) std::snprintf(out, size, "%s", text ? text : "");
  return out;
}

}  // namespace TrelvanV4
