// Software rasteriser against a plain per-pixel model of its drawing rules:
// thousands of seeded random primitives (every triangle kind, rectangles and
// lines, all blend modes, mask check and set, texture depths, CLUTs, texture
// windows, modulation and perspective weights) are drawn both through the
// backend and through the model, and the two VRAMs must stay identical. The
// model recomputes everything for every pixel on purpose: it is slow and
// obviously right, so any shortcut in the backend that changes a pixel shows.
#include <cstdio>
#include <string>

#include "sw_test_util.h"

namespace {

// Draws primitives twice, through the sw_ calls into g_test_vram and through a slow model into its
// own array, and compares the two arrays. In the model a shape routine visits the covered pixels
// in a fixed order, works out a colour or texel for each, and passes it to a write rule that
// handles clipping, mask and blending. Texels and CLUT entries are read from the same array that
// is being written, so pixel order is part of the result. Drawing state exists on both sides and
// has to be changed in pairs before a draw. A mismatch would spread into later primitives, so the
// tests stop at the first one.
constexpr int kW = 1024, kH = 512;

// The model's own copy of the drawing state (same meaning as the backend's).
struct RefState {
  // The clip limits are inclusive on all four sides, so the defaults cover the whole VRAM.
  int clip_l = 0, clip_t = 0, clip_r = 1023, clip_b = 511;
  int semi = 0, mode = 0;
  int mask_set = 0, mask_check = 0;
  // Window masks and offsets are 5-bit values in units of 8 texels. With both masks at 0 the
  // offsets have no effect.
  int tw_mx = 0, tw_my = 0, tw_ox = 0, tw_oy = 0;
  // A factor of 128 is neutral, because put_textured multiplies and then shifts right by 7.
  int mod_r = 128, mod_g = 128, mod_b = 128, raw = 0;
  bool persp = false;
  // Read only while persp is set; old weights may stay here between triangles.
  float q[3] = {0, 0, 0};
};

// Holds its own VRAM and state. The shape methods never write vram directly: everything goes
// through put_flat or put_textured, so a change to a write rule belongs in those two.
class RefModel {
 public:
  std::vector<u16> vram = std::vector<u16>(kW * kH);
  RefState s;

  // --- Pixel write rules ---
  bool in_target(int x, int y) const {
    // The VRAM bounds are tested as well as the clip area because the callers index vram with y *
    // kW + x straight after this check.
    return x >= 0 && x < kW && y >= 0 && y < kH && x >= s.clip_l && x <= s.clip_r &&
           y >= s.clip_t && y <= s.clip_b;
  }

  // Pixels hold three 5-bit channels, k = 0 in the lowest bits. Bit 15 is the mask bit and is
  // never part of a channel.
  static int chan(u16 p, int k) { return (p >> (5 * k)) & 31; }

  // Works per channel with b as the background. For b = 20 and f = 15 the modes 0 to 3 give 17, 31
  // (35 clamped), 5 and 23. The result has bit 15 clear, so callers must set it again when it is
  // wanted.
  static u16 blend(u16 b, u16 f, int mode) {
    int out[3];
    for (int k = 0; k < 3; ++k) {
      const int bc = chan(b, k), fc = chan(f, k);
      int v;
      if (mode == 0)
        v = (bc + fc) >> 1;
      else if (mode == 1)
        v = std::min(bc + fc, 31);
      else if (mode == 2)
        v = std::max(bc - fc, 0);
      else
        v = std::min(bc + (fc >> 2), 31);
      out[k] = v;
    }
    return (u16)(out[0] | (out[1] << 5) | (out[2] << 10));
  }

  void put_flat(int x, int y, u16 f) {
    if (!in_target(x, y)) return;
    u16& b = vram[y * kW + x];
    // The mask test looks at the pixel already in VRAM, so it has to come before the write and
    // sees what earlier pixels of the same primitive left there.
    if (s.mask_check && (b & 0x8000)) return;
    // Unlike a textured pixel, a flat one blends whenever semi is on, whatever its bit 15.
    // Blending clears that bit; without blending, a bit 15 in the colour reaches VRAM even when
    // mask_set is 0.
    if (s.semi) f = blend(b, f, s.mode);
    if (s.mask_set) f |= 0x8000;
    b = f;
  }

