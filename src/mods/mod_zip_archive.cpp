// ZIP structures read from an archive held in memory. Method, sizes and
// CRC-32 always come from the central directory, so entries written with a
// data descriptor (local sizes 0) read the same as any other.
#include "mods/mod_zip_archive.h"

#include <cstring>

#include "core/checksums.h"
#include "mods/mod_catalogue_support.h"
#include "mods/mod_inflate.h"

namespace TrelvanV4 {

namespace {

constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kCentralEntrySignature = 0x02014B50;
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

// Little-endian fields; callers check the bounds first.
uint16_t s_u16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t s_u32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

bool zip_find_end_record(const std::vector<uint8_t>& archive, size_t& offset) {
  if (archive.size() < kZipEndRecordBytes) return false;
  const size_t last = archive.size() - kZipEndRecordBytes;
  const size_t lowest = last > kZipMaxCommentBytes ? last - kZipMaxCommentBytes : 0;
  // Nearest the end first: a comment may itself hold the signature bytes.
  for (size_t at = last + 1; at-- > lowest;) {
    if (s_u32(archive, at) == kEndRecordSignature) {
      offset = at;
      return true;
    }
  }
  return false;
}

bool zip_read_entries(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error) {
  entries.clear();
  if (archive.size() < kZipEndRecordBytes) return mod_refuse(error, "not a ZIP archive");
  size_t end = 0;
  if (!zip_find_end_record(archive, end)) return mod_refuse(error, "ZIP end record is missing");
  const size_t total = s_u16(archive, end + 10);
  const uint64_t directory_size = s_u32(archive, end + 12);
  const uint64_t directory_offset = s_u32(archive, end + 16);
  if (total > kZipMaxEntries || directory_offset + directory_size > archive.size()) {
    return mod_refuse(error, "ZIP central directory is invalid");
  }
  entries.reserve(total);
  uint64_t expanded = 0;
  // Bounded by the archive, not by the directory size the end record gives.
  uint64_t at = directory_offset;
  for (size_t i = 0; i < total; ++i) {
    if (at + kZipCentralEntryBytes > archive.size() || s_u32(archive, at) != kCentralEntrySignature) {
      return mod_refuse(error, "ZIP entry record is invalid");
    }
    const size_t record = static_cast<size_t>(at);
    if (s_u16(archive, record + 8) & kFlagEncrypted) return mod_refuse(error, "encrypted ZIP entries are not supported");
    ZipEntry entry;
    entry.method = s_u16(archive, record + 10);
    if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
      return mod_refuse(error, "ZIP compression method is not supported");
    }
    entry.crc32 = s_u32(archive, record + 16);
    entry.compressed_size = s_u32(archive, record + 20);
    entry.uncompressed_size = s_u32(archive, record + 24);
    const size_t name_length = s_u16(archive, record + 28);
    const size_t extra_length = s_u16(archive, record + 30);
    const size_t comment_length = s_u16(archive, record + 32);
    entry.local_header_offset = s_u32(archive, record + 42);
    const uint64_t next = at + kZipCentralEntryBytes + name_length + extra_length + comment_length;
    if (next > archive.size()) return mod_refuse(error, "ZIP entry name is truncated");
    entry.name.assign(reinterpret_cast<const char*>(archive.data() + record + kZipCentralEntryBytes), name_length);
    for (char& c : entry.name) {
      if (c == '\\') c = '/';
    }
    entry.directory = !entry.name.empty() && entry.name.back() == '/';
    // The test drops one trailing '/' itself, as a directory's name needs.
    if (!safe_archive_name(entry.name)) return mod_refuse(error, "unsafe ZIP path: " + mod_shown_name(entry.name));
    expanded += entry.uncompressed_size;
    if (expanded > kZipMaxExpandedBytes) return mod_refuse(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(entry));
    at = next;
  }
  return true;
}

bool zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& data,
                    std::string* error) {
  const uint64_t local = entry.local_header_offset;
  if (local + kZipLocalHeaderBytes > archive.size() ||
      s_u32(archive, static_cast<size_t>(local)) != kLocalHeaderSignature) {
    return mod_refuse(error, "ZIP local entry is invalid");
  }
  const uint64_t payload = local + kZipLocalHeaderBytes + s_u16(archive, static_cast<size_t>(local) + 26) +
                           s_u16(archive, static_cast<size_t>(local) + 28);
  if (payload + entry.compressed_size > archive.size()) return mod_refuse(error, "ZIP entry payload is invalid");
  const uint8_t* bytes = archive.data() + payload;
  if (entry.method == kMethodStored) {
    if (entry.compressed_size != entry.uncompressed_size) {
      return mod_refuse(error, "stored ZIP entry has inconsistent size");
    }
    data.assign(bytes, bytes + entry.compressed_size);
  } else if (!inflate_deflate(bytes, entry.compressed_size, entry.uncompressed_size, data)) {
    return mod_refuse(error, "cannot inflate ZIP entry: " + mod_shown_name(entry.name));
  }
  if (crc32_compute(data.data(), data.size()) != entry.crc32) {
    return mod_refuse(error, "ZIP entry checksum failed: " + mod_shown_name(entry.name));
  }
  return true;
}

}  // namespace TrelvanV4
