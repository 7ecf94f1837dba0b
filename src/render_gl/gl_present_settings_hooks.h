// Presentation settings of the OpenGL presenter that start-up hands over
// (display aspect, scanlines, bezel, frame interpolation), and the Vulkan
// presenter this build does not contain. Least forms until the presenter's
// own settings land: values are kept and read back, nothing is drawn with
// them. The Vulkan presenter never comes up.
#pragma once
#include "core/psx_types.h"

struct SDL_Window;

extern "C" {

PSX_EXPORT void gl_renderer_set_display_aspect(int w, int h);
PSX_EXPORT void gl_renderer_get_display_aspect(int* w, int* h);
PSX_EXPORT void gl_renderer_set_scanlines(int on, float strength);
// The on flag; the strength when the pointer is given.
PSX_EXPORT int gl_renderer_get_scanlines(float* strength);
// RGBA pixels (copied); null removes the bezel. 1 when taken.
PSX_EXPORT int gl_renderer_set_bezel(const u8* rgba, int width, int height);
PSX_EXPORT int gl_renderer_has_bezel(void);
PSX_EXPORT void gl_renderer_set_interpolation(int enabled, int target_fps, double host_refresh_hz, int blend);
PSX_EXPORT void gl_renderer_set_interpolation_source(int source);

// Vulkan presenter: not part of this build.
PSX_EXPORT void vk_renderer_set_display_aspect(int w, int h);
PSX_EXPORT void vk_renderer_set_present_mode(int swap_interval);
// 0: no Vulkan presenter.
PSX_EXPORT int vk_renderer_init_context(SDL_Window* window);
PSX_EXPORT void vk_renderer_shutdown(void);

}  // extern "C"
