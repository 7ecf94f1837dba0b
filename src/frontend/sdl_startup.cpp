#include "frontend/sdl_startup.h"

#include <SDL.h>

#include <cstring>
#include <initializer_list>

int psx_sdl_init_video_gamepad(void) { return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0 ? 1 : 0; }

const char* psx_sdl_unseen_video_driver(void) {
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && asked[0]) return nullptr;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  const char* unseen = nullptr;
  if (const char* driver = SDL_GetCurrentVideoDriver())
    for (const char* name : {"offscreen", "dummy", "evdev"})
      if (std::strcmp(driver, name) == 0) unseen = name;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return unseen;
}
