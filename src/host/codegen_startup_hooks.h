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
// 1 when the game's code generator project is found (from the working folder,
// the executable's folder or the folder its environment variable names).
PSX_EXPORT int psx_game_codegen_project_found(void);
// The environment variable that names the project folder, and the files that
// mark a folder as the project ("game.toml and trelvan/trelvan_cli.py").
PSX_EXPORT const char* psx_game_codegen_project_env(void);
// Why the folder that variable names is no project, said to the player
// (what is there instead, how to mend it); "" when it is unset or names one.
// While it is set, no other project is used.
PSX_EXPORT const char* psx_game_codegen_named_root_problem(void);
// The title of the notice that says so.
inline constexpr const char* kNamedProjectNotFoundTitle = "Code generator project not found";
// The environment variable that shows the setup wizard whatever is built.
PSX_EXPORT const char* psx_game_codegen_force_setup_env(void);
// The project's folder when it is found (as psx_game_codegen_project_found
// looks), else "": its game.toml is the game's configuration.
PSX_EXPORT const char* psx_game_codegen_project_root(void);
// The game built from the project: its path when it is there and its last
// build finished, else "".
PSX_EXPORT const char* psx_game_codegen_built_game(void);
// Stops the generator or build a setup job is running (the launcher window
// was closed during it); 1 when one was running.
PSX_EXPORT int psx_game_codegen_stop_job(void);
PSX_EXPORT const char* psx_game_codegen_project_files(void);
// Records the chosen disc and BIOS beside the built game and replaces the
// process with it in launcher mode; when that cannot happen, ends the
// process with status 1 (the reason on standard error).
PSX_EXPORT [[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_path);
// The same relaunch for start-up's own launcher run: returns only when the
// game cannot be started, with the reason to show the player in the window.
PSX_EXPORT const char* psx_game_codegen_relaunch(const char* disc_path);
