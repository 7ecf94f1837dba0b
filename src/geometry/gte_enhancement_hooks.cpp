// Settings, render pose, the projection's enhanced steps, the geometry-
// correction table and the precision timeline (see gte_enhancement_hooks.h).
#include "geometry/gte_enhancement_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "frontend/frontend_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_state.h"
#include "geometry/precision_projection.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/precision_shadow_state.h"
#include "geometry/widescreen_hooks.h"
#include "state/netplay.h"

// Holds the optional adjustments to the projection and the state they need across vertices. The
// setters store ratios, pose and switches in g_gte_enh and then refresh its summary flag, which
// decides whether the enhanced projection path runs. That path takes its H from gte_enh_command,
// its widened x from gte_enh_scale_x, and hands the finished vertex to gte_enh_vertex_done, which
// feeds the precision shadows and the correction table. Table cells count only while their stamp
// equals the current generation, so one increment drops them all. Speculative sections keep the
// table untouched, while checkpoints journal its cells so that a rollback can put them back.
GteEnhancement g_gte_enh;
// Compared with the dome site list and used as the probe's key, so it must hold the current site
// before a vertex is scaled.
u32 g_gte_site = 0;

namespace {

constexpr int kDomeProbeSlots = 48;
constexpr int kDomeProbeMinSz = 4000;
constexpr u32 kGcCells = GTE_GC_SIDE * GTE_GC_SIDE;
constexpr int kScreenMin = -1024, kScreenMax = 1023;
// Limits for positions handed to the precision shadows: in 16.16 this is -4096 up to just under
// 4096, so the 64-bit sums can be narrowed to s32 without wrapping.
constexpr s64 kPushMin = -0x10000000, kPushMax = 0x0FFFFFFF;
constexpr size_t kJournalFirstCapacity = 0x4000;
constexpr u32 kMaxH = 0xFFFF;

// A slot with hits == 0 is free; there is no separate marker.
struct DomeProbeSlot {
  u32 site;
  u32 hits;
  u32 largest;
};

// smallest starts at a sentinel above any 16-bit depth, so the first std::min replaces it.
struct SzStats {
  u32 smallest = 0x7FFFFFFF;
  int largest = 0;
  int tested = 0;
  u32 far = 0;
};

// The whole cell as it was before its first change within a checkpoint, stamp and conflict mark
// included.
struct JournalEntry {
  GeometryCorrectionCell* cell;
  GeometryCorrectionCell previous;
};

struct GcState {
  bool on = false;
  GeometryCorrectionCell* table = nullptr;
  // Starts at 1 because a zeroed cell carries stamp 0 and must read as stale.
  u32 generation = 1;
  u32 lookups = 0, hits = 0, stale = 0, conflicts = 0;
};

// Nesting depths of speculation and checkpoints, plus what the outermost checkpoint must restore.
// The bitmap marks cells already in the journal, and each set bit has its journal entry.
struct Timeline {
  int speculative_depth = 0;
  bool invalidate_pending = false;
  int checkpoint_depth = 0;
  GeometryCorrectionCell* saved_table = nullptr;
  u32 saved_generation = 0;
  int saved_speculative_depth = 0;
  bool saved_pending = false;
  JournalEntry* journal = nullptr;
  size_t journal_length = 0, journal_capacity = 0;
  std::vector<u64> bitmap;  // one bit per cell, allocated at the outermost begin
  bool journal_overflow = false;
  bool refuse_growth = false;  // tests: a journal that cannot grow
};

DomeProbeSlot s_probe[kDomeProbeSlots];
int s_probe_min_sz = kDomeProbeMinSz;
SzStats s_sz;
bool s_netplay_notice = false;
GcState s_gc;
Timeline s_tl;

// Makes all cells stale without touching them. At the largest stamp the table is cleared first,
// since after restarting at 1 an old cell could otherwise match a reused number.
void advance_generation() {
  gte_nclip_records_invalidate();
  if (s_gc.generation == 0xFFFFFFFFu) {
    if (s_gc.table) std::memset(s_gc.table, 0, sizeof(GeometryCorrectionCell) * kGcCells);
    s_gc.generation = 1;
  } else {
    ++s_gc.generation;
  }
}

void sz_enter(u32 sz3) {
  s_sz.smallest = std::min(s_sz.smallest, sz3);
  s_sz.largest = std::max(s_sz.largest, static_cast<int>(sz3));
  ++s_sz.tested;
}

bool native_43() { return gpu_ws_present_native_43() != 0; }

// A linear search, done per vertex only when the list is not empty.
bool dome_site_hit(u32 site) {
  const GteEnhancement& e = g_gte_enh;
  for (int i = 0; i < e.dome_site_count; ++i)
    if (e.dome_sites[i] == site) return true;
  return false;
}

// P * L / K truncating; P is at most 2^33 in magnitude, so 64 bits hold the
// product of any ratio term below 2^29 (every display aspect in use).
s64 scaled(s64 p, s64 l, s64 k) {
  constexpr s64 kNarrowTerm = s64{1} << 29;
  if (l < kNarrowTerm) {
    const s64 n = p * l;
    // 16:9 and most wide aspects give a power-of-two K: a shift (rounded
    // towards zero like the division) spares the 64-bit divide.
    if ((k & (k - 1)) == 0) {
      // k is at least 1 here, as the setters guarantee, so the bit count is defined; k = 1 gives a
      // shift of 0.
      const int sh = __builtin_ctzll(static_cast<u64>(k));
      // The bias corrects the shift's rounding for negative values: p = -7, l = 3, k = 4 gives n =
      // -21, then (-21 + 3) >> 2 = -5, the same as -21 / 4.
      return (n + (n < 0 ? k - 1 : 0)) >> sh;
    }
    return n / k;
  }
  return static_cast<s64>(static_cast<__int128>(p) * l / k);
}

// Counts a vertex under its site and keeps the site's greatest depth. Once all slots are taken,
// new sites are dropped while known ones go on counting.
void probe_record(u32 sz3) {
  DomeProbeSlot* free_slot = nullptr;
  for (DomeProbeSlot& s : s_probe) {
    if (s.hits && s.site == g_gte_site) {
      ++s.hits;
      s.largest = std::max(s.largest, sz3);
      return;
    }
    if (!s.hits && !free_slot) free_slot = &s;
  }
  if (!free_slot) return;
  *free_slot = DomeProbeSlot{g_gte_site, 1, sz3};
}

// Doubles the capacity, from 16384 entries at first. When realloc fails the old block and its
// entries stay valid, so the caller only has to note the overflow.
bool grow_journal() {
  if (s_tl.refuse_growth) return false;
  const size_t cap = s_tl.journal_capacity ? s_tl.journal_capacity * 2 : kJournalFirstCapacity;
  void* p = std::realloc(s_tl.journal, cap * sizeof(JournalEntry));
  if (!p) return false;
  s_tl.journal = static_cast<JournalEntry*>(p);
  s_tl.journal_capacity = cap;
  return true;
}

// Saves a cell once per checkpoint, before its first change; later writes find the bit set and
// return, so the journal keeps the oldest contents.
void journal_cell(GeometryCorrectionCell* cell) {
  // A table allocated after the checkpoint began, or a missing bitmap, cannot be journalled. The
  // overflow mark makes the rollback invalidate the table instead of trusting partial entries.
  if (s_gc.table != s_tl.saved_table || s_tl.bitmap.empty()) {
    s_tl.journal_overflow = true;
    return;
  }
  const size_t index = static_cast<size_t>(cell - s_gc.table);
  u64& word = s_tl.bitmap[index >> 6];
  const u64 bit = u64{1} << (index & 63);
  if (word & bit) return;
  if (s_tl.journal_length == s_tl.journal_capacity && !grow_journal()) {
    s_tl.journal_overflow = true;
    return;
  }
  // The bit is set only after the entry exists, because the rollback clears bits by walking the
  // entries.
  s_tl.journal[s_tl.journal_length++] = JournalEntry{cell, *cell};
  word |= bit;
}

void table_write(s32 sx2, s32 sy2, s32 x, s32 y) {
  GeometryCorrectionCell* cell =
      &s_gc.table[static_cast<u32>(sy2 - kScreenMin) * GTE_GC_SIDE + static_cast<u32>(sx2 - kScreenMin)];
  // Must come before either change below, as the journal copies the cell as it stands now.
  if (s_tl.checkpoint_depth > 0) journal_cell(cell);
  if (cell->generation != s_gc.generation) {
    *cell = GeometryCorrectionCell{x, y, s_gc.generation, 0};
  } else if (cell->x != x || cell->y != y) {
    // Two different positions landed on the same pixel, so neither can be chosen. The mark lasts
    // until the generation changes; a later matching write does not clear it.
    cell->conflict = 1;
  }
}

// Returns 1 and the stored position only for a current cell without a conflict. Requests refused
// by the switch, speculation or screen range are not counted, so lookups equals stale plus
// conflicts plus hits.
int lookup(u32 sxy, int* x, int* y, bool count) {
  if (s_tl.speculative_depth > 0 || !s_gc.on || !s_gc.table) return 0;
  const int sx = static_cast<s16>(sxy), sy = static_cast<s16>(sxy >> 16);
  if (sx < kScreenMin || sx > kScreenMax || sy < kScreenMin || sy > kScreenMax) return 0;
  const GeometryCorrectionCell& c =
      s_gc.table[static_cast<u32>(sy - kScreenMin) * GTE_GC_SIDE + static_cast<u32>(sx - kScreenMin)];
  if (count) ++s_gc.lookups;
  if (c.generation != s_gc.generation) {
    if (count) ++s_gc.stale;
    return 0;
  }
  if (c.conflict) {
    if (count) ++s_gc.conflicts;
    return 0;
  }
  if (count) ++s_gc.hits;
  if (x) *x = c.x;
  if (y) *y = c.y;
  return 1;
}

// 4096 is 1.0, as the projection shifts the rotated sums right by 12. A pose with struct_size 0
// counts as unrotated, which keeps an all-zero matrix from collapsing every vertex.
bool rotation_active(const PSXRenderPose& p) {
  if (!p.struct_size) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (p.rotation[i][j] != (i == j ? 4096 : 0)) return true;
  return false;
}

}  // namespace

