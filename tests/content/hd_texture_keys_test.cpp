// The keys of a Hashes.ini pack: the halfword CRC-32 against Python's
// zlib.crc32, the palette hash with its wrap at column 1024, the key and file
// name rules, and the lending of decoded pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "content/hd_texture_pack.h"
#include "content/hd_texture_records.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using test_support::TempDir;

// zlib.crc32 of the halfwords' little-endian bytes, from Python.
u32 python_crc32(const TempDir& dir, const std::vector<u16>& words) {
  std::vector<u8> bytes;
  // Low byte first by shifting, so the file has the same bytes on a host of either byte order.
  for (u16 w : words) bytes.push_back(u8(w)), bytes.push_back(u8(w >> 8));
  const std::string in = dir.str("in.bin"), out = dir.str("out.txt");
  // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
  // before Python opens the file.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const int rc = test_files::run_program(
      {SKARVEL_PYTHON3, "-c", "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))", in}, out);
  EXPECT_EQ(rc, 0);
  // stoul stops at the newline that print adds. A failed exit code does not return early, so
  // output without a number makes stoul throw.
  return u32(std::stoul(test_files::read_text(out)));
}

// Repeatable filler: the same seed gives the same words on every run, with u32 arithmetic wrapping
// modulo 2^32. Bits 13 to 28 are taken because the lowest bits of such a generator repeat after
// short periods.
std::vector<u16> pattern(size_t count, u32 seed) {
  std::vector<u16> v(count);
  for (auto& w : v) {
    seed = seed * 1664525u + 1013904223u;
    w = u16(seed >> 13);
  }
  return v;
}

TEST(HdTextureKeys, HalfwordCrcMatchesZlib) {
  TempDir dir("hd-keys");
  ASSERT_FALSE(dir.path().empty());
  const std::vector<std::vector<u16>> cases = {{0}, {0x1234}, {0xFFFF, 0x0001, 0x8000}, pattern(1000, 7), pattern(4097, 9)};
  for (const auto& words : cases) {
    SCOPED_TRACE(words.size());
    EXPECT_EQ(hd_texture_crc32_words_le(words.data(), words.size()), python_crc32(dir, words));
  }
  const u16 zero = 0;
  // A fixed value that needs no Python: two zero bytes still give a nonzero CRC, as CRC-32 does
  // not start from 0. A null pointer or a count of 0 gives 0.
  EXPECT_EQ(hd_texture_crc32_words_le(&zero, 1), 0x41D912FFu);
  EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 5), 0u);
  EXPECT_EQ(hd_texture_crc32_words_le(&zero, 0), 0u);
}

TEST(HdTextureKeys, PaletteHashReadsTheRowAndWraps) {
  TempDir dir("hd-clut");
  ASSERT_FALSE(dir.path().empty());
  const std::vector<u16> vram = pattern(HD_VRAM_HALFWORDS, 3);
  // Gathers the expected palette in reading order. Columns are not masked here, so callers pass
  // them already wrapped below 1024.
  auto row_words = [&](u32 row, std::vector<u32> columns) {
    std::vector<u16> w;
    for (u32 c : columns) w.push_back(vram[size_t(row) * 1024 + c]);
    return w;
  };
  // Depth 0 hashes 16 entries: from column 1020 that is 1020 to 1023, then 0 to 11 of the same row
  // 7, not the start of row 8.
  std::vector<u32> cols4;
  for (u32 c = 1020; c < 1024; ++c) cols4.push_back(c);
  for (u32 c = 0; c < 12; ++c) cols4.push_back(c);
  const u32 expect4 = python_crc32(dir, row_words(7, cols4));
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 7, 0), expect4);
  // Row and column are taken modulo the VRAM size.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020 + 1024, 7 + 512, 0), expect4);

  std::vector<u32> cols8;
  // Depth 1 hashes 256 entries: from column 900, i = 123 reaches 1023 and i = 124 wraps to 0,
  // ending at column 131. Row 511 is the last before rows wrap.
  for (u32 i = 0; i < 256; ++i) cols8.push_back((900 + i) & 1023);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 900, 511, 1), python_crc32(dir, row_words(511, cols8)));

  // The last VRAM size accepted and the first refused; the depths without a palette.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), HD_VRAM_HALFWORDS, 1020, 7, 0), expect4);
  // One halfword short is refused outright, although row 7 lies well inside the buffer.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), HD_VRAM_HALFWORDS - 1, 1020, 7, 0), 0u);
  EXPECT_EQ(hd_texture_hash_clut(nullptr, HD_VRAM_HALFWORDS, 1020, 7, 0), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 7, 2), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 7, 3), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 7, -1), 0u);
}

