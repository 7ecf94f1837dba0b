// Frame-interpolation schedule and flip tracker on a 1 MHz counter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "frontend/frame_interpolation.h"

namespace {

// One tick is a microsecond, so offsets from T read as microseconds: T + 8333 is half a 60 Hz
// period after T.
constexpr u64 kTicks = 1000000;
constexpr u64 T = 5000000;
// G is 16666.67 ticks, not a whole number. Handed-out times are u64 and compared rounded (T +
// 16667), while the schedule's double fields are compared with the unrounded T + G.
constexpr double G = 1e6 / 60.0;  // guest period
constexpr double P = 1e6 / 120.0;  // present period

struct Present {
  u64 time;
  float weight;
};
// Asks repeatedly with the same now, so presents still in the future are collected as well. The
// loop gives up at 11 entries, so a schedule that never runs out fails the size check instead of
// hanging the test.
std::vector<Present> drain(FrameInterpolationSchedule* s, u64 now) {
  std::vector<Present> out;
  Present p{};
  while (frame_interpolation_schedule_next(s, now, &p.time, &p.weight)) {
    out.push_back(p);
    if (out.size() > 10) break;
  }
  return out;
}

// A 60 Hz phase at 120 Hz holds two presents, at T + 8333.33 and T + 16666.67, rounded to 8333 and
// 16667. The weight is the share of the phase passed, so half way gives 0.5 and the end gives 1.
TEST(InterpolationSchedule, PhaseHandsOutPresentsWithWeights) {
  FrameInterpolationSchedule s;
  frame_interpolation_schedule_reset(&s);
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, T, kTicks, 60, 120), 1);
  auto got = drain(&s, T);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].time, T + 8333);
  EXPECT_FLOAT_EQ(got[0].weight, 0.5f);
  EXPECT_EQ(got[1].time, T + 16667);
  EXPECT_FLOAT_EQ(got[1].weight, 1.0f);
  EXPECT_EQ(frame_interpolation_schedule_end(&s), T + 16667);

  // The next phase begun exactly at the phase end goes on from the old end.
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, T + 16667, kTicks, 60, 120), 1);
  // The caller's T + 16667 is a third of a tick past the real end, yet the new phase starts at the
  // unrounded T + G. Starting from now instead would add that rounding error in each phase. The
  // presents then fall at 1.5 G and 2 G, which round to 25000 and 33333.
  EXPECT_DOUBLE_EQ(s.phase_start, T + G);
  got = drain(&s, T + 16667);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].time, T + 25000);
  EXPECT_FLOAT_EQ(got[0].weight, 0.5f);
  EXPECT_EQ(got[1].time, T + 33333);
  EXPECT_FLOAT_EQ(got[1].weight, 1.0f);
}

TEST(InterpolationSchedule, LateCallerGetsNowAndPhaseEndBounds) {
  FrameInterpolationSchedule s{};
  frame_interpolation_schedule_begin_phase(&s, T, kTicks, 60, 120, 0.25, 0.75);
  u64 t = 0;
  float w = 0;
  // Asked after the first present's time: it is handed out at now.
  ASSERT_EQ(frame_interpolation_schedule_next(&s, T + 12500, &t, &w), 1);
  EXPECT_EQ(t, T + 12500);
  EXPECT_FLOAT_EQ(w, 0.625f);  // f = 0.75 between 0.25 and 0.75
  // Asked after the phase end: clamped to the end with the end's weight.
  ASSERT_EQ(frame_interpolation_schedule_next(&s, T + 40000, &t, &w), 1);
  EXPECT_EQ(t, T + 16667);
  EXPECT_FLOAT_EQ(w, 0.75f);
  // The present at the phase end was the last one, so asking again yields nothing however late now
  // is.
  EXPECT_EQ(frame_interpolation_schedule_next(&s, T + 40000, &t, &w), 0);
  EXPECT_EQ(frame_interpolation_schedule_next(nullptr, T, &t, &w), 0);
}

