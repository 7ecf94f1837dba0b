// The local mouse policy's SDL glue with real focus: the test program runs
// itself again under Xvfb (xvfb-run, x11 driver); the child focuses its window
// with xdotool, presses the left button to capture the mouse through SDL's
// relative mode, releases it with Escape (which never reaches the host), and
// checks that a press does nothing while another window has the focus.
#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frontend/input/keybinds.h"
#include "frontend/input/mouse_policy.h"
#include "support/xvfb_child.h"

namespace {

using test_support::have_tool;
using test_support::spawn_tool;

std::vector<u32> g_kinds;
int policy_enabled(u32) { return 1; }
void policy_event(const DURAroMouseEvent* e) { g_kinds.push_back(e->kind); }
int policy_sample(u64, DURAroMouseSample*) { return 0; }

struct HostLoop {
  SDL_Window* window;
  int escape_downs_passed = 0, escape_ups_passed = 0, escapes_seen = 0;
  // One frame: the frame start, every pending event offered to the policy
  // first, then port 1's sample (a valid analog pad at rest).
  void frame() {
    psx_local_mouse_begin(window, 1);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      const bool escape = (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
      escapes_seen += escape;
      if (psx_local_mouse_event(&e)) continue;
      if (escape) (e.type == SDL_KEYDOWN ? escape_downs_passed : escape_ups_passed) += 1;
    }
    u8 rx = 0x80, ry = 0x80;
    psx_local_mouse_pad(1, 1, 0xFFFF, &rx, &ry);
    SDL_Delay(5);
  }
  // Runs frames until pred holds or about 10 s pass.
  template <typename Pred>
  bool until(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
      frame();
      if (pred()) return true;
    }
    return false;
  }
  // Whether the helper `pid` has ended (reaped once, remembered after).
  bool done(pid_t pid) {
    if (pid == reaped) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    reaped = pid;
    return true;
  }
  pid_t reaped = -1;
};

bool has(u32 kind) {
  for (u32 k : g_kinds)
    if (k == kind) return true;
  return false;
}

TEST(MouseCapture, DISABLED_UnderXvfb) {
  if (!getenv("SKARVEL_MOUSE_CHILD")) GTEST_SKIP();
  setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const std::string title = "skarvel-mouse-" + std::to_string(getpid());
  SDL_Window* game = SDL_CreateWindow(title.c_str(), 0, 0, 320, 240, SDL_WINDOW_SHOWN);
  SDL_Window* other = SDL_CreateWindow((title + "-other").c_str(), 400, 0, 200, 200, SDL_WINDOW_SHOWN);
  ASSERT_NE(game, nullptr);
  ASSERT_NE(other, nullptr);
  psx_local_mouse_clear();
  const DURAroMousePolicy p = {sizeof(DURAroMousePolicy), 0, policy_enabled, policy_event, policy_sample};
  ASSERT_EQ(psx_mod_set_local_mouse_policy(&p), 1);
  HostLoop loop{game};

  const pid_t focus = spawn_tool({"xdotool", "search", "--sync", "--name", "^" + title + "$", "windowfocus", "--sync"});
  ASSERT_GT(focus, 0);
  ASSERT_TRUE(loop.until([&] { return loop.done(focus) && SDL_GetKeyboardFocus() == game; }));
  g_kinds.clear();
  const pid_t press = spawn_tool({"xdotool", "search", "--sync", "--name", "^" + title + "$", "mousemove", "--window",
                             "%1", "100", "100", "mousedown", "1"});
  ASSERT_GT(press, 0);
  EXPECT_TRUE(loop.until([&] { return has(kMouseEventCaptureBegan) && SDL_GetRelativeMouseMode(); }));
  EXPECT_TRUE(psx_keybinds_control_suppressed(1, 0x201));
  waitpid(press, nullptr, 0);

  const pid_t esc = spawn_tool({"xdotool", "key", "Escape"});
  ASSERT_GT(esc, 0);
  EXPECT_TRUE(loop.until([&] { return loop.escapes_seen >= 2 && !SDL_GetRelativeMouseMode(); }));
  waitpid(esc, nullptr, 0);
  EXPECT_EQ(loop.escape_downs_passed, 0);  // the press and its release are both consumed
  EXPECT_EQ(loop.escape_ups_passed, 0);
  EXPECT_FALSE(psx_keybinds_control_suppressed(1, SDL_SCANCODE_ESCAPE));
  const pid_t up = spawn_tool({"xdotool", "mouseup", "1"});
  waitpid(up, nullptr, 0);
  loop.until([&] { return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) == 0; });
  loop.until([] { return true; });

  // Another window has the focus: a press in the game window does nothing.
  const pid_t away =
      spawn_tool({"xdotool", "search", "--sync", "--name", "^" + title + "-other$", "windowfocus", "--sync"});
  ASSERT_TRUE(loop.until([&] { return loop.done(away) && SDL_GetKeyboardFocus() == other; }));
  g_kinds.clear();
  const pid_t press2 = spawn_tool({"xdotool", "search", "--sync", "--name", "^" + title + "$", "mousemove", "--window",
                              "%1", "50", "50", "mousedown", "1"});
  waitpid(press2, nullptr, 0);
  loop.until([] { return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0; });
  for (int i = 0; i < 20; ++i) loop.frame();
  EXPECT_FALSE(has(kMouseEventCaptureBegan));
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  const pid_t up2 = spawn_tool({"xdotool", "mouseup", "1"});
  waitpid(up2, nullptr, 0);
  psx_local_mouse_clear();
  SDL_DestroyWindow(other);
  SDL_DestroyWindow(game);
  SDL_Quit();
}

TEST(MouseCapture, RealFocusUnderXvfb) {
  if (!have_tool("xvfb-run") || !have_tool("xdotool")) GTEST_SKIP() << "xvfb-run and xdotool are needed";
  std::string out;
  const int rc = test_support::run_self_under_xvfb("MouseCapture.DISABLED_UnderXvfb", "SKARVEL_MOUSE_CHILD", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
