// Render-pass planning, bracketing, cost smoothing and freshness tests.
#include "geometry/render_pass_plan.h"

#include <algorithm>
#include <cmath>

// Plans which in-between images to draw during a present interval, picks the images to show at a
// given moment, and tracks what a pass costs. Planned phases are ascending 16.16 fractions of the
// interval, the form the selection functions search. The cost record takes the median of three
// samples, then smooths, until enough plans have been noted to start a new measurement. The plan
// itself keeps no state; budget and pass cost arrive in its input.
static bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// Frames skipped below the first 1/64 of the interval before the scan gives
// up: only absurd tick ratios come near it, and they must not spin.
static constexpr u32 s_max_skipped_frames = 4096;

u32 render_pass_plan_phases(const RenderPassPlanInput* in, u32* out_phases, u32* out_wanted) {
  if (out_wanted) *out_wanted = 0;
  if (!in || !out_phases || in->max_passes == 0) return 0;
  if (!positive_finite(in->present_interval) || !positive_finite(in->frame_interval)) return 0;
  if (!std::isfinite(in->next_frame_time) || !std::isfinite(in->present_start)) return 0;
  const double start = in->present_start, span = in->present_interval, step = in->frame_interval;
  double t = in->next_frame_time;
  // The first guest frame strictly after the start.
  if (t <= start) t += (std::floor((start - t) / step) + 1.0) * step;
  // Written as a negation so that a NaN from the arithmetic above also returns.
  if (!(t < start + span)) return 0;

  double cand[RENDER_PASS_MAX_CANDIDATES];
  u32 n = 0, skipped = 0;
  while (n < RENDER_PASS_MAX_CANDIDATES && t < start + span) {
    const double f = (t - start) / span;
    if (f >= 1.0) break;
    if (f < 1.0 / 64.0) {
      if (++skipped > s_max_skipped_frames) break;
    } else {
      cand[n++] = f;
    }
    const double next = t + step;
    if (!(next > t)) break;  // the step vanished against t's magnitude
    t = next;
  }
  if (n == 0) return 0;
  // Set before the budget is applied, so a caller can see frames were wanted even when the result
  // is 0.
  if (out_wanted) *out_wanted = n;

  u32 keep = std::min({n, in->max_passes, RENDER_PASS_MAX_PHASES});
  // A negative budget means no limit. Budget 10 at cost 3 allows three passes.
  if (in->budget >= 0.0) {
    double fit;
    if (in->pass_cost > 0.0) {
      fit = std::floor(in->budget / in->pass_cost);
    } else {
      // The cost is still unknown, as during measurement, so any positive budget buys a single
      // pass.
      fit = in->budget > 0.0 ? 1.0 : 0.0;
    }
    if (!(fit > 0.0)) fit = 0.0;  // negative or NaN
    if (fit < keep) keep = static_cast<u32>(fit);
  }
  if (keep == 0) return 0;

  // Rounds to nearest, so 0.5 becomes 32768; the clamp keeps out both ends of the interval, 0 and
  // 65536.
  auto q16 = [](double f) {
    const double v = std::floor(f * 65536.0 + 0.5);
    return static_cast<u32>(std::clamp(v, 1.0, 65535.0));
  };
  if (keep == n) {
    for (u32 i = 0; i < n; ++i) out_phases[i] = q16(cand[i]);
    return n;
  }
  u32 written = 0;
  u32 prev = n;  // no index yet
  for (u32 k = 0; k < keep; ++k) {
    // Takes the middle of each of keep equal slices, which spreads the kept frames evenly: n = 5
    // and keep = 2 give 1.25 and 3.75, hence indices 1 and 3.
    const u32 idx = std::min(static_cast<u32>(std::floor((k + 0.5) * n / keep)), n - 1);
    if (idx == prev) continue;
    prev = idx;
    out_phases[written++] = q16(cand[idx]);
  }
  return written;
}

// Finds the phases around x and the blend between them. With phases 16384 and 49152, x = 0.5 gives
// indices 0 and 1 and a fraction of 0.5.
int render_pass_select(const u32* phases, u32 count, u32* lo, u32* hi, float* frac, double x) {
  if (!phases || count == 0) return 0;
  u32 l = 0, h = 0;
  float fr = 0.0f;
  const double t = x * 65536.0;
  if (t <= phases[0]) {
    // before the first phase: both indices 0
  } else {
    u32 i = 0;
    while (i < count - 1 && !(t < phases[i + 1])) ++i;
    if (i == count - 1) {
      l = h = count - 1;
    } else {
      const double a = phases[i], b = phases[i + 1];
      // Equal phases would divide by zero.
      if (b <= a) {
        l = h = i;
      } else {
        const double f = (t - a) / (b - a);
        // This close to a phase, one image is used alone and the fraction stays 0.
        if (f <= 1.0 / 256.0) {
          l = h = i;
        } else if (f >= 255.0 / 256.0) {
          l = h = i + 1;
        } else {
          l = i;
          h = i + 1;
          fr = static_cast<float>(f);
        }
      }
    }
  }
  if (lo) *lo = l;
  if (hi) *hi = h;
  if (frac) *frac = fr;
  return 1;
}

