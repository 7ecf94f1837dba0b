// The resident pack's storage without a disc: blobs shared by digest on
// 16-byte boundaries, the emit refusals, the LBA index and look-up, the
// accessors' bounds, the cache file as an independent Python reader sees it,
// every damaged or inconsistent file refused, the write failures, and the
// pruning that keeps other formats' packs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/checksums.h"
#include "mods/mod_resident_packs.h"
#include "resident_test_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using resident_test::read_bytes;
using resident_test::write_bytes;

std::vector<u8> pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8(seed + i * 7 + (i >> 8));
  return v;
}

// A pack as a build leaves it: each file stored whole, then derived blobs.
struct BuiltPack {
  PSXResidentPack pack;
  PSXResidentSink sink;
  u8 key[32];
  BuiltPack(const BuiltPack&) = delete;  // the sink points at this pack
  explicit BuiltPack(u32 file_count) {
    sink.pack = &pack;
    sink.file_count = file_count;
    for (u8 i = 0; i < 32; ++i) key[i] = u8(0xA0 + i);
  }
  void add_file(u32 lba, u32 size, const std::vector<u8>& stored, u32 stock) {
    PSXResidentPack::FileRec f{lba, size, u32(stored.size()), stock, 0};
    std::string error;
    ASSERT_TRUE(resident_store_blob(sink, stored.data(), u32(stored.size()), f.blob, error)) << error;
    pack.files.push_back(f);
  }
};

// Three files (one a 5000-byte file in three sectors), two derived blobs of
// which one repeats the first file's bytes and one has an odd length.
void fill_sample(BuiltPack& b) {
  b.add_file(300, 2048, pattern(2048, 1), 1);
  b.add_file(100, 5000, pattern(6144, 2), 0);
  b.add_file(200, 1, pattern(2048, 3), 0);
  const std::vector<u8> odd = pattern(13, 9);
  const u8 tag[16] = {'t', 'a', 'g', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
  EXPECT_EQ(psx_resident_emit(&b.sink, 0, 77, tag, pattern(2048, 1).data(), 2048), 1);
  EXPECT_EQ(psx_resident_emit(&b.sink, 2, 0xFFFFFFFFu, nullptr, odd.data(), u32(odd.size())), 1);
  resident_build_index(b.pack);
}

TEST(ResidentStorage, BlobsAreSharedByDigestAndStartOn16ByteBoundaries) {
  BuiltPack b(1);
  struct Row {
    size_t length;
    u8 seed;
    u32 expected_blob;
  };
  // Lengths at and around the alignment; a repeat of earlier bytes reuses its blob.
  const Row rows[] = {{1, 1, 0}, {15, 2, 1}, {16, 3, 2}, {17, 4, 3}, {0, 0, 4}, {15, 2, 1}, {2048, 5, 5}, {0, 0, 4}};
  for (const Row& row : rows) {
    const std::vector<u8> bytes = pattern(row.length, row.seed);
    u32 blob = 99;
    std::string error;
    ASSERT_TRUE(resident_store_blob(b.sink, bytes.data(), u32(bytes.size()), blob, error)) << error;
    EXPECT_EQ(blob, row.expected_blob) << row.length;
    const PSXResidentPack::Blob& stored = b.pack.blobs[blob];
    EXPECT_EQ(stored.offset % kResidentBlobAlign, 0u);
    EXPECT_EQ(stored.size, row.length);
    ASSERT_LE(stored.offset + stored.size, b.pack.data.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), b.pack.data.begin() + std::ptrdiff_t(stored.offset)));
  }
  EXPECT_EQ(b.pack.blobs.size(), 6u);
  // Padding between blobs is zero bytes.
  EXPECT_EQ(b.pack.blobs[1].offset, 16u);
  for (u64 i = b.pack.blobs[1].offset + 15; i < b.pack.blobs[2].offset; ++i) EXPECT_EQ(b.pack.data[i], 0) << i;
}

