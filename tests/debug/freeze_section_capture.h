// Runs one freeze-dump section into memory and returns what it wrote, so the
// section tests read its text without a file on disk.
#pragma once
#include "core/psx_types.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using FreezeDumpSection = void (*)(FILE*, u32);

inline std::string freeze_section_text(FreezeDumpSection fn, u32 cap) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  fn(f, cap);
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}