  void put_textured(int x, int y, u16 texel, int r, int g, int bl, bool raw) {
    if (!in_target(x, y)) return;
    // Only the full 16-bit value 0 is transparent. 0x8000 has black channels too, but it is drawn.
    if (texel == 0) return;
    u16& b = vram[y * kW + x];
    if (s.mask_check && (b & 0x8000)) return;
    u16 c;
    if (raw) {
      c = texel & 0x7FFF;
    } else {
      const int f[3] = {r, g, bl};
      int out[3];
      // The product can pass the 5-bit range, hence the clamp: channel 10 with factor 200 gives
      // 2000 >> 7 = 15, while channel 31 with factor 255 gives 61 and is cut to 31.
      for (int k = 0; k < 3; ++k) out[k] = std::min((chan(texel, k) * f[k]) >> 7, 31);
      c = (u16)(out[0] | (out[1] << 5) | (out[2] << 10));
    }
    // Bit 15 of the texel chooses blending pixel by pixel, so one primitive can mix opaque and
    // blended pixels. The same bit is put back on the next line, since both colour paths and blend
    // drop it.
    if ((texel & 0x8000) && s.semi) c = blend(b, c, s.mode);
    if (s.mask_set || (texel & 0x8000)) c |= 0x8000;
    b = c;
  }

  // --- Texel fetch ---
  u16 texel_fetch(int u, int v, int page, int clut_x, int clut_y) const {
    // The window replaces the masked coordinate bits with the offset's bits. With tw_mx = 3, tw_ox
    // = 1 and u = 29, the mask is 24, so 29 keeps 5 and gains 8, giving 13. Offset bits outside
    // the mask are ignored.
    if (s.tw_mx != 0 || s.tw_my != 0) {
      u = (u & ~(s.tw_mx * 8)) | ((s.tw_ox & s.tw_mx) * 8);
      v = (v & ~(s.tw_my * 8)) | ((s.tw_oy & s.tw_my) * 8);
    }
    // Bit 4 of page selects the lower 256 rows, and its low four bits select a column in steps of
    // 64 words.
    const int row = (v + 256 * ((page >> 4) & 1)) & 511;
    const int page_x = (page & 15) * 64;
    // Bit 8 is the upper bit of the depth field, so depths 2 and 3 both read the word directly as
    // a colour and never touch the CLUT.
    if (page & 0x100) return vram[row * kW + ((page_x + u) & 1023)];
    int index;
    // Indexed texels are packed from the low bits up, two per word at depth 1 and four at depth 0.
    // For u = 6 at depth 0 the word is page_x + 1 and the shift is 8. Columns wrap at 1024 instead
    // of running into the next row.
    if (((page >> 7) & 3) == 1) {
      const u16 word = vram[row * kW + ((page_x + u / 2) & 1023)];
      index = (word >> ((u & 1) * 8)) & 0xFF;
    } else {
      const u16 word = vram[row * kW + ((page_x + u / 4) & 1023)];
      index = (word >> ((u & 3) * 4)) & 0xF;
    }
    // The CLUT is an ordinary stretch of one VRAM row and wraps within it: clut_x = 1008 with
    // index 16 reads column 0.
    return vram[(clut_y & 511) * kW + ((clut_x + index) & 1023)];
  }

  // --- Triangle walk: calls pixel(x, y, tri) for every covered pixel ---
  struct Tri {
    // Vertex numbers of the top, middle and bottom corner, then their rows. The long edge runs
    // from vt to vb; the short side is vt to vm, then vm to vb.
    int vt, vm, vb, yt, ym, yb;
    int xl, xs;  // long and short edge x of the current row
  };

  // C++ division rounds toward zero, which is one too high for a negative value with a remainder:
  // -1 / 2^32 gives 0 where the floor is -1. Edges left of column 0 depend on this correction.
  static s64 floor_div_2_32(s64 a) {
    const s64 d = 4294967296LL;
    s64 q = a / d;
    if (a % d != 0 && a < 0) q -= 1;
    return q;
  }

  // Slope in x per row with 32 fraction bits, rounded away from zero. dx = 1 over h = 3 gives
  // 1431655766, just above the exact third, and dx = -1 gives its negative.
  static s64 step(int dx, int h) {
    if (h == 0) return 0;
    s64 k = 0;
    if (dx > 0) k = h - 1;
    if (dx < 0) k = -(h - 1);
    return ((s64)dx * 4294967296LL + k) / h;
  }

