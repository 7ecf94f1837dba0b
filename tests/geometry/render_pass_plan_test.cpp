// Render-pass planning: phases inside the present interval, bracketing,
// smoothing, the cost tracker's re-measurement, the budget and freshness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry/render_pass_plan.h"

namespace {

// Non-finite inputs for the rows that check that the arithmetic rejects them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Phases are fractions of the present interval in 1/65536 units. The wanted count is the number of
// usable frames before budget and max_passes reduce it.
struct PlanCase {
  const char* what;
  // The values stand in the order next frame, frame interval, start, present interval, pass cost,
  // budget, maximum passes. A budget of -1 means no limit.
  RenderPassPlanInput in;
  u32 wanted;
  std::vector<u32> phases;
};

// A phase is (frame time - start) / present interval, scaled by 65536 and rounded. With start 100,
// interval 40 and frames every 10, the frames at 110, 120 and 130 give 0.25, 0.5 and 0.75, hence
// 16384, 32768 and 49152; the frames at 0 and 1 fall away.
TEST(RenderPassPlan, PhasesTable) {
  // Ten frames at f = 0.05, 0.15 .. 0.95 of a 1000-tick interval.
  const RenderPassPlanInput ten{50, 100, 0, 1000, 0, -1, 16};
  // Varies only the limits on the ten-frame case. The budget allows floor(budget / cost) passes:
  // 25 / 10 gives 2 and 9.99 / 10 gives 0. The chosen frames lie in the middle of equal shares:
  // for three of ten, 10/6, 30/6 and 50/6 round down to indices 1, 5 and 8.
  auto with = [&](double cost, double budget, u32 max) {
    RenderPassPlanInput r = ten;
    r.pass_cost = cost;
    r.budget = budget;
    r.max_passes = max;
    return r;
  };
  const PlanCase cases[] = {
      {"a start on a frame time skips that frame", {100, 10, 100, 40, 0, -1, 16}, 3, {16384, 32768, 49152}},
      {"earlier frames advance past the start", {20, 10, 100, 40, 0, -1, 16}, 3, {16384, 32768, 49152}},
      {"f = 0.01 is dropped", {101, 25, 100, 100, 0, -1, 16}, 3, {17039, 33423, 49807}},
      {"f = 1/64 is kept", {1, 64, 0, 64, 0, -1, 16}, 1, {1024}},
      {"f just below 1 clamps to 65535", {0.999995, 1, 0, 1, 0, -1, 16}, 1, {65535}},
      {"no limit keeps all ten", with(0, -1, 16), 10,
       {3277, 9830, 16384, 22938, 29491, 36045, 42598, 49152, 55706, 62259}},
      {"thinning ten to three picks 1, 5, 8", with(0, -1, 3), 10, {9830, 36045, 55706}},
      {"budget 25 at cost 10 fits two", with(10, 25, 16), 10, {16384, 49152}},
      {"budget 30 at cost 10 fits three", with(10, 30, 16), 10, {9830, 36045, 55706}},
      {"unknown cost with a budget allows one", with(0, 5, 16), 10, {36045}},
      {"budget 0 allows none", with(10, 0, 16), 10, {}},
      {"cost above the budget allows none", with(10, 9.99, 16), 10, {}},
      {"next frame beyond the interval", {1000, 10, 0, 1000, 0, -1, 16}, 0, {}},
      {"zero passes wanted", with(0, -1, 0), 0, {}},
      {"frame interval 0", {50, 0, 0, 1000, 0, -1, 16}, 0, {}},
      {"present interval infinite", {50, 100, 0, kInf, 0, -1, 16}, 0, {}},
      {"next frame NaN", {kNaN, 100, 0, 1000, 0, -1, 16}, 0, {}},
      {"start infinite", {50, 100, -kInf, 1000, 0, -1, 16}, 0, {}},
  };
  for (const PlanCase& c : cases) {
    u32 out[RENDER_PASS_MAX_PHASES] = {};
    // A value no row expects, so the planner has to write the count even when it returns no
    // phases.
    u32 wanted = 77;
    const u32 n = render_pass_plan_phases(&c.in, out, &wanted);
    EXPECT_EQ(wanted, c.wanted) << c.what;
    // Has to be fatal, because the loop below indexes the expected phases up to n.
    ASSERT_EQ(n, c.phases.size()) << c.what;
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(out[i], c.phases[i]) << c.what << " phase " << i;
  }
}

TEST(RenderPassPlan, CapsAndBoundsTheScan) {
  // The extra element stays zero unless the planner writes past its limit of phases.
  u32 out[RENDER_PASS_MAX_PHASES + 1] = {};
  // 99 frames inside the interval: 64 candidates at most, 16 phases at most.
  const RenderPassPlanInput many{0.5, 1, 0, 100, 0, -1, 1000};
  u32 wanted = 0;
  EXPECT_EQ(render_pass_plan_phases(&many, out, &wanted), 16u);
  EXPECT_EQ(wanted, 64u);
  EXPECT_EQ(out[RENDER_PASS_MAX_PHASES], 0u);
  // A frame step that vanishes against the times, and one far below the
  // interval: both end without spinning.
  const RenderPassPlanInput vanishing{1e18, 1e-3, 1e18 - 1, 1e6, 0, -1, 16};
  // Doubles near 1e18 are 128 apart, so adding 0.001 leaves the time unchanged and a loop that
  // waits for progress would never end. The null pointer shows that the wanted count is optional.
  EXPECT_EQ(render_pass_plan_phases(&vanishing, out, nullptr), 0u);
  const RenderPassPlanInput tiny{1e-12, 1e-12, 0, 1e9, 0, -1, 16};
  // Crossing this interval would take 1e21 steps, so the scan must give up by itself.
  EXPECT_EQ(render_pass_plan_phases(&tiny, out, &wanted), 0u);
  EXPECT_EQ(render_pass_plan_phases(nullptr, out, &wanted), 0u);
  EXPECT_EQ(wanted, 0u);
  EXPECT_EQ(render_pass_plan_phases(&many, nullptr, &wanted), 0u);
}

// Finds the two phases around x and the blend fraction between them. Outside the range, or within
// 1/256 of the gap from either phase, lo and hi are the same and the fraction is 0.
TEST(RenderPassPlan, SelectBrackets) {
  const u32 two[] = {0x4000, 0xC000};
  // The first two phases are equal, which would make a gap of zero to divide by. For x = 0.3 the
  // pair used is 1 and 2: (0.3 - 0.25) / (0.5 - 0.25) = 0.2.
  const u32 flat[] = {0x4000, 0x4000, 0x8000};
  struct Case {
    const char* what;
    const u32* phases;
    u32 count;
    double x;
    u32 lo, hi;
    float frac;
  } cases[] = {
      {"between", two, 2, 0.5, 0, 1, 0.5f},
      {"on the first phase", two, 2, 0.25, 0, 0, 0.0f},
      {"before the first", two, 2, 0.1, 0, 0, 0.0f},
      {"negative", two, 2, -3.0, 0, 0, 0.0f},
      {"after the last", two, 2, 0.9, 1, 1, 0.0f},
      {"on the last", two, 2, 0.75, 1, 1, 0.0f},
      {"1/256 past a phase snaps to it", two, 2, (0x4000 + 0x80) / 65536.0, 0, 0, 0.0f},
      {"just above 1/256 blends", two, 2, (0x4000 + 0x81) / 65536.0, 0, 1, 0x81 / 32768.0f},
      {"255/256 snaps to the next", two, 2, (0xC000 - 0x80) / 65536.0, 1, 1, 0.0f},
      {"equal neighbours are passed over", flat, 3, 0.3, 1, 2, 0.2f},
      {"one phase", two, 1, 0.6, 0, 0, 0.0f},
      {"beyond four intervals (only generations refuse it)", two, 2, 5.0, 1, 1, 0.0f},
  };
  for (const Case& c : cases) {
    // Starting values that no row expects, so an output left unwritten is noticed. The phases lie
    // 0x8000 apart, which makes 0x80 exactly 1/256 of the gap: it still snaps, while 0x81 blends.
    u32 lo = 99, hi = 99;
    float frac = -1;
    EXPECT_EQ(render_pass_select(c.phases, c.count, &lo, &hi, &frac, c.x), 1) << c.what;
    EXPECT_EQ(lo, c.lo) << c.what;
    EXPECT_EQ(hi, c.hi) << c.what;
    EXPECT_NEAR(frac, c.frac, 1e-6) << c.what;
  }
  u32 lo = 0, hi = 0;
  float frac = 0;
  EXPECT_EQ(render_pass_select(nullptr, 2, &lo, &hi, &frac, 0.5), 0);
  EXPECT_EQ(render_pass_select(two, 0, &lo, &hi, &frac, 0.5), 0);
  // Generations are usable up to four intervals late.
  EXPECT_EQ(render_pass_gen_select(two, 2, &lo, &hi, &frac, 4.0), 1);
  // Four intervals is still accepted and selects the last phase; the smallest excess below is
  // refused.
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(render_pass_gen_select(two, 2, &lo, &hi, &frac, 4.0000001), 0);
  EXPECT_EQ(render_pass_gen_select(two, 2, &lo, &hi, &frac, kNaN), 0);
  EXPECT_EQ(render_pass_gen_select(two, 0, &lo, &hi, &frac, 0.5), 0);
}

// Without a flip the origin must be the same, with one it must differ, in x or y. Any non-zero
// flipped value counts, as the row with 5 shows. Size and wide flag have to agree in both cases.
TEST(RenderPassPlan, FlipMatches) {
  const RenderPassFlipDesc gen{0, 0, 0, 320, 240};
  struct Case {
    const char* what;
    int flipped;
    RenderPassFlipDesc cur;
    int result;
  } cases[] = {
      {"same origin, not flipped", 0, {0, 0, 0, 320, 240}, 1},
      {"other origin, not flipped", 0, {0, 240, 0, 320, 240}, 0},
      {"other origin, flipped", 1, {0, 240, 0, 320, 240}, 1},
      {"other x only, flipped", 5, {320, 0, 0, 320, 240}, 1},
      {"same origin, flipped", 1, {0, 0, 0, 320, 240}, 0},
      {"wide flag differs", 0, {0, 0, 1, 320, 240}, 0},
      {"width differs", 1, {0, 240, 0, 368, 240}, 0},
      {"height differs", 0, {0, 0, 0, 320, 256}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_pass_gen_flip_matches(c.flipped, &gen, &c.cur), c.result) << c.what;
  }
  EXPECT_EQ(render_pass_gen_flip_matches(0, nullptr, &gen), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(0, &gen, nullptr), 0);
}

// The average moves a quarter of the way to the sample: 4 + (8 - 4) / 4 = 5. A previous value of
// zero or less is replaced by the sample, and a negative or non-finite sample changes nothing.
TEST(RenderPassPlan, EmaAndBudget) {
  struct Ema {
    double prev, sample, result;
  } emas[] = {{0, 5, 5}, {-2, 5, 5}, {4, 8, 5}, {4, 0, 3}, {4, -1, 4}, {4, kNaN, 4}, {4, kInf, 4}};
  for (const Ema& e : emas) EXPECT_DOUBLE_EQ(render_pass_ema(e.prev, e.sample), e.result) << e.prev << " " << e.sample;

  // The result is the sum of a and b times the fraction, held to what is available: (3 + 2) x 0.5
  // = 2.5, while 30 + 40 is cut to 10. A negative or NaN term is left out, a fraction above 1
  // counts as 1, and with both terms zero the available time takes their place.
  struct Budget {
    double a, b, available, fraction, result;
  } budgets[] = {
      {0, 0, 10, 0.5, 5},     {3, 2, 100, 0.5, 2.5}, {30, 40, 10, 1, 10},  {3, 2, 100, 2, 5},
      {-5, 4, 100, 0.5, 2},   {kNaN, 4, 100, 0.5, 2}, {3, 2, 0, 0.5, 0},   {3, 2, 100, 0, 0},
      {3, 2, -1, 0.5, 0},     {3, 2, 100, kNaN, 0},  {0, 0, kNaN, 1, 0},
  };
  for (const Budget& b : budgets) {
    EXPECT_DOUBLE_EQ(render_pass_budget(b.a, b.b, b.available, b.fraction), b.result)
        << b.a << " " << b.b << " " << b.available << " " << b.fraction;
  }
}

// Follows one tracker through its life: skipped warm-up samples, the first estimate, periodic
// re-measurement, and the growing interval between re-measurements. The steps build on each other,
// so their order matters.
TEST(RenderPassPlan, CostTrackerMeasuresAndBacksOff) {
  RenderPassCost c{};
  for (int i = 0; i < 8; ++i) render_pass_cost_add(&c, 1, 100.0);  // warming up: skipped
  EXPECT_EQ(c.skipped, 8u);
  EXPECT_EQ(c.count, 0u);
  render_pass_cost_add(&c, 1, 3.0);  // the ninth in a row is taken
  // NaN and negative samples are not counted; otherwise the estimate would appear too early below.
  render_pass_cost_add(&c, 0, kNaN);
  render_pass_cost_add(&c, 0, -1.0);
  render_pass_cost_add(&c, 0, 1.0);
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 0.0);  // two samples: none yet
  // A plan noted before there is an estimate does not count towards the interval, which is why the
  // full 30 are still needed later.
  EXPECT_EQ(render_pass_cost_note_plan(&c), 0);
  render_pass_cost_add(&c, 0, 2.0);
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 2.0);  // median of 3, 1, 2
  render_pass_cost_add(&c, 0, 6.0);
  // With the samples 1, 2, 3 and 6 the estimate is the upper of the two middle values.
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 3.0);

  // Re-measurement every 30 plans by default; a cost that did not fall doubles
  // the interval from 60 up to 960; one that fell resets it.
  auto plans_until_remeasure = [&]() {
    u32 n = 0;
    while (!render_pass_cost_note_plan(&c)) {
      if (++n > 5000) return 0u;
    }
    return n + 1;
  };
  // Three samples are the least that yield an estimate and thereby complete a re-measurement.
  auto remeasure = [&](double v) {
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 0, v);
  };
  EXPECT_EQ(plans_until_remeasure(), 30u);
  // When a re-measurement starts, the old estimate moves to baseline and the samples are dropped,
  // so the estimate reads 0 until three new ones arrive.
  EXPECT_DOUBLE_EQ(c.baseline, 3.0);
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 0.0);
  // The limit is 0.75 x 3 = 2.25, so 2.26 does not count as a fall and the interval grows.
  remeasure(2.26);  // above 0.75 x 3
  EXPECT_EQ(c.backoff, 60u);
  EXPECT_DOUBLE_EQ(c.baseline, 0.0);
  const u32 expected[] = {60, 120, 240, 480, 960, 960};
  for (u32 e : expected) {
    EXPECT_EQ(plans_until_remeasure(), e);
    // The estimate is 0 during a re-measurement, so the sum equals the baseline and the same cost
    // is fed in again.
    remeasure(render_pass_cost_estimate(&c) + c.baseline);  // no fall
  }
  EXPECT_EQ(plans_until_remeasure(), 960u);
  // Exactly 75% already counts as a fall.
  remeasure(0.75 * c.baseline);  // fell to 75%: back to the default
  EXPECT_EQ(c.backoff, 0u);
  EXPECT_EQ(plans_until_remeasure(), 30u);

  render_pass_cost_add(nullptr, 0, 1.0);
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(nullptr), 0.0);
  EXPECT_EQ(render_pass_cost_note_plan(nullptr), 0);
}

// The rows put the limit at 24 times frame, inclusive: for frame 100 an age of 2400 is fresh and
// 2401 is not. A pair from the future is stale, and frame 0 accepts only the same instant. With
// pair = top - 10 the sum of pair and limit would wrap, so the age has to be found by subtraction.
TEST(RenderPassPlan, StereoPairFreshness) {
  const u64 top = std::numeric_limits<u64>::max();
  struct Case {
    u64 pair, now;
    u32 frame;
    int fresh;
  } cases[] = {
      {1000, 1000 + 2400, 100, 1}, {1000, 1000 + 2401, 100, 0}, {1000, 999, 100, 0},
      {1000, 1000, 0, 1},          {1000, 1001, 0, 0},          {top - 10, top, 1, 1},
      {0, top, 0xFFFFFFFFu, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_pass_stereo_pair_fresh(c.pair, c.now, c.frame), c.fresh) << c.pair << " " << c.now;
  }
}

}  // namespace
