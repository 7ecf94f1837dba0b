// Renderer facade: forwards every gr_ call to the active backend table and
// reports to the HD texture session which VRAM areas a draw or upload changed
// and, while it dumps textures from software draws, which texels were sampled.
#include "gpu/gr_backend.h"

#include <algorithm>
#include <cstdio>

#include "content/content_hooks.h"
#include "render_gl/gl_backend.h"

namespace {

// This pointer and s_backend_id change together in gr_set_backend. Both start out as software, so
// calls made before a backend is chosen still have a table to go to.
const GrBackend* g_b = &SW_BACKEND;
int s_backend_id = GR_BACKEND_SOFTWARE;
// Copies of the last state sent through the setters. The draw calls do not carry these values, so
// observe() takes them from here.
u32 s_last_texture_window = 0;
int s_last_semi_enabled = 0;
// Set by a valid perspective hand-over; cleared when the next triangle returns.
int s_perspective_pending = 0;

// The area a draw may have written, clipped to the backend's draw area.
void invalidate_drawn(int left, int top, int right, int bottom) {
  // Checked first so that an inactive session costs no draw area query.
  if (!gpu_hd_textures_active()) return;
  int dl = 0, dt = 0, dr = 0, db = 0;
  g_b->get_draw_area(&dl, &dt, &dr, &db);
  // All four edges are inclusive, hence the + 1 in the sizes below. Vertices spanning x 10 to 20
  // with a draw area of 0 to 15 give left 10, right 15 and a width of 6.
  left = std::max(left, dl);
  top = std::max(top, dt);
  right = std::min(right, dr);
  bottom = std::min(bottom, db);
  // The shape lies wholly outside the draw area, so nothing was written.
  if (left > right || top > bottom) return;
  gpu_hd_textures_invalidate(left, top, right - left + 1, bottom - top + 1);
}

// Reports the bounding box of the vertices, so n must be at least 1. The box can cover more pixels
// than the shape itself.
void invalidate_vertices(const int* x, const int* y, int n) {
  // invalidate_drawn tests this too; testing here saves the four scans over the vertices.
  if (!gpu_hd_textures_active()) return;
  invalidate_drawn(*std::min_element(x, x + n), *std::min_element(y, y + n),
                   *std::max_element(x, x + n), *std::max_element(y, y + n));
}

// Turns a size into inclusive edges: 8 pixels at x = 100 become 100 to 107.
void invalidate_rect(int x, int y, int w, int h) {
  if (w < 1 || h < 1) return;
  invalidate_drawn(x, y, x + w - 1, y + h - 1);
}

// One texel axis from its extent: the byte range when it stays inside one
// 256-texel span, else the whole page. (A negative extent gives max < min,
// which the session ignores.)
void axis_range(int m, int M, int* lo, int* hi) {
  // The XOR is below 256 when the two ends differ only in their low eight bits. 300 and 310 give
  // 26, so the range is 44 to 54; 250 and 260 give 510, so the whole page is reported.
  if ((M ^ m) < 256) {
    *lo = m & 0xFF;
    *hi = M & 0xFF;
  } else {
    *lo = 0;
    *hi = 255;
  }
}

bool observing() { return s_backend_id != GR_BACKEND_OPENGL && gpu_hd_textures_dump_enabled(); }

// The rect is ordered low u, low v, high u, high v, with both ends inclusive.
void observe(u16 texpage, u16 clut_x, u16 clut_y, int um, int uM, int vm, int vM) {
  int rect[4];
  axis_range(um, uM, &rect[0], &rect[2]);
  axis_range(vm, vM, &rect[1], &rect[3]);
  gpu_hd_textures_observe_draw(texpage, clut_x, clut_y, rect, s_last_texture_window,
                               s_last_semi_enabled);
}

// Texel extent of one axis of a triangle, narrowed by the sign of the texture
// gradient the same way the software rasteriser's filter limits are, so the
// observed region matches the texels actually sampled.
void tri_axis(const int* x, const int* y, const int* c, int* m, int* M) {
  *m = std::min({c[0], c[1], c[2]});
  *M = std::max({c[0], c[1], c[2]});
  // With perspective the coordinate no longer varies linearly across the screen, so the constant
  // gradient worked out below does not apply and the full extent is kept.
  if (s_perspective_pending) return;
  // nx and ny are the x and y gradients of c, each still multiplied by a - b. Only their signs
  // matter, so no division is needed. The casts widen before multiplying, so the products do not
  // overflow an int.
  const long long nx = (long long)c[0] * (y[1] - y[2]) + (long long)c[1] * (y[2] - y[0]) +
                       (long long)c[2] * (y[0] - y[1]);
  const long long ny = (long long)c[0] * (x[2] - x[1]) + (long long)c[1] * (x[0] - x[2]) +
                       (long long)c[2] * (x[1] - x[0]);
  // a - b is twice the signed area of the triangle. Equal values mean it has no area, and g then
  // stays 0 and nothing is narrowed.
  const long long a = (long long)(x[1] - x[0]) * (y[2] - y[0]);
  const long long b = (long long)(x[2] - x[0]) * (y[1] - y[0]);
  int g = 0;
  if (a != b) {
    // Only a gradient along a single screen axis narrows the range. If c changes along both x and
    // y, g stays 0 and the full extent is reported.
    if (nx == 0)
      g = (ny > 0) - (ny < 0);
    else if (ny == 0)
      g = (nx > 0) - (nx < 0);
    // The opposite winding makes a - b negative, which flips the sign of the true gradient.
    // Undoing that here gives the same result for either vertex order.
    if (a < b) g = -g;
  }
  // The far end of the gradient is exclusive. For x {0,16,0}, y {0,0,16} and u {0,16,0}, nx is
  // 256, ny is 0 and a > b, so g is 1 and u covers 0 to 15. With u falling along the axis the low
  // end is dropped instead.
  if (g > 0 && *M > *m) *M -= 1;
  if (g < 0 && *M > *m) *m += 1;
}

// Reads s_perspective_pending through tri_axis, so it has to run before the draw function clears
// that flag.
void hd_observe_triangle(const int* x, const int* y, const int* u, const int* v, u16 texpage,
                         u16 clut_x, u16 clut_y) {
  if (!observing()) return;
  int um, uM, vm, vM;
  tri_axis(x, y, u, &um, &uM);
  tri_axis(x, y, v, &vm, &vM);
  observe(texpage, clut_x, clut_y, um, uM, vm, vM);
}

// A rectangle samples c0 .. c1 - 1 (or c1 + 1 .. c0 when mirrored).
void rect_axis(int c0, int c1, int size, int* m, int* M) {
  *M = std::max(c0, c1);
  *m = std::min(c0, c1);
  // Only the sign of size is used. From 32 to 48 gives 32 to 47; mirrored, from 48 to 32, gives 33
  // to 48. A size of 0 leaves the single texel c0.
  if (size > 0) *M -= 1;
  if (size < 0 && *m < *M) *m += 1;
}

void hd_observe_rect(int u0, int v0, int u1, int v1, int w, int h, u16 texpage, u16 clut_x,
                     u16 clut_y) {
  if (!observing()) return;
  int um, uM, vm, vM;
  rect_axis(u0, u1, w, &um, &uM);
  rect_axis(v0, v1, h, &vm, &vM);
  observe(texpage, clut_x, clut_y, um, uM, vm, vM);
}

}  // namespace

