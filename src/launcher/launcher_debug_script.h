// Driving the launcher without a person: LQX_SCRIPT holds commands separated
// by ";" that the UI loop runs one per frame (views, players, captures,
// window size, clicks, keys, text, waits, screenshots, quit), and the PNG
// capture of the launcher's framebuffer. Main thread only.
#pragma once
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

namespace TrelvanV4 {

constexpr int kLauncherScriptBytes = 2048;
constexpr int kLauncherScriptCommands = 64;
constexpr int kLauncherScriptTextBytes = 256;

// Reads LQX_SCRIPT and arms the script when it holds a command; a second
// call starts over with the variable's current text.
void launcher_debug_init();
int launcher_debug_active();
// Runs at most one command; after the frame is drawn, before it is presented.
void launcher_debug_step(LauncherPlatform* p, LauncherModel* m);
// Writes the lower-left width x height pixels of the current read buffer as
// a PNG, top row first; 1 written, 0 not.
int launcher_capture_png(const char* path, int width, int height);

}  // namespace TrelvanV4