int render_pass_gen_select(const u32* phases, u32 count, u32* lo, u32* hi, float* frac, double x) {
  // The negated test also turns away NaN.
  if (!(x <= 4.0)) return 0;
  return render_pass_select(phases, count, lo, hi, frac, x);
}

int render_pass_gen_flip_matches(int flipped, const RenderPassFlipDesc* generation,
                                 const RenderPassFlipDesc* current) {
  if (!generation || !current) return 0;
  if (generation->wide != current->wide || generation->w != current->w || generation->h != current->h) return 0;
  const bool same_origin = generation->x == current->x && generation->y == current->y;
  // A flip must have moved the origin, and without a flip it must be unchanged.
  return same_origin == (flipped == 0) ? 1 : 0;
}

double render_pass_ema(double previous, double sample) {
  if (!std::isfinite(sample) || sample < 0.0) return previous;
  // A previous value of 0 means no history. Otherwise 8 followed by 12 gives 9.
  return previous > 0.0 ? 0.75 * previous + 0.25 * sample : sample;
}

void render_pass_cost_add(RenderPassCost* cost, int skip_if_warming, double sample) {
  if (!cost || !std::isfinite(sample) || sample < 0.0) return;
  // Up to eight warming samples in a row are dropped; the ninth is accepted regardless, so
  // measurement cannot stall.
  if (skip_if_warming && cost->skipped < 8) {
    ++cost->skipped;
    return;
  }
  cost->skipped = 0;
  cost->plans_since = 0;
  if (cost->count >= 3) {
    cost->estimate = cost->estimate > 0.0 ? 0.75 * cost->estimate + 0.25 * sample : sample;
    return;
  }
  cost->samples[cost->count++] = sample;
  if (cost->count < 3) return;
  double s[3] = {cost->samples[0], cost->samples[1], cost->samples[2]};
  std::sort(s, s + 3);
  // The median shrugs off one outlier: 2, 9, 3 gives 3.
  const double median = s[1];
  cost->estimate = median;
  if (cost->baseline > 0.0) {
    // A cost that did not fall below 75% of the old one is measured less often.
    if (median > 0.75 * cost->baseline) {
      // Successive waits are 60, 120, 240, 480 and 960 plans, then stay at 960.
      cost->backoff = cost->backoff == 0 ? 60 : 2 * std::min<u32>(cost->backoff, 480);
    } else {
      cost->backoff = 0;
    }
    cost->baseline = 0.0;
  }
}

double render_pass_cost_estimate(const RenderPassCost* cost) {
  return cost && cost->count >= 3 ? cost->estimate : 0.0;
}

int render_pass_cost_note_plan(RenderPassCost* cost) {
  if (!cost || cost->count < 3) return 0;
  ++cost->plans_since;
  const u32 interval = cost->backoff ? cost->backoff : 30;
  if (cost->plans_since < interval) return 0;
  // The old estimate is kept for comparison with the new median. Clearing count makes the estimate
  // read as 0 until three new samples are in.
  cost->baseline = cost->estimate;
  cost->count = 0;
  cost->skipped = 0;
  cost->plans_since = 0;
  return 1;
}

double render_pass_budget(double term_a, double term_b, double available, double fraction) {
  if (!(available > 0.0) || !(fraction > 0.0)) return 0.0;
  fraction = std::min(fraction, 1.0);
  // Written so that a NaN term counts as 0, like a negative one.
  const double a = term_a > 0.0 ? term_a : 0.0, b = term_b > 0.0 ? term_b : 0.0;
  // Terms 2 and 4 at fraction 0.5 give 3, capped by what is available.
  if (a > 0.0 || b > 0.0) return std::min(available, (a + b) * fraction);
  return available * fraction;
}

int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 now_cycle, u32 frame_cycles) {
  // Testing the order first keeps the unsigned subtraction from wrapping; a pair stamped later
  // than now is not fresh.
  return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24ull * frame_cycles ? 1 : 0;
}
