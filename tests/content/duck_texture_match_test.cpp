// Upload tracking and draw matching of the XXH3-keyed texture pack, against
// packs whose file names the tests make from hashes of their own VRAM.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "content/duck_texture_pack.h"
#include "content/texture_pack_test_support.h"
#include "support/temp_dir.h"
#include "support/vram_pattern.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::vector<u16> make_vram(u32 seed) { return test_support::pseudo_random_vram(seed); }

std::string file_name(const DuckTextureKey& key) {
  char buf[DUCK_TEXTURE_NAME_MAX];
  EXPECT_EQ(duck_texture_format_name(&key, buf, sizeof buf), 1);
  return std::string(buf) + ".png";
}

// A single byte stands in for the image, since these tests work from the file names and paths
// alone.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "x";
}

using Pack = texture_test::DuckPack;

// For ranges the test knows to be good: a refused range fails the test here instead of passing on
// a hash of 0 as if it belonged to a palette.
u64 pal(const HdTextureDrawQuery& q, u32 first, u32 last) {
  bool ok = false;
  const u64 h = palette_hash(q, first, last, &ok);
  EXPECT_TRUE(ok);
  return h;
}

// The query keeps a pointer into vram, not a copy. The vector must outlive the query and must not
// be resized, while later writes to its elements are seen through the query.
HdTextureDrawQuery query(const std::vector<u16>& vram, u16 page_x, u16 page_y, u8 depth, u8 u0, u8 u1, u8 v0, u8 v1,
                         u16 clut_x = 0, u16 clut_y = 480) {
  return HdTextureDrawQuery{page_x, page_y, depth, u0, u1, v0, v1, clut_x, clut_y, vram.data(), vram.size()};
}

// Source width and height are in halfwords and rows, offsets and region in texels. The key is a P4
// one with the full range 0..15; a caller wanting another format has to change format and
// palette_last itself.
DuckTextureKey upload_key(u64 hash, u64 palette, u16 sw, u16 sh, u16 ox, u16 oy, u16 w, u16 h, u8 semi = 0) {
  DuckTextureKey k{};
  k.kind = DUCK_KIND_TEXUPLOAD;
  k.format = DUCK_FORMAT_P4;
  k.texture_hash = hash;
  k.palette_hash = palette;
  k.source_width = sw;
  k.source_height = sh;
  k.offset_x = ox;
  k.offset_y = oy;
  k.width = w;
  k.height = h;
  k.semi_transparent = semi;
  k.palette_last = 15;
  return k;
}

// The source size follows from the format, as a valid page name requires. The first palette entry
// stays 0, so last alone sets the range, and 16-bit callers pass 0 for both the palette hash and
// last.
DuckTextureKey page_key(u8 format, u64 hash, u64 palette, u16 ox, u16 oy, u16 w, u16 h, u8 last) {
  DuckTextureKey k{};
  k.kind = DUCK_KIND_TEXPAGE;
  k.format = format;
  k.texture_hash = hash;
  k.palette_hash = palette;
  k.source_width = u16(g_duck_texture_formats[format].page_width);
  k.source_height = 256;
  k.offset_x = ox;
  k.offset_y = oy;
  k.width = w;
  k.height = h;
  k.palette_last = last;
  return k;
}

