// Guest memory services: plugins read and write through the memory bus like
// any host-initiated access, so watchers, code tracking and the lockstep
// layers see them.
#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/dma.h"
#include "core/memory.h"
#include "mods/mod_guest_ranges.h"
#include "mods/mod_services.h"

// Entry points that forward single accesses, allocations and CD-ROM DMA writes to the core with
// their arguments unchanged. Only two add steps: the code-word write also marks its word
// executable, and the bulk copy checks its whole range before the first store.
u32 psx_mod_read_byte(u32 address) { return psx_read_byte(address); }
u32 psx_mod_read_half(u32 address) { return psx_read_half(address); }
u32 psx_mod_read_word(u32 address) { return psx_read_word(address); }
void psx_mod_write_byte(u32 address, u32 value) { psx_host_write_byte(address, value); }
void psx_mod_write_half(u32 address, u32 value) { psx_host_write_half(address, value); }
void psx_mod_write_word(u32 address, u32 value) { psx_host_write_word(address, value); }

void psx_mod_write_code_word(u32 address, u32 value) {
  psx_host_write_word(address, value);
  // Marked by physical address: 0x80010000 becomes 0x00010000.
  dirty_ram_mark_executable_range(address & kModGuestPhysicalMask, 4);
}

u32 psx_mod_alloc_guest_memory(u32 length, u32 alignment) { return psx_mod_memory_alloc(length, alignment); }
u32 psx_mod_alloc_gpu_dma_memory(u32 length, u32 alignment) {
  return psx_mod_gpu_dma_memory_alloc(length, alignment);
}

int psx_mod_dma_write_ram(u32 address, const u8* bytes, u32 length, s32 lba) {
  return dma_host_cdrom_write(address, bytes, length, lba);
}

int psx_mod_host_write_ram(u32 address, const void* bytes, u32 length) {
  if (!bytes && length != 0) return 0;
  // A refusal leaves RAM untouched; length 0 still needs an address inside RAM.
  if (!mod_guest_range_in_ram(address, length)) return 0;
  const u8* p = static_cast<const u8*>(bytes);
  u32 left = length;
  // Bytes up to word alignment: 6 bytes at 0x80010003 go as one byte, one word, one byte.
  while (left > 0 && (address & 3u) != 0) {
    psx_host_write_byte(address++, *p++);
    --left;
  }
  for (; left >= 4; left -= 4, address += 4, p += 4) {
    // Built low byte first, so neither source alignment nor host byte order matters.
    psx_host_write_word(address, u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
  }
  while (left > 0) {
    psx_host_write_byte(address++, *p++);
    --left;
  }
  return 1;
}
