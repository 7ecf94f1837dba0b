// Compatibility filters of word stores to RAM: kernel paths of one retail
// BIOS image that would clobber the vector area or re-arm a memory-card event
// block after the game has started. The image is recognised by its CRC-32,
// carried here by a test image record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/generated_code.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "guest_memory_fixture.h"

namespace {

constexpr u32 kFilteredImageCrc = 0x37157331u;

void activate_image_with_crc(u32 crc) {
  static PsxBiosImage image;
  static PsxBiosBackend backend;
  std::memset(&image, 0, sizeof(image));
  image.rom_size = 0x80000;
  image.rom_crc32 = crc;
  image.name = "TESTIMAGE";
  backend = PsxBiosBackend{};
  backend.image = &image;
  ASSERT_EQ(psx_bios_activate(&backend), 1);
}

// Makes the RAM copy of a kernel site equal to its ROM word.
void copy_site_from_rom(u32 ram_pc, u32 rom_pc) {
  u32 w = rom_pattern(rom_pc & 0x7FFFC);
  std::memcpy(memory_get_ram_ptr() + (ram_pc & 0x1FFFFC), &w, 4);
}

class CompatFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    boot_guest_memory();
    activate_image_with_crc(kFilteredImageCrc);
    fntrace_mark_game_started();
    g_debug_last_store_pc = 0;
  }
  void TearDown() override { g_debug_last_store_pc = 0; }

  // True when a word store from pc to address reached RAM.
  static bool store_lands(u32 pc, u32 address, u32 value = 0xC0FFEE00) {
    psx_host_write_word(address, 0x5EED);
    g_debug_last_store_pc = pc;
    psx_write_word(address, value);
    g_debug_last_store_pc = 0;
    return psx_read_word(address) == value;
  }
};

struct SiteCase {
  const char* what;
  u32 pc;
  u32 address;
  bool lands;
};

TEST_F(CompatFilterTest, StoresToWordZeroFromKnownSitesAreDropped) {
  for (u32 site : {0x56EB4u, 0x585E4u, 0x58788u, 0x59C50u}) copy_site_from_rom(site, site + 0xBFBE8000u);
  const SiteCase cases[] = {
      {"listed pc", 0x80012434, 0x80000000, false},
      {"listed pc KSEG1 alias of word 0", 0xBFC0D634, 0xA0000000, false},
      {"listed pc, other word", 0x80012434, 0x80000004, true},
      {"relocated site, kernel copy intact", 0x80056EB4, 0x00000000, false},
      {"relocated site 4", 0x80059C50, 0x80000000, false},
      {"unknown pc", 0x80012438, 0x80000000, true},
  };
  for (const SiteCase& c : cases) EXPECT_EQ(store_lands(c.pc, c.address), c.lands) << c.what;
}

TEST_F(CompatFilterTest, RelocatedSiteNeedsAnUnmodifiedKernelCopy) {
  copy_site_from_rom(0x80056EB4, 0xBFC3EEB4);
  EXPECT_FALSE(store_lands(0x80056EB4, 0x80000000));
  psx_host_write_word(0x80056EB4, 0x0BADC0DE);  // the kernel copy was patched
  EXPECT_TRUE(store_lands(0x80056EB4, 0x80000000));
}

TEST_F(CompatFilterTest, OtherImagesAndNarrowStoresAreNotFiltered) {
  copy_site_from_rom(0x80056EB4, 0xBFC3EEB4);
  activate_image_with_crc(0x12345678);
  EXPECT_TRUE(store_lands(0x80056EB4, 0x80000000));
  EXPECT_FALSE(store_lands(0x80012434, 0x80000000));  // listed pcs hold for any image
  g_debug_last_store_pc = 0x80012434;
  psx_write_half(0x80000000, 0x7777);
  g_debug_last_store_pc = 0;
  EXPECT_EQ(psx_read_half(0x80000000), 0x7777u);
}

TEST_F(CompatFilterTest, VectorAreaStoresFromF00NeedTheMatchingKernelWord) {
  u32 w = rom_pattern(0x10A00);
  std::memcpy(memory_get_ram_ptr() + 0xF00, &w, 4);
  EXPECT_FALSE(store_lands(0xF00, 0x8000000C));
  EXPECT_TRUE(store_lands(0xF00, 0x80000010));
  psx_host_write_word(0xF00, w ^ 1);
  EXPECT_TRUE(store_lands(0xF00, 0x8000000C));
}

// The memory-card event-block guard is behind a switch read once per process,
// so it is exercised in a re-executed child with the switch set.
TEST(CompatFilterDeathTest, CardEventBlockReArmIsDroppedWithTheSwitchOn) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        setenv("PSX_ORLITH_CARD_EVCB_PROTECT", "1", 1);
        boot_guest_memory();
        activate_image_with_crc(kFilteredImageCrc);
        fntrace_mark_game_started();
        copy_site_from_rom(0x1CE4, 0xBFC117E4);
        const u32 block = 0x80010000;
        psx_host_write_word(block - 4, 0xF0000011);
        psx_host_write_word(block, 0x4000);
        psx_host_write_word(block + 4, 0x100);
        psx_host_write_word(block + 8, 0x2000);
        g_debug_last_store_pc = 0x1CE4;
        psx_write_word(block, 0x2000);
        const bool dropped = psx_read_word(block) == 0x4000;
        psx_host_write_word(block + 4, 0x101);  // not a card event class
        psx_write_word(block, 0x2000);
        const bool landed = psx_read_word(block) == 0x2000;
        std::exit(dropped && landed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
