// The gamepads the launcher keeps open while its window runs: the frame's
// list of connected pads (opening new ones, closing vanished ones, reading
// gyroscopes when asked), and whether a pad is at rest and which of its
// buttons are held. Main thread only.
#pragma once
#include "core/psx_types.h"

namespace TrelvanV4 {

constexpr int kLauncherOpenPads = 8;

// One connected pad, valid for one frame.
struct LauncherGamepadInfo {
  u32 instance_id;  // SDL joystick instance id
  char name[64];    // SDL's name, or "Gamepad"
  char guid[40];    // SDL's GUID as 32 hexadecimal digits
  s32 gyro_valid;   // 1 when a gyroscope reading was taken this poll
  float gyro_rate;  // rotation about the z axis, radians per second
};

// Fills up to min(capacity, 8) records in SDL's order and returns how many;
// 0 and nothing else for a null array or a capacity below 1.
int launcher_input_poll(LauncherGamepadInfo* out, int capacity, int gyro_wanted);
// 1 when no button is held and every axis lies within +-7999, or when no
// open pad has that id.
int launcher_input_gamepad_at_rest(u32 instance_id);
// 1 when the open pad reports a serial number (a wireless pad's address),
// which tells it from another of its model after a replug; 0 otherwise.
int launcher_input_gamepad_has_serial(u32 instance_id);
// Bit b for each held button b (SDL2's buttons 0..20); 0 for an unknown id.
u32 launcher_input_gamepad_button_mask(u32 instance_id);
// Closes every open pad, gyroscopes off first.
void launcher_input_shutdown();

}  // namespace TrelvanV4
