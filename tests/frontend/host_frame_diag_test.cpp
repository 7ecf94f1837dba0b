// Rumble on a virtual game controller whose rumble callback records what it
// is sent, and the frame's diagnostic lines (checked in child processes, as
// each variable is read once per process).
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/cycles.h"
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/frame_pacing.h"
#include "frontend/host_clock.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/input/input_hooks.h"
#include "frontend/present.h"
#include "frontend/runtime_perf.h"
#include "frontend/sdl_video.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/command_line.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"
#include "state/rewind.h"
#include "state/savestate_hooks.h"
#include "state/session_state_hooks.h"
#include "frame_harness.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"

namespace {

// Runs parallel to g_rumble_ticks: entry i of both belongs to the same callback call.
// record_rumble pushes to both and SetUp clears both, and the checks index one with positions from
// the other, so neither may be changed alone.
std::vector<std::pair<u16, u16>> g_rumbles;
std::vector<u32> g_rumble_ticks;  // real time of each call
// Non-zero makes record_rumble answer -1. The call is logged before the answer, so refused
// requests still count in g_rumbles.
int g_refuse = 0;
int record_rumble(void*, Uint16 low, Uint16 high) {
  g_rumbles.push_back({low, high});
  g_rumble_ticks.push_back(SDL_GetTicks());
  return g_refuse ? -1 : 0;
}

// The calls the frame made: SDL itself stops a rumble 100 ms after its last
// renewal, which a loaded machine can reach between two frames; such a stop
// is not the frame's doing and is left out.
std::vector<std::pair<u16, u16>> frame_rumbles() {
  std::vector<std::pair<u16, u16>> calls;
  for (size_t i = 0; i < g_rumbles.size(); ++i) {
    // A stop counts as SDL's own when it is (0, 0) and comes 100 ms or more after the call before
    // it: calls at 5000 and 5120 drop the second, calls at 5000 and 5016 keep it. A stop sent by
    // the frame after such a gap looks the same and is dropped too. The i > 0 test comes first so
    // that entry i - 1 exists.
    const bool lapse = i > 0 && g_rumbles[i] == std::make_pair(u16(0), u16(0)) &&
                       g_rumble_ticks[i] - g_rumble_ticks[i - 1] >= 100u;
    if (!lapse) calls.push_back(g_rumbles[i]);
  }
  return calls;
}

// The clock given to the frontend, moved by hand in frame(). It is separate from SDL_GetTicks,
// which stamps the rumble calls in real time.
u32 g_ms = 1000;
u32 ms_ticks() { return g_ms; }

// Gives each test a frame loop with one virtual pad as player 1. The order in SetUp matters: the
// drivers are chosen before SDL_Init, the pad is attached once the controller subsystem runs, and
// the players are refreshed after that so that slot 0 can open it. Tests then set motors or
// buttons and call frame() to let the frontend act on them.
class FrameWithPad : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // SDL drops joystick input while the program has no focused window unless this hint is set,
    // and the virtual buttons must arrive regardless of focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0);
    ASSERT_TRUE(frame_harness::start("r"));
    g_ms = 1000;
    psx_sdl_set_tick_source(ms_ticks);
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    d.Rumble = record_rumble;
    index_ = SDL_JoystickAttachVirtualEx(&d);
    ASSERT_GE(index_, 0);
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    sio_connect_pad(0);
    // Cleared last, so that a rumble call made while the pad was being opened does not count as
    // the frame's.
    g_rumbles.clear();
    g_rumble_ticks.clear();
    g_refuse = 0;
  }
  void TearDown() override {
    // The pad is closed before its device is detached, and both happen before SDL_Quit, since they
    // need the joystick subsystem.
    close_controller();
    SDL_JoystickDetachVirtual(index_);
    frame_harness::stop();
    psx_sdl_set_tick_source(nullptr);
    SDL_Quit();
  }
  // One step is one guest frame of cycles and 16 ms on the hand-driven clock. The frame body is
  // called directly, without going through the GPU's vertical-blank callback.
  void frame() {
    psx_cycle_count += kGuestCyclesPerFrame;
    g_ms += 16;
    sdl_vblank_present_body();
  }
  // Writes the motor values straight into pad slot 0; nothing is sent to the controller until the
  // next frame() reads them.
  static void motors(u8 small, u8 large) {
    g_sio_pads[0].motor_small = small;
    g_sio_pads[0].motor_large = large;
  }
  int index_ = -1;
};

