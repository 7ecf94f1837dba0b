// Cutting UTF-8 text to a byte budget without splitting a character.
#pragma once
#include <cstddef>

// Bytes of the UTF-8 text (`length` bytes) that fit `room` without cutting a
// character.
inline size_t utf8_fit(const char* s, size_t length, size_t room) {
  if (length <= room) return length;
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}
