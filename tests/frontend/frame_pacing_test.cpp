// Frame pacing through the frontend's clock wrapper driven by hand, and the
// vsync-trust rules over a window on SDL's dummy driver with a chosen panel
// refresh.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "frontend/frame_pacing.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_clock.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "host/startup_settings.h"
#include "support/temp_dir.h"

namespace {

// A clock of 1 MHz ticks: sleeps advance it by their milliseconds, and each
// counter read by one tick so spinning ends.
constexpr u64 kFreq = 1000000;
u64 g_ticks = 0;
// The sleeps asked for, in order. An empty list after a wait means the pacer only spun or returned
// at once.
std::vector<u32> g_sleeps;
u64 counter() { return g_ticks++; }
u64 frequency() { return kFreq; }
void sleep_ms(u32 ms) {
  g_sleeps.push_back(ms);
  g_ticks += static_cast<u64>(ms) * 1000;
}

// Installs the hand-driven clock for one scope and removes it again on exit, also when an ASSERT
// leaves the test early. The start value is fixed so that deadlines can be checked to the tick.
struct HandClock {
  HandClock() {
    g_ticks = 1000000;
    g_sleeps.clear();
    const PsxHostClock c{counter, frequency, sleep_ms};
    psx_host_clock_set(&c);
  }
  ~HandClock() { psx_host_clock_set(nullptr); }
};

// Truncates to whole ticks: the NTSC period of about 16.6834 ms becomes 16683.
u64 ms_ticks(double ms) { return static_cast<u64>(ms / 1000.0 * kFreq); }

TEST(FramePacing, SleepLeavesAboutOneMillisecondToSpin) {
  struct Case {
    u64 now, deadline, freq, cap;
    u32 want;
  };
  // The result is the whole milliseconds left, less one: 10000 ticks are 10 ms and give 9. The cap
  // is in ticks and applies before that: 50000 left with a cap of 16683 is 16 ms, so 15. A
  // deadline reached or passed must give 0, since the unsigned difference would otherwise wrap to
  // a huge sleep.
  const Case cases[] = {
      {0, 1500, kFreq, 100000, 0},     // 1.5 ms left
      {0, 10000, kFreq, 100000, 9},    // 10 ms left
      {0, 2000, kFreq, 100000, 1},     // 2 ms: the least that sleeps
      {0, 1999, kFreq, 100000, 0},     // just under 2 ms
      {0, 50000, kFreq, 16683, 15},    // capped at one period
      {5000, 5000, kFreq, 100000, 0},  // at the deadline
      {6000, 5000, kFreq, 100000, 0},  // past it
      {0, 10000, 0, 100000, 0},        // no frequency
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.cap), c.want) << c.now << " " << c.deadline;
}

TEST(FramePacing, DeadlinesKeepTheOldCadenceUnlessFarBehind) {
  HandClock clock;
  const double period = kNtscFramePeriodMs;
  const u64 p = ms_ticks(period);
  FramePacer pacer{0};
  frame_pacer_wait(&pacer, period);
  const u64 first = pacer.deadline;
  // The first counter read returns 1000000 before it advances, so the deadline is exactly one
  // period after the start value.
  EXPECT_EQ(first, 1000000 + p) << "no deadline: the cadence starts now";
  EXPECT_TRUE(g_sleeps.empty());

  // On time: sleeps whole milliseconds, spins the rest, and the next
  // deadline follows the old one exactly.
  frame_pacer_wait(&pacer, period);
  EXPECT_GE(g_ticks, first);
  // Reading the counter moves it, so the wake-up cannot be pinned to one tick; 100 ticks leave
  // room for the reads around the deadline.
  EXPECT_LT(g_ticks, first + 100) << "woke at the deadline";
  ASSERT_FALSE(g_sleeps.empty());
  // A little under 16683 ticks remain, which is 16 whole milliseconds, so 15 are slept and the
  // rest is spun.
  EXPECT_EQ(g_sleeps.front(), 15u);
  EXPECT_EQ(pacer.deadline, first + p);

  struct Late {
    u64 periods_late;
    bool restarts;
  };
  // Up to 11 periods late the pacer keeps the old grid and the next deadline is d + p, still in
  // the past, so the following frames catch up without waiting. From 12 periods on it drops the
  // backlog and sets the deadline one period after now.
  const Late rows[] = {{5, false}, {11, false}, {12, true}, {40, true}};
  for (const Late& r : rows) {
    // The deadline is read anew for each row because the previous wait moved it.
    const u64 d = pacer.deadline;
    g_ticks = d + r.periods_late * p;
    g_sleeps.clear();
    frame_pacer_wait(&pacer, period);
    EXPECT_TRUE(g_sleeps.empty()) << r.periods_late;
    if (r.restarts)
      EXPECT_EQ(pacer.deadline, d + r.periods_late * p + p) << r.periods_late;
    else
      EXPECT_EQ(pacer.deadline, d + p) << "continues from the old deadline, " << r.periods_late;
  }
  frame_pacer_wait(nullptr, period);
}