// Only swaps the table and does not initialise it, so gr_init has to follow for the new backend to
// receive the VRAM pointer. gr_backend() reports what was actually selected, which may differ from
// the id requested.
void gr_set_backend(int id) {
  if (id == GR_BACKEND_OPENGL) {
    if (const GrBackend* t = gl_backend_get()) {
      g_b = t;
      s_backend_id = GR_BACKEND_OPENGL;
      std::printf("trelvan: renderer = opengl (%s)\n", t->name);
      return;
    }
    std::printf("trelvan: renderer = opengl requested but unavailable \u2014 falling back to software\n");
  } else if (id == GR_BACKEND_VULKAN) {
    if (const GrBackend* t = vk_backend_get()) {
      g_b = t;
      s_backend_id = GR_BACKEND_VULKAN;
      std::printf("trelvan: renderer = vulkan (%s)\n", t->name);
      return;
    }
    std::printf("trelvan: renderer = vulkan requested but unavailable \u2014 falling back to software\n");
  }
  // Reached for a software request, for an unknown id, and when the requested backend returned no
  // table.
  g_b = &SW_BACKEND;
  s_backend_id = GR_BACKEND_SOFTWARE;
}

int gr_backend(void) { return s_backend_id; }

// The backend and the texture session are given the same VRAM pointer, so both refer to one
// buffer. The remembered draw state is reset so that nothing carries over from before.
void gr_init(u16* vram) {
  g_b->init(vram);
  gpu_hd_textures_set_vram(vram);
  s_last_texture_window = 0;
  s_last_semi_enabled = 0;
  s_perspective_pending = 0;
}

