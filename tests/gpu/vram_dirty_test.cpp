// VRAM dirty rows: the row mask, its exact flag and the tracking switch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/vram_dirty.h"

namespace {

// Checks the dirty-row mask, which holds one bit per VRAM row in 64-bit words, by marking rows
// through the different entry points and comparing single bits, the row count and the any flag.
// The tracking state is global, so the fixture switches it on and clears it before a test, in that
// order because switching on marks every row, and switches it off afterwards.
bool row_set(int row) { return (gpu_vram_dirty_mask()[row / 64] >> (row % 64)) & 1; }

class VramDirty : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
  }
  void TearDown() override { gpu_vram_dirty_set_tracking(0); }
};

TEST_F(VramDirty, SwitchingOnMarksEverythingUntilCleared) {
  gpu_vram_dirty_set_tracking(0);
  gpu_vram_dirty_set_tracking(1);
  EXPECT_EQ(gpu_vram_dirty_tracking(), 1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
  EXPECT_EQ(gpu_vram_dirty_any(), 0);
}

TEST_F(VramDirty, RowsWrapAtTheBottom) {
  gpu_vram_dirty_mark_row_impl(511);
  gpu_vram_dirty_mark_rows(510, 3);
  // Row 511 is marked twice but counted once, so rows 510, 511 and 0 give 3.
  EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
  EXPECT_TRUE(row_set(510) && row_set(511) && row_set(0));
  EXPECT_FALSE(row_set(1));
  gpu_vram_dirty_mark_rect(5, 600, 10, 2);  // y wraps like any VRAM row
  // Row 600 wraps to 600 - 512 = 88.
  EXPECT_TRUE(row_set(88) && row_set(89));
  EXPECT_EQ(gpu_vram_dirty_row_count(), 5);
}

struct BulkCase {
  const char* name;
  void (*mark)();
  int rows;  // row count afterwards
};

TEST_F(VramDirty, LargeAndEmptyMarks) {
  // A negative count marks everything, while a count of 0 marks nothing. The 511-row rectangle
  // starts at row 1 and so leaves just row 0 unmarked.
  const BulkCase cases[] = {
      {"rect full height", [] { gpu_vram_dirty_mark_rect(0, 0, 1024, 512); }, 512},
      {"rect zero width", [] { gpu_vram_dirty_mark_rect(0, 0, 0, 10); }, 0},
      {"rect zero height", [] { gpu_vram_dirty_mark_rect(0, 7, 10, 0); }, 0},
      {"rows count 512", [] { gpu_vram_dirty_mark_rows(3, 512); }, 512},
      {"rows negative count", [] { gpu_vram_dirty_mark_rows(3, -1); }, 512},
      {"rows count 0", [] { gpu_vram_dirty_mark_rows(3, 0); }, 0},
      {"mark all", [] { gpu_vram_dirty_mark_all(); }, 512},
      {"rect 511 rows", [] { gpu_vram_dirty_mark_rect(0, 1, 4, 511); }, 511},
  };
  for (const auto& c : cases) {
    gpu_vram_dirty_clear();
    c.mark();
    EXPECT_EQ(gpu_vram_dirty_row_count(), c.rows) << c.name;
    EXPECT_EQ(gpu_vram_dirty_any(), c.rows > 0 ? 1 : 0) << c.name;
  }
}

TEST_F(VramDirty, TrackingOffIgnoresMarksAndClears) {
  gpu_vram_dirty_mark_row_impl(4);
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
  EXPECT_FALSE(row_set(4));  // switching off clears the mask
  gpu_vram_dirty_mark_rows(10, 2);
  gpu_vram_dirty_mark_rect(0, 10, 4, 4);
  gpu_vram_dirty_mark_all();
  EXPECT_FALSE(row_set(10));
  gpu_vram_dirty_mark_row_impl(9);  // the raw marker does not look at the switch
  gpu_vram_dirty_clear();           // and a clear while off changes nothing
  EXPECT_TRUE(row_set(9));
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  // With tracking off the count is the full 512 whatever the mask holds, here only row 9, so a
  // reader treats all of VRAM as changed.
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

TEST(VramDirtyVerify, ReadsTheSwitchOnceOnFirstUse) {
  struct Case {
    const char* value;
    int expect;
  } const cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}, {"on", 1}};
  for (const auto& c : cases) {
    // The switch is read once per process, so each case runs in a child process of its own. The
    // child reads it, turns the variable to the opposite and reads again, and exits with 0 only if
    // the first answer was right and the second is the same.
    EXPECT_EXIT(
        {
          if (c.value)
            setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
          else
            unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
          const int first = gpu_vram_dirty_verify_enabled();
          setenv("PSX_NET_VRAM_DIRTY_VERIFY", first ? "0" : "1", 1);
          std::exit(first == c.expect && gpu_vram_dirty_verify_enabled() == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
