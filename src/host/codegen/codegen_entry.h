// The codegen host's two entries outside the setup wizard: the readiness
// report that outside tools ask for with "--setup-selfcheck", and the
// relaunch into a freshly built game after the launcher asked for it.
#pragma once
#include "host/codegen/codegen_config.h"

// The switch that asks for the readiness report, matched exactly.
inline constexpr const char* kCodegenSelfCheckSwitch = "--setup-selfcheck";
// Room for the executable the launcher recorded for a relaunch.
inline constexpr int kCodegenRelaunchPathBytes = 512;
// Lines of "game.toml" are read in pieces of this size (terminator included).
inline constexpr int kCodegenConfigLineBytes = 512;

// When an argument after the program name equals the switch: prints the
// readiness report (or a one-line JSON error) on standard output and ends the
// process with status 0 (ready), 2 (sources missing) or 1 (no descriptor, no
// project). Otherwise returns 0 and start-up goes on.
int trelvan_codegen_host_forward_if_built(const CodegenConfig* config, int argc, char** argv);

// True when "game.toml" in `root` sets the key overlay_cache to true in any
// section (the last line setting it decides); false without the file.
bool codegen_overlay_cache_configured(const char* root);

// Records the disc (null or empty: none) and the BIOS to remember beside the
// executable the launcher recorded, in the working folder and in the project
// root, moves to the root and replaces the process with that executable in
// launcher mode, in the process environment (never the toolchain overlay).
// Exits with status 1 when there is no executable or it cannot be started.
[[noreturn]] void trelvan_codegen_host_relaunch_or_exit(const char* disc_path);
