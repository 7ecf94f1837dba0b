// Netplay presentation timing: the hold tick's period, the catch-up's live
// presents and the present-gap samples, on a hand-driven millisecond clock.
// The netplay library's session queries and the OpenGL renderer's held frame
// are wrapped by the linker (--wrap) so a session and a presenter can be
// played here without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/frame_pacing.h"
#include "frontend/sdl_video.h"
#include "host/session_bringup.h"
#include "state/present_hooks.h"

namespace {

// Timing is read once per process: it is on before anything asks.
const int kTimingOn = (setenv("PSX_NETPLAY_TIMING", "1", 1), 0);

u32 g_now = 0;
u32 fake_ticks() { return g_now; }

int g_active = 0;
u32 g_sim_tick = 0;
u32 g_target = 0;
int g_hold_result = 1;
int g_hold_presents = 0;
std::vector<int> g_suspends;

}  // namespace

extern "C" {
int __wrap_psx_netplay_active(void) { return g_active; }
u32 __wrap_psx_netplay_sim_tick(void) { return g_sim_tick; }
u32 __wrap_psx_netplay_rb_episode_target(void) { return g_target; }
int __wrap_gl_renderer_present_hold_last(void) {
  g_hold_presents += 1;
  return g_hold_result;
}
void __wrap_gl_renderer_set_interpolation_suspended(int flag) { g_suspends.push_back(flag); }
}

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::vector<u32> take_all() {
  std::vector<u32> out(kNetplayPresentGapSamples);
  out.resize(netplay_present_gaps_take(out.data(), kNetplayPresentGapSamples));
  return out;
}

class NetplayPresentTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kTimingOn, 0);
    ASSERT_TRUE(netplay_timing_enabled());
    psx_sdl_set_tick_source(fake_ticks);
    // Far past every stamp an earlier test left, so nothing is throttled.
    g_now += 100000;
    g_active = 0;
    g_sim_tick = 0;
    g_target = 0;
    g_hold_result = 1;
    g_hold_presents = 0;
    g_suspends.clear();
    TrelvanV4::g_session = TrelvanV4::SessionState{};
    g_frame_cadence.guest_period_ms = kNtscFramePeriodMs;
    take_all();
  }
  void TearDown() override {
    take_all();
    psx_sdl_set_tick_source(nullptr);
    TrelvanV4::g_session = TrelvanV4::SessionState{};
    frame_cadence_reset();
  }
};

// With the OpenGL presenter the held frame is shown again once per guest
// frame period, rounded to whole milliseconds and kept within 8..33.
TEST_F(NetplayPresentTiming, HoldPresentsOncePerPeriod) {
  struct Case {
    double pacing_ms;
    u32 period;
  } cases[] = {
      {kNtscFramePeriodMs, 17}, {0.0, 8},   {50.0, 33},          {7.4, 8},  {7.5, 8},
      {8.4, 8},                 {8.5, 9},   {32.4, 32},          {32.5, 33}, {33.5, 33},
      {-5.0, 8},                {NAN, 8},   {INFINITY, 33},
  };
  TrelvanV4::g_session.gl_active = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pacing " << c.pacing_ms);
    g_now += 100000;
    g_frame_cadence.guest_period_ms = c.pacing_ms;
    g_hold_presents = 0;
    g_suspends.clear();
    const u32 start = g_now;
    netplay_hold_last_present_tick();
    EXPECT_EQ(g_hold_presents, 1);
    g_now = start + c.period - 1;
    netplay_hold_last_present_tick();
    EXPECT_EQ(g_hold_presents, 1) << "a second call within the period presents nothing";
    g_now = start + c.period;
    netplay_hold_last_present_tick();
    EXPECT_EQ(g_hold_presents, 2);
    // Blending stays suspended on every call, throttled or not.
    EXPECT_EQ(g_suspends, std::vector<int>(3, 1));
  }
}

TEST_F(NetplayPresentTiming, HoldWithoutAPictureTakesNoStamp) {
  TrelvanV4::g_session.gl_active = true;
  g_hold_result = 0;  // nothing held yet
  netplay_hold_last_present_tick();
  EXPECT_EQ(g_hold_presents, 1);
  g_hold_result = 1;
  g_now += 1;
  netplay_hold_last_present_tick();
  EXPECT_EQ(g_hold_presents, 2) << "no picture, no stamp: the next call tries again";

  // A clock that went back does not hold the picture for the whole gap.
  g_now -= 1000;
  netplay_hold_last_present_tick();
  EXPECT_EQ(g_hold_presents, 3);
}

