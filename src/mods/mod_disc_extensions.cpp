// Disc changes of committed mods as the mounted-disc layer asks for them.
#include "mods/mod_runtime_hooks.h"

// No mod disc changes are ever active.
s32 mod_runtime_cdda_track_count(void) { return 0; }
u32 mod_runtime_cdda_track_start(s32) { return 0; }
u32 mod_runtime_disc_extent_start(void) { return 0; }
u32 mod_runtime_disc_sector_count(u32 stock_count) { return stock_count; }
void mod_runtime_patch_disc_sector(u32, int, u8*, u32) {}
int mod_runtime_read_cdda_sector(u32, u8*, u32, s32*) { return 0; }
int mod_runtime_read_disc_extent(u32, int, u8*, u32) { return 0; }
