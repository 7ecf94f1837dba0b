// The launcher library's entry as the host calls it: run the launcher window
// over the host's configuration record and the player's settings block, keep
// SDL up afterwards, the executable a rebuild asks to relaunch, and the boot
// timing marks both sides write. Also the model's few calls into the host's
// netplay table, which answer for an absent table.
#pragma once
#include <string>

#include "core/psx_types.h"
#include "launcher/launcher_host_records.h"

// Runs the launcher on the caller's (main) thread. Returns 0 play (`out`
// holds the chosen media path, else the initial one, else ""), 1 closed,
// refused or a netplay hand-off that failed (`out` holds a media path the
// player picked in the window, other than the initial one; else it is left
// as it was), 2 the window could not be opened
// or the picker self-test ran, 3 relaunch after a rebuild (`out` as for play;
// the executable is in riravu_launcher_relaunch_exe). `unused` is ignored.
// With RIRAVU_NETPLAY_LAUNCH set no window opens: the launch record it names
// is handed over instead (0 taken, 1 refused).
PSX_EXPORT int riravu_launcher_run_window(const char* title, RiravuLauncherCSettings* settings,
                                          const RiravuLauncherCConfig* config, const char* unused,
                                          const char* initial_media, char* out, int out_size);
// What the last window could not write as it closed (its size, a remembered
// cartridge), each in the player's words on a line of its own; "" when all
// was written. Taken once: the host shows it where the player looks, since
// the window is gone.
std::string riravu_launcher_take_closing_notes();
// 1: SDL stays initialised when the launcher window closes; 0: it quits SDL.
PSX_EXPORT void riravu_launcher_set_preserve_sdl(int preserve);
PSX_EXPORT int riravu_launcher_preserves_sdl(void);
// 1 and the executable the last run's rebuild asked to start, in `out`; 0
// (and "" when there is room) when none was recorded, for a null buffer or
// size 0, or when the path does not fit: a cut path would start something
// else.
PSX_EXPORT int riravu_launcher_relaunch_exe(char* out, int size);

// The executable recorded for a relaunch by the last run; "" when none.
extern char g_last_relaunch_exe[kLauncherPathMax];

// Prints "[boot-timing] +<since last> ms  total <since first> ms  <label>"
// on standard error when PSX_LAUNCHER_BOOT_TIMING (or, when that is unset or
// empty, LQX_BOOT_TIMING) begins with anything but "0"; decided once.
PSX_EXPORT void launcher_boot_timing_mark(const char* label);

// The model's questions to the host's netplay table (a null table, or a null
// slot, answers "nothing").
// The table's room size for a LAN (1) or online (0) room; 0 (no answer).
int launcher_netplay_room_size(const RiravuLauncherCNetplayCallbacks* table, int lan);
// Puts the signed-in account name into out (size bytes) when the table
// reports the player signed in with a name; otherwise out keeps the name the
// player stored.
void launcher_netplay_player_name(const RiravuLauncherCNetplayCallbacks* table, char* out, int size);
// Puts the table's lobby server address into out when it gives a non-empty one.
void launcher_netplay_lobby_url(const RiravuLauncherCNetplayCallbacks* table, char* out, int size);
// 1 when the lobby server offers automatch.
int launcher_netplay_automatch_supported(const RiravuLauncherCNetplayCallbacks* table);
// A run that opens on the netplay view starts connecting (unless a
// connection is up or under way) and asks for the lobby list; the netplay
// page's connect action runs the same steps. 1 when the table reported the
// connection up before the steps ran.
int launcher_netplay_autostart(const RiravuLauncherCNetplayCallbacks* table);