// What the pack derives from its uploads agrees with them.
void expect_derived_tracking(const DuckTexturePack* pack) {
  std::array<u16, DUCK_UPLOAD_CELLS> cells{};
  std::vector<u64> indexed;
  for (const DuckTexturePack::Upload& u : pack->uploads) {
    // The grid has 32 x 32 cells of 32 x 32 halfwords, and an upload counts once in each cell it
    // touches. One of 64 x 64 at (72, 16) spans columns 72 >> 5 = 2 to 135 >> 5 = 4 and rows 0 to
    // 79 >> 5 = 2, which makes nine cells.
    for (u32 y = u.y >> 5; y <= (u.y + u.h - 1) >> 5; ++y)
      for (u32 x = u.x >> 5; x <= (u.x + u.w - 1) >> 5; ++x) ++cells[y * 32 + x];
    if (u.indexed) indexed.push_back(u64(u.x) << 32 | u.y);
  }
  std::vector<u64> listed;
  // Positions are compared as ordered lists, so the indexed uploads must also keep the order they
  // have among all uploads.
  for (const DuckTexturePack::Upload& u : pack->indexed_uploads) listed.push_back(u64(u.x) << 32 | u.y);
  EXPECT_TRUE(cells == pack->upload_cells);
  EXPECT_EQ(indexed, listed);
  // Each cached hash is counted once in both filters and each memo once in its own. The sums
  // reveal a count left behind or lost when an item is dropped, though not one placed in the wrong
  // slot.
  u64 filtered = 0;
  for (u16 n : pack->rect_filter) filtered += n;
  EXPECT_EQ(filtered, pack->rect_hashes.size());
  u64 second = 0;
  for (u16 n : pack->rect_filter_second) second += n;
  EXPECT_EQ(second, pack->rect_hashes.size());
  u64 memo_counts = 0;
  for (u16 n : pack->memo_filter) memo_counts += n;
  EXPECT_EQ(memo_counts, pack->memos.size());
}

using texture_test::same_key;

// One 64 x 64 upload at (72, 16) inside the 4-bit page at x 64, its CLUT at
// (0, 480); the draw samples texels 40..100 x 20..30, halfwords 74..89.
struct Scene {
  // The order of the members matters, as they are initialised from top to bottom: draw points into
  // vram, and both hashes are computed from what came before. A copied Scene would have a draw
  // that still points into the vector of the first.
  std::vector<u16> vram = make_vram(7);
  HdTextureDrawQuery draw = query(vram, 64, 0, DUCK_FORMAT_P4, 40, 100, 20, 30);
  u64 upload_hash = duck_texture_hash_rect(vram.data(), vram.size(), 72, 16, 64, 64);
  u64 clut = pal(draw, 0, 15);
};

struct Placed {
  DuckTextureKey key;
  const char* folder;
};

struct MatchCase {
  const char* name;
  std::vector<Placed> files;
  HdTextureDrawQuery q;
  int semi;
  int want;
  int want_file;  // index into files of the winner, or -1
  s32 origin_u, origin_v;
};

