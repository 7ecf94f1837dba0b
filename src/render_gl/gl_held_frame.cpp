// The held frame: capture by the present paths, re-presentation for the
// host's hold states, and its resets.
#include "render_gl/gl_held_frame.h"

#include <algorithm>

#include "debug/debug_server_hooks.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_osd.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_sdl_context.h"
#include "render_gl/gl_state.h"

// Keeps one picture in a texture so it can be shown again without a new guest frame. Capture
// either copies the back buffer or blits a VRAM rectangle, and the state records which, because
// only the second still needs fitting, filtering and gamma. Presenting a source capture turns it
// into a window capture, so later repeats take the simpler path. All of this shares g_gl_hold,
// whose zero start means nothing is held.
GlHeldFrame g_gl_hold;

namespace {

// GPU timeline argument of a held-frame present.
constexpr u32 kTimelineHoldPresent = 4;

// The window's drawable, 0 x 0 without a context or a window.
void drawable(int* w, int* h) {
  *w = *h = 0;
  if (g_gl.context && g_gl.window) gl_sdl_drawable_size(g_gl.window, w, h);
}

GlFit picture_fit(int window_w, int window_h, int aspect43) {
  return aspect43 ? gl_present_fit(window_w, window_h, 4, 3)
                  : gl_present_fit(window_w, window_h, g_gl_present.aspect_num, g_gl_present.aspect_den);
}

}  // namespace

void gl_window_capture_size(int window_w, int window_h, int aspect43, int src_w, int src_h, int* out_w,
                            int* out_h) {
  *out_w = src_w;
  *out_h = src_h;
  if (window_w < 1 || window_h < 1) return;
  const GlFit f = picture_fit(window_w, window_h, aspect43);
  // Areas are compared in 64 bits. A 2560x1920 source shown at 1440x1080 (4,915,200 against
  // 1,555,200 pixels) is captured at the smaller size.
  if (f.w > 0 && f.h > 0 && static_cast<s64>(f.w) * f.h < static_cast<s64>(src_w) * src_h) {
    *out_w = f.w;
    *out_h = f.h;
  }
}

void hold_fit_window_capture(int w, int h, int window_w, int window_h, int* x, int* y, int* fit_w,
                             int* fit_h) {
  // Cross products compare the shapes without fractions. For 640x480 in 1920x1080 they are 691,200
  // and 921,600, so the height fills the window, the width becomes 691,200 / 480 = 1440 and x is
  // 240.
  const s64 wide = static_cast<s64>(w) * window_h, tall = static_cast<s64>(h) * window_w;
  *x = *y = 0;
  *fit_w = window_w;
  *fit_h = window_h;
  // An empty capture keeps the full-window result and avoids dividing by zero.
  if (w < 1 || h < 1) return;
  if (wide < tall) {
    *fit_w = static_cast<int>(std::max<s64>(wide / h, 1));
    *x = (window_w - *fit_w) / 2;
  } else if (tall < wide) {
    *fit_h = static_cast<int>(std::max<s64>(tall / w, 1));
    *y = (window_h - *fit_h) / 2;
  }
}

void hold_ensure_tex(int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (!g_gl_hold.tex) {
    glGenTextures(1, &g_gl_hold.tex);
    glx::GenFramebuffers(1, &g_gl_hold.fbo);
    // Requested sizes are at least 1, so 0 can't match and the new texture is sure to get storage
    // and its attachment.
    g_gl_hold.w = g_gl_hold.h = 0;
  }
  if (w == g_gl_hold.w && h == g_gl_hold.h) return;
  glBindTexture(GL_TEXTURE_2D, g_gl_hold.tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl_texture_filter_clamp(GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl_hold.fbo);
  glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_gl_hold.tex, 0);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  g_gl_hold.w = w;
  g_gl_hold.h = h;
}

// Has to run before the buffer swap, after which the back buffer's contents are undefined.
void hold_capture_drawable(void) {
  int W, H;
  drawable(&W, &H);
  if (W < 1 || H < 1) return;
  hold_ensure_tex(W, H);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glx::ActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_gl_hold.tex);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
  glBindTexture(GL_TEXTURE_2D, 0);
  g_gl_hold.state = kGlHoldWindow;
  g_gl_hold.aspect43 = 0;
  g_gl_hold.linear = 0;
}

void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int aspect43, int depth24, int shift) {
  // An early return leaves the previously held frame in place.
  if (w < 1 || h < 1 || !fbo || !g_gl.context) return;
  const int s = std::max(g_gl.scale, 1);
  const int src_w = w * s, src_h = h * s;
  int dst_w = src_w, dst_h = src_h;
  if (g_gl.window_on) {
    int W, H;
    drawable(&W, &H);
    gl_window_capture_size(W, H, aspect43, src_w, src_h, &dst_w, &dst_h);
  }
  hold_ensure_tex(dst_w, dst_h);
  // Linear filtering is used only for a 24-bit picture that really changes size; a one-to-one copy
  // gains nothing from it.
  const bool nearest = (dst_w == src_w && dst_h == src_h) || !depth24;
  gl_blit_shifted(fbo, g_gl_hold.fbo, x, y, w, h, shift, dst_w, dst_h, nearest ? GL_NEAREST : GL_LINEAR);
  g_gl_hold.state = kGlHoldSource;
  g_gl_hold.aspect43 = aspect43 ? 1 : 0;
  g_gl_hold.linear = depth24 ? 1 : 0;
}

// Only the state changes, so no context is needed.
void hold_drop(void) { g_gl_hold.state = kGlHoldNone; }

void hold_release(int have_context) {
  // Without a context the names are just forgotten, and zeroing the struct lets the next capture
  // create new ones.
  if (have_context) {
    if (g_gl_hold.fbo) glx::DeleteFramebuffers(1, &g_gl_hold.fbo);
    if (g_gl_hold.tex) glDeleteTextures(1, &g_gl_hold.tex);
  }
  g_gl_hold = GlHeldFrame{};
}

int gl_renderer_present_hold_last(void) {
  int W, H;
  drawable(&W, &H);
  // Checked before any drawing, so a result of 0 leaves the window untouched for the caller's
  // fallback.
  if (!g_gl.context || !g_gl.window || g_gl_hold.state == kGlHoldNone || !g_gl_hold.tex || W < 1 || H < 1)
    return 0;
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const int w = g_gl_hold.w, h = g_gl_hold.h;
  if (g_gl_hold.state == kGlHoldWindow) {
    int x, y, fw, fh;
    // Fitted to the present window size, so a resize since the capture adds bars instead of
    // stretching the picture.
    hold_fit_window_capture(w, h, W, H, &x, &y, &fw, &fh);
    // Filters, scanlines and gamma are already in the stored pixels.
    present_target_quad(g_gl_hold.tex, w, h, 0, 0, w, h, 0, x, y, fw, fh, 0, 0, 1);
  } else {
    const GlFit f = picture_fit(W, H, g_gl_hold.aspect43);
    present_target_quad(g_gl_hold.tex, w, h, 0, 0, w, h, g_gl_hold.linear, f.x, f.y, f.w, f.h, 1, 1, 1);
    // From now on the window picture is held, so gamma and scanlines are
    // never applied twice.
    hold_capture_drawable();
  }
  gpu_timeline_note(6, kTimelineHoldPresent, 0);
  latency_ring_mark(2);
  // Swapping after the capture above keeps the fresh on-screen images out of the held pixels.
  gl_swap_with_osd();
  latency_ring_mark(3);
  ++g_gl_draw_stats.presents;
  return 1;
}
