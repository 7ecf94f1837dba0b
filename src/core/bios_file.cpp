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
  b.status = BiosFileStatus::kRead;
  return b;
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
  }
  return {};
}

}  // namespace TrelvanV4
