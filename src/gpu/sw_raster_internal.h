// Inner routines of the software backend, shared by its files: the pixel
// write and blend rules, texel fetches, and the per-target raster routines.
// Not part of the backend's contract; only sw_*.cpp include it.
#pragma once
#include <climits>
#include <cstring>

#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"

constexpr int kSwVramWidth = 1024;
constexpr int kSwVramHeight = 512;

// Semi-transparency blend of the pixel already there (b) and the new one (f),
// per 5-bit channel; the result has bit 15 clear.
inline u16 blend_pixels(u16 b, u16 f, int mode) {
  int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int r, g, bl;
  switch (mode & 3) {
    case 0:
      r = (br + fr) >> 1;
      g = (bg + fg) >> 1;
      bl = (bb + fb) >> 1;
      break;
    case 1:
      r = br + fr;
      g = bg + fg;
      bl = bb + fb;
      r = r > 31 ? 31 : r;
      g = g > 31 ? 31 : g;
      bl = bl > 31 ? 31 : bl;
      break;
    case 2:
      r = br - fr;
      g = bg - fg;
      bl = bb - fb;
      r = r < 0 ? 0 : r;
      g = g < 0 ? 0 : g;
      bl = bl < 0 ? 0 : bl;
      break;
    default:
      r = br + (fr >> 2);
      g = bg + (fg >> 2);
      bl = bb + (fb >> 2);
      r = r > 31 ? 31 : r;
      g = g > 31 ? 31 : g;
      bl = bl > 31 ? 31 : bl;
      break;
  }
  return (u16)(r | (g << 5) | (bl << 10));
}

// Float to int toward zero with the x86 answer (INT_MIN) for values out of
// range, so wild perspective quotients stay deterministic instead of undefined.
inline int sw_trunc(float f) {
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return INT_MIN;
  return (int)f;
}

// n pixels of one colour, sixteen bytes per store (fills and plain spans are
// the bulk of a frame's writes). The part a whole store does not cover is
// written by one more store ending at the last pixel, overlapping pixels that
// already have the colour; runs shorter than eight take two overlapping
// stores of four or two pixels. Most triangle spans are short, and a store per
// leftover pixel cost more than the rest of the span.
inline void sw_fill_pixels(u16* p, int n, u16 colour) {
  typedef u16 V8u __attribute__((vector_size(16)));
  const V8u v = {colour, colour, colour, colour, colour, colour, colour, colour};
  if (n >= 8) {
    int i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(p + i, &v, sizeof v);
    if (i < n) std::memcpy(p + n - 8, &v, sizeof v);
  } else if (n >= 4) {
    std::memcpy(p, &v, 8);
    std::memcpy(p + n - 4, &v, 8);
  } else if (n >= 2) {
    std::memcpy(p, &v, 4);
    std::memcpy(p + n - 2, &v, 4);
  } else if (n == 1) {
    p[0] = colour;
  }
}

// Rows of the 1x VRAM are reported to the dirty-row record; other targets
// only feed presentation.
inline void sw_note_row(const SwRasterTarget& t, int y) {
  if (g_psx_vram_dirty_tracking && t.pixels == g_sw.vram) gpu_vram_dirty_mark_row_impl(y);
}

// Forced inline: the rule below sits in every span loop, and a call per pixel
// costs more than the write itself once a loop grows past the inliner's limits.
#define SW_INLINE inline __attribute__((always_inline))

// The pixel-write rule of every primitive. check_bit and set_bit are 0x8000 or
// 0 (the mask-test and mask-set switches, read once per primitive): a pixel
// whose bit 15 is set stays when the test is on, the new colour is blended
// over the old one when `blend`, and bit 15 goes on at the end. colour() runs
// only for pixels that are written. Returns whether the pixel was written.
template <class ColourFn>
SW_INLINE bool sw_write_pixel(u16* p, u16 check_bit, u16 set_bit, bool blend, int semi_mode,
                              ColourFn colour) {
  const u16 dst = *p;
  if (dst & check_bit) return false;
  u16 c = colour();
  if (blend) c = blend_pixels(dst, c, semi_mode);
  *p = (u16)(c | set_bit);
  return true;
}

// The same rule over vector lanes (V: eight 16-bit lanes): colour(dst) gives
// each lane's new colour, blended or not; the lanes that were written are
// added to *written. Returns the lanes to store.
template <class V, class ColourFn>
SW_INLINE V sw_write_lanes(V dst, V check, V set, ColourFn colour, V* written) {
  const V c = colour(dst) | set;
  const V keep = (dst & check) != V{};
  *written |= ~keep;
  return keep ? dst : c;
}

