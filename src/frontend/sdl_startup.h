// SDL's start for the launcher: video and gamepad subsystems. Only the
// launcher decision starts SDL this early; a headless run never does.
#pragma once

extern "C" {
// 1 when SDL's video and gamepad subsystems started.
int psx_sdl_init_video_gamepad(void);
}
