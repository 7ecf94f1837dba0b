// ZIP structures read from an archive at offsets. Method, sizes and CRC-32
// always come from the central directory, so entries written with a data
// descriptor (local sizes 0) read the same as any other.
#include "mods/mod_zip_archive.h"

#include <algorithm>
#include <cstring>

#include "core/checksums.h"
#include "mods/mod_catalogue_support.h"
#include "mods/mod_package_manager.h"

namespace TrelvanV4 {

namespace {

// Reads an archive in two stages. zip_read_entries finds the end record and walks the central
// directory into ZipEntry values; zip_entry_stream then takes one of these, finds its payload
// through the local header and passes the data to a writer while it computes the CRC. Both read
// through ZipBytes, so archives in memory and in files take the same path, and the vector
// overloads only wrap their bytes in ZipMemory.
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kCentralEntrySignature = 0x02014B50;
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

// Little-endian fields; callers check the bounds first.
uint16_t s_u16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t s_u32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// Reads `n` bytes at `at`, `n` bytes of which lie within the archive by the
// caller's check; a failure names the archive.
bool s_read(ZipBytes& archive, uint64_t at, void* to, size_t n, std::string* error) {
  if (archive.read(at, to, n)) return true;
  return mod_refuse(error, "cannot read " + archive.name());
}

}  // namespace

bool ZipMemory::read(uint64_t offset, void* to, size_t n) {
  // The first test keeps the subtraction from wrapping; adding offset and n instead could overflow
  // and pass.
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  if (n > 0) std::memcpy(to, bytes_.data() + offset, n);
  return true;
}

// The size set here bounds each later read, so this must succeed before the reader is used.
bool ZipFile::read_from(const std::filesystem::path& path, std::string* error) {
  path_ = path;
  return open_bounded(path, in_, size_, error);
}

bool ZipFile::read(uint64_t offset, void* to, size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  // A short read leaves the stream's fail bit set, and later seeks and reads would fail until it
  // is cleared.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  // A file cut short since it was opened reads fewer bytes: refused.
  return in_.read(static_cast<char*>(to), static_cast<std::streamsize>(n)) &&
         in_.gcount() == static_cast<std::streamsize>(n);
}

bool zip_find_end_record(const std::vector<uint8_t>& archive, size_t& offset) {
  if (archive.size() < kZipEndRecordBytes) return false;
  const size_t last = archive.size() - kZipEndRecordBytes;
  // For 100000 bytes, last is 99978 and lowest is 34443; an archive too short for a full comment
  // is searched from 0. The loop tests before it decrements, so it visits lowest itself and does
  // not wrap at 0.
  const size_t lowest = last > kZipMaxCommentBytes ? last - kZipMaxCommentBytes : 0;
  // Nearest the end first: a comment may itself hold the signature bytes.
  for (size_t at = last + 1; at-- > lowest;) {
    if (s_u32(archive.data() + at) == kEndRecordSignature) {
      offset = at;
      return true;
    }
  }
  return false;
}

// Entries are added as the walk goes, so after a refusal the vector may hold those read before it.
bool zip_read_entries(ZipBytes& archive, std::vector<ZipEntry>& entries, std::string* error) {
  entries.clear();
  const uint64_t size = archive.size();
  if (size < kZipEndRecordBytes) return mod_refuse(error, "not a ZIP archive");
  // The end record lies in the archive's last 22 + 65535 bytes.
  std::vector<uint8_t> tail(static_cast<size_t>(std::min<uint64_t>(size, kZipEndRecordBytes + kZipMaxCommentBytes)));
  if (!s_read(archive, size - tail.size(), tail.data(), tail.size(), error)) return false;
  size_t end = 0;
  if (!zip_find_end_record(tail, end)) return mod_refuse(error, "ZIP end record is missing");
  const uint8_t* record_end = tail.data() + end;
  const size_t total = s_u16(record_end + 10);
  const uint64_t directory_size = s_u32(record_end + 12);
  const uint64_t directory_offset = s_u32(record_end + 16);
  // record_end points into tail, so its three fields have to be copied out before this line.
  tail = {};
  // Offset and size are 32-bit values added in 64 bits, so the sum cannot wrap. The entry limit
  // also bounds the reserve below.
  if (total > kZipMaxEntries || directory_offset + directory_size > size) {
    return mod_refuse(error, "ZIP central directory is invalid");
  }
  entries.reserve(total);
  uint64_t expanded = 0;
  uint8_t record[kZipCentralEntryBytes];
  // Bounded by the archive, not by the directory size the end record gives.
  uint64_t at = directory_offset;
  for (size_t i = 0; i < total; ++i) {
    if (at + kZipCentralEntryBytes > size) return mod_refuse(error, "ZIP entry record is invalid");
    if (!s_read(archive, at, record, sizeof record, error)) return false;
    if (s_u32(record) != kCentralEntrySignature) return mod_refuse(error, "ZIP entry record is invalid");
    if (s_u16(record + 8) & kFlagEncrypted) return mod_refuse(error, "encrypted ZIP entries are not supported");
    ZipEntry entry;
    entry.method = s_u16(record + 10);
    if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
      return mod_refuse(error, "ZIP compression method is not supported");
    }
    entry.crc32 = s_u32(record + 16);
    entry.compressed_size = s_u32(record + 20);
    entry.uncompressed_size = s_u32(record + 24);
    const size_t name_length = s_u16(record + 28);
    const size_t extra_length = s_u16(record + 30);
    const size_t comment_length = s_u16(record + 32);
    entry.local_header_offset = s_u32(record + 42);
    // The variable parts follow the fixed 46 bytes: with a name of 8, an extra field of 24 and no
    // comment, the next record starts 78 bytes on.
    const uint64_t next = at + kZipCentralEntryBytes + name_length + extra_length + comment_length;
    if (next > size) return mod_refuse(error, "ZIP entry name is truncated");
    entry.name.resize(name_length);
    if (!s_read(archive, at + kZipCentralEntryBytes, entry.name.data(), name_length, error)) return false;
    // Done before the directory test and the name check, so both see a single kind of separator.
    for (char& c : entry.name) {
      if (c == '\\') c = '/';
    }
    entry.directory = !entry.name.empty() && entry.name.back() == '/';
    // The test drops one trailing '/' itself, as a directory's name needs.
    if (!safe_archive_name(entry.name)) return mod_refuse(error, "unsafe ZIP path: " + mod_shown_name(entry.name));
    // Adds the declared sizes, so an archive over the limit is refused before an entry is
    // expanded. With at most 4096 sizes of 32 bits the sum cannot overflow.
    expanded += entry.uncompressed_size;
    if (expanded > kZipMaxExpandedBytes) return mod_refuse(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(entry));
    at = next;
  }
  return true;
}

