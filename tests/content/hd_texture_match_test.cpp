// Matching draws against a Hashes.ini pack: one table of VRAM scenes built
// here (uploads, later overwrites, which keys the pack names), each with the
// draw it matches and the answer it must give; then the texpage form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "content/hd_texture_pack.h"
#include "support/temp_dir.h"

namespace {

using test_support::TempDir;

struct Up {
  u32 x, y, w, h;
  // Pixel i is seed + 7 * i cut to 16 bits, so seed 1 starts 1, 8, 15. Uploads of one size need
  // different seeds to get different CRCs.
  u16 seed;        // pixels seed + i
  bool in_pack;    // a PNG names its CRC with the draw's CLUT CRC
  bool ambiguous;  // and a second file names the same key
};

struct Cut {
  u32 x, y, w, h;
};

// Rows are filled by position, so the order of these fields is part of the table's format. A
// result of 1 needs an upload_id of at least 1, because the test uses upload_id - 1 as an index
// into uploads.
struct Case {
  const char* name;
  std::vector<Up> uploads;  // tracked in order, ids 1, 2, ...
  std::vector<Cut> cuts;    // invalidated after the uploads
  HdTextureDrawQuery query; // vram filled in by the test
  int result;
  u64 upload_id;  // the matched upload (result 1)
  // Where the draw's first halfword lies inside the upload, counted in halfwords and rows, not
  // texels. In the 8-bit row u 16 is halfword 8 and v 2 is row 2, hence 8 and 2.
  u16 offset_x, offset_y;
};

// Takes both U ends, then both V ends. The vram pointer stays null until the test sets it, while
// the size is already the full one. A 15-bit draw has no palette, so its CLUT position can be left
// at 0, 0.
HdTextureDrawQuery q(u16 page_x, u16 page_y, u8 depth, u8 u0, u8 u1, u8 v0, u8 v1, u16 cx = 0, u16 cy = 0) {
  HdTextureDrawQuery d{};
  d.page_x = page_x, d.page_y = page_y, d.depth = depth;
  d.u_min = u0, d.u_max = u1, d.v_min = v0, d.v_max = v1;
  d.clut_x = cx, d.clut_y = cy;
  d.vram_halfwords = HD_VRAM_HALFWORDS;
  return d;
}

std::vector<u16> pixels_of(const Up& u) {
  std::vector<u16> px(size_t(u.w) * u.h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = u16(u.seed + i * 7);
  return px;
}

// The palette the draw uses, gathered by hand: count halfwords of row y from
// column x, wrapping at 1024.
u32 palette_crc(const std::vector<u16>& vram, u32 x, u32 y, u32 count) {
  std::vector<u16> palette;
  // The wrap stays on row y: from column 1016, 16 entries are columns 1016 to 1023 and then 0 to 7
  // of the same row, not of the next.
  for (u32 i = 0; i < count; ++i) palette.push_back(vram[size_t(y) * 1024 + ((x + i) % 1024)]);
  return hd_texture_crc32_words_le(palette.data(), palette.size());
}

std::string key_name(u32 texture_crc, u32 clut_crc, const char* extension = "png") {
  char name[64];
  std::snprintf(name, sizeof name, "%08x-%08x.%s", texture_crc, clut_crc, extension);
  return name;
}

const std::vector<Case>& cases() {
  // The offsets follow from the page and the first texel. In the row across the VRAM edge, page
  // 960 plus u 50 is column 1010, ten past the upload's start at 1000. With u 64 the column is
  // 1024, which wraps to 0; the upload has 24 halfwords before the edge, so the offset is 24. In
  // the first wrapped U row, a cut of 189 columns from 64 + 11 covers u 11 to 199, just the gap
  // between the two sampled ranges.
  static const std::vector<Case> kCases = {
      {"whole 15-bit texture", {{64, 0, 64, 64, 1, true, false}}, {}, q(64, 0, 2, 0, 63, 0, 63), 1, 1, 0, 0},
      {"inner area gives its offset", {{64, 0, 64, 64, 1, true, false}}, {}, q(64, 0, 2, 8, 20, 4, 9), 1, 1, 8, 4},
      {"no key in the pack", {{64, 0, 64, 64, 1, false, false}}, {}, q(64, 0, 2, 0, 63, 0, 63), 0, 0, 0, 0},
      {"no upload there", {{64, 0, 64, 64, 1, true, false}}, {}, q(512, 256, 2, 0, 63, 0, 63), 0, 0, 0, 0},
      {"partly overwritten by a later upload",
       {{64, 0, 64, 64, 1, true, false}, {80, 8, 8, 8, 9, false, false}}, {}, q(64, 0, 2, 0, 63, 0, 63), 0, 0, 0, 0},
      {"overwritten elsewhere, sampled part live",
       {{64, 0, 64, 64, 1, true, false}, {80, 8, 8, 8, 9, false, false}}, {}, q(64, 0, 2, 0, 15, 0, 7), 1, 1, 0, 0},
      {"split between two uploads",
       {{64, 0, 32, 64, 1, true, false}, {96, 0, 32, 64, 3, true, false}}, {}, q(64, 0, 2, 0, 63, 0, 63), 0, 0, 0, 0},
      {"ambiguous entry", {{64, 0, 64, 64, 1, true, true}}, {}, q(64, 0, 2, 0, 63, 0, 63), 2, 0, 0, 0},
      // 4-bit: 256 texels are 64 halfwords; the CLUT wraps from 1016 to 0..7.
      {"4-bit CLUT across the right edge", {{128, 0, 64, 256, 5, true, false}}, {},
       q(128, 0, 0, 0, 255, 0, 255, 1016, 480), 1, 1, 0, 0},
      {"8-bit texture", {{192, 256, 128, 64, 5, true, false}}, {}, q(192, 256, 1, 16, 255, 2, 63, 0, 500), 1, 1, 8,
       2},
      // u_max below u_min: [200, 255] and [0, 10] are sampled, nothing between.
      {"U wraps, middle overwritten", {{64, 0, 256, 16, 1, true, false}}, {{64 + 11, 0, 189, 16}},
       q(64, 0, 2, 200, 10, 0, 15), 1, 1, 200, 0},
      {"U wraps, last column overwritten", {{64, 0, 256, 16, 1, true, false}}, {{64 + 255, 0, 1, 16}},
       q(64, 0, 2, 200, 10, 0, 15), 0, 0, 0, 0},
      {"U wraps, first column overwritten", {{64, 0, 256, 16, 1, true, false}}, {{64, 0, 1, 16}},
       q(64, 0, 2, 200, 10, 0, 15), 0, 0, 0, 0},
      {"V wraps", {{64, 0, 16, 256, 1, true, false}}, {{64, 20, 16, 200}}, q(64, 0, 2, 0, 15, 230, 10), 1, 1, 0, 230},
      {"V wraps, row 0 overwritten", {{64, 0, 16, 256, 1, true, false}}, {{64, 0, 16, 1}},
       q(64, 0, 2, 0, 15, 230, 10), 0, 0, 0, 0},
      // An upload wrapping the right VRAM edge, sampled across it: the offset
      // comes from the fragment holding the first halfword.
      {"across the VRAM edge", {{1000, 100, 48, 20, 1, true, false}}, {}, q(960, 0, 2, 50, 70, 100, 110), 1, 1, 10,
       0},
      {"first halfword in the wrapped fragment", {{1000, 100, 48, 20, 1, true, false}}, {},
       q(960, 0, 2, 64, 70, 100, 119), 1, 1, 24, 0},
      {"later of two uploads", {{0, 300, 16, 16, 1, false, false}, {64, 0, 64, 64, 2, true, false}}, {},
       q(64, 0, 2, 0, 63, 0, 63), 1, 2, 0, 0},
  };
  return kCases;
}

// The order of steps matters. VRAM gets its uploads first, because the palette CRC is read from
// the finished image; that CRC is needed for the file names; and the files must exist before the
// pack is created, since creation is when the folder is catalogued.
TEST(HdTextureMatch, Scenes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir("hd-match");
    std::vector<u16> vram(HD_VRAM_HALFWORDS);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = u16(i * 2654435761u >> 13);
    for (const Up& u : c.uploads) {
      const std::vector<u16> px = pixels_of(u);
      for (u32 r = 0; r < u.h; ++r) {
        // Rows wrap at 512 and columns at 1024 while the source index does not: for the upload at
        // x 1000, its column 24 lands in VRAM column 0. A later upload overwrites an earlier one
        // here, as it must in the tracking.
        for (u32 col = 0; col < u.w; ++col) vram[((u.y + r) % 512) * 1024 + (u.x + col) % 1024] = px[r * u.w + col];
      }
    }
    const u32 count = c.query.depth == 0 ? 16 : c.query.depth == 1 ? 256 : 0;
    const u32 clut = count ? palette_crc(vram, c.query.clut_x, c.query.clut_y, count) : 0;
    // A folder without a numeric PNG does not open as a pack. This file lets the scene whose
    // upload is not in the pack get as far as the match.
    std::ofstream(dir.path() / "ffffffff-ffffffff.png") << "x";
    for (const Up& u : c.uploads) {
      if (!u.in_pack) continue;
      const std::vector<u16> px = pixels_of(u);
      const u32 crc = hd_texture_crc32_words_le(px.data(), px.size());
      std::ofstream(dir.path() / key_name(crc, clut)) << "x";
      // Same key, other spelling: the pack sees two files for one entry.
      if (u.ambiguous) std::ofstream(dir.path() / key_name(crc, clut, "PNG")) << "x";
    }
    HdTexturePack* pack = nullptr;
    ASSERT_EQ(hd_texture_pack_create(dir.str().c_str(), &pack, nullptr, 0), 1);
    for (const Up& u : c.uploads) {
      const std::vector<u16> px = pixels_of(u);
      ASSERT_EQ(hd_texture_pack_track_upload(pack, u.x, u.y, u.w, u.h, px.data(), px.size(), nullptr), 1);
    }
    // Cuts reach the tracking but are not written to the VRAM image. Where a cut makes the answer
    // 0, the image still holds the upload's pixels, so the answer has to come from the tracked
    // areas.
    for (const Cut& cut : c.cuts) hd_texture_pack_invalidate(pack, cut.x, cut.y, cut.w, cut.h);
    HdTextureDrawQuery query = c.query;
    query.vram = vram.data();
    HdTextureMatch m;
    // Filled with junk so that a field the match leaves unset shows up. For results 0 and 2 the
    // whole record must come back zero, which the byte compare below checks.
    std::memset(&m, 0xAB, sizeof m);
    EXPECT_EQ(hd_texture_pack_match(pack, &query, &m), c.result);
    if (c.result == 1) {
      const Up& u = c.uploads[c.upload_id - 1];
      const std::vector<u16> px = pixels_of(u);
      EXPECT_EQ(m.texture_crc, hd_texture_crc32_words_le(px.data(), px.size()));
      EXPECT_EQ(m.clut_crc, clut);
      HdTextureLookup lookup;
      ASSERT_EQ(hd_texture_pack_lookup(pack, m.texture_crc, m.clut_crc, &lookup), 1);
      // This compares addresses: match and lookup must hand out the same stored path, not two
      // equal texts.
      EXPECT_EQ(m.path, lookup.path);
      EXPECT_STREQ(m.ini_value, "");
      EXPECT_EQ(m.upload_id, c.upload_id);
      EXPECT_EQ(m.upload_width, u.w);
      EXPECT_EQ(m.upload_height, u.h);
      EXPECT_EQ(m.offset_x, c.offset_x);
      EXPECT_EQ(m.offset_y, c.offset_y);
    } else {
      const HdTextureMatch zero{};
      EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0);
    }
    hd_texture_pack_destroy(pack);
  }
}

