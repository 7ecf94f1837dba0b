// Manifest texts shared by the overlay cache tests.
#pragma once
#include <cstdio>
#include <string>

#include "core/psx_types.h"

// A manifest of `count` one-word functions laid end to end from 0x80000000.
inline std::string overlay_manifest_functions(int count) {
  std::string s;
  char line[64];
  for (int i = 0; i < count; ++i) {
    const u32 entry = 0x80000000u + u32(i) * 4;
    std::snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", entry, entry);
    s += line;
  }
  return s;
}
