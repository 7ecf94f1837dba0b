// Raster routines of the software backend: triangles, rectangles and line
// blocks drawn into one target with the fixed integer edge rules, so the 1x
// VRAM contents follow from the command stream alone.
#include <algorithm>
#include <cmath>

#include "gpu/sw_raster_internal.h"

// Pixel values depend on every float rounding step of the interpolation, so a
// fused multiply-add must never replace a multiply and an add here.
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

namespace {

// Four span pixels at a time: the per-pixel division dominates the cost, and
// lane-wise IEEE division gives exactly the scalar result.
typedef float V4f __attribute__((vector_size(16)));
typedef int V4i __attribute__((vector_size(16)));

inline V4f splat(float v) { return V4f{v, v, v, v}; }
inline V4i splat_i(int v) { return V4i{v, v, v, v}; }

// Lane-wise clamp to 0..31 with shifts and masks (no vector select needed).
inline V4i clamp31_4(V4i c) {
  c &= ~(c >> 31);                           // negatives to 0
  const V4i over = (splat_i(31) - c) >> 31;  // all ones where c > 31
  return (c & ~over) | (splat_i(31) & over);
}

// f = (x - left x) / (right x - left x) for pixels x .. x + 3.
inline V4f span_f4(int x, int lx, V4f den) {
  const V4i xi = {x - lx, x + 1 - lx, x + 2 - lx, x + 3 - lx};
  return __builtin_convertvector(xi, V4f) / den;
}

}  // namespace

SwRasterTarget sw_target_1x() {
  return SwRasterTarget{g_sw.vram,      kSwVramWidth,  kSwVramHeight,   1,
                        g_sw.draw_left, g_sw.draw_top, g_sw.draw_right, g_sw.draw_bottom};
}

// ---------------------------------------------------------------------------
// Texel fetches

u16 texel_fetch(int u, int v, int page, int clut_x, int clut_y) {
  SwTexSampler s;
  s.bind(page, clut_x, clut_y);
  return s.fetch(u & 0xFF, v & 0xFF);
}

static inline int clamp_tap(int c, int lo, int hi) { return c < lo ? lo : (c > hi ? hi : c); }

u16 texel_fetch_bilinear(const SwTexSampler& s, float u, float v) {
  float fu_floor = std::floor(u), fv_floor = std::floor(v);
  float frac_u = u - fu_floor, frac_v = v - fv_floor;
  int bu = sw_trunc(fu_floor) & 0xFF, bv = sw_trunc(fv_floor) & 0xFF;
  int du = std::abs(sw_trunc(frac_u * 256.0f) - 128);
  int dv = std::abs(sw_trunc(frac_v * 256.0f) - 128);
  if (du > 128) du = 128;
  if (dv > 128) dv = 128;
  int nu = (frac_u < 0.5f ? bu - 1 : bu + 1) & 0xFF;
  int nv = (frac_v < 0.5f ? bv - 1 : bv + 1) & 0xFF;
  // Without a texture window the taps stay inside the primitive's own texels,
  // so neighbouring sprites on the same page do not bleed in.
  if (g_sw.tw_mask_x == 0 && g_sw.tw_mask_y == 0) {
    bu = clamp_tap(bu, g_sw.uv_u_min, g_sw.uv_u_max);
    nu = clamp_tap(nu, g_sw.uv_u_min, g_sw.uv_u_max);
    bv = clamp_tap(bv, g_sw.uv_v_min, g_sw.uv_v_max);
    nv = clamp_tap(nv, g_sw.uv_v_min, g_sw.uv_v_max);
  }
  u16 t0 = s.fetch(bu, bv);
  if (t0 == 0) return 0;
  u16 tv = s.fetch(bu, nv), th = s.fetch(nu, bv), td = s.fetch(nu, nv);
  int w0 = (256 - dv) * (256 - du);
  int wv = tv ? (256 - du) * dv : 0;
  int wh = th ? du * (256 - dv) : 0;
  int wd = td ? du * dv : 0;
  int sum = w0 + wv + wh + wd;
  int r = (w0 * (t0 & 31) + wv * (tv & 31) + wh * (th & 31) + wd * (td & 31)) / sum;
  int g = (w0 * ((t0 >> 5) & 31) + wv * ((tv >> 5) & 31) + wh * ((th >> 5) & 31) +
           wd * ((td >> 5) & 31)) /
          sum;
  int b = (w0 * ((t0 >> 10) & 31) + wv * ((tv >> 10) & 31) + wh * ((th >> 10) & 31) +
           wd * ((td >> 10) & 31)) /
          sum;
  int m = w0 * (t0 >> 15) + wv * (tv >> 15) + wh * (th >> 15) + wd * (td >> 15);
  return (u16)(r | (g << 5) | (b << 10) | (2 * m >= sum ? 0x8000 : 0));
}