  template <class Pixel>
  void walk(const int x[3], const int y[3], Pixel&& pixel) {
    Tri t;
    // Ties in y keep a fixed order, which decides which edge counts as long and so affects
    // interpolation. For y = {5, 5, 2} the top is vertex 2, the middle vertex 1 and the bottom
    // vertex 0.
    const int a = (y[0] <= y[1]) ? 0 : 1, b = 1 - a;
    int c;
    if (y[a] <= y[2]) {
      t.vt = a;
      c = 2;
    } else {
      t.vt = 2;
      c = a;
    }
    if (y[b] <= y[c]) {
      t.vb = c;
      t.vm = b;
    } else {
      t.vb = b;
      t.vm = c;
    }
    t.yt = y[t.vt];
    t.ym = y[t.vm];
    t.yb = y[t.vb];
    // Triangles without height stop here, so the long-edge divisions below always have a positive
    // height.
    if (t.yb <= t.yt) return;
    // The bias is 2048 units short of one whole pixel, which turns the floor into a ceiling: 5.25
    // becomes 6 but 5.0 stays 5. The missing 2048 units absorb the small excess that the rounded
    // slope builds up over the rows, so an edge meant to land on a whole column does not jump to
    // the next.
    const s64 bias = 0xFFFFF800LL;
    // Row yb is not drawn, just as the right end of each span is not.
    for (int yy = t.yt; yy < t.yb; ++yy) {
      if (yy < s.clip_t || yy > s.clip_b || yy < 0) continue;
      const s64 long_start = (s64)x[t.vt] * 4294967296LL + bias;
      t.xl = (int)floor_div_2_32(long_start +
                                 step(x[t.vb] - x[t.vt], t.yb - t.yt) * (s64)(yy - t.yt));
      // Row ym already belongs to the lower half, whose edge starts afresh at the middle vertex.
      // t_short, along_short and the Gouraud code split at the same row and must change together
      // with this test.
      if (yy < t.ym) {
        t.xs = (int)floor_div_2_32(long_start +
                                   step(x[t.vm] - x[t.vt], t.ym - t.yt) * (s64)(yy - t.yt));
      } else {
        const s64 mid_start = (s64)x[t.vm] * 4294967296LL + bias;
        t.xs = (int)floor_div_2_32(mid_start +
                                   step(x[t.vb] - x[t.vm], t.yb - t.ym) * (s64)(yy - t.ym));
      }
      // Clipping narrows only the loop. t.xl and t.xs keep the full span, so a clipped triangle
      // shades its remaining pixels exactly as an unclipped one would.
      const int lo = std::max(std::min(t.xl, t.xs), s.clip_l);
      const int hi = std::min(std::max(t.xl, t.xs) - 1, s.clip_r);
      for (int xx = lo; xx <= hi; ++xx) pixel(xx, yy, t);
    }
  }

  // Row weights of the rules: t along the long edge and along the short edge.
  static float t_long(const Tri& t, int y) { return (float)(y - t.yt) / (float)(t.yb - t.yt); }
  // The weight restarts at the middle vertex. For rows 2, 9 and 30, row 9 gives 0 here while
  // t_long gives 7 / 28 = 0.25.
  static float t_short(const Tri& t, int y) {
    if (y < t.ym) {
      int d = t.ym - t.yt;
      if (d <= 1) d = 1;
      return (float)(y - t.yt) / (float)d;
    }
    int d = t.yb - t.ym;
    if (d <= 1) d = 1;
    return (float)(y - t.ym) / (float)d;
  }
  // Float attribute on the long and short edge of row y.
  static float along_long(const Tri& t, const float a[3], int y) {
    return a[t.vt] + (a[t.vb] - a[t.vt]) * t_long(t, y);
  }
  static float along_short(const Tri& t, const float a[3], int y) {
    if (y < t.ym) return a[t.vt] + (a[t.vm] - a[t.vt]) * t_short(t, y);
    return a[t.vm] + (a[t.vb] - a[t.vm]) * t_short(t, y);
  }
  // Float attribute at pixel x of row y.
  static float at_pixel(const Tri& t, const float a[3], int x, int y) {
    // Weights are measured from the rounded edge columns, not the exact ones, so the leftmost
    // pixel gets the left edge value unchanged. The right column lies outside the span, which
    // keeps f below 1.
    const bool long_left = t.xl <= t.xs;
    const int lx = long_left ? t.xl : t.xs, rx = long_left ? t.xs : t.xl;
    const float al = long_left ? along_long(t, a, y) : along_short(t, a, y);
    const float ar = long_left ? along_short(t, a, y) : along_long(t, a, y);
    const float f = (float)(x - lx) / (rx == lx ? 1.0f : (float)(rx - lx));
    return al + f * (ar - al);
  }

