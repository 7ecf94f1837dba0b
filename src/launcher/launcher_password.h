// The binary password record a cartridge game's save file may hold: magic,
// version, twelve digit values 1..8 and a check byte. The reader and the
// writer share this layout and this check, so a record one writes the other
// accepts.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

namespace TrelvanV4 {

constexpr size_t kPasswordRecordBytes = 22;
constexpr size_t kPasswordDigits = 12;
constexpr char kPasswordMagic[8] = {'Q', 'R', 'V', 'P', 'A', 'S', 'S', '\0'};
constexpr u8 kPasswordVersion = 1;
constexpr size_t kPasswordVersionAt = 8;
constexpr size_t kPasswordDigitsAt = 9;
constexpr size_t kPasswordCheckAt = 21;
constexpr u8 kPasswordCheckSeed = 0x5B;
// Odd, so every step of the fold is a bijection of the running byte.
constexpr u8 kPasswordCheckFactor = 0x1F;

// The seed folded with the first digit, then for every further digit the
// running byte times the factor folded with it, low 8 bits kept.
inline u8 password_check_byte(const u8 digits[kPasswordDigits]) {
  u8 c = u8(kPasswordCheckSeed ^ digits[0]);
  for (size_t i = 1; i < kPasswordDigits; ++i) c = u8(u8(c * kPasswordCheckFactor) ^ digits[i]);
  return c;
}

}  // namespace TrelvanV4
