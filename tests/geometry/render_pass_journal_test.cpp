// VRAM write policy of a render pass and the journal that saves what outside
// writes overwrite, rolled back newest first.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "geometry/render_pass_journal.h"

namespace {

// Width and height may be zero or negative; some rows below depend on that.
struct Rect {
  int x, y, w, h;
};

// Decision 0 means no journalling is needed, 1 means save the area first, and 2 means the write is
// refused. The rectangle is passed by pointer and comes back clipped to VRAM, so each row checks
// both.
TEST(RenderPassJournal, PolicyTable) {
  RenderPassJournal j{};
  // One journalled area covers columns 400 to 431 and rows 0 to 31. A write at 410,10 of 22 x 22
  // ends exactly on its edge and needs no second save; one row more ends at 33 and does.
  j.count = 1;
  j.x[0] = 400;
  j.y[0] = 0;
  j.w[0] = 32;
  j.h[0] = 32;
  RenderPassJournal full{};
  // Every entry is in use, so an outside write that would need a new one has to be refused.
  full.count = RENDER_PASS_JOURNAL_ENTRIES;
  RenderPassJournal broken{};
  broken.count = 5000;  // a count past the arrays reads as full
  struct Case {
    const char* what;
    const RenderPassJournal* journal;
    int allowed;
    Rect in;
    int decision;
    Rect out;
  } cases[] = {
      {"empty width", &j, 1, {400, 100, 0, 5}, 0, {400, 100, 0, 5}},
      {"empty height", &j, 1, {400, 100, 5, -1}, 0, {400, 100, 5, -1}},
      {"inside the pass", &j, 1, {0, 0, 320, 240}, 0, {0, 0, 320, 240}},
      {"outside: journal it", &j, 1, {400, 100, 16, 16}, 1, {400, 100, 16, 16}},
      {"one column past the pass", &j, 1, {305, 0, 16, 16}, 1, {305, 0, 16, 16}},
      {"journalling not allowed", &j, 0, {400, 100, 16, 16}, 2, {400, 100, 16, 16}},
      {"inside a journalled area", &j, 1, {410, 10, 22, 22}, 0, {410, 10, 22, 22}},
      {"one row past a journalled area", &j, 1, {410, 10, 22, 23}, 1, {410, 10, 22, 23}},
      {"clipped at the far edges", &j, 1, {1020, 510, 16, 16}, 1, {1020, 510, 4, 2}},
      {"negative origin clipped into the pass", &j, 0, {-10, -5, 20, 10}, 0, {0, 0, 10, 5}},
      {"wholly right of VRAM", &j, 1, {1024, 0, 5, 5}, 0, {1024, 0, 0, 5}},
      {"wholly left of VRAM", &j, 1, {-5, 0, 5, 5}, 0, {-5, 0, 0, 5}},
      {"huge width does not overflow", &j, 1, {1, 300, INT_MAX, 1}, 1, {1, 300, 1023, 1}},
      {"huge negative origin", &j, 1, {INT_MIN, 300, INT_MAX, 1}, 0, {INT_MIN, 300, 0, 1}},
      {"sixty-fourth entry exists", &full, 1, {400, 100, 16, 16}, 2, {400, 100, 16, 16}},
      {"broken count", &broken, 1, {400, 100, 16, 16}, 2, {400, 100, 16, 16}},
      {"no journal", nullptr, 1, {400, 100, 16, 16}, 2, {400, 100, 16, 16}},
  };
  for (const Case& c : cases) {
    // Work on a copy, since the call changes the rectangle in place.
    Rect r = c.in;
    // The pass area is 320 x 240 at the origin of a 1024 x 512 VRAM. Clipping x = 1020, w = 16
    // leaves 4 columns, and x = -10, w = 20 leaves 10 from column 0. With nothing left in x, the
    // width becomes 0 and x keeps its value. For w = INT_MAX at x = 1 the sum x + w would overflow
    // an int; the expected width is 1024 - 1 = 1023.
    EXPECT_EQ(render_pass_vram_policy(c.journal, 0, 0, 320, 240, 1024, 512, c.allowed, &r.x, &r.y, &r.w, &r.h),
              c.decision)
        << c.what;
    EXPECT_EQ(r.x, c.out.x) << c.what;
    EXPECT_EQ(r.y, c.out.y) << c.what;
    EXPECT_EQ(r.w, c.out.w) << c.what;
    EXPECT_EQ(r.h, c.out.h) << c.what;
  }
  int x = 0, y = 0, w = 1;
  // A missing coordinate pointer is refused with 2, even for a write that lies inside the pass.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, nullptr), 2);
}

// Builds a repeatable picture whose pixels vary from place to place, so that data restored to the
// wrong position shows up in a comparison.
std::vector<u16> pattern_vram() {
  std::vector<u16> v(1024 * 512);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<u16>(i * 2654435761u >> 7);
  return v;
}

// Does no clipping: the rectangle must lie within the 1024 x 512 picture.
void fill(std::vector<u16>& v, Rect r, u16 value) {
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) v[y * 1024 + x] = value;
  }
}

