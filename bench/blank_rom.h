// Initialises guest memory with an all-zero 512 KiB BIOS image, written to a
// private temporary folder and removed, with the folder, once read.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "support/power_on_devices.h"

inline void bench_memory_init_blank_rom(const std::string& name) {
  char dir[] = "/tmp/skarvel-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  const std::string path = std::string(dir) + "/" + name;
  std::vector<u8> rom(0x80000, 0);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(rom.data(), 1, rom.size(), f);
    std::fclose(f);
  }
  memory_init(path.c_str());
  std::remove(path.c_str());
  rmdir(dir);
}

// A powered-on machine for the state benchmarks: default RAM, the blank BIOS
// above, cycles, instruction cache, the CPU context at reset, interrupts and
// every device at power-on.

inline void bench_power_on_machine(CPUState* ctx, const std::string& bios_name) {
  psx_ram_reset_size_request();
  bench_memory_init_blank_rom(bios_name);
  psx_cycles_reset_for_boot();
  psx_icache_reset();
  psx_cpu_state_init(ctx, 0);
  interrupts_init();
  power_on_devices();
}