void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int on) { g_b->set_texture_filter(on); }
int gr_texture_filter(void) { return g_b->texture_filter(); }

void gr_set_semi_transparency(int enabled, int mode) {
  g_b->set_semi_transparency(enabled, mode);
  // Only the enable flag is remembered; observe() does not pass on the mode.
  s_last_semi_enabled = enabled;
}

void gr_set_mask_bits(int set, int check) { g_b->set_mask_bits(set, check); }

void gr_set_texture_window(u32 value) {
  g_b->set_texture_window(value);
  s_last_texture_window = value;
}

void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }

void gr_set_precise_triangle(int enable, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
  // This entry is optional and may be null. Entries called without such a test must be filled in
  // by every backend table.
  if (g_b->set_precise_triangle) g_b->set_precise_triangle(enable, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int enable, float q0, float q1, float q2) {
  // One q that is zero, negative or NaN makes the hand-over invalid for observation, though the
  // backend still receives the values as given. The flag covers one triangle, so each further
  // triangle needs its own call.
  s_perspective_pending = (enable != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) ? 1 : 0;
  if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(enable, q0, q1, q2);
}

void gr_fill_rect(int x, int y, int w, int h, u16 color) {
  g_b->fill_rect(x, y, w, h, color);
  // Reported unclipped, unlike the draws, which go through invalidate_drawn.
  gpu_hd_textures_invalidate(x, y, w, h);
}

void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
  g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
  // Only the destination changes; the source area keeps its contents.
  gpu_hd_textures_invalidate(dst_x, dst_y, w, h);
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 color) {
  g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  invalidate_vertices(x, y, 3);
  // Cleared by untextured triangles too, so an unused hand-over cannot affect a later textured
  // one.
  s_perspective_pending = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                              u16 c2) {
  g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  invalidate_vertices(x, y, 3);
  s_perspective_pending = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 texpage) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  // Observed before the draw, which may write over the very texels or palette it samples.
  hd_observe_triangle(x, y, u, v, texpage, clut_x, clut_y);
  g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                              texpage);
  invalidate_vertices(x, y, 3);
  s_perspective_pending = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                      int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                      u32 c2, u16 clut_x, u16 clut_y, u16 texpage, int raw) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  hd_observe_triangle(x, y, u, v, texpage, clut_x, clut_y);
  g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                     clut_x, clut_y, texpage, raw);
  invalidate_vertices(x, y, 3);
  s_perspective_pending = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, u16 color) {
  g_b->draw_flat_rect(x, y, w, h, color);
  invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           u16 texpage) {
  // Unscaled, so one texel per pixel: the far texture corner is simply u + w, v + h.
  hd_observe_rect(u, v, u + w, v + h, w, h, texpage, static_cast<u16>(clut_x),
                  static_cast<u16>(clut_y));
  g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
  invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage) {
  // The texel span can differ from the pixel size, so its own signed difference is passed. A
  // rectangle 64 pixels wide with u from 0 to 32 observes 0 to 31.
  hd_observe_rect(u0, v0, u1, v1, u1 - u0, v1 - v0, texpage, clut_x, clut_y);
  g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
  invalidate_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, u16 color) {
  g_b->draw_line(x0, y0, x1, y1, color);
  const int x[2] = {x0, x1}, y[2] = {y0, y1};
  // A diagonal line reports its whole box: (0,0) to (9,9) invalidates 100 pixels if the draw area
  // contains them.
  invalidate_vertices(x, y, 2);
}