// The vsync-trust rules over a dummy-driver window whose panel reports the
// chosen refresh.
int g_refresh = 0;
// Reports the chosen rate for a valid display index and 0 for a negative one, so a failed display
// lookup does not pass for a known panel.
int chosen_refresh(int display) { return display >= 0 ? g_refresh : 0; }

// Shares one hidden window and the frontend's global cadence state among the tests below. Each
// test starts as NTSC with vsync trust granted through the environment and no refresh source
// chosen; refresh_with then picks the panel.
class Cadence : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver is chosen before SDL's video subsystem starts, as SDL reads the variable when it
    // starts video.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    sdl_window = SDL_CreateWindow("c", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr);
    unsetenv("WSL_INTEROP");
    unsetenv("WSL_DISTRO_NAME");
    // With the WSL variables cleared and trust forced, the results depend on the panel and
    // settings, not on the machine running the tests. The cadence reset comes after these changes,
    // as it does wherever SixCadenceLines changes them.
    setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
    host_startup_settings_reset();
    frame_cadence_reset();
    g_present_vsync_disabled = 0;
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
  }
  void TearDown() override {
    // The refresh source and the variables outlive the fixture, so they are taken out here to keep
    // a chosen panel from reaching later tests.
    psx_display_refresh_source_set(nullptr);
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    unsetenv("WSL_INTEROP");
    frame_cadence_reset();
    psx_video_timing_set_pal(0);
  }
  // Returns what the check printed. A negative hz installs no source, which leaves the dummy
  // driver's own answer: refresh unknown. With 1, 1 the panel is read at once, so a test can go
  // from 60 to 120 Hz without moving the clock; the 0, 0 calls further down wait out a second.
  std::string refresh_with(int hz) {
    g_refresh = hz;
    psx_display_refresh_source_set(hz >= 0 ? chosen_refresh : nullptr);
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(1, 1);
    return testing::internal::GetCapturedStdout();
  }
  std::string cadence_line() {
    testing::internal::CaptureStdout();
    log_present_cadence();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Cadence, TrustFollowsThePanelAndTheGuestStandard) {
  struct Case {
    const char* name;
    int pal, refresh, vsync;
    double want_period;
    int want_trust, want_swap;
    const char* line;
  };
  // A panel within 2 % of the guest rate sets the pacing period. Against 59.94 Hz, 61 Hz is 1.8 %
  // off and accepted, 62 Hz is 3.4 % off and refused. Vsync off still takes the panel's period but
  // gives no trust and a swap interval of 0.
  const Case cases[] = {
      {"60 Hz, NTSC", 0, 60, 1, 1000.0 / 60, 1, 1,
       "trelvan: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"},
      {"59 Hz (a 59.94 panel), NTSC", 0, 59, 1, 1000.0 / 59, 1, 1,
       "trelvan: sync-to-host-refresh: pacing to 59.0 Hz panel (16.9492 ms/frame)\n"},
      {"adaptive vsync is the swap interval", 0, 60, -1, 1000.0 / 60, 1, -1, nullptr},
      {"vsync off", 0, 60, 0, 1000.0 / 60, 0, 0, nullptr},
      {"61 Hz: last inside 2 %", 0, 61, 1, 1000.0 / 61, 1, 1, nullptr},
      {"62 Hz: first outside", 0, 62, 1, kNtscFramePeriodMs, 0, 0,
       "trelvan: host panel 62.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"},
      {"120 Hz", 0, 120, 1, kNtscFramePeriodMs, 0, 0,
       "trelvan: host panel 120.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"},
      {"PAL on 60 Hz", 1, 60, 1, kPalFramePeriodMs, 0, 0,
       "trelvan: host panel 60.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
      {"PAL on 50 Hz", 1, 50, 1, kPalFramePeriodMs, 1, 1, nullptr},
      {"dummy driver: refresh unknown", 0, -1, 1, kNtscFramePeriodMs, 0, 0,
       "trelvan: host refresh unknown; keeping 59.94 Hz pacing\n"},
  };
  for (const Case& c : cases) {
    frame_cadence_reset();
    g_startup_settings.vsync = c.vsync;
    psx_video_timing_set_pal(c.pal);
    // The PAL rows print a line about the new standard here. It is captured and dropped so that
    // out holds only the panel's line.
    testing::internal::CaptureStdout();
    sync_guest_cadence_to_video_standard();
    testing::internal::GetCapturedStdout();
    const std::string out = refresh_with(c.refresh);
    EXPECT_NEAR(g_frame_cadence.pacer_period_ms, c.want_period, 1e-9) << c.name;
    EXPECT_EQ(psx_present_vsync_owns_cadence(), c.want_trust) << c.name;
    EXPECT_EQ(present_effective_swap_interval(), c.want_swap) << c.name;
    // The wall-clock pacer stays on even when vsync is trusted; it then acts as a cap.
    EXPECT_EQ(present_should_wall_pace(), 1) << c.name;
    if (c.line) {
      EXPECT_EQ(out, c.line) << c.name;
    }
  }
}

TEST_F(Cadence, VideoStandardSwitchRepacesAndRechecks) {
  // Static, so the lambda needs no capture and can convert to the plain function pointer a tick
  // source takes.
  static u32 now = 100;
  psx_sdl_set_tick_source([] { return now; });
  refresh_with(60);
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "same generation: nothing";
  psx_video_timing_set_pal(1);
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "trelvan: guest video standard PAL: pacing 50.00 Hz\n")
      << "the panel was checked less than a second ago";
  EXPECT_DOUBLE_EQ(g_frame_cadence.guest_period_ms, kPalFramePeriodMs);
  EXPECT_DOUBLE_EQ(g_frame_cadence.pacer_period_ms, kPalFramePeriodMs);
  psx_video_timing_set_pal(0);
  // Exactly 1000 ms after the check at 100, which is enough for the panel to be checked again, so
  // both lines appear.
  now += 1000;
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "trelvan: guest video standard NTSC: pacing 59.94 Hz\n"
            "trelvan: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n");
  psx_video_timing_set_pal(1);
  now += 1000;
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "trelvan: guest video standard PAL: pacing 50.00 Hz\n"
            "trelvan: host panel 60.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n");
  psx_sdl_set_tick_source(nullptr);
  // A mod's fixed rate stands.
  g_startup_settings.mod_native_rate_fixed = 1;
  // The standard changes from PAL to NTSC while the mod's rate is fixed: nothing is printed and
  // the guest period stays at the PAL value.
  psx_video_timing_set_pal(0);
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_DOUBLE_EQ(g_frame_cadence.guest_period_ms, kPalFramePeriodMs);
}

