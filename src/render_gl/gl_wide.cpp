// Native-wide surfaces: the four cached surfaces, one per buffer, the
// mirroring rule that decides which batches are drawn into them a second
// time, their clears and their read-outs.
#include "render_gl/gl_wide.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_server_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_batch.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_vram_ops.h"

u8 g_gl_wide_suppress_mirror = 0;
GlWideStats g_gl_wide_stats;

namespace {

// Adds the time since construction to a statistics total.
class Timed {
 public:
  explicit Timed(double* total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~Timed() {
    *total_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                   .count();
  }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  double* total_;
  std::chrono::steady_clock::time_point start_;
};

int inner_width() { return g_gl.wide_width - 2 * g_gl.wide_margin; }

void set_target(GLuint fbo, int display_x) {
  g_gl.wide_target_fbo = fbo;
  g_gl.wide_target = fbo ? display_x : -1;
}

void release_slot(int i) {
  if (g_gl.wide_fbo[i]) glx::DeleteFramebuffers(1, &g_gl.wide_fbo[i]);
  if (g_gl.wide_depth_stencil[i]) glx::DeleteRenderbuffers(1, &g_gl.wide_depth_stencil[i]);
  if (g_gl.wide_tex[i]) glDeleteTextures(1, &g_gl.wide_tex[i]);
  g_gl.wide_fbo[i] = g_gl.wide_depth_stencil[i] = g_gl.wide_tex[i] = 0;
  g_gl.wide_keys[i] = -1;
}

// Surface rows of a clear, [*y0, *y1) in surface pixels.
void clear_rows(int y, int h, int* y0, int* y1) {
  const int s = g_gl.scale;
  *y0 = std::max(y * s, 0);
  *y1 = std::min((y + h) * s, 512 * s);
}

// Clears colour and stencil of one scissored band of the bound surface with
// a 15-bit colour whose bit 15 gives alpha and stencil. Channels are stored
// as every VRAM write stores them (value << 3), so a cleared margin shows
// the same shade as the same colour in the copied 4:3 centre.
void clear_band(int x, int y0, int w, int y1, u16 k) {
  glScissor(x, y0, w, y1 - y0);
  glClearColor(static_cast<float>((k & 31) << 3) / 255.0f,
               static_cast<float>(((k >> 5) & 31) << 3) / 255.0f,
               static_cast<float>(((k >> 10) & 31) << 3) / 255.0f, (k & 0x8000) ? 1.0f : 0.0f);
  glClearStencil((k & 0x8000) ? 1 : 0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void bind_surface(GLuint fbo) {
  glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, g_gl.wide_width * g_gl.scale, 512 * g_gl.scale);
  glEnable(GL_SCISSOR_TEST);
}

void end_clear() {
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  ++g_gl_wide_stats.clears;
}

// What a read-out needs first: the surface for display x, everything drawn
// so far in it, and its 4:3 centre. -1 when there is nothing to read.
int readout_slot(int display_x) {
  if (!g_gl.live || !g_gl.context || g_gl.wide_width < 1) return -1;
  const int slot = wide_slot_of(display_x);
  if (slot < 0) return -1;
  gl_flush_batches();
  flush_cpu_upload();
  hiw_flush_queue();
  if (wide_center_copy_applies()) wide_blit_center(g_gl.wide_fbo[slot], g_gl.wide_keys[slot]);
  glFinish();
  return slot;
}

// Reads w x rows pixels at row y0 of a surface as BGRA into out, opaque.
void read_rows(GLuint fbo, int y0, int w, int rows, u32* out) {
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, y0, w, rows, GL_BGRA, GL_UNSIGNED_BYTE, out);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(rows);
  for (size_t i = 0; i < n; ++i) out[i] |= 0xFF000000u;
}

}  // namespace

int wide_slot_of(int display_x) {
  const int slot = gr_wide_book_find(g_gl.wide_keys, display_x);
  return slot >= 0 && g_gl.wide_fbo[slot] ? slot : -1;
}

namespace {

// Makes the surface of slot i; false (the slot left empty) when the
// framebuffer is incomplete.
bool make_surface(int i, int w, int h) {
  g_gl.wide_tex[i] = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  glx::GenRenderbuffers(1, &g_gl.wide_depth_stencil[i]);
  glx::BindRenderbuffer(GL_RENDERBUFFER, g_gl.wide_depth_stencil[i]);
  glx::RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glx::BindRenderbuffer(GL_RENDERBUFFER, 0);
  glx::GenFramebuffers(1, &g_gl.wide_fbo[i]);
  glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl.wide_fbo[i]);
  glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_gl.wide_tex[i], 0);
  glx::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                               g_gl.wide_depth_stencil[i]);
  const GLenum status = glx::CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("trelvan: GL FBO incomplete (0x%X)\n", status);
    glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
    release_slot(i);
    return false;
  }
  ++g_gl_wide_stats.creations;
  return true;
}