void gr_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
  g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  const int x[2] = {x0, x1}, y[2] = {y0, y1};
  invalidate_vertices(x, y, 2);
}

int gr_render_display(u32* dst, int stride, int x, int y, int w, int h) {
  return g_b->render_display(dst, stride, x, y, w, h);
}
int gr_render_display_hires(u32* dst, int stride, int x, int y, int w, int h) {
  return g_b->render_display_hires(dst, stride, x, y, w, h);
}

void gr_vram_write(int x, int y, u16 pixel) {
  g_b->vram_write(x, y, pixel);
  gpu_hd_textures_invalidate(x, y, 1, 1);
}
u16 gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }

void gr_vram_transfer_in(int x, int y, int w, int h, const u16* pixels) {
  g_b->vram_transfer_in(x, y, w, h, pixels);
  // Uploads hand the session the pixels as well as the rectangle, so the buffer must stay valid
  // through both calls.
  gpu_hd_textures_track_upload(x, y, w, h, pixels);
}
void gr_vram_transfer_out(int x, int y, int w, int h, u16* out) {
  g_b->vram_transfer_out(x, y, w, h, out);
}
// Does not reach the backend; it only tells the session that this rectangle is about to change.
void gr_vram_upload_begin(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

// invalidate_drawn reads this area back from the backend when it clips, with right and bottom
// inclusive.
void gr_set_draw_area(int left, int top, int right, int bottom) {
  g_b->set_draw_area(left, top, right, bottom);
}
void gr_get_draw_area(int* left, int* top, int* right, int* bottom) {
  g_b->get_draw_area(left, top, right, bottom);
}
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

void gr_wide_configure(int width, int margin) {
  // The wide entries are optional, and each is tested on its own; without one the call does
  // nothing.
  if (g_b->wide_configure) g_b->wide_configure(width, margin);
}
void gr_wide_set_view(int enabled, int shift, int left_inset, int right_inset) {
  if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, left_inset, right_inset);
}
void gr_wide_set_target(int display_x) {
  if (g_b->wide_set_target) g_b->wide_set_target(display_x);
}
void gr_wide_disable_target(void) {
  if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int display_x, int y, int h, u16 color) {
  if (g_b->wide_clear) g_b->wide_clear(display_x, y, h, color);
}
void gr_wide_clear_margins(int display_x, int y, int h, u16 color, int flags) {
  if (g_b->wide_clear_margins) g_b->wide_clear_margins(display_x, y, h, color, flags);
}
int gr_render_wide_display(u32* dst, int stride, int display_x, int y, int h) {
  // Returns 0 and leaves dst untouched when the backend has no wide display.
  return g_b->render_wide_display ? g_b->render_wide_display(dst, stride, display_x, y, h) : 0;
}
int gr_wide_dump_full(u32* dst, int capacity, int* width_out, int* height_out, int display_x) {
  // Without the entry, width_out and height_out are not written, so callers must check for 0
  // before using them.
  return g_b->wide_dump_full ? g_b->wide_dump_full(dst, capacity, width_out, height_out, display_x)
                             : 0;
}
// Support is judged by the display entry alone, the one that produces the wide picture.
int gr_wide_supported(void) { return g_b->render_wide_display != nullptr ? 1 : 0; }
