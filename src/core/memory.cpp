// Guest memory arrays, their initialisation from a BIOS file, the RAM size
// switch, side-effect-free peeks and host-side stores. The mod arenas, their
// render-pass journal and save-state section live in memory_arenas.cpp.
#include "core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "core/memory_internal.h"
#include "core/player_file.h"

// A few bytes of slack behind each array: the decode relies on guest word and
// half accesses being naturally aligned, and the slack keeps a stray
// misaligned access at the very end of an array inside the allocation.
static constexpr u32 kSlack = 4;

alignas(64) u8 g_mem_ram[PSX_RAM_CAPACITY + kSlack];
alignas(64) static u8 s_bios_rom[PSX_BIOS_ROM_SIZE + kSlack];
alignas(64) static u8 s_scratchpad[PSX_SCRATCHPAD_SIZE + kSlack];

u8* const g_mem_bios_rom = s_bios_rom;
u8* const g_mem_scratchpad = s_scratchpad;
u32* g_mem_sr_ptr = nullptr;

u32 g_psx_ram_size = PSX_RAM_SIZE_2MB;
u32 g_psx_ram_mask = PSX_RAM_SIZE_2MB - 1;
u8* g_psx_ram = g_mem_ram;
s32 g_host_store_depth = 0;

static bool s_ram_8mb_requested = false;
static u32 s_bios_checksum = 0;

void psx_ram_apply_size_request(void) {
  g_psx_ram_size = s_ram_8mb_requested ? PSX_RAM_SIZE_8MB : PSX_RAM_SIZE_2MB;
  g_psx_ram_mask = g_psx_ram_size - 1;
}

int psx_mod_set_main_ram_8mb(int flag) {
  s_ram_8mb_requested = flag != 0;
  return 1;
}

void psx_ram_reset_size_request(void) { s_ram_8mb_requested = false; }

u32 memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size > PSX_RAM_SIZE_2MB ? 1 : 0; }
u8* memory_get_ram_ptr(void) { return g_mem_ram; }
u8* memory_get_scratchpad_ptr(void) { return s_scratchpad; }
u8* memory_get_bios_ptr(void) { return s_bios_rom; }
u32 memory_get_bios_checksum(void) { return s_bios_checksum; }

void memory_set_sr_ptr(u32* sr) { g_mem_sr_ptr = sr; }
u32 memory_get_sr(void) { return g_mem_sr_ptr ? *g_mem_sr_ptr : 0; }

void memory_clear_low_boot_scratch(void) { std::memset(g_mem_ram, 0, 16); }

void memory_init(const char* bios_path) {
  psx_ram_apply_size_request();
  std::memset(g_mem_ram, 0, sizeof(g_mem_ram));
  std::memset(s_scratchpad, 0, sizeof(s_scratchpad));
  io_registers_reset();
  psx_irq_reset_registers();
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();

  FILE* f = bios_path ? TrelvanV4::player_file_fopen(bios_path, nullptr) : nullptr;
  if (!f) {
    std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path ? bios_path : "(null)");
    std::exit(1);
  }
  size_t got = std::fread(s_bios_rom, 1, PSX_BIOS_ROM_SIZE, f);
  std::fclose(f);
  if (got < PSX_BIOS_ROM_SIZE) {
    std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got,
                 static_cast<int>(PSX_BIOS_ROM_SIZE));
    std::exit(1);
  }

  u32 sum = 0;
  for (u32 i = 0; i < PSX_BIOS_ROM_SIZE; i += 4) sum += mem_load32(s_bios_rom + i);
  s_bios_checksum = sum;
}

int psx_peek_ram_word(u32 address, u32* out) {
  // Any of bits 0x1F800000 set puts the physical address past the 8 MiB RAM
  // window (mod arenas, scratchpad, I/O, BIOS ROM).
  if (address >= 0xC0000000u || (address & 3) != 0 || (address & 0x1F800000u) != 0) return 0;
  const u32 phys = address & 0x1FFFFFFCu & g_psx_ram_mask;
  if (phys + 4 > g_psx_ram_size) return 0;
  if (out) *out = mem_load32(g_mem_ram + phys);
  return 1;
}

int psx_peek_word(u32 address, u32* out) {
  if (address >= 0xC0000000u || (address & 3) != 0) return 0;
  if ((address & 0x1F800000u) == 0) return psx_peek_ram_word(address, out);
  const u32 phys = address & 0x1FFFFFFCu;
  const u8* src = nullptr;
  if (phys >= 0x1F800000u && phys <= 0x1F8003FCu) {
    src = s_scratchpad + (phys - 0x1F800000u);
  } else if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFCu) {
    src = s_bios_rom + (phys - 0x1FC00000u);
  } else {
    return 0;
  }
  if (out) *out = mem_load32(src);
  return 1;
}

u32 psx_guest_read_word(u32 address) { return psx_read_word(address); }
u32 psx_guest_read_half(u32 address) { return psx_read_half(address); }
u32 psx_guest_read_byte(u32 address) { return psx_read_byte(address); }

void psx_host_write_word(u32 address, u32 value) {
  ++g_host_store_depth;
  psx_write_word(address, value);
  --g_host_store_depth;
}

void psx_host_write_half(u32 address, u32 value) {
  ++g_host_store_depth;
  psx_write_half(address, value);
  --g_host_store_depth;
}

void psx_host_write_byte(u32 address, u32 value) {
  ++g_host_store_depth;
  psx_write_byte(address, value);
  --g_host_store_depth;
}
