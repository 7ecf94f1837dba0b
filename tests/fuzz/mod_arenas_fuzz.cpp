// The mod-arena save-state section against arenas of a fixed layout.
#include <cstring>

#include "core/bus.h"
#include "core/memory.h"
#include "fuzz/fuzz_support.h"
#include "support/synthetic_rom.h"

namespace {

// Both addresses stay 0 until boot_once has run, so each entry point calls it before touching
// them.
u32 s_main_arena = 0;
u32 s_gpu_arena = 0;

// Both arenas are allocated once per process: they only ever grow.
void boot_once() {
  // The static initialiser runs the lambda on the first call only. Memory is set up before the two
  // allocations, whose sizes and order are fixed.
  static const bool booted = [] {
    SyntheticRom rom;
    const std::string path = rom.write_file("fuzz_bios.bin");
    psx_ram_reset_size_request();
    memory_init(path.c_str());
    s_main_arena = psx_mod_memory_alloc(64, 4);
    s_gpu_arena = psx_mod_gpu_dma_memory_alloc(48, 4);
    return true;
  }();
  (void)booted;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  boot_once();
  // Marker words give the saved section contents that differ between the two arenas.
  psx_write_word(s_main_arena, 0x11111111);
  psx_write_word(s_gpu_arena + 8, 0x22222222);
  std::vector<uint8_t> section(psx_mod_memory_snapshot_bytes());
  psx_mod_memory_snapshot_write(section.data());
  std::vector<uint8_t> other_version = section;
  // Only the first byte differs from the good section; its length and the rest stay the same.
  other_version[0] = 2;
  return {{"arenas", section}, {"other_version", other_version}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boot_once();
  const int valid = psx_mod_memory_snapshot_validate(data, static_cast<u32>(size));
  const int read = psx_mod_memory_snapshot_read(data, static_cast<u32>(size));
  // Checked one way only: a section that validates but is then not restored is not reported.
  if (read && !valid) fuzz_fail("a section its validator refuses was restored");
  psx_read_word(s_main_arena);
  psx_read_word(s_gpu_arena);
  return 0;
}
