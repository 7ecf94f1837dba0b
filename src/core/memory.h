// Guest memory: main RAM (2 MiB active, 8 MiB on request), the BIOS ROM image,
// the scratchpad and the two mod arenas, with their initialisation, the RAM
// size switch, side-effect-free peeks, host-side stores and the arena section
// of save states. Decoding guest addresses onto these arrays is the bus.
#pragma once
#include "core/psx_types.h"

// Array sizes. The RAM array always holds 8 MiB; only g_psx_ram_size is live.
constexpr u32 PSX_RAM_CAPACITY = 0x800000;
constexpr u32 PSX_RAM_SIZE_2MB = 0x200000;
constexpr u32 PSX_RAM_SIZE_8MB = 0x800000;
constexpr u32 PSX_BIOS_ROM_SIZE = 0x80000;
constexpr u32 PSX_SCRATCHPAD_SIZE = 0x400;
constexpr u32 PSX_MOD_MEMORY_SIZE = 0x100000;          // guest 0x1F000000 (KSEG0 0x9F000000)
constexpr u32 PSX_MOD_GPU_DMA_MEMORY_SIZE = 0x800000;  // guest 0x00800000 (KSEG0 0x80800000)

// RAM size state read by the bus, the code-write tracking and inline loads.
extern "C" u32 g_psx_ram_size;  // bytes; 0x200000 at load
extern "C" u32 g_psx_ram_mask;  // 0x1FFFFF at load
extern "C" u8* g_psx_ram;       // the RAM array, for inline loads of generated code

// Pages copied by the render-pass journal of the mod arenas (diagnostics).
extern "C" u64 g_render_pass_mod_pages;

// Initialisation and size. memory_init ends the process with a "FATAL" line
// when the BIOS file cannot be opened or is shorter than 512 KiB.
PSX_EXPORT void memory_init(const char* bios_path);
PSX_EXPORT void psx_ram_apply_size_request(void);
PSX_EXPORT int psx_mod_set_main_ram_8mb(int flag);
PSX_EXPORT void psx_ram_reset_size_request(void);
PSX_EXPORT u32 memory_get_ram_bytes(void);
PSX_EXPORT int psx_ram_8mb_active(void);
PSX_EXPORT u8* memory_get_ram_ptr(void);
PSX_EXPORT u8* memory_get_scratchpad_ptr(void);
PSX_EXPORT u8* memory_get_bios_ptr(void);
PSX_EXPORT u32 memory_get_bios_checksum(void);
PSX_EXPORT void memory_set_sr_ptr(u32* sr);
PSX_EXPORT u32 memory_get_sr(void);
PSX_EXPORT void memory_clear_low_boot_scratch(void);

// Side-effect-free word read: 1 with the word, or 0 when refused.
PSX_EXPORT int psx_peek_word(u32 address, u32* out);
// The same read limited to main RAM: an aligned KUSEG, KSEG0 or KSEG1 address
// whose physical address lies in the RAM window, folded by the RAM mask, with
// the whole word inside the active RAM; scratchpad, BIOS ROM, mod arenas and
// I/O are refused. For diagnostics that follow guest pointers: they must never
// reach a device register (a read there can pop a FIFO) nor be seen by the bus
// hooks that record guest reads.
PSX_EXPORT int psx_peek_ram_word(u32 address, u32* out);
inline u32 psx_peek_ram_word_or_zero(u32 address) {
  u32 word = 0;
  psx_peek_ram_word(address, &word);
  return word;
}

// Guest access from the host: full bus semantics; host writes bypass cache isolation.
PSX_EXPORT u32 psx_guest_read_word(u32 address);
PSX_EXPORT u32 psx_guest_read_half(u32 address);
PSX_EXPORT u32 psx_guest_read_byte(u32 address);
PSX_EXPORT void psx_host_write_word(u32 address, u32 value);
PSX_EXPORT void psx_host_write_half(u32 address, u32 value);
PSX_EXPORT void psx_host_write_byte(u32 address, u32 value);
extern "C" s32 g_host_store_depth;

// Mod arenas: bump allocation, guest address or 0 when refused.
PSX_EXPORT u32 psx_mod_memory_alloc(u32 len, u32 align);
PSX_EXPORT u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align);
PSX_EXPORT u32 psx_mod_gpu_dma_resolve_address(u32 address);

// Render-pass journal of the mod arenas: pages are copied before their first
// store inside a transaction and put back newest first by the rollback.
PSX_EXPORT void render_pass_mod_arenas_rollback(void);
PSX_EXPORT u64 render_pass_mod_arenas_hash(void);

// Mod-arena save-state section.
PSX_EXPORT u32 psx_mod_memory_snapshot_bytes(void);
PSX_EXPORT u32 psx_mod_memory_layout_cookie(void);
PSX_EXPORT u8* psx_mod_memory_snapshot_write(u8* dst);
PSX_EXPORT int psx_mod_memory_snapshot_validate(const u8* src, u32 len);
PSX_EXPORT int psx_mod_memory_snapshot_read(const u8* src, u32 len);
