// Inert drive: no disc activity, so registers read 0 and no event is pending.
#include "devices/cdrom.h"

u32 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32) {}
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
void cdrom_advance(u32) {}

// No disc is read, so the data request never comes on.
int cdrom_dma_ready(void) { return 0; }
u32 cdrom_dma_read(void) { return 0; }
// An empty sector buffer counts as one 2048-byte data sector.
u32 cdrom_dma_sector_word_count(void) { return 2048 / 4; }
s32 cdrom_get_setloc_lba(void) { return -1; }

PsxCdromDebugSnapshot* cdrom_debug_snapshot(PsxCdromDebugSnapshot* out) {
  if (!out) return nullptr;
  *out = PsxCdromDebugSnapshot{};
  out->delivered_lba = -1;
  return out;
}
