// Reading package archives (ZIP files): the end record, the central
// directory walk with its limits and name checks, and one entry's data
// expanded in pieces and checked against its size and CRC-32. The archive is
// read at offsets, from its file or from bytes in memory, so an install holds
// the directory's entries and a few pieces, never the archive or a whole
// entry. Methods 0 (stored) and 8 (deflate) only, 32-bit sizes only; every
// offset and size is bounded by the archive before it is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_inflate.h"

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

// An archive's bytes, read at offsets.
class ZipBytes {
 public:
  virtual ~ZipBytes() = default;
  virtual uint64_t size() const = 0;
  // `n` bytes at `offset` into `to`; false when they do not all lie in the
  // archive or cannot be read.
  virtual bool read(uint64_t offset, void* to, size_t n) = 0;
  // What a failed read names: "cannot read <it>".
  virtual std::string name() const = 0;
};

// Bytes held in memory; the vector outlives the reader.
class ZipMemory final : public ZipBytes {
 public:
  explicit ZipMemory(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read(uint64_t offset, void* to, size_t n) override;
  std::string name() const override { return "the archive"; }

 private:
  const std::vector<uint8_t>& bytes_;
};

// An archive file, read in pieces.
class ZipFile final : public ZipBytes {
 public:
  // read_file's refusals: "cannot open <path>", "archive is too large".
  bool read_from(const std::filesystem::path& path, std::string* error);
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, void* to, size_t n) override;
  std::string name() const override { return path_.string(); }

 private:
  std::filesystem::path path_;
  std::ifstream in_;
  uint64_t size_ = 0;
};

// The offset of the end record nearest the archive's end; false when none
// lies within the last 22 + 65535 bytes.
bool zip_find_end_record(const std::vector<uint8_t>& archive, size_t& offset);

// Finds the end record and walks the central directory into `entries`,
// refusing encrypted entries, other methods, truncated or unsafe names and
// archives that expand past the limit. False with one message in `error`.
bool zip_read_entries(ZipBytes& archive, std::vector<ZipEntry>& entries, std::string* error);
bool zip_read_entries(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);

// Hands a file entry's uncompressed data to `write` in order, in pieces of
// at most kInflateWindowBytes + kInflatePieceBytes, its local header and
// payload bounded by the archive; its size and CRC-32 are checked once the
// last piece has gone. False with one message (a refusal of `write` keeps
// the writer's own); the pieces written before a refusal are not to be kept.
bool zip_entry_stream(ZipBytes& archive, const ZipEntry& entry, const InflateWrite& write, std::string* error);

// The uncompressed data of a file entry of bytes in memory, as
// zip_entry_stream checks it.
bool zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& data,
                    std::string* error);

}  // namespace TrelvanV4
