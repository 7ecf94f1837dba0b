#include "support/synthetic_rom.h"
#include "support/scratch_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include "core/checksums.h"

SyntheticRom::SyntheticRom() : bytes_(kSize, 0) {}

void SyntheticRom::put_word(u32 offset, u32 word) {
  for (u32 i = 0; i < 4; ++i) bytes_[(offset + i) % kSize] = static_cast<u8>(word >> (8 * i));
}

void SyntheticRom::put_bytes(u32 offset, const void* bytes, u32 len) {
  const u8* b = static_cast<const u8*>(bytes);
  for (u32 i = 0; i < len; ++i) bytes_[(offset + i) % kSize] = b[i];
}

u32 SyntheticRom::word(u32 offset) const {
  u32 w = 0;
  for (u32 i = 0; i < 4; ++i) w |= static_cast<u32>(bytes_[(offset + i) % kSize]) << (8 * i);
  return w;
}

u32 SyntheticRom::crc32() const { return crc32_compute(bytes_.data(), bytes_.size()); }

std::string SyntheticRom::write_file(const std::string& name) const {
  // Each process writes its own copy in its own folder; the process id keeps
  // a death test's child from replacing the image its parent still reads.
  const std::string path = scratch_dir::file(std::to_string(getpid()) + "_" + name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  const size_t n = std::fwrite(bytes_.data(), 1, bytes_.size(), f);
  std::fclose(f);
  if (n != bytes_.size()) throw std::runtime_error("short write to " + path);
  return path;
}
