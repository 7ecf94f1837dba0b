// Presentation surfaces of the software backend: the scaled copy of VRAM and
// the native-wide surfaces (one per display start x) that keep geometry left
// and right of the 4:3 picture. The emulated GPU never reads them; the 1x VRAM
// stays the authority. Also the faithful switch that turns every enhancement
// input off while another renderer presents.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "debug/debug_server_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/sw_raster_internal.h"

namespace {

// One row of scaled blocks read before a copy writes its destination row;
// sized with the surface so copies allocate nothing.
u16* s_copy_scratch = nullptr;

u16* alloc_zeroed(size_t pixels) {
  return static_cast<u16*>(std::calloc(pixels, sizeof(u16)));
}

void drop_wide_surfaces() {
  for (int i = 0; i < kSwWideSlots; ++i) {
    std::free(g_sw.wide_surface[i]);
    g_sw.wide_surface[i] = nullptr;
    g_sw.wide_key[i] = -1;
  }
  g_sw.wide_active = nullptr;
  g_sw.wide_active_slot = -1;
}

size_t wide_pixels() { return (size_t)g_sw.wide_width * g_sw.scale * kSwVramHeight * g_sw.scale; }

// The slot of the buffer shown at this display start x; a new buffer takes
// an empty slot or one out of use (cleared for it). -1 when every slot is
// in use or the surface cannot be allocated.
int find_or_alloc_wide(int display_x) {
  if (g_sw.wide_width < 1) return -1;
  const int found = gr_wide_book_find(g_sw.wide_key, display_x);
  if (found >= 0) return found;
  const int i = gr_wide_book_victim(&g_sw.wide_book, g_sw.wide_key);
  if (i < 0) return -1;
  if (g_sw.wide_surface[i]) {
    std::memset(g_sw.wide_surface[i], 0, wide_pixels() * sizeof(u16));
  } else {
    g_sw.wide_surface[i] = alloc_zeroed(wide_pixels());
    if (!g_sw.wide_surface[i]) return -1;
  }
  if (g_sw.wide_active_slot == i) sw_wide_disable_target();
  g_sw.wide_key[i] = display_x;
  gr_wide_book_take(&g_sw.wide_book, i);
  return i;
}

// The slot's surface about to be drawn in VRAM rows [top, bottom]: its
// draw noted, and its content cleared first when it predates a state load.
u16* wide_for_drawing(int slot, int top, int bottom) {
  if (slot < 0) return nullptr;
  if (gr_wide_book_note_draw(&g_sw.wide_book, slot, top, bottom))
    std::memset(g_sw.wide_surface[slot], 0, wide_pixels() * sizeof(u16));
  return g_sw.wide_surface[slot];
}

// Rounds a 16.16 position times the scale, halves away from zero.
int round_precise(s32 p, int s) {
  const s64 ps = (s64)p * s;
  return ps >= 0 ? (int)((ps + 0x8000) >> 16) : -(int)((0x8000 - ps) >> 16);
}

// Offset from a 1x x to its column in the active wide surface (1x units).
int wide_shift() { return g_sw.wide_margin + g_sw.view_shift - g_sw.wide_display_x; }

// Backdrop stretch: widens full-screen background geometry about the centre
// of the 4:3 picture so it fills the wide surface.
bool stretch_applies(float* ratio, int* centre) {
  if (!g_ws_bd_stretch_on || g_sw.wide_width < 1) return false;
  if (!psx_ws_prim_in_backdrop()) return false;
  const int h = g_sw.wide_width - 2 * g_sw.wide_margin;
  if (h < 1) return false;
  *ratio = g_ws_bd_stretch_pct >= 1 ? (float)g_ws_bd_stretch_pct / 100.0f
                                    : (float)g_sw.wide_width / (float)h;
  *centre = h / 2 + g_sw.wide_display_x;
  return true;
}

// The stretch percentage comes from the debug server unbounded: a position
// far outside every surface is kept there, not carried past the int range.
constexpr float kStretchLimit = 65536.0f;

int stretch_x(int x, float ratio, int centre) {
  const float v = std::clamp((float)centre + (float)(x - centre) * ratio, -kStretchLimit, kStretchLimit);
  return (int)(v + (v >= 0.0f ? 0.5f : -0.5f));
}

}  // namespace

