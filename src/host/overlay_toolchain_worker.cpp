// The overlay toolchain worker: capture-store resolution, capture history,
// the native overlay loader and the compile command.
#include "host/overlay_toolchain_worker.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "config/config_helpers.h"
#include "core/env_switch.h"
#include "core/generated_code.h"
#include "dyncode/overlay_autocompile.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_capture.h"
#include "host/host_startup.h"

namespace fs = std::filesystem;

// An absolute path keeps its own location, so base matters for relative settings alone: "caps"
// under /srv gives /srv/caps, while /data/caps stays as it is.
fs::path resolve_overlay_capture_path(const fs::path& base, const std::string& path) {
  const fs::path p(path);
  return p.is_absolute() ? p : base / p;
}

bool overlay_env_file_read(const fs::path& file, OverlayCaptureEnv* out) {
  // A folder of that name is skipped like a missing file.
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is read like the file itself.
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trim_copy(line);
    if (text.empty() || text[0] == '#') continue;
    // The split is at the first '=', so a value may contain more of them. A '#' further along the
    // line stays part of the value as well.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim_copy(text.substr(0, eq));
    std::string value = trim_copy(text.substr(eq + 1));
    // The length check keeps a lone quote character from matching itself as both ends. A pair with
    // nothing between it leaves an empty value, which any() counts as not set.
    if (value.size() > 1 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    if (key == "PSX_OVERLAY_CAPTURES") out->captures = value;
    else if (key == "PSX_OVERLAY_CAPTURE_ROOT") out->root = value;
  }
  return true;
}

OverlayCaptureEnv overlay_capture_env_find(const fs::path& project_root, const fs::path& exe_dir, fs::path* base) {
  OverlayCaptureEnv env;
  if (const char* v = env_switch_value("PSX_OVERLAY_CAPTURES")) env.captures = v;
  if (const char* v = env_switch_value("PSX_OVERLAY_CAPTURE_ROOT")) env.root = v;
  *base = project_root;
  // Sources are not mixed: one variable in the process environment ends the search, even if a file
  // could have supplied the other.
  if (env.any()) return env;
  auto try_file = [&](const fs::path& file) {
    OverlayCaptureEnv found;
    // The result goes through a local first, so a file that sets neither key leaves env and *base
    // untouched and the search moves on.
    if (!overlay_env_file_read(file, &found) || !found.any()) return false;
    env = found;
    *base = file.parent_path();
    return true;
  };
  if (try_file(project_root / ".trelvan.env") || try_file(project_root / ".env")) return env;
  fs::path dir = exe_dir;
  // From /a/b/c the walk tries /a/b/c, /a/b, /a and /, then stops because the root is its own
  // parent. A relative folder ends when its parent becomes empty.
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
    // Inside double quotes the shell still interprets these four characters, so a$b is emitted as
    // "a\$b". Every path in the built command goes through here, which keeps spaces from splitting
    // it.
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
  // Without a usable path from compiler.txt the option is left out altogether, while the tcc
  // option has a fixed place in the toolchain folder.
  if (name == "gcc" && !p.gcc_path.empty()) cmd += " --gcc " + overlay_shell_quote(p.gcc_path);
  if (name == "tcc") cmd += " --tcc " + overlay_shell_quote((p.toolchain_dir / "tcc" / "tcc").string());
  return cmd;
}

namespace {

// The capture store in force: the configured path when its folder can be
// made, else "overlay_captures.json" beside the executable.
std::filesystem::path overlay_capture_store(const HostOverlayWorkerInputs& in,
                                            const std::filesystem::path& default_store) {
  std::filesystem::path base;
  const OverlayCaptureEnv env = overlay_capture_env_find(in.project_root, in.exe_dir, &base);
  std::filesystem::path store = default_store;
  // PSX_OVERLAY_CAPTURES names the store file itself and wins over the root, which names a folder
  // shared by games: root "caps" set in /srv/.env gives /srv/caps/<game_id>/overlay_captures.json.
  if (!env.captures.empty())
    store = resolve_overlay_capture_path(base, env.captures);
  else if (!env.root.empty())
    store = resolve_overlay_capture_path(base, env.root) / in.game_id / "overlay_captures.json";
  const std::filesystem::path folder = store.parent_path();
  std::error_code ec;
  // A bare file name has no parent folder to create. A folder that already exists is no error, so
  // ec is set when the store's folder can't be had.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "trelvan: cannot create overlay capture store %s: %s\n", folder.c_str(),
                 ec.message().c_str());
    return default_store;
  }
  return store.lexically_normal();
}

}  // namespace

