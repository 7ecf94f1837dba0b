// This game's own hooks: booting straight into a chosen race (direct track),
// past the front-end menus, and the developer-racers mode that raises the
// racers from 10 to 16 by patching the race overlay in guest RAM.
//
// Threads: the record is changed through the setters on the main thread (the
// command line, the menu, the game module), which is also the guest's thread.
// The watcher thread never touches guest RAM or the record: every 500 us it
// marks a pass due, and the pass runs on the guest's thread at the next
// interrupt-check poll (psx_title_hooks_poll), reading the record under the
// mutex.
#pragma once
#include "core/psx_types.h"

struct CPUState;

struct DirectTrackBoot {
  s32 enabled;  // 0 or 1: direct boot requested
  s32 course;   // 0..3: Los Angeles, Las Vegas, Africa, Japan
  s32 track;    // 0..2 the course's races, 3 its bonus race
  s32 players;  // 1 or 2
  s32 skater;   // 0..15
};
static_assert(sizeof(DirectTrackBoot) == 20);

// Requests a direct boot; values out of range become course 2, track 0,
// skater 0, one player. Writes the boot at once and starts the watcher.
// Returns 1 (the request is recorded).
PSX_EXPORT int psx_direct_boot_race_track(u32 course, u32 track, u32 skater);
// 1 when the track name is known (the boot is requested with the current
// skater); 0 for a null or empty name; 0 with a line on standard error for an
// unknown one. Letter case is ignored.
PSX_EXPORT int psx_skarvel_parse_direct_track_arg(const char* name);
// The live record. Only the main thread may read it through this pointer:
// the setters change it there too, and the passes copy it under the mutex.
PSX_EXPORT DirectTrackBoot* psx_skarvel_get_direct_track(void);
// Copies the whole record as given (null does nothing); with `enabled` set,
// writes the boot into guest RAM. The hook always writes through the
// in-range form of the values, so no stored value can index past a table.
PSX_EXPORT void psx_skarvel_set_direct_track(const DirectTrackBoot* boot);
// Applies the boot hook now when a boot is requested (for the game module).
PSX_EXPORT void psx_skarvel_direct_track_apply_sync(void);

// Reads SKARVEL_DEV_RACERS, SKARVEL_DIRECT_TRACK, SKARVEL_DIRECT_PLAYERS and
// SKARVEL_DIRECT_SKATER once per process and starts the watcher when needed.
// Runs from a static constructor before main; later calls do nothing.
PSX_EXPORT void qv_init_runtime_hook(void* unused);
// Stops the watcher and joins it (registered with atexit when it starts).
PSX_EXPORT void qv_cleanup(void);

// The guest thread's poll, beside the other interrupt-check pollers: one
// atomic load while no pass is due.
PSX_EXPORT void psx_title_hooks_poll(CPUState* ctx, u32 pc);
// 1 while the watcher thread runs.
PSX_EXPORT int psx_title_hooks_watcher_running(void);

// What the last direct-boot request asked for (the menu's tests read it).
struct DirectBootRequest {
  u32 count;  // requests so far
  u32 course, track, skater;
};
PSX_EXPORT DirectBootRequest psx_direct_boot_last_request(void);