// The slot of the buffer shown at a display x, made or retaken on first
// use: a new buffer takes an empty slot or one out of use, cleared for it.
int wide_slot_for_drawing(int display_x) {
  if (g_gl.wide_width < 1) return -1;
  const int cached = wide_slot_of(display_x);
  if (cached >= 0) return cached;
  const int s = g_gl.scale, w = g_gl.wide_width * s, h = 512 * s;
  if (g_gl.max_dim > 0 && (w > g_gl.max_dim || h > g_gl.max_dim)) {
    if (!g_gl.wide_limit_warned) {
      g_gl.wide_limit_warned = 1;
      std::printf("trelvan: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; "
                  "presenting 4:3\n", w, h, s, g_gl.max_dim);
    }
    return -1;
  }
  const int i = gr_wide_book_victim(&g_gl.wide_book, g_gl.wide_keys);
  if (i < 0) return -1;
  if (!g_gl.wide_fbo[i] && !make_surface(i, w, h)) return -1;
  if (g_gl.wide_target_fbo == g_gl.wide_fbo[i]) set_target(0, -1);
  gl_clear_framebuffer(g_gl.wide_fbo[i]);
  g_gl.wide_keys[i] = display_x;
  gr_wide_book_take(&g_gl.wide_book, i);
  return i;
}

int slot_of_fbo(GLuint fbo) {
  for (int i = 0; i < kGlWideSlots; ++i)
    if (fbo && g_gl.wide_fbo[i] == fbo) return i;
  return -1;
}

// Notes a draw into VRAM rows [top, bottom] of a slot, clearing it first
// when its content predates a state load.
void note_draw(int slot, int top, int bottom) {
  if (slot >= 0 && gr_wide_book_note_draw(&g_gl.wide_book, slot, top, bottom))
    gl_clear_framebuffer(g_gl.wide_fbo[slot]);
}

// A draw into the current target, within the draw area's rows.
void note_target_draw() {
  note_draw(slot_of_fbo(g_gl.wide_target_fbo), g_gl.draw_top, g_gl.draw_bottom);
}

}  // namespace

GLuint wide_fbo_for(int display_x) {
  const int slot = wide_slot_for_drawing(display_x);
  return slot >= 0 ? g_gl.wide_fbo[slot] : 0;
}

void wide_free_all(void) {
  for (int i = 0; i < kGlWideSlots; ++i) release_slot(i);
  set_target(0, -1);
}

void glb_wide_configure(int width, int margin) {
  if (!g_gl.live) {
    sw_wide_configure(width, margin);
    return;
  }
  Timed timed(&g_gl_wide_stats.configure_ms);
  if (gl_flat_batch_holds_lines()) flush_flat_batch();
  flush_tex_batch();
  hiw_flush_queue();
  if (width <= 0) {
    wide_free_all();
    g_gl.wide_width = g_gl.wide_margin = 0;
  } else {
    if (width != g_gl.wide_width) {
      wide_free_all();
      g_gl.wide_limit_warned = 0;
    }
    g_gl.wide_width = width;
    g_gl.wide_margin = margin;
  }
  ++g_gl_wide_stats.configures;
}

