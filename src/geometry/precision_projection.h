// The per-vertex steps the projection takes with precision tracking on: the
// precise screen position, its check against the integer one and the push
// into the SXY shadows. Inline so the GTE's projection runs them without
// calls; the exported pgxp_project_precise, pgxp_ppp_accept and
// pgxp_gte_push_sxy are these. Internal to the geometry engine.
#pragma once
#include "geometry/precision_shadow_state.h"

// floor(v) clamped to 28 bits. The bounds are integers, so v is compared
// before flooring; inside them truncation and a step down is floor, without
// the long rounding sequence std::floor takes on baseline x86-64.
inline s32 pgxp_floor_clamp28(double v) {
  constexpr double kLo = -268435456.0, kHi = 268435455.0;
  if (v < kLo) return static_cast<s32>(kLo);
  if (v >= kHi + 1.0) return static_cast<s32>(kHi);
  const s32 t = static_cast<s32>(v);
  return static_cast<double>(t) > v ? t - 1 : t;
}

// q / den. A power-of-two den has an exact reciprocal, and multiplying by it
// rounds exactly as the division does (no quotient here comes near the
// subnormal range): the common squeeze ratios then spare a divide.
inline double pgxp_divide_by(double q, s32 den) {
  if ((den & (den - 1)) == 0) return q * (1.0 / static_cast<double>(den));
  return q / static_cast<double>(den);
}

inline int pgxp_project_precise_inline(s64 mac1, s64 mac2, s64 mac3, int shift, s32 ir1, s32 ir2, s32 sz3, u32 h,
                                       s32 ofx, s32 ofy, s32 num, s32 den, s32* x, s32* y) {
  if (shift != 12 || den <= 0) return 0;
  if (ir1 != (mac1 >> 12) || ir2 != (mac2 >> 12)) return 0;
  if (mac3 < 4096 || mac3 > 0x0FFFFFFF || sz3 != (mac3 >> 12)) return 0;
  if (s64{h} >= 2 * s64{sz3}) return 0;
  // Left to right in double precision, as the formula reads.
  const double dh = static_cast<double>(h), d3 = static_cast<double>(mac3);
  const double px = pgxp_divide_by(dh * 65536.0 / d3 * static_cast<double>(mac1) * static_cast<double>(num), den) +
                    static_cast<double>(ofx);
  const double py = static_cast<double>(mac2) * dh * 65536.0 / d3 + static_cast<double>(ofy);
  if (x) *x = pgxp_floor_clamp28(px);
  if (y) *y = pgxp_floor_clamp28(py);
  return 1;
}

inline int pgxp_ppp_accept_inline(s32 x, s32 y, u32 sxy) {
  const int sx = static_cast<s16>(sxy), sy = static_cast<s16>(sxy >> 16);
  const bool ok = pgxp_window_ok(x, sx, false, sx) && pgxp_window_ok(y, sy, false, sy);
  ++g_pgxp.stats[ok ? PGXP_STAT_PROJECTIONS_ACCEPTED : PGXP_STAT_PROJECTIONS_REJECTED];
  return ok ? 1 : 0;
}

// SXY0 and SXY1 take the next older shadows before SXY2 is written.
inline void pgxp_push_fifo() {
  PGXPValue* d = g_pgxp.regs.gte_data;
  d[PGXP_GTE_SXY0] = d[PGXP_GTE_SXY0 + 1];
  d[PGXP_GTE_SXY0 + 1] = d[PGXP_GTE_SXY2];
}

inline void pgxp_gte_push_sxy_inline(s32 x, s32 y, u16 z, u32 sxy) {
  if (!g_pgxp_active) return;
  ++g_pgxp.stats[PGXP_STAT_SXY_PUSHES];
  pgxp_push_fifo();
  PGXPValue* d = g_pgxp.regs.gte_data;
  pgxp_put(&d[PGXP_GTE_SXY2], x, y, z, z ? 0x7 : 0x3, sxy);
  d[PGXP_GTE_SXYP] = d[PGXP_GTE_SXY2];
}
