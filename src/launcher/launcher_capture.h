// The controller view's waiting state: which binding the next key, mouse
// button or pad input fills (a player button, an assist action, a host
// hotkey or a camera bind), the map-all walk over the whole PSX pad, and the
// fixed names the views show for buttons, hotkeys, views and input sources.
// Main thread only.
#pragma once

#include "launcher/launcher_model.h"

namespace TrelvanV4 {

constexpr int kLauncherHotkeyNames = 18;
constexpr int kLauncherCameraBinds = 12;

// The PSX button indexes in the order map-all asks for them.
extern const s32 kPsxGamepadBindOrder[kPsxPadButtonCount];

void launcher_model_begin_capture(LauncherModel* m, int button);
void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot);
// With a button out of range, only turns a running capture into a pad capture.
void launcher_model_begin_pad_capture(LauncherModel* m, int button);
void launcher_model_begin_map_all(LauncherModel* m);
void launcher_model_map_all_advance(LauncherModel* m);
void launcher_model_begin_assist_capture(LauncherModel* m, int assist, u8 from_pad);
// Dropped unless a capture of the matching kind runs; neither ends it.
void launcher_model_set_captured_key(LauncherModel* m, s32 key);
void launcher_model_set_captured_pad(LauncherModel* m, s32 pad);
s32 launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int assist, int button);
void launcher_model_reset_player_bindings(LauncherModel* m, int player);
void launcher_model_reset_assist_bindings(LauncherModel* m);
// Leaves a hotkey or camera capture running.
void launcher_model_cancel_capture(LauncherModel* m);
void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* m);
void launcher_model_begin_camera_capture(LauncherModel* m, int bind);
void launcher_model_cancel_camera_capture(LauncherModel* m);
const char* launcher_model_player_src_label(const LauncherModel* m, int player);

// "?" outside each table.
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_view_name(int index);

}  // namespace TrelvanV4
