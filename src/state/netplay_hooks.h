// What the machine core calls in the save-state, rewind and self-check
// services (rewind.cpp, selfcheck.cpp). The netplay entry points the core
// also calls are the netplay interface's.
#pragma once
#include "core/psx_types.h"
#include "state/netplay.h"
#include "state/savestate_slots.h"

struct CPUState;

// Pollers run from interrupt checks with the check's resume pc (the
// save-state poll is savestate_slots.h's).
PSX_EXPORT void psx_rewind_poll(CPUState* ctx, u32 pc);
// The self-check's snapshot (and a reload not armed for the vertical-blank
// path) at an interrupt check; nonzero while the self-check is armed.
PSX_EXPORT void psx_selfcheck_poll(CPUState* ctx, u32 pc);
PSX_EXPORT int psx_selfcheck_enabled(void);

// Pictures the rewind browser (640 x 176) and the save-state menu (640 x 480)
// lay over the game, ARGB, tightly packed: 1 with the picture while shown,
// else 0 with the outputs set to null / 0 / 0. The "needs present" queries
// say the frame must be presented while one shows or slides.
PSX_EXPORT int psx_rewind_needs_present(void);
PSX_EXPORT int psx_rewind_overlay_image(const u32** pixels, int* width, int* height);
// How far the rewind strip has slid in from the bottom, 0..1.
PSX_EXPORT float psx_rewind_slide(void);
PSX_EXPORT int psx_savestate_menu_needs_present(void);
PSX_EXPORT int psx_savestate_menu_overlay_image(const u32** pixels, int* width, int* height);
