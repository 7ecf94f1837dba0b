/*
 * Runs one emit routine through a cursor twice, first to count bytes and then to fill a buffer of
 * that size, and checks that both passes agree. Values are laid down low byte first with no
 * padding. A write that does not fit is refused whole and leaves the cursor usable.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gpu/pst_cursor.h"

namespace {

// A section mixing both widths, as device emit routines do.
int emit_sample(PstCursor* c, void*) {
  // The chain stops at the first refused write; in full it takes 4 + 2 + 4 + 2 = 12 bytes.
  return pst_w_u32(c, 0x11223344u) && pst_w_u16(c, 0xBEEF) && pst_w_i32(c, -2) && pst_w_u16(c, 7);
}

}  // namespace

TEST(PstCursor, CountingAndWritingPassesAgree) {
  u32 size = pst_section_size(emit_sample, nullptr);
  EXPECT_EQ(size, 12u);
  std::vector<u8> buf(size, 0xCC);
  ASSERT_EQ(pst_section_write(emit_sample, nullptr, buf.data()), 1);
  const std::vector<u8> expected = {0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE, 0xFE, 0xFF, 0xFF, 0xFF, 0x07, 0x00};
  EXPECT_EQ(buf, expected);
}

TEST(PstCursor, NullBufferOnlyCounts) {
  EXPECT_EQ(pst_section_write(emit_sample, nullptr, nullptr), 1);
}

TEST(PstCursor, ShortBufferRefusesWithoutCounting) {
  u8 buf[3] = {0, 0, 0};
  PstCursor c{buf, buf + 3, 0};
  EXPECT_EQ(pst_w_u32(&c, 0xAABBCCDDu), 0);
  EXPECT_EQ(c.size, 0u);
  EXPECT_EQ(c.cur, buf);
  // Two bytes still fit in the three left, because the refused write moved nothing.
  EXPECT_EQ(pst_w_u16(&c, 0x1234), 1);
  EXPECT_EQ(c.size, 2u);
  EXPECT_EQ(buf[0], 0x34);
  EXPECT_EQ(buf[1], 0x12);
  PstCursor no_end{buf, nullptr, 0};
  EXPECT_EQ(pst_w_u16(&no_end, 1), 0);
}
