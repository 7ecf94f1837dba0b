// Raster routines of the software backend: triangles, rectangles and line
// blocks drawn into one target with the fixed integer edge rules, so the 1x
// VRAM contents follow from the command stream alone.
#include <algorithm>
#include <bit>
#include <vector>
#include <cmath>
#include <cstring>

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

// x - left x of pixels x .. x + 3; the span loops step it by 4 rather than
// rebuilding it lane by lane.
inline V4i span_offsets(int x, int lx) { return V4i{0, 1, 2, 3} + splat_i(x - lx); }

// Four computed 15-bit pixels stored with one 8-byte write.
typedef short V4s __attribute__((vector_size(8)));
inline void store4(u16* p, V4i px) {
  const V4s s = __builtin_convertvector(px, V4s);
  std::memcpy(p, &s, sizeof s);
}

// Eight pixels at a time, one 5-bit channel per lane operation; signed lanes
// so the subtractive mode can go below zero before its clamp.
typedef short V8s __attribute__((vector_size(16)));

inline V8s splat8(int v) { return V8s{(short)v, (short)v, (short)v, (short)v,
                                      (short)v, (short)v, (short)v, (short)v}; }

// blend_pixels for eight lanes; kMode as the semi-transparency mode.
template <int kMode>
inline V8s blend8(V8s b, V8s f) {
  const V8s m = splat8(31);
  V8s out = splat8(0);
  for (int sh = 0; sh <= 10; sh += 5) {
    const V8s bc = (b >> sh) & m, fc = (f >> sh) & m;
    V8s c;
    if constexpr (kMode == 0) {
      c = (bc + fc) >> 1;
    } else if constexpr (kMode == 1) {
      c = bc + fc;
      c = c > m ? m : c;
    } else if constexpr (kMode == 2) {
      c = bc - fc;
      c = c < splat8(0) ? splat8(0) : c;
    } else {
      c = bc + (fc >> 2);
      c = c > m ? m : c;
    }
    out |= c << sh;
  }
  return out;
}

// A run of n pixels of one flat colour through the pixel-write rule; kMode is
// the blend mode, or -1 when the primitive does not blend. Whole groups of
// eight go through vector lanes; the rest one by one with the same rule.
// Returns whether any pixel was written.
template <int kMode>
bool flat_run(u16* p, int n, u16 colour) {
  const V8s set = splat8(g_sw.mask_set ? 0x8000 : 0);
  const V8s check = splat8(g_sw.mask_check ? 0x8000 : 0);
  const V8s f = splat8(colour);
  V8s written = splat8(0);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    V8s b;
    std::memcpy(&b, p + i, sizeof b);
    const V8s out = sw_write_lanes(
        b, check, set,
        [f](V8s dst) __attribute__((always_inline)) {
          if constexpr (kMode >= 0) return blend8<kMode>(dst, f);
          return f;
        },
        &written);
    std::memcpy(p + i, &out, sizeof out);
  }
  bool wrote = false;
  for (int k = 0; k < 8; ++k) wrote |= written[k] != 0;
  for (; i < n; ++i) wrote |= sw_put_flat(p + i, colour, kMode >= 0);
  return wrote;
}

// The modulation table of the given factors, rebuilt only when they change
// (most primitives of a frame share one setting, and a small triangle has few
// more texels than the table has entries). The renderer runs on one thread.
SwModTable s_mod_table;
int s_mod_key[3] = {-1, -1, -1};

// The stored factors leave every texel as it is (raw drawing gives the same
// pixels, without the table).
bool neutral_modulation() {
  return g_sw.mod_r == kSwModNeutral && g_sw.mod_g == kSwModNeutral &&
         g_sw.mod_b == kSwModNeutral;
}

const SwModTable& mod_table(int r, int g, int b) {
  if (r != s_mod_key[0] || g != s_mod_key[1] || b != s_mod_key[2]) {
    s_mod_table.build(r, g, b);
    s_mod_key[0] = r;
    s_mod_key[1] = g;
    s_mod_key[2] = b;
  }
  return s_mod_table;
}

// flat_run with the blend mode chosen once for the primitive.
using FlatRunFn = bool (*)(u16*, int, u16);
inline FlatRunFn flat_run_for_state() {
  if (!g_sw.semi_enabled) return flat_run<-1>;
  switch (g_sw.semi_mode & 3) {
    case 0: return flat_run<0>;
    case 1: return flat_run<1>;
    case 2: return flat_run<2>;
    default: return flat_run<3>;
  }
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

}  // namespace

