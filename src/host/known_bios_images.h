// The retail console BIOS images this program knows: the BIOS module
// toolchain can build a backend for each on first use, and netplay peers
// name them when they agree on a BIOS. One table for every reader.
#pragma once
#include "core/psx_types.h"

struct PsxKnownBiosImage {
  const char* model_token;   // e.g. "SCPH1001"
  const char* display_name;  // e.g. "SCPH-1001", also the module stem
  u32 crc32;
  u32 size;                  // bytes
};

constexpr u32 PSX_KNOWN_BIOS_IMAGE_COUNT = 4;
extern const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT];
