// Start-up and session services the host frontend calls. Until start-up
// itself lands these are their least forms.
#pragma once
#include "core/psx_types.h"

// Recomputes the widescreen projection from the current aspect; nothing to
// recompute before the widescreen engine exists.
PSX_EXPORT void refresh_widescreen_projection(void);
// Set before the game starts: presentation holds at 4:3 until then.
extern "C" __attribute__((visibility("default"))) int g_boot_43_hold;

// The orderly runtime stop before the process exits on a window close.
PSX_EXPORT void shutdown_runtime(void);
// After a save state is loaded: the present, pacing, FPS and audio resets and
// the post-load probe.
PSX_EXPORT void psx_frontend_on_savestate_loaded(void);
// Appends a per-frame hook (never removed).
PSX_EXPORT void mod_register_frame_hook(void (*hook)(void));
// Multiplier 0..1024, release frames 0..60; 1 when accepted.
PSX_EXPORT int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames);
// Switches the scanline effect.
PSX_EXPORT void psx_video_set_scanlines(int on, int strength);

// A direct boot into a race: course 0..3, track 0..3, skater 0..15 (values
// out of range become course 2, track 0, skater 0). The least form records
// the request; the title hook that acts on it is start-up's. Returns 1.
PSX_EXPORT int psx_direct_boot_race_track(u32 course, u32 track, u32 skater);
struct DirectBootRequest {
  u32 count;  // requests so far
  u32 course, track, skater;
};
// The last request recorded by the least form.
PSX_EXPORT DirectBootRequest psx_direct_boot_last_request(void);
