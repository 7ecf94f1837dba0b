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
// Keeps the host's volume in the preferences file the pause menu's Volume
// row keeps it in, as the volume keys change it. The file is written on a
// thread of its own (skarvo_kept_volume); a file that could not be written
// is said on screen by skarvo_overlay_kept_poll.
PSX_EXPORT int skarvo_overlay_keep_volume(void);
// Keeps the window's mode in settings.toml, where the pause menu's Full
// screen row keeps it, as the fullscreen key changes it, on the same thread;
// a file that could not be written, or an unreadable one set aside, is said
// on screen by skarvo_overlay_kept_poll.
int skarvo_overlay_keep_fullscreen(void);
// Hands a value to the keys' file writer: the newest waiting value of each
// file replaces an older one, so held keys write what the player settled on.
void skarvo_kept_volume(const std::string& prefs, int volume);
void skarvo_kept_fullscreen(const std::string& settings, int mode);
// The pause menu's Volume row hands its volume over the same way, and asks
// for its end: 1 once the row's last volume ended (*failed: why it was not
// kept, empty when kept), 0 while it waits. A menu that closes first leaves
// its failure to be said on screen (skarvo_kept_menu_left).
void skarvo_kept_menu_volume(const std::string& prefs, int volume);
int skarvo_kept_menu_take(std::string* failed);
void skarvo_kept_menu_left(void);
// Once a frame and in the pause loops: says on screen what the writer could
// not keep, and a settings.toml it set aside.
PSX_EXPORT void skarvo_overlay_kept_poll(void);
// The longest the end of a session waits for those files (a save state's
// bound): a medium that hangs must not keep the program from closing.
constexpr int kSkarvoKeptFlushMs = 3000;
// Waits at most `wait_ms` for the writer to be idle (the end of a session),
// then says what it could not keep; 1 when nothing is left to write.
PSX_EXPORT int skarvo_overlay_kept_flush(int wait_ms);
// While on, the writer waits before each write, as on a medium that has not
// answered.
SKARVEL_TEST_SEAM void skarvo_overlay_kept_hold(int on);
