// Guest memory services on a booted machine: reads through the bus, host
// stores, code words seen by code tracking, the arena forwards and the
// bounds of the RAM copy at both RAM sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/code_tracking.h"
#include "core/memory.h"
#include "mods/mod_services.h"
#include "support/guest_machine.h"

namespace {

class ModGuestMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { m.boot(); }
  // The RAM size request outlives the machine object, so it is withdrawn and then applied; without
  // the second step the 8 MB size could stay in force for the next test.
  void TearDown() override {
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
  }
  GuestMachine m;
};

// Fixes the little-endian layout. 0x8899AABB is stored as BB AA 99 88, so the half at offset 2 is
// 0x8899. Writing 0xF00D at offset 0 and 0x7E at offset 2 then leaves 0D F0 7E 88, read back as
// 0x887EF00D.
TEST_F(ModGuestMemoryTest, ReadsAndWritesGoThroughTheBusAtEveryWidth) {
  psx_mod_write_word(0x80001000, 0x8899AABB);
  EXPECT_EQ(psx_mod_read_word(0xA0001000), 0x8899AABBu) << "KSEG1 sees the KSEG0 store";
  EXPECT_EQ(psx_mod_read_half(0x80001002), 0x8899u) << "zero-extended";
  EXPECT_EQ(psx_mod_read_byte(0x80001003), 0x88u) << "zero-extended";
  psx_mod_write_half(0x00001000, 0xF00D);
  psx_mod_write_byte(0x80001002, 0x7E);
  EXPECT_EQ(psx_mod_read_word(0x80001000), 0x887EF00Du);
  EXPECT_EQ(memory_get_ram_ptr()[0x1000], 0x0D);
}

TEST_F(ModGuestMemoryTest, CodeWordIsStoredAndMarkedAsCode) {
  // Taken before the store, because the check is only that the generation has moved, not by how
  // much.
  const u32 generation = g_dirty_ram_code_gen;
  psx_mod_write_code_word(0x80012344, 0x03E00008);
  EXPECT_EQ(psx_mod_read_word(0x00012344), 0x03E00008u);
  EXPECT_NE(g_dirty_ram_code_gen, generation) << "compiled-code checks see new code";
  EXPECT_TRUE(dirty_ram_is_dirty(0x00012344));
}

TEST_F(ModGuestMemoryTest, ArenaForwardsGiveArenaAddresses) {
  const u32 a = psx_mod_alloc_guest_memory(16, 16);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a & 0xFFF00000u, 0x9F000000u);
  const u32 d = psx_mod_alloc_gpu_dma_memory(64, 4);
  ASSERT_NE(d, 0u);
  // 0x80800000 is the first KSEG0 address past 8 MB, so the block lies outside main RAM at either
  // size.
  EXPECT_GE(d, 0x80800000u);
  EXPECT_EQ(psx_mod_alloc_guest_memory(16, 3), 0u) << "alignment not a power of two";
}

TEST_F(ModGuestMemoryTest, DmaWriteRamNeedsWordAlignment) {
  const u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(psx_mod_dma_write_ram(0x80002000, bytes, 8, -1), 1);
  EXPECT_EQ(psx_mod_read_word(0x80002004), 0x08070605u);
  // The address is even but not a multiple of four, so half-word alignment is not enough.
  EXPECT_EQ(psx_mod_dma_write_ram(0x80002002, bytes, 8, -1), 0);
}

// Checks each result and then the whole of RAM, so a refused write must leave every byte as it was
// and an accepted one must touch nothing outside its range.
TEST_F(ModGuestMemoryTest, HostWriteRamStaysInsideActiveRam) {
  for (const bool eight_mb : {false, true}) {
    psx_mod_set_main_ram_8mb(eight_mb ? 1 : 0);
    psx_ram_apply_size_request();
    // Read only after the request is applied, since every boundary address in the table is worked
    // out from it.
    const u32 ram = g_psx_ram_size;
    ASSERT_EQ(ram, eight_mb ? PSX_RAM_SIZE_8MB : PSX_RAM_SIZE_2MB);
    std::vector<u8> bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(0xA0 + i);
    // With 2 MB, seven bytes from 0x801FFFF9 end on the last byte and from 0x801FFFFA go one past
    // it. In the wrapping case 0x10 + 0xFFFFFFF0 is 0 in 32 bits, so a bounds check that only
    // compared the sum with the RAM size would let it through.
    struct Case {
      const char* name;
      u32 address;
      const void* data;
      u32 length;
      int result;
    } cases[] = {
        {"ends at the last RAM byte", 0x80000000 + ram - 7, bytes.data(), 7, 1},
        {"ends one byte past RAM", 0x80000000 + ram - 6, bytes.data(), 7, 0},
        {"starts at the RAM size", 0x80000000 + ram, bytes.data(), 1, 0},
        {"KSEG1 alias", 0xA0000000 + ram - 4, bytes.data(), 4, 1},
        {"physical address", 0x00000010, bytes.data(), 16, 1},
        {"first unmapped segment", 0xC0000000, bytes.data(), 1, 0},
        {"length 0 with no bytes", 0x80000000, nullptr, 0, 1},
        {"null bytes with a length", 0x80000000, nullptr, 1, 0},
        {"length wraps the address", 0x80000010, bytes.data(), 0xFFFFFFF0u, 0},
    };
    for (const Case& c : cases) {
      // Copied anew for each case, because the bytes written by earlier cases stay in RAM.
      std::vector<u8> before(memory_get_ram_ptr(), memory_get_ram_ptr() + ram);
      EXPECT_EQ(psx_mod_host_write_ram(c.address, c.data, c.length), c.result) << c.name << " " << ram;
      const u32 physical = c.address & 0x1FFFFFFF;
      for (u32 i = 0; i < ram; ++i) {
        // The test i >= physical must come first: the subtraction is unsigned and would wrap for
        // addresses below the start.
        const bool written = c.result == 1 && i >= physical && i - physical < c.length;
        const u8 expected = written ? bytes[i - physical] : before[i];
        if (memory_get_ram_ptr()[i] != expected) {
          ADD_FAILURE() << c.name << ": byte " << i << " at RAM size " << ram;
          break;
        }
      }
    }
  }
}

}  // namespace