TEST(DuckTextureMatch, Cases) {
  Scene s;
  const u64 H = s.upload_hash, P = s.clut;
  // The CLUT starts at column 768, so entries 0..254 end at 1022 and fit the row. The range stops
  // at 254 because a full range would be cut at the edge, not refused, and the far variant below
  // needs a refusal.
  HdTextureDrawQuery p8 = query(s.vram, 128, 256, DUCK_FORMAT_P8, 10, 20, 30, 40, 768, 500);
  // 64 halfwords at 8 bits are 128 texels, the width of the page key made from this hash.
  const u64 p8_region = duck_texture_hash_rect(s.vram.data(), s.vram.size(), 128, 256, 64, 64);
  const u64 p8_pal = pal(p8, 0, 254);
  HdTextureDrawQuery p8_far = p8, p8_odd = p8;
  p8_far.clut_x = 784;  // 784 + 254 runs past column 1023
  p8_odd.clut_x = 776;  // not a CLUT column
  const DuckTextureKey full = upload_key(H, P, 64, 64, 0, 0, 256, 64);
  const DuckTextureKey part = upload_key(H, P, 64, 64, 0, 0, 128, 32);
  const DuckTextureKey part_st = upload_key(H, P, 64, 64, 0, 0, 128, 32, 1);
  const DuckTextureKey page = page_key(DUCK_FORMAT_P8, p8_region, p8_pal, 0, 0, 128, 64, 254);
  // The upload starts 8 halfwords right of the page, which at four texels each gives origin 32,
  // with 16 rows above it. The smaller 128 x 32 region thus covers texels 32..159 x 16..47 and
  // still holds the draw. An x offset of 16 moves the left edge to 48, past the draw's first texel
  // at 40.
  const MatchCase cases[] = {
      {"inside the upload", {{full, "a"}}, s.draw, 0, 1, 0, 32, 16},
      {"source 64x32", {{upload_key(H, P, 64, 32, 0, 0, 256, 32), "a"}}, s.draw, 0, 0, -1, 0, 0},
      {"wrong palette", {{upload_key(H, P + 1, 64, 64, 0, 0, 256, 64), "a"}}, s.draw, 0, 0, -1, 0, 0},
      {"region misses the draw", {{upload_key(H, P, 64, 64, 16, 0, 240, 64), "a"}}, s.draw, 0, 0, -1, 0, 0},
      {"two with the same flag", {{full, "a"}, {part, "b"}}, s.draw, 0, 2, -1, 0, 0},
      {"the agreeing flag wins (opaque)", {{full, "a"}, {part_st, "b"}}, s.draw, 0, 1, 0, 32, 16},
      {"the agreeing flag wins (semi)", {{full, "a"}, {part_st, "b"}}, s.draw, 1, 1, 1, 32, 16},
      {"only the other flag", {{part_st, "a"}}, s.draw, 0, 1, 0, 32, 16},
      {"ambiguous only candidate", {{full, "a"}, {full, "b"}}, s.draw, 0, 2, -1, 0, 0},
      {"ambiguous loses to an agreeing one", {{part_st, "a"}, {part_st, "b"}, {full, "c"}}, s.draw, 0, 1, 2, 32, 16},
      {"page region", {{page, "a"}}, p8, 0, 1, 0, 0, 0},
      {"palette past the row", {{page, "a"}}, p8_far, 0, 0, -1, 0, 0},
      {"palette off a CLUT column", {{page, "a"}}, p8_odd, 0, 0, -1, 0, 0},
  };
  for (const MatchCase& c : cases) {
    // Once as listed, once with the folders named so they sort the other way:
    // registration order must not change the answer.
    for (int flip = 0; flip < 2; ++flip) {
      SCOPED_TRACE(std::string(c.name) + (flip ? " (reordered)" : ""));
      TempDir dir;
      for (const Placed& f : c.files) {
        // Folders a, b, c become z, y, x in the first pass and za, zb, zc in the second, so the
        // two passes sort the same files in opposite orders.
        const std::string folder = flip ? std::string("z") + f.folder : std::string(1, char('a' + ('z' - f.folder[0])));
        touch(dir.path() / "replacements" / folder / file_name(f.key));
      }
      Pack p(dir.str());
      ASSERT_EQ(duck_texture_pack_track_upload(p.pack, 72, 16, 64, 64, s.vram.data(), s.vram.size()), 1);
      DuckTextureMatch m;
      ASSERT_EQ(duck_texture_pack_match_draw(p.pack, &c.q, c.semi, &m), c.want);
      // No match (0) and an ambiguous one (2) both hand back an empty result, so the return value
      // alone tells them apart.
      if (c.want_file < 0) {
        EXPECT_EQ(m.id, 0u);
        EXPECT_EQ(m.path, nullptr);
        continue;
      }
      const DuckTextureKey& k = c.files[size_t(c.want_file)].key;
      EXPECT_TRUE(same_key(m.key, k));
      EXPECT_EQ(fs::path(m.path).filename(), file_name(k));
      // Ids count from 1, which leaves 0 free to mean no entry.
      EXPECT_EQ(p.pack->entries[m.id - 1].path, m.path);
      EXPECT_EQ(m.origin_u, c.origin_u);
      EXPECT_EQ(m.origin_v, c.origin_v);
      EXPECT_EQ(m.extent_u, k.width);
      EXPECT_EQ(m.extent_v, k.height);
      ASSERT_EQ(p.pack->memos.size(), 1u);
      // The memo answers a second time, even with the rectangle cache gone.
      p.pack->rect_hashes.clear();
      DuckTextureMatch again;
      EXPECT_EQ(duck_texture_pack_match_draw(p.pack, &c.q, c.semi, &again), c.want);
      EXPECT_TRUE(texture_test::same_match(again, m));
      EXPECT_TRUE(p.pack->rect_hashes.empty());
    }
  }
}

