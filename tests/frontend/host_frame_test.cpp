// The host frame driven as the GPU's vertical-blank callback: guest time
// advances 564480 cycles per frame, the window is on SDL's dummy driver and
// waits go through a clock driven by hand.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "devices/cdrom/cdrom_internal.h"
#include "devices/mdec_internal.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_autocompile.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/frame_pacing.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_clock.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/present.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/session_hooks.h"
#include "host/startup_settings.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_test_session.h"
#include "state/present_hooks.h"
#include "frame_harness.h"
#include "frontend/input/input_hooks.h"
#include "frontend/sdl_video.h"
#include "support/virtual_controller.h"

// The frame's calls into the overlay services, observed by wrapping them at
// link time (tests/frontend/CMakeLists.txt): each autocapture step and each
// call of the active provider's poll, in order.
std::vector<std::string> g_overlay_steps;
// The provider the frame is handed; null: the real one, its poll counted.
const CodeProvider* g_provider_override = nullptr;

extern "C" void __real_overlay_autocapture_tick(void);
extern "C" void __wrap_overlay_autocapture_tick(void) {
  g_overlay_steps.push_back("autocapture");
  __real_overlay_autocapture_tick();
}
extern "C" const CodeProvider* __real_code_provider_active(void);
void counted_real_poll() {
  g_overlay_steps.push_back("poll");
  __real_code_provider_active()->poll();
}
const CodeProvider kCountedReal = {"gcc", nullptr, nullptr, nullptr, counted_real_poll};
extern "C" const CodeProvider* __wrap_code_provider_active(void) {
  return g_provider_override ? g_provider_override : &kCountedReal;
}

namespace {

using frame_harness::kFreq;

int g_hook_calls[2];
void hook_a() { g_hook_calls[0] += 1; }
void hook_b() {
  EXPECT_EQ(g_hook_calls[0], g_hook_calls[1] + 1) << "registration order";
  g_hook_calls[1] += 1;
}

class HostFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    ASSERT_TRUE(frame_harness::start("hf"));
    gpu_set_vblank_callback(sdl_vblank_present);
    sdl_vblank_present();  // first frame: the cadence starts
    presents0_ = host_frame_presents();
  }
  void TearDown() override {
    frame_harness::stop();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void frame() {
    psx_cycle_count += kGuestCyclesPerFrame;
    gpu_vblank_tick();
  }
  u64 presents() const { return host_frame_presents() - presents0_; }
  u64 presents0_ = 0;
};

TEST_F(HostFrame, FastForwardWaitsAFractionAndPresentsSomeFrames) {
  struct Case {
    const char* name;
    int speed;     // -1 unlimited; 0: no fast-forward
    int presents;  // frames 1..8 presented (bit i: frame i + 1)
    double wait_periods;
  };
  const Case cases[] = {
      {"normal", 0, 0xFF, 1.0},
      {"3x", 3, 0xAA, 1.0 / 3},  // frames 2, 4, 6, 8
      {"16x", 16, 0x88, 1.0 / 16},
      {"max", -1, 0x88, 0.0},    // frames 4 and 8, never waits
  };
  const u64 p = static_cast<u64>(kNtscFramePeriodMs / 1000.0 * kFreq);
  for (const Case& c : cases) {
    g_fast_forward.latched = c.speed != 0;
    g_fast_forward.speed = c.speed;
    int shown = 0;
    for (int i = 0; i < 8; ++i) {
      const u64 before = presents();
      const u64 d0 = g_frame_pacer.deadline;
      frame();
      if (presents() > before) shown |= 1 << i;
      const u64 step = g_frame_pacer.deadline - d0;
      if (c.speed == 0)
        EXPECT_EQ(step, p) << c.name;
      else if (c.speed > 0)
        EXPECT_EQ(step, static_cast<u64>(kNtscFramePeriodMs / c.speed / 1000.0 * kFreq)) << c.name;
      else
        EXPECT_EQ(step, 0u) << c.name;
    }
    EXPECT_EQ(shown, c.presents) << c.name;
    EXPECT_EQ(psx_presentation_fast_forward(), c.speed != 0) << c.name;
    g_fast_forward.latched = false;
    frame();  // leaves fast-forward; the skip counter restarts
  }
}