  void flat_triangle(const int x[3], const int y[3], u16 colour) {
    walk(x, y, [&](int xx, int yy, const Tri&) { put_flat(xx, yy, colour); });
  }

  void gouraud_triangle(const int x[3], const int y[3], const u16 c[3]) {
    walk(x, y, [&](int xx, int yy, const Tri& t) {
      int out[3];
      for (int k = 0; k < 3; ++k) {
        const int ct = chan(c[t.vt], k), cm = chan(c[t.vm], k), cb = chan(c[t.vb], k);
        // Each of the three interpolation steps cuts the change, not the sum, to an integer toward
        // zero. From 10 to 3 at weight 0.25 the change is -1.75, cut to -1, which gives 9;
        // flooring the sum would give 8. Merging the steps would alter pixels.
        const int c_long = ct + (int)(t_long(t, yy) * (float)(cb - ct));
        int c_short;
        if (yy < t.ym)
          c_short = ct + (int)(t_short(t, yy) * (float)(cm - ct));
        else
          c_short = cm + (int)(t_short(t, yy) * (float)(cb - cm));
        const bool long_left = t.xl <= t.xs;
        const int lx = long_left ? t.xl : t.xs, rx = long_left ? t.xs : t.xl;
        const int cl = long_left ? c_long : c_short, cr = long_left ? c_short : c_long;
        // No test for equal edges is needed, since walk calls back only for spans at least one
        // pixel wide.
        const float f = (float)(xx - lx) / (float)(rx - lx);
        out[k] = std::clamp(cl + (int)(f * (float)(cr - cl)), 0, 31);
      }
      put_flat(xx, yy, (u16)(out[0] | (out[1] << 5) | (out[2] << 10)));
    });
  }

  // c24 null: the stored modulation and raw flag; else per-vertex factors.
  void textured_triangle(const int x[3], const int y[3], const int u[3], const int v[3],
                         const u32* c24, bool raw, int page, int clut_x, int clut_y) {
    // Corners on one line are rejected by comparing the cross products, before any attribute is
    // set up.
    if ((s64)(x[1] - x[0]) * (y[2] - y[0]) == (s64)(x[2] - x[0]) * (y[1] - y[0])) return;
    float fu[3], fv[3], fq[3], fuq[3], fvq[3], fr[3], fg[3], fb[3];
    for (int i = 0; i < 3; ++i) {
      fu[i] = (float)u[i];
      fv[i] = (float)v[i];
      fq[i] = s.q[i];
      // u and v cannot be interpolated directly in perspective, but u*q, v*q and q can, and the
      // division recovers the coordinate. Halfway between u = 0, q = 1 and u = 100, q = 0.25 this
      // gives 12.5 / 0.625 = 20, not 50.
      fuq[i] = (float)u[i] * s.q[i];
      fvq[i] = (float)v[i] * s.q[i];
      if (c24) {
        fr[i] = (float)(c24[i] & 0xFF);
        fg[i] = (float)((c24[i] >> 8) & 0xFF);
        fb[i] = (float)((c24[i] >> 16) & 0xFF);
      }
    }
    walk(x, y, [&](int xx, int yy, const Tri& t) {
      float pu = at_pixel(t, fu, xx, yy), pv = at_pixel(t, fv, xx, yy);
      if (s.persp) {
        const float q = at_pixel(t, fq, xx, yy);
        // Decided for each pixel: with a tiny or negative q, pu and pv keep the affine values
        // computed above.
        if (q > 1e-12f) {
          pu = at_pixel(t, fuq, xx, yy) / q;
          pv = at_pixel(t, fvq, xx, yy) / q;
        }
      }
      // The fraction is cut first and the integer then wraps at 256, so -40 reads column 216 and
      // 300 reads column 44. The fetch stays inside the walk because earlier pixels may have
      // changed the texture.
      const u16 texel = texel_fetch((int)pu & 0xFF, (int)pv & 0xFF, page, clut_x, clut_y);
      if (c24) {
        put_textured(xx, yy, texel, std::clamp((int)at_pixel(t, fr, xx, yy), 0, 255),
                     std::clamp((int)at_pixel(t, fg, xx, yy), 0, 255),
                     std::clamp((int)at_pixel(t, fb, xx, yy), 0, 255), raw);
      } else {
        put_textured(xx, yy, texel, s.mod_r, s.mod_g, s.mod_b, raw);
      }
    });
  }

