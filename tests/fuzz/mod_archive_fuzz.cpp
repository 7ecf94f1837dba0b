// Raw-deflate streams and package archives from the fuzzer. The first byte
// picks the decoder alone (an even byte; two size bytes follow) or the ZIP
// reading (odd). The decoder agrees with zlib whenever both accept, and holds
// exactly the declared size; the ZIP reading keeps its entry and size limits
// and hands back only safe names and data of the declared size.
#include <zlib.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "mods/mod_inflate.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_zip_archive.h"
#include "mods/zlib_oracle.h"

namespace {

// Entries larger than this are not expanded (each could claim 256 MiB).
constexpr uint32_t kFuzzEntryBytes = 1u << 20;

// The level and strategy go straight to the zlib wrapper, so callers choose them to steer which
// kinds of deflate block the stream holds.
std::vector<uint8_t> raw_deflate(const std::string& text, int level, int strategy) {
  return zlib_oracle::deflate_raw(reinterpret_cast<const uint8_t*>(text.data()), text.size(), level, strategy);
}

// Low byte first, as ZIP fields are stored. Bits above the low 16 are dropped without notice, so
// callers must pass values that fit.
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Writes the low half first, so the signature 0x04034B50 comes out as the bytes 50 4B 03 04.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A small archive: a stored manifest and a deflated file.
std::vector<uint8_t> small_archive(const std::string& text) {
  struct Entry {
    std::string name;
    uint16_t method;
    std::string data;
    std::vector<uint8_t> payload;
    // Where the entry's local header begins, counted from the archive's first byte. The first loop
    // fills it in and the central directory repeats it, so that loop must take entries by
    // reference.
    uint32_t offset = 0;
  };
  std::vector<Entry> entries = {{"manifest.toml", 0, "id = \"demo\"\n", {}}, {"data/file.txt", 8, text, {}}};
  std::vector<uint8_t> b;
  for (Entry& e : entries) {
    e.payload = e.method == 0 ? std::vector<uint8_t>(e.data.begin(), e.data.end()) : raw_deflate(e.data, 6, Z_DEFAULT_STRATEGY);
    e.offset = static_cast<uint32_t>(b.size());
    put32(b, 0x04034B50);
    // These 22 bytes put the name length at offset 26 of the local header, after the 4-byte
    // signature.
    for (int i = 0; i < 11; ++i) put16(b, 0);  // version .. sizes: read from the central directory
    put16(b, static_cast<uint32_t>(e.name.size()));
    put16(b, 0);
    b.insert(b.end(), e.name.begin(), e.name.end());
    b.insert(b.end(), e.payload.begin(), e.payload.end());
  }
  // Taken once all local headers and payloads are in and before the first central record, since
  // the end record needs the exact start of the directory.
  const uint32_t directory = static_cast<uint32_t>(b.size());
  for (const Entry& e : entries) {
    put32(b, 0x02014B50);
    put16(b, 20);
    put16(b, 20);
    put16(b, 0);
    put16(b, e.method);
    put32(b, 0);
    // The checksum covers the uncompressed data, not the payload, so for the deflated entry it
    // must be computed from e.data.
    put32(b, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    put32(b, static_cast<uint32_t>(e.payload.size()));
    put32(b, static_cast<uint32_t>(e.data.size()));
    put16(b, static_cast<uint32_t>(e.name.size()));
    for (int i = 0; i < 4; ++i) put16(b, 0);
    put32(b, 0);
    put32(b, e.offset);
    b.insert(b.end(), e.name.begin(), e.name.end());
  }
  // Must be computed before the end record is appended, or its bytes would count as part of the
  // directory.
  const uint32_t directory_size = static_cast<uint32_t>(b.size()) - directory;
  put32(b, 0x06054B50);
  put16(b, 0);
  put16(b, 0);
  put16(b, static_cast<uint32_t>(entries.size()));
  put16(b, static_cast<uint32_t>(entries.size()));
  put32(b, directory_size);
  put32(b, directory);
  put16(b, 0);
  return b;
}

// Repeats words so that matching has something to find, while the changing number keeps the lines
// distinct. The result is 2203 bytes long, which fits the two size bytes an inflate seed has for
// it.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "texture " + std::to_string(i * 7) + " overlay feature manifest\n";
  return text;
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  const std::string text = sample_text();
  std::vector<FuzzSeed> seeds;
  // Level 0 gives stored blocks and Z_FIXED rules out dynamic Huffman codes. Z_HUFFMAN_ONLY turns
  // off string matching and Z_RLE limits matches to distance one, so the decoder meets differently
  // built streams.
  const struct {
    const char* name;
    int level;
    int strategy;
  } kinds[] = {{"stored", 0, Z_DEFAULT_STRATEGY}, {"fixed", 6, Z_FIXED},       {"dynamic", 9, Z_DEFAULT_STRATEGY},
               {"huffman", 6, Z_HUFFMAN_ONLY},    {"rle", 6, Z_RLE}};
  for (const auto& k : kinds) {
    // The zero selects the decoder, then the size follows low byte first: 2203 is 0x089B, stored
    // as 9B 08. The fuzz target reads it back in the same order.
    std::vector<uint8_t> seed = {0, static_cast<uint8_t>(text.size()), static_cast<uint8_t>(text.size() >> 8)};
    const std::vector<uint8_t> stream = raw_deflate(text, k.level, k.strategy);
    seed.insert(seed.end(), stream.begin(), stream.end());
    seeds.push_back({std::string("inflate_") + k.name, seed});
  }
  // An odd first byte selects the ZIP reading.
  std::vector<uint8_t> archive = {1};
  const std::vector<uint8_t> zip = small_archive(text);
  archive.insert(archive.end(), zip.begin(), zip.end());
  seeds.push_back({"archive", archive});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    if (size < 3) return 0;
    // The declared size ranges from 0 to 65535. An input of exactly three bytes is still tried,
    // with an empty stream.
    const size_t expected = data[1] | (data[2] << 8);
    const std::vector<uint8_t> stream(data + 3, data + size);
    std::vector<uint8_t> ours;
    const bool ok = TrelvanV4::inflate_deflate(stream.data(), stream.size(), expected, ours);
    if (ok && ours.size() != expected) fuzz_fail("decoded size is not the declared size");
    std::vector<uint8_t> theirs;
    const bool zlib_ok = zlib_oracle::inflate_raw(stream.data(), stream.size(), expected, theirs);
    // Outputs are compared only when both accept; a stream that just one of them takes is not
    // reported.
    if (ok && zlib_ok && ours != theirs) fuzz_fail("decoder and zlib accept the stream with different outputs");
    return 0;
  }
  // The selector byte is cut off because offsets inside the archive count from its own first byte;
  // keeping it would shift every one by one.
  const std::vector<uint8_t> archive(data + 1, data + size);
  std::vector<TrelvanV4::ZipEntry> entries;
  std::string error;
  if (!TrelvanV4::zip_read_entries(archive, entries, &error)) {
    if (error.empty()) fuzz_fail("refusal without a message");
    return 0;
  }
  if (entries.size() > TrelvanV4::kZipMaxEntries) fuzz_fail("more entries than the limit");
  uint64_t expanded = 0;
  for (const TrelvanV4::ZipEntry& e : entries) {
    // Added before the skip below, so directories and entries too large to expand still count
    // towards the total.
    expanded += e.uncompressed_size;
    if (!TrelvanV4::safe_archive_name(e.name)) fuzz_fail("an unsafe name was kept");
    if (e.name.find('\\') != std::string::npos) fuzz_fail("a backslash was kept");
    if (e.directory || e.uncompressed_size > kFuzzEntryBytes) continue;
    std::vector<uint8_t> bytes;
    // An entry that fails to expand is acceptable, since its data may be damaged; only a success
    // with the wrong length is reported.
    if (TrelvanV4::zip_entry_data(archive, e, bytes, &error) && bytes.size() != e.uncompressed_size) {
      fuzz_fail("entry data of another size than declared");
    }
  }
  if (expanded > TrelvanV4::kZipMaxExpandedBytes) fuzz_fail("expanded size past the limit");
  return 0;
}
