// On-screen images, present shots and the swap of the GL presenter. The
// images are ready-made pictures of their providers; this file only places
// and scales them.
#include "render_gl/gl_osd.h"

#include <algorithm>
#include <vector>

#include "debug/debug_server.h"
#include "frontend/host_osd.h"
#include "frontend/skarvo_overlay.h"
#include "host/present_shot.h"
#include "render_gl/gl_present.h"
#include "render_gl/openxr_bridge.h"
#include "render_gl/gl_sdl_context.h"
#include "render_gl/gl_state.h"
#include "state/netplay_hooks.h"

// Finishes a frame: on-screen images are drawn over the back buffer, a requested shot is read
// back, and the window is swapped. gl_swap_with_osd fetches each image from its provider, gets a
// rectangle from the gl_osd_*_place helpers and hands both to gl_draw_osd_image, which reuses one
// texture for them. The order of its steps decides what the headset, the shot and the window each
// show. This hook runs last before the swap and is skipped while null.
void (*g_gl_before_swap)(int, int) = nullptr;

namespace {

// The largest OSD scale (a 240-line picture shown at most 8 times).
constexpr int kOsdMaxScale = 8;

using ImageProvider = int (*)(const u32**, int*, int*);

// The provider's image, or false.
bool fetch(ImageProvider provider, const u32** px, int* w, int* h) {
  *px = nullptr;
  *w = *h = 0;
  // The outputs were cleared beforehand, so a provider that reports success without setting a
  // picture still counts as having none.
  return provider(px, w, h) == 1 && *px;
}

// The back buffer written to the shot path.
int save_back_buffer(const char* path, int w, int h) {
  std::vector<u8> rgb;
  if (!gl_back_buffer_rgb(w, h, &rgb)) return 0;
  return debug_save_png_rgb(path, rgb.data(), static_cast<u32>(w), static_cast<u32>(h));
}

}  // namespace

int gl_back_buffer_rgb(int w, int h, std::vector<u8>* out) {
  if (w < 1 || h < 1) return 0;
  const size_t row = static_cast<size_t>(w) * 3;
  std::vector<u8> gl_rows;
  try {
    gl_rows.resize(row * static_cast<size_t>(h));
    out->resize(row * static_cast<size_t>(h));
  } catch (const std::bad_alloc&) {
    // out may already have been resized when this returns, so its contents mean nothing after a 0.
    return 0;
  }
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  // Rows are packed without padding: at width 5 a row is 15 bytes, which the default alignment of
  // 4 would stretch to 16, past the buffer's row size. The default is put back after the read.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, gl_rows.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  for (int y = 0; y < h; ++y) {
    // GL returns the bottom row first, so rows are copied in reverse to put the top row at index
    // 0.
    std::copy_n(gl_rows.data() + row * static_cast<size_t>(h - 1 - y), row,
                out->data() + row * static_cast<size_t>(y));
  }
  return 1;
}

int gl_osd_scale(int window_h) { return std::clamp(window_h / 240, 1, kOsdMaxScale); }

GlOsdPlace gl_osd_message_place(int w, int h, int, int window_h) {
  // The margin is 8 picture pixels at the OSD scale: a window 1080 high gives scale 4 and a margin
  // of 32.
  const int s = gl_osd_scale(window_h), m = 8 * s;
  return {m, m, w * s, h * s};
}

GlOsdPlace gl_osd_volume_place(int w, int h, int window_w, int window_h) {
  const int s = gl_osd_scale(window_h), m = 8 * s;
  // Right-aligned and vertically centred. A 16 x 100 image in a 1920 x 1080 window lands at x =
  // 1920 - 64 - 32 = 1824 and y = (1080 - 400) / 2 = 340. If it doesn't fit, the position falls
  // back to the margin.
  const int x = window_w - w * s - m > 0 ? window_w - w * s - m : m;
  const int y = window_h > h * s ? (window_h - h * s) / 2 : m;
  return {x, y, w * s, h * s};
}

