// The one check every SDL video start of the program goes through: a start
// that ends on a driver drawing nowhere, which the player did not name, is
// said and undone; one on a driver that shows, or the driver the player
// named, goes on. Without a display SDL falls back to its offscreen driver.
#include "frontend/sdl_startup.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

namespace {

using test_support::ScopedEnv;

TEST(SdlStartup, AStartThatShowsNothingIsSaidAndUndone) {
  ScopedEnv no_x("DISPLAY", nullptr);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  const struct {
    const char* name;
    const char* named;  // SDL_VIDEODRIVER
    unsigned flags;
    int want;
  } cases[] = {
      // The player's own choice of driver is never refused.
      {"offscreen named", "offscreen", SDL_INIT_VIDEO, 1},
      {"dummy named", "dummy", SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER, 1},
      // Without video nothing is shown, so nothing is checked.
      {"no video", nullptr, SDL_INIT_GAMECONTROLLER, 1},
      {"fallen back, none named", nullptr, SDL_INIT_VIDEO, -1},
      {"fallen back, an empty name", "", SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR, -1},
      // The driver the player named cannot start: said, with SDL's reason.
      {"x11 named, no display", "x11", SDL_INIT_VIDEO, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv driver("SDL_VIDEODRIVER", c.named);
    const int met_before = psx_sdl_no_display_met();
    testing::internal::CaptureStderr();
    // The run's first start is the one that says a named driver failed.
    const int r = c.flags == SDL_INIT_VIDEO ? psx_sdl_start_video_shown() : psx_sdl_init_shown(c.flags);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.want) << SDL_GetError();
    if (c.want < 0 && c.named && c.named[0]) {
      EXPECT_NE(said.find(std::string("trelvan: the video driver SDL_VIDEODRIVER names (\"") + c.named +
                          "\") could not start: "),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("choose a driver with SDL_VIDEODRIVER"), std::string::npos) << said;
    } else if (c.want < 0) {
      EXPECT_NE(said.find("trelvan: no display was found (SDL fell back to its \"offscreen\" video driver, which "
                          "shows nothing). Start from a desktop session, or choose a driver with SDL_VIDEODRIVER.\n"),
                std::string::npos)
          << said;
    }
    if (c.want < 0) {
      EXPECT_EQ(psx_sdl_no_display_met(), 1);
      EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "undone: the next start tries the display again";
    } else {
      EXPECT_EQ(said.find("no display"), std::string::npos) << said;
      EXPECT_EQ(psx_sdl_no_display_met(), met_before);
      SDL_QuitSubSystem(c.flags);
    }
  }
  SDL_Quit();
}

}  // namespace