// ---- Projection settings ------------------------------------------------------------

void gte_enh_refresh_any(void) {
  GteEnhancement& e = g_gte_enh;
  // Ratios are compared rather than tested for 1, since any equal pair is neutral. far_threshold
  // and near_only are left out because they only steer a squeeze or dome that is already listed.
  e.any = e.squeeze_k != e.squeeze_l || e.fov_num != e.fov_den || (e.dome_on && e.dome_k != e.dome_l) ||
          e.dome_site_count > 0 || e.probe_on || e.rotation_active || e.pose.projection_mode != 0 ||
          e.view[0] != 0 || e.view[1] != 0 || e.view[2] != 0 || s_gc.on;
}

void gte_set_display_aspect(int w, int h) {
  GteEnhancement& e = g_gte_enh;
  if (w <= 0 || h <= 0) {
    e.squeeze_k = e.squeeze_l = 1;
  } else {
    // The ratio of 4:3 to the display, reduced. For 16:9, a = 48, b = 36 and g = 12, giving k = 4
    // and l = 3, so x shrinks to 3/4; a 4:3 display gives 1 and 1. The products are widened first
    // so large sizes cannot overflow int.
    const s64 a = s64{3} * w, b = s64{4} * h, g = std::gcd(a, b);
    e.squeeze_k = a / g;
    e.squeeze_l = b / g;
  }
  gte_enh_refresh_any();
}