u16 texel_fetch_bilinear(int page, int clut_x, int clut_y, float u, float v) {
  SwTexSampler s;
  s.bind(page, clut_x, clut_y);
  return texel_fetch_bilinear(s, u, v);
}

static void store_axis_limits(int m, int M, int* lo, int* hi) {
  if ((m ^ M) < 256) {
    *lo = m & 0xFF;
    *hi = M & 0xFF;
  } else {
    *lo = 0;
    *hi = 255;
  }
}

static int sign_of(s64 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Narrows one axis by the sign of its screen gradient: the texel on the far
// side of the last covered one is never sampled by an edge-exclusive fill.
static void tri_axis_limits(const int x[3], const int y[3], const int c[3], int* lo, int* hi) {
  int m = std::min({c[0], c[1], c[2]});
  int M = std::max({c[0], c[1], c[2]});
  if (!g_sw.perspective_active) {
    s64 nx = (s64)c[0] * (y[1] - y[2]) + (s64)c[1] * (y[2] - y[0]) + (s64)c[2] * (y[0] - y[1]);
    s64 ny = (s64)c[0] * (x[2] - x[1]) + (s64)c[1] * (x[0] - x[2]) + (s64)c[2] * (x[1] - x[0]);
    s64 a = (s64)(x[1] - x[0]) * (y[2] - y[0]);
    s64 b = (s64)(x[2] - x[0]) * (y[1] - y[0]);
    int g = 0;
    if (a != b) {
      if (nx == 0)
        g = sign_of(ny);
      else if (ny == 0)
        g = sign_of(nx);
    }
    if (a < b) g = -g;
    if (g > 0 && M > m) M -= 1;
    if (g < 0 && M > m) m += 1;
  }
  store_axis_limits(m, M, lo, hi);
}

void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
  tri_axis_limits(x, y, u, &g_sw.uv_u_min, &g_sw.uv_u_max);
  tri_axis_limits(x, y, v, &g_sw.uv_v_min, &g_sw.uv_v_max);
}

static void rect_axis_limits(int c0, int w, int* lo, int* hi) {
  int c1 = c0 + w;
  int m = std::min(c0, c1), M = std::max(c0, c1);
  if (w > 0) M -= 1;
  if (w < 0 && m < M) m += 1;
  store_axis_limits(m, M, lo, hi);
}

void sw_rect_uv_limits(int u0, int w, int v0, int h) {
  rect_axis_limits(u0, w, &g_sw.uv_u_min, &g_sw.uv_u_max);
  rect_axis_limits(v0, h, &g_sw.uv_v_min, &g_sw.uv_v_max);
}

// ---------------------------------------------------------------------------
// Triangle setup: three edges in 32.32 fixed point, rows top-inclusive and
// bottom-exclusive, spans left-inclusive and right-exclusive.