void glb_wide_set_view(int enabled, int shift, int left_extent, int right_extent) {
  if (!g_gl.live) {
    sw_wide_set_view(enabled, shift, left_extent, right_extent);
    return;
  }
  const u8 on = enabled != 0;
  if (!on) shift = left_extent = right_extent = 0;
  if (on == g_gl.wide_view_enabled && shift == g_gl.wide_view_shift &&
      left_extent == g_gl.wide_view_left && right_extent == g_gl.wide_view_right) {
    return;
  }
  gl_flush_batches();
  g_gl.wide_view_enabled = on;
  g_gl.wide_view_shift = shift;
  g_gl.wide_view_left = left_extent;
  g_gl.wide_view_right = right_extent;
}

void glb_wide_set_target(int display_x) {
  if (!g_gl.live) {
    set_target(0, -1);
    sw_wide_set_target(display_x);
    return;
  }
  Timed timed(&g_gl_wide_stats.set_target_ms);
  gl_flush_batches();
  // A shaken display start draws into its buffer's surface at the surface's
  // own origin, so the buffer's picture stays whole there.
  const int slot = wide_slot_for_drawing(display_x);
  if (slot >= 0)
    set_target(g_gl.wide_fbo[slot], g_gl.wide_keys[slot]);
  else
    set_target(0, -1);
  ++g_gl_wide_stats.set_targets;
}

void glb_wide_disable_target(void) {
  if (!g_gl.live) {
    set_target(0, -1);
    sw_wide_disable_target();
    return;
  }
  gl_flush_batches();
  set_target(0, -1);
}

void glb_wide_clear(int display_x, int y, int h, u16 colour) {
  if (!g_gl.live) {
    sw_wide_clear(display_x, y, h, colour);
    return;
  }
  if (gl_renderer_get_ws_ablate() == 1) return;
  Timed timed(&g_gl_wide_stats.clear_ms);
  // Queued flat primitives stay queued: they are drawn over the cleared rows.
  flush_tex_batch();
  hiw_flush_queue();
  const int slot = wide_slot_for_drawing(display_x);
  if (slot < 0) return;
  note_draw(slot, y, y + h - 1);
  const GLuint fbo = g_gl.wide_fbo[slot];
  int y0, y1;
  clear_rows(y, h, &y0, &y1);
  if (y1 <= y0) return;
  bind_surface(fbo);
  clear_band(0, y0, g_gl.wide_width * g_gl.scale, y1, colour);
  end_clear();
}

void glb_wide_clear_margins(int display_x, int y, int h, u16 colour, int flags) {
  if (!g_gl.live) {
    sw_wide_clear_margins(display_x, y, h, colour, flags);
    return;
  }
  if (gl_renderer_get_ws_ablate() == 1 || g_gl.wide_margin < 1) return;
  Timed timed(&g_gl_wide_stats.clear_ms);
  gl_flush_batches();
  hiw_flush_queue();
  const int slot = wide_slot_for_drawing(display_x);
  if (slot < 0) return;
  note_draw(slot, y, y + h - 1);
  const GLuint fbo = g_gl.wide_fbo[slot];
  const int s = g_gl.scale, m = g_gl.wide_margin * s, w = g_gl.wide_width * s;
  int y0, y1;
  clear_rows(y, h, &y0, &y1);
  if (y1 <= y0 || 2 * m >= w) return;
  bind_surface(fbo);
  if (flags & 1) clear_band(0, y0, m, y1, colour);
  if (flags & 2) clear_band(w - m, y0, m, y1, colour);
  end_clear();
}

