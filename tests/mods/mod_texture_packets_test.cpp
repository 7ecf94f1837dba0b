// Texture-packet regions on a booted machine: their allocation limits, the
// bank id of a packet at the edges of a region, and the precision trailer
// whose values are checked one by one and refused as a whole.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "mods/mod_runtime_hooks.h"
#include "mods/mod_services.h"
#include "support/guest_machine.h"

namespace {

// Checks how texture packets in specially allocated guest memory are recognised and decoded. Tests
// allocate regions, then pass packet addresses to the lookup under test: the bank id is read from
// a word array supplied by the caller, while the precision values are read from guest memory,
// where a helper has written them. Both lookups depend on the address lying in a region with
// enough room behind it. The machine must be booted before anything is allocated, and the regions
// are cleared around each test.
constexpr u32 kTexturedTriangle = 0x34000000;  // command bits 31..26 = 13

class TexturePacketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    mod_texture_packet_regions_reset_for_tests();
  }
  void TearDown() override { mod_texture_packet_regions_reset_for_tests(); }

  // A 9-word packet naming bank 0xBBAA: low byte in word 3, high byte in word 6.
  static std::vector<u32> packet(u32 command = kTexturedTriangle) {
    // The two top bytes combine as 0xBB << 8 | 0xAA. The low halves are filled with nonzero values
    // so that a decoder picking the wrong bits returns a different id.
    std::vector<u32> w(9, 0);
    w[0] = command;
    w[3] = 0xAA000000 | 0x1234;
    w[6] = 0xBB000000 | 0x5678;
    return w;
  }

  // Follows the 36-byte packet: the magic word at 36, three perspective floats at 40 to 51 and six
  // coordinates at 52 to 75, 76 bytes in total. The bit casts store the exact patterns, so NaN and
  // -0 reach guest memory unchanged.
  void write_trailer(u32 address, const float (&persp)[3], const float (&xy)[6]) {
    psx_mod_write_word(address + 36, kModTexturePacketTrailerMagic);
    for (u32 i = 0; i < 3; ++i) psx_mod_write_word(address + 40 + 4 * i, std::bit_cast<u32>(persp[i]));
    for (u32 i = 0; i < 6; ++i) psx_mod_write_word(address + 52 + 4 * i, std::bit_cast<u32>(xy[i]));
  }

  GuestMachine m;
};

TEST_F(TexturePacketsTest, RegionsNeedFortyBytesAndStopAtSixteen) {
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 3), 0u) << "the arena refuses the alignment";
  // The two refused requests above must not have used up a slot, or this loop would fail before
  // reaching capacity.
  for (u32 i = 0; i < kModTexturePacketRegionCapacity; ++i) {
    const u32 address = psx_mod_alloc_texture_packet_memory(40, 4);
    ASSERT_NE(address, 0u) << i;
    EXPECT_GE(address, 0x80800000u);
  }
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << "17th region";
}

TEST_F(TexturePacketsTest, BankIdOnlyInsideARegion) {
  // With 100 bytes, the last start for a 36-byte packet is offset 64, since 64 + 36 = 100; offset
  // 65 would end at 101.
  const u32 region = psx_mod_alloc_texture_packet_memory(100, 4);
  ASSERT_NE(region, 0u);
  const std::vector<u32> good = packet();
  struct Case {
    const char* name;
    u32 address;
    std::vector<u32> words;
    u32 count;
    u32 bank;
  } cases[] = {
      {"region start", region, good, 9, 0xBBAA},
      {"physical alias", region & 0x1FFFFFFF, good, 9, 0xBBAA},
      {"last 36 bytes", region + 100 - 36, good, 9, 0xBBAA},
      {"one byte past", region + 100 - 35, good, 9, 0},
      {"before the region", region - 4, good, 9, 0},
      {"other memory", 0x80010000, good, 9, 0},
      {"8 words", region, good, 8, 0},
      {"command 0x30", region, packet(0x30000000), 9, 0},
      {"command 0x37", region, packet(0x37FFFFFF), 9, 0xBBAA},
      {"command 0x38", region, packet(0x38000000), 9, 0},
  };
  // The words are never written to guest memory here, so the address only decides membership.
  // Commands count by their top six bits: 0x34 to 0x37 give 13, 0x30 gives 12 and 0x38 gives 14.
  // Masking with 0x1FFFFFFF drops the segment bits, and the alias must still match.
  for (const Case& c : cases) EXPECT_EQ(mod_texture_packet_bank(c.address, c.words.data(), c.count), c.bank) << c.name;
  EXPECT_EQ(mod_texture_packet_bank(region, nullptr, 9), 0u);
}