  // --- Rectangles ---
  void flat_rect(int x, int y, int w, int h, u16 colour) {
    // A zero or negative size runs no iterations; clipping is left to put_flat.
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) put_flat(x + j, y + i, colour);
  }

  void textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                     int page) {
    for (int i = 0; i < h; ++i) {
      for (int j = 0; j < w; ++j) {
        const u16 texel =
            texel_fetch(((u & 0xFF) + j) & 0xFF, ((v & 0xFF) + i) & 0xFF, page, clut_x, clut_y);
        put_textured(x + j, y + i, texel, s.mod_r, s.mod_g, s.mod_b, s.raw != 0);
      }
    }
  }

  void textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                            int clut_x, int clut_y, int page) {
    for (int i = 0; i < h; ++i) {
      for (int j = 0; j < w; ++j) {
        // The end coordinate is not reached: u0 = 10, u1 = 20 over w = 4 reads 10, 12, 15, 17.
        // With the ends swapped it reads 20, 18, 15, 13, because the division rounds toward zero.
        const int tu = ((u0 & 0xFF) + (j * (u1 - u0)) / w) & 0xFF;
        const int tv = ((v0 & 0xFF) + ((v1 - v0) * i) / h) & 0xFF;
        put_textured(x + j, y + i, texel_fetch(tu, tv, page, clut_x, clut_y), s.mod_r, s.mod_g,
                     s.mod_b, s.raw != 0);
      }
    }
  }

  // --- Lines ---
  template <class ColourAt>
  void line_walk(int x0, int y0, int x1, int y1, ColourAt&& colour_at) {
    // Both end points are drawn. Both tests below use the same e2, so one pass can step in x and y
    // together: (0,0)-(3,1) visits (0,0), (1,0), (2,1), (3,1).
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    int err = dx - dy, x = x0, y = y0;
    // k counts steps, including those that land outside VRAM or the clip area, so the shading of a
    // line does not depend on how much of it is visible.
    for (int k = 0;; ++k) {
      if (x >= 0 && x <= 1023 && y >= 0 && y <= 511) put_flat(x, y, colour_at(k));
      if (x == x1 && y == y1) break;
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

  void line(int x0, int y0, int x1, int y1, u16 colour) {
    line_walk(x0, y0, x1, y1, [&](int) { return colour; });
  }

  void shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    // n equals the number of steps in line_walk, so the last pixel gets exactly c1. A single point
    // would make it 0, and the next line prevents that division.
    int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    if (n < 2) n = 1;
    line_walk(x0, y0, x1, y1, [&](int k) {
      int out[3];
      for (int ch = 0; ch < 3; ++ch)
        out[ch] = chan(c0, ch) + (k * (chan(c1, ch) - chan(c0, ch))) / n;
      return (u16)(out[0] | (out[1] << 5) | (out[2] << 10));
    });
  }
};

// Small deterministic generator, independent of the standard library's
// distributions so the primitive list is the same everywhere.
struct Rng {
  // The state must start nonzero: shifts and XORs turn 0 into 0 for ever.
  u32 s;
  u32 next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // Both ends are included, and hi must not be below lo.
  int in(int lo, int hi) { return lo + (int)(next() % (u32)(hi - lo + 1)); }
  bool chance(int pct) { return (int)(next() % 100) < pct; }
};

// Every draw and state change is made once on the backend and once on ref, with the random values
// stored in variables first so that both sides receive the same ones.
class SwReferenceTest : public SwTest {
 protected:
  RefModel ref;
  Rng rng{0x5EED1234u};
  std::string what;  // the primitive just drawn, for failure messages

