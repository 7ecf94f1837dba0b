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
