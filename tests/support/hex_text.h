// Digests as the outside tools print them: lowercase hexadecimal, two digits
// a byte.
#pragma once
#include <cstddef>
#include <string>

#include "core/psx_types.h"

namespace test_support {

inline std::string hex_text(const u8* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

}  // namespace test_support