TEST(HdTextureKeys, KeyTextAndFileNames) {
  struct Row {
    const char* text;
    bool valid;
    u32 texture_crc, clut_crc;
  };
  // The later rows hold a space, a sign or a 0x prefix, which strtoul would accept, so the parser
  // has to check each character itself.
  const Row keys[] = {
      {"1a2b3c4d-0000ffff", true, 0x1A2B3C4D, 0xFFFF},
      {"ABCD-1", true, 0xABCD, 1},
      {"ffffffff-FFFFFFFF", true, 0xFFFFFFFF, 0xFFFFFFFF},  // 8 digits, the most accepted
      {"123456789-1", false, 0, 0},                          // 9 digits
      {"1-123456789", false, 0, 0},
      {"abc", false, 0, 0},
      {"a-b-c", false, 0, 0},
      {"-1", false, 0, 0},
      {"1-", false, 0, 0},
      {"-", false, 0, 0},
      {"", false, 0, 0},
      {"abc- 1", false, 0, 0},
      {" abc-1", false, 0, 0},
      {"g-1", false, 0, 0},
      {"0x1-2", false, 0, 0},
      {"+1-2", false, 0, 0},
  };
  auto check = [](const auto& rows, bool (*parse)(const std::string&, u32*, u32*)) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.text);
      // Preset to values no row expects, so a parser that returns true without writing its outputs
      // fails. After a refusal the outputs are not looked at.
      u32 a = 0xDEAD, b = 0xBEEF;
      EXPECT_EQ(parse(row.text, &a, &b), row.valid);
      if (row.valid) {
        EXPECT_EQ(a, row.texture_crc);
        EXPECT_EQ(b, row.clut_crc);
      }
    }
  };
  check(keys, parse_key_text);
  // The extension matches in either case and must end the name; what precedes it follows the key
  // rules above.
  const Row names[] = {
      {"1a2b3c4d-0000ffff.png", true, 0x1A2B3C4D, 0xFFFF},
      {"ABCD-1.PNG", true, 0xABCD, 1},
      {"abc-1.pNg", true, 0xABC, 1},
      {"abc-1.jpg", false, 0, 0},
      {"abc-1-2.png", false, 0, 0},
      {"-1.png", false, 0, 0},
      {"123456789-1.png", false, 0, 0},
      {"abc- 1.png", false, 0, 0},
      {"abc-1.png.bak", false, 0, 0},
      {"abc-1", false, 0, 0},
      {".png", false, 0, 0},
  };
  check(names, parse_png_filename);
  EXPECT_EQ(hd_texture_trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(hd_texture_trim("   "), "");
}

TEST(HdTextureKeys, PixelsStayLentUntilReleased) {
  auto image = std::make_shared<std::vector<u8>>(2 * 3 * 4, u8(0x5A));
  // Watches the buffer without owning it, so expired() tells exactly when the last reference goes.
  std::weak_ptr<std::vector<u8>> alive = image;
  HdTexturePixels px{};
  hd_texture_pixels_fill(&px, image, image->data(), 2, 3);
  EXPECT_EQ(px.width, 2u);
  EXPECT_EQ(px.height, 3u);
  EXPECT_EQ(px.stride, 8u);
  ASSERT_NE(px.holder, nullptr);
  image.reset();  // the pack's cache drops its reference
  ASSERT_FALSE(alive.expired());
  // The last byte of the 2 x 3 picture: row 2 at stride 8, offset 7, makes 23. Only the record's
  // holder keeps it alive now.
  EXPECT_EQ(px.pixels[23], 0x5A);
  hd_texture_pixels_release(&px);
  EXPECT_TRUE(alive.expired());
  const HdTexturePixels empty{};
  // Compares the whole record, so release must clear pointer and sizes as well as the holder.
  EXPECT_EQ(std::memcmp(&px, &empty, sizeof px), 0);
  hd_texture_pixels_release(&px);  // twice: nothing
  EXPECT_EQ(std::memcmp(&px, &empty, sizeof px), 0);
  hd_texture_pixels_release(nullptr);
  // Nothing to lend leaves the record empty.
  hd_texture_pixels_fill(&px, nullptr, nullptr, 2, 3);
  // The 2 and 3 passed in must not be stored either.
  EXPECT_EQ(std::memcmp(&px, &empty, sizeof px), 0);
}

}  // namespace
