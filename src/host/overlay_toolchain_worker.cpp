// Capture-store resolution and the compile command of the overlay worker.
#include "host/overlay_toolchain_worker.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "config/config_helpers.h"

namespace fs = std::filesystem;

fs::path resolve_overlay_capture_path(const fs::path& base, const std::string& path) {
  const fs::path p(path);
  return p.is_absolute() ? p : base / p;
}

bool overlay_env_file_read(const fs::path& file, OverlayCaptureEnv* out) {
  // A folder of that name is skipped like a missing file.
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trim_copy(line);
    if (text.empty() || text[0] == '#') continue;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim_copy(text.substr(0, eq));
    std::string value = trim_copy(text.substr(eq + 1));
    if (value.size() > 1 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    if (key == "PSX_OVERLAY_CAPTURES") out->captures = value;
    else if (key == "PSX_OVERLAY_CAPTURE_ROOT") out->root = value;
  }
  return true;
}

OverlayCaptureEnv overlay_capture_env_find(const fs::path& project_root, const fs::path& exe_dir, fs::path* base) {
  OverlayCaptureEnv env;
  if (const char* v = std::getenv("PSX_OVERLAY_CAPTURES")) env.captures = v;
  if (const char* v = std::getenv("PSX_OVERLAY_CAPTURE_ROOT")) env.root = v;
  *base = project_root;
  if (env.any()) return env;
  auto try_file = [&](const fs::path& file) {
    OverlayCaptureEnv found;
    if (!overlay_env_file_read(file, &found) || !found.any()) return false;
    env = found;
    *base = file.parent_path();
    return true;
  };
  if (try_file(project_root / ".trelvan.env") || try_file(project_root / ".env")) return env;
  fs::path dir = exe_dir;
  for (int i = 0; i < kOverlayEnvFileFolders; ++i) {
    if (try_file(dir / ".trelvan.env")) return env;
    const fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) break;  // past the file system root
    dir = parent;
  }
  return env;
}

std::string overlay_shell_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string overlay_autocompile_command_build(const OverlayCommandParts& p, const char* compiler) {
  const std::string name = compiler;
  std::string cmd = overlay_shell_quote(p.interpreter.string());
  cmd += " " + overlay_shell_quote((p.toolchain_dir / "compile_overlays.py").string());
  cmd += " --captures " + overlay_shell_quote(p.capture_store.string());
  cmd += " --game-toml " + overlay_shell_quote(p.config_path.empty() ? "game.toml" : p.config_path.string());
  cmd += " --riravuiler " + overlay_shell_quote((p.toolchain_dir / "trelvan-game").string());
  cmd += " --runtime-include " + overlay_shell_quote((p.toolchain_dir / "include").string());
  cmd += " --project-root " + overlay_shell_quote(p.toolchain_dir.string());
  cmd += " --out-dir " + overlay_shell_quote(p.cache_dir.string());
  if (p.cps) cmd += " --cps";
  cmd += " --compiler " + name;
  if (name == "gcc" && !p.gcc_path.empty()) cmd += " --gcc " + overlay_shell_quote(p.gcc_path);
  if (name == "tcc") cmd += " --tcc " + overlay_shell_quote((p.toolchain_dir / "tcc" / "tcc").string());
  return cmd;
}
