// The pieces of the overlay toolchain worker that start-up runs on its own
// thread: where overlay captures are stored (environment, environment
// files, defaults) and the compile command built around the overlay
// toolchain beside the executable.
#pragma once
#include <filesystem>
#include <string>

// Environment-file search: the executable's folder and its parents, this
// many folders at most (the executable's folder counts as the first).
constexpr int kOverlayEnvFileFolders = 8;

// The two capture settings an environment file may hold.
struct OverlayCaptureEnv {
  std::string captures;  // PSX_OVERLAY_CAPTURES
  std::string root;      // PSX_OVERLAY_CAPTURE_ROOT
  bool any() const { return !captures.empty() || !root.empty(); }
};

// `path` itself when absolute, else `base` joined with it.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path& base, const std::string& path);

// Reads one environment file ("KEY=value" lines; "#" and empty lines
// skipped; key and value trimmed; one pair of matching quotes removed; a
// later line wins). False when it is no regular file or cannot be opened.
bool overlay_env_file_read(const std::filesystem::path& file, OverlayCaptureEnv* out);

// The capture settings in force and the folder relative values count from:
// the process environment (base: project root), else the first environment
// file that sets either key (base: its folder), searched as ".trelvan.env"
// and ".env" in the project root, then ".trelvan.env" from the executable's
// folder upwards.
OverlayCaptureEnv overlay_capture_env_find(const std::filesystem::path& project_root,
                                           const std::filesystem::path& exe_dir, std::filesystem::path* base);

// A text in double quotes for /bin/sh: a backslash goes before '"', '\\',
// '$' and '`', so the shell passes it on as one unchanged argument.
std::string overlay_shell_quote(const std::string& text);

// What the built compile command points at.
struct OverlayCommandParts {
  std::filesystem::path interpreter;    // the toolchain's python3
  std::filesystem::path toolchain_dir;  // "overlay_toolchain"
  std::filesystem::path capture_store;
  std::filesystem::path config_path;    // empty: "game.toml"
  std::filesystem::path cache_dir;      // "cache" beside the executable
  std::string gcc_path;                 // from compiler.txt, "" none
  bool cps = false;                     // the runtime's CPS mode
};
// The compile command for compiler "gcc" or "tcc".
std::string overlay_autocompile_command_build(const OverlayCommandParts& parts, const char* compiler);
