// PS-X EXE images for the parser's tests and fuzz seeds: a 2048-byte header
// with the fields below and a recognisable payload.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace psx_exe_image {

struct Layout {
  uint32_t entry = 0x80010000;
  uint32_t load = 0x80010000;
  uint32_t text_size = 0x800;
  uint32_t bss_start = 0;
  uint32_t bss_size = 0;
  std::string magic = "PS-X EXE";
};

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> make(const Layout& s, size_t payload_bytes) {
  std::vector<uint8_t> b(2048 + payload_bytes, 0);
  std::memcpy(b.data(), s.magic.data(), std::min<size_t>(8, s.magic.size()));
  put32(b, 0x10, s.entry);
  put32(b, 0x18, s.load);
  put32(b, 0x1C, s.text_size);
  put32(b, 0x28, s.bss_start);
  put32(b, 0x2C, s.bss_size);
  for (size_t i = 0; i < payload_bytes; ++i) b[2048 + i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

inline std::vector<uint8_t> make(const Layout& s) { return make(s, s.text_size); }

}  // namespace psx_exe_image
