// One smoke test of real X input: the test program runs itself again under
// Xvfb (xvfb-run); that child opens a real window, runs host frames and
// drives them with xdotool key presses. The save-state requests, the rewind
// browser's input and the window's fullscreen switch are watched at link
// time (GNU ld --wrap), each passed on.
#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/cycles.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/frame_pacing.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/host_osd.h"
#include "frontend/input/host_keymap.h"
#include "frontend/input/pad_config.h"
#include "frontend/window.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"
#include "state/session_state_hooks.h"
#include "state/rewind.h"
#include "state/savestate_hooks.h"
#include "state/savestate_slots.h"
#include "support/virtual_controller.h"
#include "support/xvfb_child.h"

namespace {
struct Request {
  bool load;
  int slot;
};
std::vector<Request> s_requests;
int s_fullscreen_switches = 0;
int s_rewind_polls = 0;
int s_rewind_accepts = 0;
}  // namespace

extern "C" int __real_savestate_request_save(int slot);
extern "C" int __wrap_savestate_request_save(int slot) {
  s_requests.push_back({false, slot});
  return __real_savestate_request_save(slot);
}
extern "C" int __real_savestate_request_load(int slot);
extern "C" int __wrap_savestate_request_load(int slot) {
  s_requests.push_back({true, slot});
  return __real_savestate_request_load(slot);
}
// Every slot holds a state here, so a load reaches its request.
extern "C" int __wrap_savestate_slot_known_empty(int) { return 0; }
extern "C" int __real_psx_window_fullscreen_switch(SDL_Window* window, int on);
extern "C" int __wrap_psx_window_fullscreen_switch(SDL_Window* window, int on) {
  ++s_fullscreen_switches;
  return __real_psx_window_fullscreen_switch(window, on);
}
extern "C" void __real_psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms);
extern "C" void __wrap_psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms) {
  ++s_rewind_polls;
  if (accept) ++s_rewind_accepts;
  __real_psx_rewind_nav_held(left, right, accept, cancel, now_ms);
}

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
  // A menu that never closes would hold the frame for ever: the child ends
  // and says where it stood.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "xsmoke: stuck (save-state menu open=%d, rewind open=%d, message \"%s\")\n",
                 int(g_savestate_menu.open), psx_rewind_is_open(), message().c_str());
    std::_Exit(9);
  }).detach();
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  host_startup_settings_reset();
  host_keymap_load(nullptr);
  // Rewind on and allocated, so its key opens the browser.
  psx_rewind_set_enabled(1);
  psx_rewind_configure(1, 2);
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

  // The keyboard player, from the default keyboard map: in the save-state
  // menu the fullscreen key (and with Shift) switches the window once each
  // and loads or saves nothing; their Circle (S) closes it, saving nothing.
  pad_config_set_player_device(0, "keyboard");
  struct Stage {
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::pair<bool, int>> requests;  // (load, slot)
    int switches;
  };
  const Stage stages[] = {
      {"fullscreen key, then Circle", {"F7", "alt+Return", "shift+alt+Return", "s"}, {}, 2},
      {"Cross loads, Square saves", {"F7", "x", "z", "Escape"}, {{true, 0}, {false, 0}}, 0},
      {"F7 and F8 at once: one menu", {"F7 F8", "Escape"}, {}, 0},
  };
  for (const Stage& st : stages) {
    SCOPED_TRACE(st.name);
    s_requests.clear();
    s_fullscreen_switches = 0;
    s_rewind_polls = 0;
    host_osd_reset();
    std::vector<std::string> args = {"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync"};
    for (const std::string& k : st.keys) {
      args.push_back("key");
      for (size_t at = 0, end; at <= k.size(); at = end + 1) {
        end = k.find(' ', at);
        if (end == std::string::npos) end = k.size();
        args.push_back(k.substr(at, end - at));
      }
      args.insert(args.end(), {"sleep", "0.4"});
    }
    const pid_t tool = spawn_tool(args);
    ASSERT_GT(tool, 0);
    EXPECT_TRUE(frames_until([] { return message() == "Save states closed"; })) << message();
    waitpid(tool, nullptr, 0);
    EXPECT_FALSE(g_savestate_menu.open);
    std::vector<std::pair<bool, int>> made;
    for (const Request& r : s_requests) made.push_back({r.load, r.slot});
    EXPECT_EQ(made, st.requests);
    EXPECT_EQ(s_fullscreen_switches, st.switches);
    EXPECT_EQ(s_rewind_polls, 0) << "the rewind browser never opened";
    EXPECT_EQ(psx_rewind_is_open(), 0);
  }

  // In the rewind browser the fullscreen key switches the window once and
  // rewinds nothing; the rewind key closes it.
  s_fullscreen_switches = 0;
  s_rewind_accepts = 0;
  s_rewind_polls = 0;
  const pid_t rewind = spawn_tool({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "key",
                                   "F8", "sleep", "0.4", "key", "alt+Return", "sleep", "0.4", "key", "F8"});
  ASSERT_GT(rewind, 0);
  EXPECT_TRUE(frames_until([] { return s_rewind_polls > 0 && !psx_rewind_is_open(); }));
  waitpid(rewind, nullptr, 0);
  EXPECT_EQ(s_rewind_accepts, 0) << "no rewind was confirmed";
  EXPECT_EQ(s_fullscreen_switches, 1);
  if (g_window_fullscreen.mode != 0) host_fullscreen_toggle();
  // Player 1 on a pad, player 2 on the keyboard, both from the defaults:
  // player 2's X and Return press Cross and Start on port 2 only.
  SDL_VirtualJoystickDesc desc = test_support::virtual_controller_desc();
  const int pad_index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(pad_index, 0) << SDL_GetError();
  sio_init();
  g_players[0] = {2, "", 1, 0, nullptr, -1, 0, 0, 0, 0};
  g_players[1] = {1, "", 1, 0, nullptr, -1, 0, 0, 0, 0};
  g_startup_settings.player_count = 2;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  bool port1_pressed = false;
  auto port2_is = [&](u16 word) {
    return [&port1_pressed, word] {
      port1_pressed = port1_pressed || sio_get_pad_buttons_slot(0) != 0xFFFF;
      return sio_get_pad_buttons_slot(1) == word;
    };
  };
  struct Press {
    const char* key;
    u16 word;
  } presses[] = {{"x", 0xBFFF}, {"Return", 0xFFF7}};
  for (const Press& p : presses) {
    const pid_t down = spawn_tool({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "keydown", p.key});
    ASSERT_GT(down, 0);
    EXPECT_TRUE(frames_until(port2_is(p.word))) << p.key << std::hex << " port 2 " << sio_get_pad_buttons_slot(1);
    waitpid(down, nullptr, 0);
    const pid_t up = spawn_tool({"xdotool", "keyup", p.key});
    EXPECT_TRUE(frames_until(port2_is(0xFFFF))) << p.key;
    waitpid(up, nullptr, 0);
    EXPECT_FALSE(port1_pressed) << p.key << " pressed a button of player 1's pad";
  }

  // Alt+Return switches the window and presses no Start, even with Alt let
  // go while Return is still down.
  host_osd_reset();
  const pid_t alt_return = spawn_tool({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync",
                                       "keydown", "alt+Return", "sleep", "0.3", "keyup", "alt", "sleep", "0.3",
                                       "keyup", "Return"});
  ASSERT_GT(alt_return, 0);
  bool start_seen = false, switched = false;
  int status = 0;
  EXPECT_TRUE(frames_until([&] {
    start_seen = start_seen || (sio_get_pad_buttons_slot(1) & 0x0008) == 0 || (sio_get_pad_buttons_slot(0) & 0x0008) == 0;
    switched = switched || message() == "Fullscreen" || message() == "Fullscreen change failed";
    return waitpid(alt_return, &status, WNOHANG) == alt_return;
  }));
  frames_until([&] {
    start_seen = start_seen || (sio_get_pad_buttons_slot(1) & 0x0008) == 0;
    return false;
  });
  EXPECT_TRUE(switched) << message();
  EXPECT_FALSE(start_seen) << "Alt+Return reached the game as Start";
  g_players[0].kind = g_players[1].kind = 0;
  refresh_player_devices();
  SDL_JoystickDetachVirtual(pad_index);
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