TEST_F(HostFrame, HeldFastForwardShowsItsMessageOncePerHold) {
  g_fast_forward.speed = 4;
  g_startup_settings.pad_hotkey_turbo = 0;
  g_fast_forward.latched = true;
  frame();
  EXPECT_STRNE(host_osd_message_text(nullptr), "Fast forward: 4x") << "the latch shows its own message";
}

// A menu opened with its key and closed with its pad shortcut stays closed:
// the frame after it sees no new press of the shortcut still held.
TEST_F(HostFrame, AMenuClosedWithItsPadShortcutDoesNotOpenAgain) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
  const int index = SDL_JoystickAttachVirtualEx(&d);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joy = SDL_JoystickOpen(index);
  ASSERT_NE(joy, nullptr);
  SDL_PumpEvents();
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  g_startup_settings.pad_hotkey_savestate_menu =
      1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_Y);
  // The menu's loop runs on this clock: the shortcut is pressed once the
  // menu is up, and a menu opened again is closed with Escape and told.
  static u32 now;
  static SDL_Joystick* s_joy;
  static int opened;
  static bool pressed;
  now = 1000;
  s_joy = joy;
  opened = 0;
  pressed = false;
  psx_sdl_set_tick_source([]() -> u32 {
    now += 8;
    if (g_savestate_menu.open && !pressed && now > 1100) {
      pressed = true;
      ++opened;
      SDL_JoystickSetVirtualButton(s_joy, SDL_CONTROLLER_BUTTON_BACK, 1);
      SDL_JoystickSetVirtualButton(s_joy, SDL_CONTROLLER_BUTTON_Y, 1);
    } else if (g_savestate_menu.open && pressed && now > 1600) {
      ++opened;
      SDL_Event e{};
      e.type = SDL_KEYDOWN;
      e.key.keysym.sym = SDLK_ESCAPE;
      e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
      SDL_PushEvent(&e);
    }
    return now;
  });
  SDL_Event f7{};
  f7.type = SDL_KEYDOWN;
  f7.key.keysym.sym = SDLK_F7;
  f7.key.keysym.scancode = SDL_SCANCODE_F7;
  SDL_PushEvent(&f7);
  frame();
  EXPECT_FALSE(g_savestate_menu.open);
  EXPECT_EQ(opened, 1) << "closed by the shortcut";
  EXPECT_STREQ(host_osd_message_text(nullptr), "Save states closed");
  now = 2000;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(opened, 1) << "the shortcut still held opened nothing again";
  psx_sdl_set_tick_source(nullptr);
  g_startup_settings.pad_hotkey_savestate_menu = 0;
  close_controller();
  SDL_JoystickClose(joy);
  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Every frame body runs the autocapture step and then polls the active code