void gte_set_fov_scale(int num, int den) {
  GteEnhancement& e = g_gte_enh;
  // A zero or negative term falls back to the neutral ratio, which also keeps the later division
  // away from zero.
  if (num <= 0 || den <= 0) {
    e.fov_num = e.fov_den = 1;
  } else {
    e.fov_num = num;
    e.fov_den = den;
  }
  gte_enh_refresh_any();
}

void gte_ws_set_dome_expand(int on, int w, int h) {
  GteEnhancement& e = g_gte_enh;
  e.dome_on = on != 0;
  // Only displays wider than 4:3 get a dome ratio. For 16:9, k = 36 and l = 48, so far x grows by
  // 4/3, the inverse of the squeeze.
  if (w > 0 && h > 0 && s64{4} * h < s64{3} * w) {
    e.dome_k = s64{4} * h;
    e.dome_l = s64{3} * w;
  } else {
    e.dome_k = e.dome_l = 1;
  }
  gte_enh_refresh_any();
}

void gte_ws_set_far_threshold(int sz) { g_gte_enh.far_threshold = sz; }
int gte_ws_get_far_threshold(void) { return g_gte_enh.far_threshold; }
void gte_ws_set_suppress(int on) { g_gte_enh.near_only = on != 0; }

// Reading also resets the counters, so each call covers the vertices since the previous one. With
// nothing tested, smallest is reported as 0 instead of its sentinel.
void gte_ws_get_sz_stats(u32* smallest, int* largest, int* count, u32* far) {
  if (smallest) *smallest = s_sz.tested ? s_sz.smallest : 0;
  if (largest) *largest = s_sz.largest;
  if (count) *count = s_sz.tested;
  if (far) *far = s_sz.far;
  s_sz = SzStats{};
}