// Live fragments of two uploads overlap only through a loaded tracking blob;
// when both cover the draw neither is used.
TEST(HdTextureMatch, SecondCoveringUploadIsAmbiguous) {
  TempDir dir("hd-match");
  std::vector<u16> vram(HD_VRAM_HALFWORDS, 0x1234);
  // VRAM holds 0x1234 while both uploads are 0x4321, so the answers below come from the tracked
  // uploads, not from the pixels in VRAM. Equal pixels give both uploads the one key that has a
  // file.
  const std::vector<u16> px(16 * 16, 0x4321);
  const u32 crc = hd_texture_crc32_words_le(px.data(), px.size());
  std::ofstream(dir.path() / key_name(crc, 0)) << "x";
  HdTexturePack* pack = nullptr;
  ASSERT_EQ(hd_texture_pack_create(dir.str().c_str(), &pack, nullptr, 0), 1);
  ASSERT_EQ(hd_texture_pack_track_upload(pack, 0, 0, 16, 16, px.data(), px.size(), nullptr), 1);
  ASSERT_EQ(hd_texture_pack_track_upload(pack, 32, 0, 16, 16, px.data(), px.size(), nullptr), 1);
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(hd_texture_pack_tracking_state_save(pack, &data, &size), 1);
  // The second upload's one fragment moved onto the first.
  const size_t second_fragment_x = HD_TRACKING_HEADER_BYTES + HD_TRACKING_UPLOAD_BYTES + HD_TRACKING_FRAGMENT_BYTES +
                                   HD_TRACKING_UPLOAD_BYTES;
  // The offset skips the header, the first upload with its one fragment, and the second upload's
  // record, which leaves it on the low byte of the second fragment's x. Since 32 fits in that
  // byte, clearing it alone turns x 32 into 0.
  static_cast<u8*>(data)[second_fragment_x] = 0;
  ASSERT_EQ(hd_texture_pack_tracking_state_load(pack, data, size), 1);
  std::free(data);
  HdTextureDrawQuery query = q(0, 0, 2, 0, 15, 0, 15);
  query.vram = vram.data();
  HdTextureMatch m;
  EXPECT_EQ(hd_texture_pack_match(pack, &query, &m), 2);
  EXPECT_EQ(m.upload_id, 0u);
  query.u_min = 32, query.u_max = 47;
  EXPECT_EQ(hd_texture_pack_match(pack, &query, &m), 0);
  hd_texture_pack_destroy(pack);
}

