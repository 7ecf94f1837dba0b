// The program's start-up sequence, from process entry to the launcher
// decision; main is a thin call into it so tests run the same sequence.
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/psx_types.h"

// The whole run; returns the process exit status.
int host_main(int argc, char** argv);

// The active game configuration's path ("" when the run has none).
extern "C" __attribute__((visibility("default"))) const char* g_active_config_path;

// What the overlay-cache worker works from, taken from the game
// configuration and the command line before it starts; main keeps it alive
// until the join.
struct HostOverlayWorkerInputs {
  std::string exe_dir;
  std::filesystem::path project_root;
  std::string game_id;
  bool capture_history = false;
  std::string capture_history_dir;
  uint32_t config_hash = 0;
  std::vector<uint32_t> native_block;  // guest addresses
  std::string backend;                 // wanted backend, "" none
  std::filesystem::path config_path;
  std::string compile_cmd;
  bool compile_cmd_given = false;  // present and not empty
  std::string compile_cmd_tcc;
  bool compile_cmd_tcc_given = false;
};

// The overlay toolchain worker (overlay_toolchain_worker.cpp) start-up runs
// on its own thread: capture store, capture history, the native overlay
// loader and its block list, and the compile command. Throws
// std::runtime_error when no capture store path is accepted.
void host_overlay_worker(const HostOverlayWorkerInputs& inputs);

// The overlay-cache worker's body; tests replace it to see what it is given
// and an escaping exception reach main. Null restores the built-in body.
using HostOverlayWorkerBody = void (*)(const HostOverlayWorkerInputs& inputs);
SKARVEL_TEST_SEAM void host_set_overlay_worker_body(HostOverlayWorkerBody body);

struct HostCommandLine;
// "--memcard-dir" over the session's card folder (relative: beside the
// executable); with `create` (the program's start) the folder is looked at
// and reported, never made: the game's card set-up makes it when it writes
// its first card there. False after reporting a folder that could not be
// made (its parent gone).
bool host_apply_memcard_dir_option(const HostCommandLine& cli, const char* argv0, bool create);

// What the game's mods own is held off for the run (Skip FMVs, turbo loads,
// frame interpolation, a wide display aspect), said on standard output; the
// player's settings.toml keeps its values (g_session_overrides).
void host_clear_mod_owned_legacy_settings();