namespace {

// Edges start just under one pixel right of their vertex, and steps round away
// from zero, so a span's integer ends match the hardware's fill convention.
constexpr s64 kEdgeBias = 0xFFFFF800LL;

s64 edge_step(int dx, int h) {
  if (h == 0) return 0;
  s64 num = (s64)dx * 4294967296LL;
  if (dx > 0)
    num += h - 1;
  else if (dx < 0)
    num -= h - 1;
  return num / h;
}

struct TriWalk {
  int vt, vm, vb;  // vertex indices of top, middle, bottom
  int yt, ym, yb;
  s64 long_start, long_step, up_step, lo_start, lo_step;
  int y_first, y_last;  // rows to visit, inclusive
  int clip_l, clip_r;   // columns allowed, inclusive
};

bool tri_setup(const SwRasterTarget& t, const int x[3], const int y[3], TriWalk& w) {
  // The comparison order fixes which vertex wins ties (v0 before v1 before v2).
  int a = (y[0] <= y[1]) ? 0 : 1;
  int b = 1 - a;
  int top, c;
  if (y[a] <= y[2]) {
    top = a;
    c = 2;
  } else {
    top = 2;
    c = a;
  }
  int bottom, middle;
  if (y[b] <= y[c]) {
    bottom = c;
    middle = b;
  } else {
    bottom = b;
    middle = c;
  }
  w.vt = top;
  w.vm = middle;
  w.vb = bottom;
  w.yt = y[top];
  w.ym = y[middle];
  w.yb = y[bottom];
  if (w.yb <= w.yt) return false;
  w.long_start = (s64)x[top] * 4294967296LL + kEdgeBias;
  w.long_step = edge_step(x[bottom] - x[top], w.yb - w.yt);
  w.up_step = edge_step(x[middle] - x[top], w.ym - w.yt);
  w.lo_start = (s64)x[middle] * 4294967296LL + kEdgeBias;
  w.lo_step = edge_step(x[bottom] - x[middle], w.yb - w.ym);
  w.y_first = std::max({w.yt, t.clip_top, 0});
  w.y_last = std::min({w.yb - 1, t.clip_bottom, t.height - 1});
  w.clip_l = std::max(t.clip_left, 0);
  w.clip_r = std::min(t.clip_right, t.width - 1);
  return w.y_first <= w.y_last && w.clip_l <= w.clip_r;
}

// Edge x values of one row.
inline void tri_row(const TriWalk& w, int y, int* xl, int* xs) {
  *xl = (int)((w.long_start + w.long_step * (s64)(y - w.yt)) >> 32);
  if (y < w.ym)
    *xs = (int)((w.long_start + w.up_step * (s64)(y - w.yt)) >> 32);
  else
    *xs = (int)((w.lo_start + w.lo_step * (s64)(y - w.ym)) >> 32);
}

// Interpolation weights of a row along the long edge and the short edge.
struct RowT {
  float t_long, t_short;
  bool upper;
};

inline RowT row_weights(const TriWalk& w, int y) {
  RowT r;
  r.t_long = (float)(y - w.yt) / (float)(w.yb - w.yt);
  r.upper = y < w.ym;
  int d;
  if (r.upper) {
    d = w.ym - w.yt;
    if (d <= 1) d = 1;
    r.t_short = (float)(y - w.yt) / (float)d;
  } else {
    d = w.yb - w.ym;
    if (d <= 1) d = 1;
    r.t_short = (float)(y - w.ym) / (float)d;
  }
  return r;
}

// Float attribute on both edges of a row: a_top + (a_bottom - a_top) * t.
inline float edge_attr_long(const TriWalk& w, const float* a, const RowT& r) {
  return a[w.vt] + (a[w.vb] - a[w.vt]) * r.t_long;
}
inline float edge_attr_short(const TriWalk& w, const float* a, const RowT& r) {
  if (r.upper) return a[w.vt] + (a[w.vm] - a[w.vt]) * r.t_short;
  return a[w.vm] + (a[w.vb] - a[w.vm]) * r.t_short;
}

}  // namespace

