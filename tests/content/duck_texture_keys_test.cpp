// Key names of the XXH3-keyed texture pack and the hashes over VRAM, checked
// against the xxhsum program on the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "content/duck_texture_pack.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using test_support::TempDir;

// XXH3-64 of the bytes by xxhsum -H3, or 0 when it cannot be run.
u64 xxhsum(const std::vector<u8>& bytes) {
  TempDir dir;
  const auto in = dir.path() / "bytes.bin";
  const auto out = dir.path() / "sum.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before xxhsum opens it. A named stream could still hold buffered bytes then, and the sum
  // would cover a short file.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_EQ(test_files::run_program({"/usr/bin/xxhsum", "-q", "-H3", in.string()}, out), 0);
  const std::string text = test_files::read_text(out);
  // The digest is taken as the 16 hex digits after the first "= " in the output. Output without
  // that mark gives 0 instead of letting std::stoull throw on unrelated text.
  const size_t eq = text.find("= ");
  if (eq == std::string::npos) return 0;
  return std::stoull(text.substr(eq + 2, 16), nullptr, 16);
}

// The fixed seed gives the same halfwords on every run, since the standard lays down the output of
// std::mt19937. Each halfword keeps the low 16 bits of one draw.
std::vector<u16> patterned_vram() {
  std::vector<u16> vram(DUCK_VRAM_HALFWORDS);
  std::mt19937 rng(143);
  for (u16& w : vram) w = u16(rng());
  return vram;
}

// Builds the reference byte string that the hash must cover: rows from top to bottom, 1024
// halfwords apart, low byte first, so 0x1234 becomes 0x34, 0x12. Nothing wraps or is clipped here,
// so callers must pass a rectangle that lies inside VRAM.
std::vector<u8> rect_bytes(const std::vector<u16>& vram, u32 x, u32 y, u32 w, u32 h) {
  std::vector<u8> bytes;
  for (u32 row = y; row < y + h; ++row)
    for (u32 col = x; col < x + w; ++col) {
      const u16 v = vram[size_t(row) * 1024 + col];
      bytes.push_back(u8(v));
      bytes.push_back(u8(v >> 8));
    }
  return bytes;
}

TEST(DuckTextureHash, EmptyInputIsXxh3OfNothing) {
  // A null pointer is fine as long as the count is zero, and the result is then the real hash of
  // no bytes, not the 0 that stands for a refusal.
  EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull);
  EXPECT_EQ(xxhsum({}), 0x2D06800538D394C2ull);
  const u16 word = 1;
  EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
  // Just one halfword stands behind this pointer, so the count has to be refused before anything
  // is read. One more than the whole of VRAM is the smallest count that is too large.
  EXPECT_EQ(duck_texture_hash_words_le(&word, DUCK_VRAM_HALFWORDS + 1), 0u);
}

TEST(DuckTextureHash, RectanglesEqualXxhsumOfTheirRows) {
  const std::vector<u16> vram = patterned_vram();
  struct Case { u32 x, y, w, h; };
  // The cases sit around a staging piece of 2048 bytes, which is 1024 halfwords, and around the
  // row lengths at which the way of copying changes. For example, 205 x 5 is 1025 halfwords, one
  // more than a piece holds, while 512 x 2 is exactly 1024.
  const Case cases[] = {
      {1023, 511, 1, 1},    // last halfword of VRAM
      {0, 0, 1024, 1},      // one full staging piece
      {0, 10, 1024, 3},     // whole rows
      {5, 7, 333, 9},       // byte count no multiple of 2048
      {24, 200, 1000, 2},   // a row split over two pieces
      {100, 50, 12, 12},    // short rows packed into one piece, hashed at once
      {10, 20, 2, 3},       // rows of 4 bytes: two overlapping 4-byte moves
      {11, 21, 3, 2},       // 6 bytes
      {12, 22, 4, 2},       // 8 bytes: one 8-byte move
      {13, 23, 5, 3},       // 10 bytes: overlapping 8-byte moves
      {14, 24, 15, 2},      // 30 bytes: the longest moved in words
      {15, 25, 16, 2},      // 32 bytes: the shortest copied by the library
      {64, 300, 512, 2},    // rows filling the piece exactly: the last hashed at once
      {3, 40, 205, 5},      // one halfword over the piece: the first streamed
      {17, 90, 300, 7},     // rows packed across piece boundaries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    const u64 h = duck_texture_hash_rect(vram.data(), vram.size(), c.x, c.y, c.w, c.h);
    // Both a refused rectangle and an xxhsum run without a digest yield 0. Without this check the
    // two could agree on 0 and the comparison below would pass for the wrong reason.
    EXPECT_NE(h, 0u);
    EXPECT_EQ(h, xxhsum(rect_bytes(vram, c.x, c.y, c.w, c.h)));
  }
  // Rows of full width lie next to each other in memory, so two of them from row 3 are also 2048
  // consecutive halfwords. The linear hash must therefore equal the sum over the same rectangle.
  const std::vector<u8> words = rect_bytes(vram, 0, 3, 1024, 2);
  EXPECT_EQ(duck_texture_hash_words_le(vram.data() + 3 * 1024, 2048), xxhsum(words));
}

