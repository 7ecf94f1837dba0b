// Files of the effective disc by ISO 9660 path, read through the committed
// plan's patches: what plugins and resident packs see is what the game reads.
// Every call opens the disc with a reader of its own and closes it before it
// returns. Appended extents are not part of the volume and stay invisible.
#include <algorithm>
#include <cstring>
#include <exception>

#include "devices/disc_bytes.h"
#include "devices/iso_reader.h"
#include "mods/mod_disc_extensions.h"
#include "mods/mod_runtime_state.h"

namespace TrelvanV4 {

namespace {

constexpr uint32_t kUserBytes = PS1::kUserDataBytes;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr uint32_t kRawModeOffset = 15;
constexpr uint32_t kRawSubmodeOffset = 18;
// Primary volume descriptor and directory record fields.
constexpr uint32_t kPvdRootExtentOffset = 158;
constexpr uint32_t kPvdRootSizeOffset = 166;
constexpr uint32_t kRecordExtentOffset = 2;
constexpr uint32_t kRecordSizeOffset = 10;
constexpr uint32_t kRecordFlagsOffset = 25;
constexpr uint32_t kRecordNameLengthOffset = 32;
constexpr uint32_t kRecordNameOffset = 33;
constexpr uint8_t kRecordFlagDirectory = 0x02;

uint32_t sectors_for(uint32_t bytes) { return uint32_t((uint64_t(bytes) + kUserBytes - 1) / kUserBytes); }

// The image file access opens: the derived disc when the plan built one.
const std::string& effective_image(const RuntimeMods& mods) {
  return mods.effective_disc_path.empty() ? mods.disc_path : mods.effective_disc_path;
}

enum class Lookup { found, no_disc, unopened, not_found, bad_size };

// Opens the effective disc into `reader` and finds the file `path` there,
// within the sizes file access hands out.
Lookup open_and_find(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size) {
  const std::string& image = effective_image(mod_runtime_state());
  if (image.empty()) return Lookup::no_disc;
  if (!reader.Open(image)) return Lookup::unopened;
  bool directory = false;
  if (!find_effective_file(reader, path, lba, size, directory) || directory) return Lookup::not_found;
  if (size == 0 || size > kModDiscFileSizeLimit) return Lookup::bad_size;
  return Lookup::found;
}

// Reads the file's sectors in order into `out`, which holds `capacity`
// bytes: the whole last sector when there is room for it, else only its
// bytes up to `capacity`. Names the first sector that fails.
bool read_file_bytes(PS1::ISOReader& reader, uint32_t lba, uint32_t capacity, uint8_t* out, uint32_t* failed_lba) {
  uint8_t bounce[kUserBytes];
  for (uint32_t done = 0, at = lba; done < capacity; ++at) {
    const uint32_t n = std::min(capacity - done, kUserBytes);
    uint8_t* dst = n == kUserBytes ? out + done : bounce;
    if (!read_effective_user_sector(reader, at, dst)) {
      *failed_lba = at;
      return false;
    }
    if (dst == bounce) std::memcpy(out + done, bounce, n);
    done += n;
  }
  return true;
}

}  // namespace

bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
  uint8_t raw[PS1::kRawSectorBytes];
  if (reader.ReadRawSector(lba, raw)) {
    const uint8_t mode = raw[kRawModeOffset];
    if (mode == 1) {
      patch_committed_disc_sector(lba, 1, raw, PS1::kRawSectorBytes);
      std::memcpy(out, raw + PS1::kMode1UserDataOffset, kUserBytes);
      patch_committed_disc_sector(lba, 0, out, kUserBytes);
    } else if (mode == 2 && !(raw[kRawSubmodeOffset] & kSubmodeForm2)) {
      // The raw pass of a Form 1 sector already includes its user pass.
      patch_committed_disc_sector(lba, 1, raw, PS1::kRawSectorBytes);
      std::memcpy(out, raw + PS1::kMode2UserDataOffset, kUserBytes);
    } else {
      return false;
    }
  } else {
    if (!reader.ReadSector(lba, out)) return false;
    patch_committed_disc_sector(lba, 0, out, kUserBytes);
  }
  return !mod_runtime_state().disc_plan_rejected;
}

