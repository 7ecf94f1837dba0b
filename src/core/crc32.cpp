// CRC-32 by slicing-by-8: eight lookups per 8 input bytes. The tables are
// built once; a function-local static makes concurrent first calls safe and
// guarantees the tables are complete before any lookup.
#include <cstring>

#include "core/checksums.h"

namespace {

constexpr u32 kCrcPolynomial = 0xEDB88320u;
constexpr int kSliceCount = 8;

struct CrcTables {
  u32 t[kSliceCount][256];
};

CrcTables build_tables() {
  CrcTables tables{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    tables.t[0][i] = c;
  }
  for (u32 i = 0; i < 256; ++i) {
    for (int s = 1; s < kSliceCount; ++s) {
      u32 prev = tables.t[s - 1][i];
      tables.t[s][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
  }
  return tables;
}

const CrcTables& crc_tables() {
  static const CrcTables tables = build_tables();
  return tables;
}

inline u32 load_le32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

}  // namespace

u32 crc32_update(u32 crc, const void* data, size_t length) {
  const CrcTables& tb = crc_tables();
  const u32(*t)[256] = tb.t;
  const u8* p = static_cast<const u8*>(data);
  while (length >= 8) {
    u32 lo = load_le32(p) ^ crc;
    u32 hi = load_le32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

u32 crc32_compute(const void* data, size_t length) {
  return ~crc32_update(0xFFFFFFFFu, data, length);
}