TEST_F(TexturePacketsTest, PrecisionTrailerIsTakenWholeOrNotAtAll) {
  // A packet with its trailer takes 76 bytes and would fit in 79, so the refusal shows that the
  // minimum of 80 applies to the region itself.
  const u32 small = psx_mod_alloc_texture_packet_memory(79, 4);
  // Offset 4 is the last that fits, as 4 + 76 = 80; offset 8 would end at 84.
  const u32 region = psx_mod_alloc_texture_packet_memory(80, 4);
  ASSERT_NE(small, 0u);
  ASSERT_NE(region, 0u);
  const float inf = std::numeric_limits<float>::infinity();
  // NaN compares false with everything, so a check that only refuses values below or above the
  // limits would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Perspective must be above 0 and at most 1: 1.0 sits on the limit and 1e-30 is tiny but still
  // positive. Coordinates may reach 2048 in either direction, inclusive.
  const float ok_p[3] = {1.0f, 0.5f, 1e-30f};
  const float ok_xy[6] = {2048.0f, -2048.0f, 0.25f, -0.5f, 100.0f, 3.0f};
  struct Case {
    const char* name;
    u32 address;
    float p[3];
    float xy[6];
    int result;
  } cases[] = {
      {"accepted", region, {1.0f, 0.5f, 1e-30f}, {2048.0f, -2048.0f, 0.25f, -0.5f, 100.0f, 3.0f}, 1},
      {"last 76 bytes", region + 4, {1.0f, 0.5f, 1e-30f}, {2048.0f, -2048.0f, 0.25f, -0.5f, 100.0f, 3.0f}, 1},
      {"one word past", region + 8, {1.0f, 0.5f, 1e-30f}, {2048.0f, -2048.0f, 0.25f, -0.5f, 100.0f, 3.0f}, 0},
      {"region under 80 bytes", small, {1.0f, 0.5f, 1e-30f}, {0, 0, 0, 0, 0, 0}, 0},
      {"perspective 0", region, {1.0f, 0.0f, 1.0f}, {0, 0, 0, 0, 0, 0}, 0},
      {"perspective -0", region, {-0.0f, 1.0f, 1.0f}, {0, 0, 0, 0, 0, 0}, 0},
      {"perspective 1.5", region, {1.0f, 1.0f, 1.5f}, {0, 0, 0, 0, 0, 0}, 0},
      {"perspective just above 1", region, {std::nextafter(1.0f, 2.0f), 1.0f, 1.0f}, {0, 0, 0, 0, 0, 0}, 0},
      {"perspective NaN", region, {nan, 1.0f, 1.0f}, {0, 0, 0, 0, 0, 0}, 0},
      {"coordinate 2048.5", region, {1.0f, 1.0f, 1.0f}, {0, 0, 0, 0, 0, 2048.5f}, 0},
      {"coordinate -2048.5", region, {1.0f, 1.0f, 1.0f}, {-2048.5f, 0, 0, 0, 0, 0}, 0},
      {"coordinate infinite", region, {1.0f, 1.0f, 1.0f}, {0, 0, inf, 0, 0, 0}, 0},
      {"coordinate NaN", region, {1.0f, 1.0f, 1.0f}, {0, 0, 0, nan, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    // Rewritten for each case because the addresses overlap and earlier rows leave bad values
    // behind.
    write_trailer(c.address, c.p, c.xy);
    // None of the accepted values is -7, so a match below proves that the output was written.
    float p[3] = {-7, -7, -7}, xy[6] = {-7, -7, -7, -7, -7, -7};
    EXPECT_EQ(mod_texture_packet_precision(c.address, p, xy), c.result) << c.name;
    if (c.result == 1) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], ok_p[i]) << c.name;
      for (int i = 0; i < 6; ++i) EXPECT_EQ(xy[i], ok_xy[i]) << c.name;
    }
  }
  // Without the magic word there is no trailer.
  write_trailer(region, ok_p, ok_xy);
  // Flips one bit of the magic over values that were accepted in the first row, leaving the magic
  // as the only reason to refuse.
  psx_mod_write_word(region + 36, kModTexturePacketTrailerMagic ^ 1);
  float p[3], xy[6];
  EXPECT_EQ(mod_texture_packet_precision(region, p, xy), 0);
}

}  // namespace
