// The launcher's frame loop, run by the launcher entry once the window is
// open and the model built: it runs frames until the player chooses an exit
// action or closes the window, and returns that action.
#pragma once
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

namespace TrelvanV4 {

// Runs frames on the open window until the model's exit action is set (1
// play, 2 quit, 3 relaunch) or the window is closed (then 2, or 1 with the
// mods committed when the launcher was opened from a running game). The
// model holds the same action on return. An action set before the call
// returns it without drawing a frame.
int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme);
// "Dear ImGui": the toolkit the launcher draws with.
PSX_EXPORT const char* launcher_backend_name(void);

// Called once every frame after the views are drawn and before the frame is
// rendered, the test script steps and the window presents, so a check can
// act as a player would.
using LauncherFrameHook = void (*)(LauncherPlatform* p, LauncherModel* m, void* user);
// Installs the hook (null: none) for the runs that follow.
SKARVEL_TEST_SEAM void launcher_backend_set_frame_hook(LauncherFrameHook hook, void* user);

}  // namespace TrelvanV4