void raster_flat_triangle(const SwRasterTarget& t, const int x[3], const int y[3], u16 colour) {
  TriWalk w;
  if (!tri_setup(t, x, y, w)) return;
  const bool blend = g_sw.semi_enabled != 0;
  const bool plain = !blend && !g_sw.mask_check && !g_sw.mask_set;
  for (int yy = w.y_first; yy <= w.y_last; ++yy) {
    int xl, xs;
    tri_row(w, yy, &xl, &xs);
    int x0 = std::max(std::min(xl, xs), w.clip_l);
    int x1 = std::min(std::max(xl, xs) - 1, w.clip_r);
    if (x0 > x1) continue;
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    if (plain) {
      std::fill(row + x0, row + x1 + 1, colour);
      wrote = true;
    } else {
      for (int xx = x0; xx <= x1; ++xx) wrote |= sw_put_flat(row + xx, colour, blend);
    }
    if (wrote) sw_note_row(t, yy);
  }
}

void raster_gouraud_triangle(const SwRasterTarget& t, const int x[3], const int y[3],
                             const u16 c[3]) {
  TriWalk w;
  if (!tri_setup(t, x, y, w)) return;
  int ch[3][3];  // [channel][vertex]
  for (int v = 0; v < 3; ++v) {
    ch[0][v] = c[v] & 31;
    ch[1][v] = (c[v] >> 5) & 31;
    ch[2][v] = (c[v] >> 10) & 31;
  }
  const bool blend = g_sw.semi_enabled != 0;
  const bool plain = !blend && !g_sw.mask_check && !g_sw.mask_set;
  for (int yy = w.y_first; yy <= w.y_last; ++yy) {
    int xl, xs;
    tri_row(w, yy, &xl, &xs);
    int x0 = std::max(std::min(xl, xs), w.clip_l);
    int x1 = std::min(std::max(xl, xs) - 1, w.clip_r);
    if (x0 > x1) continue;
    RowT r = row_weights(w, yy);
    int cl[3], cs[3];
    for (int k = 0; k < 3; ++k) {
      const int* cv = ch[k];
      cl[k] = cv[w.vt] + (int)(r.t_long * (float)(cv[w.vb] - cv[w.vt]));
      if (r.upper)
        cs[k] = cv[w.vt] + (int)(r.t_short * (float)(cv[w.vm] - cv[w.vt]));
      else
        cs[k] = cv[w.vm] + (int)(r.t_short * (float)(cv[w.vb] - cv[w.vm]));
    }
    // The left end is the edge with the smaller x, the long edge on a tie.
    const bool long_left = xl <= xs;
    const int lx = long_left ? xl : xs, rx = long_left ? xs : xl;
    const int* cL = long_left ? cl : cs;
    const int* cR = long_left ? cs : cl;
    const V4f den = splat((float)(rx - lx));
    const V4f dr = splat((float)(cR[0] - cL[0])), dg = splat((float)(cR[1] - cL[1])),
              db = splat((float)(cR[2] - cL[2]));
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    for (int xx = x0; xx <= x1; xx += 4) {
      const V4f f = span_f4(xx, lx, den);
      const V4i r4 = clamp31_4(splat_i(cL[0]) + __builtin_convertvector(f * dr, V4i));
      const V4i g4 = clamp31_4(splat_i(cL[1]) + __builtin_convertvector(f * dg, V4i));
      const V4i b4 = clamp31_4(splat_i(cL[2]) + __builtin_convertvector(f * db, V4i));
      const V4i px4 = r4 | (g4 << 5) | (b4 << 10);
      const int n = std::min(4, x1 - xx + 1);
      if (plain) {
        for (int k = 0; k < n; ++k) row[xx + k] = (u16)px4[k];
        wrote = true;
      } else {
        for (int k = 0; k < n; ++k) wrote |= sw_put_flat(row + xx + k, (u16)px4[k], blend);
      }
    }
    if (wrote) sw_note_row(t, yy);
  }
}

