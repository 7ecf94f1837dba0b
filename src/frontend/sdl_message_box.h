// The one place start-up's player-facing message boxes reach SDL.
#pragma once

enum PsxSdlBoxKind { PSX_SDL_BOX_INFO = 0, PSX_SDL_BOX_WARNING = 1, PSX_SDL_BOX_ERROR = 2 };

// A simple modal box without a parent window. Returns 0 when shown, -1 when
// SDL could not show one (no display, for one).
int psx_sdl_message_box(int kind, const char* title, const char* text);
