// Input a debug client injects (a held pad word, a timed press, analog axes
// or a scripted route of timed pad words) and the turbo flag it sets. The
// control commands fill this state; whoever wants to apply it reads it back
// here, on the emulation thread, once per sampled frame. Nothing in this
// program applies it to the emulated pads: the pad word's bits and the axis
// bytes mean whatever that consumer makes of them.
#pragma once
#include "core/psx_types.h"

// Steps a route can hold.
inline constexpr u32 kDebugInputRouteMax = 4096;

// The pad word for one frame, or -1 when nothing is injected. Each call
// consumes one frame of the playing route or of a timed press.
PSX_EXPORT s32 debug_server_get_input_override(void);
// 1 with the axis word (lx in the low byte, then ly, rx, ry) stored through
// out while the axis override applies; else 0 with *out untouched.
PSX_EXPORT int debug_server_get_axis_override(u32* out);
// 1 while a client has switched turbo on.
PSX_EXPORT int debug_server_turbo_enabled(void);
