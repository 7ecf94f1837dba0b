// BIOS test fixtures: synthetic images whose CRC-32 the test chooses (the CRC
// is affine in the last four bytes, so they are solved for over GF(2)), and
// the toolchain folder the BIOS module builder probes, with the repository's
// stand-in for the outside build script.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/checksums.h"
#include "core/psx_types.h"
#include "support/test_paths.h"

namespace test_support {

// `data` with four bytes appended that make its CRC-32 equal `target`.
inline std::vector<u8> forge_crc32(std::vector<u8> data, u32 target) {
  data.resize(data.size() + 4, 0);
  const size_t at = data.size() - 4;
  auto crc_with = [&](u32 x) {
    std::memcpy(&data[at], &x, 4);
    return crc32_compute(data.data(), data.size());
  };
  const u32 base = crc_with(0);
  u32 col[32];
  for (int i = 0; i < 32; ++i) col[i] = crc_with(1u << i) ^ base;
  // Gaussian elimination on the 32 columns.
  u32 basis[32] = {}, combo[32] = {};
  for (int i = 0; i < 32; ++i) {
    u32 v = col[i], c = 1u << i;
    for (int b = 31; b >= 0 && v; --b) {
      if (!(v >> b & 1)) continue;
      if (!basis[b]) {
        basis[b] = v, combo[b] = c;
        v = 0;
        break;
      }
      v ^= basis[b], c ^= combo[b];
    }
  }
  u32 want = target ^ base, x = 0;
  for (int b = 31; b >= 0; --b)
    if (want >> b & 1) want ^= basis[b], x ^= combo[b];
  EXPECT_EQ(want, 0u);
  crc_with(x);
  return data;
}

// Puts a BIOS's reset code at the start of `image` (16 bytes or more): the
// ROM's delay and size set through the I/O segment, so the BIOS readers take
// a synthetic image for one.
inline void stamp_bios_reset_code(void* image) {
  static const u32 kResetCode[] = {0x3C080013u, 0x3508243Fu, 0x3C011F80u, 0xAC281010u};
  u8* at = static_cast<u8*>(image);
  for (u32 word : kResetCode)
    for (int b = 0; b < 4; ++b) *at++ = static_cast<u8>(word >> (8 * b));
}

// A `size`-byte image (512 KiB by default) with the chosen CRC-32, starting
// with a BIOS's reset code.
inline std::vector<u8> forged_image(u32 crc, size_t size = 0x80000) {
  std::vector<u8> d(size - 4);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<u8>(i * 7 + (i >> 9));
  if (d.size() >= 16) stamp_bios_reset_code(d.data());
  return forge_crc32(std::move(d), crc);
}

inline void write_bytes(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Lays out "<root>/overlay_toolchain" so the module builder finds a usable
// toolchain whose build script is the stand-in (see
// core/bios_module/fake_bios_module_build.py for its switches).
inline void lay_out_fake_bios_toolchain(const std::string& root) {
  namespace fs = std::filesystem;
  const std::string tc = root + "/overlay_toolchain";
  fs::create_directories(tc + "/python/bin");
  std::ofstream(tc + "/python/bin/python3") << "#!/bin/sh\nexec " SKARVEL_PYTHON3 " \"$@\"\n";
  fs::permissions(tc + "/python/bin/python3", fs::perms::owner_all);
  fs::copy_file(test_paths::source_dir() + "/core/bios_module/fake_bios_module_build.py",
                tc + "/bios_module_build.py", fs::copy_options::overwrite_existing);
  std::ofstream(tc + "/trelvan-bios") << "dummy\n";
}

// The module source the stand-in compiles.
inline std::string fake_bios_module_source() {
  return test_paths::source_dir() + "/core/bios_module/test_module.c";
}

}  // namespace test_support
