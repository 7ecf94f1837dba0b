// Reading package archives (ZIP files held whole in memory): the end record,
// the central directory walk with its limits and name checks, and one entry's
// data expanded and checked against its CRC-32. Methods 0 (stored) and 8
// (deflate) only, 32-bit sizes only; every offset and size is bounded by the
// archive before it is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TrelvanV4 {

// One central-directory entry kept for extraction.
struct ZipEntry {
  std::string name;  // every '\' turned into '/'; a directory keeps its trailing '/'
  uint16_t method = 0;  // 0 stored, 8 deflate
  uint32_t crc32 = 0;   // of the uncompressed data
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool directory = false;  // the name ended with '/'
};

inline constexpr size_t kZipEndRecordBytes = 22;
inline constexpr size_t kZipCentralEntryBytes = 46;
inline constexpr size_t kZipLocalHeaderBytes = 30;
// The end record may be followed by a comment of at most this many bytes.
inline constexpr size_t kZipMaxCommentBytes = 65535;
inline constexpr size_t kZipMaxEntries = 4096;
// The most all entries of one archive may expand to together.
inline constexpr uint64_t kZipMaxExpandedBytes = 0x10000000;

// The offset of the end record nearest the archive's end; false when none
// lies within the last 22 + 65535 bytes.
bool zip_find_end_record(const std::vector<uint8_t>& archive, size_t& offset);

// Finds the end record and walks the central directory into `entries`,
// refusing encrypted entries, other methods, truncated or unsafe names and
// archives that expand past the limit. False with one message in `error`.
bool zip_read_entries(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);

// The uncompressed data of a file entry, its local header and payload
// bounded by the archive and its CRC-32 checked. False with one message.
bool zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& data,
                    std::string* error);

}  // namespace TrelvanV4