namespace {

// VRAM word and bit shift of four texels (coordinates taken & 0xFF), the
// vector form of SwTexSampler::fetch_as up to the VRAM read.
template <int kDepth>
inline void texel_addr4(const SwTexSampler& s, V4i iu, V4i iv, V4i* word, V4i* shift) {
  const V4i u = ((iu & splat_i(0xFF)) & splat_i((int)s.and_x)) | splat_i((int)s.or_x);
  const V4i v = ((iv & splat_i(0xFF)) & splat_i((int)s.and_y)) | splat_i((int)s.or_y);
  const V4i row = ((v + splat_i((int)s.row_add)) & splat_i(511)) << 10;
  const V4i px = splat_i((int)s.page_x);
  if constexpr (kDepth == 2) {
    *word = row | ((px + u) & splat_i(1023));
  } else if constexpr (kDepth == 1) {
    *word = row | ((px + (u >> 1)) & splat_i(1023));
    *shift = (u & splat_i(1)) << 3;
  } else {
    *word = row | ((px + (u >> 2)) & splat_i(1023));
    *shift = (u & splat_i(3)) << 2;
  }
}

// Attribute slots of a textured triangle, interpolated in float.
enum TexAttr { A_U, A_V, A_Q, A_UQ, A_VQ, A_R, A_G, A_B, A_COUNT };

// kDepth: texture colour depth 0..2 for point sampling, -1 for bilinear taps.
// small_uv: every vertex coordinate is far inside the int range, so affine
// coordinates convert four at a time without the range check.
template <bool kPersp, bool kShaded, int kDepth>
void textured_triangle_impl(const SwRasterTarget& t, const TriWalk& w, const float attr[A_COUNT][3],
                            const SwTexSampler& smp_in, bool raw, bool small_uv) {
  constexpr int kFirst = A_U;
  constexpr int kLast = kShaded ? A_B : (kPersp ? A_VQ : A_V);
  const SwTexSampler smp = smp_in;
  const int mr = g_sw.mod_r, mg = g_sw.mod_g, mb = g_sw.mod_b;
  // Factor 16 leaves a texel unchanged, so neutral modulation takes the raw path.
  if (!kShaded && mr == 16 && mg == 16 && mb == 16) raw = true;
  // Raw texels over no mask test and no blending are a plain store.
  const bool plain = !kShaded && raw && !g_sw.mask_check && !g_sw.semi_enabled;
  const u16 set_bit = g_sw.mask_set ? 0x8000 : 0;
  SwModTable mod;
  if (!kShaded && !raw) mod.build(mr, mg, mb);
  const float off = sw_filter_offset(t.scale);
  for (int yy = w.y_first; yy <= w.y_last; ++yy) {
    int xl, xs;
    tri_row(w, yy, &xl, &xs);
    int x0 = std::max(std::min(xl, xs), w.clip_l);
    int x1 = std::min(std::max(xl, xs) - 1, w.clip_r);
    if (x0 > x1) continue;
    RowT r = row_weights(w, yy);
    float left[A_COUNT] = {}, delta[A_COUNT] = {};
    const bool long_left = xl <= xs;
    for (int k = kFirst; k <= kLast; ++k) {
      if (!kPersp && k >= A_Q && k <= A_VQ) continue;
      float a_long = edge_attr_long(w, attr[k], r);
      float a_short = edge_attr_short(w, attr[k], r);
      float aL = long_left ? a_long : a_short, aR = long_left ? a_short : a_long;
      left[k] = aL;
      delta[k] = aR - aL;
    }
    const int lx = long_left ? xl : xs, rx = long_left ? xs : xl;
    const V4f den = splat((rx == lx) ? 1.0f : (float)(rx - lx));
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    for (int xx = x0; xx <= x1; xx += 4) {
      const V4f f = span_f4(xx, lx, den);
      V4f u = splat(left[A_U]) + f * splat(delta[A_U]);
      V4f v = splat(left[A_V]) + f * splat(delta[A_V]);
      if constexpr (kPersp) {
        const V4f q = splat(left[A_Q]) + f * splat(delta[A_Q]);
        const V4f pu = (splat(left[A_UQ]) + f * splat(delta[A_UQ])) / q;
        const V4f pv = (splat(left[A_VQ]) + f * splat(delta[A_VQ])) / q;
        for (int k = 0; k < 4; ++k) {
          if (q[k] > 1e-12f) {
            u[k] = pu[k];
            v[k] = pv[k];
          }
        }
      }
      V4i fr = {}, fg = {}, fb = {};
      if constexpr (kShaded) {
        fr = __builtin_convertvector(splat(left[A_R]) + f * splat(delta[A_R]), V4i);
        fg = __builtin_convertvector(splat(left[A_G]) + f * splat(delta[A_G]), V4i);
        fb = __builtin_convertvector(splat(left[A_B]) + f * splat(delta[A_B]), V4i);
      }
      V4i iu = {}, iv = {};
      if constexpr (kDepth >= 0) {
        if (!kPersp && small_uv) {
          iu = __builtin_convertvector(u, V4i);
          iv = __builtin_convertvector(v, V4i);
        } else {
          for (int k = 0; k < 4; ++k) {
            iu[k] = sw_trunc(u[k]);
            iv[k] = sw_trunc(v[k]);
          }
        }
      }
      V4i word = {}, shift = {};
      if constexpr (kDepth >= 0) texel_addr4<kDepth>(smp, iu, iv, &word, &shift);
      const int n = std::min(4, x1 - xx + 1);
      for (int k = 0; k < n; ++k) {
        u16 texel;
        if constexpr (kDepth < 0) {
          texel = texel_fetch_bilinear(smp, u[k] + off, v[k] + off);
        } else if constexpr (kDepth == 2) {
          texel = smp.vram[word[k]];
        } else {
          const unsigned index = (smp.vram[word[k]] >> shift[k]) & (kDepth == 1 ? 0xFF : 0xF);
          texel = smp.clut_row[(smp.clut_x + index) & 1023];
        }
        if (plain) {
          if (texel) {
            row[xx + k] = (u16)((texel & 0x7FFF) | set_bit);
            wrote = true;
          }
          continue;
        }
        if (texel == 0) continue;
        u16 c;
        if (raw)
          c = texel & 0x7FFF;
        else if constexpr (kShaded)
          c = sw_modulate(texel, sw_clamp31(fr[k]), sw_clamp31(fg[k]), sw_clamp31(fb[k]));
        else
          c = mod.apply(texel);
        wrote |= sw_put_texel(row + xx + k, texel, c);
      }
    }
    if (wrote) sw_note_row(t, yy);
  }
}

template <bool kPersp, bool kShaded>
void dispatch_depth(int depth, const SwRasterTarget& t, const TriWalk& w,
                    const float attr[A_COUNT][3], const SwTexSampler& smp, bool raw,
                    bool small_uv) {
  switch (depth) {
    case 0:
      textured_triangle_impl<kPersp, kShaded, 0>(t, w, attr, smp, raw, small_uv);
      break;
    case 1:
      textured_triangle_impl<kPersp, kShaded, 1>(t, w, attr, smp, raw, small_uv);
      break;
    case 2:
      textured_triangle_impl<kPersp, kShaded, 2>(t, w, attr, smp, raw, small_uv);
      break;
    default:
      textured_triangle_impl<kPersp, kShaded, -1>(t, w, attr, smp, raw, small_uv);
      break;
  }
}

void dispatch_textured(bool persp, bool shaded, int depth, const SwRasterTarget& t,
                       const TriWalk& w, const float attr[A_COUNT][3], const SwTexSampler& smp,
                       bool raw, bool small_uv) {
  if (persp) {
    if (shaded)
      dispatch_depth<true, true>(depth, t, w, attr, smp, raw, small_uv);
    else
      dispatch_depth<true, false>(depth, t, w, attr, smp, raw, small_uv);
  } else {
    if (shaded)
      dispatch_depth<false, true>(depth, t, w, attr, smp, raw, small_uv);
    else
      dispatch_depth<false, false>(depth, t, w, attr, smp, raw, small_uv);
  }
}

void textured_triangle(const SwRasterTarget& t, const int x[3], const int y[3], const int u[3],
                       const int v[3], const u32* c24, const SwTexSource& tex, bool raw) {
  TriWalk w;
  if (!tri_setup(t, x, y, w)) return;
  float attr[A_COUNT][3] = {};
  const bool persp = g_sw.perspective_active != 0;
  for (int i = 0; i < 3; ++i) {
    attr[A_U][i] = (float)u[i];
    attr[A_V][i] = (float)v[i];
    if (persp) {
      attr[A_Q][i] = g_sw.persp_q[i];
      attr[A_UQ][i] = (float)u[i] * g_sw.persp_q[i];
      attr[A_VQ][i] = (float)v[i] * g_sw.persp_q[i];
    }
    if (c24) {
      attr[A_R][i] = (float)((c24[i] >> 3) & 0x1F);
      attr[A_G][i] = (float)((c24[i] >> 11) & 0x1F);
      attr[A_B][i] = (float)((c24[i] >> 19) & 0x1F);
    }
  }
  SwTexSampler smp;
  smp.bind(tex.page, tex.clut_x, tex.clut_y);
  bool small_uv = true;
  for (int i = 0; i < 3; ++i) {
    small_uv = small_uv && std::abs(u[i]) < (1 << 24) && std::abs(v[i]) < (1 << 24);
  }
  const int depth = g_sw.filter_effective ? -1 : smp.depth;
  dispatch_textured(persp, c24 != nullptr, depth, t, w, attr, smp, raw, small_uv);
}

}  // namespace