// Each case begins a second phase at now and checks whether it starts at the old end E or at now.
// It continues from one period before E, which is T, up to four periods after it: E + 4 G is T +
// 83333.33, so tick 83333 continues and 83334 restarts.
TEST(InterpolationSchedule, ContinueOrRestartAroundTheOldPhaseEnd) {
  // A first phase begun at T ends at E = T + G.
  struct Case {
    const char* name;
    u64 now;
    bool restart;
  };
  const Case cases[] = {
      {"more than a period ahead", T - 1, true},
      {"exactly a period ahead", T, false},
      {"at the phase end", T + 16667, false},
      {"last tick within four periods behind", T + 83333, false},
      {"first tick beyond four periods behind", T + 83334, true},
      {"five periods late", T + 100000, true},
  };
  for (const Case& c : cases) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, T, kTicks, 60, 120), 1);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, c.now, kTicks, 60, 120), 1) << c.name;
    const double start = c.restart ? static_cast<double>(c.now) : T + G;
    EXPECT_DOUBLE_EQ(s.phase_start, start) << c.name;
    EXPECT_DOUBLE_EQ(s.phase_end, start + G) << c.name;
    EXPECT_DOUBLE_EQ(s.next_phase_start, s.phase_end) << c.name;
    if (c.restart) {
      // A restart drops the old present grid: the first present comes one present period after
      // now.
      EXPECT_DOUBLE_EQ(s.next_present, c.now + P) << c.name;
    } else {
      // Continuing never makes up missed presents: the next one is the last
      // not after now, or the old one when it is still ahead.
      const double expect = c.now >= T + 2 * P ? std::floor((c.now - T) / P) * P + T : T + P;
      EXPECT_NEAR(s.next_present, expect, 1e-6) << c.name;
    }
  }
}

// Accepted rates have a guest rate from 1 to 1000, a present rate no lower than the guest's and at
// most 1000, and at least one counter tick per present. So 1000 ticks carry 1000 presents a second
// but 999 do not. NaN, infinity and negative rates are refused.
TEST(InterpolationSchedule, RatesAreCheckedAndRefusalClears) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    u64 ticks;
    double guest, present;
    int accepted;
  };
  const Case cases[] = {
      {kTicks, 60, 120, 1},       {kTicks, 60, 60, 1},          {kTicks, 60, 59.9, 0},
      {kTicks, 1, 1, 1},          {kTicks, 0.999, 1, 0},        {kTicks, 0.5, 120, 0},
      {kTicks, 1000, 1000, 1},    {kTicks, 1000.001, 1000.001, 0}, {kTicks, 60, 1000.001, 0},
      {kTicks, 60, 2000, 0},      {kTicks, 2000, 2000, 0},      {0, 60, 120, 0},
      {1000, 60, 1000, 1},        {999, 60, 1000, 0},           {kTicks, nan, 120, 0},
      {kTicks, 60, nan, 0},       {kTicks, 60, inf, 0},         {kTicks, -60, 120, 0},
  };
  for (const Case& c : cases) {
    FrameInterpolationSchedule s{};
    // The schedule is made active first, so the zero check below shows that a refusal wipes a
    // running phase rather than leaving an empty one alone.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, T, kTicks, 60, 120), 1);
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, T, c.ticks, c.guest, c.present), c.accepted)
        << c.ticks << " " << c.guest << " " << c.present;
    if (!c.accepted) {
      const FrameInterpolationSchedule zero{};
      // memcmp looks at the whole object, so a field that kept its old value after a refusal would
      // fail here.
      EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0) << c.guest << " " << c.present;
      EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    }
  }
  EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, T, kTicks, 60, 120), 0);
}

TEST(InterpolationSchedule, WeightsAreClampedAndOrdered) {
  struct Case {
    double from, to, want_from, want_to;
  };
  // Both weights are clamped to 0..1, and the end weight is raised to the start weight when it is
  // lower: 0.8 to 0.3 becomes 0.8 to 0.8, and 1.5 to 0 becomes 1 to 1. Weights therefore never run
  // backwards within a phase.
  const Case cases[] = {{-0.5, 2.0, 0.0, 1.0}, {0.8, 0.3, 0.8, 0.8}, {0.2, 0.6, 0.2, 0.6}, {1.5, 0.0, 1.0, 1.0}};
  for (const Case& c : cases) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, T, kTicks, 60, 120, c.from, c.to), 1);
    EXPECT_DOUBLE_EQ(s.weight_from, c.want_from) << c.from << " " << c.to;
    EXPECT_DOUBLE_EQ(s.weight_to, c.want_to) << c.from << " " << c.to;
  }
}