int glb_render_wide_display(u32* dst, int stride, int display_x, int y, int h) {
  if (!g_gl.live) return sw_render_wide_display(dst, stride, display_x, y, h);
  // The caller may size its rows narrower than the surface (a split-screen
  // shot): never write past a row.
  if (!dst || stride < 4) return 0;
  const int slot = readout_slot(display_x);
  // A surface not drawn for this frame is never shown: the caller shows the
  // 4:3 picture instead.
  if (slot < 0 || !gr_wide_book_take_for_present(&g_gl.wide_book, slot, y, h)) return 0;
  const int s = g_gl.scale, w = g_gl.wide_width * s;
  const int y0 = std::max(y * s, 0);
  const int rows = std::min(h * s, 512 * s - y0);
  if (rows <= 0) return 0;
  u32* tmp = static_cast<u32*>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(rows) * 4));
  if (!tmp) return 0;
  read_rows(g_gl.wide_fbo[slot], y0, w, rows, tmp);
  const int cols = std::min(w, stride / 4);
  // A shaken display start shows its buffer's surface moved by the shake;
  // what moves in from beyond the surface is black.
  const int shift = std::clamp(s * gr_wide_start_offset(display_x, g_gl.wide_keys[slot]), -w, w);
  const int c0 = std::max(0, -shift), c1 = std::min(w, w - shift);
  // Rows may start anywhere: the stride need not be a whole number of words.
  std::vector<u32> row(static_cast<size_t>(w));
  for (int r = 0; r < rows; ++r) {
    std::fill(row.begin(), row.end(), 0xFF000000u);
    std::memcpy(row.data() + c0, tmp + static_cast<size_t>(r) * w + c0 + shift,
                static_cast<size_t>(c1 - c0) * 4);
    std::memcpy(reinterpret_cast<u8*>(dst) + static_cast<size_t>(r) * static_cast<size_t>(stride), row.data(),
                static_cast<size_t>(cols) * 4);
  }
  std::free(tmp);
  return cols * rows;
}

int glb_wide_dump_full(u32* dst, int capacity, int* width_out, int* height_out, int display_x) {
  if (!g_gl.live) return sw_wide_dump_full(dst, capacity, width_out, height_out, display_x);
  // Without a destination or room there is nothing to write into (the whole
  // surface would otherwise be written unbounded).
  if (!dst || capacity < 1) return 0;
  const int slot = readout_slot(display_x);
  if (slot < 0) return 0;
  const int s = g_gl.scale, w = g_gl.wide_width * s;
  int h = 512 * s;
  if (static_cast<s64>(capacity) < static_cast<s64>(w) * h) h = capacity / w;
  if (h == 0) return 0;
  read_rows(g_gl.wide_fbo[slot], 0, w, h, dst);
  if (width_out) *width_out = w;
  if (height_out) *height_out = h;
  return w * h;
}

void wide_target_begin(int x_offset, const GlGeometryUniforms& u) {
  const int s = g_gl.scale, w = g_gl.wide_width;
  note_target_draw();
  if (gl_renderer_get_ws_ablate() != 3) glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl.wide_target_fbo);
  if (g_gl.window_on) gl_uniform_f(u.shift, g_gl.shift_scaled);
  glViewport(0, 0, w * s, 512 * s);
  int top = g_gl.draw_top, bottom = g_gl.draw_bottom;
  if (gl_pass_journal_is_open()) {
    int px, py, pw, ph;
    gl_pass_journal_rect(&px, &py, &pw, &ph);
    top = std::max(top, py);
    bottom = std::min(bottom, py + ph - 1);
  }
  top = std::max(top, 0);
  bottom = std::min(bottom, 511);
  const int left = g_gl.wide_view_left, right = w - g_gl.wide_view_right;
  glEnable(GL_SCISSOR_TEST);
  glScissor(left * s, top * s, std::max(right - left, 0) * s, std::max(bottom - top + 1, 0) * s);
  gl_uniform_f(u.xoff, static_cast<float>(x_offset));
  gl_uniform_f(u.xhalf, static_cast<float>(w) / 2.0f);
}

