// What the machine core calls in the mod runtime: the hook entry points the
// dispatcher, the interpreter and generated code reach while the published
// hook counts are non-zero, the vertical-blank tick, and the disc reader's
// queries. Plugins and compiled code outside this executable call them too.
#pragma once
#include <cstddef>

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
// Runs the entry hooks and filters of the function at address in plan order:
// 1 when one of them ended it (ctx's pc already holds its return address, the
// caller must not run the function), else 0.
PSX_EXPORT int psx_mod_function_entry(CPUState* ctx, u32 address);
// Runs the instruction hooks at address whose expected word is `word` and
// still stands in guest memory. A hook that moves pc ends the process.
PSX_EXPORT void psx_mod_instruction(CPUState* ctx, u32 address, u32 word);
// Runs the guest function a plugin provides at address (any segment alias of
// it below 0xC0000000): 1 with ctx resuming at r31, or 0 when none.
PSX_EXPORT int psx_mod_dispatch_guest_function(CPUState* ctx, u32 address);
// Called by a running entry hook or guest function with its own CPUState: the
// hooked function is skipped (1), or 0 when no such callback runs on ctx.
PSX_EXPORT int psx_mod_finish_function(CPUState* ctx);
// Per-frame hooks of the committed mod plugins, run by the GPU's vertical blank.
PSX_EXPORT void mod_runtime_on_vblank(void);

// What a render-pass checkpoint keeps of the function-entry hook state, so a
// rollback returns to the hook level the guest state belongs to.
struct ModFunctionEntryContext {
  u32 hook_nesting;
  const void* current_plugin;  // the running plugin's plan row, opaque here
};
static_assert(offsetof(ModFunctionEntryContext, hook_nesting) == 0);
static_assert(offsetof(ModFunctionEntryContext, current_plugin) == 8);
static_assert(sizeof(ModFunctionEntryContext) == 16);
// Copy the context out and back; a null record is ignored.
PSX_EXPORT void mod_runtime_function_entry_context_save(ModFunctionEntryContext* record);
PSX_EXPORT void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* record);
// Texture bank of a 9-word shaded textured GP0 packet in registered mod
// texture-packet memory; 0 for any other packet.
PSX_EXPORT u32 mod_texture_packet_bank(u32 packet_addr, const u32* words, u32 count);

// Disc changes of committed mods, as the mounted-disc layer asks for them on
// every read (mods/mod_disc_extensions.h has the services that make them).
// Each answers as for the stock disc until start-up enables the disc effects.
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