TEST(HdTextureMatch, RefusedRequests) {
  TempDir dir("hd-match");
  std::ofstream(dir.path() / "1-2.png") << "x";
  HdTexturePack* pack = nullptr;
  ASSERT_EQ(hd_texture_pack_create(dir.str().c_str(), &pack, nullptr, 0), 1);
  std::vector<u16> vram(HD_VRAM_HALFWORDS);
  // The row with depth 2 is the control: the same request with nothing wrong gives 0, so the -1
  // answers come from the one thing each other row changes.
  struct Row {
    const char* name;
    bool null_pack, null_query;
    u8 depth;
    bool null_vram;
    u64 halfwords;
    int result;
  } rows[] = {
      {"null pack", true, false, 2, false, HD_VRAM_HALFWORDS, -1},
      {"null query", false, true, 2, false, HD_VRAM_HALFWORDS, -1},
      {"depth 3", false, false, 3, false, HD_VRAM_HALFWORDS, -1},
      {"depth 2 accepted", false, false, 2, false, HD_VRAM_HALFWORDS, 0},
      {"null VRAM", false, false, 2, true, HD_VRAM_HALFWORDS, -1},
      {"VRAM one halfword short", false, false, 2, false, HD_VRAM_HALFWORDS - 1, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    HdTextureDrawQuery query = q(0, 0, r.depth, 0, 15, 0, 15);
    query.vram = r.null_vram ? nullptr : vram.data();
    query.vram_halfwords = r.halfwords;
    HdTextureMatch m;
    std::memset(&m, 0xAB, sizeof m);
    EXPECT_EQ(hd_texture_pack_match(r.null_pack ? nullptr : pack, r.null_query ? nullptr : &query, &m), r.result);
    EXPECT_EQ(m.path, nullptr);
    // The out record is optional, and leaving it out must not change the answer.
    EXPECT_EQ(hd_texture_pack_match(r.null_pack ? nullptr : pack, r.null_query ? nullptr : &query, nullptr),
              r.result);
  }
  hd_texture_pack_destroy(pack);
}

// The texpage form: page, depth and the rectangle as given.
TEST(HdTextureMatch, TexpageForm) {
  TempDir dir("hd-match");
  std::vector<u16> vram(HD_VRAM_HALFWORDS);
  std::vector<u16> px(64 * 64);
  for (size_t i = 0; i < px.size(); ++i) px[i] = u16(i);
  const u32 crc = hd_texture_crc32_words_le(px.data(), px.size());
  std::ofstream(dir.path() / key_name(crc, 0)) << "x";
  HdTexturePack* pack = nullptr;
  ASSERT_EQ(hd_texture_pack_create(dir.str().c_str(), &pack, nullptr, 0), 1);
  // Page 3 of the lower half: x 192, y 256.
  ASSERT_EQ(hd_texture_pack_track_upload(pack, 192, 256, 64, 64, px.data(), px.size(), nullptr), 1);
  const u32 page = 3 | 0x10;
  HdTextureMatch m;
  // Page number 3 gives x 3 * 64 = 192, bit 4 gives y 256, and the depth sits in bits 7 and 8. The
  // rectangle goes in as u, u, v, v, so 4 and 5 are the first column and row.
  EXPECT_EQ(hd_texture_pack_match_draw(pack, page | (2 << 7), 0, 0, 4, 63, 5, 63, vram.data(), vram.size(), &m), 1);
  EXPECT_EQ(m.offset_x, 4);
  EXPECT_EQ(m.offset_y, 5);
  EXPECT_EQ(m.upload_id, 1u);
  // The same texels read as 8-bit reach past the upload.
  EXPECT_EQ(hd_texture_pack_match_draw(pack, page | (1 << 7), 0, 0, 0, 255, 0, 63, vram.data(), vram.size(), &m), 0);
  std::memset(&m, 0xAB, sizeof m);
  EXPECT_EQ(hd_texture_pack_match_draw(pack, page | (3 << 7), 0, 0, 4, 63, 5, 63, vram.data(), vram.size(), &m), -1);
  const HdTextureMatch zero{};
  EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0);
  hd_texture_pack_destroy(pack);
}

}  // namespace
