// What the GPU and the widescreen engine ask the precision shadows: the
// precise position of a vertex word, a precise word with depth, projection
// records, the SXY registers and a precise NCLIP. Every refusal falls back to
// the integer coordinates.
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/precision_shadow_state.h"

namespace {

// Bits 11..15 of a half that are not a sign extension of its 11-bit
// coordinate, with the GPU reading that coordinate: the candidate follows by
// the same whole-pixel difference.
s32 wrapped_half_shift(s32 candidate, s16 half, int gpu) {
  const int c11 = static_cast<s16>(static_cast<u16>(half) << 5) >> 5;
  if (c11 == half || gpu != c11) return candidate;
  return static_cast<s32>(static_cast<u32>(candidate) + (static_cast<u32>(gpu - half) << 16));
}

// The lookup of the vertex query; counting is off for the probe form.
int vertex_lookup(u32 address, u32 word, int sx, int sy, int* out_x, int* out_y, u16* out_z, bool count) {
  PgxpState& g = g_pgxp;
  auto note = [&](u32 k) {
    if (count) ++g.stats[k];
  };
  note(PGXP_STAT_VERTEX_QUERIES);
  int result = 0;
  s32 x = 0, y = 0;
  u16 z = 0, rounded = 0;
  if (address != 0xFFFFFFFFu && g.enabled) {
    const PGXPValue* s = pgxp_shadow_read(address);
    if (s && pgxp_current(s)) {
      if ((s->flags & 3) == 3 && s->value == word) {
        result = 2;
        x = s->x;
        y = s->y;
        z = (s->flags & PGXP_Z_VALID) ? s->z : 0;
        rounded = s->flags & (PGXP_X_ROUNDED | PGXP_Y_ROUNDED);
      } else if ((s->flags & 3) != 0 || s->value != word) {
        note(PGXP_STAT_PARTIAL);
      }
    }
  }
  if (result == 0 && g.position_fallback) {
    int fx = 0, fy = 0;
    const int hit = count ? gte_geometry_correction_lookup(word, &fx, &fy)
                          : gte_geometry_correction_lookup_probe(word, &fx, &fy);
    if (hit) {
      result = 1;
      x = fx;
      y = fy;
    }
  }
  if (result != 0) {
    const s16 lo = static_cast<s16>(word), hi = static_cast<s16>(word >> 16);
    x = wrapped_half_shift(x, lo, sx);
    y = wrapped_half_shift(y, hi, sy);
    if (!pgxp_window_ok(x, sx, (rounded & PGXP_X_ROUNDED) != 0, lo) ||
        !pgxp_window_ok(y, sy, (rounded & PGXP_Y_ROUNDED) != 0, hi)) {
      note(PGXP_STAT_WINDOW_REJECTS);
      result = 0;
    } else if (!pgxp_tolerance_ok(x, sx, (rounded & PGXP_X_ROUNDED) != 0) ||
               !pgxp_tolerance_ok(y, sy, (rounded & PGXP_Y_ROUNDED) != 0)) {
      note(PGXP_STAT_TOLERANCE_REJECTS);
      result = 0;
    }
  }
  if (result != 0) {
    note(result == 2 ? PGXP_STAT_SHADOW_HITS : PGXP_STAT_FALLBACK_HITS);
    if (z) note(PGXP_STAT_HITS_WITH_DEPTH);
  } else {
    note(PGXP_STAT_MISSES);
    x = static_cast<s32>(static_cast<u32>(sx) << 16);
    y = static_cast<s32>(static_cast<u32>(sy) << 16);
    z = 0;
  }
  if (out_x) *out_x = x;
  if (out_y) *out_y = y;
  if (out_z) *out_z = z;
  return result;
}

const PGXPValue* sxy_shadow(u32 i) { return i < 4 ? &g_pgxp.regs.gte_data[PGXP_GTE_SXY0 + i] : nullptr; }

bool projection_of(const PGXPValue* s, u32 word, PGXPProjection* out) {
  if (!s || !g_pgxp.enabled || !g_pgxp.projection_tracking || !pgxp_current(s) || s->value != word) return false;
  if ((s->flags & (PGXP_X_VALID | PGXP_Y_VALID | PGXP_PROJECTION_VALID)) !=
      (PGXP_X_VALID | PGXP_Y_VALID | PGXP_PROJECTION_VALID))
    return false;
  if (out) *out = s->projection;
  return true;
}

}  // namespace