void gte_dome_probe(int on, int min_sz) {
  g_gte_enh.probe_on = on != 0;
  if (min_sz > 0) s_probe_min_sz = min_sz;
  // Cleared only when switching on, so results can still be dumped after the probe is turned off.
  if (on) std::memset(s_probe, 0, sizeof s_probe);
  gte_enh_refresh_any();
}

// Copies at most n used slots and returns how many; each output array may be null.
int gte_dome_probe_dump(int* sites, u32* hits, int* largest, int n) {
  int copied = 0;
  for (const DomeProbeSlot& s : s_probe) {
    if (copied >= n) break;
    if (!s.hits) continue;
    if (sites) sites[copied] = static_cast<int>(s.site);
    if (hits) hits[copied] = s.hits;
    if (largest) largest[copied] = static_cast<int>(s.largest);
    ++copied;
  }
  return copied;
}

// ---- Render pose and view -----------------------------------------------------------

void gte_render_pose_set(const PSXRenderPose* pose) {
  if (!pose) return;
  GteEnhancement& e = g_gte_enh;
  e.pose = *pose;
  e.rotation_active = rotation_active(e.pose);
  // The projection reads its translation from view, not from the pose, so the two copies must stay
  // equal; gte_render_view_set mirrors it the other way.
  std::memcpy(e.view, e.pose.translation, sizeof e.view);
  gte_enh_refresh_any();
}

void gte_render_pose_get(PSXRenderPose* pose) {
  if (pose) *pose = g_gte_enh.pose;
}

void gte_render_view_set(const s32 view[3]) {
  if (!view) return;
  GteEnhancement& e = g_gte_enh;
  std::memcpy(e.view, view, sizeof e.view);
  std::memcpy(e.pose.translation, view, sizeof e.view);
  gte_enh_refresh_any();
}

void gte_render_view_get(s32 view[3]) {
  if (view) std::memcpy(view, g_gte_enh.view, sizeof g_gte_enh.view);
}

// ---- Projection steps ---------------------------------------------------------------

u32 gte_enh_scaled_h(u32 h) {
  const GteEnhancement& e = g_gte_enh;
  if (e.fov_num == e.fov_den || h == 0) return h;
  // The setting stays stored during netplay and is only bypassed here, so it takes effect again
  // afterwards. The notice is printed once, not per command.
  if (psx_netplay_active()) {
    if (!s_netplay_notice) {
      s_netplay_notice = true;
      std::fputs("trelvan: fov_scale ignored while netplay is active\n", stderr);
    }
    return h;
  }
  const u64 product = u64{h} * static_cast<u64>(e.fov_num);
  // A non-zero H never scales down to 0. The upper end is capped at 0xFFFF, the width of the
  // register: H = 320 with 3/4 gives 240.
  if (product < static_cast<u64>(e.fov_den)) return 1;
  return static_cast<u32>(std::min<u64>(kMaxH, product / static_cast<u64>(e.fov_den)));
}

// Evaluated once per command and shared by its vertices; the presentation query is skipped when no
// ratio would use the answer.
GteEnhCommand gte_enh_command(u32 h) {
  const GteEnhancement& e = g_gte_enh;
  const bool needs_native = e.squeeze_k != e.squeeze_l || (e.dome_on && e.dome_k != e.dome_l);
  return GteEnhCommand{gte_enh_scaled_h(h), needs_native && native_43()};
}