// ---------------------------------------------------------------------------
// Scale and faithful switch

void sw_renderer_set_scale(int scale) {
  std::free(g_sw.scaled);
  g_sw.scaled = nullptr;
  std::free(s_copy_scratch);
  s_copy_scratch = nullptr;
  drop_wide_surfaces();
  const int s = std::clamp(scale, 1, kSwMaxScale);
  g_sw.scale = s;
  g_sw.scaled_w = kSwVramWidth;
  g_sw.scaled_h = kSwVramHeight;
  if (scale > 1) {
    g_sw.scaled = alloc_zeroed((size_t)kSwVramWidth * s * kSwVramHeight * s);
    if (g_sw.scaled) {
      g_sw.scaled_w = kSwVramWidth * s;
      g_sw.scaled_h = kSwVramHeight * s;
      s_copy_scratch = alloc_zeroed((size_t)kSwVramWidth * s * s);
    } else {
      g_sw.scale = 1;
    }
  }
}

int sw_renderer_scale() { return g_sw.scale; }

void sw_set_faithful_authority(int on) {
  g_sw.faithful = on != 0;
  g_sw.filter_effective = g_sw.faithful ? 0 : g_sw.filter_requested;
  if (g_sw.faithful) {
    g_sw.precise_active = 0;
    g_sw.perspective_active = 0;
  }
}

int sw_faithful_authority() { return g_sw.faithful; }

// ---------------------------------------------------------------------------
// Native-wide configuration

void sw_wide_configure(int width, int margin) {
  if (width <= 0) {
    drop_wide_surfaces();
    g_sw.wide_width = 0;
    g_sw.wide_margin = 0;
    return;
  }
  if (width == g_sw.wide_width) {
    g_sw.wide_margin = margin;
    return;
  }
  drop_wide_surfaces();
  g_sw.wide_width = width;
  g_sw.wide_margin = margin;
}

void sw_wide_set_view(int enabled, int shift, int left_inset, int right_inset) {
  g_sw.view_enabled = enabled;
  g_sw.view_shift = enabled ? shift : 0;
  g_sw.view_left_inset = enabled ? left_inset : 0;
  g_sw.view_right_inset = enabled ? right_inset : 0;
}

void sw_wide_set_target(int display_x) {
  const int slot = find_or_alloc_wide(display_x);
  g_sw.wide_active_slot = slot;
  g_sw.wide_active = slot >= 0 ? g_sw.wide_surface[slot] : nullptr;
  // A shaken display start draws into its buffer's surface at the surface's
  // own origin, so the buffer's picture stays whole there.
  g_sw.wide_display_x = slot >= 0 ? g_sw.wide_key[slot] : display_x;
}

void sw_wide_disable_target() {
  g_sw.wide_active = nullptr;
  g_sw.wide_active_slot = -1;
}

namespace {

// Rows of a wide clear, in surface rows (inclusive first, exclusive end).
void wide_rows(int y, int h, int* r0, int* r1) {
  const int s = g_sw.scale;
  *r0 = std::max(s * y, 0);
  *r1 = std::min(s * (y + h), kSwVramHeight * s);
}

void fill_span(u16* surface, int stride, int r0, int r1, int c0, int c1, u16 colour) {
  for (int r = r0; r < r1; ++r) std::fill(surface + (size_t)r * stride + c0,
                                          surface + (size_t)r * stride + c1, colour);
}

}  // namespace

void sw_wide_clear(int display_x, int y, int h, u16 colour) {
  u16* surf = wide_for_drawing(find_or_alloc_wide(display_x), y, y + h - 1);
  if (!surf) return;
  const int wd = g_sw.wide_width * g_sw.scale;
  int r0, r1;
  wide_rows(y, h, &r0, &r1);
  fill_span(surf, wd, r0, r1, 0, wd, colour);
}

void sw_wide_clear_margins(int display_x, int y, int h, u16 colour, int flags) {
  u16* surf = wide_for_drawing(find_or_alloc_wide(display_x), y, y + h - 1);
  if (!surf) return;
  const int m = g_sw.scale * g_sw.wide_margin;
  const int wd = g_sw.scale * g_sw.wide_width;
  if (!(m > 0 && 2 * m < wd)) return;
  int r0, r1;
  wide_rows(y, h, &r0, &r1);
  if (flags & 1) fill_span(surf, wd, r0, r1, 0, m, colour);
  if (flags & 2) fill_span(surf, wd, r0, r1, wd - m, wd, colour);
}

