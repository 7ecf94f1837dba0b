// The present step on the OpenGL presenter: which of the renderer's present
// entries each kind of display reaches, read back from the renderer's
// present ring (kind 0 VRAM, 2 CPU picture, 3 blank).
#include <gtest/gtest.h>

#include <vector>

#include "core/interrupts.h"
#include "frontend/frame_pacing.h"
#include "frontend/host_events.h"
#include "frontend/native_wide_case.h"
#include "frontend/present.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/startup_settings.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_state.h"
#include "render_gl/gl_test_session.h"

namespace {

// 320-wide display at (x, 0) showing 240 lines from NTSC line 16.
void display_320(int x, bool depth24) {
  gpu_write_gp1(0x08000001 | (depth24 ? 0x10 : 0));
  gpu_write_gp1(0x05000000 | static_cast<u32>(x));
  gpu_write_gp1(0x07000000 | 16 | static_cast<u32>(16 + 240) << 10);
  gpu_write_gp1(0x03000000);
}

GlPresRecord last_record() {
  GlPresRecord r{};
  const u64 n = gl_renderer_pres_total();
  EXPECT_GT(n, 0u);
  if (n > 0) { EXPECT_EQ(gl_renderer_pres_get(n - 1, &r), 1); }
  return r;
}

class PresentGl : public ::testing::Test {
 protected:
  void SetUp() override {
    host_startup_settings_reset();
    host_display_aspect_reset();
    ASSERT_EQ(session_.init(1), 1);
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
  }
  void TearDown() override {
    psx_present_teardown();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    unsetenv("PSX_GL_FORCE_CPU_PRESENT");
    present_apply_env_switches();
    host_startup_settings_reset();
  }
  gl_test::Session session_{640, 480};
};

TEST_F(PresentGl, EachDisplayReachesItsPresentEntry) {
  ASSERT_EQ(present_gl_active(), 1);
  struct Row {
    const char* name;
    int x;
    bool depth24, disabled, force_cpu;
    u8 kind;
    s16 src_x, src_w;
  } rows[] = {
      {"15-bit display from the GL surfaces", 64, false, false, false, 0, 64, 320},
      {"24-bit movie as a CPU picture", 0, true, false, false, 2, 0, 320},
      {"forced CPU present", 0, false, false, true, 2, 0, 320},
      {"display off", 0, false, true, false, 3, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.force_cpu) setenv("PSX_GL_FORCE_CPU_PRESENT", "1", 1);
    else unsetenv("PSX_GL_FORCE_CPU_PRESENT");
    present_apply_env_switches();
    gl_renderer_invalidate_present();  // no skipped present between rows
    display_320(r.x, r.depth24);
    if (r.disabled) gpu_write_gp1(0x03000001);
    const u64 before = gl_renderer_pres_total();
    psx_present_frame();
    ASSERT_EQ(gl_renderer_pres_total(), before + 1);
    const GlPresRecord rec = last_record();
    EXPECT_EQ(rec.kind, r.kind);
    EXPECT_EQ(rec.src_x, r.src_x);
    EXPECT_EQ(rec.src_w, r.src_w);
  }
}

// A screen shake in native-wide under OpenGL, and every pacing of a game:
// every frame presents the wide surface (the display start jittered through
// 0..10 while the buffers stay put), moved by the shake; after each change
// the first frame shows the current 4:3 picture until the game draws the
// wide one.
TEST_F(PresentGl, NativeWideHoldsThroughAShakeAndEveryChange) {
  namespace nw = native_wide_case;
  g_startup_settings.native_wide = 1;
  testing::internal::CaptureStdout();
  nw::start();
  std::vector<u32> px(static_cast<size_t>(nw::kWide219) * 240);
  nw::shake([&](const nw::Shown& s) {
    const GlPresRecord rec = last_record();
    if (!s.judged && rec.kind != kGlPresentWide) return;  // a 4:3 picture before the game's first
    ASSERT_EQ(rec.kind, kGlPresentWide) << "frame " << s.frame << " at x " << s.x << " y " << s.y;
    ASSERT_EQ(rec.src_x, s.x) << s.frame;
    // What was presented, read back moved by the same shake.
    ASSERT_EQ(gr_render_wide_display(px.data(), nw::kWide169 * 4, s.x, s.y, 240), nw::kWide169 * 240) << s.frame;
    ASSERT_EQ(px[static_cast<size_t>(120) * nw::kWide169 + 20], nw::argb(nw::kBlue)) << s.frame;
    if (s.shake > 0) {
      ASSERT_EQ(px[nw::kWide169 - 1], 0xFF000000u) << s.frame;
    }
    if (s.shake < 0) {
      ASSERT_EQ(px[0], 0xFF000000u) << s.frame;
      ASSERT_EQ(px[nw::kWide169 - 1], nw::argb(nw::kBlue)) << s.frame;
    }
  });
  nw::take_steps(
      [](const nw::Step& step) { EXPECT_EQ(last_record().kind, step.wide ? kGlPresentWide : kGlPresentCpu); });
  nw::finish();
  testing::internal::GetCapturedStdout();
}

TEST_F(PresentGl, BlendingSuspendedForNativePicturesAndPacingLeftToIt) {
  g_startup_settings.frame_interpolation = 1;
  gl_renderer_set_interpolation(1, 0, 120.0, 120.0, 60.0);
  display_320(0, false);
  struct Row {
    int boot_hold;
    int suspended;
  } rows[] = {{1, 1}, {0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.boot_hold);
    g_boot_43_hold = r.boot_hold;
    psx_present_frame();
    int enabled = 0, suspended = -1;
    gl_renderer_interpolation_diag(&enabled, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(suspended, r.suspended) << "a native 4:3 picture is not blended";
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), r.suspended ? 0 : 1);
    // While blending owns the cadence the wall-clock pacer stands aside.
    EXPECT_EQ(present_should_wall_pace(), r.suspended && g_frame_cadence.pacer_period_ms > 0.0 ? 1 : 0);
  }
  g_boot_43_hold = 0;
  gl_renderer_set_interpolation(0, 0, 60.0, 60.0, 60.0);
}