TEST_F(Cadence, RefreshIsCheckedAtMostOncePerSecondPerDisplay) {
  static u32 now = 5000;
  psx_sdl_set_tick_source([] { return now; });
  refresh_with(60);
  g_refresh = 120;
  testing::internal::CaptureStdout();
  // 999 ms after the check at 5000, so the new 120 Hz goes unseen. The skipped call must not
  // restart the second either, or the call at 6000 would be skipped too.
  now = 5999;
  refresh_host_display_cadence(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "999 ms: not checked";
  EXPECT_EQ(g_frame_cadence.host_refresh_hz, 60.0);
  now = 6000;
  testing::internal::CaptureStdout();
  refresh_host_display_cadence(0, 0);
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_frame_cadence.host_refresh_hz, 120.0);
  // Same refresh on the next check: nothing printed.
  now = 7000;
  testing::internal::CaptureStdout();
  refresh_host_display_cadence(0, 0);
  // A second has passed and the panel is checked, but an unchanged refresh prints nothing, which
  // keeps the log from gaining a line per second.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  psx_sdl_set_tick_source(nullptr);
}

TEST_F(Cadence, SixCadenceLines) {
  refresh_with(60);
  EXPECT_EQ(cadence_line(), "trelvan: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n");
  g_startup_settings.vsync = 0;
  // Turning vsync off keeps the period taken from the 60 Hz panel; only the owner of the cadence
  // changes. No reason is printed, since the user's setting is the reason.
  EXPECT_EQ(cadence_line(), "trelvan: present cadence: wall-clock pacer (16.6667 ms/frame)\n");
  g_startup_settings.vsync = 1;
  refresh_with(120);
  // 120 Hz does not match, so the period returns to the guest's 16.6834 ms and the line names the
  // panel as the reason.
  EXPECT_EQ(cadence_line(),
            "trelvan: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 120 Hz panel\n");
  refresh_with(-1);
  EXPECT_EQ(cadence_line(),
            "trelvan: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n");
  // This flag overrides a matching panel. It is cleared by hand below, since the WSL checks that
  // follow would otherwise get 0 for the wrong reason.
  g_present_vsync_disabled = 1;
  refresh_with(60);
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 0) << "the slow-present guard took vsync out";
  g_present_vsync_disabled = 0;
  // Under WSL the driver's vsync is not trusted, unless told to.
  unsetenv("PSX_TRUST_DRIVER_VSYNC");
  setenv("WSL_INTEROP", "/run/WSL/1_interop", 1);
  frame_cadence_reset();
  refresh_with(60);
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
  // The period still comes from the matching 60 Hz panel; WSL takes away only the trust in the
  // driver's vsync.
  EXPECT_EQ(cadence_line(),
            "trelvan: present cadence: wall-clock pacer (16.6667 ms/frame); driver vsync off under WSL\n");
  setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
  frame_cadence_reset();
  refresh_with(60);
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 1);
  // Set by hand after the last refresh, as a refresh would write a period again. With no period
  // there is nothing to wait for, so wall pacing is off too.
  g_frame_cadence.pacer_period_ms = 0;
  EXPECT_EQ(cadence_line(), "trelvan: present cadence: uncapped (no pacer, no vsync)\n");
  EXPECT_EQ(present_should_wall_pace(), 0);
}