int sw_wide_width() { return g_sw.wide_width; }

void sw_wide_emit_tile(int y0, int x, int y, int u, int v, int clut_x, int clut_y, int page,
                       u32 colour, int semi_enabled, int semi_mode, int raw) {
  if (!g_sw.wide_active) return;
  const int band = std::clamp(y0, -kSwVramHeight, kSwVramHeight);  // y0 comes from outside
  wide_for_drawing(g_sw.wide_active_slot, band, band + 239);
  g_sw.mod_r = (int)(colour & 0xFF);
  g_sw.mod_g = (int)((colour >> 8) & 0xFF);
  g_sw.mod_b = (int)((colour >> 16) & 0xFF);
  g_sw.raw_texture = raw != 0;
  g_sw.semi_enabled = semi_enabled != 0;
  g_sw.semi_mode = semi_mode & 3;
  const int s = g_sw.scale;
  const int rows = kSwVramHeight * s;
  // The band of y0 is clipped to the surface too: y0 comes from the game
  // module or a mod, and a band below the surface must not reach past it.
  const s64 band_top = std::clamp<s64>((s64)s * y0, 0, rows);
  const s64 band_bottom = std::clamp<s64>((s64)s * ((s64)y0 + 240) - 1, -1, rows - 1);
  SwRasterTarget t{g_sw.wide_active, g_sw.wide_width * s, rows, s,
                   0, (int)band_top, g_sw.wide_width * s - 1, (int)band_bottom};
  const SwTexSource tex{clut_x, clut_y, page};
  const s64 tx = (s64)s * ((s64)g_sw.wide_margin + x + g_sw.view_shift - g_sw.wide_display_x);
  const s64 ty = (s64)s * y;
  if (tx + 16 * s <= 0 || tx >= t.width || ty + 16 * s <= band_top || ty > band_bottom) return;
  raster_textured_rect(t, (int)tx, (int)ty, 16 * s, 16 * s, u, v, tex);
}

// ---------------------------------------------------------------------------
// Targets and placement of primitive copies

bool sw_scaled_target(SwRasterTarget* out) {
  if (!g_sw.scaled) return false;
  const int s = g_sw.scale;
  *out = SwRasterTarget{g_sw.scaled,          g_sw.scaled_w,      g_sw.scaled_h,
                        s,                    s * g_sw.draw_left, s * g_sw.draw_top,
                        s * g_sw.draw_right + s - 1, s * g_sw.draw_bottom + s - 1};
  return true;
}

bool sw_wide_target(SwRasterTarget* out) {
  if (!g_sw.wide_active) return false;
  wide_for_drawing(g_sw.wide_active_slot, g_sw.draw_top, g_sw.draw_bottom);
  const int s = g_sw.scale;
  *out = SwRasterTarget{g_sw.wide_active,
                        g_sw.wide_width * s,
                        kSwVramHeight * s,
                        s,
                        s * g_sw.view_left_inset,
                        s * g_sw.draw_top,
                        s * (g_sw.wide_width - g_sw.view_right_inset) - 1,
                        s * g_sw.draw_bottom + s - 1};
  return true;
}

void sw_surfaces_triangle_positions(bool wide, const int x[3], const int y[3], int ox[3],
                                    int oy[3]) {
  const int s = g_sw.scale;
  const bool precise = g_sw.precise_active != 0;
  if (!wide) {
    for (int i = 0; i < 3; ++i) {
      ox[i] = precise ? round_precise(g_sw.precise_x[i], s) : x[i] * s;
      oy[i] = precise ? round_precise(g_sw.precise_y[i], s) : y[i] * s;
    }
    return;
  }
  const int d = wide_shift();
  if (precise) {
    for (int i = 0; i < 3; ++i) {
      ox[i] = s * d + round_precise(g_sw.precise_x[i], s);
      oy[i] = round_precise(g_sw.precise_y[i], s);
    }
    return;
  }
  float ratio;
  int centre;
  const bool stretch = stretch_applies(&ratio, &centre);
  for (int i = 0; i < 3; ++i) {
    const int xx = stretch ? stretch_x(x[i], ratio, centre) : x[i];
    ox[i] = s * (d + xx);
    oy[i] = s * y[i];
  }
}