TEST(DuckTextureMatch, RefusedQueriesAreNotMemoised) {
  Scene s;
  TempDir dir;
  Pack p(dir.str());
  // Each row gets its own copy of the good draw with the named change, so one row can't affect the
  // next.
  auto with = [&](auto change) {
    HdTextureDrawQuery q = s.draw;
    change(q);
    return q;
  };
  struct Row {
    const char* name;
    HdTextureDrawQuery q;
    int want;
  };
  const Row rows[] = {
      {"page_y 256", with([](auto& q) { q.page_y = 256; }), 0 /* answered, no entries */},
      {"page_y 128", with([](auto& q) { q.page_y = 128; }), 0},
      {"page_y 512", with([](auto& q) { q.page_y = 512; }), 0},
      {"page_x 960", with([](auto& q) { q.page_x = 960; }), 0},
      {"page_x 32", with([](auto& q) { q.page_x = 32; }), 0},
      {"page_x 1024", with([](auto& q) { q.page_x = 1024; }), 0},
      {"8-bit page at 960 is too wide", with([](auto& q) { q.page_x = 960, q.depth = 1; }), 0},
      {"depth 3", with([](auto& q) { q.depth = 3; }), 0},
      {"u_min above u_max", with([](auto& q) { q.u_min = 101; }), 0},
      {"v_min above v_max", with([](auto& q) { q.v_min = 31; }), 0},
      {"short VRAM", with([](auto& q) { q.vram_halfwords = DUCK_VRAM_HALFWORDS - 1; }), 0},
      {"no VRAM", with([](auto& q) { q.vram = nullptr; }), 0},
  };
  // A refused query and a valid one without a match both return 0, but just the valid one leaves a
  // memo. Page y 256 is valid, and so is x 960 for a 4-bit page, since 960 + 64 = 1024. An 8-bit
  // page there would end at 1088.
  const size_t memoised[] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    // Clears the memos of the row before, so the count checked below belongs to this row.
    duck_texture_pack_reset_tracking(p.pack);
    DuckTextureMatch m;
    // The filler proves that the zero id is written by the call, even when the query is refused.
    std::memset(&m, 0xAB, sizeof m);
    EXPECT_EQ(duck_texture_pack_match_draw(p.pack, &rows[i].q, 0, &m), rows[i].want);
    EXPECT_EQ(m.id, 0u);
    EXPECT_EQ(p.pack->memos.size(), memoised[i]);
  }
  DuckTextureMatch m;
  // A null argument gives -1, apart from the 0 of a query that can't be matched.
  EXPECT_EQ(duck_texture_pack_match_draw(nullptr, &s.draw, 0, &m), -1);
  EXPECT_EQ(duck_texture_pack_match_draw(p.pack, nullptr, 0, &m), -1);
  EXPECT_EQ(duck_texture_pack_match_draw(p.pack, &s.draw, 0, nullptr), -1);
}

