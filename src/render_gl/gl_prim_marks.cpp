// Dirty marking of GL primitives and clipping of projected triangles.
#include "render_gl/gl_prim_marks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render_gl/gl_backend.h"
#include "render_gl/gl_batch.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"

namespace {

// Fewer than 3 + 5 vertices cannot leave a clip against five planes; one
// spare slot per plane keeps every intermediate polygon in bounds.
constexpr int kWork = kGlClipMaxVertices + 2;

// Works on X, Y and W before the division by W, so a new vertex lies on the edge in homogeneous
// space and takes all its attributes at the same t.
GlProjectedVertex lerp(const GlProjectedVertex& a, const GlProjectedVertex& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.w + (b.w - a.w) * t,
          a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t, a.r + (b.r - a.r) * t,
          a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Signed distance of a vertex to clip plane p (inside when >= 0).
double plane_distance(int p, const GlProjectedVertex& v, double left, double right, double top,
                      double bottom) {
  // The screen bounds are tested as X against bound * W instead of X / W against the bound. This
  // needs no division, and with W held to 1 or more by plane 0 the comparison keeps its sense: X
  // 10, W 2 and left 4 give 10 - 8 = 2, inside.
  switch (p) {
    case 0: return v.w - 1.0;
    case 1: return v.x - left * v.w;
    case 2: return right * v.w - v.x;
    case 3: return v.y - top * v.w;
    default: return bottom * v.w - v.y;
  }
}

}  // namespace

// Needs at least one vertex, since the box starts from the first.
void mark_prim_dirty(const s32* xs, const s32* ys, int n) {
  ++g_gl_draw_stats.prims_marked;
  int min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
  for (int i = 1; i < n; ++i) {
    min_x = std::min(min_x, static_cast<int>(xs[i])), max_x = std::max(max_x, static_cast<int>(xs[i]));
    min_y = std::min(min_y, static_cast<int>(ys[i])), max_y = std::max(max_y, static_cast<int>(ys[i]));
  }
  if (g_gl.precise) {
    // Sub-pixel positions may reach into the next pixel.
    ++max_x;
    ++max_y;
  }
  // Two boxes are kept: this one is clipped to the draw area only and goes into the coherence
  // record, while x0 to y1 are also clipped to VRAM and feed the rectangles and tiles.
  const int ax0 = std::max(min_x, g_gl.draw_left), ay0 = std::max(min_y, g_gl.draw_top);
  const int ax1 = std::min(max_x, g_gl.draw_right), ay1 = std::min(max_y, g_gl.draw_bottom);
  const int x0 = std::max(ax0, 0), y0 = std::max(ay0, 0);
  const int x1 = std::min(ax1, 1023), y1 = std::min(ay1, 511);
  const bool empty = x0 > x1 || y0 > y1;
  if (!empty) {
    gl_rect_add(&g_gl.pack_rect, x0, y0, x1, y1);
    if (g_gl.scale > 1) gl_rect_add(&g_gl.stencil_dirty, x0, y0, x1, y1);
  }
  if (gl_surfaces_authoritative()) {
    if (!empty) gl_rect_add(&g_gl.stale_rect, x0, y0, x1, y1);
    // Raised even when the clipped box is empty, as the coherence record below is also appended in
    // that case.
    g_gl.cpu_stale = 1;
  }
  gl_coh_append(kGlCohDraw, ax0, ay0, ax1, ay1);
  if (!empty) {
    gl_mark_dirty_tiles(x0, y0, x1, y1);
    ++g_gl_draw_stats.dirty_marks;
  }
}

int gl_clip_projected_triangle(const GlProjectedVertex in[3], double left, double right,
                               double top, double bottom, GlProjectedVertex out[kGlClipMaxVertices]) {
  GlProjectedVertex a[kWork], b[kWork];
  int n = 3;
  std::copy(in, in + 3, a);
  for (int p = 0; p < 5 && n > 0; ++p) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
      // For vertex 0 this wraps round to the last vertex, so the closing edge is clipped too.
      const GlProjectedVertex& prev = a[(i + n - 1) % n];
      const GlProjectedVertex& cur = a[i];
      const double d0 = plane_distance(p, prev, left, right, top, bottom);
      const double d1 = plane_distance(p, cur, left, right, top, bottom);
      // The signs differ here, so d0 - d1 cannot be zero: d0 = 3 and d1 = -1 give t = 0.75. Adding
      // the crossing before the current vertex keeps the polygon in order.
      if ((d0 >= 0) != (d1 >= 0) && m < kWork) b[m++] = lerp(prev, cur, d0 / (d0 - d1));
      if (d1 >= 0 && m < kWork) b[m++] = cur;
    }
    n = m;
    std::copy(b, b + n, a);
  }
  if (n < 3) return 0;
  n = std::min(n, kGlClipMaxVertices);
  std::copy(a, a + n, out);
  return n;
}