void raster_textured_triangle(const SwRasterTarget& t, const int x[3], const int y[3],
                              const int u[3], const int v[3], const SwTexSource& tex) {
  textured_triangle(t, x, y, u, v, nullptr, tex, g_sw.raw_texture != 0);
}

void raster_shaded_textured_triangle(const SwRasterTarget& t, const int x[3], const int y[3],
                                     const int u[3], const int v[3], const u32 c[3],
                                     const SwTexSource& tex, int raw) {
  textured_triangle(t, x, y, u, v, c, tex, raw != 0);
}

// ---------------------------------------------------------------------------
// Rectangles

namespace {

struct RectClip {
  int x0, x1, y0, y1;  // inclusive; empty when x0 > x1 or y0 > y1
};

RectClip rect_clip(const SwRasterTarget& t, int x, int y, int w, int h) {
  RectClip c;
  c.x0 = std::max({x, t.clip_left, 0});
  c.x1 = (int)std::min<s64>({(s64)x + w - 1, (s64)t.clip_right, (s64)t.width - 1});
  c.y0 = std::max({y, t.clip_top, 0});
  c.y1 = (int)std::min<s64>({(s64)y + h - 1, (s64)t.clip_bottom, (s64)t.height - 1});
  return c;
}

}  // namespace

void raster_flat_rect(const SwRasterTarget& t, int x, int y, int w, int h, u16 colour) {
  if (w < 1 || h < 1) return;
  RectClip c = rect_clip(t, x, y, w, h);
  if (c.x0 > c.x1 || c.y0 > c.y1) return;
  const bool blend = g_sw.semi_enabled != 0;
  const bool plain = !blend && !g_sw.mask_check && !g_sw.mask_set;
  for (int yy = c.y0; yy <= c.y1; ++yy) {
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    if (plain) {
      std::fill(row + c.x0, row + c.x1 + 1, colour);
      wrote = true;
    } else {
      for (int xx = c.x0; xx <= c.x1; ++xx) wrote |= sw_put_flat(row + xx, colour, blend);
    }
    if (wrote) sw_note_row(t, yy);
  }
}

