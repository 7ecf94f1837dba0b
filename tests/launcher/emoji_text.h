// UTF-8 texts for the emoji checks, written as code points, and the walk over
// a text that the scanner's callers do (scan, draw the hit, scan on after it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "launcher/emoji/emoji_scan.h"

namespace emoji_text {

// Encodes the code points as UTF-8 (any value up to 0x1FFFFF, surrogates too).
inline std::string utf8(std::initializer_list<char32_t> code_points) {
  std::string s;
  for (char32_t c : code_points) {
    const uint32_t v = uint32_t(c);
    if (v < 0x80) {
      s += char(v);
    } else if (v < 0x800) {
      s += char(0xC0 | v >> 6);
      s += char(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      s += char(0xE0 | v >> 12);
      s += char(0x80 | (v >> 6 & 0x3F));
      s += char(0x80 | (v & 0x3F));
    } else {
      s += char(0xF0 | v >> 18);
      s += char(0x80 | (v >> 12 & 0x3F));
      s += char(0x80 | (v >> 6 & 0x3F));
      s += char(0x80 | (v & 0x3F));
    }
  }
  return s;
}

// Scans the text from `offset` to its end the way the launcher's text routine
// does and checks what must hold for any bytes: every hit lies inside the
// text at or after where the scan started and is not empty, so the walk always
// advances; the same hit is found when scanning starts at it; and the text cut
// just after the hit gives the same hit (a sequence never depends on bytes
// after it). Returns "" or what broke.
inline std::string walk_fault(const char* text, size_t length, size_t offset) {
  size_t at = offset;
  while (true) {
    size_t start = SIZE_MAX, len = SIZE_MAX;
    if (!riravu_emoji_scan(text, length, at, &start, &len)) {
      if (start != SIZE_MAX || len != SIZE_MAX) return "a scan that found nothing changed its outs";
      return "";
    }
    if (start < at || len == 0 || start >= length || len > length - start)
      return "hit " + std::to_string(start) + "+" + std::to_string(len) + " outside the text from " +
             std::to_string(at) + " of " + std::to_string(length);
    size_t again_start = 0, again_len = 0;
    if (!riravu_emoji_scan(text, length, start, &again_start, &again_len) || again_start != start || again_len != len)
      return "scanning from the hit at " + std::to_string(start) + " found another sequence";
    if (!riravu_emoji_scan(text, start + len, start, &again_start, &again_len) || again_start != start ||
        again_len != len)
      return "the text cut after the hit at " + std::to_string(start) + " gave another sequence";
    at = start + len;
  }
}

}  // namespace emoji_text
