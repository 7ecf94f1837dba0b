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
// Draws the last presented picture again at the same place, with a fresh
// on-screen display, and presents: 1; 0 and nothing drawn without a renderer,
// a texture or an earlier picture.
int sdl_present_repeat_last(void);
// Destroys the texture and renderer.
void sdl_present_release(void);
// Sizes the renderer's logical area from the present scale (sdl_present_scale
// in state/present_hooks.h) and the display
// aspect in force (g_display_aspect; 480 lines a scale step), and
// g_sdl_logical_width with it: the one place it is sized, so the picture's
// place and the area always agree. Each present calls it too.
void sdl_present_fit_logical_size(void);