// Textured pixels: texel 0x0000 is transparent, and only texels with bit 15
// blend (semi_bit is 0x8000 when the primitive blends, else 0). The pixel's
// bit 15 is the texel's OR mask set, as the console writes it, so a sprite's
// marked texels protect their pixels from later mask-checked drawing.
// colour(texel) is the texel's colour after modulation with the texel's own
// bit 15 kept (sw_modulate, SwModTable); blending drops that bit, and a
// texel that blends has it, so the blended pixel gets it back here.
template <class ColourFn>
SW_INLINE bool sw_write_texel(u16* p, u16 texel, u16 check_bit, u16 set_bit, u16 semi_bit,
                              int semi_mode, ColourFn colour) {
  if (texel == 0) return false;
  const u16 blend_bit = texel & semi_bit;  // 0x8000 exactly when this texel blends
  return sw_write_pixel(p, check_bit, (u16)(set_bit | blend_bit), blend_bit != 0, semi_mode,
                        [&]() __attribute__((always_inline)) { return colour(texel); });
}

// Flat-primitive pixel write with the switches of the current state.
SW_INLINE bool sw_put_flat(u16* p, u16 f, bool blend) {
  return sw_write_pixel(p, g_sw.mask_check ? 0x8000 : 0, g_sw.mask_set ? 0x8000 : 0, blend,
                        g_sw.semi_mode, [f]() __attribute__((always_inline)) { return f; });
}

// Modulation factor that leaves a texel unchanged (the 8-bit colour 0x80).
constexpr int kSwModNeutral = 128;

// One 5-bit texel channel lit by an 8-bit colour component, as the console
// does it: (texel x colour) >> 7, saturating at 31. The full 8 bits count,
// so 31 lit by 127 gives 30.
inline int sw_modulate_channel(int texel5, int colour8) {
  const int v = (texel5 * colour8) >> 7;
  return v > 31 ? 31 : v;
}

// Modulated colour of a texel, its bit 15 kept: each channel through
// sw_modulate_channel with its 8-bit factor.
inline u16 sw_modulate(u16 texel, int r, int g, int b) {
  return (u16)(sw_modulate_channel(texel & 31, r) |
               (sw_modulate_channel((texel >> 5) & 31, g) << 5) |
               (sw_modulate_channel((texel >> 10) & 31, b) << 10) | (texel & 0x8000));
}

// sw_modulate of one primitive as lookup tables, so each texel costs three
// lookups instead of three multiplies and clamps. The blue table is indexed
// by the texel's top six bits and carries bit 15 along.
struct SwModTable {
  u16 r[32], g[32], b[64];
  void build(int fr, int fg, int fb) {
    for (int c = 0; c < 32; ++c) {
      r[c] = (u16)sw_modulate_channel(c, fr);
      g[c] = (u16)(sw_modulate_channel(c, fg) << 5);
      b[c] = (u16)(sw_modulate_channel(c, fb) << 10);
      b[c + 32] = (u16)(b[c] | 0x8000);
    }
  }
  SW_INLINE u16 apply(u16 texel) const {
    return r[texel & 31] | g[(texel >> 5) & 31] | b[texel >> 10];
  }
};

// A texture page and CLUT resolved once per primitive, so the per-texel work
// is the window, one or two VRAM reads and no decoding of the page word.
struct SwTexSampler {
  const u16* vram;
  unsigned page_x;   // texel column 0 of the page
  unsigned row_add;  // 0 or 256
  int depth;         // 0 4-bit, 1 8-bit, 2 15-bit
  const u16* clut_row;
  unsigned clut_x;
  unsigned and_x, or_x, and_y, or_y;  // texture window as masks

  void bind(int page, int clut_x_, int clut_y) {
    vram = g_sw.vram;
    page_x = (unsigned)(page & 15) * 64;
    row_add = (page & 0x10) ? 256 : 0;
    depth = (page & 0x100) ? 2 : ((page >> 7) & 3);
    clut_row = vram + (clut_y & 511) * kSwVramWidth;
    clut_x = (unsigned)clut_x_;
    and_x = ~(unsigned)(g_sw.tw_mask_x * 8);
    or_x = (unsigned)((g_sw.tw_off_x & g_sw.tw_mask_x) * 8);
    and_y = ~(unsigned)(g_sw.tw_mask_y * 8);
    or_y = (unsigned)((g_sw.tw_off_y & g_sw.tw_mask_y) * 8);
  }