TEST(InterpolationSchedule, DueSkipsMissedPresentsUpToBothBounds) {
  FrameInterpolationSchedule s{};
  u64 t = 0;
  EXPECT_EQ(frame_interpolation_schedule_due(&s, T, &t, 1e18), 0);  // inactive
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, T, kTicks, 60, 120), 1);
  EXPECT_EQ(frame_interpolation_schedule_due(&s, T + 8332, &t, 1e18), 0);
  // The present at T + 8333.33 is due by now but lies after the latest allowed time, so it is
  // withheld. It is not used up: the next call, with a wide bound, reports it.
  EXPECT_EQ(frame_interpolation_schedule_due(&s, T + 8334, &t, T + 8000.0), 0);  // latest comes first
  ASSERT_EQ(frame_interpolation_schedule_due(&s, T + 8334, &t, 1e18), 1);
  EXPECT_EQ(t, T + 8333);
  // The due call only reports a present; consume is what moves the schedule on to the next.
  frame_interpolation_schedule_consume(&s);
  // A 100 ms stall: every missed present is skipped, the latest reported.
  ASSERT_EQ(frame_interpolation_schedule_due(&s, T + 100500, &t, 1e18), 1);
  // 100500 / 8333.33 is 12.06, so the twelfth present, at T + 100000, is the last one not after
  // now. Consuming it leaves the thirteenth as next.
  EXPECT_EQ(t, T + 100000);
  frame_interpolation_schedule_consume(&s);
  EXPECT_EQ(frame_interpolation_schedule_due(&s, T + 100500, &t, 1e18), 0);
  EXPECT_NEAR(s.next_present, T + 13 * P, 1e-6);

  // With an earlier latest, the skip stops at the last present before it.
  FrameInterpolationSchedule b{};
  frame_interpolation_schedule_begin(&b, T, kTicks, 60, 120);
  ASSERT_EQ(frame_interpolation_schedule_due(&b, T + 100500, &t, T + 50001.0), 1);
  // The sixth present is at T + 50000 and the seventh, at T + 58333, is past the bound, so the
  // skip stops at the sixth although now is far later.
  EXPECT_EQ(t, T + 50000);
  frame_interpolation_schedule_consume(nullptr);
  EXPECT_EQ(frame_interpolation_schedule_due(nullptr, T, &t, 1e18), 0);
  EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
}

// One call of the tracker and what it must give. With n blanks since the flip and cadence c, the
// weights run from n / c to (n + 1) / c, both held at 1: n = 1 at cadence 4 gives 0.25 to 0.5.
struct Blank {
  int flipped;
  u32 n;        // returned blanks since the previous flip
  u32 cadence;  // after the call
  double from, to;
};

void run_blanks(const char* name, FrameFlipTracker* t, const std::vector<Blank>& blanks) {
  for (size_t i = 0; i < blanks.size(); ++i) {
    const Blank& b = blanks[i];
    // No expected weight is -1, so an output the tracker left unwritten fails the comparison.
    double from = -1, to = -1;
    EXPECT_EQ(frame_flip_tracker_vblank(t, b.flipped, &from, &to), b.n) << name << " blank " << i;
    EXPECT_EQ(t->cadence, b.cadence) << name << " blank " << i;
    EXPECT_DOUBLE_EQ(from, b.from) << name << " blank " << i;
    EXPECT_DOUBLE_EQ(to, b.to) << name << " blank " << i;
  }
}