// Decides where captures go, sets up capture history, the native overlay
// loader and its block list, and chooses and configures the compile command
// around the overlay toolchain beside the executable. Runs on its own thread
// while the launcher runs; only an unusable capture store aborts it.
void host_overlay_worker(const HostOverlayWorkerInputs& in) {
  namespace fs = std::filesystem;
  const fs::path exe(in.exe_dir);
  const fs::path default_store = exe / "overlay_captures.json";
  fs::path store = overlay_capture_store(in, default_store);
  // The chosen path may be refused even though its folder exists, so the default store gets a
  // second try. The throw comes before capture, the loader or the compile command is set up.
  if (!overlay_capture_set_path(store.c_str())) {
    store = default_store;
    if (!overlay_capture_set_path(store.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  overlay_capture_set_enabled(1);
  std::printf("trelvan: additive overlay capture store = %s (+ .d history)\n", store.c_str());

  // Stays empty when history is off, no folder is configured or the folder can't be made. A null
  // folder is then passed on, while the enable flag still follows the setting.
  std::string history_dir;
  if (in.capture_history && !in.capture_history_dir.empty()) {
    // An absolute history folder replaces the project root in this join.
    const fs::path dir = in.project_root / in.capture_history_dir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      std::fprintf(stderr, "trelvan: cannot create overlay capture history %s: %s\n", dir.c_str(),
                   ec.message().c_str());
    else
      history_dir = dir.string();
  }
  overlay_capture_configure_history(in.capture_history ? 1 : 0, history_dir.empty() ? nullptr : history_dir.c_str(),
                                    in.game_id.c_str());

  const fs::path cache = exe / "cache";
  overlay_loader_init(cache.c_str(), in.game_id.c_str(), in.config_hash);
  for (uint32_t address : in.native_block) overlay_loader_native_block_add(address);
  if (!in.native_block.empty())
    std::printf("trelvan: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                in.native_block.size() == 1 ? "y" : "ies");
  // Off until the end of this function, which turns it on again once a compile command has been
  // configured; a run without one leaves it off.
  overlay_autocapture_set_enabled(0);

  OverlayCommandParts parts;
  parts.toolchain_dir = exe / "overlay_toolchain";
  parts.interpreter = parts.toolchain_dir / "python" / "bin" / "python3";
  parts.capture_store = store;
  parts.config_path = in.config_path;
  parts.cache_dir = cache;
  parts.cps = g_psx_cps_mode != 0;
  std::error_code ec;
  // The error code makes a failed lookup count as absent instead of throwing. The entry itself is
  // examined, without following a link.
  const bool interpreter = fs::exists(fs::symlink_status(parts.interpreter, ec));
  {
    std::ifstream compiler(parts.toolchain_dir / "compiler.txt");
    std::string line;
    // Just the first line counts, and a path that doesn't exist leaves gcc_path empty.
    if (compiler && std::getline(compiler, line)) {
      line = trim_copy(line);
      if (!line.empty() && fs::exists(fs::symlink_status(line, ec))) parts.gcc_path = line;
    }
  }
  // gcc needs both something to run the compile command (the bundled interpreter or a configured
  // command) and a compiler. With the interpreter present but neither a detected toolchain nor a
  // compiler.txt path, this is 0.
  const int gcc_available =
      (interpreter || in.compile_cmd_given) && (autocompile_toolchain_available() || !parts.gcc_path.empty()) ? 1 : 0;
  const char* wanted = in.backend.empty() ? nullptr : in.backend.c_str();
  const int backend = overlay_backend_resolve(wanted, gcc_available);

  std::string command;
  // In either tier a configured command beats the bundled toolchain. With neither, command stays
  // empty, and unless the environment supplies one, autocompile is not configured.
  if (backend == OVERLAY_BACKEND_TCC) {
    if (in.compile_cmd_tcc_given) {
      command = in.compile_cmd_tcc;
    } else if (!interpreter) {
      std::printf("trelvan: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                  parts.toolchain_dir.c_str());
    } else {
      command = overlay_autocompile_command_build(parts, "tcc");
      std::printf("trelvan: tcc tier using bundled toolchain (%s)\n", parts.toolchain_dir.c_str());
    }
  } else if (in.compile_cmd_given) {
    command = in.compile_cmd;
  } else if (interpreter) {
    command = overlay_autocompile_command_build(parts, "gcc");
    std::printf("trelvan: gcc tier using bundled toolchain (%s) with %s\n", parts.toolchain_dir.c_str(),
                parts.gcc_path.empty() ? "gcc from PATH" : parts.gcc_path.c_str());
  }
  // Replaces whatever was chosen above and also fills an empty command, so it works without a
  // bundled toolchain. The off switch is tested afterwards and still wins.
  if (const char* over = env_switch_value("PSX_OVERLAY_AUTOCOMPILE_CMD")) {
    command = over;
    std::printf("trelvan: overlay autocompile command overridden by environment\n");
  }

  const char* off = env_switch_value("PSX_OVERLAY_AUTOCOMPILE_OFF");
  // The first character decides: "0" leaves autocompile on, "1" or "yes" turns it off.
  if (off && off[0] != '0') {
    std::printf("trelvan: overlay autocompile disabled by environment\n");
  } else if (!command.empty()) {
    // Autocapture is enabled last, once the paths, command and working folder are in place.
    autocompile_set_cache_paths(cache.c_str(), store.c_str());
    const char* cwd_env = env_switch_value("PSX_OVERLAY_AUTOCOMPILE_CWD");
    const std::string cwd = cwd_env ? cwd_env : in.project_root.string();
    autocompile_configure(command.c_str(), cwd.c_str());
    overlay_autocapture_set_enabled(1);
    std::printf("trelvan: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
                cache.c_str(), store.c_str());
  }
  // Reached with autocompile on, off or without a command, and given the same preference and gcc
  // availability that the backend choice used.
  code_provider_init(wanted, gcc_available);
}