void raster_flat_triangle(const SwRasterTarget& t, const int x[3], const int y[3], u16 colour) {
  TriWalk w;
  if (!tri_setup(t, x, y, w)) return;
  const bool plain = !g_sw.semi_enabled && !g_sw.mask_check && !g_sw.mask_set;
  const FlatRunFn run = flat_run_for_state();
  for (int yy = w.y_first; yy <= w.y_last; ++yy) {
    int xl, xs;
    tri_row(w, yy, &xl, &xs);
    int x0 = std::max(std::min(xl, xs), w.clip_l);
    int x1 = std::min(std::max(xl, xs) - 1, w.clip_r);
    if (x0 > x1) continue;
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = true;
    if (plain)
      sw_fill_pixels(row + x0, x1 - x0 + 1, colour);
    else
      wrote = run(row + x0, x1 - x0 + 1, colour);
    if (wrote) sw_note_row(t, yy);
  }
}

namespace {

// Gouraud spans without a division per pixel. Pixel j of a span (0 <= j < D,
// D = rx - lx) takes, per channel, cL + trunc(f * dc) with f = j / D in float.
// With a = |dc| <= 31 and D < 16384 the float product f * a lies within
// a * 2^-23 of j * a / D, nearer than 1 / D, the least distance from a ratio
// j * a / D that is not whole to an integer. So the float result is the integer
// quotient floor(j * a / D) everywhere except at whole ratios k, where j / D
// equals k / a and the result depends on (a, k) alone: a few of those pairs
// give k - 1. A span is therefore stepped with integer quotients and
// remainders, and those pixels are patched afterwards.
constexpr int kSteppedSpanMinWidth = 32;     // above every channel difference
constexpr int kSteppedSpanMaxWidth = 16383;  // keeps 2 D - 2 inside a short lane

// Bit k of entry a: the float rule at a pixel whose fraction is exactly k / a
// gives k - 1 rather than k. Found by running the rule itself.
struct ExactRatioShortfalls {
  u32 bits[32];
};

const ExactRatioShortfalls& exact_ratio_shortfalls() {
  static const ExactRatioShortfalls table = [] {
    ExactRatioShortfalls t{};
    for (int a = 1; a < 32; ++a) {
      for (int k = 1; k <= a; ++k) {
        const float f = (float)k / (float)a;
        if (sw_trunc(f * (float)a) < k) t.bits[a] |= 1u << k;
      }
    }
    return t;
  }();
  return table;
}

// Edge colours lie between vertex colours, so their channels stay in 0..31;
// checked anyway, as the stepped form and its table rely on it.
inline bool channel_steps_fit(V4i cl, V4i cr) {
  bool fit = true;
  for (int ch = 0; ch < 3; ++ch) fit &= cl[ch] >= 0 && cl[ch] <= 31 && cr[ch] >= 0 && cr[ch] <= 31;
  return fit;
}

// One channel of a stepped span: remainders of j * a / D for eight pixels,
// their change over eight pixels, and the packed change of a carry.
struct SpanChannel {
  V8s rem, rem_step, carry;
};

// The plain span x0..x1 (at least eight pixels) of a row whose ends are lx
// and lx + den (32 <= den <= kSteppedSpanMaxWidth), with edge colours cl and
// cr (channels 0..31): the same pixels as the per-pixel float rule.
void gouraud_span_stepped(u16* row, int x0, int x1, int lx, int den, V4i cl, V4i cr) {
  typedef unsigned short V8u __attribute__((vector_size(16)));
  const V4i dc = cr - cl;
  const int j0 = x0 - lx;  // 0 unless the span is clipped on the left
  const V8s lane = {0, 1, 2, 3, 4, 5, 6, 7};
  V8s px = splat8(0);
  int px_step = 0;
  auto setup = [&](int ch) {
    const int a = dc[ch] < 0 ? -dc[ch] : dc[ch];  // a < den
    const int sign = dc[ch] < 0 ? -1 : 1;
    int q0 = 0, r0 = 0;
    if (j0 != 0) {
      q0 = j0 * a / den;
      r0 = j0 * a % den;
    }
    // Pixel j0 + i has remainder r0 + i * a before reduction, below 8 den:
    // taking off 4 den, 2 den and den where they fit leaves it below den.
    V8s rem = splat8(r0) + lane * splat8(a), q = splat8(q0);
    for (int m = 4; m >= 1; m >>= 1) {
      if (m * den > r0 + 7 * a) continue;
      const V8s fits = rem >= splat8(m * den);
      rem -= fits & splat8(m * den);
      q += fits & splat8(m);
    }
    const V8s value = splat8(cl[ch]) + (sign < 0 ? -q : q);
    px |= value << (5 * ch);
    int q8 = 0, r8 = 8 * a;
    for (int m = 4; m >= 1; m >>= 1) {
      if (r8 >= m * den) {
        r8 -= m * den;
        q8 += m;
      }
    }
    px_step += sign * q8 * (1 << (5 * ch));
    return SpanChannel{rem, splat8(r8), splat8(sign * (1 << (5 * ch)))};
  };
  SpanChannel red = setup(0), green = setup(1), blue = setup(2);
  // Lanes wrap modulo 2^16 while stepping; every stored lane is a pixel of
  // the span, whose channels all lie in 0..31, so it packs exactly.
  V8u pixels = (V8u)px;
  const V8u step = (V8u)splat8(px_step);
  const V8s last_rem = splat8(den - 1), wrap = splat8(den);
  auto advance = [&](SpanChannel& c) __attribute__((always_inline)) {
    c.rem += c.rem_step;
    const V8s over = c.rem > last_rem;
    c.rem -= over & wrap;
    pixels += (V8u)(over & c.carry);
  };
  int xx = x0;
  for (; xx + 7 <= x1; xx += 8) {
    std::memcpy(row + xx, &pixels, sizeof pixels);
    pixels += step;
    advance(red);
    advance(green);
    advance(blue);
  }
  // The last 0..7 pixels: the first lanes of the next group, in pieces of
  // four, two and one so no store reaches past x1.
  u16 lanes[8];
  std::memcpy(lanes, &pixels, sizeof lanes);
  const int rest = x1 + 1 - xx;
  int k = 0;
  if (rest & 4) {
    std::memcpy(row + xx, lanes, 4 * sizeof(u16));
    k = 4;
  }
  if (rest & 2) {
    std::memcpy(row + xx + k, lanes + k, 2 * sizeof(u16));
    k += 2;
  }
  if (rest & 1) row[xx + k] = lanes[k];
  const ExactRatioShortfalls& shortfalls = exact_ratio_shortfalls();
  for (int ch = 0; ch < 3; ++ch) {
    const int a = dc[ch] < 0 ? -dc[ch] : dc[ch];
    for (u32 bits = shortfalls.bits[a]; bits != 0; bits &= bits - 1) {
      const int ratio = std::countr_zero(bits);
      if (ratio * den % a != 0) continue;
      const int x = lx + ratio * den / a;
      if (x < x0 || x > x1) continue;
      const int one = (dc[ch] < 0 ? -1 : 1) * (1 << (5 * ch));
      row[x] = (u16)(row[x] - one);
    }
  }
}

}  // namespace