// Scales the horizontal product before the screen offset is added, so the picture widens or
// narrows about its centre. kind reports the choice (0 none, 1 squeeze, 2 dome), and
// gte_enh_vertex_done needs it to apply the same ratio to the precise position.
s64 gte_enh_scale_x(s64 p, u32 sz3, bool native, int* kind) {
  const GteEnhancement& e = g_gte_enh;
  const bool replay = g_gte_replay_active != 0;
  const bool widened = e.squeeze_k != e.squeeze_l && !native;
  const int far = e.far_threshold;
  bool squeeze = false, counted = false;
  // A listed site escapes the squeeze only; it can still be widened by the dome below.
  if (e.dome_site_count > 0 && dome_site_hit(g_gte_site)) {
    squeeze = false;
  } else if (widened && e.near_only) {
    if (!replay) sz_enter(sz3);
    // Stops the dome branch from entering the same vertex into the statistics twice.
    counted = true;
    squeeze = static_cast<int>(sz3) < far;
  } else {
    squeeze = widened;
  }
  *kind = 0;
  if (squeeze) {
    p = scaled(p, e.squeeze_l, e.squeeze_k);
    *kind = 1;
  } else if (e.dome_on && e.dome_k != e.dome_l && !native) {
    if (!replay && !counted) sz_enter(sz3);
    if (static_cast<int>(sz3) >= far) {
      p = scaled(p, e.dome_l, e.dome_k);
      if (!replay) ++s_sz.far;
      *kind = 2;
    }
  } else if (counted && !replay) {
    ++s_sz.far;  // a far vertex of the near-only squeeze that no dome widens
  }
  if (!replay && e.probe_on && static_cast<int>(sz3) >= s_probe_min_sz) probe_record(sz3);
  return p;
}

void gte_enh_vertex_done(const GteProjectedVertex& v) {
  // A replayed vertex must leave no second trace in the shadows or the table.
  if (g_gte_replay_active) return;
  const GteEnhancement& e = g_gte_enh;
  s32 x = static_cast<s32>(std::clamp(v.sx, kPushMin, kPushMax));
  s32 y = static_cast<s32>(std::clamp(v.sy, kPushMin, kPushMax));
  if (g_pgxp_active) {
    // The shadows' switches read in place: this runs for every projected vertex.
    const PgxpState& g = g_pgxp;
    // The horizontal ratio the vertex was scaled by: squeeze, dome or none.
    const s64 num = v.scale_kind == 1 ? e.squeeze_l : v.scale_kind == 2 ? e.dome_l : 1;
    const s64 den = v.scale_kind == 1 ? e.squeeze_k : v.scale_kind == 2 ? e.dome_k : 1;
    // The precise position replaces the clamped one only if its ratio fits 32 bits, the
    // calculation succeeds and the result is accepted against the console's SXY; otherwise x and y
    // stay as they are.
    if (!v.override_projection && g.preserve_projection && g.enabled) {
      s32 px = 0, py = 0;
      if (num <= 0x7FFFFFFF && den <= 0x7FFFFFFF &&
          pgxp_project_precise_inline(v.sum[0], v.sum[1], v.sum[2], v.shift, v.ir1, v.ir2, static_cast<s32>(v.sz3), v.h,
                               v.ofx, v.ofy, static_cast<s32>(num), static_cast<s32>(den), &px, &py) &&
          pgxp_ppp_accept_inline(px, py, v.sxy)) {
        x = px;
        y = py;
      }
    }
    pgxp_gte_push_sxy_inline(x, y, static_cast<u16>(v.sz3), v.sxy);
    // With a shift of 12, MAC1 and MAC2 have the same scale as w, which is taken as sum >> 12;
    // other shifts would mix units.
    if (!v.override_projection && g.projection_tracking && v.shift == 12 && !v.lm) {
      const float w = static_cast<float>(v.sum[2] >> 12);
      const float s = static_cast<float>(num) / static_cast<float>(den);
      const float h = static_cast<float>(v.h);
      PGXPProjection r;
      // Homogeneous form: the offset is multiplied by w so that x / w gives the pixel. With h =
      // 300, mac1 = 100, w = 200, s = 1 and an offset of 160 pixels, x = 30000 + 32000 and x / w =
      // 310.
      r.x = h * static_cast<float>(v.mac1) * s + (static_cast<float>(v.ofx) / 65536.0f) * w;
      r.y = h * static_cast<float>(v.mac2) + (static_cast<float>(v.ofy) / 65536.0f) * w;
      r.w = w;
      r.near = h / 2.0f;
      pgxp_gte_set_projection(&r);
    }
  }
  if (s_tl.speculative_depth > 0 || !s_gc.on || !s_gc.table || !g_pgxp.position_fallback) return;
  const int sx2 = static_cast<s16>(v.sxy), sy2 = static_cast<s16>(v.sxy >> 16);
  // The limits themselves are excluded: saturation piles unrelated off-screen vertices onto them,
  // and their cells would hold meaningless positions.
  if (sx2 <= kScreenMin || sx2 >= kScreenMax || sy2 <= kScreenMin || sy2 >= kScreenMax) return;
  // Strictly inside the limits nothing was saturated, so the 16.16 sums fit in s32. The table
  // takes these sums, not the precise x and y above.
  table_write(sx2, sy2, static_cast<s32>(v.sx), static_cast<s32>(v.sy));
}