void wide_target_end(const GlGeometryUniforms& u) {
  gl_uniform_f(u.xscale, 1.0f);
  gl_uniform_f(u.xcenter, 0.0f);
  if (g_gl.window_on) gl_uniform_f(u.shift, g_gl.shift_full);
  gl_uniform_f(u.xoff, 0.0f);
  gl_uniform_f(u.xhalf, 512.0f);
  if (gl_renderer_get_ws_ablate() != 3) gl_bind_hr_target();
}

int wide_mirror_wanted(const float* verts, int count, int floats_per_vertex, int flat, int cls) {
  if (!g_gl.wide_target_fbo || (flat && g_gl_wide_suppress_mirror) ||
      gl_renderer_get_ws_ablate() == 1) {
    return 0;
  }
  if (flat ? g_ws_bd_stretch_on != 0 : cls != 0) return 1;
  if (!wide_center_copy_applies() || count < 1) return 1;
  const int inner = inner_width();
  if (inner < 1) return 1;
  float lo = verts[0], hi = verts[0];
  for (int i = 1; i < count; ++i) {
    const float x = verts[static_cast<size_t>(i) * floats_per_vertex];
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  // A batch inside the 4:3 area reaches the surface through the centre copy:
  // the surface is drawn in its rows all the same.
  const int dx = g_gl.wide_target;
  const bool beyond = std::floor(lo) < dx || std::ceil(hi) >= dx + inner;
  if (!beyond) note_target_draw();
  return beyond ? 1 : 0;
}

void wide_stretch_for(int cls, float* scale, float* centre) {
  *scale = 1.0f;
  *centre = 0.0f;
  const int inner = inner_width();
  if ((cls != 1 && cls != 2) || !g_ws_bd_stretch_on || g_gl.wide_width < 1 || inner < 1) return;
  float k = g_ws_bd_stretch_pct >= 1 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                     : static_cast<float>(g_gl.wide_width) / static_cast<float>(inner);
  if (cls == 2) k = -(g_ws_tex_edge_pct >= 1 ? static_cast<float>(g_ws_tex_edge_pct) / 100.0f : k);
  *scale = k;
  *centre = static_cast<float>(inner / 2 + g_gl.wide_target);
}

int wide_mirror_begin(const GlGeometryUniforms& u, int cls, int prims) {
  int xoff;
  float scale, centre;
  wide_mirror_target(cls, prims, &xoff, &scale, &centre);
  wide_target_begin(xoff, u);
  gl_uniform_f(u.xscale, scale);
  gl_uniform_f(u.xcenter, centre);
  return gl_renderer_get_ws_ablate() != 2;
}

void wide_mirror_end(const GlGeometryUniforms& u) { wide_target_end(u); }

int wide_center_copy_applies(void) {
  return gl_renderer_get_wide_fast() && gpu_ws_netplay_local_viewport_width() <= 0 &&
         !gpu_ws_background_requires_full_composite() && !g_gl.wide_view_enabled &&
         g_gl.wide_width >= 1;
}

void wide_rebuild_stencils(void) {
  const int s = g_gl.scale, w = g_gl.wide_width * s, h = 512 * s;
  for (int i = 0; i < kGlWideSlots; ++i) {
    if (!g_gl.wide_fbo[i]) continue;
    if (s <= 1) rebuild_target_stencil(g_gl.wide_fbo[i], w, h);
    else rebuild_target_stencil_tiled(g_gl.wide_fbo[i], w, h, 0, 0, w, h);
  }
}

unsigned int wide_mirror_target(int cls, int prims, int* xoff, float* xscale, float* xcenter) {
  if (!g_gl.wide_target_fbo) return 0;
  // Queued draws (the high-resolution window's) count from the moment the
  // target is taken for them.
  note_target_draw();
  wide_stretch_for(cls, xscale, xcenter);
  if (*xscale != 1.0f) {
    ++g_gl_wide_stats.stretched_draws;
    gl_backdrop_stretch_prims(prims);
  }
  *xoff = g_gl.wide_margin + g_gl.wide_view_shift - g_gl.wide_target;
  return g_gl.wide_target_fbo;
}
