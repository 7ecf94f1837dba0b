#include <cstring>

#include "launcher/launcher_views.h"

namespace TrelvanV4 {

std::vector<ShaderPresetEntry> g_shader_presets;

void refresh_shader_presets() { g_shader_presets.clear(); }

bool shader_path_matches(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace TrelvanV4