TEST_F(FrameWithPad, RumbleRenewsWhileOnAndStopsOnce) {
  frame();
  EXPECT_TRUE(g_rumbles.empty()) << "both motors off with no previous value: nothing sent";
  motors(0, 0x80);
  frame();
  ASSERT_EQ(frame_rumbles().size(), 1u);
  // 257 is 0x101, so multiplying repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF
  // becomes 0xFFFF. The large motor drives the low-frequency value and the small one the
  // high-frequency value, where a 1 already means full strength.
  EXPECT_EQ(frame_rumbles()[0], std::make_pair(u16(0x80 * 257), u16(0)));
  motors(1, 0xFF);
  frame();
  ASSERT_EQ(frame_rumbles().size(), 2u);
  EXPECT_EQ(frame_rumbles()[1], std::make_pair(u16(0xFFFF), u16(0xFFFF)));
  // Held for 200 ms of real frames: SDL's 100 ms rumble is renewed every
  // frame, so it never lapses into a stop. On a loaded machine a renewal
  // can come late and SDL stops the motors itself; such a stop is only
  // legitimate when it comes at least 100 ms after the previous renewal.
  for (int i = 0; i < 12; ++i) {
    // SDL times its rumble in real time, so a real wait is needed here; frame() alone moves only
    // the guest cycles and g_ms.
    SDL_Delay(16);
    frame();
  }
  for (size_t i = 1; i < g_rumbles.size(); ++i) {
    if (g_rumbles[i] != std::make_pair(u16(0), u16(0))) continue;
    EXPECT_GE(g_rumble_ticks[i] - g_rumble_ticks[i - 1], 100u) << "a stop while the motors were renewed, call " << i;
  }
  motors(0, 0);
  frame();
  // Reads the raw log, because frame_rumbles() would drop the frame's own stop if it came 100 ms
  // or more after the last renewal.
  ASSERT_FALSE(g_rumbles.empty());
  EXPECT_EQ(g_rumbles.back(), std::make_pair(u16(0), u16(0)));
  const size_t n = g_rumbles.size();
  frame();
  frame();
  EXPECT_EQ(g_rumbles.size(), n) << "off and unchanged: nothing more";
}

TEST_F(FrameWithPad, RefusedRumbleIsReportedOncePerSlot) {
  g_refuse = 1;
  testing::internal::CaptureStderr();
  motors(1, 1);
  frame();
  motors(1, 2);
  frame();
  motors(0, 3);
  frame();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "trelvan runtime: controller for slot 1 rejected rumble: ";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The first and the last match being at the same place means the line occurs exactly once over
  // the three refused frames.
  EXPECT_EQ(err.find(line), err.rfind(line)) << "once";
  EXPECT_GE(g_rumbles.size(), 3u) << "still asked every frame";
}

// The menus the frame opens block it until closed: the loop's clock closes
// each as soon as it sees it open, through the menus' own ways out.
bool g_menu_seen = false, g_rewind_seen = false;
// Serves as the clock and also as the player closing the menus, since a menu's loop reads it while
// frame() is blocked. The seen flags limit this to one Escape and one toggle per row, so no spare
// key press is left in the queue, and they double as the record of which menu opened.
u32 closing_ticks() {
  if (g_savestate_menu.open && !g_menu_seen) {
    g_menu_seen = true;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_ESCAPE;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&e);
  }
  if (psx_rewind_is_open() && !g_rewind_seen) {
    g_rewind_seen = true;
    psx_rewind_toggle();
  }
  return g_ms;
}

