// Inert mod-runtime services.
#include "mods/mod_runtime_hooks.h"

int psx_mod_function_entry_active(void) { return 0; }

s32 g_psx_mod_guest_functions = 0;
u32 psx_mod_dispatch_guest_function(CPUState*, u32) { return 0; }
void mod_runtime_on_vblank(void) {}
s32 g_psx_mod_function_entry_hooks = 0;
s32 g_psx_mod_instruction_hooks = 0;
u32 psx_mod_function_entry(CPUState*, u32) { return 0; }
void psx_mod_instruction(CPUState*, u32, u32) {}
u32 mod_texture_packet_bank(u32, const u32*, u32) { return 0; }

// No mod disc changes are ever active.
s32 mod_runtime_cdda_track_count(void) { return 0; }
u32 mod_runtime_cdda_track_start(s32) { return 0; }
u32 mod_runtime_disc_extent_start(void) { return 0; }
u32 mod_runtime_disc_sector_count(u32 stock_count) { return stock_count; }
void mod_runtime_patch_disc_sector(u32, int, u8*, u32) {}
int mod_runtime_read_cdda_sector(u32, u8*, u32, s32*) { return 0; }
int mod_runtime_read_disc_extent(u32, int, u8*, u32) { return 0; }
void mod_runtime_on_savestate_loaded(void) {}
