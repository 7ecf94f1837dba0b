// Presentation settings, fitting and invalidation of the GL presenter.
#include "render_gl/gl_present_settings.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_held_frame.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_stereo.h"

GlPresentSettings g_gl_present;

namespace {

// Presents made in full after an invalidation and after a gamma change.
constexpr int kInvalidatePresents = 8;
constexpr int kGammaPresents = 2;

// The held frame goes too: it may carry what is no longer true.
void present_everything_again(int presents) {
  for (u64& row : g_gl.dirty_tiles) row = ~0ull;
  // No GlPresentKind has the value -1, so the remembered kind equals none of them.
  g_gl.last_present_kind = -1;
  g_gl_draw_stats.present_countdown = presents;
  hold_drop();
}

}  // namespace

// The full window width is tried first, and the full height is used when the picture would come
// out too tall. For 1920 x 1080 at 4:3 the height would be 3 * 1920 / 4 = 1440, so the width
// becomes 4 * 1080 / 3 = 1440 and the picture starts at x 240.
GlFit gl_present_fit(int window_w, int window_h, int num, int den) {
  if (num < 1 || den < 1) num = 4, den = 3;
  int w, h;
  const s64 tall = static_cast<s64>(den) * window_w / num;
  if (tall <= window_h) {
    w = window_w;
    h = static_cast<int>(tall);
  } else {
    w = static_cast<int>(static_cast<s64>(num) * window_h / den);
    h = window_h;
  }
  return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}

void present_dirty_rect(int x0, int y0, int x1, int y1, int set) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023), y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  if (set) {
    gl_mark_dirty_tiles(x0, y0, x1, y1);
    ++g_gl_draw_stats.dirty_marks;
    return;
  }
  const int c0 = x0 >> 4, c1 = x1 >> 4;
  // Bits c0 to c1 stand for 16-pixel tile columns: x 20 to 40 gives columns 1 and 2, so the mask
  // is 7 & ~1 = 6. Column 63 has its own case because shifting a 64-bit value by 64 is undefined.
  const u64 cols = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
  for (int r = y0 >> 4; r <= y1 >> 4; ++r) g_gl.dirty_tiles[r] &= ~cols;
}

void gl_renderer_set_display_aspect(int num, int den) {
  if (num < 1 || den < 1) num = 4, den = 3;
  g_gl_present.aspect_num = num;
  g_gl_present.aspect_den = den;
}

void gl_renderer_set_scanlines(int on, float strength) {
  g_gl_present.scanlines = on != 0;
  // Clamping does not catch NaN, so it is turned into 0 first.
  g_gl_present.scanline_strength = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
}

int gl_renderer_get_scanlines(float* strength) {
  if (strength) *strength = g_gl_present.scanline_strength;
  return g_gl_present.scanlines;
}

void gl_renderer_set_post_gamma(float g) {
  if (!std::isfinite(g)) g = 1.0f;
  g = std::clamp(g, 0.5f, 3.0f);
  // Values near neutral snap to exactly 1.0, so 1.004 becomes 1.0. The exact comparison below then
  // lets a repeated setting return without forcing full presents.
  if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
  if (g == g_gl_present.gamma) return;
  g_gl_present.gamma = g;
  // Pictures already shown carry the old gamma.
  present_everything_again(kGammaPresents);
}

float gl_renderer_get_post_gamma(void) { return g_gl_present.gamma; }

void gl_renderer_set_fmv_filter(int f) {
  if (f >= 0 && f <= 3) g_gl_present.fmv_filter = f;
}

int gl_renderer_set_bezel(const u8* rgba, int w, int h) {
  if (g_gl.bezel_tex && g_gl.context) glDeleteTextures(1, &g_gl.bezel_tex);
  g_gl.bezel_tex = 0;
  if (!rgba || w < 1 || h < 1) return 1;
  if (!g_gl.context || !g_gl.live) return 0;
  glGenTextures(1, &g_gl.bezel_tex);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl.bezel_tex);
  gl_texture_filter_clamp(GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Errors left by earlier calls are cleared here, so the check after the upload sees only what
  // the upload raised.
  gl_drain_errors();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // Artwork the driver refuses (a side above its texture limit, no memory)
  // leaves no bezel rather than an empty texture that claims to be one.
  const bool refused = gl_drain_errors() != GL_NO_ERROR;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (refused) {
    glDeleteTextures(1, &g_gl.bezel_tex);
    g_gl.bezel_tex = 0;
    return 0;
  }
  return 1;
}

int gl_renderer_has_bezel(void) { return g_gl.bezel_tex != 0; }

int gl_renderer_fit_wide_aspect(int width, int* num, int* den) {
  if (!g_gl.live || g_gl.max_dim <= 0) return 0;
  const int s = std::max(g_gl.scale, 1);
  const int limit = g_gl.max_dim >= 512 * s ? std::max(g_gl.max_dim / s, 1) : 1;
  if (width < 1 || !num || !den) return 0;
  s64 wide = width;
  if (*num > 0 && *den > 0 && 3ll * *num > 4ll * *den) {
    // Each margin is rounded to the nearest unit: a width of 320 at 16:9 gives (12 * 320 + 36) /
    // 72 = 53 a side, 426 in all.
    wide = width + 2 * ((3ll * *num - 4ll * *den) * width + 4ll * *den) / (8ll * *den);
  }
  if (wide <= limit) return 0;
  if (width < limit - 1) {
    // Aiming one unit below the limit leaves room for the margin rounding above. With width 640
    // and limit 1024 the aspect is 4092:1920, reduced to 341:160; its margins round from 191.5 to
    // 192 and the surface is exactly 1024 wide.
    const s64 n = 4ll * (limit - 1), d = 3ll * width;
    const s64 g = std::gcd(n, d);
    *num = static_cast<int>(n / g);
    *den = static_cast<int>(d / g);
  } else {
    *num = 4;
    *den = 3;
  }
  return 1;
}

void gl_renderer_invalidate_present(void) {
  gl_stereo_invalidate();
  present_everything_again(kInvalidatePresents);
  interp_reset_history();
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, u32* dst, s64 capacity, int* out_w,
                                   int* out_h) {
  // Computed in 64 bits so that a row too long for int is refused before the cast; a width of 0 or
  // less is refused too.
  const s64 stride = 4ll * w * std::max(g_gl.scale, 1);
  if (stride <= 0 || stride > 0x7FFFFFFF) return 0;
  return gl_read_display_argb(x, y, w, h, dst, static_cast<int>(stride), capacity, out_w, out_h);
}
