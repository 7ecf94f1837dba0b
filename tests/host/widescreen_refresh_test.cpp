// The widescreen refresh, the engine resolution switch and the resync after
// a load, observed at the calls they make: the geometry, renderer and
// netplay entries are wrapped by the linker (--wrap) and recorded here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/post_load_probe.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"

namespace {

// Linker-wrapped engine entries either append their name and arguments to one shared log or answer
// from settable globals, so a test drives the host code and compares the exact, ordered list of
// calls. SetUp resets the host state and empties the log, game_starts() forces a refresh as if the
// game had just begun, and engine_calls() hands over the log without its field-of-view entries and
// empties it. A test that reads g_calls directly has to clear it between steps itself, or earlier
// calls stay in the comparison.
std::vector<std::string> g_calls;
u32 g_game_started = 0;
int g_netplay = 0;
int g_split = 0;

std::string fmt(const char* name, int a, int b) { return std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")"; }

}  // namespace

extern "C" {
void __wrap_gte_set_display_aspect(int w, int h) { g_calls.push_back(fmt("gte_aspect", w, h)); }
void __wrap_gte_set_fov_scale(int a, int b) { g_calls.push_back(fmt("fov", a, b)); }
// The anchor is logged as an unsigned decimal, so 0x80010000 appears in the expected strings as
// 2147549184.
void __wrap_gpu_ws_configure(int w, int h, u32 anchor, int squash, int mode) {
  g_calls.push_back("ws(" + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(anchor) + "," +
                    std::to_string(squash) + "," + std::to_string(mode) + ")");
}
u32 __wrap_fntrace_is_game_started(void) { return g_game_started; }
int __wrap_psx_netplay_active(void) { return g_netplay; }
int __wrap_gpu_last_frame_vertical_split_screen(void) { return g_split; }
void __wrap_gr_set_scale(int scale) { g_calls.push_back("scale(" + std::to_string(scale) + ")"); }
void __wrap_gl_renderer_restage_vram_after_savestate(void) { g_calls.push_back("gl_restage"); }
void __wrap_vk_renderer_restage_vram_after_savestate(void) { g_calls.push_back("vk_restage"); }
void __wrap_gl_renderer_invalidate_present(void) { g_calls.push_back("gl_invalidate"); }
void __wrap_gl_renderer_present_probe_reset(void) { g_calls.push_back("probe_reset"); }
void __wrap_gr_wide_invalidate(void) { g_calls.push_back("wide_invalidate"); }
}

namespace {

// Calls other than the field-of-view one, which every refresh makes.
std::vector<std::string> engine_calls() {
  std::vector<std::string> out;
  for (const std::string& c : g_calls)
    if (c.rfind("fov", 0) != 0) out.push_back(c);
  // Draining here lets consecutive expectations each see only the calls made since the previous
  // one.
  g_calls.clear();
  return out;
}

class WidescreenRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    host_control_reset();
    host_display_aspect_reset();
    host_startup_settings_reset();
    TrelvanV4::session_settings_reset();
    g_game_started = 0;
    g_netplay = 0;
    g_split = 0;
    // Cleared last, so anything logged during the resets cannot reach a test.
    g_calls.clear();
  }
  // The host frame's step once the game has started: clear the latch, force
  // a refresh and refresh.
  void game_starts() {
    g_game_started = 1;
    g_boot_43_hold = 0;
    // -1 matches none of the modes 0, 1 and 2, so the refresh cannot take the mode as already
    // applied and skip the geometry call.
    g_host_control.applied_ws_mode = -1;
    refresh_widescreen_projection();
  }
};

TEST_F(WidescreenRefresh, BootStaysFourThreeUntilTheGameStarts) {
  g_host_control.sprite_anchor_addr = 0x80010000;
  g_host_control.sprite_squash = 1;
  g_display_aspect.num = 16;
  g_display_aspect.den = 9;
  refresh_widescreen_projection();
  // Before the start, the 16:9 choice and the squash of 1 are both held back: the calls carry 4:3,
  // squash 0 and mode 0, while the anchor already passes through.
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"gte_aspect(4,3)", "ws(4,3,2147549184,0,0)"}));
  EXPECT_EQ(g_boot_43_hold, 1);
  refresh_widescreen_projection();  // latched: nothing more
  EXPECT_TRUE(engine_calls().empty());

  struct Row {
    int native_wide;
    std::vector<std::string> want;
  };
  // Native-wide (mode 2) leaves the geometry at 4:3 and gives 16:9 to the renderer alone; without
  // it (mode 1) the geometry gets 16:9 as well.
  for (const Row& r : {Row{1, {"gte_aspect(4,3)", "ws(16,9,2147549184,1,2)"}},
                       Row{0, {"gte_aspect(16,9)", "ws(16,9,2147549184,1,1)"}}}) {
    g_startup_settings.native_wide = r.native_wide;
    game_starts();
    EXPECT_EQ(engine_calls(), r.want) << r.native_wide;
    refresh_widescreen_projection();  // unchanged: the widescreen engine only
    EXPECT_EQ(engine_calls(), std::vector<std::string>{r.want[1]}) << r.native_wide;
  }
  // Back to 4:3: mode 0.
  psx_engine_set_widescreen(0);
  // Unlike the boot hold, a chosen 4:3 still passes the squash of 1.
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"gte_aspect(4,3)", "ws(4,3,2147549184,1,0)"}));
}