void raster_gouraud_triangle(const SwRasterTarget& t, const int x[3], const int y[3],
                             const u16 c[3]) {
  TriWalk w;
  if (!tri_setup(t, x, y, w)) return;
  // One lane per channel (red, green, blue, unused), so a row's edge colours
  // come from one multiply and one conversion per edge; lane-wise IEEE
  // arithmetic gives exactly the scalar per-channel results.
  auto channels = [](u16 v) { return V4i{v & 31, (v >> 5) & 31, (v >> 10) & 31, 0}; };
  const V4i c_top = channels(c[w.vt]), c_mid = channels(c[w.vm]), c_bot = channels(c[w.vb]);
  const V4f d_long = __builtin_convertvector(c_bot - c_top, V4f);
  const V4f d_upper = __builtin_convertvector(c_mid - c_top, V4f);
  const V4f d_lower = __builtin_convertvector(c_bot - c_mid, V4f);
  const bool blend = g_sw.semi_enabled != 0;
  const bool plain = !blend && !g_sw.mask_check && !g_sw.mask_set;
  for (int yy = w.y_first; yy <= w.y_last; ++yy) {
    int xl, xs;
    tri_row(w, yy, &xl, &xs);
    int x0 = std::max(std::min(xl, xs), w.clip_l);
    int x1 = std::min(std::max(xl, xs) - 1, w.clip_r);
    if (x0 > x1) continue;
    RowT r = row_weights(w, yy);
    const V4i cl = c_top + __builtin_convertvector(splat(r.t_long) * d_long, V4i);
    const V4i cs = r.upper ? c_top + __builtin_convertvector(splat(r.t_short) * d_upper, V4i)
                           : c_mid + __builtin_convertvector(splat(r.t_short) * d_lower, V4i);
    // The left end is the edge with the smaller x, the long edge on a tie.
    const bool long_left = xl <= xs;
    const int lx = long_left ? xl : xs, rx = long_left ? xs : xl;
    const V4i cL = long_left ? cl : cs;
    const V4f dc = __builtin_convertvector((long_left ? cs : cl) - cL, V4f);
    const V4f den = splat((float)(rx - lx));
    const V4f dr = splat(dc[0]), dg = splat(dc[1]), db = splat(dc[2]);
    const V4i cl0 = splat_i(cL[0]), cl1 = splat_i(cL[1]), cl2 = splat_i(cL[2]);
    // Pixels xx .. xx + 3, a function of x alone.
    auto pixels4 = [&](int xx) {
      const V4f f = __builtin_convertvector(span_offsets(xx, lx), V4f) / den;
      // The rule clamps each channel to 0..31, but that never changes a value:
      // t and f lie in [0, 1], so both edge colours lie between vertex colours
      // and each pixel between its edge colours.
      const V4i r4 = cl0 + __builtin_convertvector(f * dr, V4i);
      const V4i g4 = cl1 + __builtin_convertvector(f * dg, V4i);
      const V4i b4 = cl2 + __builtin_convertvector(f * db, V4i);
      return r4 | (g4 << 5) | (b4 << 10);
    };
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    const int n = x1 - x0 + 1;
    // Plain spans of a group or more are stepped without a division per
    // pixel (same pixels); the rest, and spans through the mask and blend
    // rules, take the per-pixel rule.
    if (plain && n >= 8 && rx - lx >= kSteppedSpanMinWidth && rx - lx <= kSteppedSpanMaxWidth &&
        channel_steps_fit(cL, long_left ? cs : cl)) {
      gouraud_span_stepped(row, x0, x1, lx, rx - lx, cL, long_left ? cs : cl);
      wrote = true;
    } else if (plain && n >= 4) {
      // Whole groups, then one last group ending at x1 that may overlap the
      // one before: a plain store of the same values twice changes nothing,
      // and the row ends without a data-dependent tail loop.
      for (int xx = x0; xx < x1 - 3; xx += 4) store4(row + xx, pixels4(xx));
      store4(row + x1 - 3, pixels4(x1 - 3));
      wrote = true;
    } else {
      for (int xx = x0; xx <= x1; xx += 4) {
        const V4i px4 = pixels4(xx);
        const int m = std::min(4, x1 - xx + 1);
        if (plain) {
          for (int k = 0; k < m; ++k) row[xx + k] = (u16)px4[k];
          wrote = true;
        } else {
          for (int k = 0; k < m; ++k) wrote |= sw_put_flat(row + xx + k, (u16)px4[k], blend);
        }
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

// Column ranges [a, a + n) wrapping at 1024, against [x0, x1] (x0 <= x1, both
// inside 0..1023).
bool columns_meet(unsigned a, unsigned n, int x0, int x1) {
  a &= 1023;
  const unsigned end = a + n;  // exclusive, may pass 1024
  if (a <= (unsigned)x1 && end > (unsigned)x0) return true;
  return end > 1024 && end - 1024 > (unsigned)x0;
}

// Whether drawing inside rows y0..y1 and columns x0..x1 of the target can
// change a texel or CLUT entry the primitive reads (a texture page inside
// the drawn area). Only then does the order of texel reads and pixel writes
// matter. kDepth as in SwTexSampler; -1 (filtered) counts as the widest.
bool tex_reads_may_change(const SwRasterTarget& t, const SwTexSampler& s, int x0, int x1, int y0,
                          int y1, int depth) {
  if (t.pixels != s.vram) return false;
  const unsigned words = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
  if (y1 >= (int)s.row_add && y0 <= (int)s.row_add + 255 && columns_meet(s.page_x, words, x0, x1))
    return true;
  if (depth == 2) return false;
  const int clut_y = (int)((s.clut_row - s.vram) / kSwVramWidth);
  return clut_y >= y0 && clut_y <= y1 && columns_meet(s.clut_x, depth == 0 ? 16 : 256, x0, x1);
}

// Attribute slots of a textured triangle, interpolated in float.
enum TexAttr { A_U, A_V, A_Q, A_UQ, A_VQ, A_R, A_G, A_B, A_COUNT };

// kDepth: texture colour depth 0..2 for point sampling, -1 for bilinear taps.
// kPlain: unshaded texels over no mask test and no blending, so each pixel is
// a plain store of its opaque texel's (modulated) colour.
// small_uv: every vertex coordinate is far inside the int range, so affine
// coordinates convert four at a time without the range check.
template <bool kPersp, bool kShaded, int kDepth, bool kPlain>
void textured_triangle_impl(const SwRasterTarget& t, const TriWalk& w, const float attr[A_COUNT][3],
                            const SwTexSampler& smp_in, bool raw, bool small_uv) {
  constexpr int kFirst = A_U;
  constexpr int kLast = kShaded ? A_B : (kPersp ? A_VQ : A_V);
  const SwTexSampler smp = smp_in;
  if (!kShaded && neutral_modulation()) raw = true;
  // The write rule's switches as bit masks, read once per primitive: the mask
  // test looks at bit 15 of the pixel there, blending at bit 15 of the texel.
  const u16 set_bit = g_sw.mask_set ? 0x8000 : 0;
  const u16 check_bit = g_sw.mask_check ? 0x8000 : 0;
  const u16 semi_bit = g_sw.semi_enabled ? 0x8000 : 0;
  const int semi_mode = g_sw.semi_mode;
  const SwModTable& mod = mod_table(g_sw.mod_r, g_sw.mod_g, g_sw.mod_b);
  const float off = sw_filter_offset(t.scale);
  const bool feedback =
      tex_reads_may_change(t, smp, w.clip_l, w.clip_r, w.y_first, w.y_last, kDepth);
  // Attributes four to a vector (slots 0-3, then 4-7), so a row's edge values,
  // a_top + (a_bottom - a_top) * t, take one lane-wise multiply and add per
  // edge and group; each lane does exactly the scalar arithmetic of the rule.
  constexpr int kGroups = kLast < 4 ? 1 : 2;
  V4f top[kGroups], d_long[kGroups], d_upper[kGroups], mid[kGroups], d_lower[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    V4f a[3];
    for (int vtx = 0; vtx < 3; ++vtx)
      for (int k = 0; k < 4; ++k) a[vtx][k] = attr[g * 4 + k][vtx];
    top[g] = a[w.vt];
    mid[g] = a[w.vm];
    d_long[g] = a[w.vb] - a[w.vt];
    d_upper[g] = a[w.vm] - a[w.vt];
    d_lower[g] = a[w.vb] - a[w.vm];
  }
  static_assert(kFirst == 0 && A_COUNT == 8, "attribute slots fill two vectors");
  for (int yy = w.y_first; yy <= w.y_last; ++yy) {
    int xl, xs;
    tri_row(w, yy, &xl, &xs);
    int x0 = std::max(std::min(xl, xs), w.clip_l);
    int x1 = std::min(std::max(xl, xs) - 1, w.clip_r);
    if (x0 > x1) continue;
    RowT r = row_weights(w, yy);
    float left[A_COUNT] = {}, delta[A_COUNT] = {};
    const bool long_left = xl <= xs;
    for (int g = 0; g < kGroups; ++g) {
      const V4f a_long = top[g] + d_long[g] * splat(r.t_long);
      const V4f a_short = r.upper ? top[g] + d_upper[g] * splat(r.t_short)
                                  : mid[g] + d_lower[g] * splat(r.t_short);
      const V4f aL = long_left ? a_long : a_short, aR = long_left ? a_short : a_long;
      const V4f d = aR - aL;
      std::memcpy(left + g * 4, &aL, sizeof aL);
      std::memcpy(delta + g * 4, &d, sizeof d);
    }
    const int lx = long_left ? xl : xs, rx = long_left ? xs : xl;
    const V4f den = splat((rx == lx) ? 1.0f : (float)(rx - lx));
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    // Pixels xx .. xx + 3, of which the first m lie in the span.
    auto group = [&](int xx, int m) __attribute__((always_inline)) {
      const V4f f = __builtin_convertvector(span_offsets(xx, lx), V4f) / den;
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
        // The rule clamps the factors to 0..255, which never changes one: as
        // with Gouraud colours, t and f in [0, 1] keep each factor between the
        // vertex factors (lanes past the span's end are never used).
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
      // Each texel is read just before its own pixel is written, so a
      // primitive that samples the rows it draws sees its earlier pixels.
      auto pixel = [&](int k) __attribute__((always_inline)) {
        u16 texel;
        if constexpr (kDepth < 0) {
          texel = texel_fetch_bilinear(smp, u[k] + off, v[k] + off);
        } else if constexpr (kDepth == 2) {
          texel = smp.vram[word[k]];
        } else {
          const unsigned index = (smp.vram[word[k]] >> shift[k]) & (kDepth == 1 ? 0xFF : 0xF);
          texel = smp.clut_row[(smp.clut_x + index) & 1023];
        }
        auto colour = [&](u16 tx) __attribute__((always_inline)) -> u16 {
          if (raw) return tx;
          if constexpr (kShaded) return sw_modulate(tx, fr[k], fg[k], fb[k]);
          return mod.apply(tx);
        };
        // A plain primitive has neither the mask test nor blending.
        if constexpr (kPlain)
          wrote |= sw_write_texel(row + xx + k, texel, 0, set_bit, 0, 0, colour);
        else
          wrote |= sw_write_texel(row + xx + k, texel, check_bit, set_bit, semi_bit, semi_mode,
                                  colour);
      };
      if (m == 4) {
        pixel(0);
        pixel(1);
        pixel(2);
        pixel(3);
      } else {
        for (int k = 0; k < m; ++k) pixel(k);
      }
    };
    if (kPlain && !feedback && x1 - x0 >= 3) {
      // Whole groups, then one last group ending at x1 that may overlap the
      // one before: plain stores of texels the primitive cannot change are
      // the same the second time, and the row ends without a tail loop.
      for (int xx = x0; xx < x1 - 3; xx += 4) group(xx, 4);
      group(x1 - 3, 4);
    } else {
      for (int xx = x0; xx <= x1; xx += 4) group(xx, std::min(4, x1 - xx + 1));
    }
    if (wrote) sw_note_row(t, yy);
  }
}

template <bool kPersp, bool kShaded, int kDepth>
void dispatch_plain(bool plain, const SwRasterTarget& t, const TriWalk& w,
                    const float attr[A_COUNT][3], const SwTexSampler& smp, bool raw,
                    bool small_uv) {
  if (!kShaded && plain)
    textured_triangle_impl<kPersp, kShaded, kDepth, true>(t, w, attr, smp, raw, small_uv);
  else
    textured_triangle_impl<kPersp, kShaded, kDepth, false>(t, w, attr, smp, raw, small_uv);
}

template <bool kPersp, bool kShaded>
void dispatch_depth(int depth, bool plain, const SwRasterTarget& t, const TriWalk& w,
                    const float attr[A_COUNT][3], const SwTexSampler& smp, bool raw,
                    bool small_uv) {
  switch (depth) {
    case 0:
      dispatch_plain<kPersp, kShaded, 0>(plain, t, w, attr, smp, raw, small_uv);
      break;
    case 1:
      dispatch_plain<kPersp, kShaded, 1>(plain, t, w, attr, smp, raw, small_uv);
      break;
    case 2:
      dispatch_plain<kPersp, kShaded, 2>(plain, t, w, attr, smp, raw, small_uv);
      break;
    default:
      dispatch_plain<kPersp, kShaded, -1>(plain, t, w, attr, smp, raw, small_uv);
      break;
  }
}

void dispatch_textured(bool persp, bool shaded, int depth, const SwRasterTarget& t,
                       const TriWalk& w, const float attr[A_COUNT][3], const SwTexSampler& smp,
                       bool raw, bool small_uv) {
  // Texels over no mask test and no blending are plain stores of their
  // (modulated) colour; decided once here so the pixel loop carries no such test.
  const bool plain = !shaded && !g_sw.mask_check && !g_sw.semi_enabled;
  if (persp) {
    if (shaded)
      dispatch_depth<true, true>(depth, plain, t, w, attr, smp, raw, small_uv);
    else
      dispatch_depth<true, false>(depth, plain, t, w, attr, smp, raw, small_uv);
  } else {
    if (shaded)
      dispatch_depth<false, true>(depth, plain, t, w, attr, smp, raw, small_uv);
    else
      dispatch_depth<false, false>(depth, plain, t, w, attr, smp, raw, small_uv);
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
      attr[A_R][i] = (float)(c24[i] & 0xFF);
      attr[A_G][i] = (float)((c24[i] >> 8) & 0xFF);
      attr[A_B][i] = (float)((c24[i] >> 16) & 0xFF);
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
  const bool plain = !g_sw.semi_enabled && !g_sw.mask_check && !g_sw.mask_set;
  const FlatRunFn run = flat_run_for_state();
  for (int yy = c.y0; yy <= c.y1; ++yy) {
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = true;
    if (plain)
      sw_fill_pixels(row + c.x0, c.x1 - c.x0 + 1, colour);
    else
      wrote = run(row + c.x0, c.x1 - c.x0 + 1, colour);
    if (wrote) sw_note_row(t, yy);
  }
}

namespace {

// trunc(j * num / den) for j = j0, j0 + 1, ... (j0 >= 0, den > 0), stepped
// with a quotient and remainder: the exact integer result of the rule without
// a division per pixel.
class DivStep {
 public:
  DivStep(int j0, int num, int den) : den_(den), neg_(num < 0) {
    const s64 n = neg_ ? -(s64)num : (s64)num;
    const s64 a = (s64)j0 * n;
    q_ = a / den;
    r_ = a % den;
    dq_ = n / den;
    dr_ = n % den;
  }
  int value() const { return (int)(neg_ ? -q_ : q_); }
  void next() {
    q_ += dq_;
    r_ += dr_;
    if (r_ >= den_) {
      r_ -= den_;
      ++q_;
    }
  }

 private:
  s64 den_;
  bool neg_;
  s64 q_, r_, dq_, dr_;
};

// The textured write rule (sw_write_texel) with its switches and the stored
// modulation read once per primitive.
struct TexWrite {
  u16 set_bit, check_bit, semi_bit;
  int semi_mode;
  bool raw;
  const SwModTable& mod;

  explicit TexWrite(bool raw_flag)
      : set_bit(g_sw.mask_set ? 0x8000 : 0),
        check_bit(g_sw.mask_check ? 0x8000 : 0),
        semi_bit(g_sw.semi_enabled ? 0x8000 : 0),
        semi_mode(g_sw.semi_mode),
        raw(raw_flag),
        mod(mod_table(g_sw.mod_r, g_sw.mod_g, g_sw.mod_b)) {}

  // No mask test and no blending: a plain store of the texel's colour.
  bool plain() const { return !check_bit && !semi_bit; }
  SW_INLINE u16 colour(u16 texel) const { return raw ? texel : mod.apply(texel); }

  SW_INLINE bool put(u16* p, u16 texel) const {
    return sw_write_texel(p, texel, check_bit, set_bit, semi_bit, semi_mode,
                          [this](u16 tx) __attribute__((always_inline)) { return colour(tx); });
  }
  // put() of a plain primitive.
  SW_INLINE bool put_plain(u16* p, u16 texel) const {
    return sw_write_texel(p, texel, 0, set_bit, 0, 0,
                          [this](u16 tx) __attribute__((always_inline)) { return colour(tx); });
  }
};

// One unfiltered rectangle row: the texel row is fixed, the texel column of
// pixel k is (u_base + du) & 0xFF with du stepped. Each texel is read just
// before its pixel is written, as the per-pixel rule does.
// kUnit: one texel per pixel (du steps by exactly 1), the common unscaled
// case, which needs no stepper at all.
template <int kDepth, bool kPlain, bool kUnit>
bool rect_row(const SwTexSampler& s, unsigned tv, u16* dst, int n, unsigned u_base, DivStep du,
              const TexWrite& tw) {
  const unsigned vw = (tv & s.and_y) | s.or_y;
  const u16* trow = s.vram + ((vw + s.row_add) & 511) * kSwVramWidth;
  if constexpr (kUnit) u_base += (unsigned)du.value();
  bool wrote = false;
  for (int k = 0; k < n; ++k) {
    unsigned u;
    if constexpr (kUnit) {
      u = (((u_base + (unsigned)k) & 0xFF) & s.and_x) | s.or_x;
    } else {
      u = (((u_base + (unsigned)du.value()) & 0xFF) & s.and_x) | s.or_x;
      du.next();
    }
    u16 texel;
    if constexpr (kDepth == 2) {
      texel = trow[(s.page_x + u) & 1023];
    } else if constexpr (kDepth == 1) {
      const unsigned index = (trow[(s.page_x + (u >> 1)) & 1023] >> ((u & 1) * 8)) & 0xFF;
      texel = s.clut_row[(s.clut_x + index) & 1023];
    } else {
      const unsigned index = (trow[(s.page_x + (u >> 2)) & 1023] >> ((u & 3) * 4)) & 0xF;
      texel = s.clut_row[(s.clut_x + index) & 1023];
    }
    if constexpr (kPlain)
      wrote |= tw.put_plain(dst + k, texel);
    else
      wrote |= tw.put(dst + k, texel);
  }
  return wrote;
}

using RectRowFn = bool (*)(const SwTexSampler&, unsigned, u16*, int, unsigned, DivStep,
                           const TexWrite&);

template <bool kPlain, bool kUnit>
RectRowFn rect_row_for_depth(int depth) {
  if (depth == 2) return rect_row<2, kPlain, kUnit>;
  if (depth == 1) return rect_row<1, kPlain, kUnit>;
  return rect_row<0, kPlain, kUnit>;
}

// unit: the texel column advances by exactly one per pixel.
RectRowFn rect_row_for(int depth, bool plain, bool unit) {
  if (unit)
    return plain ? rect_row_for_depth<true, true>(depth) : rect_row_for_depth<false, true>(depth);
  return plain ? rect_row_for_depth<true, false>(depth) : rect_row_for_depth<false, false>(depth);
}

}  // namespace

namespace {

// A plain rectangle on a scaled target (s = kScale > 1): pixel column j shows
// texel column (u + j / s) and row i texel row (v + i / s), so each texel row
// is decoded once into a line of colours that its s target rows take, s pixels
// per texel. The texture is read from VRAM, never from the scaled target, so
// decoding ahead of the writes reads what the per-pixel rule reads. The line
// starts at the first pixel of the first texel, left of the clip when that
// texel is cut, so every texel fills exactly s entries.
// kScale copies of v from p, in one store where kScale is 2 or 4.
template <int kScale>
inline void put_copies(u16* p, u16 v) {
  if constexpr (kScale == 4) {
    const u64 w = v * 0x0001000100010001ull;
    std::memcpy(p, &w, sizeof w);
  } else if constexpr (kScale == 2) {
    const u32 w = v * 0x00010001u;
    std::memcpy(p, &w, sizeof w);
  } else {
    for (int r = 0; r < kScale; ++r) p[r] = v;
  }
}

template <int kDepth, int kScale>
void scaled_plain_rect(const SwRasterTarget& t, const RectClip& c, int x, int y, int u, int v,
                       const SwTexSampler& smp_in, const TexWrite& tw) {
  // Texels beside their colours (0 = transparent); 16-bit entries only, so
  // the stores cannot alias the sampler's fields and they stay in registers.
  static std::vector<u16> s_colours;
  static std::vector<u16> s_texels;
  static std::vector<u16> s_row_texels;
  constexpr int s = kScale;
  const SwTexSampler smp = smp_in;
  const int n = c.x1 - c.x0 + 1;
  const int j0 = c.x0 - x;
  const int lead = j0 % s;  // pixels of the first texel left of the clip
  const int texels = (lead + n + s - 1) / s;
  s_colours.resize((size_t)texels * s);
  s_texels.resize((size_t)texels * s);
  u16* colours = s_colours.data();
  u16* texel_line = s_texels.data();
  s_row_texels.resize((size_t)texels);
  u16* row_texels = s_row_texels.data();
  for (int yy = c.y0; yy <= c.y1;) {
    const int i = (yy - y) / s;
    const int last_row = std::min(c.y1, y + (i + 1) * s - 1);
    const unsigned tv = (unsigned)((v & 0xFF) + i) & 0xFF;
    unsigned tu = (unsigned)((u & 0xFF) + j0 / s) & 0xFF;
    int opaque = 0;
    for (int k = 0; k < texels; ++k, tu = (tu + 1) & 0xFF) {
      const u16 texel = smp.fetch_as<kDepth>(tu, tv);
      row_texels[k] = texel;
      opaque += texel != 0;
    }
    const bool any = opaque != 0, all = opaque == texels;
    for (int k = 0; k < texels; ++k)
      put_copies<s>(colours + k * s, (u16)(tw.colour(row_texels[k]) | tw.set_bit));
    if (any && !all)
      for (int k = 0; k < texels; ++k) put_copies<s>(texel_line + k * s, row_texels[k]);
    for (; yy <= last_row; ++yy) {
      u16* row = t.pixels + (size_t)yy * t.width + c.x0;
      if (all) {
        std::memcpy(row, colours + lead, (size_t)n * sizeof(u16));
      } else if (any) {
        for (int k = 0; k < n; ++k)
          if (texel_line[lead + k] != 0) row[k] = colours[lead + k];
      }
      if (any) sw_note_row(t, yy);
    }
  }
}

template <int kDepth>
void scaled_plain_rect_for_scale(const SwRasterTarget& t, const RectClip& c, int x, int y, int u,
                                 int v, const SwTexSampler& smp, const TexWrite& tw) {
  static_assert(kSwMaxScale == 4, "one instance per scale above 1");
  if (t.scale == 2)
    scaled_plain_rect<kDepth, 2>(t, c, x, y, u, v, smp, tw);
  else if (t.scale == 3)
    scaled_plain_rect<kDepth, 3>(t, c, x, y, u, v, smp, tw);
  else
    scaled_plain_rect<kDepth, 4>(t, c, x, y, u, v, smp, tw);
}

}  // namespace

void raster_textured_rect(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v,
                          const SwTexSource& tex) {
  if (w < 1 || h < 1) return;
  RectClip c = rect_clip(t, x, y, w, h);
  if (c.x0 > c.x1 || c.y0 > c.y1) return;
  SwTexSampler smp;
  smp.bind(tex.page, tex.clut_x, tex.clut_y);
  const int s = t.scale;
  const TexWrite tw(g_sw.raw_texture != 0 || neutral_modulation());
  if (!g_sw.filter_effective && s > 1 && s <= kSwMaxScale && tw.plain()) {
    if (smp.depth == 2)
      scaled_plain_rect_for_scale<2>(t, c, x, y, u, v, smp, tw);
    else if (smp.depth == 1)
      scaled_plain_rect_for_scale<1>(t, c, x, y, u, v, smp, tw);
    else
      scaled_plain_rect_for_scale<0>(t, c, x, y, u, v, smp, tw);
    return;
  }
  if (!g_sw.filter_effective) {
    const RectRowFn row_fn = rect_row_for(smp.depth, tw.plain(), s == 1);
    for (int yy = c.y0; yy <= c.y1; ++yy) {
      const unsigned tv = (unsigned)(((v & 0xFF) + (yy - y) / s) & 0xFF);
      u16* row = t.pixels + (size_t)yy * t.width;
      if (row_fn(smp, tv, row + c.x0, c.x1 - c.x0 + 1, (unsigned)(u & 0xFF),
                 DivStep(c.x0 - x, 1, s), tw))
        sw_note_row(t, yy);
    }
    return;
  }
  const float off = sw_filter_offset(s);
  for (int yy = c.y0; yy <= c.y1; ++yy) {
    const int i = yy - y;
    const float fv = (float)v + (float)i / (float)s + off;
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    for (int xx = c.x0; xx <= c.x1; ++xx) {
      const int j = xx - x;
      wrote |= tw.put(row + xx, texel_fetch_bilinear(smp, (float)u + (float)j / (float)s + off, fv));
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
  const TexWrite tw(g_sw.raw_texture != 0 || neutral_modulation());
  if (!g_sw.filter_effective) {
    const RectRowFn row_fn = rect_row_for(smp.depth, tw.plain(), u1 - u0 == w);
    for (int yy = c.y0; yy <= c.y1; ++yy) {
      const unsigned tv = (unsigned)(((v0 & 0xFF) + ((v1 - v0) * (yy - y)) / h) & 0xFF);
      u16* row = t.pixels + (size_t)yy * t.width;
      if (row_fn(smp, tv, row + c.x0, c.x1 - c.x0 + 1, (unsigned)(u0 & 0xFF),
                 DivStep(c.x0 - x, u1 - u0, w), tw))
        sw_note_row(t, yy);
    }
    return;
  }
  const float off = sw_filter_offset(t.scale);
  for (int yy = c.y0; yy <= c.y1; ++yy) {
    const int i = yy - y;
    const float fv = (float)(v1 - v0) * (float)i / (float)h + (float)v0 + off;
    u16* row = t.pixels + (size_t)yy * t.width;
    bool wrote = false;
    for (int xx = c.x0; xx <= c.x1; ++xx) {
      const int j = xx - x;
      wrote |= tw.put(row + xx, texel_fetch_bilinear(
                                    smp, (float)(u1 - u0) * (float)j / (float)w + (float)u0 + off,
                                    fv));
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
