// How a raw (2352-byte) CD sector is laid out as far as image readers that
// work on plain files care: the 12-byte sync pattern every data sector starts
// with, and where its 2048 user bytes lie by its mode byte.
#pragma once
#include <cstddef>
#include <cstring>
#include "core/psx_types.h"
#include "devices/iso_reader.h"

namespace PS1 {

inline constexpr u8 kRawSectorSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
inline constexpr size_t kRawSectorModeByte = 15;

inline bool raw_sector_has_sync(const u8* sector) {
  return std::memcmp(sector, kRawSectorSync, sizeof kRawSectorSync) == 0;
}

// Mode 1 keeps its user bytes right after the 16-byte header; Mode 2 Form 1
// after the header and the 8-byte subheader.
inline u32 raw_sector_user_offset(const u8* sector) {
  return sector[kRawSectorModeByte] == 1 ? kMode1UserDataOffset : kMode2UserDataOffset;
}

}  // namespace PS1
