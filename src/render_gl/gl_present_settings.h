// Presentation settings of the GL presenter (aspect, scanlines, output gamma,
// movie filter, bezel artwork), the fitting of the picture into the window
// and the present-side invalidation. The settings live for the process; the
// bezel texture dies with the context.
#pragma once
#include "core/psx_types.h"

struct GlPresentSettings {
  int aspect_num = 4, aspect_den = 3;
  int scanlines = 0;
  float scanline_strength = 0.5f;
  float gamma = 1.0f;
  int fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic
};
extern GlPresentSettings g_gl_present;

// The picture's place in a W x H window at num:den (den / num < 1 means
// wider than tall), centred; integer arithmetic as the presenter uses it.
struct GlFit {
  int x, y, w, h;
};
GlFit gl_present_fit(int window_w, int window_h, int num, int den);

// Sets (set = 1) or clears the present dirty tiles of an inclusive VRAM
// rectangle, clipped to VRAM; a set counts one mark.
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);

extern "C" {
PSX_EXPORT void gl_renderer_set_display_aspect(int num, int den);
PSX_EXPORT void gl_renderer_set_scanlines(int on, float strength);
PSX_EXPORT int gl_renderer_get_scanlines(float* strength);
PSX_EXPORT void gl_renderer_set_post_gamma(float g);
PSX_EXPORT float gl_renderer_get_post_gamma(void);
PSX_EXPORT void gl_renderer_set_fmv_filter(int f);
// RGBA artwork drawn in the window's margins; null or an empty size removes
// it (1). 0 without a live pipeline.
PSX_EXPORT int gl_renderer_set_bezel(const u8* rgba, int w, int h);
PSX_EXPORT int gl_renderer_has_bezel(void);
// Narrows num:den when the native-wide surface of a width-wide display at
// that aspect would pass the GPU maximum at the internal scale; 1 narrowed.
PSX_EXPORT int gl_renderer_fit_wide_aspect(int width, int* num, int* den);
// The displayed rectangle at the internal scale, tightly packed 0xFFRRGGBB
// rows; the pixel count, 0 when refused.
PSX_EXPORT int gl_renderer_read_display_hires(int x, int y, int w, int h, u32* dst, s64 capacity,
                                              int* out_w, int* out_h);
// Every following present is made in full (eight at least).
PSX_EXPORT void gl_renderer_invalidate_present(void);
}