  // Random state for the next primitive, set on both sides.
  void random_state() {
    const int l = rng.in(0, 40), t = rng.in(0, 40);
    int r = l + rng.in(0, 80), b = t + rng.in(0, 80);
    if (rng.chance(3)) r = l - 1;  // an inverted area draws nothing
    sw_set_draw_area(l, t, r, b);
    ref.s.clip_l = l;
    ref.s.clip_t = t;
    // The model keeps these limits clamped to VRAM, so r = -1 from l = 0 becomes 0 and leaves
    // column 0 open.
    ref.s.clip_r = std::clamp(r, 0, 1023);
    ref.s.clip_b = std::clamp(b, 0, 511);
    const int semi = rng.chance(40), mode = rng.in(0, 3);
    sw_set_semi_transparency(semi, mode);
    ref.s.semi = semi;
    ref.s.mode = mode;
    const int ms = rng.chance(25), mc = rng.chance(25);
    sw_set_mask_bits(ms, mc);
    ref.s.mask_set = ms;
    ref.s.mask_check = mc;
    u32 tw = 0;
    if (rng.chance(30)) tw = rng.next() & 0xFFFFF;
    sw_set_texture_window(tw);
    // The window word packs four 5-bit fields, mask x, mask y, offset x, offset y, from the low
    // bits up; hence the 20-bit random value.
    ref.s.tw_mx = (int)(tw & 31);
    ref.s.tw_my = (int)((tw >> 5) & 31);
    ref.s.tw_ox = (int)((tw >> 10) & 31);
    ref.s.tw_oy = (int)((tw >> 15) & 31);
    int mr = 128, mg = 128, mb = 128;
    if (rng.chance(60)) {
      mr = rng.in(0, 255);
      mg = rng.in(0, 255);
      mb = rng.in(0, 255);
    }
    const int raw = rng.chance(25);
    sw_set_color_modulation(mr, mg, mb, raw);
    ref.s.mod_r = mr;
    ref.s.mod_g = mg;
    ref.s.mod_b = mb;
    ref.s.raw = raw;
  }

  // The range begins below 0 and stays near the top left corner, so shapes cross the VRAM edge and
  // keep overlapping earlier ones, which exercises blending and the mask check.
  int coord() { return rng.in(-12, 100); }
  u16 colour() { return (u16)rng.next(); }
  int texcoord() { return rng.chance(90) ? rng.in(0, 255) : rng.in(-40, 300); }
  // Texture pages both inside the drawn corner (texels change as it is drawn)
  // and elsewhere; any depth, including the reserved value 3.
  int page() {
    static const int kPages[] = {0, 1, 5, 8, 0x10 | 3, 15};
    return kPages[rng.in(0, 5)] | (rng.in(0, 3) << 7);
  }