  // u and v are texel coordinates 0..255; kDepth as in `depth`.
  template <int kDepth>
  u16 fetch_as(unsigned u, unsigned v) const {
    u = (u & and_x) | or_x;
    v = (v & and_y) | or_y;
    const u16* row = vram + ((v + row_add) & 511) * kSwVramWidth;
    if constexpr (kDepth == 2) {
      return row[(page_x + u) & 1023];
    } else if constexpr (kDepth == 1) {
      const unsigned index = (row[(page_x + (u >> 1)) & 1023] >> ((u & 1) * 8)) & 0xFF;
      return clut_row[(clut_x + index) & 1023];
    } else {
      const unsigned index = (row[(page_x + (u >> 2)) & 1023] >> ((u & 3) * 4)) & 0xF;
      return clut_row[(clut_x + index) & 1023];
    }
  }

  u16 fetch(int u, int v) const {
    if (depth == 2) return fetch_as<2>((unsigned)u, (unsigned)v);
    if (depth == 1) return fetch_as<1>((unsigned)u, (unsigned)v);
    return fetch_as<0>((unsigned)u, (unsigned)v);
  }
};

u16 texel_fetch(int u, int v, int page, int clut_x, int clut_y);
// Bilinear tap of four texels around (u, v), clamped to the texel limits when
// no texture window is set; 0 when the base texel is transparent.
u16 texel_fetch_bilinear(const SwTexSampler& s, float u, float v);
u16 texel_fetch_bilinear(int page, int clut_x, int clut_y, float u, float v);
// Sets the texel limits of a triangle about to be drawn filtered.
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]);
// Sets the texel limits from a rectangle's texel span (u0, u0 + w) and (v0, v0 + h).
void sw_rect_uv_limits(int u0, int w, int v0, int h);
// Centre offset added to filtered coordinates for a target of this scale.
inline float sw_filter_offset(int scale) { return 0.5f / (float)scale - 0.015625f; }

SwRasterTarget sw_target_1x();

// Texture source of a textured primitive.
struct SwTexSource {
  int clut_x, clut_y, page;
};

void raster_flat_triangle(const SwRasterTarget& t, const int x[3], const int y[3], u16 colour);
void raster_gouraud_triangle(const SwRasterTarget& t, const int x[3], const int y[3],
                             const u16 c[3]);
// Modulation from the state record; perspective weights used when active.
void raster_textured_triangle(const SwRasterTarget& t, const int x[3], const int y[3],
                              const int u[3], const int v[3], const SwTexSource& tex);
// c holds 24-bit colours.
void raster_shaded_textured_triangle(const SwRasterTarget& t, const int x[3], const int y[3],
                                     const int u[3], const int v[3], const u32 c[3],
                                     const SwTexSource& tex, int raw);
void raster_flat_rect(const SwRasterTarget& t, int x, int y, int w, int h, u16 colour);
void raster_textured_rect(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v,
                          const SwTexSource& tex);
void raster_textured_rect_scaled(const SwRasterTarget& t, int x, int y, int w, int h, int u0,
                                 int v0, int u1, int v1, const SwTexSource& tex);
// One s x s block of a line point, through the pixel-write rule.
void raster_block(const SwRasterTarget& t, int x, int y, u16 colour, bool blend);

// Presentation copies (scaled and native-wide surfaces); none when the
// surface does not exist.
bool sw_scaled_target(SwRasterTarget* out);
bool sw_wide_target(SwRasterTarget* out);
// Where the copies of a primitive go: triangles, rectangles and line points.
void sw_surfaces_triangle_positions(bool wide, const int x[3], const int y[3], int ox[3],
                                    int oy[3]);
void sw_surfaces_line_point(int x, int y, u16 colour, bool blend);
void sw_surfaces_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_surfaces_textured_rect(int x, int y, int w, int h, int u, int v, const SwTexSource& tex);
void sw_surfaces_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      const SwTexSource& tex);
// The s x s block of a 1x pixel in the scaled surface (wrapping); nothing
// without a scaled surface.
void sw_scaled_put_block(int x, int y, u16 pixel);
// Scratch row of scaled blocks for copies (scale x 1024 x scale pixels).
u16* sw_scaled_copy_scratch();