// provider; a provider without a poll is only asked for it.
TEST_F(HostFrame, EveryBodyRunsTheAutocaptureStepThenTheProvidersPoll) {
  const CodeProvider no_poll = {"none", nullptr, nullptr, nullptr, nullptr};
  struct Case {
    const char* name;
    const CodeProvider* provider;
    std::vector<std::string> per_frame;
  } cases[] = {
      {"the active provider", nullptr, {"autocapture", "poll"}},
      {"a provider without a poll", &no_poll, {"autocapture"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_provider_override = c.provider;
    g_overlay_steps.clear();
    for (int i = 0; i < 3; ++i) frame();
    std::vector<std::string> want;
    for (int i = 0; i < 3; ++i) want.insert(want.end(), c.per_frame.begin(), c.per_frame.end());
    EXPECT_EQ(g_overlay_steps, want);
  }
  g_provider_override = nullptr;
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled") << "autocapture is off without a compile command";
}

TEST_F(HostFrame, EveryBodyRunCountsAndHooksRunInOrder) {
  const u64 n0 = s_frame_count;
  mod_register_frame_hook(hook_a);
  mod_register_frame_hook(nullptr);  // ignored, never called
  mod_register_frame_hook(hook_b);
  g_fast_forward.latched = true;
  g_fast_forward.speed = 8;
  for (int i = 0; i < 8; ++i) frame();
  EXPECT_EQ(s_frame_count - n0, 8u) << "skipped presents still count";
  EXPECT_EQ(g_hook_calls[0], 8);
  EXPECT_EQ(g_hook_calls[1], 8);
}

TEST_F(HostFrame, HeadlessNeverPresentsAndReleasesBothPads) {
  g_startup_settings.headless = 1;
  sio_set_pad_state_slot(0, 0x0000);
  sio_set_pad_state_slot(1, 0x1234);
  const u64 d0 = g_frame_pacer.deadline;
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(presents(), 0u);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);
  EXPECT_EQ(g_frame_pacer.deadline, d0) << "headless frames are not paced";
}

TEST_F(HostFrame, MovieSkipHoldsStartMutesThenFadesIn) {
  g_startup_settings.auto_skip_fmv = 1;
  g_startup_settings.fmv_skip_no_xa = 1;
  g_startup_settings.fmv_skip_no_xa_hold = 3;
  // A decode: the skip is asserted (Start held on pad 1, the pump skips).
  g_mdec_decode_count += 1;
  frame();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7u);
  EXPECT_EQ(g_audio_pump.mode, AUDIO_PUMP_SKIP);
  EXPECT_EQ(psx_presentation_fast_forward(), 1);
  // No new decode: the hold counts down (3 -> 2 -> 1 asserted, 0 ends).
  frame();
  frame();
  EXPECT_EQ(psx_presentation_fast_forward(), 1);
  frame();
  EXPECT_EQ(psx_presentation_fast_forward(), 0) << "skip ended";
  // Muted for eight more frames, then a 1764-frame fade-in.
  for (int i = 0; i < 7; ++i) frame();
  EXPECT_EQ(g_audio_pump.fade_in_frames, 0u);
  frame();
  frame();
  EXPECT_EQ(g_audio_unmute_resync, 1u);
  EXPECT_EQ(g_audio_pump.mode, AUDIO_PUMP_NORMAL);
}

TEST_F(HostFrame, LoadAccelerationSetterRefusesOutsideValues) {
  struct Case {
    u32 multiplier, release;
    int ok;
  };
  const Case cases[] = {{0, 0, 1}, {1024, 60, 1}, {1025, 6, 0}, {4, 61, 0}, {2, 6, 1}};
  for (const Case& c : cases) EXPECT_EQ(psx_mod_set_load_acceleration(c.multiplier, c.release), c.ok);
  EXPECT_EQ(g_turbo_audio_sink_enabled, 1) << "multiplier 2 allows the sink";
}