void sw_surfaces_line_point(int x, int y, u16 colour, bool blend) {
  SwRasterTarget t;
  const int s = g_sw.scale;
  if (sw_scaled_target(&t)) raster_block(t, s * x, s * y, colour, blend);
  if (sw_wide_target(&t)) {
    raster_block(t, s * (g_sw.wide_margin + x + g_sw.view_shift - g_sw.wide_display_x), s * y,
                 colour, blend);
  }
}

void sw_surfaces_flat_rect(int x, int y, int w, int h, u16 colour) {
  if (w < 1 || h < 1) return;
  SwRasterTarget t;
  const int s = g_sw.scale;
  if (sw_scaled_target(&t)) raster_flat_rect(t, x * s, y * s, w * s, h * s, colour);
  if (sw_wide_target(&t)) {
    const int h43 = g_sw.wide_width - 2 * g_sw.wide_margin;
    const int dx = g_sw.wide_display_x;
    if (h43 <= 0 || dx < x || x + w - dx < h43) {
      const int d = wide_shift();
      float ratio;
      int centre;
      if (stretch_applies(&ratio, &centre)) {
        const int x0 = stretch_x(x, ratio, centre), x1 = stretch_x(x + w, ratio, centre);
        raster_flat_rect(t, s * (d + x0), s * y, s * (x1 - x0), s * h, colour);
      } else {
        raster_flat_rect(t, s * (d + x), s * y, s * w, s * h, colour);
      }
    } else {
      // Covers the whole 4:3 picture: fill the whole wide width.
      raster_flat_rect(t, 0, s * y, s * g_sw.wide_width, s * h, colour);
    }
  }
}

void sw_surfaces_textured_rect(int x, int y, int w, int h, int u, int v, const SwTexSource& tex) {
  if (w < 1 || h < 1) return;
  SwRasterTarget t;
  const int s = g_sw.scale;
  if (sw_scaled_target(&t)) raster_textured_rect(t, x * s, y * s, w * s, h * s, u, v, tex);
  if (sw_wide_target(&t)) {
    const int d = wide_shift();
    float ratio;
    int centre;
    if (stretch_applies(&ratio, &centre)) {
      const int x0 = stretch_x(x, ratio, centre), x1 = stretch_x(x + w, ratio, centre);
      raster_textured_rect_scaled(t, s * (d + x0), s * y, s * (x1 - x0), s * h, u, v, u + w,
                                  v + h, tex);
    } else {
      raster_textured_rect(t, s * (d + x), s * y, s * w, s * h, u, v, tex);
    }
  }
}

void sw_surfaces_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      const SwTexSource& tex) {
  SwRasterTarget t;
  const int s = g_sw.scale;
  if (sw_scaled_target(&t))
    raster_textured_rect_scaled(t, x * s, y * s, w * s, h * s, u0, v0, u1, v1, tex);
  if (sw_wide_target(&t)) {
    const int d = wide_shift();
    float ratio;
    int centre;
    int x0 = x, x1 = x + w;
    if (stretch_applies(&ratio, &centre)) {
      x0 = stretch_x(x, ratio, centre);
      x1 = stretch_x(x + w, ratio, centre);
    }
    raster_textured_rect_scaled(t, s * (d + x0), s * y, s * (x1 - x0), s * h, u0, v0, u1, v1,
                                tex);
  }
}

// ---------------------------------------------------------------------------
// Keeping the scaled surface in step with VRAM writes that are not primitives

void sw_scaled_put_block(int x, int y, u16 pixel) {
  if (!g_sw.scaled) return;
  const int s = g_sw.scale;
  const int bx = ((x & 1023) * s) % g_sw.scaled_w, by = ((y & 511) * s) % g_sw.scaled_h;
  for (int i = 0; i < s; ++i) {
    u16* row = g_sw.scaled + (size_t)((by + i) % g_sw.scaled_h) * g_sw.scaled_w;
    for (int j = 0; j < s; ++j) row[(bx + j) % g_sw.scaled_w] = pixel;
  }
}

u16* sw_scaled_copy_scratch() { return g_sw.scaled ? s_copy_scratch : nullptr; }
