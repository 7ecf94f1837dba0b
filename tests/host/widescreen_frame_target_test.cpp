// The native-wide target frame by frame as the host's widescreen refresh
// leaves it, with the real widescreen engine and the software renderer: a
// frame that turns to or from native 4:3 with the same mode and aspect, and
// no drawing-area write in between, still gets its own target.
#include <gtest/gtest.h>

#include "core/cycles.h"
#include "devices/mdec.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "support/ws_test_model.h"

namespace {

int s_native_scene = 0;
int native_scene() { return s_native_scene; }

class WidescreenFrameTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    s_frame_count = 5000;
    gpu_init();
    sw_wide_configure(0, 0);
    psx_cycle_count = 100'000'000;  // long after any movie decode
    mdec_init();
    g_ws = ws_model_initial();
    ws_test_picture_320();
    gpu_ws_set_full_2d(1);  // every frame is gameplay unless the scene says not
    gpu_ws_set_native_scene_predicate(native_scene);
    host_control_reset();
    host_display_aspect_reset();
    host_startup_settings_reset();
    TrelvanV4::session_settings_reset();
    g_display_aspect.num = 16;
    g_display_aspect.den = 9;
    g_startup_settings.native_wide = 1;
    started_ = fntrace_is_game_started();
    fntrace_mark_game_started();
    g_boot_43_hold = 0;
    s_native_scene = 0;
  }
  void TearDown() override {
    gpu_ws_set_native_scene_predicate(nullptr);
    g_ws = ws_model_initial();
    host_control_reset();
    host_display_aspect_reset();
    host_startup_settings_reset();
    fntrace_restore_game_started(started_);
    g_boot_43_hold = 0;
    s_frame_count = 0;
    psx_cycle_count = 0;
    gpu_init();
    sw_wide_configure(0, 0);
  }
  u32 started_ = 0;
};

TEST_F(WidescreenFrameTarget, EachFrameGetsItsOwnTarget) {
  const struct {
    const char* name;
    int native_scene;
    bool target;
  } frames[] = {
      {"widened gameplay", 0, true},
      {"a menu at native 4:3", 1, false},
      {"still the menu", 1, false},
      {"back to gameplay", 0, true},
      {"gameplay again", 0, true},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.name);
    ++s_frame_count;
    s_native_scene = f.native_scene;
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws.mode, 2);
    EXPECT_EQ(g_sw.wide_active != nullptr, f.target);
    if (f.target) {
      EXPECT_EQ(g_sw.wide_display_x, 0);
    }
  }
}

}  // namespace
