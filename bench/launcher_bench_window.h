// The launcher's window for benchmarks: hidden, on SDL's offscreen driver
// unless another is chosen, with no script, 1100 x 880. `ok` tells whether
// it opened with its OpenGL context.
#pragma once
#include <cstdlib>

#include "launcher/launcher_platform.h"

struct LauncherBenchWindow {
  TrelvanV4::LauncherPlatform p{};
  bool ok = false;
  explicit LauncherBenchWindow(const char* title) {
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LQX_TEST_HIDDEN", "1", 1);
    setenv("LQX_FORCE_USABLE_BOUNDS", "4000x3000", 1);
    unsetenv("LQX_SCRIPT");
    TrelvanV4::launcher_platform_set_quit_sdl(1);
    ok = TrelvanV4::launcher_platform_open(&p, title, 1100, 880) == 1;
  }
  ~LauncherBenchWindow() { TrelvanV4::launcher_platform_close(&p); }
  LauncherBenchWindow(const LauncherBenchWindow&) = delete;
  LauncherBenchWindow& operator=(const LauncherBenchWindow&) = delete;
};
