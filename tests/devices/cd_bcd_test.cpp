// Binary-coded decimal as disc headers and drive replies spell it, pinned by
// hand-written values so the tests that build sectors and commands with it
// can trust it.
#include "devices/cdrom/cd_bcd.h"

#include <gtest/gtest.h>

namespace {

TEST(CdBcd, EncodesEachDecimalDigitInItsNibble) {
  struct Row {
    u32 value;
    u8 bcd;
  };
  const Row rows[] = {{0, 0x00}, {1, 0x01}, {9, 0x09}, {10, 0x10}, {19, 0x19}, {59, 0x59}, {74, 0x74}, {99, 0x99}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(cd_bcd(r.value), r.bcd);
    EXPECT_EQ(cd_from_bcd(r.bcd), r.value);
  }
}

// Digits above 9 come from the guest as they are; they decode by the same
// arithmetic (tens times ten plus units) instead of being refused.
TEST(CdBcd, DecodesDigitsAboveNineByTheDriveArithmetic) {
  struct Row {
    u8 bcd;
    u32 value;
  };
  const Row rows[] = {{0x0A, 10}, {0x0F, 15}, {0x1A, 20}, {0xA0, 100}, {0xFF, 165}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bcd);
    EXPECT_EQ(cd_from_bcd(r.bcd), r.value);
  }
}

TEST(CdBcd, SectorCountsBecomeMinuteSecondFrame) {
  struct Row {
    u32 sectors;
    u8 msf[3];
  };
  const Row rows[] = {
      {0, {0x00, 0x00, 0x00}},
      {74, {0x00, 0x00, 0x74}},       // last frame of a second
      {75, {0x00, 0x01, 0x00}},       // first frame of the next
      {150, {0x00, 0x02, 0x00}},      // sector 0 of a disc
      {4499, {0x00, 0x59, 0x74}},     // last frame of a minute
      {4500, {0x01, 0x00, 0x00}},     // first frame of the next
      {449999, {0x99, 0x59, 0x74}},   // the last time two digits can spell
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sectors);
    u8 out[3] = {0xEE, 0xEE, 0xEE};
    cd_sectors_to_bcd_msf(r.sectors, out);
    EXPECT_EQ(out[0], r.msf[0]);
    EXPECT_EQ(out[1], r.msf[1]);
    EXPECT_EQ(out[2], r.msf[2]);
  }
}

}  // namespace
