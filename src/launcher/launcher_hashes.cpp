/*
 * Forwards the launcher's hash calls to the shared checksum functions and turns a SHA-1 digest
 * into hex text.
 */
#include "launcher/launcher_hashes.h"

#include "core/checksums.h"

u32 zevidivo_crc32_compute(const void* data, size_t length) {
  // No bytes give 0 without reading `data`.
  return length ? crc32_compute(data, length) : 0;
}

void zevidivo_sha256_compute(const void* data, size_t length, u8 out[32]) {
  psx_sha256_compute(data, length, out);
}

void zevidivo_sha1_compute(const void* data, size_t length, u8 out[20]) { psx_sha1_compute(data, length, out); }

void zevidivo_sha1_hex(const u8 digest[20], char out[41]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < ZEVIDIVO_SHA1_BYTES; ++i) {
    // High half first: 0xA3 becomes "a3".
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  out[2 * ZEVIDIVO_SHA1_BYTES] = '\0';
}
