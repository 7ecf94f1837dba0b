// Draw operations of the software backend: each primitive goes to the 1x VRAM
// with its integer vertices, then to the scaled and native-wide presentation
// surfaces at their own placement. Precise and perspective settings are one-shot.
#include <cstdlib>

#include "gpu/sw_raster_internal.h"

namespace {

// Precise and perspective inputs apply to one triangle only.
void end_triangle() {
  // Every triangle routine ends here, even when a degenerate shape draws nothing, so that settings
  // meant for one triangle cannot leak into the next.
  g_sw.precise_active = 0;
  g_sw.perspective_active = 0;
}

// Runs a raster routine on the 1x target, then on each presentation surface
// with the vertices placed for it.
template <class Fn>
void each_triangle_target(const int x[3], const int y[3], Fn&& fn) {
  // The 1x target is drawn unconditionally and with the caller's own vertices, so VRAM contents do
  // not depend on the presentation surfaces.
  fn(sw_target_1x(), x, y);
  SwRasterTarget t;
  int ox[3], oy[3];
  if (sw_scaled_target(&t)) {
    // The flag picks the placement: false for the scaled surface, true for the wide one.
    sw_surfaces_triangle_positions(false, x, y, ox, oy);
    fn(t, ox, oy);
  }
  if (sw_wide_target(&t)) {
    sw_surfaces_triangle_positions(true, x, y, ox, oy);
    fn(t, ox, oy);
  }
}

// True when the three points lie on one line, which makes the cross product zero: (0,0), (2,2),
// (4,4) gives 2*4 == 4*2. The s64 casts keep the products from overflowing int.
bool degenerate(const int x[3], const int y[3]) {
  return (s64)(x[1] - x[0]) * (y[2] - y[0]) == (s64)(x[2] - x[0]) * (y[1] - y[0]);
}

}  // namespace

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  each_triangle_target(x, y, [&](const SwRasterTarget& t, const int* px, const int* py) {
    raster_flat_triangle(t, px, py, colour);
  });
  end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                              u16 c2) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const u16 c[3] = {c0, c1, c2};
  each_triangle_target(x, y, [&](const SwRasterTarget& t, const int* px, const int* py) {
    raster_gouraud_triangle(t, px, py, c);
  });
  end_triangle();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 page) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  if (!degenerate(x, y)) {
    // Worked out once, from the integer vertices and before any target is drawn, so all targets
    // sample under the same limits.
    if (g_sw.filter_effective) sw_tri_uv_limits(x, y, u, v);
    const SwTexSource tex{clut_x, clut_y, page};
    each_triangle_target(x, y, [&](const SwRasterTarget& t, const int* px, const int* py) {
      raster_textured_triangle(t, px, py, u, v, tex);
    });
  }
  end_triangle();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                      int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                      u32 c2, u16 clut_x, u16 clut_y, u16 page, int raw) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  const u32 c[3] = {c0, c1, c2};
  if (!degenerate(x, y)) {
    if (g_sw.filter_effective) sw_tri_uv_limits(x, y, u, v);
    const SwTexSource tex{clut_x, clut_y, page};
    each_triangle_target(x, y, [&](const SwRasterTarget& t, const int* px, const int* py) {
      // The raw flag travels as an argument here, whereas the plain textured triangle relies on
      // the state left by sw_set_color_modulation.
      raster_shaded_textured_triangle(t, px, py, u, v, c, tex, raw);
    });
  }
  end_triangle();
}

void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
  raster_flat_rect(sw_target_1x(), x, y, w, h, colour);
  sw_surfaces_flat_rect(x, y, w, h, colour);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           u16 page) {
  // Arguments go in pairs per axis, start then extent: u with w, v with h.
  if (g_sw.filter_effective) sw_rect_uv_limits(u, w, v, h);
  const SwTexSource tex{clut_x, clut_y, page};
  raster_textured_rect(sw_target_1x(), x, y, w, h, u, v, tex);
  sw_surfaces_textured_rect(x, y, w, h, u, v, tex);
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 page) {
  if (w < 1 || h < 1) return;
  // The extents are texel differences, not the drawn size, and are negative for a mirrored
  // rectangle: u0 64 and u1 32 give -32.
  if (g_sw.filter_effective) sw_rect_uv_limits(u0, u1 - u0, v0, v1 - v0);
  const SwTexSource tex{clut_x, clut_y, page};
  raster_textured_rect_scaled(sw_target_1x(), x, y, w, h, u0, v0, u1, v1, tex);
  sw_surfaces_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, tex);
}

namespace {

// Line walk shared by flat and shaded lines; both ends are drawn and each
// point (drawn or clipped) also goes to the presentation surfaces.
template <class ColourAt>
void walk_line(int x0, int y0, int x1, int y1, ColourAt&& colour_at) {
  const bool blend = g_sw.semi_enabled != 0;
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
  // Error term of an integer Bresenham walk. From (0,0) to (4,2) it starts at 2 and the points are
  // (0,0), (1,1), (2,1), (3,2), (4,2).
  int err = dx - dy;
  int x = x0, y = y0;
  const SwRasterTarget t = sw_target_1x();
  for (int k = 0;; ++k) {
    const u16 c = colour_at(k);
    // Clipping skips the pixel but not the step, so the slope and the colour index k stay right
    // when the line re-enters the area. The VRAM bounds also keep the pixel index below in range.
    if (x >= 0 && x <= 1023 && y >= 0 && y <= 511 && x >= t.clip_left && x <= t.clip_right &&
        y >= t.clip_top && y <= t.clip_bottom) {
      // The row is noted only when sw_put_flat returns nonzero.
      if (sw_put_flat(t.pixels + y * kSwVramWidth + x, c, blend)) sw_note_row(t, y);
    }
    // Sent even when clipped at 1x, because a surface places the point for itself.
    sw_surfaces_line_point(x, y, c, blend);
    // Tested after drawing, so a line whose ends coincide still draws its one point.
    if (x == x1 && y == y1) break;
    // Taken once, before err changes, so both tests see the same error and one step can move
    // diagonally.
    const int e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace

void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
  walk_line(x0, y0, x1, y1, [colour](int) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  int n = dx > dy ? dx : dy;
  // n is the number of steps, so the last point, k = n, gets exactly c1. A single-point line has 0
  // steps and needs 1 here to avoid dividing by zero.
  if (n < 2) n = 1;
  const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
  const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
  walk_line(x0, y0, x1, y1, [&](int k) {
    // Division truncates toward zero: red from 10 to 0 over 4 steps gives 10, 8, 5, 3, 0. Values
    // stay between the two ends, hence within 0..31, and can be packed without clamping. Bit 15 of
    // the inputs is dropped.
    const int r = r0 + (k * dr) / n, g = g0 + (k * dg) / n, b = b0 + (k * db) / n;
    return (u16)(r | (g << 5) | (b << 10));
  });
}
