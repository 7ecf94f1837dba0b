// Reading a BIOS image a player chose (--bios, the launcher's pick, the
// remembered choice). A BIOS image is exactly 512 KiB; the size is taken from
// the open file before anything is read, so a huge file costs nothing, and a
// file that is there but cannot be read is told apart from one that is
// missing or is no image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory.h"

namespace TrelvanV4 {

constexpr uint64_t kBiosImageBytes = PSX_BIOS_ROM_SIZE;

enum class BiosFileStatus {
  kRead,        // image holds the whole file
  kMissing,     // nothing at the path
  kNotAFile,    // a folder, a FIFO, a device
  kUnreadable,  // there, but the open or a read failed (permissions, I/O)
  kWrongSize,   // opened, but not 512 KiB: not an image (nothing was read)
  kNoCode,      // 512 KiB read, but every byte the same (zeros, an erased chip): no code to run
  kNotBios,     // 512 KiB of something else (text, random bytes): no BIOS start-up code (crc kept)
};

struct BiosFile {
  BiosFileStatus status = BiosFileStatus::kMissing;
  uint64_t size = 0;           // the open file's size; 0 when it did not open
  uint32_t crc = 0;            // CRC-32 of the image (kRead and kNotBios)
  uint8_t fill = 0;            // the one byte of a kNoCode file
  std::vector<uint8_t> image;  // kRead only
  // For the player, naming the path and the reason ("\"x\": Permission
  // denied", "\"x\" is a folder, not a file"); empty for kRead, kWrongSize
  // and kNoCode.
  std::string error;
};

BiosFile bios_file_read(const std::string& path);
// Whether a 512 KiB image starts as a console BIOS does: its reset code sets
// up the bus the BIOS chip is read through before anything else.
bool bios_image_has_reset_code(const std::vector<uint8_t>& image);
// What the player is told about a file that is no usable image, one
// sentence ending in a full stop; "" for kRead.
std::string bios_file_problem(const BiosFile& file);

}  // namespace TrelvanV4