// Player 1's pad shortcuts as settings.toml names them (none: a fresh
// set-up's defaults) reach the frame: the chord held on the virtual pad acts
// within four frames, and a chord no longer bound does nothing.
TEST_F(FrameWithPad, PadShortcutsFromTheSettingsActInTheFrame) {
  constexpr int kBack = 1 << SDL_CONTROLLER_BUTTON_BACK;
  // A chord code is 1000 plus a bit mask of the buttons. Back is button 4 and the right shoulder
  // button 10, so this is 1000 + 16 + 1024 = 2040, the number written out in one row below; Back+Y
  // is 1000 + 16 + 8 = 1024.
  constexpr int kBackRb = 1000 + kBack + (1 << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  constexpr int kBackY = 1000 + kBack + (1 << SDL_CONTROLLER_BUTTON_Y);
  // kFastForward and kLatch both expect fast-forward during the hold; only kLatch expects it to
  // remain latched after the buttons are released.
  enum What { kMenu, kRewind, kFastForward, kLatch, kNothing };
  struct Row {
    const char* name;
    std::optional<std::string> hotkeys;  // settings.toml's [hotkeys]; none: no file
    std::vector<SDL_GameControllerButton> held;
    What want;
  } rows[] = {
      {"fresh set-up: Back+RB opens save states", std::nullopt,
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, kMenu},
      {"fresh set-up: Back+right stick opens rewind", std::nullopt,
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSTICK}, kRewind},
      {"fresh set-up: Back+LB fast-forwards", std::nullopt,
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, kFastForward},
      {"the file's Back+RB", "save_state_menu_pad = 2040\n",
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, kMenu},
      {"save states moved to Back+Y", "save_state_menu_pad = " + std::to_string(kBackY) + "\n",
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_Y}, kMenu},
      {"Back+RB left unbound by the move", "save_state_menu_pad = " + std::to_string(kBackY) + "\n",
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, kNothing},
      {"save states unbound (0)", "save_state_menu_pad = 0\n",
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, kNothing},
      {"rewind on Back+RB", "save_state_menu_pad = 0\nrewind_pad = " + std::to_string(kBackRb) + "\n",
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, kRewind},
      {"fast forward on Back with d-pad up (code 12)", "fast_forward_pad = 12\n",
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_DPAD_UP}, kFastForward},
      {"fast-forward latch on Back+Y", "fast_forward_toggle_pad = " + std::to_string(kBackY) + "\n",
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_Y}, kLatch},
      {"no latch in a fresh set-up", std::nullopt, {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_Y}, kNothing},
  };
  test_support::TempDir dir("frame-pad-shortcuts");
  // Looked up by player 1's instance id, so the buttons pressed below are on the very device that
  // slot 0 has open.
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(g_players[0].joystick_id);
  ASSERT_NE(joy, nullptr);
  psx_sdl_set_tick_source(closing_ticks);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Bindings from the row before must not carry over: rows without a file test the defaults, and
    // each file names only the keys it changes.
    TrelvanV4::session_settings_reset();
    if (r.hotkeys) {
      // The stream is a temporary, closed at the end of this statement, so the whole file is on
      // disk before it is read below. Opening it also truncates the previous row's text.
      std::ofstream(dir.str("settings.toml"), std::ios::binary) << "[hotkeys]\n" << *r.hotkeys;
      testing::internal::CaptureStdout();
      TrelvanV4::session_apply_settings_file(dir.path() / "settings.toml", nullptr, HostCommandLine{},
                                             dir.str("skarvel").c_str());
      testing::internal::GetCapturedStdout();
    }
    host_events_reset();
    rewind_reset_for_tests();
    psx_rewind_set_enabled(1);
    testing::internal::CaptureStderr();
    psx_rewind_configure(1, 2);
    testing::internal::GetCapturedStderr();
    g_menu_seen = g_rewind_seen = false;
    frame();  // nothing held: the next press is an edge
    for (SDL_GameControllerButton b : r.held) SDL_JoystickSetVirtualButton(joy, b, 1);
    bool fast = false;
    for (int i = 0; i < 4; ++i) {
      frame();
      // Sampled after each frame and accumulated, because the chord may act in any of the four
      // frames.
      fast = fast || psx_presentation_fast_forward() != 0;
    }
    for (SDL_GameControllerButton b : r.held) SDL_JoystickSetVirtualButton(joy, b, 0);
    // A frame with the buttons up ends a held fast-forward, so the latched flag checked below is
    // what outlives the hold.
    frame();
    EXPECT_EQ(g_menu_seen, r.want == kMenu);
    EXPECT_FALSE(g_savestate_menu.open);
    EXPECT_EQ(g_rewind_seen, r.want == kRewind);
    EXPECT_EQ(fast, r.want == kFastForward || r.want == kLatch);
    EXPECT_EQ(g_fast_forward.latched, r.want == kLatch);
  }
  psx_sdl_set_tick_source(ms_ticks);
  rewind_reset_for_tests();
  TrelvanV4::session_settings_reset();
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches would count
  // separately.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Each variable is read once per process: these cases run in a fresh copy of
