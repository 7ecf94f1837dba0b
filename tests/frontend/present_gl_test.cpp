// The present step on the OpenGL presenter: which of the renderer's present
// entries each kind of display reaches, read back from the renderer's
// present ring (kind 0 VRAM, 2 CPU picture, 3 blank).
#include <gtest/gtest.h>

#include "frontend/frame_pacing.h"
#include "frontend/present.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/startup_settings.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_present_settings.h"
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
  if (n > 0) EXPECT_EQ(gl_renderer_pres_get(n - 1, &r), 1);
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

}  // namespace
