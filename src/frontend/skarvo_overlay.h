// The game's own pause menu: Escape, Command-comma, the pad's guide button or
// Back with Start freezes the game behind a darkened still of its last frame
// and runs a console-style menu (resume, sharpness, textures, full screen,
// volume, quit) as a modal loop inside the OpenGL presenter's swap. Choices
// apply at once and are saved to settings.toml and "skarvel_prefs.ini".
#pragma once
#include <string>

#include "core/psx_types.h"

struct SDL_Window;

// Called with the game window right before every swap: sets the overlay up
// on the first call and runs the menu when an open was requested.
PSX_EXPORT void psx_host_overlay_present(SDL_Window* window);
// Lets go of the window the overlay was set up on, while its OpenGL context
// is still current: the menu's drawing state, its still and its event filter
// go, and the next present sets the overlay up again on the window it gets.
// The settings folder is kept.
PSX_EXPORT void skarvo_overlay_shutdown(void);
// Requests the menu for the next present; safe from any thread.
PSX_EXPORT void skarvo_overlay_request_open(void);
// 1 while a request waits for that present: a reason to present even a
// picture that has not changed, or the menu would wait for the next change.
PSX_EXPORT int skarvo_overlay_open_requested(void);
// 1 while the menu is open.
PSX_EXPORT int skarvo_overlay_is_open(void);
// The folder of settings.toml and the preferences file: where start-up reads
// settings.toml (the executable's folder). Until set: the working directory.
PSX_EXPORT void skarvo_overlay_set_folder(const char* folder);
// The volume the preferences file in that folder keeps (100 when it keeps
// none), the one record the pause menu and the launcher's Volume row share.
int skarvo_overlay_saved_volume(void);
// Keeps `volume` (0..100) there when it is not what the file keeps already;
// "" when kept, else the file and the system's reason.
std::string skarvo_overlay_save_volume(int volume);
// Writes the host's volume to the preferences file the pause menu's Volume
// row keeps it in, as the volume keys change it; 0 (said on screen) when
// the file could not be written.
PSX_EXPORT int skarvo_overlay_keep_volume(void);
// Writes the window's mode to settings.toml, where the pause menu's Full
// screen row keeps it, as the fullscreen key changes it; 0 (said on screen)
// when the file could not be written.
int skarvo_overlay_keep_fullscreen(void);
