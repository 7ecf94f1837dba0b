// What mods call to drive a head-mounted display through the OpenXR layer:
// requests are checked here and forwarded; the two copy callbacks fill a
// layer's swapchain images from the published stereo pair or from the last
// presented picture.
#pragma once
#include "core/psx_types.h"
#include "render_gl/openxr_layer.h"

// Draws a texture over the bound framebuffer's width x height with the
// colour program: rows top-down or bottom-up, sRGB-to-linear conversion when
// `linear`, and 1/gamma applied when gamma is not 1. 0 when the program
// cannot be built; every state it touches is restored.
int openxr_color_draw(unsigned int texture, int width, int height, int rows_top_down, int linear, float gamma);
// Fills a swapchain texture from the published pair's eye; 1 on success.
int openxr_copy_eye(int eye, unsigned int swapchain_texture, int width, int height);
// Fills a swapchain texture from the back buffer's picture rectangle.
int openxr_copy_native(int ignored, unsigned int swapchain_texture, int width, int height);
// The swapchain image format a layer reports (GL_SRGB8_ALPHA8 or another),
// and the post gamma of presents; the copies follow both.
SKARVEL_TEST_SEAM void openxr_set_copy_target(int swapchain_format, float post_gamma);
// The picture rectangle of the last present in the default framebuffer.
void openxr_set_native_rect(int x, int y, int w, int h);
// A present left its picture at (x, y, w, h) of the back buffer (y from the
// bottom): in native-surface mode that is one more native frame for the swap.
void openxr_note_native_frame(int x, int y, int w, int h);
// The swap's native-surface step: every pending native frame is handed to
// the layer as a quad of the stored distance and width.
void openxr_native_swap_step(void);
// Native frames waiting for the swap.
u32 openxr_native_pending(void);
// Releases the colour program and the private texture.
void openxr_bridge_release(int have_context);

extern "C" {
PSX_EXPORT int psx_mod_openxr_enable(int flag);
PSX_EXPORT void psx_mod_openxr_recenter(void);
PSX_EXPORT int psx_mod_openxr_native_surface(double distance_m, double width_m, double scale);
PSX_EXPORT int psx_mod_openxr_begin(int width, int height, u64 predicted_time);
PSX_EXPORT int psx_mod_openxr_end(int submit);
PSX_EXPORT int psx_mod_openxr_quad(double distance_m, double width_m);
PSX_EXPORT int psx_mod_openxr_view(void);
PSX_EXPORT int psx_mod_openxr_input(PsxOpenXrInput* out);
PSX_EXPORT int psx_mod_openxr_hands(PsxOpenXrHands* io);
}
