// Launcher window tests run on real SDL2: the offscreen video driver over
// Mesa's llvmpipe (EGL, no X server) unless the run chose a driver or the
// test asks for the display it runs on. A test
// that cannot get a window or context fails; it never skips.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/launcher_platform.h"
#include "support/scoped_env.h"

namespace test_support {

// Where a test's launcher window goes: SDL's offscreen driver unless the run
// named one, or the display the run has, found as a player's start finds it
// (no driver named).
enum class WindowDriver { kOffscreen, kDisplay };

inline const char* window_driver_named(WindowDriver driver) {
  if (driver == WindowDriver::kDisplay) return nullptr;
  const char* named = std::getenv("SDL_VIDEODRIVER");
  return named ? named : "offscreen";
}

// The variables the platform reads, cleared for the test and put back after.
struct LauncherWindowEnv {
  explicit LauncherWindowEnv(WindowDriver where = WindowDriver::kOffscreen)
      : driver{"SDL_VIDEODRIVER", window_driver_named(where)} {}
  ScopedEnv driver;
  ScopedEnv bounds{"LQX_FORCE_USABLE_BOUNDS", nullptr};
  ScopedEnv scale{"LQX_FORCE_SCALE", nullptr};
  ScopedEnv script{"LQX_SCRIPT", nullptr};
  ScopedEnv hidden{"LQX_TEST_HIDDEN", nullptr};
};

// Opens a launcher window of the given size in UI units, placed in a usable
// area large enough that it is not shrunk; closes it and quits SDL at the end.
class LauncherWindow {
 public:
  LauncherWindow(int width, int height, const char* bounds = "4000x3000") {
    ScopedEnv room("LQX_FORCE_USABLE_BOUNDS", bounds);
    TrelvanV4::launcher_platform_set_quit_sdl(1);
    opened_ = TrelvanV4::launcher_platform_open(&p_, "launcher-test", width, height) == 1;
  }
  ~LauncherWindow() {
    TrelvanV4::launcher_platform_close(&p_);
    TrelvanV4::launcher_platform_set_quit_sdl(1);
  }
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;
  bool opened() const { return opened_; }
  TrelvanV4::LauncherPlatform* platform() { return &p_; }

 private:
  TrelvanV4::LauncherPlatform p_{};
  bool opened_ = false;
};

}  // namespace test_support