// Three areas are saved and overwritten in turn, then rolled back together and compared with the
// untouched copy.
TEST(RenderPassJournal, RollbackRestoresNewestFirst) {
  std::vector<u16> vram = pattern_vram();
  const std::vector<u16> original = vram;
  RenderPassJournal j{};
  // A is saved, written, then B overlapping A saves A's new pixels: only a
  // newest-first rollback ends with the original picture.
  const Rect a{400, 0, 16, 16}, b{408, 8, 16, 16}, edge{1008, 500, 16, 12};
  // The save has to come before the fill, because add copies the pixels as they are at that
  // moment. Its result is the index of the new entry.
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, a.x, a.y, a.w, a.h), 0);
  fill(vram, a, 0x1111);
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, b.x, b.y, b.w, b.h), 1);
  fill(vram, b, 0x2222);
  // This area ends exactly at column 1024 and row 512, so save and restore must reach the last
  // pixel of VRAM.
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, edge.x, edge.y, edge.w, edge.h), 2);
  fill(vram, edge, 0x3333);
  render_pass_journal_rollback(&j, vram.data(), 1024);
  EXPECT_EQ(j.count, 0);
  EXPECT_TRUE(vram == original);

  // Buffers are kept and reused; a smaller rectangle does not reallocate.
  u16* kept = j.buffer[0];
  // Rollback resets the count but keeps the buffers. The first one holds 16 x 16 = 256 pixels, so
  // the 4 x 4 save that follows fits and the pointer must not change.
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(j.capacity[0], 256u);
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 4, 4), 0);
  EXPECT_EQ(j.buffer[0], kept);
  render_pass_journal_free(&j);
  // Free covers all entries and not just those below count, which is already low at this point.
  for (int e = 0; e < RENDER_PASS_JOURNAL_ENTRIES; ++e) {
    EXPECT_EQ(j.buffer[e], nullptr);
    EXPECT_EQ(j.capacity[e], 0u);
  }
  EXPECT_EQ(j.count, 0);
}

// Fills the journal to its limit, then tries bad arguments one at a time, and last damages the
// journal's own fields.
TEST(RenderPassJournal, AddRefusals) {
  std::vector<u16> vram = pattern_vram();
  RenderPassJournal j{};
  for (int e = 0; e < RENDER_PASS_JOURNAL_ENTRIES; ++e) {
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, e, 0, 1, 1), e);
  }
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 1, 1, 1), -1);  // the 65th
  EXPECT_EQ(j.count, RENDER_PASS_JOURNAL_ENTRIES);
  // Empties the full journal, so that the refusals in the table come from their arguments and not
  // from a lack of room.
  render_pass_journal_rollback(&j, vram.data(), 1024);
  // The rectangle must satisfy x + w <= stride: 1023 + 1 = 1024 is accepted, 1023 + 2 is not.
  const struct {
    const char* what;
    const u16* vram;
    int stride;
    Rect r;
    int result;
  } cases[] = {
      {"last column fits", vram.data(), 1024, {1023, 0, 1, 1}, 0},
      {"one column past the stride", vram.data(), 1024, {1023, 0, 2, 1}, -1},
      {"width 0", vram.data(), 1024, {0, 0, 0, 1}, -1},
      {"height 0", vram.data(), 1024, {0, 0, 1, 0}, -1},
      {"negative x", vram.data(), 1024, {-1, 0, 1, 1}, -1},
      {"negative y", vram.data(), 1024, {0, -1, 1, 1}, -1},
      {"stride 0", vram.data(), 0, {0, 0, 1, 1}, -1},
      {"no VRAM", nullptr, 1024, {0, 0, 1, 1}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_pass_journal_add(&j, c.vram, c.stride, c.r.x, c.r.y, c.r.w, c.r.h), c.result) << c.what;
    // The accepted row leaves an entry behind; clearing the count lets every row start from an
    // empty journal.
    j.count = 0;
  }
  EXPECT_EQ(render_pass_journal_add(nullptr, vram.data(), 1024, 0, 0, 1, 1), -1);
  // A count damaged past the arrays refuses additions and rolls back nothing.
  j.count = 70;
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 1, 1), -1);
  // A negative count must be caught as well, as it would index in front of the arrays.
  j.count = -3;
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 1, 1), -1);
  const std::vector<u16> before = vram;
  j.count = 1;
  // Restoring 2000 pixels per row would run over into the following rows of a 1024-pixel stride.
  // The entry is skipped, yet the count still returns to 0.
  j.w[0] = 2000;  // an entry wider than the stride is skipped
  render_pass_journal_rollback(&j, vram.data(), 1024);
  EXPECT_TRUE(vram == before);
  EXPECT_EQ(j.count, 0);
  render_pass_journal_free(&j);
  // Free and rollback must both simply return on a null journal.
  render_pass_journal_free(nullptr);
  render_pass_journal_rollback(nullptr, vram.data(), 1024);
}

}  // namespace