TEST(ResidentStorage, EmitRefusesWhatItCannotStore) {
  BuiltPack b(2);
  const u8 bytes[4] = {1, 2, 3, 4};
  struct Row {
    const char* what;
    bool null_sink;
    u32 file;
    const u8* data;
    u32 length;
    int result;
    const char* sink_error;
  };
  const Row rows[] = {
      {"null sink", true, 0, bytes, 4, 0, ""},
      {"file index equal to the count", false, 2, bytes, 4, 0, ""},
      {"last file index", false, 1, bytes, 4, 1, ""},
      {"null data with a length", false, 0, nullptr, 1, 0, ""},
      {"null data without a length", false, 0, nullptr, 0, 1, ""},
      {"longer than any pack", false, 0, bytes, 0x80000001u, 0, "pack size limit"},
  };
  size_t derived = 0;
  for (const Row& row : rows) {
    b.sink.error.clear();
    EXPECT_EQ(psx_resident_emit(row.null_sink ? nullptr : &b.sink, row.file, 5, nullptr, row.data, row.length),
              row.result)
        << row.what;
    EXPECT_EQ(b.sink.error, row.sink_error) << row.what;
    derived += size_t(row.result);
    EXPECT_EQ(b.pack.derived.size(), derived) << row.what;
  }
  // A null tag is stored as 16 zero bytes.
  for (const u8 t : b.pack.derived[0].tag) EXPECT_EQ(t, 0);
}

TEST(ResidentStorage, LbaLookUpFindsTheFileHoldingTheBytes) {
  BuiltPack b(3);
  fill_sample(b);
  const PSXResidentPack& pack = b.pack;
  ASSERT_EQ(pack.lba_index, (std::vector<u32>{1, 2, 0}));
  EXPECT_EQ(pack.modified_files, 2u);
  const u8* second = psx_resident_file(&pack, 1, nullptr, nullptr);
  const u8* third = psx_resident_file(&pack, 2, nullptr, nullptr);
  struct Row {
    u32 sector;
    u32 bytes;
    const u8* result;
    u32 file;
  };
  const Row rows[] = {
      {99, 1, nullptr, 0},              // before the first file
      {100, 0, second, 1},              // first sector of the 5000-byte file
      {102, 2048, second + 4096, 1},    // its third sector, whole
      {102, 2049, nullptr, 0},          // one byte past its stored bytes
      {101, 4096, second + 2048, 1},    // the last two sectors
      {103, 1, nullptr, 0},             // past it, before the next file
      {200, 2048, third, 2},            // a one-byte file stored as a sector
      {299, 0, nullptr, 0},             // 99 sectors into a one-sector file
      {300, 2048, pack.data.data() + pack.blobs[0].offset, 0},
      {0xFFFFFFFFu, 1, nullptr, 0},     // the last sector number
  };
  for (const Row& row : rows) {
    u32 file = 12345;
    EXPECT_EQ(psx_resident_find_lba(&pack, row.sector, row.bytes, &file), row.result) << row.sector << "+" << row.bytes;
    EXPECT_EQ(file, row.result ? row.file : 12345u) << row.sector;
  }
  EXPECT_EQ(psx_resident_find_lba(&pack, 100, 1, nullptr), second);
  EXPECT_EQ(psx_resident_find_lba(nullptr, 100, 1, nullptr), nullptr);
}

// Every sector of a pack with files of one to five sectors, gaps between
// them and the index built from records in another order, against a plain
// walk over the files. Pack sizes 1 to 40 reach every depth of the search.
TEST(ResidentStorage, LbaLookUpAgreesWithAWalkOverTheFiles) {
  for (u32 count = 1; count <= 40; ++count) {
    BuiltPack b(count);
    u32 lba = 3;
    for (u32 i = 0; i < count; ++i) {
      const u32 sectors = 1 + (i * 7) % 5;
      b.add_file(lba, sectors * 2048 - i % 2, pattern(sectors * 2048, u8(i)), 0);
      lba += sectors + (i * 5) % 3;
    }
    std::reverse(b.pack.files.begin(), b.pack.files.end());
    resident_build_index(b.pack);
    for (u32 sector = 0; sector <= lba + 1; ++sector) {
      const u8* expected = nullptr;
      u32 expected_file = 0;
      for (u32 i = 0; i < count; ++i) {
        const PSXResidentPack::FileRec& f = b.pack.files[i];
        if (sector >= f.lba && u64(sector - f.lba + 1) * 2048 <= f.stored_size) {
          expected = psx_resident_file(&b.pack, i, nullptr, nullptr) + u64(sector - f.lba) * 2048;
          expected_file = i;
        }
      }
      u32 file = 999;
      EXPECT_EQ(psx_resident_find_lba(&b.pack, sector, 2048, &file), expected) << count << " files, sector " << sector;
      if (expected) {
        EXPECT_EQ(file, expected_file);
      }
    }
  }
}