TEST(FramePacing, WslVerdictFromEnvironmentAndKernelVersion) {
  test_support::TempDir dir;
  // The stream is a temporary, closed at the end of its statement, so the text is on disk before
  // the path is used.
  auto version = [&](const std::string& name, const std::string& text) {
    const std::string p = dir.str(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  };
  const std::string ms = version("ms", "Linux version 5.15.90.1-microsoft-standard-WSL2 (gcc)");
  const std::string big = version("big", "Linux version 4.4.0-19041-Microsoft (Microsoft@Microsoft.com)");
  const std::string wsl = version("wsl", "Linux 5.10 wsl");
  const std::string plain = version("plain", "Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org)");
  // 502 + 9 is 511 bytes, so the whole word is read. One more x moves its last letter to byte 512,
  // which is not read, and the cut word no longer matches.
  const std::string at_edge = version("edge", std::string(502, 'x') + "Microsoft");  // ends at byte 511
  const std::string past_edge = version("past", std::string(503, 'x') + "Microsoft");
  const std::string missing = dir.str("none");
  struct Case {
    const char* name;
    const char *trust, *interop, *distro;
    std::string path;
    int want;
  };
  // Trust "1" wins over everything else; other trust values, "0" and empty included, count as
  // unset. Next, either WSL variable being set is enough, even when empty, and only null means
  // unset. Last comes the kernel text, where an unreadable file counts as no WSL.
  const Case cases[] = {
      {"plain Linux", nullptr, nullptr, nullptr, plain, 0},
      {"Microsoft kernel", nullptr, nullptr, nullptr, big, 1},
      {"microsoft kernel", nullptr, nullptr, nullptr, ms, 1},
      {"wsl kernel", nullptr, nullptr, nullptr, wsl, 1},
      {"last byte read", nullptr, nullptr, nullptr, at_edge, 1},
      {"first byte not read", nullptr, nullptr, nullptr, past_edge, 0},
      {"no version file", nullptr, nullptr, nullptr, missing, 0},
      {"WSL_INTEROP", nullptr, "/run/WSL/x", nullptr, plain, 1},
      {"WSL_DISTRO_NAME empty but set", nullptr, nullptr, "", plain, 1},
      {"trusted", "1", "/run/WSL/x", nullptr, big, 0},
      {"trust 0 ignored", "0", "/run/WSL/x", nullptr, plain, 1},
      {"trust empty ignored", "", nullptr, nullptr, big, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host_driver_vsync_unreliable_for(c.trust, c.interop, c.distro, c.path.c_str()), c.want) << c.name;
}

}  // namespace