TEST(DuckTextureMatch, InvalidationAndCapacities) {
  Scene s;
  TempDir dir;
  Pack p(dir.str());
  DuckTexturePack* pk = p.pack;
  const u16* v = s.vram.data();
  auto track = [&](u32 x, u32 y, u32 w, u32 h) {
    return duck_texture_pack_track_upload(pk, x, y, w, h, v, s.vram.size());
  };
  // The four corners, one in the middle, one touching the wrapped rectangle.
  const Rect kept[] = {{500, 200, 4, 4}, {1016, 504, 4, 4}};
  for (const Rect& r : {Rect{0, 0, 4, 4}, Rect{1020, 0, 4, 4}, Rect{0, 508, 4, 4}, Rect{1020, 508, 4, 4}, kept[0], kept[1]})
    ASSERT_EQ(track(r.x, r.y, r.w, r.h), 1);
  // This write wraps both ways and covers columns 1020..1023 and 0..3 on rows 510, 511, 0 and 1,
  // so it reaches all four corners. The upload at (1016, 504) ends at column 1019 and row 507,
  // just short of it.
  duck_texture_pack_invalidate(pk, 1020, 510, 8, 4);
  ASSERT_EQ(pk->uploads.size(), 2u);
  EXPECT_EQ(pk->uploads[0].x, 500u);
  EXPECT_EQ(pk->uploads[1].x, 1016u);

  // Wrapping or empty uploads are not tracked; the edges of VRAM are.
  EXPECT_EQ(track(1023, 0, 2, 1), 0);
  EXPECT_EQ(track(0, 511, 1, 2), 0);
  EXPECT_EQ(track(5, 5, 0, 1), 0);
  EXPECT_EQ(duck_texture_pack_track_upload(pk, 1, 1, 1, 1, v, DUCK_VRAM_HALFWORDS - 1), 0);
  EXPECT_EQ(track(1023, 511, 1, 1), 1);

  // A memo on the draw's page goes with a write into the page, one on its CLUT
  // row with a write there, and every memo when a write removes an upload.
  DuckTextureMatch m;
  // Makes one fresh memo for the draw, writes to the given rectangle and returns how many memos
  // survive. The pack has no entries, but the answer that nothing matches is memoised as well. The
  // draw depends on columns 64..127 of rows 0..255 and on entries 0..15 of row 480.
  auto memo_after = [&](u32 x, u32 y, u32 w, u32 h) {
    pk->memos.clear();
    duck_texture_pack_match_draw(pk, &s.draw, 0, &m);
    duck_texture_pack_invalidate(pk, x, y, w, h);
    return pk->memos.size();
  };
  EXPECT_EQ(memo_after(200, 300, 8, 8), 1u);  // elsewhere
  EXPECT_EQ(memo_after(127, 255, 1, 1), 0u);  // last halfword of the page
  EXPECT_EQ(memo_after(128, 0, 8, 8), 1u);    // first outside it
  EXPECT_EQ(memo_after(15, 480, 1, 1), 0u);   // last CLUT entry
  EXPECT_EQ(memo_after(16, 480, 8, 1), 1u);   // first after the CLUT
  EXPECT_EQ(memo_after(0, 479, 16, 1), 1u);   // the row above
  EXPECT_EQ(memo_after(500, 203, 1, 1), 0u);  // removes an upload elsewhere
  // Three uploads were tracked before the last write: the two kept ones and the halfword at (1023,
  // 511). The write hit the bottom row of the one at (500, 200).
  EXPECT_EQ(pk->uploads.size(), 2u);

  duck_texture_pack_match_draw(pk, &s.draw, 0, &m);
  // Puts a rectangle in the cache, so that finding it empty further down means something.
  duck_texture_cached_hash(pk, s.draw, 0, 0, 1, 1);
  // A write of zero height touches nothing, so the uploads stay.
  duck_texture_pack_invalidate(pk, 0, 0, 1024, 0);
  EXPECT_EQ(pk->uploads.size(), 2u);
  // A width above 1024 drops everything tracked, although neither remaining upload touches row
  // 300.
  duck_texture_pack_invalidate(pk, 300, 300, 1025, 1);
  EXPECT_TRUE(pk->uploads.empty());
  EXPECT_TRUE(pk->rect_hashes.empty());
  EXPECT_TRUE(pk->memos.empty());

  // Tracks one more than fits, each at its own position, so the oldest at (0, 0) must go and x 1
  // becomes the front. The last index lands on row 8.
  for (u32 i = 0; i <= DUCK_UPLOAD_CAPACITY; ++i) ASSERT_EQ(track(i % 1024, i / 1024, 1, 1), 1);
  ASSERT_EQ(pk->uploads.size(), DUCK_UPLOAD_CAPACITY);
  EXPECT_EQ(pk->uploads.front().x, 1u);
  expect_derived_tracking(pk);
  EXPECT_EQ(pk->uploads.back().y, 8u);

  for (u32 i = 0; i <= DUCK_MEMO_CAPACITY; ++i) {
    // The pair i / 2 and i % 2 makes each query different, so none is answered by an earlier memo.
    // The first has v_min 0 and is pushed out, which leaves the second, with v_min 1, at the
    // front.
    HdTextureDrawQuery q = query(s.vram, 0, 256, DUCK_FORMAT_C16, u8(i / 2), 255, u8(i % 2), 10);
    duck_texture_pack_match_draw(pk, &q, 0, &m);
  }
  ASSERT_EQ(pk->memos.size(), DUCK_MEMO_CAPACITY);
  EXPECT_EQ(pk->memos.front().query.v_min, 1);

  for (u32 i = 0; i <= DUCK_RECT_HASH_CAPACITY; ++i) duck_texture_cached_hash(pk, s.draw, i, 0, 1, 1);
  ASSERT_EQ(pk->rect_hashes.size(), DUCK_RECT_HASH_CAPACITY);
  EXPECT_EQ(pk->rect_hashes.front().x, 1u);
  // A repeated request must return the same value as hashing directly, and must not grow the
  // cache.
  EXPECT_EQ(duck_texture_cached_hash(pk, s.draw, 5, 0, 1, 1), duck_texture_hash_rect(v, s.vram.size(), 5, 0, 1, 1));
  EXPECT_EQ(pk->rect_hashes.size(), DUCK_RECT_HASH_CAPACITY);
  expect_derived_tracking(pk);
}

