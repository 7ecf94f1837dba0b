// The geometry engine's enhancements over the console: field-of-view and
// display-aspect scaling of projections, far-geometry (dome) expansion, the
// render pose of extra passes, exact NCLIP winding signs from the precision
// shadows, the geometry-correction table (precise 16.16 screen sums behind
// each integer screen position) and the precision timeline (generation,
// speculative sections, checkpoints with rollback).
//
// Files: gte_enhancement_hooks.cpp (settings, pose, projection steps, table,
// timeline), gte_nclip_exact.cpp (exact NCLIP records and statistics).
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct PSXRenderPose;

// ---- Projection settings ------------------------------------------------------------
// Squeeze of the projection X for a display aspect w:h (X times 4h/3w);
// non-positive terms give 1:1.
PSX_EXPORT void gte_set_display_aspect(int w, int h);
// Field-of-view ratio num:den applied to H for the divide (non-positive: 1:1).
PSX_EXPORT void gte_set_fov_scale(int num, int den);
// Far-geometry expansion: X of far vertices times 3w/4h when w:h is wider than 4:3.
PSX_EXPORT void gte_ws_set_dome_expand(int on, int w, int h);
// (gte_ws_configure_dome_sites: widescreen_config_hooks.h)
PSX_EXPORT void gte_ws_set_far_threshold(int sz);
PSX_EXPORT int gte_ws_get_far_threshold(void);
// Near-only squeeze: far vertices of a widened projection take the dome path.
PSX_EXPORT void gte_ws_set_suppress(int on);
// SZ statistics of widened projections; each pointer may be null. Resets them.
PSX_EXPORT void gte_ws_get_sz_stats(u32* smallest, int* largest, int* count, u32* far);
PSX_EXPORT void gte_dome_probe(int on, int min_sz);
PSX_EXPORT int gte_dome_probe_dump(int* sites, u32* hits, int* largest, int n);

// ---- Render pose and view -----------------------------------------------------------
PSX_EXPORT void gte_render_pose_set(const PSXRenderPose* pose);
PSX_EXPORT void gte_render_pose_get(PSXRenderPose* pose);
PSX_EXPORT void gte_render_view_set(const s32 view[3]);
PSX_EXPORT void gte_render_view_get(s32 view[3]);

// ---- Exact NCLIP ----------------------------------------------------------------------
// One slot of the per-site and per-function NCLIP tables.
struct GteNclipStat {
  u32 key;
  u32 count;
  u32 a;  // per site: sign changed by the exact sign; per function: signs disagree
  u32 b;  // per site: no exact sign; per function: some SXY on the clamp
  u32 last_frame;
};
static_assert(sizeof(GteNclipStat) == 20);
static_assert(offsetof(GteNclipStat, last_frame) == 16);
constexpr int GTE_NCLIP_STAT_SLOTS = 256;

PSX_EXPORT int gte_nclip_exact_sign(int mac0, u32 site);
PSX_EXPORT int gte_nclip_native_wide_sign(int mac0, int* sign);
PSX_EXPORT int gte_nclip_native_wide_previous_sign(int mac0, int* sign);
PSX_EXPORT void gte_nclip_exact_set_enabled(int on);
PSX_EXPORT int gte_nclip_exact_enabled(void);
PSX_EXPORT void gte_nclip_precise_stats(u64* computed, u64* unavailable, u64* differing);
PSX_EXPORT int gte_nclip_func_stats(GteNclipStat* out, int n);
PSX_EXPORT int gte_nclip_site_stats(GteNclipStat* out, int n);
PSX_EXPORT void gte_nclip_stats_reset(void);

// ---- Geometry correction --------------------------------------------------------------
struct GeometryCorrectionCell {
  s32 x;           // 16.16 screen X sum
  s32 y;           // 16.16 screen Y sum
  u32 generation;  // valid only while equal to the current generation
  u32 conflict;    // two different positions landed here in one generation
};
static_assert(sizeof(GeometryCorrectionCell) == 16);
static_assert(offsetof(GeometryCorrectionCell, generation) == 8);
constexpr u32 GTE_GC_SIDE = 2048;  // cells per row and rows (screen -1024..1023)

PSX_EXPORT void gte_geometry_correction_set(int on);
PSX_EXPORT int gte_geometry_correction_enabled(void);
PSX_EXPORT int gte_geometry_correction_hits(void);
PSX_EXPORT void gte_geometry_correction_stats(int* lookups, int* hits, int* stale, int* conflicts);
// 1 with the precise sums remembered for the integer position sxy, else 0;
// the lookup is counted, its probe is not.
PSX_EXPORT int gte_geometry_correction_lookup(u32 sxy, int* x, int* y);
PSX_EXPORT int gte_geometry_correction_lookup_probe(u32 sxy, int* x, int* y);

// ---- Precision timeline ---------------------------------------------------------------
// Retires every remembered precise position at once.
PSX_EXPORT void gte_precision_timeline_invalidate(void);
PSX_EXPORT void gte_precision_speculative_begin(void);
PSX_EXPORT void gte_precision_speculative_end(void);
PSX_EXPORT void gte_precision_checkpoint_begin(void);
PSX_EXPORT void gte_precision_checkpoint_rollback(void);
PSX_EXPORT void gte_precision_tracking_set(int on);
PSX_EXPORT void gte_precision_invalidate_word(u32 addr);
// Precise position of a guest word at addr: 1 with x, y (16.16) and z, else 0.
PSX_EXPORT int gte_precision_load_word(u32 addr, u32 word, int* x, int* y, u16* z);
// Generated code calls this after every SWC2 of COP2 data register reg to
// addr: a stored screen position (SXY0..SXYP, 12..15) carries its precise
// shadow into the word's. Other registers and replay sections change nothing.
PSX_EXPORT void gte_precision_store_word(u32 addr, u32 reg);

// ---- Test accessors -------------------------------------------------------------------
extern "C" SKARVEL_TEST_SEAM u32 gte_test_gc_generation(void);
extern "C" SKARVEL_TEST_SEAM void gte_test_gc_set_generation(u32 generation);
// Makes the next journal growth fail (simulated allocation refusal).
extern "C" SKARVEL_TEST_SEAM void gte_test_refuse_journal_growth(int on);
// Current squeeze, field-of-view and dome ratios as {K, L, num, den, K', L'}.
extern "C" SKARVEL_TEST_SEAM void gte_test_ratios(int out[6]);
// Returns every setting and table of the enhancements to its start value
// (the table memory is kept).
extern "C" SKARVEL_TEST_SEAM void gte_test_reset_enhancements(void);
// Overflow counter of the per-function (functions != 0) or per-site table.
extern "C" SKARVEL_TEST_SEAM u32 gte_test_nclip_overflow(int functions);
// Forgets both exact NCLIP records and the three precise-NCLIP counters.
extern "C" SKARVEL_TEST_SEAM void gte_test_nclip_reset_records(void);