TEST_F(WidescreenRefresh, VerticalSplitViewportDecidesNativeWideAndHalvesTheAspect) {
  g_game_started = 1;
  g_display_aspect.num = 16;
  g_display_aspect.den = 9;
  g_startup_settings.native_wide = 1;
  // The projection renderer never draws native-wide.
  g_host_control.viewport_vertical_split = 1;
  // Wins over native_wide = 1 set above, so mode 1 is expected.
  g_host_control.viewport_projection = 1;
  game_starts();
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"gte_aspect(16,9)", "ws(16,9,0,0,1)"}));
  // The other renderer offline: the switch decides.
  g_host_control.viewport_projection = 0;
  game_starts();
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"gte_aspect(4,3)", "ws(16,9,0,0,2)"}));
  // Online and not split last frames: projection widening.
  g_netplay = 1;
  game_starts();
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"gte_aspect(16,9)", "ws(16,9,0,0,1)"}));
  // Online and split: native-wide again (no halving outside mode 1).
  g_split = 1;
  game_starts();
  EXPECT_EQ(engine_calls(), (std::vector<std::string>{"gte_aspect(4,3)", "ws(16,9,0,0,2)"}));
}

TEST_F(WidescreenRefresh, FieldOfViewScale) {
  struct Row {
    double s;
    const char* want;
  };
  // The scale goes out as a ratio over 1000, so 1.25 gives 1000 and 1250. Both 1.0 and 0.0 give
  // the neutral 1 and 1, and 0.0001, which would come to 0.1, is raised to 1.
  for (const Row& r : {Row{1.25, "fov(1000,1250)"}, Row{1.0, "fov(1,1)"}, Row{0.0, "fov(1,1)"},
                       Row{0.0001, "fov(1000,1)"}, Row{8.0, "fov(1000,8000)"}}) {
    TrelvanV4::g_session_settings.fov_scale = r.s;
    g_calls.clear();
    refresh_widescreen_projection();
    ASSERT_FALSE(g_calls.empty());
    // Reads the last entry because the first row also logs the boot 4:3 calls ahead of the
    // field-of-view one.
    EXPECT_EQ(g_calls.back(), r.want) << r.s;
  }
}

TEST_F(WidescreenRefresh, EngineResolutionKeepsItsOwnTable) {
  struct Row {
    int lines, scale;
  };
  // Not a plain division by 240: 1000 / 240 would give 4, but a line count outside the table falls
  // back to 1. -1 shares the scale of 1080.
  for (const Row& r : {Row{720, 3}, Row{1080, 4}, Row{-1, 4}, Row{1440, 6}, Row{2160, 9}, Row{1000, 1}, Row{0, 1}}) {
    g_calls.clear();
    psx_engine_set_resolution(r.lines);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"scale(" + std::to_string(r.scale) + ")"})) << r.lines;
    // The getter returns the requested value even when the scale fell back, so 1000 reads back as
    // 1000.
    EXPECT_EQ(psx_engine_get_resolution(), r.lines);
  }
}

TEST_F(WidescreenRefresh, LoadResyncRestagesThenInvalidatesAndArmsTheProbe) {
  // "1x" is on (first character "1").
  setenv("PSX_POST_LOAD_PROBE", "1x", 1);
  testing::internal::CaptureStderr();
  psx_frontend_on_savestate_loaded();
  const std::string err = testing::internal::GetCapturedStderr();
  // Order matters in this comparison: both renderers restage before anything is invalidated, and
  // the probe reset comes last.
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"gl_restage", "vk_restage", "gl_invalidate", "wide_invalidate", "probe_reset"}));
  EXPECT_EQ(err, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
  EXPECT_EQ(post_load_probe_frames_left(), 300);
  EXPECT_EQ(g_plp_cycle_diag, 1);

  // Off ("0"): nothing armed, no line.
  while (post_load_probe_frames_left() > 0) post_load_probe_frame();
  // The countdown has been run to zero first, so the zero expected below cannot be confused with
  // frames left from the first load.
  setenv("PSX_POST_LOAD_PROBE", "0", 1);
  testing::internal::CaptureStderr();
  psx_frontend_on_savestate_loaded();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_plp_cycle_diag, 0);
  EXPECT_EQ(post_load_probe_frames_left(), 0);
  unsetenv("PSX_POST_LOAD_PROBE");

  // Both savestate loads above logged their calls here.
  g_calls.clear();
  psx_frontend_on_rb_snap_loaded();
  // The same four steps in the same order, but this path does not reset the present probe.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"gl_restage", "vk_restage", "gl_invalidate", "wide_invalidate"}));
}

}  // namespace