GlOsdPlace gl_osd_rewind_place(int h, float slide, int window_w, int window_h) {
  // Scaled like a 240-line picture, not limited to the OSD scale.
  const s64 tall = static_cast<s64>(h) * window_h;
  // Below 16 scaled rows (16 · 240 = 3840) the strip keeps its own height. For h = 20 in a window
  // 1080 high, d is 21600 / 240 = 90.
  const int d = tall < 3840 ? h : static_cast<int>(tall / 240);
  const int shown = static_cast<int>(static_cast<double>(d) * slide + 0.5);
  // The full height is returned even while the strip is partly in. At slide 0.5 with d = 90, shown
  // is 45 and y is 45 rows above the bottom edge, and gl_draw_osd_image then squeezes the strip
  // into those rows.
  return {0, window_h - shown, window_w, d};
}

void gl_draw_osd_image(const u32* pixels, int w, int h, int dw, int dh, int x, int y, int window_w,
                       int window_h) {
  const GLuint program = g_gl.programs[kGlProgramPresent];
  if (window_w < 1 || window_h < 1 || w < 1 || h < 1 || dw < 1 || dh < 1 || !pixels || !program) {
    return;
  }
  glx::ActiveTexture(GL_TEXTURE0);
  if (!g_gl.osd_tex) {
    glGenTextures(1, &g_gl.osd_tex);
    glBindTexture(GL_TEXTURE_2D, g_gl.osd_tex);
    gl_texture_filter_clamp(GL_NEAREST);
  }
  glBindTexture(GL_TEXTURE_2D, g_gl.osd_tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Storage is reallocated only when the size differs from the last upload; otherwise the pixels
  // are replaced in place. Images of different sizes in one frame therefore reallocate on each
  // switch.
  if (w != g_gl.osd_w || h != g_gl.osd_h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    g_gl.osd_w = w, g_gl.osd_h = h;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  }
  // Limits the size to what is left of the window. The viewport shrinks with it, so the image is
  // squeezed rather than cut off.
  const int r = x + dw > window_w ? window_w - x : dw;
  const int t = y + dh > window_h ? window_h - y : dh;
  if (r <= 0 || t <= 0) return;
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glx::BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  // GL counts rows from the bottom of the window, so the top-left y is converted: y = 32 and t =
  // 40 in a window 1080 high start at row 1008.
  glViewport(x, window_h - y - t, r, t);
  present_plain_draw();
}

void gl_swap_with_osd(void) {
  int W = 0, H = 0;
  gl_sdl_drawable_size(g_gl.window, &W, &H);
  // The headset gets the picture as presented, before the on-screen images.
  openxr_native_swap_step();
  if (g_gl.programs[kGlProgramPresent] && g_gl.context && W >= 1 && H >= 1) {
    const u32* px;
    int w, h;
    if (fetch(host_osd_image, &px, &w, &h)) {
      const GlOsdPlace p = gl_osd_message_place(w, h, W, H);
      gl_draw_osd_image(px, w, h, p.w, p.h, p.x, p.y, W, H);
    }
    if (fetch(host_osd_volume_image, &px, &w, &h)) {
      const GlOsdPlace p = gl_osd_volume_place(w, h, W, H);
      gl_draw_osd_image(px, w, h, p.w, p.h, p.x, p.y, W, H);
    }
    if (fetch(psx_rewind_overlay_image, &px, &w, &h)) {
      const GlOsdPlace p = gl_osd_rewind_place(h, psx_rewind_slide(), W, H);
      gl_draw_osd_image(px, w, h, p.w, p.h, p.x, p.y, W, H);
    }
    if (fetch(psx_savestate_menu_overlay_image, &px, &w, &h)) {
      gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
    }
  }
  host_osd_present_done();
  char path[kPresentShotPathMax + 1];
  // The read must come before the swap, after which the back buffer's contents are undefined.
  // Without a context the request is still answered, with 0.
  if (present_shot_take(path, sizeof path)) {
    // The shot shows the on-screen images but not the pause overlay.
    present_shot_done(g_gl.context ? save_back_buffer(path, W, H) : 0);
  }
  psx_host_overlay_present(g_gl.window);
  if (g_gl_before_swap) g_gl_before_swap(W, H);
  gl_sdl_swap_window(g_gl.window);
}