void raster_textured_rect(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v,
                          const SwTexSource& tex) {
  if (w < 1 || h < 1) return;
  RectClip c = rect_clip(t, x, y, w, h);
  if (c.x0 > c.x1 || c.y0 > c.y1) return;
  SwTexSampler smp;
  smp.bind(tex.page, tex.clut_x, tex.clut_y);
  const int s = t.scale;
  const int mr = g_sw.mod_r, mg = g_sw.mod_g, mb = g_sw.mod_b;
  const bool raw = g_sw.raw_texture != 0 || (mr == 16 && mg == 16 && mb == 16);
  SwModTable mod;
  if (!raw) mod.build(mr, mg, mb);
  const bool filt = g_sw.filter_effective != 0;
  const float off = sw_filter_offset(s);
  for (int yy = c.y0; yy <= c.y1; ++yy) {
    const int i = yy - y;
    const int tv = ((v & 0xFF) + i / s) & 0xFF;
    const float fv = (float)v + (float)i / (float)s + off;
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    for (int xx = c.x0; xx <= c.x1; ++xx) {
      const int j = xx - x;
      u16 texel;
      if (filt)
        texel = texel_fetch_bilinear(smp, (float)u + (float)j / (float)s + off, fv);
      else
        texel = smp.fetch(((u & 0xFF) + j / s) & 0xFF, tv);
      if (texel)
        wrote |= sw_put_texel(row + xx, texel, raw ? (u16)(texel & 0x7FFF) : mod.apply(texel));
    }
    if (wrote) sw_note_row(t, yy);
  }
}

