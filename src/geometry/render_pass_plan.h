// Pure arithmetic the render-pass machinery and the OpenGL renderer share:
// where extra passes fall inside the next present interval and how many fit
// the time budget, which planned phase brackets a presentation time, a
// smoothed per-pass cost with periodic re-measurement, and the freshness and
// identity tests of captured generations and stereo pairs. No function keeps
// state: every record belongs to the caller.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// Times in performance-counter ticks.
struct RenderPassPlanInput {
  double next_frame_time;   // next guest frame after the last one shown
  double frame_interval;    // guest frame interval (positive, finite)
  double present_start;     // start of the present interval to fill (finite)
  double present_interval;  // its length (positive, finite)
  double pass_cost;         // expected cost of one pass, 0 when unknown
  double budget;            // time available for passes; negative: no limit
  u32 max_passes;           // most passes wanted (non-zero)
};
static_assert(sizeof(RenderPassPlanInput) == 56, "plan input layout");
static_assert(offsetof(RenderPassPlanInput, budget) == 40, "plan input layout");
static_assert(offsetof(RenderPassPlanInput, max_passes) == 48, "plan input layout");

// Most phases one plan writes, and most candidates it considers.
constexpr u32 RENDER_PASS_MAX_PHASES = 16;
constexpr u32 RENDER_PASS_MAX_CANDIDATES = 64;

struct RenderPassCost {
  double estimate;
  double samples[3];  // the first three samples after a (re)start
  u32 count;          // samples taken since the (re)start
  u32 skipped;        // warming-up samples skipped in a row
  u32 plans_since;    // plans since the estimate was last re-measured
  u32 backoff;        // plans between re-measurements; 0 means 30
  double baseline;    // estimate when the pending re-measurement began, else 0
};
static_assert(sizeof(RenderPassCost) == 56, "cost tracker layout");
static_assert(offsetof(RenderPassCost, count) == 32, "cost tracker layout");
static_assert(offsetof(RenderPassCost, baseline) == 48, "cost tracker layout");

// What identifies a captured generation against the current capture: the
// origin (two flip words, which change when the guest flips its buffers) and
// the shape (wide flag, width, height).
struct RenderPassFlipDesc {
  u32 x, y;
  u32 wide, w, h;
};
static_assert(sizeof(RenderPassFlipDesc) == 20, "five-word descriptor");

// Writes at most RENDER_PASS_MAX_PHASES 16.16 fractions (1..65535) of the
// present interval; returns how many (0 when nothing fits or the input is
// invalid). out_wanted, when given, receives the candidate count.
PSX_EXPORT u32 render_pass_plan_phases(const RenderPassPlanInput* in, u32* out_phases, u32* out_wanted);
// Brackets x (a fraction of the present interval) between two phases.
PSX_EXPORT int render_pass_select(const u32* phases, u32 count, u32* lo, u32* hi, float* frac, double x);
// The same, refusing positions beyond four intervals (stale generations).
PSX_EXPORT int render_pass_gen_select(const u32* phases, u32 count, u32* lo, u32* hi, float* frac, double x);
// 1 when the shapes agree and the origins differ exactly when flipped.
PSX_EXPORT int render_pass_gen_flip_matches(int flipped, const RenderPassFlipDesc* generation,
                                            const RenderPassFlipDesc* current);
PSX_EXPORT double render_pass_ema(double previous, double sample);
PSX_EXPORT void render_pass_cost_add(RenderPassCost* cost, int skip_if_warming, double sample);
PSX_EXPORT double render_pass_cost_estimate(const RenderPassCost* cost);
PSX_EXPORT int render_pass_cost_note_plan(RenderPassCost* cost);
PSX_EXPORT double render_pass_budget(double term_a, double term_b, double available, double fraction);
// Guest cycles: fresh while not older than 24 frame periods and not in the future.
PSX_EXPORT int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 now_cycle, u32 frame_cycles);
