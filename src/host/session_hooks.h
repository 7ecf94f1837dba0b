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
// Multiplier 0..1024, release frames 0..60; 1 when accepted (stored for the
// session, which applies it after the plugins ran).
PSX_EXPORT int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames);
// Divisor 1..1024 (budget ignored), or 0 with an instant budget 1..256.
PSX_EXPORT int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget);
// Filter 0..2 stored and applied at once; larger values are ignored.
PSX_EXPORT void psx_mod_set_texture_filter(u32 mode);
// A non-empty image path for the OpenGL presenter's bezel.
PSX_EXPORT int psx_mod_set_bezel_artwork(const char* path);

// What mods chose for the session (-1: not chosen). The session resets them
// before the plugins activate and reads them afterwards.
struct HostModSessionChoices {
  s32 load_multiplier, load_release_frames;
  s32 disc_divisor, disc_instant_budget;
  s32 texture_filter;
  u32 interpolation_blend;
  char bezel_artwork[1024];
};
PSX_EXPORT const HostModSessionChoices* host_mod_session_choices(void);
PSX_EXPORT void host_mod_session_choices_reset(void);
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