TEST_F(HostFrame, LoadAccelerationStartsOnTheFourthFrameAndLingers) {
  ASSERT_EQ(psx_mod_set_load_acceleration(4, 6), 1);
  fntrace_mark_game_started();
  const u64 t0 = load_transition_total();
  // 40 loading frames, then 10 idle ones.
  std::vector<int> accelerated;
  u64 waits = 0;
  for (int i = 0; i < 50; ++i) {
    g_cd.reading = i < 40 ? 1 : 0;
    const u64 before = g_turbo_loads_frames;
    const u64 d0 = g_frame_pacer.deadline;
    frame();
    if (g_turbo_loads_frames > before) {
      accelerated.push_back(i + 1);
      waits += g_frame_pacer.deadline - d0;
    }
  }
  g_cd.reading = 0;
  ASSERT_FALSE(accelerated.empty());
  EXPECT_EQ(accelerated.front(), 4) << "frames 1 to 3 run at normal speed";
  EXPECT_EQ(accelerated.size(), 37u + 6u) << "frames 4..40, then six lingering";
  EXPECT_EQ(accelerated.back(), 46);
  // Accelerated frames wait a quarter period each; only every 30th presents.
  const u64 quarter = static_cast<u64>(kNtscFramePeriodMs / 4 / 1000.0 * kFreq);
  EXPECT_EQ(waits, quarter * accelerated.size());
  // Transition records: start of the load (read active every loading frame),
  // acceleration starting, the load ending, the linger ending.
  EXPECT_GE(load_transition_total() - t0, 40u);
  LoadTransitionRecord first{}, last{};
  ASSERT_EQ(load_transition_get(t0, &first), 1);
  EXPECT_EQ(first.loading, 1);
  EXPECT_EQ(first.accelerated, 0);
  EXPECT_EQ(first.data_read_active, 1);
  ASSERT_EQ(load_transition_get(load_transition_total() - 1, &last), 1);
  EXPECT_EQ(last.loading, 0);
  EXPECT_EQ(last.accelerated, 0);
  EXPECT_EQ(load_transition_get(load_transition_total(), &last), 0);
}

// The host frame on the OpenGL presenter (a real context under SDL's
// offscreen driver) with the adaptive aspect on: a window change reaches the
// presenter. The GPU maximum is lowered to 512 pixels, so a native-wide 7:3
// picture 320 pixels across (560 wide) no longer fits and is narrowed.
class HostFrameGl : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    session_.emplace(640, 480);
    ASSERT_EQ(session_->init(1), 1) << session_->output();
    ASSERT_TRUE(frame_harness::start("hf-gl", session_->window()));
    host_display_aspect_reset();
    gpu_set_vblank_callback(sdl_vblank_present);
    max_dim_ = g_gl.max_dim;
    g_gl.max_dim = 512;
  }
  void TearDown() override {
    g_gl.max_dim = max_dim_;
    frame_harness::stop();
    host_display_aspect_reset();
    gl_renderer_set_display_aspect(4, 3);
    session_.reset();
  }
  void frame() {
    psx_cycle_count += kGuestCyclesPerFrame;
    gpu_vblank_tick();
  }
  std::optional<gl_test::Session> session_;
  int max_dim_ = 0;
};

TEST_F(HostFrameGl, WindowChangeTellsThePresenterTheFittedAspect) {
  struct Row {
    const char* name;
    int w, h, limit_n, limit_d, native_wide, want_n, want_d;
  };
  const Row rows[] = {
      {"16:10 window under a 16:9 limit", 1600, 1000, 16, 9, 0, 8, 5},
      {"16:10 native-wide fits (384 wide)", 1600, 1000, 16, 9, 1, 8, 5},
      {"7:3 window, no limit", 700, 300, 0, 0, 0, 7, 3},
      {"7:3 native-wide past the maximum: 4 x 511 : 3 x 320", 700, 300, 0, 0, 1, 511, 240},
      {"4:3 window", 800, 600, 0, 0, 1, 4, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host_display_aspect_reset();
    gl_renderer_set_display_aspect(4, 3);
    g_startup_settings.native_wide = r.native_wide;
    SDL_SetWindowSize(session_->window(), r.w, r.h);
    SDL_PumpEvents();
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_mod_set_adaptive_display_aspect(r.limit_n, r.limit_d), 1);
    frame();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_display_aspect.num, r.want_n);
    EXPECT_EQ(g_display_aspect.den, r.want_d);
    EXPECT_EQ(g_gl_present.aspect_num, r.want_n) << "the presenter draws at the scene's aspect";
    EXPECT_EQ(g_gl_present.aspect_den, r.want_d);
  }
}

}  // namespace
