// Patched ROMs for the cartridge profiles: IPS, IPS32 and BPS patches applied
// to a source image held in memory. On success the caller owns *out (free()),
// whose capacity may exceed *out_size; on failure *out is null, *out_size 0
// and nothing stays allocated.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

// Largest patched image built, above any cartridge image the profiles take.
// Output sizes come from the patch, so they are checked against this before
// anything is allocated.
constexpr size_t ROM_PATCH_OUTPUT_MAX = size_t(512) << 20;
// From this source size on, a BPS source's checksum is computed on a thread of
// its own while the target is built.
constexpr size_t ROM_PATCH_BPS_THREADED_SOURCE = size_t(4) << 20;

enum RomPatchFormat : int {
  ROM_PATCH_UNKNOWN = 0,
  ROM_PATCH_IPS = 1,
  ROM_PATCH_IPS32 = 2,
  ROM_PATCH_BPS = 3,
};

// ROM_PATCH_* of the patch's magic; the IPS magics need five bytes, "BPS1" four.
PSX_EXPORT int ips_detect_format(const u8* patch, size_t patch_size);
// 1 with the patched image, or 0. IPS ("PATCH" .. "EOF") and IPS32
// ("IPS32" .. "EEOF"); a patch that ends right after a record is complete.
PSX_EXPORT int ips_apply(const u8* source, size_t source_size, const u8* patch, size_t patch_size, u8** out,
                         size_t* out_size);
// 1 with the patched image, or 0. The patch's own CRC-32 and the source's are
// checked before any action runs; the target's after the last.
PSX_EXPORT int bps_apply(const u8* source, size_t source_size, const u8* patch, size_t patch_size, u8** out,
                         size_t* out_size);
// "BPS1" patches go to bps_apply, everything else to ips_apply.
PSX_EXPORT int rom_patch_apply(const u8* source, size_t source_size, const u8* patch, size_t patch_size, u8** out,
                               size_t* out_size);