TEST_F(NetplayPresentTiming, HoldOverVulkanOrWithoutPresenterShowsNothing) {
  TrelvanV4::g_session.vk_active = true;
  netplay_hold_last_present_tick();
  TrelvanV4::g_session.vk_active = false;
  netplay_hold_last_present_tick();  // SDL path without a renderer
  EXPECT_EQ(g_hold_presents, 0);
  EXPECT_TRUE(g_suspends.empty()) << "no OpenGL context, no blending to suspend";
}

TEST_F(NetplayPresentTiming, HoldPresentInASessionRecordsAGap) {
  TrelvanV4::g_session.gl_active = true;
  g_active = 1;
  netplay_hold_last_present_tick();
  take_all();  // the gap since an earlier test's present
  g_now += 20;
  netplay_hold_last_present_tick();
  EXPECT_EQ(take_all(), std::vector<u32>({20}));
}

TEST_F(NetplayPresentTiming, CatchUpPresentsLiveAtMostEvery150Ms) {
  g_sim_tick = 700;
  g_target = 760;
  struct Step {
    u32 advance_ms, remaining, tick;
    int live;
    std::string line;
  } steps[] = {
      {0, 24, 700, 0, ""},
      {0, 25, 700, 1, "trelvan: rb catchup frontier_rem=25 sim=700 target=760 present=live\n"},
      {149, 25, 700, 0, ""},
      {1, 25, 700, 1, ""},  // the same tick is logged once
      {150, 40, 701, 1, "trelvan: rb catchup frontier_rem=40 sim=701 target=760 present=live\n"},
      {150, 24, 702, 0, ""},
      {0, 0xFFFFFFFFu, 702, 1, "trelvan: rb catchup frontier_rem=4294967295 sim=702 target=760 present=live\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "+" << s.advance_ms << " remaining " << s.remaining);
    g_now += s.advance_ms;
    g_sim_tick = s.tick;
    CaptureStderr();
    EXPECT_EQ(netplay_replay_catchup_should_live_present(s.remaining), s.live);
    EXPECT_EQ(GetCapturedStderr(), s.line);
  }
}

// A catch-up stamp taken at the clock's first milliseconds still counts.
TEST_F(NetplayPresentTiming, CatchUpStampAtTimeZeroStillThrottles) {
  g_now = 0;
  g_sim_tick = 5;
  CaptureStderr();
  EXPECT_EQ(netplay_replay_catchup_should_live_present(30), 1);
  g_now = 1;
  EXPECT_EQ(netplay_replay_catchup_should_live_present(30), 0) << "a stamp of 0 would read as never";
  g_now = 150;
  EXPECT_EQ(netplay_replay_catchup_should_live_present(30), 0) << "stamped as 1 ms";
  g_now = 151;
  EXPECT_EQ(netplay_replay_catchup_should_live_present(30), 1);
  GetCapturedStderr();
}

TEST_F(NetplayPresentTiming, GapSamplesStopAt128UntilTaken) {
  netplay_note_present();  // no session: nothing recorded
  g_now += 5;
  netplay_note_present();
  EXPECT_TRUE(take_all().empty());

  g_active = 1;
  netplay_note_present();
  take_all();  // the gap since an earlier test's present
  for (u32 i = 1; i <= kNetplayPresentGapSamples + 2; ++i) {
    g_now += i;
    netplay_note_present();
  }
  const std::vector<u32> gaps = take_all();
  ASSERT_EQ(gaps.size(), kNetplayPresentGapSamples);
  for (u32 i = 0; i < kNetplayPresentGapSamples; ++i) ASSERT_EQ(gaps[i], i + 1) << "sample " << i;
  EXPECT_TRUE(take_all().empty()) << "taking empties the record";

  // Recording resumes from the last present; a small capacity takes the
  // oldest and still empties the record.
  for (u32 gap : {7u, 9u, 11u}) {
    g_now += gap;
    netplay_note_present();
  }
  u32 two[2] = {};
  EXPECT_EQ(netplay_present_gaps_take(two, 2), 2u);
  EXPECT_EQ(two[0], 7u);
  EXPECT_EQ(two[1], 9u);
  EXPECT_TRUE(take_all().empty());
  g_now += 3;
  netplay_note_present();
  EXPECT_EQ(netplay_present_gaps_take(nullptr, 8), 0u);
  EXPECT_TRUE(take_all().empty());

  // A clock that went back gives no sample, only a new start.
  g_now -= 50;
  netplay_note_present();
  g_now += 4;
  netplay_note_present();
  EXPECT_EQ(take_all(), std::vector<u32>({4}));
}

}  // namespace
