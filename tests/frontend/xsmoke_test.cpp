// One smoke test of real X input: the test program runs itself again under
// Xvfb (xvfb-run); that child opens a real window, runs host frames and
// drives them with xdotool key presses.
#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/cycles.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/frame_pacing.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/input/host_keymap.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"
#include "support/xvfb_child.h"

namespace {

using test_support::have_tool;
using test_support::spawn_tool;

std::string message() { return host_osd_message_text(nullptr); }

// Runs frames until pred holds or about 10 s pass.
template <typename Pred>
bool frames_until(Pred pred) {
  for (int i = 0; i < 600; ++i) {
    psx_cycle_count += kGuestCyclesPerFrame;
    gpu_vblank_tick();
    if (pred()) return true;
  }
  return false;
}

// The child's side: only run under Xvfb by the test below.
TEST(XSmoke, DISABLED_UnderXvfb) {
  if (!getenv("SKARVEL_XSMOKE_CHILD")) GTEST_SKIP();
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  host_startup_settings_reset();
  host_keymap_load(nullptr);
  spu_init();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x03000000);
  const std::string title = "skarvel-xsmoke-" + std::to_string(getpid());
  sdl_window = SDL_CreateWindow(title.c_str(), 0, 0, 640, 480, SDL_WINDOW_SHOWN);
  ASSERT_NE(sdl_window, nullptr);
  ASSERT_EQ(ensure_sw_sdl_present(), 0);
  gpu_set_vblank_callback(sdl_vblank_present);
  frames_until([] { return true; });

  const pid_t f9 = spawn_tool({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "key", "F9"});
  ASSERT_GT(f9, 0);
  EXPECT_TRUE(frames_until([] { return message() == "Fast forward: 4x (locked)"; })) << message();
  EXPECT_TRUE(g_fast_forward.latched);
  waitpid(f9, nullptr, 0);
  fast_forward_toggle_flip();

  // F7 opens the menu; the frame then blocks in its loop until Escape.
  const pid_t keys = spawn_tool({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "key", "F7",
                            "sleep", "0.5", "key", "Escape"});
  ASSERT_GT(keys, 0);
  bool entered = false;
  EXPECT_TRUE(frames_until([&] {
    entered = entered || g_savestate_menu.open;
    return message() == "Save states closed";
  }));
  EXPECT_FALSE(g_savestate_menu.open);
  waitpid(keys, nullptr, 0);
  gpu_set_vblank_callback(nullptr);
}

TEST(XSmoke, RealKeysUnderXvfb) {
  if (!have_tool("xvfb-run") || !have_tool("xdotool")) GTEST_SKIP() << "xvfb-run and xdotool are needed";
  std::string out;
  const int rc = test_support::run_self_under_xvfb("XSmoke.DISABLED_UnderXvfb", "SKARVEL_XSMOKE_CHILD", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
