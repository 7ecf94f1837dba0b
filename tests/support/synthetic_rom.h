// A synthetic 512 KiB BIOS ROM image for tests: words placed at ROM offsets,
// written to a file that memory_init can load, identified by its CRC-32.
#pragma once
#include <string>
#include <vector>
#include "core/psx_types.h"

class SyntheticRom {
 public:
  static constexpr u32 kSize = 0x80000;

  SyntheticRom();
  // Little-endian word at a ROM offset (offsets wrap into the image).
  void put_word(u32 offset, u32 word);
  void put_bytes(u32 offset, const void* bytes, u32 len);
  u32 word(u32 offset) const;
  const std::vector<u8>& bytes() const { return bytes_; }
  u32 crc32() const;
  // Writes the image under the test binary directory and returns its path.
  std::string write_file(const std::string& name) const;

 private:
  std::vector<u8> bytes_;
};
