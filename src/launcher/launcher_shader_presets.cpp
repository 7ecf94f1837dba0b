// The shader presets the settings view offers: every .glsl or .glslp file
// under the executable's "assets/shaders", labelled from its relative path.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Work in progress ("_wip/") and tool caches (".cache/") sit beside the
// presets in the shader folder; neither is something to offer.
bool hidden_part(const fs::path& rel) {
  for (const fs::path& part : rel) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '.' || s[0] == '_')) return true;
  }
  return false;
}

// "crt/soft-glow" reads "Crt Soft Glow".
std::string preset_label(const fs::path& rel) {
  std::string label = fs::path(rel).replace_extension().generic_string();
  bool word_start = true;
  for (char& c : label) {
    if (c == '-' || c == '_' || c == '/') c = ' ';
    const unsigned char u = static_cast<unsigned char>(c);
    if (word_start && std::isalpha(u)) c = char(std::toupper(u));
    word_start = std::isspace(u) != 0;
  }
  return label;
}

}  // namespace

void refresh_shader_presets() {
  g_shader_presets.clear();
  // The executable does not move while the launcher runs.
  static const fs::path root = asset("assets/shaders");
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  fs::recursive_directory_iterator it(root, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;  // follows a link to a preset
    const std::string ext = lower(it->path().extension().string());
    if (ext != ".glsl" && ext != ".glslp") continue;
    // Lexical: a linked preset keeps the name it has in the shader folder.
    const fs::path rel = it->path().lexically_relative(root);
    if (rel.empty() || hidden_part(rel)) continue;
    g_shader_presets.push_back({preset_label(rel), it->path().string()});
  }
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) {
              return a.label != b.label ? a.label < b.label : a.path < b.path;
            });
}

bool shader_path_matches(const char* preset, const char* stored) {
  if (!preset || !*preset || !stored || !*stored) return false;
  std::error_code ec;
  if (fs::equivalent(stored, preset, ec)) return true;
  ec.clear();
  return fs::equivalent(asset(stored), preset, ec) && !ec;
}

}  // namespace TrelvanV4