TEST(DuckTextureHash, RefusedRectanglesGiveZero) {
  const std::vector<u16> vram = patterned_vram();
  struct Case { size_t halfwords; u32 x, y, w, h; };
  // Most of these miss by one: 1000 + 25 is 1025 columns, 500 + 13 is 513 rows, and one buffer is
  // a halfword short. In the last, 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a bounds check on the
  // plain sum would let it through.
  const Case cases[] = {
      {DUCK_VRAM_HALFWORDS, 1024, 0, 1, 1}, {DUCK_VRAM_HALFWORDS, 0, 512, 1, 1},
      {DUCK_VRAM_HALFWORDS, 1000, 0, 25, 1}, {DUCK_VRAM_HALFWORDS, 0, 500, 1, 13},
      {DUCK_VRAM_HALFWORDS, 0, 0, 0, 1},    {DUCK_VRAM_HALFWORDS, 0, 0, 1, 0},
      {DUCK_VRAM_HALFWORDS - 1, 0, 0, 1, 1}, {DUCK_VRAM_HALFWORDS, 0xFFFFFFFFu, 0, 2, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(duck_texture_hash_rect(vram.data(), c.halfwords, c.x, c.y, c.w, c.h), 0u);
  EXPECT_EQ(duck_texture_hash_rect(nullptr, DUCK_VRAM_HALFWORDS, 0, 0, 1, 1), 0u);
}

TEST(DuckTextureHash, PaletteRanges) {
  const std::vector<u16> vram = patterned_vram();
  HdTextureDrawQuery q{};
  q.vram = vram.data();
  q.vram_halfwords = vram.size();
  q.clut_y = 300;
  struct Case { u8 depth; u16 clut_x; u32 first, last; bool ok; u32 column, count; };
  // A full range (0..15 or 0..255) that runs over the right edge is cut there: 896 + 256 passes
  // 1024, so 128 entries are hashed. A partial range over the edge is refused instead of cut, and
  // so is one whose first entry lies above its last or whose last is too high for the depth.
  const Case cases[] = {
      {0, 1008, 0, 15, true, 1008, 16},   // full P4 at the right edge
      {1, 896, 0, 255, true, 896, 128},   // full P8 cut at the edge
      {1, 896, 0, 200, false, 0, 0},      // partial range past the edge
      {1, 768, 0, 255, true, 768, 256},
      {1, 0, 10, 20, true, 10, 11},       // partial: the entries used
      {1, 896, 5, 127, true, 901, 123},   // last accepted: 896 + 127 = 1023
      {1, 896, 5, 128, false, 0, 0},      // first refused
      {0, 0, 3, 16, false, 0, 0},
      {0, 0, 4, 3, false, 0, 0},
      {0, 8, 0, 15, false, 0, 0},         // not a multiple of 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.depth) << " " << c.clut_x << " " << c.first << ".." << c.last);
    q.depth = c.depth;
    q.clut_x = c.clut_x;
    // Starts as true so that a refusal has to write false; the direct colour check further down
    // starts from false for the opposite reason.
    bool ok = true;
    const u64 h = palette_hash(q, c.first, c.last, &ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(h, xxhsum(rect_bytes(vram, c.column, 300, c.count, 1)));
    } else {
      EXPECT_EQ(h, 0u);
    }
  }
  // Depth 2 has no palette, which counts as success with hash 0. A caller therefore needs ok, not
  // the hash, to tell this from a refused range.
  q.depth = 2;
  bool ok = false;
  EXPECT_EQ(palette_hash(q, 0, 0, &ok), 0u);
  EXPECT_TRUE(ok);
  q.depth = 0;
  // Rows run from 0 to 511, so this CLUT row is the first one below VRAM.
  q.clut_y = 512;
  q.clut_x = 0;
  EXPECT_EQ(palette_hash(q, 0, 15, &ok), 0u);
  EXPECT_FALSE(ok);
}

// H1 fills the texture hash field and H2 the palette hash field. They differ so that a parser that
// swapped the two fields would be caught.
const std::string H1 = "0123456789ABCDEF";
const std::string H2 = "FEDCBA9876543210";

// Joins the ten fields of a paletted name in order: kind, format, texture hash, palette hash,
// source size, x offset, y offset (fixed at 0), region size, first and last palette entry. A C16
// name drops the palette hash and the two entries and has seven.
std::string paletted(const std::string& kind, const std::string& fmt, const std::string& src,
                     const std::string& ox, const std::string& size, const std::string& p_first,
                     const std::string& p_last) {
  return kind + "-" + fmt + "-" + H1 + "-" + H2 + "-" + src + "-" + ox + "-0-" + size + "-" + p_first + "-" + p_last;
}

TEST(DuckTextureName, AcceptedAndRefusedNames) {
  const std::string page_p8 = paletted("texpage", "STP8", "128x256", "16", "64x48", "P0", "255");
  const std::string c16 = "texupload-C16-" + H1 + "-100x20-0-0-100x20";
  struct Case { std::string name; bool ok; };
  // Source sizes are in halfwords but offsets and regions in texels. A P8 source 16 wide holds 32
  // texels, so a region of 32 is accepted and 34 refused. P4 offsets go in steps of 4, P8 widths
  // in steps of 2. A page is 256 texels across, so at offset 252 a width of 4 fits and 8 does not.
  const Case cases[] = {
      {page_p8 + ".png", true},
      {page_p8, true},  // no dot: a stem
      {page_p8 + ".PNG", true},
      {page_p8 + ".b.png", false},
      {page_p8 + ".jpg", false},
      {"a/" + page_p8, false},
      {"a\\" + page_p8, false},
      {c16, true},
      {"texupload-STC16-" + H1 + "-100x20-0-0-100x20", true},
      {"texupload-ST-" + H1 + "-100x20-0-0-100x20", false},
      {"Texupload-C16-" + H1 + "-100x20-0-0-100x20", false},
      {"texupload-c16-" + H1 + "-100x20-0-0-100x20", false},
      {c16 + "-P0-0", false},                                  // C16 with 10 fields
      {"texupload-P8-" + H1 + "-100x20-0-0-100x20", false},   // paletted with 7 fields
      {"texupload-C16-" + H1.substr(1) + "-100x20-0-0-100x20", false},
      {"texupload-C16-0" + H1 + "-100x20-0-0-100x20", false},
      {"texupload-C16-0123456789abcdef-100x20-0-0-100x20", true},
      {"texupload-C16-012345678GABCDEF-100x20-0-0-100x20", false},
      {"texupload-C16-" + H1 + "-100X20-0-0-100x20", false},
      {"texupload-C16-" + H1 + "-0x16-0-0-100x20", false},
      {"texupload-C16-" + H1 + "-64x-0-0-64x20", false},
      {"texupload-C16-" + H1 + "-x20-0-0-64x20", false},
      {"texupload-C16-" + H1 + "-1024x512-0-0-1024x512", true},
      {"texupload-C16-" + H1 + "-1025x512-0-0-1024x512", false},
      {"texupload-C16-" + H1 + "-1024x513-0-0-1024x512", false},
      {"texupload-C16-" + H1 + "-100x20-65536-0-100x20", false},
      {"texupload-C16-" + H1 + "-100x20-0065-0-10x20", true},  // leading zeros
      {"texupload-C16-" + H1 + "-100x20-+1-0-10x20", false},
      {"texupload-C16-" + H1 + "-100x20- 1-0-10x20", false},
      {"texupload-C16-" + H1 + "-100x20-0x1-0-10x20", false},
      {"texupload-C16-" + H1 + "-100x20-1-0-100x20", false},  // region past the source
      {"texupload-C16-" + H1 + "-100x20-0-1-100x20", false},
      {paletted("texupload", "P4", "16x16", "2", "4x4", "P0", "15"), false},
      {paletted("texupload", "P4", "16x16", "4", "4x4", "P0", "15"), true},
      {paletted("texupload", "P4", "16x16", "4", "4x4", "P0", "16"), false},
      {paletted("texupload", "P8", "16x16", "0", "3x4", "P0", "255"), false},
      {paletted("texupload", "P8", "16x16", "0", "32x4", "P0", "255"), true},
      {paletted("texupload", "P8", "16x16", "0", "34x4", "P0", "255"), false},
      {paletted("texupload", "P8", "16x16", "0", "4x4", "P", "255"), false},
      {paletted("texupload", "P8", "16x16", "0", "4x4", "P256", "255"), false},
      {paletted("texupload", "P8", "16x16", "0", "4x4", "0", "255"), false},
      {paletted("texupload", "P8", "16x16", "0", "4x4", "P255", "255"), true},
      {paletted("texupload", "P8", "16x16", "0", "4x4", "P7", "6"), false},
      {paletted("texupload", "P8", "16x16", "0", "4x4", "P0", "256"), false},
      {paletted("texpage", "P8", "128x255", "0", "4x4", "P0", "255"), false},
      {paletted("texpage", "P4", "128x256", "0", "4x4", "P0", "15"), false},
      {paletted("texpage", "P4", "64x256", "252", "4x4", "P0", "15"), true},
      {paletted("texpage", "P4", "64x256", "252", "8x4", "P0", "15"), false},
      {paletted("texpage", "P4", "64x256", "0", "4x4", "P0", "15") + "-1", false},
      {"", false},
      {".png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuckTextureKey key;
    // The filler makes any write by a refused parse visible, because a refusal must leave the
    // caller's key as it was.
    std::memset(&key, 0xAB, sizeof key);
    const DuckTextureKey before = key;
    EXPECT_EQ(duck_texture_parse_name(c.name.c_str(), &key), c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(std::memcmp(&key, &before, sizeof key), 0);
    }
  }
  DuckTextureKey key{};
  ASSERT_EQ(duck_texture_parse_name((page_p8 + ".png").c_str(), &key), 1);
  EXPECT_EQ(key.kind, DUCK_KIND_TEXPAGE);
  EXPECT_EQ(key.format, DUCK_FORMAT_P8);
  EXPECT_EQ(key.semi_transparent, 1);
  EXPECT_EQ(key.texture_hash, 0x0123456789ABCDEFull);
  EXPECT_EQ(key.palette_hash, 0xFEDCBA9876543210ull);
  EXPECT_EQ(key.offset_x, 16);
  EXPECT_EQ(key.width, 64);
  EXPECT_EQ(key.height, 48);
  EXPECT_EQ(key.palette_last, 255);
  // Rebuilding the stem gives the name without its extension, which also covers the fields not
  // checked one by one above.
  EXPECT_EQ(stem(key), page_p8);
  EXPECT_EQ(duck_texture_parse_name(nullptr, &key), 0);
  EXPECT_EQ(duck_texture_parse_name(page_p8.c_str(), nullptr), 0);
}

TEST(DuckTextureName, LengthLimitIs192) {
  // Leading zeros lengthen a valid name to exactly the limit and one past it.
  const std::string head = "texupload-C16-" + H1 + "-100x20-";
  const std::string tail = "-0-10x20";
  // The head takes 38 characters and the tail 8, which leaves 146 zeros of the 192. They all
  // belong to the x offset, whose value stays 0.
  std::string at_limit = head + std::string(DUCK_TEXTURE_NAME_MAX - head.size() - tail.size(), '0') + tail;
  ASSERT_EQ(at_limit.size(), DUCK_TEXTURE_NAME_MAX);
  DuckTextureKey key;
  EXPECT_EQ(duck_texture_parse_name(at_limit.c_str(), &key), 1);
  // One more zero changes the length but not the value of the field, so length is the sole ground
  // for refusal.
  const std::string over = head + "0" + at_limit.substr(head.size());
  EXPECT_EQ(duck_texture_parse_name(over.c_str(), &key), 0);
}

TEST(DuckTextureName, RandomKeysRoundTrip) {
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < 2000; ++i) {
    DuckTextureKey key{};
    key.kind = u8(rng() % 2);
    key.format = u8(rng() % 3);
    key.semi_transparent = u8(rng() % 2);
    const DuckTextureFormatInfo& f = g_duck_texture_formats[key.format];
    key.texture_hash = rng();
    if (key.kind == DUCK_KIND_TEXPAGE) {
      key.source_width = u16(f.page_width);
      key.source_height = 256;
    } else {
      key.source_width = u16(1 + rng() % 1024);
      key.source_height = u16(1 + rng() % 512);
    }
    u32 texels = u32(key.source_width) << f.shift;
    if (key.kind == DUCK_KIND_TEXPAGE) texels = 256;
    const u32 step = f.alignment_mask + 1;
    // Widths and offsets are drawn in whole alignment steps and scaled afterwards, so each key is
    // aligned by construction.
    const u32 units = texels / step;
    if (units == 0) continue;
    const u32 w_units = 1 + u32(rng() % units);
    key.width = u16(w_units * step);
    // There are units - w_units + 1 places where the region still fits. With 16 units of 4 texels
    // and a region of 5 units, the offset reaches at most 11 * 4 = 44, and 44 + 20 = 64 ends
    // exactly at the source's edge.
    key.offset_x = u16((rng() % (units - w_units + 1)) * step);
    key.height = u16(1 + rng() % key.source_height);
    key.offset_y = u16(rng() % (key.source_height - key.height + 1));
    // C16 keys keep zero palette fields, since their names have no place for them and the
    // comparison after parsing would otherwise fail.
    if (key.format != DUCK_FORMAT_C16) {
      key.palette_hash = rng();
      key.palette_last = u8(rng() % f.palette_entries);
      // Drawn after the last entry and from 0 up to it, so the range is never reversed.
      key.palette_first = u8(rng() % (key.palette_last + 1u));
    }
    ASSERT_TRUE(valid_key(key));
    char name[DUCK_TEXTURE_NAME_MAX];
    ASSERT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
    // The longest fields are 9 + 4 + 16 + 16 + 8 + 4 + 3 + 8 + 4 + 3 = 75 characters, as in
    // texupload, STP8, 1024x512 and P255, and nine hyphens bring that to 84.
    EXPECT_LE(std::strlen(name), 84u);
    DuckTextureKey back{};
    ASSERT_EQ(duck_texture_parse_name(name, &back), 1) << name;
    EXPECT_EQ(std::memcmp(&key, &back, sizeof key), 0) << name;
    const size_t len = std::strlen(name);
    char exact[DUCK_TEXTURE_NAME_MAX];
    // The size passed includes the terminating zero: len + 1 just fits, while len is refused
    // rather than truncated.
    EXPECT_EQ(duck_texture_format_name(&key, exact, len + 1), 1);
    EXPECT_EQ(duck_texture_format_name(&key, exact, len), 0);
  }
}

TEST(DuckTextureName, FormatRefusals) {
  DuckTextureKey key{};
  char buffer[DUCK_TEXTURE_NAME_MAX];
  EXPECT_EQ(duck_texture_format_name(&key, buffer, sizeof buffer), 0);  // invalid key
  EXPECT_EQ(stem(key), "");
  // From here the key is valid, so each refusal below comes from the buffer, its size or the null
  // key.
  ASSERT_EQ(duck_texture_parse_name(("texupload-C16-" + H1 + "-1x1-0-0-1x1").c_str(), &key), 1);
  EXPECT_EQ(duck_texture_format_name(&key, buffer, 0), 0);
  EXPECT_EQ(duck_texture_format_name(&key, nullptr, 10), 0);
  EXPECT_EQ(duck_texture_format_name(nullptr, buffer, sizeof buffer), 0);
}

// The type behind the pointer sets the upper limit, so each width is tried at its maximum and one
// above. Sixteen F digits fill a u64, and a 1 with sixteen zeros is 2^64. Empty text, trailing
// letters and a sign are refused too.
TEST(DuckTextureName, NumberEdges) {
  u16 a;
  u32 b;
  u64 c;
  EXPECT_TRUE(number(std::string("65535"), &a, 10));
  EXPECT_EQ(a, 65535);
  EXPECT_FALSE(number(std::string("65536"), &a, 10));
  EXPECT_TRUE(number(std::string("4294967295"), &b, 10));
  EXPECT_FALSE(number(std::string("4294967296"), &b, 10));
  EXPECT_TRUE(number(std::string("FFFFFFFFFFFFFFFF"), &c, 16));
  EXPECT_FALSE(number(std::string("10000000000000000"), &c, 16));
  EXPECT_FALSE(number(std::string(""), &a, 10));
  EXPECT_FALSE(number(std::string("1a"), &a, 10));
  EXPECT_FALSE(number(std::string("-1"), &a, 10));
}

}  // namespace
