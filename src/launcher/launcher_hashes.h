// The launcher's hash helpers: media and patch identities and the patched-ROM
// cache key. They are the program's checksum unit under the launcher's names,
// so a hash the launcher stores matches one taken anywhere else.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

constexpr size_t ZEVIDIVO_SHA256_BYTES = 32;
constexpr size_t ZEVIDIVO_SHA1_BYTES = 20;
// 40 lowercase hex digits and a NUL.
constexpr size_t ZEVIDIVO_SHA1_HEX_BYTES = 41;

// zlib's CRC-32; 0 for no bytes.
PSX_EXPORT u32 zevidivo_crc32_compute(const void* data, size_t length);
PSX_EXPORT void zevidivo_sha256_compute(const void* data, size_t length, u8 out[32]);
PSX_EXPORT void zevidivo_sha1_compute(const void* data, size_t length, u8 out[20]);
PSX_EXPORT void zevidivo_sha1_hex(const u8 digest[20], char out[41]);