TEST(ResidentStorage, AccessorsAnswerOnlyForEntriesThatExist) {
  BuiltPack b(3);
  fill_sample(b);
  const PSXResidentPack* pack = &b.pack;
  EXPECT_EQ(psx_resident_file_count(pack), 3);
  EXPECT_EQ(psx_resident_derived_count(pack), 2);
  EXPECT_EQ(psx_resident_modified_files(pack), 2u);
  u32 size = 0, stored = 0;
  ASSERT_NE(psx_resident_file(pack, 1, &size, &stored), nullptr);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(stored, 6144u);
  EXPECT_EQ(psx_resident_file_lba(pack, 2), 200u);
  EXPECT_EQ(psx_resident_file_stock(pack, 0), 1u);
  // The derived copy of file 0 shares its blob.
  u32 file = 9, value = 0, dsize = 0;
  u8 tag[16] = {};
  EXPECT_EQ(psx_resident_derived(pack, 0, &file, &value, tag, &dsize), psx_resident_file(pack, 0, nullptr, nullptr));
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(dsize, 2048u);
  EXPECT_EQ(tag[15], 0xFF);
  EXPECT_EQ(b.pack.derived[0].blob, b.pack.files[0].blob);
  ASSERT_NE(psx_resident_derived(pack, 1, nullptr, nullptr, nullptr, &dsize), nullptr);
  EXPECT_EQ(dsize, 13u);

  // Last index accepted above; first refused, and a null pack, below.
  EXPECT_EQ(psx_resident_file(pack, 3, &size, &stored), nullptr);
  EXPECT_EQ(psx_resident_file_lba(pack, 3), 0u);
  EXPECT_EQ(psx_resident_file_stock(pack, 3), 0u);
  EXPECT_EQ(psx_resident_derived(pack, 2, &file, &value, tag, &dsize), nullptr);
  EXPECT_EQ(psx_resident_file_count(nullptr), 0);
  EXPECT_EQ(psx_resident_derived_count(nullptr), 0);
  EXPECT_EQ(psx_resident_modified_files(nullptr), 0u);
  EXPECT_EQ(psx_resident_file(nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(psx_resident_file_lba(nullptr, 0), 0u);
  EXPECT_EQ(psx_resident_file_stock(nullptr, 0), 0u);
  EXPECT_EQ(psx_resident_derived(nullptr, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(ResidentCacheFile, PythonReaderSeesEveryFieldAndReadingBackGivesThePack) {
  test_support::TempDir dir("resident-file");
  BuiltPack b(3);
  fill_sample(b);
  const std::string path = dir.str("tex-0123456789abcdef0123456789abcdef.pack");
  std::string error;
  ASSERT_TRUE(resident_write_pack_file(path, b.pack, b.key, error)) << error;
  EXPECT_EQ(resident_test::python_listing(path, dir.path()), resident_test::expected_listing(b.pack, b.key));
  EXPECT_FALSE(fs::exists(path + "." + std::to_string(getpid()) + ".tmp"));

  PSXResidentPack back;
  ASSERT_TRUE(resident_read_pack_file(path, 3, b.key, back));
  EXPECT_EQ(resident_test::expected_listing(back, b.key), resident_test::expected_listing(b.pack, b.key));
  EXPECT_EQ(back.data, b.pack.data);
}

TEST(ResidentCacheFile, DamagedCopiesAreRefused) {
  test_support::TempDir dir("resident-damaged");
  BuiltPack b(3);
  fill_sample(b);
  const fs::path good = dir.path() / "good.pack";
  std::string error;
  ASSERT_TRUE(resident_write_pack_file(good.string(), b.pack, b.key, error)) << error;
  const std::vector<u8> bytes = read_bytes(good);
  const size_t tables = size_t(resident_table_bytes(3, 2, b.pack.blobs.size()));
  const size_t data_at = 96 + tables;
  ASSERT_EQ(bytes.size(), data_at + b.pack.data.size());

  struct Row {
    const char* what;
    size_t flip;    // byte to invert, or SIZE_MAX
    long resize;    // bytes to add (negative: cut)
  };
  const Row rows[] = {
      {"magic", 0, 0},
      {"version", 8, 0},
      {"file count", 12, 0},
      {"derived count", 16, 0},
      {"blob count", 20, 0},
      {"key", 24 + 31, 0},
      {"data size", 56, 0},
      {"file table", 64 + 4, 0},
      {"derived table", 64 + 60 + 8, 0},
      {"blob table", 64 + 60 + 56 + 12, 0},
      {"table digest", 64 + tables, 0},
      {"first data byte", data_at, 0},
      {"last data byte", bytes.size() - 1, 0},
      {"one byte cut", SIZE_MAX, -1},
      {"one byte added", SIZE_MAX, 1},
      {"cut inside the tables", SIZE_MAX, -long(bytes.size() - 100)},
      {"63 bytes", SIZE_MAX, -long(bytes.size() - 63)},
      {"empty", SIZE_MAX, -long(bytes.size())},
  };
  for (const Row& row : rows) {
    std::vector<u8> copy = bytes;
    if (row.flip != SIZE_MAX) copy[row.flip] ^= 0xFF;
    copy.resize(size_t(long(copy.size()) + row.resize), 0);
    const fs::path damaged = dir.path() / "damaged.pack";
    write_bytes(damaged, copy);
    PSXResidentPack back;
    EXPECT_FALSE(resident_read_pack_file(damaged.string(), 3, b.key, back)) << row.what;
    EXPECT_TRUE(back.files.empty() && back.blobs.empty() && back.data.empty()) << row.what;
  }

  // A sound file for another request: another key or file count.
  PSXResidentPack back;
  u8 other_key[32];
  std::memcpy(other_key, b.key, 32);
  other_key[0] ^= 1;
  EXPECT_FALSE(resident_read_pack_file(good.string(), 3, other_key, back));
  EXPECT_FALSE(resident_read_pack_file(good.string(), 2, b.key, back));
  EXPECT_FALSE(resident_read_pack_file(good.string(), 4, b.key, back));
  EXPECT_FALSE(resident_read_pack_file((dir.path() / "missing.pack").string(), 3, b.key, back));
  fs::create_directory(dir.path() / "folder.pack");
  EXPECT_FALSE(resident_read_pack_file((dir.path() / "folder.pack").string(), 3, b.key, back));
  EXPECT_TRUE(resident_read_pack_file(good.string(), 3, b.key, back));
}

// Files whose digest is right but whose tables point outside the data or
// disagree with themselves.
TEST(ResidentCacheFile, InconsistentTablesAreRefused) {
  test_support::TempDir dir("resident-tables");
  struct Row {
    const char* what;
    void (*spoil)(PSXResidentPack&);
  };
  const Row rows[] = {
      {"blob past the data", [](PSXResidentPack& p) { p.blobs[3].offset = p.data.size() - 12; }},
      {"blob offset past the data", [](PSXResidentPack& p) { p.blobs[3].offset = p.data.size() + 16; }},
      {"blob digest", [](PSXResidentPack& p) { p.blobs[1].sha256[0] ^= 1; }},
      {"file names blob B", [](PSXResidentPack& p) { p.files[0].blob = u32(p.blobs.size()); }},
      {"stored size unlike its blob", [](PSXResidentPack& p) { p.files[2].stored_size = 4096; }},
      {"stored size not whole sectors", [](PSXResidentPack& p) {
         p.files[0].size = 2047;
         p.files[0].stored_size = 2047;
         p.blobs[p.files[0].blob].size = 2047;
         psx_sha256_compute(p.data.data(), 2047, p.blobs[p.files[0].blob].sha256);
       }},
      {"size above stored size", [](PSXResidentPack& p) { p.files[1].size = 6145; }},
      {"size a sector short", [](PSXResidentPack& p) { p.files[1].size = 4096; }},
      {"derived names blob B", [](PSXResidentPack& p) { p.derived[1].blob = u32(p.blobs.size()); }},
      {"derived names file F", [](PSXResidentPack& p) { p.derived[1].file = 3; }},
  };
  for (const Row& row : rows) {
    BuiltPack b(3);
  fill_sample(b);
    row.spoil(b.pack);
    const std::string path = dir.str("spoiled.pack");
    std::string error;
    ASSERT_TRUE(resident_write_pack_file(path, b.pack, b.key, error)) << row.what;
    PSXResidentPack back;
    EXPECT_FALSE(resident_read_pack_file(path, 3, b.key, back)) << row.what;
  }
  // The edges that stay sound: a file filling its last sector exactly, and
  // one a byte into it.
  for (const u32 size : {6144u, 4097u}) {
    BuiltPack b(3);
  fill_sample(b);
    b.pack.files[1].size = size;
    const std::string path = dir.str("edge.pack");
    std::string error;
    ASSERT_TRUE(resident_write_pack_file(path, b.pack, b.key, error));
    PSXResidentPack back;
    EXPECT_TRUE(resident_read_pack_file(path, 3, b.key, back)) << size;
  }
}

TEST(ResidentCacheFile, WriteFailuresSayWhatFailed) {
  test_support::TempDir dir("resident-write");
  BuiltPack b(3);
  fill_sample(b);
  const std::string pid = std::to_string(getpid());

  // No folder for the temporary file: nothing is left behind.
  const std::string lost = dir.str("missing/tex.pack");
  std::string error;
  EXPECT_FALSE(resident_write_pack_file(lost, b.pack, b.key, error));
  EXPECT_EQ(error, "cannot write " + lost + "." + pid + ".tmp");

  // A folder at the final path: the rename fails and the temporary stays.
  const std::string blocked = dir.str("tex.pack");
  fs::create_directories(fs::path(blocked) / "inside");
  error.clear();
  EXPECT_FALSE(resident_write_pack_file(blocked, b.pack, b.key, error));
  EXPECT_EQ(error.rfind("cannot rename " + blocked + "." + pid + ".tmp to " + blocked, 0), 0u) << error;
  EXPECT_TRUE(fs::is_regular_file(blocked + "." + pid + ".tmp"));
  EXPECT_TRUE(fs::is_directory(blocked));
}

TEST(ResidentPruning, OnlyPacksOfTheFormatAreCounted) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  struct Row {
    std::string name;
    const char* format;
    bool ours;
  };
  const Row rows[] = {
      {"tex-" + hex + ".pack", "tex", true},
      {"tex-hd-" + hex + ".pack", "tex", false},  // another format's pack
      {"tex-hd-" + hex + ".pack", "tex-hd", true},
      {"tex-" + hex.substr(1) + ".pack", "tex", false},
      {"tex-" + hex + "0.pack", "tex", false},
      {"tex-0123456789ABCDEF0123456789abcdef.pack", "tex", false},
      {"tex-0123456789abcdeg0123456789abcdef.pack", "tex", false},
      {"tex-" + hex + ".pak", "tex", false},
      {"tex-" + hex + ".pack.1234.tmp", "tex", false},
      {"tex_" + hex + ".pack", "tex", false},
      {"Tex-" + hex + ".pack", "tex", false},
      {"a.b-" + hex + ".pack", "a.b", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(resident_pack_name_of_format(row.name, row.format), row.ours) << row.name << " / " << row.format;
  }
  u8 key[32];
  for (u8 i = 0; i < 32; ++i) key[i] = u8(i * 17);
  EXPECT_EQ(resident_pack_file_name("tex", key), "tex-00112233445566778899aabbccddeeff.pack");
}

TEST(ResidentPruning, KeepsTheNewestOthersAndLeavesOtherFormats) {
  test_support::TempDir dir("resident-prune");
  const auto now = fs::file_time_type::clock::now();
  auto make = [&](const std::string& name, int hours_old) {
    const fs::path p = dir.path() / name;
    write_bytes(p, {1});
    fs::last_write_time(p, now - std::chrono::hours(hours_old));
    return p;
  };
  auto name = [](char digit) { return "tex-" + std::string(32, digit) + ".pack"; };
  const fs::path current = make(name('0'), 100);  // the oldest, yet never removed
  std::vector<fs::path> own;
  for (int i = 1; i <= 5; ++i) own.push_back(make(name(char('0' + i)), i));
  const fs::path other_format = make("tex-hd-" + std::string(32, 'a') + ".pack", 200);
  const fs::path upper = make("tex-" + std::string(32, 'A') + ".pack", 200);
  const fs::path stray = make("notes.txt", 200);
  fs::create_directory(dir.path() / name('9'));  // a folder named like a pack is not a pack

  resident_prune_packs(dir.str(), "tex", current.string(), 3);
  EXPECT_TRUE(fs::exists(current));
  EXPECT_TRUE(fs::exists(own[0]) && fs::exists(own[1]) && fs::exists(own[2]));
  EXPECT_FALSE(fs::exists(own[3]));
  EXPECT_FALSE(fs::exists(own[4]));
  EXPECT_TRUE(fs::exists(other_format) && fs::exists(upper) && fs::exists(stray));
  EXPECT_TRUE(fs::is_directory(dir.path() / name('9')));

  // At the keep count nothing goes; one below it removes the oldest.
  resident_prune_packs(dir.str(), "tex", current.string(), 3);
  EXPECT_TRUE(fs::exists(own[2]));
  resident_prune_packs(dir.str(), "tex", current.string(), 2);
  EXPECT_FALSE(fs::exists(own[2]));
  EXPECT_TRUE(fs::exists(own[1]));
  // A missing folder is no error.
  resident_prune_packs(dir.str("missing"), "tex", current.string(), 1);
}

}  // namespace
