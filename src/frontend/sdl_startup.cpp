/*
 * Starts SDL's subsystems and rejects a start that landed on a video driver with nothing to see.
 * The driver check needs video running, so it follows SDL_Init, and a rejected start is undone.
 * Either kind of display failure sets one flag, which stays set for the rest of the run.
 */
#include "frontend/sdl_startup.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

std::atomic<int> s_no_display{0};

}  // namespace

// Comparing with 1 turns both 0 and -1 into a plain 0.
int psx_sdl_init_video_gamepad(void) { return psx_sdl_init_shown(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 1; }

const char* psx_sdl_unseen_driver_in_use(void) {
  // SDL also reads this hint from the environment variable, so a choice made either way skips the
  // check.
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && asked[0]) return nullptr;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return nullptr;
  for (const char* name : {"offscreen", "dummy", "evdev"})
    if (std::strcmp(driver, name) == 0) return name;
  return nullptr;
}

void psx_sdl_say_no_display(const char* driver) {
  s_no_display.store(1);
  std::fprintf(stderr,
               "trelvan: no display was found (SDL fell back to its \"%s\" video driver, which shows nothing). "
               "Start from a desktop session, or choose a driver with SDL_VIDEODRIVER.\n",
               driver ? driver : "?");
  std::fflush(stderr);
}

int psx_sdl_no_display_met(void) { return s_no_display.load(); }

int psx_sdl_init_shown(unsigned flags) {
  if (SDL_Init(flags) != 0) return 0;
  if (!(flags & SDL_INIT_VIDEO)) return 1;
  const char* unseen = psx_sdl_unseen_driver_in_use();
  if (!unseen) return 1;
  psx_sdl_say_no_display(unseen);
  // Stops exactly the subsystems started above, since SDL counts starts for each one.
  SDL_QuitSubSystem(flags);
  return -1;
}

int psx_sdl_start_video_shown(void) {
  const int started = psx_sdl_init_shown(SDL_INIT_VIDEO);
  // The driver the player named did not start (x11 with no display, say):
  // that is said here, not left to a later step that would only send them
  // to the setting they just made.
  const char* named = std::getenv("SDL_VIDEODRIVER");
  // A -1 has already been reported; only a plain failure with a named driver goes on.
  if (started != 0 || !named || !named[0]) return started;
  s_no_display.store(1);
  std::fprintf(stderr,
               "trelvan: the video driver SDL_VIDEODRIVER names (\"%s\") could not start: %s. Start from a desktop "
               "session, or name a driver that works here.\n",
               named, SDL_GetError());
  std::fflush(stderr);
  return -1;
}
