#include "frontend/sdl_startup.h"

#include <SDL.h>

int psx_sdl_init_video_gamepad(void) { return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0 ? 1 : 0; }