int pgxp_get_precise_vertex(u32 address, u32 word, int sx, int sy, int* x, int* y, u16* z) {
  return vertex_lookup(address, word, sx, sy, x, y, z, true);
}

int pgxp_probe_precise_vertex(u32 address, u32 word, int sx, int sy) {
  return vertex_lookup(address, word, sx, sy, nullptr, nullptr, nullptr, false);
}

int pgxp_load_precise_word(u32 address, u32 word, int* x, int* y, u16* z) {
  PgxpState& g = g_pgxp;
  if (!g.enabled) return 0;
  ++g.stats[PGXP_STAT_WORD_QUERIES];
  const PGXPValue* s = pgxp_shadow_read(address);
  u8 reason = 0;
  if (!s || !pgxp_current(s)) {
    reason = 1;
    ++g.stats[PGXP_STAT_WORD_STALE];
  } else if (s->value != word) {
    reason = 2;
    ++g.stats[PGXP_STAT_WORD_MISMATCHED];
  } else if ((s->flags & 3) != 3) {
    reason = 3;
    ++g.stats[PGXP_STAT_WORD_NO_XY];
  } else {
    if (x) *x = s->x;
    if (y) *y = s->y;
    const u16 depth = (s->flags & PGXP_Z_VALID) ? s->z : 0;
    if (z) *z = depth;
    if (depth != 0) {
      ++g.stats[PGXP_STAT_WORD_HITS];
      return 1;
    }
    reason = 4;
    ++g.stats[PGXP_STAT_WORD_NO_DEPTH];
  }
  pgxp_word_miss_note(address, word, s, reason);
  return 0;
}

int pgxp_load_projection(u32 address, u32 word, PGXPProjection* out) {
  return projection_of(pgxp_shadow_read(address), word, out) ? 1 : 0;
}

int pgxp_get_gte_sxy_checked(u32 i, u32 word, int check, int* x, int* y) {
  const PGXPValue* s = sxy_shadow(i);
  if (!s || !pgxp_current(s) || (s->flags & 3) != 3) return 0;
  if (check && s->value != word) return 0;
  if (x) *x = s->x;
  if (y) *y = s->y;
  return 1;
}

int pgxp_get_gte_sxy(u32 i, int* x, int* y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

int pgxp_get_gte_projection(u32 i, u32 word, PGXPProjection* out) {
  return projection_of(sxy_shadow(i), word, out) ? 1 : 0;
}

int pgxp_gte_nclip_precise(const u32 sxy[3], s64* product) {
  if (!g_pgxp_active || !sxy) return 0;
  s64 px[3], py[3];
  for (u32 i = 0; i < 3; ++i) {
    const PGXPValue* s = sxy_shadow(i);
    if (!pgxp_current(s) || (s->flags & 3) != 3 || s->value != sxy[i]) return 0;
    const int ix = static_cast<s16>(sxy[i]), iy = static_cast<s16>(sxy[i] >> 16);
    const bool rx = (s->flags & PGXP_X_ROUNDED) != 0, ry = (s->flags & PGXP_Y_ROUNDED) != 0;
    if (!pgxp_window_ok(s->x, ix, rx, ix) || !pgxp_window_ok(s->y, iy, ry, iy)) return 0;
    if (!pgxp_tolerance_ok(s->x, ix, rx) || !pgxp_tolerance_ok(s->y, iy, ry)) return 0;
    px[i] = s->x;
    py[i] = s->y;
  }
  const s64 c = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
  if (product) *product = c;
  ++g_pgxp.stats[PGXP_STAT_NCLIP_PRODUCTS];
  return 1;
}
