// The program's two checksums: CRC-32 (BIOS images, data files, overlay
// regions, state digests) and SHA-256 (discs, mods, resident data packs).
// Both are callable from any thread.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

extern "C" {

// Continues a reflected CRC-32 (polynomial 0xEDB88320) with no inversion at
// either end.
PSX_EXPORT u32 crc32_update(u32 crc, const void* data, size_t length);
// Same result as crc32_update, always through the table-driven code (never
// the CPU-specific fast path); lets tests compare the two.
PSX_EXPORT u32 crc32_update_portable(u32 crc, const void* data, size_t length);
// The standard CRC-32 as used by zlib and PNG.
PSX_EXPORT u32 crc32_compute(const void* data, size_t length);

struct PsxSha256Ctx {
  u32 state[8];
  u64 total;       // bytes hashed so far
  u8 block[64];
  u64 buffered;    // bytes waiting in block
};

PSX_EXPORT void psx_sha256_init(PsxSha256Ctx* ctx);
PSX_EXPORT void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t length);
PSX_EXPORT void psx_sha256_final(PsxSha256Ctx* ctx, u8 digest[32]);
PSX_EXPORT void psx_sha256_compute(const void* data, size_t length, u8 digest[32]);

}  // extern "C"