bool find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                         bool& is_directory) {
  uint8_t sector[kUserBytes];
  if (!read_effective_user_sector(reader, PS1::kPrimaryVolumeDescriptorLBA, sector)) return false;
  if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
  uint32_t at = PS1::ISOReader::Read733(sector + kPvdRootExtentOffset);
  uint32_t bytes = PS1::ISOReader::Read733(sector + kPvdRootSizeOffset);
  bool directory = true;
  const uint32_t disc_sectors = reader.GetSectorCount();

  size_t pos = 0;
  while (pos < path.size()) {
    const size_t end = path.find_first_of("/\\", pos);
    const size_t stop = end == std::string::npos ? path.size() : end;
    if (stop == pos) {  // leading, doubled or trailing separator
      pos = stop + 1;
      continue;
    }
    const std::string component = disc_ascii_upper_copy(path.substr(pos, stop - pos));
    pos = stop + 1;
    if (!directory || bytes == 0) return false;
    // A directory extent reaching past the disc's end cannot be read whole;
    // refusing it here keeps a damaged size from driving a long walk.
    const uint32_t count = sectors_for(bytes);
    if (at >= disc_sectors || count > disc_sectors - at) return false;
    bool matched = false;
    for (uint32_t i = 0; i < count && !matched; ++i) {
      if (!read_effective_user_sector(reader, at + i, sector)) return false;
      uint32_t offset = 0;
      while (offset < kUserBytes) {
        const uint32_t record_length = sector[offset];
        if (record_length == 0) break;
        if (record_length <= kRecordNameOffset || offset + record_length > kUserBytes) return false;
        const uint8_t* record = sector + offset;
        const uint32_t name_length = record[kRecordNameLengthOffset];
        if (kRecordNameOffset + name_length > record_length) return false;
        offset += record_length;
        const char* name = reinterpret_cast<const char*>(record + kRecordNameOffset);
        if (name_length == 1 && (name[0] == 0x00 || name[0] == 0x01)) continue;  // itself and its parent
        const void* version = std::memchr(name, ';', name_length);
        const size_t stem = version ? size_t(static_cast<const char*>(version) - name) : name_length;
        if (disc_ascii_upper_copy(std::string(name, stem)) != component) continue;
        at = PS1::ISOReader::Read733(record + kRecordExtentOffset);
        bytes = PS1::ISOReader::Read733(record + kRecordSizeOffset);
        directory = (record[kRecordFlagsOffset] & kRecordFlagDirectory) != 0;
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  lba = at;
  size = bytes;
  is_directory = directory;
  return true;
}

bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t size_limit, std::vector<uint8_t>& bytes,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
  bytes.clear();
  lba = 0;
  size = 0;
  const auto fail = [&](const std::string& message) {
    if (error) *error = path + ": " + message;
    bytes.clear();
    return false;
  };
  try {
    PS1::ISOReader reader;
    uint32_t at = 0;
    uint32_t length = 0;
    switch (open_and_find(reader, path, at, length)) {
      case Lookup::no_disc:
        return fail("no disc mounted");
      case Lookup::unopened:
        return fail("cannot open disc");
      case Lookup::not_found:
        return fail("not found on the disc");
      case Lookup::bad_size:
        return fail("unsupported size " + std::to_string(length));
      case Lookup::found:
        break;
    }
    if (size_limit != 0 && length > size_limit) return fail("unsupported size " + std::to_string(length));
    bytes.assign(size_t(sectors_for(length)) * kUserBytes, 0);
    uint32_t failed = 0;
    if (!read_file_bytes(reader, at, uint32_t(bytes.size()), bytes.data(), &failed))
      return fail("unreadable sector " + std::to_string(failed));
    lba = at;
    size = length;
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace TrelvanV4

using namespace TrelvanV4;

int psx_mod_disc_file_extent(const char* path, uint32_t* start_lba, uint32_t* size) {
  if (start_lba) *start_lba = 0;
  if (size) *size = 0;
  if (!path || !*path || !start_lba || !size) return 0;
  try {
    PS1::ISOReader reader;
    uint32_t at = 0;
    uint32_t length = 0;
    if (open_and_find(reader, path, at, length) != Lookup::found) return 0;
    *start_lba = at;
    *size = length;
    return 1;
  } catch (...) {
    return 0;
  }
}

int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t buffer_length, uint32_t* file_size) {
  if (file_size) *file_size = 0;
  if (!path || !*path || !file_size || (!buffer && buffer_length != 0)) return 0;
  try {
    PS1::ISOReader reader;
    uint32_t at = 0;
    uint32_t length = 0;
    if (open_and_find(reader, path, at, length) != Lookup::found) return 0;
    if (!buffer) {
      *file_size = length;
      return 1;
    }
    if (buffer_length < length) return 0;
    // The caller's buffer holds the file's bytes only: the last sector goes through a bounce buffer.
    uint32_t failed = 0;
    if (!read_file_bytes(reader, at, length, buffer, &failed)) return 0;
    *file_size = length;
    return 1;
  } catch (...) {
    return 0;
  }
}