// ---- Geometry correction --------------------------------------------------------------

void gte_geometry_correction_set(int on) {
  s_gc.lookups = s_gc.hits = s_gc.stale = s_gc.conflicts = 0;
  s_gc.on = on != 0;
  if (s_gc.on && !s_gc.table) {
    // Allocated on first use and kept when switched off. calloc leaves stamp 0, so all cells start
    // stale; if it fails, the feature stays off.
    s_gc.table = static_cast<GeometryCorrectionCell*>(std::calloc(kGcCells, sizeof(GeometryCorrectionCell)));
    if (!s_gc.table) s_gc.on = false;
  }
  // Advanced on either switch, so positions from before a pause cannot be found again.
  advance_generation();
  gte_enh_refresh_any();
  gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return s_gc.on ? 1 : 0; }
int gte_geometry_correction_hits(void) { return static_cast<int>(s_gc.hits); }

void gte_geometry_correction_stats(int* lookups, int* hits, int* stale, int* conflicts) {
  if (lookups) *lookups = static_cast<int>(s_gc.lookups);
  if (hits) *hits = static_cast<int>(s_gc.hits);
  if (stale) *stale = static_cast<int>(s_gc.stale);
  if (conflicts) *conflicts = static_cast<int>(s_gc.conflicts);
}

int gte_geometry_correction_lookup(u32 sxy, int* x, int* y) { return lookup(sxy, x, y, true); }
int gte_geometry_correction_lookup_probe(u32 sxy, int* x, int* y) { return lookup(sxy, x, y, false); }

// ---- Precision timeline ---------------------------------------------------------------

int gte_enh_speculative_depth(void) { return s_tl.speculative_depth; }
u32 gte_enh_generation(void) { return s_gc.generation; }

void gte_precision_timeline_invalidate(void) {
  pgxp_invalidate_all();
  // Inside speculation the table's generation must not move, so the request is remembered and
  // carried out by the outermost end.
  if (s_tl.speculative_depth > 0)
    s_tl.invalidate_pending = true;
  else
    advance_generation();
}

void gte_precision_speculative_begin(void) {
  // Only the outermost begin clears the request; a nested one must not lose an invalidation
  // already waiting.
  if (s_tl.speculative_depth++ == 0) s_tl.invalidate_pending = false;
  pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
  // An end without a begin is ignored, which keeps the depth from going negative.
  if (s_tl.speculative_depth <= 0) return;
  pgxp_suppress_end();
  if (--s_tl.speculative_depth == 0 && s_tl.invalidate_pending) {
    advance_generation();
    s_tl.invalidate_pending = false;
  }
}

void gte_precision_checkpoint_begin(void) {
  pgxp_checkpoint_begin();
  // Only the outermost checkpoint takes the snapshot; nested ones share its journal and are undone
  // with it.
  if (s_tl.checkpoint_depth++ > 0) return;
  if (s_gc.table && s_tl.bitmap.empty()) {
    try {
      s_tl.bitmap.assign(kGcCells / 64, 0);
    } catch (const std::bad_alloc&) {
      // Without a bitmap the checkpoint still works: the first table write marks an overflow, and
      // the rollback then invalidates the table.
      s_tl.bitmap.clear();
    }
  }
  s_tl.journal_length = 0;
  s_tl.journal_overflow = false;
  s_tl.saved_table = s_gc.table;
  s_tl.saved_generation = s_gc.generation;
  s_tl.saved_speculative_depth = s_tl.speculative_depth;
  s_tl.saved_pending = s_tl.invalidate_pending;
}