  void draw_one(int i) {
    random_state();
    char buf[256];
    const int kind = rng.in(0, 9);
    int x[3], y[3], u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = coord();
      y[k] = coord();
      u[k] = texcoord();
      v[k] = texcoord();
    }
    // Long thin and tiny triangles stress the edge rules more than large ones.
    if (rng.chance(20)) {
      x[1] = x[0] + rng.in(-3, 3);
      y[1] = y[0] + rng.in(-3, 3);
    }
    const int pg = page(), cx = rng.in(0, 63) * 16, cy = rng.in(0, 511);
    switch (kind) {
      case 0: {
        const u16 c = colour();
        std::snprintf(buf, sizeof buf, "flat tri (%d,%d) (%d,%d) (%d,%d) c=%04x", x[0], y[0],
                      x[1], y[1], x[2], y[2], c);
        sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c);
        ref.flat_triangle(x, y, c);
        break;
      }
      case 1: {
        const u16 c[3] = {colour(), colour(), colour()};
        std::snprintf(buf, sizeof buf, "gouraud tri (%d,%d) (%d,%d) (%d,%d) c=%04x %04x %04x",
                      x[0], y[0], x[1], y[1], x[2], y[2], c[0], c[1], c[2]);
        sw_draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
        ref.gouraud_triangle(x, y, c);
        break;
      }
      case 2:
      case 3:
      case 4: {
        const bool shaded = kind == 4;
        const bool persp = rng.chance(25);
        // These factors use all 24 bits, one byte per channel, unlike the 16-bit colours of the
        // untextured kinds.
        const u32 c[3] = {rng.next() & 0xFFFFFF, rng.next() & 0xFFFFFF, rng.next() & 0xFFFFFF};
        // Shaded triangles take their raw flag as an argument. The unshaded kinds use the one
        // stored by random_state.
        const int raw = rng.chance(25);
        if (persp) {
          for (float& q : ref.s.q) q = 0.25f + (float)rng.in(0, 1000) / 400.0f;
          // A vanishing weight leaves pixels near that vertex on affine coordinates.
          static const float kTiny[] = {1e-14f, 1e-11f, 1e-5f};
          if (rng.chance(15)) ref.s.q[rng.in(0, 2)] = kTiny[rng.in(0, 2)];
          // Called only for perspective triangles, and nothing here switches it off again. The
          // comparison therefore expects the weights to serve one triangle, which the model
          // mirrors by clearing persp after the draw.
          sw_set_perspective_triangle(1, ref.s.q[0], ref.s.q[1], ref.s.q[2]);
        }
        ref.s.persp = persp;
        std::snprintf(buf, sizeof buf,
                      "%s tri (%d,%d) (%d,%d) (%d,%d) uv (%d,%d) (%d,%d) (%d,%d) page=%x "
                      "clut=%d,%d persp=%d raw=%d",
                      shaded ? "shaded textured" : "textured", x[0], y[0], x[1], y[1], x[2],
                      y[2], u[0], v[0], u[1], v[1], u[2], v[2], pg, cx, cy, persp,
                      shaded ? raw : ref.s.raw);
        if (shaded) {
          sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1],
                                           c[1], x[2], y[2], u[2], v[2], c[2], (u16)cx, (u16)cy,
                                           (u16)pg, raw);
          ref.textured_triangle(x, y, u, v, c, raw != 0, pg, cx, cy);
        } else {
          sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2],
                                    u[2], v[2], (u16)cx, (u16)cy, (u16)pg);
          ref.textured_triangle(x, y, u, v, nullptr, ref.s.raw != 0, pg, cx, cy);
        }
        ref.s.persp = false;
        break;
      }
      case 5: {
        // Sizes from -2 to 0 are included on purpose: the model then leaves VRAM untouched, and
        // the backend must do the same.
        const int w = rng.in(-2, 70), h = rng.in(-2, 70);
        const u16 c = colour();
        std::snprintf(buf, sizeof buf, "flat rect (%d,%d) %dx%d c=%04x", x[0], y[0], w, h, c);
        sw_draw_flat_rect(x[0], y[0], w, h, c);
        ref.flat_rect(x[0], y[0], w, h, c);
        break;
      }
      case 6: {
        const int w = rng.in(-2, 70), h = rng.in(-2, 70);
        std::snprintf(buf, sizeof buf, "textured rect (%d,%d) %dx%d uv (%d,%d) page=%x clut=%d,%d",
                      x[0], y[0], w, h, u[0], v[0], pg, cx, cy);
        sw_draw_textured_rect(x[0], y[0], w, h, u[0], v[0], cx, cy, (u16)pg);
        ref.textured_rect(x[0], y[0], w, h, u[0], v[0], cx, cy, pg);
        break;
      }
      case 7: {
        const int w = rng.in(-2, 70), h = rng.in(-2, 70);
        std::snprintf(buf, sizeof buf,
                      "scaled textured rect (%d,%d) %dx%d uv (%d,%d)-(%d,%d) page=%x clut=%d,%d",
                      x[0], y[0], w, h, u[0], v[0], u[1], v[1], pg, cx, cy);
        sw_draw_textured_rect_scaled(x[0], y[0], w, h, u[0], v[0], u[1], v[1], (u16)cx,
                                     (u16)cy, (u16)pg);
        if (w >= 1 && h >= 1)
          ref.textured_rect_scaled(x[0], y[0], w, h, u[0], v[0], u[1], v[1], cx, cy, pg);
        break;
      }
      case 8: {
        const u16 c = colour();
        std::snprintf(buf, sizeof buf, "line (%d,%d)-(%d,%d) c=%04x", x[0], y[0], x[1], y[1], c);
        sw_draw_line(x[0], y[0], x[1], y[1], c);
        ref.line(x[0], y[0], x[1], y[1], c);
        break;
      }
      default: {
        const u16 c0 = colour(), c1 = colour();
        std::snprintf(buf, sizeof buf, "shaded line (%d,%d)-(%d,%d) c=%04x %04x", x[0], y[0],
                      x[1], y[1], c0, c1);
        sw_draw_shaded_line(x[0], y[0], c0, x[1], y[1], c1);
        ref.shaded_line(x[0], y[0], c0, x[1], y[1], c1);
        break;
      }
    }
    // Put together after the draw, so a failure message carries the state this primitive was drawn
    // with.
    what = "primitive " + std::to_string(i) + ": " + buf + " (semi " +
           std::to_string(ref.s.semi) + " mode " + std::to_string(ref.s.mode) + ", mask set " +
           std::to_string(ref.s.mask_set) + " check " + std::to_string(ref.s.mask_check) +
           ", area " + std::to_string(ref.s.clip_l) + "," + std::to_string(ref.s.clip_t) + "-" +
           std::to_string(ref.s.clip_r) + "," + std::to_string(ref.s.clip_b) + ")";
  }

  // First differing pixel, or -1.
  int first_difference() const {
    // This runs after every primitive over 1 MiB, so equal arrays are settled by one memcmp and
    // the pixel scan runs only on a mismatch. The index is row * kW + column.
    if (std::memcmp(g_test_vram, ref.vram.data(), sizeof(g_test_vram)) == 0) return -1;
    for (int i = 0; i < kW * kH; ++i)
      if (g_test_vram[i] != ref.vram[i]) return i;
    return -1;
  }
};