// this program (the DISABLED_ tests, run only from RunsInAFreshProcess) with
// the variables set, and check their own output.
TEST_F(FrameWithPad, DISABLED_InvalidDiagnosticVariables) {
  // Without this guard, running the disabled tests by hand would put them all in one process,
  // where a variable read by an earlier test would keep its old value.
  if (!getenv("SKARVEL_DIAG_CHILD")) GTEST_SKIP();
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "abc", 1);
  setenv("PSX_BENCH_WINDOW", "5:5", 1);
  testing::internal::CaptureStderr();
  // Several frames, so that a complaint repeated on every frame would push the counts below past
  // one.
  for (int i = 0; i < 4; ++i) frame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "trelvan: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='abc'\n"), 1u) << err;
  EXPECT_EQ(count_of(err, "trelvan: ignoring invalid PSX_BENCH_WINDOW='5:5' (expected start:end, start >= 1, end > "
                          "start)\n"),
            1u)
      << err;
}

TEST_F(FrameWithPad, DISABLED_FpsAndFrameReportLines) {
  if (!getenv("SKARVEL_DIAG_CHILD")) GTEST_SKIP();
  setenv("PSX_FPS_TELEMETRY", "1", 1);
  setenv("PSX_FRAME_REPORT_MS", "500", 1);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // 70 frames of 16 ms move the clock 1120 ms, past two of the 500 ms report intervals.
  for (int i = 0; i < 70; ++i) frame();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::regex fps(R"(\[FPS\] game: [0-9]+\.[0-9] fps \([0-9]+\.[0-9]{2}x\) \| frames: [0-9]+\n)");
  const std::regex report(R"(trelvan: frames=[0-9]+ elapsed_ms=[0-9]+ fps=[0-9]+\.[0-9] avg_fps=[0-9]+\.[0-9]\n)");
  EXPECT_TRUE(std::regex_search(err, fps)) << err;
  EXPECT_NE(out.find("trelvan: frame report every 500 ms\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, report)) << out;
  // rfind with position 0 can match only at the start, so this checks that the title begins with
  // the text.
  EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl_window)).rfind("r  [Game ", 0), 0u) << SDL_GetWindowTitle(sdl_window);
}

