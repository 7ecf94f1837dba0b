// What the memory and bus units share and nobody else needs: the backing
// arrays, the arena fill levels, the SR pointer and little-endian helpers
// (and the GPU-DMA address resolve, which channel 2's walk takes inline).
#pragma once
#include <cstring>

#include "core/memory.h"

extern u8 g_mem_ram[];             // PSX_RAM_CAPACITY bytes; an array, so a RAM access loads no pointer
extern u8* const g_mem_bios_rom;    // PSX_BIOS_ROM_SIZE bytes
extern u8* const g_mem_scratchpad;  // PSX_SCRATCHPAD_SIZE bytes
extern u8* const g_mem_mod_memory;          // PSX_MOD_MEMORY_SIZE bytes
extern u8* const g_mem_mod_gpu_dma_memory;  // PSX_MOD_GPU_DMA_MEMORY_SIZE bytes
extern u32 g_mem_mod_memory_used;           // bytes of the mod arena handed out
extern u32 g_mem_mod_gpu_dma_memory_used;   // bytes of the GPU-DMA arena handed out
extern u32* g_mem_sr_ptr;                   // COP0 SR of the run's CPUState, or null

// psx_mod_gpu_dma_resolve_address's body, inline for the channel 2 walk (a
// resolve per header and payload word).
inline u32 mem_gpu_dma_resolve(u32 address) {
  if (address & 0x800000u) {
    const u32 offset = (address & 0xFFFFFCu) - 0x800000u;
    if (offset + 4 <= g_mem_mod_gpu_dma_memory_used) return address & 0xFFFFFCu;
  }
  return address & g_psx_ram_mask & 0x7FFFFCu;
}

// The host is little-endian like the guest, so a copy is the guest byte order.
inline u32 mem_load32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline u32 mem_load16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void mem_store32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
inline void mem_store16(u8* p, u32 v) {
  u16 h = static_cast<u16>(v);
  std::memcpy(p, &h, 2);
}

// A store that landed in a used mod arena while a render-pass transaction is
// open: journals the page and performs the store. 0 when the address is not
// inside a used arena (the caller routes it elsewhere).
int mem_render_pass_arena_store(u32 address, u32 value, u32 size);
