// What the session hands the OpenGL presenter when its window opens: the
// bezel artwork and the frame-interpolation set-up. Least forms until the
// presentation paths and the temporal blending land: the bezel is kept (so a
// caller can see it arrived), interpolation settings are dropped.
#pragma once
#include "core/psx_types.h"

extern "C" {

// RGBA pixels, copied; null removes the bezel. 1 when taken, 0 for a size
// outside 1..16384 per side.
PSX_EXPORT int gl_renderer_set_bezel(const u8* rgba, int width, int height);
PSX_EXPORT int gl_renderer_has_bezel(void);
PSX_EXPORT void gl_renderer_set_interpolation(int enabled, int target_fps, double host_refresh_hz, int blend);
PSX_EXPORT void gl_renderer_set_interpolation_source(int source);

}  // extern "C"