TEST_F(FrameWithPad, DISABLED_PerfDiagnosticsLines) {
  if (!getenv("SKARVEL_DIAG_CHILD")) GTEST_SKIP();
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "100", 1);  // clamped to 250
  setenv("PSX_BENCH_WINDOW", "3:8", 1);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 40; ++i) frame();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("trelvan: runtime perf diagnostics enabled: interval=250 ms, bench=3:8\n"), std::string::npos)
      << out;
  // The window's length is its end minus its start: 8 - 3 = 5 frames.
  EXPECT_EQ(count_of(out, "[BENCH] window=3:8 frames=5 wall_ms="), 1u) << out;
  // The test clock moves one tick per read: each frame's autocapture step
  // and provider poll are timed one tick (1 us) each, five frames in the window.
  EXPECT_EQ(count_of(out, " autocapture_main_ms=0.005 provider_poll_ms=0.005 "), 1u) << out;
  const std::regex cadence(R"(trelvan: runtime cadence: guest=[0-9.]+ Hz, spu=[0-9.]+ Hz, audio_fill=[0-9.]+ ms, )"
                           R"(underruns=\+[0-9]+, overflows=\+[0-9]+, corr=[-+][0-9.]+; GL upload=)");
  EXPECT_TRUE(std::regex_search(out, cadence)) << out;
  EXPECT_GE(count_of(out, "trelvan: runtime cadence: "), 2u) << "every 250 ms over 640 ms of frames";
}

TEST(FrameDiagnostics, IntervalAndWindowRules) {
  struct Interval {
    const char* v;
    u32 want;
  };
  // Numbers are clamped to 250..600000, so 0 and 249 give 250 and 600001 gives 600000. A result of
  // 0 marks text that is refused: negative, empty, not a number, or with trailing characters as in
  // 10ms.
  const Interval iv[] = {{"5000", 5000}, {"250", 250}, {"249", 250}, {"600000", 600000}, {"600001", 600000},
                         {"0", 250},     {"-1", 0},    {"abc", 0},   {"", 0},            {"10ms", 0}};
  for (const Interval& c : iv) EXPECT_EQ(runtime_perf_interval_of(c.v), c.want) << c.v;
  struct Window {
    const char* v;
    int ok;
    u64 a, b;
  };
  const Window wv[] = {{"1:2", 1, 1, 2}, {"0:5", 0, 0, 0}, {"5:5", 0, 0, 0}, {"6:5", 0, 0, 0},
                       {"3:8x", 0, 0, 0}, {"3", 0, 0, 0},  {"-1:5", 0, 0, 0}, {"10:600", 1, 10, 600}};
  for (const Window& c : wv) {
    u64 a = 0, b = 0;
    EXPECT_EQ(runtime_perf_window_of(c.v, &a, &b), c.ok) << c.v;
    // The bounds are compared only for accepted windows; what a refused one leaves in a and b is
    // not part of the check.
    if (c.ok) {
      EXPECT_EQ(a, c.a) << c.v;
      EXPECT_EQ(b, c.b) << c.v;
    }
  }
}

TEST(FrameDiagnostics, RunsInAFreshProcess) {
  char self[4096];
  // readlink adds no terminator and returns the length, hence the byte held back here and the '\0'
  // stored at self[n].
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  test_support::TempDir dir;
  // Each name gets its own child process. A new DISABLED_ case has to be added to this list, or it
  // will not be run from here.
  for (const char* name :
       {"DISABLED_InvalidDiagnosticVariables", "DISABLED_FpsAndFrameReportLines", "DISABLED_PerfDiagnosticsLines"}) {
    setenv("SKARVEL_DIAG_CHILD", "1", 1);
    const int rc = test_files::run_program(
        {self, "--gtest_also_run_disabled_tests", std::string("--gtest_filter=FrameWithPad.") + name},
        dir.path() / "child.txt");
    // Removed straight after the child ends, so that the guard does not stay open for tests later
    // in this process.
    unsetenv("SKARVEL_DIAG_CHILD");
    const std::string out = test_files::read_text(dir.path() / "child.txt");
    EXPECT_EQ(rc, 0) << name << "\n" << out;
    // The exit code is also 0 when the filter matches nothing or the test skips itself; only this
    // line proves that the one case ran and passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << name << "\n" << out;
  }
}

}  // namespace