// The rewind pause re-shows the held picture, with blending suspended so
// that it does not fade between stale frames; with nothing held it shows
// nothing.
TEST_F(PresentGl, RewindPauseShowsTheHeldPictureWithBlendingSuspended) {
  display_320(0, false);
  psx_present_frame();  // the picture to hold
  gl_renderer_set_interpolation(1, 0, 120.0, 120.0, 60.0);
  gl_renderer_set_interpolation_suspended(0);
  struct Row {
    const char* name;
    bool drop_held;
    u64 presents;
  } rows[] = {{"a picture held", false, 1}, {"nothing held", true, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.drop_held) gl_renderer_invalidate_present();
    gl_renderer_set_interpolation_suspended(0);
    u64 presents = 0;
    gl_renderer_present_probe_take(nullptr, &presents, nullptr, nullptr);
    rewind_pause_present();
    int suspended = -1;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1);
    gl_renderer_present_probe_take(nullptr, &presents, nullptr, nullptr);
    EXPECT_EQ(presents, r.presents);
  }
  gl_renderer_set_interpolation(0, 0, 60.0, 60.0, 60.0);
}

// The cadence functions over the test session's window with a chosen panel
// refresh, the driver's vsync trusted.
int s_panel_hz = 60;
int chosen_panel(int display) { return display >= 0 ? s_panel_hz : 0; }
// A second passes between any two reads, so every check looks at the panel.
u32 s_now = 1;
u32 next_second() { return s_now += 1000; }

class PresentGlCadence : public PresentGl {
 protected:
  void SetUp() override {
    PresentGl::SetUp();
    setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
    frame_cadence_reset();
    psx_display_refresh_source_set(chosen_panel);
    psx_sdl_set_tick_source(next_second);
    sdl_window = session_.window();
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
  }
  void TearDown() override {
    sdl_window = nullptr;
    psx_sdl_set_tick_source(nullptr);
    psx_display_refresh_source_set(nullptr);
    psx_video_timing_set_pal(0);
    frame_cadence_reset();
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    host_control_reset();
    gl_renderer_set_interpolation(0, 0, 60.0, 60.0, 60.0);
    PresentGl::TearDown();
  }
};

// Blending schedules its presents from the guest rate: a change of the
// guest's video standard re-arms it with the new rate, the panel's refresh,
// the chosen present rate and the mod's blend style.
TEST_F(PresentGlCadence, VideoStandardSwitchReArmsBlending) {
  s_panel_hz = 60;
  refresh_host_display_cadence(1, 1);
  g_startup_settings.frame_interpolation = 1;
  g_startup_settings.frame_interpolation_rate = 0;
  g_host_control.interpolation_blend = 2;
  gl_renderer_set_interpolation(1, 0, 60.0, 0.0, 59.94);
  struct Row {
    const char* name;
    int pal;
    double guest_hz;  // the pacer's rate: the panel's when within 2 %
    int hold_style;
  } rows[] = {
      {"PAL on a 60 Hz panel", 1, 50.0, 1},
      {"NTSC paced to the 60 Hz panel", 0, 60.0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    psx_video_timing_set_pal(r.pal);
    testing::internal::CaptureStdout();
    sync_guest_cadence_to_video_standard();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_gl_blend.enabled, 1);
    EXPECT_DOUBLE_EQ(g_gl_blend.guest_hz, r.guest_hz);
    EXPECT_DOUBLE_EQ(g_gl_blend.host_hz, 60.0);
    EXPECT_DOUBLE_EQ(g_gl_blend.present_hz, 60.0) << "present rate 0: the panel's";
    EXPECT_EQ(g_gl_blend.hold_style, r.hold_style);
  }
  // With interpolation off the renderer's blending is left alone.
  g_startup_settings.frame_interpolation = 0;
  psx_video_timing_set_pal(1);
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  testing::internal::GetCapturedStdout();
  EXPECT_DOUBLE_EQ(g_gl_blend.guest_hz, 60.0);
}

// The OpenGL presenter swaps at the effective interval of each refresh check.
TEST_F(PresentGlCadence, RefreshCheckSetsTheGlSwapInterval) {
  g_startup_settings.vsync = 1;
  struct Row {
    int panel_hz, swap;
  } rows[] = {{60, 1}, {62, 0}, {61, 1}, {120, 0}};
  for (const Row& r : rows) {
    s_panel_hz = r.panel_hz;
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(1, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_gl.swap_interval, r.swap) << r.panel_hz << " Hz";
  }
}

}  // namespace
