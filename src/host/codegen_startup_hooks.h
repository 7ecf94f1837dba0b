// The codegen host's start-up entries: the early one may answer
// "--setup-selfcheck" with a readiness report and end the process; the
// launcher's setup-wizard part of its configuration record; and the relaunch
// into a freshly built game after the launcher asked for it.
#pragma once
#include "core/psx_types.h"

struct RiravuLauncherCConfig;

// Start-up ignores the result.
PSX_EXPORT int psx_game_codegen_forward_if_built(int argc, char** argv);
// Fills the setup-wizard slots of the launcher's record when the game's
// source project is found; 1 when it filled them.
PSX_EXPORT int psx_game_codegen_setup_apply(RiravuLauncherCConfig* config);
// Records the chosen disc and BIOS beside the built game and replaces the
// process with it in launcher mode; ends the process with status 1 when that
// cannot happen. (Callers still handle a return: tests stand in for it.)
PSX_EXPORT void psx_game_codegen_relaunch_or_exit(const char* disc_path);
