// Start-up problems the player must act on: written to standard error as
// "title: text", then shown in a message box unless the run is headless or
// its window hidden (no one would see the box, and it would block).
#pragma once
#include "core/psx_types.h"
#include "frontend/sdl_message_box.h"

// kind: PSX_SDL_BOX_INFO, _WARNING or _ERROR.
void host_player_notice(int kind, const char* title, const char* text);
// A warning notice.
void launcher_warning(const char* title, const char* text);

// Where boxes go; tests replace it to see which boxes would be shown.
using HostMessageBoxFn = int (*)(int kind, const char* title, const char* text);
SKARVEL_TEST_SEAM void host_player_notice_set_box(HostMessageBoxFn box);
