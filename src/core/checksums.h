// The program's checksums: CRC-32 (BIOS images, data files, overlay regions,
// state digests), SHA-256 (discs, mods, resident data packs) and SHA-1 (the
// launcher's media and patch identities). All are callable from any thread.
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

struct PsxSha1Ctx {
  u32 state[5];
  u64 total;       // bytes hashed so far
  u8 block[64];
  u64 buffered;    // bytes waiting in block
};

PSX_EXPORT void psx_sha1_init(PsxSha1Ctx* ctx);
PSX_EXPORT void psx_sha1_update(PsxSha1Ctx* ctx, const void* data, size_t length);
PSX_EXPORT void psx_sha1_final(PsxSha1Ctx* ctx, u8 digest[20]);
PSX_EXPORT void psx_sha1_compute(const void* data, size_t length, u8 digest[20]);

}  // extern "C"

// FNV-1a 64 of the state hashes, packet keys and capture keys. The offset
// basis is this program's own, not the published one, so stored keys only
// match keys made here.
constexpr u64 PSX_FNV_BASIS = 0x14650fb0739d0383ull;
constexpr u64 PSX_FNV_PRIME = 0x100000001b3ull;
inline u64 psx_fnv1a64_update(u64 h, const void* data, size_t length) {
  const u8* p = static_cast<const u8*>(data);
  for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * PSX_FNV_PRIME;
  return h;
}
