// What the machine core calls in the mod runtime. Until that subsystem lands
// these are its inert forms: no mod hook ever runs.
#pragma once
#include "core/psx_types.h"

// 1 while a mod function-entry hook runs (snapshots are then refused).
PSX_EXPORT int psx_mod_function_entry_active(void);

struct CPUState;
// Row counts of the mod runtime's three hook tables (function entries, guest
// functions, instructions). Written only by plugin activation and the table
// clearing; every caller skips its call while its count is 0.
extern "C" {
extern __attribute__((visibility("default"))) u32 g_psx_mod_function_entry_hooks;
extern __attribute__((visibility("default"))) u32 g_psx_mod_guest_functions;
extern __attribute__((visibility("default"))) u32 g_psx_mod_instruction_hooks;
}
// A function-entry hook at pc took over the call (pc holds the continuation): 1, else 0.
PSX_EXPORT u32 psx_mod_function_entry(CPUState* ctx, u32 pc);
// Runs the instruction hooks registered at pc whose expected word matches.
PSX_EXPORT void psx_mod_instruction(CPUState* ctx, u32 pc, u32 word);
// Runs a mod's replacement of the guest function at address (pc = r31): 1, or 0 when none.
PSX_EXPORT u32 psx_mod_dispatch_guest_function(CPUState* ctx, u32 address);
// Per-frame hooks of the committed mod plugins, run by the GPU's vertical blank.
PSX_EXPORT void mod_runtime_on_vblank(void);
// Texture bank of a 9-word shaded textured GP0 packet in registered mod
// texture-packet memory; 0 for any other packet (none is registered).
PSX_EXPORT u32 mod_texture_packet_bank(u32 packet_addr, const u32* words, u32 count);

// Disc changes of committed mods, as the mounted-disc layer asks for them.
// Inert until the mod runtime lands: nothing is appended, no CD audio table,
// no patches.
// 0 without a table, else 1 + its audio entries (track 1 is the data track).
PSX_EXPORT s32 mod_runtime_cdda_track_count(void);
// Start LBA of table track n (n >= 2); the lead-out for 0; 0 otherwise.
PSX_EXPORT u32 mod_runtime_cdda_track_start(s32 track);
// First LBA of the appended data extents, 0 when none.
PSX_EXPORT u32 mod_runtime_disc_extent_start(void);
// The stock count raised to the end of the last appended extent.
PSX_EXPORT u32 mod_runtime_disc_sector_count(u32 stock_count);
// Applies the byte patches of lba in user (raw 0) or raw (raw 1) coordinates.
PSX_EXPORT void mod_runtime_patch_disc_sector(u32 lba, int raw, u8* sector, u32 length);
// 1: decoded audio copied; 2: read *stock_lba instead; 0: not covered.
PSX_EXPORT int mod_runtime_read_cdda_sector(u32 lba, u8* dst, u32 length, s32* stock_lba);
// 1 when an appended extent covers lba and the sector was written.
PSX_EXPORT int mod_runtime_read_disc_extent(u32 lba, int raw, u8* dst, u32 length);
// After a save-state or rewind load: checks the loaded memory against the
// plan's main-executable writes, applies them again and runs the plugins'
// save-state callbacks.
PSX_EXPORT void mod_runtime_on_savestate_loaded(void);
// Every dispatched guest PC: the first dispatch of the game's entry applies
// the plan's main-executable writes, all or none.
PSX_EXPORT void mod_runtime_on_dispatch(u32 pc);