void raster_textured_rect_scaled(const SwRasterTarget& t, int x, int y, int w, int h, int u0,
                                 int v0, int u1, int v1, const SwTexSource& tex) {
  if (w < 1 || h < 1) return;
  RectClip c = rect_clip(t, x, y, w, h);
  if (c.x0 > c.x1 || c.y0 > c.y1) return;
  SwTexSampler smp;
  smp.bind(tex.page, tex.clut_x, tex.clut_y);
  const int mr = g_sw.mod_r, mg = g_sw.mod_g, mb = g_sw.mod_b;
  const bool raw = g_sw.raw_texture != 0 || (mr == 16 && mg == 16 && mb == 16);
  SwModTable mod;
  if (!raw) mod.build(mr, mg, mb);
  const bool filt = g_sw.filter_effective != 0;
  const float off = sw_filter_offset(t.scale);
  for (int yy = c.y0; yy <= c.y1; ++yy) {
    const int i = yy - y;
    const int tv = ((v0 & 0xFF) + ((v1 - v0) * i) / h) & 0xFF;
    const float fv = (float)(v1 - v0) * (float)i / (float)h + (float)v0 + off;
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    for (int xx = c.x0; xx <= c.x1; ++xx) {
      const int j = xx - x;
      u16 texel;
      if (filt) {
        texel =
            texel_fetch_bilinear(smp, (float)(u1 - u0) * (float)j / (float)w + (float)u0 + off, fv);
      } else {
        texel = smp.fetch(((u0 & 0xFF) + (j * (u1 - u0)) / w) & 0xFF, tv);
      }
      if (texel)
        wrote |= sw_put_texel(row + xx, texel, raw ? (u16)(texel & 0x7FFF) : mod.apply(texel));
    }
    if (wrote) sw_note_row(t, yy);
  }
}

void raster_block(const SwRasterTarget& t, int x, int y, u16 colour, bool blend) {
  RectClip c = rect_clip(t, x, y, t.scale, t.scale);
  for (int yy = c.y0; yy <= c.y1; ++yy) {
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    for (int xx = c.x0; xx <= c.x1; ++xx) wrote |= sw_put_flat(row + xx, colour, blend);
    if (wrote) sw_note_row(t, yy);
  }
}
