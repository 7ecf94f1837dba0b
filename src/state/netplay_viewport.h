// The netplay split-screen local viewport: which half of a vertically split
// picture belongs to this player, the crop of the staged picture to that half,
// and the display aspect the game's split-screen settings ask for. Main thread.
#pragma once
#include "core/psx_types.h"

extern "C" {

// The aspect the split-screen viewport last chose; 16:9 until a session
// chooses one.
struct NetplayViewportAspect {
  s32 w, h;
};
extern __attribute__((visibility("default"))) NetplayViewportAspect g_netplay_viewport_aspect;

// Back to 16:9, before a session's mods run.
PSX_EXPORT void netplay_viewport_aspect_reset(void);
// With netplay requested and the game's vertical split and viewport aspect
// set: switches the widescreen engine's local viewport on for the local port
// and sets the display aspect that goes with it; otherwise switches the local
// viewport off and leaves the aspect alone.
PSX_EXPORT void apply_netplay_local_viewport_aspect(int requested);
// The local half (0 left, 1 right) while a netplay session draws a vertically
// split screen; -1 for the whole picture.
PSX_EXPORT int netplay_local_viewport_slot(void);
// Packs the local half of a staged picture in place (stride becomes the half
// width, an odd middle column is dropped) and halves *width: 1; 0 and nothing
// touched without a local half or with fewer than 2 columns or 1 row.
PSX_EXPORT int crop_present_to_netplay_local_viewport(u32* pixels, u32* width, u32 rows);

}  // extern "C"