void gte_precision_checkpoint_rollback(void) {
  if (s_tl.checkpoint_depth > 0 && --s_tl.checkpoint_depth == 0) {
    for (size_t i = s_tl.journal_length; i-- > 0;) {
      const JournalEntry& j = s_tl.journal[i];
      *j.cell = j.previous;
      const size_t index = static_cast<size_t>(j.cell - s_tl.saved_table);
      // Clearing just the journalled bits leaves the bitmap all zero for the next checkpoint
      // without sweeping it.
      if (!s_tl.bitmap.empty()) s_tl.bitmap[index >> 6] &= ~(u64{1} << (index & 63));
    }
    s_tl.journal_length = 0;
    s_tl.speculative_depth = s_tl.saved_speculative_depth;
    s_tl.invalidate_pending = s_tl.saved_pending;
    // Returning to the old generation makes the restored cells current again: saved at 5 and
    // advanced to 7, it goes back to 5. That needs a complete journal, the same table and no wrap
    // of the counter; if one fails, a fresh generation discards everything.
    if (!s_tl.journal_overflow && s_gc.table == s_tl.saved_table && s_gc.generation >= s_tl.saved_generation) {
      s_gc.generation = s_tl.saved_generation;
    } else {
      s_tl.journal_overflow = false;
      advance_generation();
    }
  }
  // Called at every level, to pair with the unconditional pgxp_checkpoint_begin.
  pgxp_checkpoint_rollback();
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }
void gte_precision_invalidate_word(u32) {}

int gte_precision_load_word(u32 addr, u32 word, int* x, int* y, u16* z) {
  // Speculative code gets no precise value and must use the plain word.
  if (s_tl.speculative_depth > 0) return 0;
  return pgxp_load_precise_word(addr, word, x, y, z);
}

void gte_precision_store_word(u32 addr, u32 reg) {
  constexpr u32 kSxy0 = 12, kSxyp = 15;
  // Only the screen registers SXY0 to SXYP carry a precise position; other registers and replays
  // record nothing.
  if (reg < kSxy0 || reg > kSxyp || g_gte_replay_active) return;
  pgxp_store_gte_reg(addr, reg);
}

// ---- Test accessors -------------------------------------------------------------------

u32 gte_test_gc_generation(void) { return s_gc.generation; }
// Lets a test place the counter next to its wrap without millions of invalidations.
void gte_test_gc_set_generation(u32 generation) { s_gc.generation = generation; }
void gte_test_refuse_journal_growth(int on) { s_tl.refuse_growth = on != 0; }

void gte_test_ratios(int out[6]) {
  const GteEnhancement& e = g_gte_enh;
  const s64 v[6] = {e.squeeze_k, e.squeeze_l, e.fov_num, e.fov_den, e.dome_k, e.dome_l};
  for (int i = 0; i < 6; ++i) out[i] = static_cast<int>(v[i]);
}

void gte_test_reset_enhancements(void) {
  g_gte_enh = GteEnhancement{};
  g_gte_site = 0;
  std::memset(s_probe, 0, sizeof s_probe);
  s_probe_min_sz = kDomeProbeMinSz;
  s_sz = SzStats{};
  s_netplay_notice = false;
  s_gc.on = false;
  s_gc.lookups = s_gc.hits = s_gc.stale = s_gc.conflicts = 0;
  s_gc.generation = 1;
  // The table is cleared but kept, as allocating it belongs to the setter; the journal is freed so
  // that tests start from its first growth.
  if (s_gc.table) std::memset(s_gc.table, 0, sizeof(GeometryCorrectionCell) * kGcCells);
  s_tl.speculative_depth = 0;
  s_tl.invalidate_pending = false;
  s_tl.checkpoint_depth = 0;
  std::free(s_tl.journal);
  s_tl.journal = nullptr;
  s_tl.journal_length = s_tl.journal_capacity = 0;
  s_tl.journal_overflow = false;
  s_tl.refuse_growth = false;
  std::fill(s_tl.bitmap.begin(), s_tl.bitmap.end(), 0);
  gte_nclip_exact_set_enabled(1);
  gte_nclip_stats_reset();
  gte_nclip_records_invalidate();
  // Must come last, since the summary is computed from the values reset above, s_gc.on among them.
  gte_enh_refresh_any();
}
