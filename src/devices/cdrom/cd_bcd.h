// Binary-coded decimal, the way the disc's headers and the drive's replies
// spell times and track numbers: one decimal digit per nibble. Disc access
// and the controller both write it, so both take it from here.
#pragma once
#include <cstring>

#include "core/psx_types.h"

inline constexpr u8 cd_bcd(u32 v) { return u8(((v / 10) << 4) | (v % 10)); }
// Digits above 9 are not refused: the guest's garbage decodes the way the
// drive's arithmetic does.
inline constexpr u32 cd_from_bcd(u8 v) { return u32(v - (v >> 4) * 6); }

// A sector count (an absolute position, or a time within a track) as BCD
// minute, second and frame at 75 frames a second.
inline void cd_sectors_to_bcd_msf(u32 sectors, u8 out[3]) {
  out[0] = cd_bcd(sectors / 4500);
  out[1] = cd_bcd((sectors % 4500) / 75);
  out[2] = cd_bcd(sectors % 75);
}

// Sync pattern, absolute address (lba + 150) and mode byte 2: the first 16
// bytes of a pressed Mode 2 sector, for sectors stored without them.
inline void cd_stamp_mode2_header(u32 lba, u8* sector) {
  static constexpr u8 kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(sector, kSync, sizeof kSync);
  cd_sectors_to_bcd_msf(lba + 150, sector + 12);
  sector[15] = 2;
}
