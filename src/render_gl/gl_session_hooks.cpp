#include "render_gl/gl_session_hooks.h"

#include <vector>

namespace {
constexpr int kBezelSideMax = 16384;
std::vector<u8> s_bezel;
}  // namespace

int gl_renderer_set_bezel(const u8* rgba, int width, int height) {
  if (!rgba) {
    s_bezel.clear();
    return 1;
  }
  if (width <= 0 || height <= 0 || width > kBezelSideMax || height > kBezelSideMax) return 0;
  s_bezel.assign(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel.empty() ? 0 : 1; }
void gl_renderer_set_interpolation(int, int, double, int) {}
void gl_renderer_set_interpolation_source(int) {}
