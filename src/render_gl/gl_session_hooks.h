// What the session hands the OpenGL presenter when its window opens: the
// bezel artwork (gl_present_settings.h) and the frame-interpolation set-up.
// Least forms until the temporal blending lands: interpolation settings are
// dropped.
#pragma once
#include "core/psx_types.h"
#include "render_gl/gl_present_settings.h"

extern "C" {

PSX_EXPORT void gl_renderer_set_interpolation(int enabled, int target_fps, double host_refresh_hz, int blend);
PSX_EXPORT void gl_renderer_set_interpolation_source(int source);

}  // extern "C"
