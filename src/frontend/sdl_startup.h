// SDL's start for the launcher: video and gamepad subsystems. Only the
// launcher decision starts SDL this early; a headless run never does.
#pragma once

extern "C" {
// 1 when SDL's video and gamepad subsystems started.
int psx_sdl_init_video_gamepad(void);
// The name of the video driver SDL falls back to when no display answers
// ("offscreen", "dummy"), whose windows no one sees; null when a display
// answers, when SDL_VIDEODRIVER names the driver (the player's choice) or when
// video cannot start at all (the window's own start says why). Leaves SDL's
// video subsystem as it found it.
const char* psx_sdl_unseen_video_driver(void);
}
