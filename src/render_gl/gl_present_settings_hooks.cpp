/*
 * Keeps display settings in file-local variables and hands them back on request, with the setters
 * checking or normalising what they store. Nothing here calls OpenGL, so no context is needed and
 * the calls may come in any order. The interpolation and Vulkan entry points have no effect, and
 * Vulkan start-up returns 0.
 */
#include "render_gl/gl_present_settings_hooks.h"

#include <vector>

namespace {
int s_aspect_w = 4, s_aspect_h = 3;
int s_scanlines = 0;
float s_scanline_strength = 0.5f;
std::vector<u8> s_bezel;
}  // namespace

void gl_renderer_set_display_aspect(int w, int h) {
  if (w <= 0 || h <= 0) w = 4, h = 3;
  s_aspect_w = w;
  s_aspect_h = h;
}

void gl_renderer_get_display_aspect(int* w, int* h) {
  if (w) *w = s_aspect_w;
  if (h) *h = s_aspect_h;
}

void gl_renderer_set_scanlines(int on, float strength) {
  s_scanlines = on != 0;
  // A strength outside 0 to 1, or NaN, keeps the earlier one, while the on flag still changes.
  if (strength >= 0.0f && strength <= 1.0f) s_scanline_strength = strength;
}

int gl_renderer_get_scanlines(float* strength) {
  if (strength) *strength = s_scanline_strength;
  return s_scanlines;
}

int gl_renderer_set_bezel(const u8* rgba, int width, int height) {
  if (!rgba) {
    s_bezel.clear();
    return 1;
  }
  // A refused size leaves the earlier bezel in place.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  s_bezel.assign(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel.empty() ? 0 : 1; }
void gl_renderer_set_interpolation(int, int, double, int) {}
void gl_renderer_set_interpolation_source(int) {}

void vk_renderer_set_display_aspect(int, int) {}
void vk_renderer_set_present_mode(int) {}
int vk_renderer_init_context(SDL_Window*) { return 0; }
void vk_renderer_shutdown(void) {}
