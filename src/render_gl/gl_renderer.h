// The OpenGL renderer's exported life cycle: context and surfaces, swap
// interval, re-staging after a state load. The backend table is in
// gl_backend.h.
#pragma once
#include "core/psx_types.h"

struct SDL_Window;

extern "C" {

// Creates the GL context on the window, the programs and the VRAM surfaces,
// and makes the pipeline live. 1 ready; 0 failed (no context, not live).
PSX_EXPORT int gl_renderer_init_context(SDL_Window* window);
PSX_EXPORT void gl_renderer_shutdown(void);
// Remembers n and, with a context, applies it; a refused adaptive interval
// (negative) becomes 1.
// Rebuilds the scaled surfaces when the recorded internal scale (the pause
// menu's Sharpness, the game module's resolution) asks for other ones than
// those drawn on, between frames: 1 rebuilt, 0 nothing to do or no live
// pipeline, -1 not even 1x could be made (the pipeline is gone).
PSX_EXPORT int gl_renderer_apply_requested_scale(void);
PSX_EXPORT void gl_renderer_set_swap_interval(int n);
// The interval SDL reports; -2 without a context.
PSX_EXPORT int gl_renderer_get_swap_interval(void);
PSX_EXPORT void gl_renderer_restage_vram_after_savestate(void);
// 1 while the GL pipeline is live.
PSX_EXPORT int gl_renderer_live(void);

}  // extern "C"

// Grows a scratch texture to at least need_w x need_h (never shrinks). 1 when
// it covers the need afterwards; 0 when refused (printed once per *warned).
int stage_tex_grow(unsigned int tex, int* w, int* h, int need_w, int need_h, const char* label,
                   int* warned);