TEST_F(SwReferenceTest, RandomPrimitivesMatchThePerPixelModel) {
  // Random VRAM with bit 15 set here and there, on both sides, so mask check,
  // transparency and CLUT contents all vary.
  Rng fill{0xC0FFEEu};
  for (int i = 0; i < kW * kH; ++i) {
    u16 p = (u16)fill.next();
    if (fill.chance(5)) p = 0;  // transparent texels
    g_test_vram[i] = p;
    ref.vram[i] = p;
  }
  constexpr int kPrimitives = 4000;
  for (int i = 0; i < kPrimitives; ++i) {
    draw_one(i);
    // Comparing after each primitive ties a difference to the one that caused it.
    const int d = first_difference();
    if (d >= 0) {
      ADD_FAILURE() << what << "\nfirst difference at (" << d % kW << ", " << d / kW
                    << "): backend " << std::hex << g_test_vram[d] << ", model " << ref.vram[d];
      return;
    }
  }
}

// A texture page under the area being drawn: each pixel's texel must be read
// after the pixels before it were written, so a texture shifted by one texel
// smears the first column across the span, exactly as the model does it.
TEST_F(SwReferenceTest, TexturesUnderTheDrawnAreaSeeEarlierPixels) {
  Rng fill{0xFEEDu};
  for (int i = 0; i < kW * kH; ++i) {
    // The low bit is forced on, so no pixel is 0 and none is skipped as transparent. The draws
    // below copy texels unchanged, so this stays true throughout.
    const u16 p = (u16)(fill.next() | 1);
    g_test_vram[i] = p;
    ref.vram[i] = p;
  }
  // Neutral modulation gives (c * 128) >> 7 = c, the same as raw. That is why the model's triangle
  // can pass raw = true and still match.
  sw_set_color_modulation(128, 128, 128, 0);
  for (int depth = 0; depth < 3; ++depth) {
    const int page = depth << 7;  // page 0: columns and rows from 0
    // At depth 2 a texel is a VRAM pixel, so du = -1 with dv = 0 reads the pixel just written,
    // while du = 1 reads one not yet drawn.
    for (int du = -2; du <= 2; ++du) {
      for (int dv = -1; dv <= 1; ++dv) {
        // On row 5 this triangle covers columns 5 to 19, so with the CLUT at column 8 its entries
        // 0 to 11 can be overwritten while later pixels still use them.
        const int x[3] = {4, 40, 10}, y[3] = {2, 9, 30};
        const int u[3] = {x[0] + du, x[1] + du, x[2] + du}, v[3] = {y[0] + dv, y[1] + dv,
                                                                    y[2] + dv};
        // The CLUT of the indexed depths sits on row 5, inside the drawn rows.
        sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2],
                                  u[2], v[2], 8, 5, (u16)page);
        ref.textured_triangle(x, y, u, v, nullptr, true, page, 8, 5);
        sw_draw_textured_rect(3, 20, 30, 6, 3 + du, 20 + dv, 8, 5, (u16)page);
        ref.textured_rect(3, 20, 30, 6, 3 + du, 20 + dv, 8, 5, page);
        // VRAM is not refilled between rounds, so each one starts from the result of the last.
        const int d = first_difference();
        ASSERT_LT(d, 0) << "depth " << depth << " du " << du << " dv " << dv
                        << ": first difference at (" << d % kW << ", " << d / kW << ")";
      }
    }
  }
}

}  // namespace
