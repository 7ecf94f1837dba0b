// Named counters: rows found by pointer or by text, the frame stamp of the
// last addition, the overflow total once 128 rows are in use, and the
// snapshot the debug server lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_runtime_state.h"
#include "mods/mod_services.h"

namespace {

// The counter table and the frame clock are shared by the whole process, so each test starts from
// an empty table and hands the clock back afterwards.
class ModCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mod_counters_reset_for_tests();
    saved_frames_ = TrelvanV4::mod_runtime_vblank_frames();
  }
  void TearDown() override {
    mod_counters_reset_for_tests();
    // The accessor returns a reference, so this assignment writes the runtime's own clock.
    TrelvanV4::mod_runtime_vblank_frames() = saved_frames_;
  }
  uint64_t saved_frames_ = 0;
};

TEST_F(ModCountersTest, RowsAreFoundByPointerOrTextAndStampedWithTheFrame) {
  // The row keeps the pointer it was given, so the name has to outlive the row; a static array
  // does.
  static const char kHits[] = "hits";
  std::string same_text = "hits";  // another pointer with the same text
  TrelvanV4::mod_runtime_vblank_frames() = 10;
  psx_mod_counter_add(kHits, 3);
  TrelvanV4::mod_runtime_vblank_frames() = 11;
  // The largest 32-bit amount makes the sum 4294967298, which 32-bit arithmetic would wrap to 2.
  psx_mod_counter_add(same_text.c_str(), 0xFFFFFFFFu);
  psx_mod_counter_add(nullptr, 5);
  psx_mod_counter_add("", 5);
  ASSERT_EQ(mod_counter_count, 1u) << "null and empty names are ignored";
  EXPECT_EQ(g_mod_counters[0].name, kHits) << "the first caller's pointer is kept";
  EXPECT_EQ(g_mod_counters[0].value, 3u + 0xFFFFFFFFull) << "amounts are added as 64-bit";
  EXPECT_EQ(g_mod_counters[0].frame, 11u);
  EXPECT_EQ(mod_counter_overflow, 0u);
}

// A buffer that once found a row by its text and now holds another name
// names the counter it now holds.
TEST_F(ModCountersTest, ABufferReusedForAnotherNameFindsThatName) {
  static const char kFirst[] = "first";
  char buffer[16] = "first";
  psx_mod_counter_add(kFirst, 1);
  // The repeats give a lookup that remembers pointers the chance to tie this address to row 0; the
  // row ends at 1 + 3 = 4.
  for (int i = 0; i < 3; ++i) psx_mod_counter_add(buffer, 1);
  std::strcpy(buffer, "second");
  psx_mod_counter_add(buffer, 10);
  ASSERT_EQ(mod_counter_count, 2u);
  EXPECT_EQ(g_mod_counters[0].value, 4u);
  EXPECT_EQ(g_mod_counters[1].name, buffer);
  EXPECT_EQ(g_mod_counters[1].value, 10u);
  mod_counters_reset_for_tests();  // the second row names this stack buffer
}

TEST_F(ModCountersTest, TheNameAfterTheLastRowGoesToTheOverflowTotal) {
  std::vector<std::string> names;
  // One name more than the table holds. The strings are all built before c_str() is taken, because
  // a growing vector may move short strings and leave stored pointers dangling.
  for (u32 i = 0; i <= kModCounterCapacity; ++i) names.push_back("counter-" + std::to_string(i));
  // Row i gets i + 1, so each row has a value of its own: row 5 holds 6.
  for (u32 i = 0; i < kModCounterCapacity; ++i) psx_mod_counter_add(names[i].c_str(), i + 1);
  EXPECT_EQ(mod_counter_count, kModCounterCapacity);
  EXPECT_EQ(mod_counter_overflow, 0u) << "the last row is still a row";
  psx_mod_counter_add(names[kModCounterCapacity].c_str(), 7);
  // The same extra name counts both times, giving 7 + 2 = 9, and still gets no row.
  psx_mod_counter_add(names[kModCounterCapacity].c_str(), 2);
  EXPECT_EQ(mod_counter_count, kModCounterCapacity);
  EXPECT_EQ(mod_counter_overflow, 9u);
  psx_mod_counter_add(names[kModCounterCapacity - 1].c_str(), 1);
  EXPECT_EQ(g_mod_counters[kModCounterCapacity - 1].value, kModCounterCapacity + 1u)
      << "a full table still adds to its rows";

  // One slot longer than the table, so a write past the rows in use would show in the last slot.
  std::vector<const char*> out_names(kModCounterCapacity + 1, nullptr);
  std::vector<u64> values(kModCounterCapacity + 1, 0), frames(kModCounterCapacity + 1, 0);
  u64 overflow = 0;
  EXPECT_EQ(psx_mod_counters_snapshot(out_names.data(), values.data(), frames.data(),
                                      static_cast<int>(kModCounterCapacity + 1), &overflow),
            static_cast<int>(kModCounterCapacity));
  EXPECT_EQ(overflow, 9u);
  EXPECT_EQ(out_names[0], names[0].c_str());
  EXPECT_EQ(values[5], 6u);
  EXPECT_EQ(out_names[kModCounterCapacity], nullptr) << "nothing past the rows in use";
}

TEST_F(ModCountersTest, SnapshotCopiesAtMostMaxRowsAndAlwaysCountsAll) {
  const char* names[] = {"a", "b", "c"};
  for (const char* n : names) psx_mod_counter_add(n, 1);
  struct Case {
    // The requested maximum; -1 copies nothing, just as 0 does.
    int max;
    int copied;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}};
  for (const Case& c : cases) {
    const char* out[4] = {};
    u64 values[4] = {}, frames[4] = {};
    // The result is 3 whatever the maximum, and a null overflow pointer is accepted.
    EXPECT_EQ(psx_mod_counters_snapshot(out, values, frames, c.max, nullptr), 3) << c.max;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out[i], i < c.copied ? names[i] : nullptr) << "max " << c.max << " row " << i;
      EXPECT_EQ(values[i], i < c.copied ? 1u : 0u) << "max " << c.max << " row " << i;
    }
  }
}

}  // namespace
