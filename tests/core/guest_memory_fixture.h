// Shared by the memory, bus and guest-time tests: a 512 KiB synthetic BIOS
// with a recognisable word at every offset, loaded through memory_init.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "core/memory.h"
#include "support/synthetic_rom.h"

// The synthetic ROM's word at a ROM offset.
inline u32 rom_pattern(u32 offset) { return 0xB105'0000u ^ (offset * 0x9E3779B1u); }

// The image file lives as long as the process that wrote it (one file per
// process: test programs run in parallel; forked children leave it alone).
struct SyntheticBiosFile {
  std::string path;
  pid_t owner = getpid();
  SyntheticBiosFile() {
    SyntheticRom rom;
    for (u32 off = 0; off < SyntheticRom::kSize; off += 4) rom.put_word(off, rom_pattern(off));
    path = rom.write_file("guest_memory_bios_" + std::to_string(owner) + ".bin");
  }
  ~SyntheticBiosFile() {
    if (getpid() == owner) unlink(path.c_str());
  }
};

inline const std::string& synthetic_bios_path() {
  static const SyntheticBiosFile file;
  return file.path;
}

// Boots guest memory with 2 MiB (or 8 MiB) of RAM from the synthetic BIOS.
inline void boot_guest_memory(bool ram_8mb = false) {
  psx_ram_reset_size_request();
  if (ram_8mb) psx_mod_set_main_ram_8mb(1);
  memory_init(synthetic_bios_path().c_str());
  psx_ram_reset_size_request();
}
