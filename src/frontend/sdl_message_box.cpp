// Start-up message boxes through SDL (see sdl_message_box.h).
#include "frontend/sdl_message_box.h"

#include <SDL.h>

int psx_sdl_message_box(int kind, const char* title, const char* text) {
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if (kind == PSX_SDL_BOX_WARNING) flags = SDL_MESSAGEBOX_WARNING;
  if (kind == PSX_SDL_BOX_ERROR) flags = SDL_MESSAGEBOX_ERROR;
  return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) == 0 ? 0 : -1;
}
