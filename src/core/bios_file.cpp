// One reader for every BIOS file a player names.
#include "core/bios_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/checksums.h"
#include "core/player_file.h"

namespace TrelvanV4 {

BiosFile bios_file_read(const std::string& path) {
  BiosFile b;
  PlayerFileOpen o = player_file_open(path);
  if (o.fd < 0) {
    b.error = o.error;
    if (o.open_errno == ENOENT || o.open_errno == ENOTDIR)
      b.status = BiosFileStatus::kMissing;
    else
      b.status = o.open_errno ? BiosFileStatus::kUnreadable : BiosFileStatus::kNotAFile;
    return b;
  }
  b.size = o.size;
  if (o.size != kBiosImageBytes) {
    ::close(o.fd);
    b.status = BiosFileStatus::kWrongSize;
    return b;
  }
  if (!player_file_read_opened(&o, path, &b.image, &b.error)) {
    b.status = BiosFileStatus::kUnreadable;
    return b;
  }
  // A blank dump (a failed read of the chip, a placeholder) has the right
  // size but nothing a console could start from.
  const uint8_t first = b.image.empty() ? 0 : b.image[0];
  if (std::all_of(b.image.begin(), b.image.end(), [first](uint8_t v) { return v == first; })) {
    b.fill = first;
    b.image.clear();
    b.status = BiosFileStatus::kNoCode;
    return b;
  }
  b.crc = crc32_compute(b.image.data(), b.image.size());
  if (!bios_image_has_reset_code(b.image)) {
    // Kept with its CRC: an image this build registers by its CRC is a BIOS
    // whatever its first words (the host's check knows the registry).
    b.image.clear();
    b.status = BiosFileStatus::kNotBios;
    return b;
  }
  b.status = BiosFileStatus::kRead;
  return b;
}

bool bios_image_has_reset_code(const std::vector<uint8_t>& image) {
  // The first thing a BIOS does from the reset vector is set the delay and
  // size of the chip it runs from: a lui of the I/O segment (0x1F80, seen
  // through any of its mirrors) into a register, then a sw to 0x1010 off that
  // register. Text and random bytes never do; ASCII cannot even hold 0x80.
  constexpr size_t kResetWords = 16;
  constexpr uint32_t kOpLui = 0x0F, kOpSw = 0x2B;
  if (image.size() < kResetWords * 4) return false;
  uint32_t io_base = 0;  // registers holding the I/O segment's upper half
  for (size_t i = 0; i < kResetWords; ++i) {
    const uint32_t w = uint32_t(image[i * 4]) | uint32_t(image[i * 4 + 1]) << 8 | uint32_t(image[i * 4 + 2]) << 16 |
                       uint32_t(image[i * 4 + 3]) << 24;
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, imm = w & 0xFFFF;
    if (op == kOpSw && imm == 0x1010 && rs != 0 && (io_base >> rs & 1)) return true;
    if (op == kOpLui) {
      if ((imm == 0x1F80 || imm == 0x9F80 || imm == 0xBF80) && rt != 0)
        io_base |= 1u << rt;
      else
        io_base &= ~(1u << rt);
    }
  }
  return false;
}

std::string bios_file_problem(const BiosFile& file) {
  switch (file.status) {
    case BiosFileStatus::kRead: return {};
    case BiosFileStatus::kMissing: return "BIOS file not found.";
    case BiosFileStatus::kNotAFile: return file.error + ".";
    case BiosFileStatus::kUnreadable: return "BIOS file cannot be read: " + file.error + ".";
    case BiosFileStatus::kWrongSize:
      return "BIOS must be exactly " + std::to_string(kBiosImageBytes) + " bytes (got " + std::to_string(file.size) +
             ").";
    case BiosFileStatus::kNoCode: {
      char fill[8];
      std::snprintf(fill, sizeof fill, "0x%02X", unsigned(file.fill));
      return std::string("That file holds no BIOS code: every byte is ") + fill + ".";
    }
    case BiosFileStatus::kNotBios:
      return "That file is not a BIOS image: it does not begin with a BIOS's start-up code.";
  }
  return {};
}

}  // namespace TrelvanV4
