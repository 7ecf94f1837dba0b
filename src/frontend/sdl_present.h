// The SDL renderer end of the present paths (SDL2 forms).
#pragma once
#include "core/psx_types.h"
#include "gpu/gpu_core.h"

// Uploads the picture (width x height, 0xFFRRGGBB) and presents it scaled
// into the logical area, letterboxed, with the on-screen display; takes a
// pending screenshot; runs the slow-present guard.
void sdl_present_picture(const u32* pixels, u32 width, u32 height, const GpuDisplayInfo* info, int rows,
                         bool pillarbox);
// A black present with the on-screen display.
void sdl_present_blank(void);
// Destroys the texture and renderer.
void sdl_present_release(void);
