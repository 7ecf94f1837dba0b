// What the machine core calls in the mod runtime. Until that subsystem lands
// these are its inert forms: no mod hook ever runs.
#pragma once
#include "core/psx_types.h"

// 1 while a mod function-entry hook runs (snapshots are then refused).
PSX_EXPORT int psx_mod_function_entry_active(void);

struct CPUState;
extern "C" {
// Non-zero while mods replace guest functions; the dispatcher asks only then.
extern __attribute__((visibility("default"))) s32 g_psx_mod_guest_functions;
}
// Runs a mod's replacement of the guest function at address (pc = r31): 1, or 0 when none.
PSX_EXPORT u32 psx_mod_dispatch_guest_function(CPUState* ctx, u32 address);
// Per-frame hooks of the committed mod plugins, run by the GPU's vertical blank.
PSX_EXPORT void mod_runtime_on_vblank(void);
// Texture bank of a 9-word shaded textured GP0 packet in registered mod
// texture-packet memory; 0 for any other packet (none is registered).
PSX_EXPORT u32 mod_texture_packet_bank(u32 packet_addr, const u32* words, u32 count);