TEST(FlipTracker, CadenceFollowsTheBlanksBetweenFlips) {
  struct Case {
    const char* name;
    std::vector<Blank> blanks;
  };
  // A flip sets the cadence to the number of blanks since the previous flip, at most 4: a flip,
  // two plain blanks and a flip give 3. The first flip has no earlier one to measure from, so the
  // cadence stays 1.
  const Case cases[] = {
      {"first flip keeps the cadence",
       {{0, 0, 1, 0, 1}, {0, 1, 1, 1, 1}, {0, 2, 1, 1, 1}, {1, 0, 1, 0, 1}}},
      {"30 FPS content",
       {{1, 0, 1, 0, 1}, {0, 1, 1, 1, 1}, {1, 0, 2, 0, 0.5}, {0, 1, 2, 0.5, 1}, {1, 0, 2, 0, 0.5}}},
      {"three blanks", {{1, 0, 1, 0, 1}, {0, 1, 1, 1, 1}, {0, 2, 1, 1, 1}, {1, 0, 3, 0, 1.0 / 3}}},
      {"seven blanks is capped at four",
       {{1, 0, 1, 0, 1}, {0, 1, 1, 1, 1}, {0, 2, 1, 1, 1}, {0, 3, 1, 1, 1}, {0, 4, 1, 1, 1}, {0, 5, 1, 1, 1},
        {0, 6, 1, 1, 1}, {1, 0, 4, 0, 0.25}, {0, 1, 4, 0.25, 0.5}}},
      {"back to every blank", {{1, 0, 1, 0, 1}, {0, 1, 1, 1, 1}, {1, 0, 2, 0, 0.5}, {1, 0, 1, 0, 1}}},
  };
  for (const Case& c : cases) {
    // Starting from nines makes the reset prove that it writes all three fields.
    FrameFlipTracker t{9, 9, 9};
    frame_flip_tracker_reset(&t);
    EXPECT_EQ(t.vblanks_since_flip, 0u);
    EXPECT_EQ(t.cadence, 1u);
    EXPECT_EQ(t.flips_seen, 0u);
    run_blanks(c.name, &t, c.blanks);
  }
}

TEST(FlipTracker, CountsSaturateAndOddStatesAreTolerated) {
  FrameFlipTracker t{0xFFFE, 0, 0xFFFFFFFFu};  // cadence 0 is taken as 1
  // The returned count is the one before this blank is added, so 0xFFFE comes back while the field
  // goes to 0xFFFF. The second blank returns 0xFFFF and the field stays there instead of wrapping
  // to 0, which would look like a fresh flip.
  run_blanks("saturating", &t, {{0, 0xFFFE, 1, 1, 1}, {0, 0xFFFF, 1, 1, 1}});
  EXPECT_EQ(t.vblanks_since_flip, 0xFFFFu);
  run_blanks("flip after a long pause", &t, {{1, 0, 4, 0, 0.25}});
  EXPECT_EQ(t.flips_seen, 0xFFFFFFFFu);
  double from = -1, to = -1;
  // Without a tracker the outputs are still written, as the full range 0 to 1, so a caller gets
  // usable weights.
  EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &from, &to), 0u);
  EXPECT_EQ(from, 0.0);
  EXPECT_EQ(to, 1.0);
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, nullptr, nullptr), 1u);
  frame_flip_tracker_reset(nullptr);
}

TEST(FlipTracker, NewFrameWhenTheStartMovesOrAFlagIsSet) {
  struct Case {
    int changed, first, forced, x, y, px, py, want;
  };
  // px and py are the previous display start. The first row, with an unmoved start and no flag, is
  // the one that is not a new frame; a move in either axis or one flag alone is enough.
  const Case cases[] = {
      {0, 0, 0, 0, 240, 0, 240, 0}, {0, 0, 0, 0, 0, 0, 240, 1}, {0, 0, 0, 320, 0, 0, 0, 1},
      {1, 0, 0, 0, 0, 0, 0, 1},     {0, 1, 0, 0, 0, 0, 0, 1},   {0, 0, 1, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_flip_is_new_frame(c.changed, c.first, c.forced, c.x, c.y, c.px, c.py), c.want)
        << c.changed << c.first << c.forced << " " << c.x << "," << c.y;
}

}  // namespace
