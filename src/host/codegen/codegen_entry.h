// The codegen host's two entries outside the setup wizard: the readiness
// report that outside tools ask for with "--setup-selfcheck", and the
// relaunch into a freshly built game after the launcher asked for it.
#pragma once
#include "core/psx_types.h"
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
// First of all, the descriptor's project and build folder variables, when
// relative, are made absolute in the process environment against the
// working folder: later moves (the relaunch enters the project) and the
// relaunched game must name the same folders.
// Exported under this name for outside tools and plug-ins.
PSX_EXPORT int trelvan_codegen_host_forward_if_built(const CodegenConfig* config, int argc, char** argv);

// True when "game.toml" in `root` sets the key overlay_cache to true in any
// section (the last line setting it decides); false without the file.
bool codegen_overlay_cache_configured(const char* root);

// Room for the text a relaunch that failed returns.
inline constexpr int kCodegenRelaunchFailureBytes = 1024;

// Records the disc (null or empty: none) and the BIOS to remember beside the
// executable the launcher recorded, in the working folder and in the project
// root, moves to the root and replaces the process with that executable in
// launcher mode, in the process environment (never the toolchain overlay)
// without the descriptor's variable that forces the setup wizard. Returns only when there
// is no executable or it cannot be started: back in the working folder it
// started from, with the reason for the player (the executable's path and
// the system's error), also written to standard error. The host's own
// launcher run calls this form: it reopens the window with the reason.
const char* trelvan_codegen_host_relaunch(const CodegenConfig* descriptor, const char* disc_path);
// The same relaunch with the descriptor the host was set up with (this
// game's when none was), for outside code that has no window to go back to:
// it never returns, and ends the process with status 1 when the game cannot
// be started (the reason is on standard error).
PSX_EXPORT [[noreturn]] void trelvan_codegen_host_relaunch_or_exit(const char* disc_path);