namespace {

// These flags are shared state that outlives the call. Left set, they would apply to later
// primitives; mark_prim_dirty, for one, widens its box while precise is on.
void clear_triangle_flags(void) {
  g_gl.precise = 0;
  g_gl_prim.perspective = 0;
  g_gl_prim.uv_override = 0;
}

}  // namespace

int gl_renderer_draw_projected_triangle(const double* vertices, int texpage, int clut_x,
                                        int clut_y, int raw, int semi, int perspective) {
  if (!vertices || !g_gl.live) return 0;
  GlProjectedVertex in[3];
  std::memcpy(in, vertices, sizeof(in));
  // Geometry the console would have culled at the 4:3 border may reach into
  // the native-wide margins.
  const int view_x = g_gl.wide_target - g_gl.wide_margin - g_gl.wide_view_shift;
  // The bounds cover both the draw area and the native-wide view, plus one pixel. With a draw area
  // of 0 to 319 and a view of 426 starting at -53, they are -54 and 374.
  const double left = std::min(g_gl.draw_left, view_x) - 1;
  const double right = std::max(g_gl.draw_right + 1, view_x + g_gl.wide_width) + 1;
  const double top = g_gl.draw_top - 1, bottom = g_gl.draw_bottom + 1;
  GlProjectedVertex poly[kGlClipMaxVertices];
  const int n = gl_clip_projected_triangle(in, left, right, top, bottom, poly);
  // The texel limits come from the unclipped triangle as min u, min v, max u, max v, so all pieces
  // of one triangle share the same bounds.
  s32 limits[4] = {static_cast<s32>(in[0].u), static_cast<s32>(in[0].v), static_cast<s32>(in[0].u),
                   static_cast<s32>(in[0].v)};
  for (int i = 1; i < 3; ++i) {
    const s32 u = static_cast<s32>(in[i].u), v = static_cast<s32>(in[i].v);
    limits[0] = std::min(limits[0], u), limits[1] = std::min(limits[1], v);
    limits[2] = std::max(limits[2], u), limits[3] = std::max(limits[3], v);
  }
  // Two values share one argument: semi in the upper 32 bits, raw as 0 or 1 in the lower. Both set
  // to 1 give 0x100000001.
  const s64 raw_semi = (static_cast<s64>(semi) << 32) | static_cast<u32>(raw != 0);
  // The polygon is drawn as a fan around vertex 0: five vertices give (0,1,2), (0,2,3) and
  // (0,3,4). A count of 0 draws nothing.
  for (int k = 1; k + 1 < n; ++k) {
    const GlProjectedVertex* tri[3] = {&poly[0], &poly[k], &poly[k + 1]};
    s32 xs[3], ys[3], us[3], vs[3];
    float rgb[9];
    for (int i = 0; i < 3; ++i) {
      const GlProjectedVertex& p = *tri[i];
      const double sx = p.x / p.w, sy = p.y / p.w;
      g_gl_prim.precise_x[i] = static_cast<float>(sx);
      g_gl_prim.precise_y[i] = static_cast<float>(sy);
      // Floor rounds negative positions down as well: -0.5 becomes -1, where a plain cast would
      // give 0.
      xs[i] = static_cast<s32>(std::floor(sx));
      ys[i] = static_cast<s32>(std::floor(sy));
      g_gl_prim.persp_w[i] = static_cast<float>(1.0 / p.w);
      g_gl_prim.uv_u[i] = static_cast<float>(p.u);
      g_gl_prim.uv_v[i] = static_cast<float>(p.v);
      us[i] = static_cast<s32>(p.u);
      vs[i] = static_cast<s32>(p.v);
      rgb[i * 3 + 0] = static_cast<float>(p.r);
      rgb[i * 3 + 1] = static_cast<float>(p.g);
      rgb[i * 3 + 2] = static_cast<float>(p.b);
    }
    // The flags and the per-vertex values above must be in place before gpu_textured_triangle is
    // called, as they are not among its arguments.
    g_gl.precise = 1;
    g_gl_prim.perspective = perspective != 0;
    g_gl_prim.uv_override = 1;
    gpu_textured_triangle(xs, ys, us, vs, rgb, texpage, clut_x, clut_y, raw_semi, limits);
    clear_triangle_flags();
  }
  clear_triangle_flags();
  return n;
}