// Page geometries of the 16-bit format that all contain texel (128, 128):
// every width and height up to 12 at every offset that covers the texel.
std::vector<DuckTextureKey> page_geometries(size_t count) {
  std::vector<DuckTextureKey> keys;
  // All sizes and offsets together give (1 + ... + 12) squared = 78 * 78 = 6084 geometries, enough
  // for the 4097 asked for below.
  for (u16 w = 1; w <= 12; ++w)
    for (u16 h = 1; h <= 12; ++h)
      for (u16 dx = 0; dx < w; ++dx)
        for (u16 dy = 0; dy < h; ++dy) {
          if (keys.size() == count) return keys;
          // The running number serves as a made-up hash, so that each key passes the geometry test
          // but isn't expected to match the VRAM. As dx is below w, the region from 128 - dx
          // always includes texel 128.
          keys.push_back(page_key(DUCK_FORMAT_C16, keys.size() + 1, 0, u16(128 - dx), u16(128 - dy), w, h, 0));
        }
  return keys;
}

TEST(DuckTextureMatch, PageBudget) {
  std::vector<u16> vram = make_vram(3);
  const HdTextureDrawQuery q = query(vram, 256, 0, DUCK_FORMAT_C16, 128, 128, 128, 128);
  const std::string line = "[texture-pack] page candidate geometry/hash budget exceeded; using native texture\n";
  struct Row {
    const char* name;
    std::vector<DuckTextureKey> keys;
    int want;
  };
  // Full-width regions 256 down to 222 rows tall: the first 34 hash 4,169,216
  // bytes, the 35th passes 4 MiB.
  std::vector<DuckTextureKey> big;
  // A full-width row takes 256 * 2 = 512 bytes. The 35th region adds 222 * 512 = 113,664 bytes,
  // for a total of 4,282,880 against the limit of 4,194,304.
  for (u16 i = 0; i < 35; ++i) big.push_back(page_key(DUCK_FORMAT_C16, i + 1, 0, 0, 0, 256, u16(256 - i), 0));
  const Row rows[] = {
      {"4096 geometries", page_geometries(DUCK_PAGE_CANDIDATE_LIMIT), 0},
      {"4097 geometries", page_geometries(DUCK_PAGE_CANDIDATE_LIMIT + 1), -1},
      {"34 large regions", std::vector<DuckTextureKey>(big.begin(), big.end() - 1), 0},
      {"35 large regions", big, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    for (const DuckTextureKey& k : r.keys) touch(dir.path() / "replacements" / file_name(k));
    Pack p(dir.str());
    // Guards the premise of the row: if a name were rejected, the pack would hold fewer candidates
    // and the budget would be met for the wrong reason.
    ASSERT_EQ(p.pack->entries.size(), r.keys.size());
    DuckTextureMatch m;
    // The capture spans all three calls, so the comparison below also shows that the warning is
    // printed once, although two of them run over the budget.
    testing::internal::CaptureStderr();
    EXPECT_EQ(duck_texture_pack_match_draw(p.pack, &q, 0, &m), r.want);
    // Cached rectangles cost nothing against the byte budget: forget them so
    // the other flag meets the same budget.
    p.pack->rect_hashes.clear();
    EXPECT_EQ(duck_texture_pack_match_draw(p.pack, &q, 1, &m), r.want);
    p.pack->rect_hashes.clear();
    EXPECT_EQ(duck_texture_pack_match_draw(p.pack, &q, 0, &m), r.want);  // from the memo
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(p.pack->rect_hashes.empty());
    // The semi-transparency flag is part of what a memo stands for: two flags give two memos, and
    // the third call adds none. An exceeded budget is remembered like any other answer.
    EXPECT_EQ(p.pack->memos.size(), 2u);
    if (r.want == -1) {
      EXPECT_EQ(err, line);
      EXPECT_EQ(std::string(p.pack->notes), "page candidate geometry/hash budget exceeded");
      EXPECT_EQ(p.pack->ignored_count, 1u);
      EXPECT_TRUE(p.pack->page_budget_warned);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(p.pack->ignored_count, 0u);
    }
  }
}

// Memos and rectangle hashes are derived data: over a random run of uploads,
// VRAM writes and draws, every answer equals that of a second pack given only
// the first one's uploads just before the draw.
TEST(DuckTextureMatch, CachesNeverOutliveWhatTheyDependOn) {
  std::vector<u16> vram = make_vram(11);
  // Keeps the starting contents so that later writes can put blocks back and let the names in the
  // pack match again.
  const std::vector<u16> original = vram;
  const u64 n = vram.size();
  // Entries from the VRAM as it starts: uploads and page regions in the
  // 4-bit page at x 0 and the 16-bit page at x 256, CLUT at (0, 500).
  const HdTextureDrawQuery base = query(vram, 0, 0, DUCK_FORMAT_P4, 0, 0, 0, 0, 0, 500);
  const u64 clut = pal(base, 0, 15);
  const Rect up[] = {{0, 0, 32, 32}, {32, 0, 32, 32}, {256, 0, 64, 64}};
  TempDir dir;
  // Each 4-bit upload gets a full-size file and a smaller opaque one inside it. For the first
  // upload both are opaque, so a draw within the smaller region is ambiguous; for the second the
  // full one is semi-transparent and the flag decides.
  for (int i = 0; i < 2; ++i) {
    const Rect& u = up[i];
    const u64 h = duck_texture_hash_rect(vram.data(), n, u.x, u.y, u.w, u.h);
    touch(dir.path() / "replacements" / file_name(upload_key(h, clut, 32, 32, 0, 0, 128, 32, u8(i))));
    touch(dir.path() / "replacements" / file_name(upload_key(h, clut, 32, 32, 64, 16, 64, 16)));
  }
  {
    DuckTextureKey k = upload_key(duck_texture_hash_rect(vram.data(), n, 256, 0, 64, 64), 0, 64, 64, 0, 0, 64, 64);
    // The helper makes P4 keys, so the format and the last palette entry are changed to those of a
    // 16-bit key, which has no palette.
    k.format = DUCK_FORMAT_C16;
    k.palette_last = 0;
    touch(dir.path() / "replacements" / file_name(k));
  }
  // Page offsets are in texels: 8 halfwords into the 4-bit page are 32 texels and 16 halfwords are
  // 64. In the 16-bit page a texel is one halfword, so column 260 is simply offset 4.
  touch(dir.path() / "replacements" /
        file_name(page_key(DUCK_FORMAT_P4, duck_texture_hash_rect(vram.data(), n, 8, 8, 16, 16), clut, 32, 8, 64, 16, 15)));
  touch(dir.path() / "replacements" /
        file_name(page_key(DUCK_FORMAT_C16, duck_texture_hash_rect(vram.data(), n, 260, 4, 32, 32), 0, 4, 4, 32, 32, 0)));
  // Pack a keeps its caches throughout the run, while b is given a's uploads before each draw and
  // has to work out its answer from them.
  Pack a(dir.str()), b(dir.str());
  ASSERT_EQ(a.pack->entries.size(), 7u);

  std::vector<HdTextureDrawQuery> draws;
  for (u8 u : {0, 40, 70, 100, 130, 200})
    for (u8 v : {0, 9, 20})
      draws.push_back(query(vram, 0, 0, DUCK_FORMAT_P4, u, u8(u + 20), v, u8(v + 6), 0, 500));
  for (u8 u : {0, 5, 20})
    for (u8 v : {0, 6, 30}) draws.push_back(query(vram, 256, 0, DUCK_FORMAT_C16, u, u8(u + 20), v, u8(v + 20)));

  // The seed is fixed, so a failing step number can be reached again. Of ten operations, two track
  // an upload, two write to VRAM and six draw.
  std::mt19937 rng(12345);
  int matches = 0;
  for (int step = 0; step < 4000; ++step) {
    const u32 op = rng() % 10;
    if (op < 2) {
      const Rect& u = up[rng() % 3];
      duck_texture_pack_track_upload(a.pack, u.x, u.y, u.w, u.h, vram.data(), n);
    } else if (op < 4) {
      // A write: scrambles or restores a small block (sometimes the CLUT).
      const u32 x = rng() % 2 ? rng() % 330 : rng() % 24, y = rng() % 2 ? rng() % 70 : 500;
      const u32 w = 1 + rng() % 8, h = 1 + rng() % 4;
      const bool restore = rng() % 2;
      for (u32 yy = y; yy < y + h && yy < 512; ++yy)
        for (u32 xx = x; xx < x + w; ++xx)
          vram[yy * 1024 + xx] = restore ? original[yy * 1024 + xx] : u16(rng());
      // Has to follow the write with the same rectangle: it is how the pack learns that VRAM
      // changed, and without it a would go on answering from old hashes.
      duck_texture_pack_invalidate(a.pack, x, y, w, h);
    } else {
      const HdTextureDrawQuery& q = draws[rng() % draws.size()];
      const int semi = int(rng() % 2);
      ASSERT_EQ(duck_texture_pack_copy_tracking(b.pack, a.pack), 1);
      // The copy brings the uploads but no caches, and also drops what b gathered during its
      // previous draw. Otherwise b could repeat the same stale answer as a.
      ASSERT_TRUE(b.pack->memos.empty() && b.pack->rect_hashes.empty());
      DuckTextureMatch ma, mb;
      const int ra = duck_texture_pack_match_draw(a.pack, &q, semi, &ma);
      const int rb = duck_texture_pack_match_draw(b.pack, &q, semi, &mb);
      ASSERT_EQ(ra, rb) << "step " << step;
      ASSERT_EQ(ma.id, mb.id) << "step " << step;
      ASSERT_EQ(ma.origin_u, mb.origin_u);
      ASSERT_EQ(ma.origin_v, mb.origin_v);
      matches += ra == 1;
      if (step % 64 == 0) {
        expect_derived_tracking(a.pack);
        expect_derived_tracking(b.pack);
      }
    }
  }
  // Makes sure the run found real matches; two packs that agreed on nothing but misses would prove
  // little.
  EXPECT_GT(matches, 50);
  EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, a.pack), 0);
  EXPECT_EQ(duck_texture_pack_copy_tracking(b.pack, nullptr), 0);
}

}  // namespace
