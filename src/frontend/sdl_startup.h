// SDL's start for the launcher and the game window, and the one check that a
// start ended on a display: SDL falls back, with no word, to a video driver
// that draws nowhere ("offscreen", "dummy") when no display answers, and the
// program would then run for ever with no window. Video is started once for
// the run (psx_sdl_start_video_shown) and kept: every further start would
// need new display connections, and one refused sends SDL to that fallback.
#pragma once

extern "C" {
// 1 when SDL's video and gamepad subsystems started on a driver that shows
// (psx_sdl_init_shown); 0 otherwise, said on standard error when it fell back.
int psx_sdl_init_video_gamepad(void);
// Starts SDL's subsystems `flags` (SDL_Init) and, when video is among them,
// checks the driver it runs on: 1 on one that shows (or one the player
// named); -1 when it fell back to one that shows nothing, which is said on
// standard error (psx_sdl_say_no_display) and the subsystems are stopped
// again; 0 when SDL could not start them (SDL_GetError says why).
int psx_sdl_init_shown(unsigned flags);
// The run's first video start, kept for the launcher's and the game's
// windows: psx_sdl_init_shown(SDL_INIT_VIDEO), and -1 too (said on standard
// error with SDL's reason, psx_sdl_no_display_met 1) when the video driver
// SDL_VIDEODRIVER names could not start.
int psx_sdl_start_video_shown(void);
// With SDL's video running: the name of the driver it fell back to when that
// one shows nothing ("offscreen", "dummy", "evdev"); null for a driver that
// shows, or when SDL_VIDEODRIVER names the driver (the player's choice).
const char* psx_sdl_unseen_driver_in_use(void);
// "no display was found (SDL fell back to its "<driver>" video driver...)"
// on standard error; psx_sdl_no_display_met is 1 from then on.
void psx_sdl_say_no_display(const char* driver);
// 1 once a start of this run met no display: the caller exits with 1.
int psx_sdl_no_display_met(void);
}
