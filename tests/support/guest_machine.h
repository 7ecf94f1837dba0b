// A booted guest machine for tests: a synthetic ROM loaded as the BIOS,
// guest memory, cycle counter, instruction cache and interrupt controller at
// their boot state, and one CPUState wired to the memory bus.
#pragma once
#include <string>
#include "core/cpu_state.h"
#include "support/synthetic_rom.h"

class GuestMachine {
 public:
  GuestMachine() = default;
  // The bus and the interrupt controller keep pointers into ctx; leaving them
  // behind would let the next test's memory_init write into freed memory.
  ~GuestMachine();
  GuestMachine(const GuestMachine&) = delete;
  GuestMachine& operator=(const GuestMachine&) = delete;

  // Writes the ROM to a file, initialises memory with it and resets the core.
  void boot(const std::string& rom_file = "test_bios.bin", u32 sr = 0);
  void reset_context(u32 sr);

  CPUState ctx{};
  SyntheticRom rom;
};
