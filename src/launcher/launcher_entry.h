// The launcher library's entry as the host calls it: run the launcher window
// over the host's configuration record and the player's settings block, keep
// SDL up afterwards, and the boot timing marks both sides write.
#pragma once
#include "core/psx_types.h"
#include "launcher/launcher_host_records.h"

// Runs the window on the caller's (main) thread. Returns 0 play (`out` holds
// the chosen media path or is empty), 1 closed, 2 the window could not be
// opened (or a self-test ran), 3 relaunch after a rebuild. `unused` is
// ignored. Until the launcher window is built it opens no window and
// returns 2, so the game boots with the settings unchanged.
PSX_EXPORT int riravu_launcher_run_window(const char* title, RiravuLauncherCSettings* settings,
                                          const RiravuLauncherCConfig* config, const char* unused,
                                          const char* initial_media, char* out, int out_size);
// 1: SDL stays initialised when the launcher window closes; 0: it quits SDL.
PSX_EXPORT void riravu_launcher_set_preserve_sdl(int preserve);
PSX_EXPORT int riravu_launcher_preserves_sdl(void);

// Prints "[boot-timing] +<since last> ms  total <since first> ms  <label>"
// on standard error when PSX_LAUNCHER_BOOT_TIMING (or, when that is unset or
// empty, LQX_BOOT_TIMING) begins with anything but "0"; decided once.
PSX_EXPORT void launcher_boot_timing_mark(const char* label);

// The host's netplay table. Its layout belongs to the netplay layer; this
// program's start-up never passes one, so the answers below are the launcher's
// own for an absent table.
struct RiravuLauncherCNetplayCallbacks;

// The table's room size for a LAN (1) or online (0) room; 0 (no answer)
// without a table.
int launcher_netplay_room_size(const RiravuLauncherCNetplayCallbacks* table, int lan);
// Puts the table's player name into out (size bytes); without a table out
// keeps the name the player stored.
void launcher_netplay_player_name(const RiravuLauncherCNetplayCallbacks* table, char* out, int size);
