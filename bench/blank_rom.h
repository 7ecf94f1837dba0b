// Initialises guest memory with an all-zero 512 KiB BIOS image, written to a
// private temporary folder and removed, with the folder, once read.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"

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
