// Exact NCLIP: the precise culling override, the current and previous exact
// winding records, and the per-site and per-function statistics tables.
#include <algorithm>
#include <cstring>

#include "core/generated_code.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/gte_enhancement_state.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"

namespace {

// Screen coordinates saturate at these two values, so a vertex sitting on either may really lie
// further out.
constexpr int kClampHigh = 0x3FF, kClampLow = -0x400;
constexpr s32 kPreciseXLimit = 4095;
constexpr u64 kHalf32 = u64{1} << 31;

// One NCLIP result with what ties it to its moment: sign means something only while exact_valid is
// set, mac0 is the value handed back to the caller, and generation is the enhancement generation
// it was computed under.
struct ExactRecord {
  s32 mac0 = 0;
  s8 sign = 0;
  bool exact_valid = false;
  bool native_wide_valid = false;
  u32 generation = 0;
};

struct StatTable {
  GteNclipStat slot[GTE_NCLIP_STAT_SLOTS];
  u32 overflow;
};

ExactRecord s_current, s_previous;
bool s_exact_on = true;
u64 s_computed = 0, s_unavailable = 0, s_differing = 0;
StatTable s_sites, s_funcs;

int sign_of(s64 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
bool quiet_section() { return g_gte_replay_active || gte_enh_speculative_depth() > 0; }

// The key's slot (linear probing from its hash), or null when the table is full.
GteNclipStat* stat_slot(StatTable* t, u32 key) {
  // The top eight bits of the product give a start of 0 to 255, which the modulo below brings into
  // the table.
  const u32 start = (key * 0x9E3779B1u) >> 24;
  for (int i = 0; i < GTE_NCLIP_STAT_SLOTS; ++i) {
    GteNclipStat& s = t->slot[(start + static_cast<u32>(i)) % GTE_NCLIP_STAT_SLOTS];
    // A zero count marks a free slot, so key 0 needs no special case; the slot becomes taken only
    // when stat_note raises the count.
    if (s.count == 0) {
      s.key = key;
      return &s;
    }
    if (s.key == key) return &s;
  }
  ++t->overflow;
  return nullptr;
}

void stat_note(StatTable* t, u32 key, bool a, bool b) {
  GteNclipStat* s = stat_slot(t, key);
  if (!s) return;
  ++s->count;
  if (a) ++s->a;
  if (b) ++s->b;
  s->last_frame = static_cast<u32>(s_frame_count);
}

int stat_copy(const StatTable& t, GteNclipStat* out, int n) {
  if (n < 1 || !out) return 0;
  int copied = 0;
  for (const GteNclipStat& s : t.slot) {
    if (copied >= n) break;
    if (s.count) out[copied++] = s;
  }
  return copied;
}

bool on_clamp(int v) { return v == kClampHigh || v == kClampLow; }

// Both conditions of the native-wide flag for the three precise vertices.
bool native_wide(const u32 sxy[3], const s32 x[3], const s32 y[3], const u32 sz[3], u32 h) {
  bool beyond_any = false;
  for (int i = 0; i < 3; ++i) {
    const int sx = static_cast<s16>(sxy[i]), sy = static_cast<s16>(sxy[i] >> 16);
    // Precise coordinates carry 16 fraction bits, and the shift rounds down: 0x00018000 becomes 1
    // and -0x8000 becomes -1.
    const s32 xi = x[i] >> 16, yi = y[i] >> 16;
    if (yi != sy || xi < -kPreciseXLimit || xi > kPreciseXLimit) return false;
    if (sz[i] == 0 || sz[i] < h / 2) return false;
    // Being beyond needs both a saturated packed x and a precise x past the edge. Packed 1023 with
    // precise 1500.0 qualifies; packed 1023 with precise 1023.5 is an ordinary vertex, since its
    // whole part matches.
    const bool beyond = (sx == kClampHigh && x[i] >= (1024 << 16)) || (sx == kClampLow && x[i] < -(1024 << 16));
    if (!beyond && xi != sx) return false;
    beyond_any = beyond_any || beyond;
  }
  return beyond_any;
}

int record_sign(const ExactRecord& r, int mac0, int* sign) {
  // Comparing mac0 rejects a record left by a different result. On rejection *sign stays
  // untouched.
  if (!r.exact_valid || !r.native_wide_valid || r.mac0 != mac0 || r.generation != gte_enh_generation() ||
      quiet_section())
    return 0;
  if (sign) *sign = r.sign;
  return 1;
}

}  // namespace

s32 gte_enh_nclip(const u32 sxy[3], const u32 sz[3], u32 h, s32 mac0) {
  const bool quiet = quiet_section();
  // A shadow comparison replays native code against the interpreter: the
  // precise override would make the two runs differ on host-side state.
  if (gte_geometry_correction_enabled() && !quiet && !psx_overlay_shadow_diff_active()) {
    s64 c = 0;
    if (pgxp_gte_nclip_precise(sxy, &c) && c != 0 && sign_of(c) != sign_of(mac0)) {
      const int culling = pgxp_culling();
      if (culling) {
        // Adding 1 before negating gives the magnitude without overflow even for the lowest s64.
        // It is then divided by 2^32, rounded, and held within 1 to 0x7FFFFFFF so the sign
        // survives: 3 * 2^31 gives 2, and anything below 2^31 gives 1.
        const u64 mag = c < 0 ? static_cast<u64>(-(c + 1)) + 1 : static_cast<u64>(c);
        const s64 m = mag < kHalf32 ? 1 : static_cast<s64>(std::min<u64>(0x7FFFFFFF, (mag + kHalf32) >> 32));
        mac0 = static_cast<s32>(sign_of(c) * m);
      }
      pgxp_note_nclip(1, culling);
    }
  }
  // Records shift on every call. A quiet call still stores its mac0 but leaves both records
  // invalid, so readers fall back.
  s_previous = s_current;
  s_previous.exact_valid = s_current.exact_valid && !quiet;
  s_previous.native_wide_valid = s_current.native_wide_valid && !quiet;
  s_current = ExactRecord{};
  s_current.mac0 = mac0;
  if (quiet || !gpu_ws_precise_nclip_enabled()) return mac0;

  s32 x[3], y[3];
  for (u32 i = 0; i < 3; ++i) {
    // One missing vertex abandons the exact sign: the call counts once as unavailable and
    // exact_valid stays false.
    if (!pgxp_get_gte_sxy_checked(i, sxy[i], 1, &x[i], &y[i])) {
      ++s_unavailable;
      return mac0;
    }
  }
  // Twice the signed triangle area; widening first keeps the differences from overflowing.
  // Vertices (0,0), (1,0), (0,1) give 2^32, a positive sign.
  const s64 e = (s64{x[1]} - x[0]) * (s64{y[2]} - y[0]) - (s64{x[2]} - x[0]) * (s64{y[1]} - y[0]);
  s_current.sign = static_cast<s8>(sign_of(e));
  s_current.exact_valid = true;
  s_current.generation = gte_enh_generation();
  ++s_computed;
  // A zero area is not counted as differing. The mac0 compared here already includes any precise
  // override.
  const bool differs = (e > 0 && mac0 <= 0) || (e < 0 && mac0 >= 0);
  if (differs) ++s_differing;
  s_current.native_wide_valid = native_wide(sxy, x, y, sz, h);
  bool clamped = false;
  for (int i = 0; i < 3; ++i)
    clamped = clamped || on_clamp(static_cast<s16>(sxy[i])) || on_clamp(static_cast<s16>(sxy[i] >> 16));
  const u32 pc = g_debug_last_store_pc < 2 ? 1 : g_debug_last_store_pc;
  stat_note(&s_funcs, pc, differs, clamped);
  return mac0;
}

void gte_nclip_records_invalidate(void) {
  s_current.exact_valid = s_current.native_wide_valid = false;
  s_previous.exact_valid = s_previous.native_wide_valid = false;
}

int gte_nclip_exact_sign(int mac0, u32 site) {
  const int plain = sign_of(mac0);
  // The record is used only for the very mac0 it was made with; otherwise the plain sign is
  // returned and the site's second counter rises.
  const bool used = s_exact_on && s_current.exact_valid && mac0 == s_current.mac0;
  const int result = used ? s_current.sign : plain;
  if (!quiet_section()) stat_note(&s_sites, site, used && result != plain, !used);
  return result;
}

int gte_nclip_native_wide_sign(int mac0, int* sign) { return record_sign(s_current, mac0, sign); }
int gte_nclip_native_wide_previous_sign(int mac0, int* sign) { return record_sign(s_previous, mac0, sign); }
void gte_nclip_exact_set_enabled(int on) { s_exact_on = on != 0; }
int gte_nclip_exact_enabled(void) { return s_exact_on ? 1 : 0; }

void gte_nclip_precise_stats(u64* computed, u64* unavailable, u64* differing) {
  if (computed) *computed = s_computed;
  if (unavailable) *unavailable = s_unavailable;
  if (differing) *differing = s_differing;
}

int gte_nclip_func_stats(GteNclipStat* out, int n) { return stat_copy(s_funcs, out, n); }
int gte_nclip_site_stats(GteNclipStat* out, int n) { return stat_copy(s_sites, out, n); }

// Clears both tables with their overflow counts; the three totals behind gte_nclip_precise_stats
// keep running.
void gte_nclip_stats_reset(void) {
  std::memset(&s_sites, 0, sizeof s_sites);
  std::memset(&s_funcs, 0, sizeof s_funcs);
}

u32 gte_test_nclip_overflow(int functions) { return functions ? s_funcs.overflow : s_sites.overflow; }
void gte_test_nclip_reset_records(void) {
  s_current = s_previous = ExactRecord{};
  s_computed = s_unavailable = s_differing = 0;
}