bool zip_read_entries(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error) {
  ZipMemory bytes(archive);
  return zip_read_entries(bytes, entries, error);
}

bool zip_entry_stream(ZipBytes& archive, const ZipEntry& entry, const InflateWrite& write, std::string* error) {
  const uint64_t local = entry.local_header_offset;
  uint8_t header[kZipLocalHeaderBytes];
  if (local + kZipLocalHeaderBytes > archive.size()) return mod_refuse(error, "ZIP local entry is invalid");
  if (!s_read(archive, local, header, sizeof header, error)) return false;
  if (s_u32(header) != kLocalHeaderSignature) return mod_refuse(error, "ZIP local entry is invalid");
  // The name and extra lengths come from the local header, as its extra field may differ in length
  // from the central one. A header at 1000 with lengths 8 and 28 puts the payload at 1000 + 30 + 8
  // + 28 = 1066.
  const uint64_t payload = local + kZipLocalHeaderBytes + s_u16(header + 26) + s_u16(header + 28);
  if (payload + entry.compressed_size > archive.size()) return mod_refuse(error, "ZIP entry payload is invalid");
  if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size) {
    return mod_refuse(error, "stored ZIP entry has inconsistent size");
  }
  // The payload is read from here on, within the bounds just checked.
  uint64_t at = payload;
  const uint64_t payload_end = payload + entry.compressed_size;
  bool read_failed = false;
  // Success with got at 0 means the payload is used up. The position moves only after a good read.
  const InflateRead read = [&](uint8_t* to, size_t capacity, size_t& got) {
    got = static_cast<size_t>(std::min<uint64_t>(capacity, payload_end - at));
    if (got > 0 && !archive.read(at, to, got)) {
      read_failed = true;
      return false;
    }
    at += got;
    return true;
  };
  // Each callback failure sets its own flag, since both reach the code below as the same false.
  bool write_refused = false;
  // Starts with all bits set and is inverted for the comparison, so an empty entry gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  const InflateWrite checked = [&](const uint8_t* data, size_t n) {
    crc = crc32_update(crc, data, n);
    if (write(data, n)) return true;
    write_refused = true;
    return false;
  };
  bool expanded = true;
  if (entry.method == kMethodStored) {
    // An empty entry gets an empty buffer, but then the loop does not run, so each read asks for
    // at least one byte.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kInflatePieceBytes, entry.compressed_size)));
    while (expanded && at < payload_end) {
      size_t got = 0;
      expanded = read(piece.data(), piece.size(), got) && checked(piece.data(), got);
    }
  } else {
    expanded = inflate_deflate_stream(read, entry.uncompressed_size, checked);
  }
  // Tested first and without a message, so the writer's own refusal is not overwritten; a read
  // failure is likewise told apart from bad deflate data.
  if (write_refused) return false;
  if (read_failed) return mod_refuse(error, "cannot read " + archive.name());
  if (!expanded) return mod_refuse(error, "cannot inflate ZIP entry: " + mod_shown_name(entry.name));
  if (~crc != entry.crc32) return mod_refuse(error, "ZIP entry checksum failed: " + mod_shown_name(entry.name));
  return true;
}

// The writer here accepts every piece, so a failure comes from the archive; data may then hold a
// partial entry.
bool zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& data,
                    std::string* error) {
  ZipMemory bytes(archive);
  data.clear();
  return zip_entry_stream(bytes, entry, [&](const uint8_t* piece, size_t n) {
    data.insert(data.end(), piece, piece + n);
    return true;
  }, error);
}

}  // namespace TrelvanV4
