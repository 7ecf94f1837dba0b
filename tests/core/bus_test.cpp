// The memory bus decode: every region of the address map at each width, RAM
// mirrors at both RAM sizes, KSEG2 and the cache-control word, stores that
// are dropped, and cache isolation.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/icache.h"
#include "core/memory.h"
#include "devices/memcard.h"
#include "guest_memory_fixture.h"

namespace {

u32 read_width(u32 address, u32 width) {
  return width == 4 ? psx_read_word(address) : width == 2 ? psx_read_half(address) : psx_read_byte(address);
}

void write_width(u32 address, u32 value, u32 width) {
  if (width == 4) {
    psx_write_word(address, value);
  } else if (width == 2) {
    psx_write_half(address, value);
  } else {
    psx_write_byte(address, value);
  }
}

u32 low(u32 v, u32 width) { return width == 4 ? v : width == 2 ? (v & 0xFFFF) : (v & 0xFF); }

class BusTest : public testing::Test {
 protected:
  void SetUp() override {
    boot_guest_memory();
    memory_set_sr_ptr(nullptr);
    psx_cache_control_set(0);
    // Distinct bytes everywhere the decode can land.
    u8* ram = memory_get_ram_ptr();
    for (u32 i = 0; i < PSX_RAM_CAPACITY; i += 4) {
      u32 w = 0xA0000000u ^ i;
      std::memcpy(ram + i, &w, 4);
    }
    u8* sp = memory_get_scratchpad_ptr();
    for (u32 i = 0; i < PSX_SCRATCHPAD_SIZE; ++i) sp[i] = static_cast<u8>(0x40 + i);
  }
  void TearDown() override { boot_guest_memory(); }
};

// RAM word at a physical offset as SetUp filled it.
u32 ram_fill(u32 phys) { return 0xA0000000u ^ phys; }
u32 sp_fill(u32 off) {
  u32 v = 0;
  for (u32 i = 0; i < 4; ++i) v |= static_cast<u32>(static_cast<u8>(0x40 + off + i)) << (8 * i);
  return v;
}

struct ReadCase {
  const char* region;
  u32 address;
  u32 word;  // expected word; half and byte reads take its low bits at the address's byte offset
};

TEST_F(BusTest, ReadsDecodeEveryRegionAtEveryWidth) {
  const ReadCase cases[] = {
      {"RAM KUSEG", 0x00001230, ram_fill(0x1230)},
      {"RAM KSEG0", 0x80001230, ram_fill(0x1230)},
      {"RAM KSEG1", 0xA0001230, ram_fill(0x1230)},
      {"RAM last word", 0x801FFFFC, ram_fill(0x1FFFFC)},
      {"RAM mirror 2 MiB", 0x80201230, ram_fill(0x1230)},
      {"RAM mirror 6 MiB", 0x00601230, ram_fill(0x1230)},
      {"scratchpad", 0x1F800010, sp_fill(0x10)},
      {"scratchpad KSEG0", 0x9F800010, sp_fill(0x10)},
      {"scratchpad last word", 0x1F8003FC, sp_fill(0x3FC)},
      {"BIOS KSEG1", 0xBFC00100, rom_pattern(0x100)},
      {"BIOS KSEG0", 0x9FC00100, rom_pattern(0x100)},
      {"BIOS KUSEG", 0x1FC00100, rom_pattern(0x100)},
      {"BIOS last word", 0xBFC7FFFC, rom_pattern(0x7FFFC)},
      {"past BIOS", 0xBFC80000, 0},
      {"mod arena unused", 0x1F000000, 0xFFFFFFFF},
      {"expansion window", 0x1F400000, 0xFFFFFFFF},
      {"expansion window end", 0x1F7FFFFC, 0xFFFFFFFF},
      {"GPU-DMA arena unused", 0x00800000, 0},
      {"GPU-DMA arena KSEG0", 0x80FFFFFC, 0},
      {"between arenas", 0x01000000, 0},
      {"after scratchpad", 0x1F800400, 0},
      {"KSEG2", 0xC0000000, 0},
      {"KSEG2 high", 0xFFFF0000, 0},
  };
  for (const ReadCase& c : cases) {
    for (u32 width : {4u, 2u, 1u}) {
      for (u32 off = 0; off < 4; off += width) {
        u32 expect = low(c.word >> (8 * off), width);
        EXPECT_EQ(read_width(c.address + off, width), expect)
            << c.region << " width " << width << " offset " << off;
      }
    }
  }
}

TEST_F(BusTest, RamMirrorsFollowTheActiveSize) {
  EXPECT_EQ(psx_read_word(0x80200004), ram_fill(0x4));
  boot_guest_memory(/*ram_8mb=*/true);
  u32 w = 0x0BADF00D;
  std::memcpy(memory_get_ram_ptr() + 0x200004, &w, 4);
  std::memcpy(memory_get_ram_ptr() + 0x4, &w, 2);  // keep offset 4 different from 0x200004
  EXPECT_EQ(psx_read_word(0x80200004), 0x0BADF00Du);
  EXPECT_EQ(psx_read_word(0x00600004), psx_read_word(0x00600004 & 0x7FFFFF));
  EXPECT_EQ(psx_read_word(0x80800000), 0u);  // still the GPU-DMA arena, not RAM
  psx_write_half(0xA07FFFFE, 0x1234);
  EXPECT_EQ(psx_read_half(0x807FFFFE), 0x1234u);
  boot_guest_memory();
}

TEST_F(BusTest, CacheControlWordIsWordOnly) {
  const u64 reads = g_kseg2_ignored_reads;
  const u64 writes = g_kseg2_ignored_writes;
  psx_write_word(0xFFFE0130, 0x1E988);
  EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
  EXPECT_EQ(g_kseg2_ignored_reads, reads);
  EXPECT_EQ(psx_read_half(0xFFFE0130), 0u);
  EXPECT_EQ(psx_read_byte(0xFFFE0130), 0u);
  EXPECT_EQ(g_kseg2_ignored_reads, reads + 2);
  psx_write_half(0xFFFE0130, 0);
  psx_write_byte(0xFFFE0130, 0);
  EXPECT_EQ(g_kseg2_ignored_writes, writes + 2);
  EXPECT_EQ(psx_cache_control_get(), 0x1E988u);
}

struct WriteCase {
  const char* region;
  u32 address;
  bool lands;  // reads back what was written
};

TEST_F(BusTest, WritesReachWritableRegionsAndDropTheRest) {
  const WriteCase cases[] = {
      {"RAM KUSEG", 0x00002000, true},      {"RAM KSEG0", 0x80002010, true},
      {"RAM KSEG1", 0xA0002020, true},      {"RAM mirror", 0x80602030, true},
      {"scratchpad", 0x1F800100, true},     {"scratchpad KSEG0", 0x9F800200, true},
      {"BIOS ROM", 0xBFC00000, false},      {"BIOS ROM KSEG0", 0x9FC00400, false},
      {"mod arena unused", 0x1F000000, false}, {"GPU-DMA arena unused", 0x00800000, false},
      {"expansion window", 0x1F400000, false}, {"KSEG2", 0xC0001000, false},
  };
  for (const WriteCase& c : cases) {
    for (u32 width : {4u, 2u, 1u}) {
      const u32 before = read_width(c.address, width);
      const u32 value = 0x5A00C3E1u ^ (width << 8);
      const u64 stores = g_guest_store_count;
      write_width(c.address, value, width);
      EXPECT_EQ(g_guest_store_count, stores + 1) << c.region;
      EXPECT_EQ(read_width(c.address, width), c.lands ? low(value, width) : before)
          << c.region << " width " << width;
    }
  }
}

TEST_F(BusTest, NarrowStoresPlaceLittleEndianBytes) {
  psx_write_word(0x80003000, 0);
  psx_write_byte(0x80003001, 0xAB);
  psx_write_half(0x80003002, 0xCDEF);
  EXPECT_EQ(psx_read_word(0x80003000), 0xCDEFAB00u);
  psx_write_half(0x80003000, 0x12345678);  // only the low 16 bits are stored
  EXPECT_EQ(psx_read_word(0x80003000), 0xCDEF5678u);
  psx_write_byte(0x1F800003, 0x1FF);
  EXPECT_EQ(psx_read_byte(0x1F800003), 0xFFu);
}

TEST_F(BusTest, IoAddressesReachTheRegisterBlock) {
  // A memory-control word is stored and read back without effect.
  psx_write_word(0x1F801010, 0x13243F);
  EXPECT_EQ(psx_read_word(0x1F801010), 0x13243Fu);
  EXPECT_EQ(psx_read_word(0xBF801010), 0x13243Fu);
  EXPECT_EQ(psx_read_half(0x1F801012), 0x13u);
  EXPECT_EQ(psx_read_byte(0x1F801011), 0x24u);
  psx_write_word(0x1F801010, 0);
}

TEST_F(BusTest, IsolatedStoresNeverReachMemory) {
  u32 sr = 0x10000;
  memory_set_sr_ptr(&sr);
  const u64 stores = g_guest_store_count;
  const u32 before = psx_read_word(0x80004000);
  psx_write_word(0x80004000, 0x11111111);
  psx_write_half(0x80004000, 0x2222);
  psx_write_byte(0x80004000, 0x33);
  psx_write_word(0x1F801010, 0x44444444);  // not even I/O
  EXPECT_EQ(g_guest_store_count, stores + 4);
  EXPECT_EQ(psx_read_word(0x80004000), before);
  EXPECT_EQ(psx_read_word(0x1F801010), 0u);
  psx_host_write_word(0x80004000, 0x55555555);
  EXPECT_EQ(psx_read_word(0x80004000), 0x55555555u);

  // With cache-control bit 7 set and bit 0 clear the bytes land in the
  // scratchpad, wrapped into its 1 KiB.
  psx_cache_control_set(0x80);
  psx_write_word(0x80004404, 0xA1B2C3D4);
  EXPECT_EQ(psx_read_word(0x1F800004), 0xA1B2C3D4u);
  psx_write_byte(0x800047FF, 0xEE);
  EXPECT_EQ(psx_read_byte(0x1F8003FF), 0xEEu);
  psx_cache_control_set(0x81);
  psx_write_word(0x80004408, 0x01020304);
  EXPECT_NE(psx_read_word(0x1F800008), 0x01020304u);

  // Tag-test mode (bit 11, bit 2) rewrites instruction-cache tags.
  psx_icache_reset();
  psx_cache_control_set(0x804);
  psx_write_word(0x00000010, 0x3);
  EXPECT_EQ(g_psx_icache_tv[4], 0x10u);
  EXPECT_EQ(g_psx_icache_tv[5], 0x14u);
  psx_write_word(0x00000010, 0x0);
  EXPECT_EQ(g_psx_icache_tv[4], 0x12u);  // invalid
  memory_set_sr_ptr(nullptr);
  psx_cache_control_set(0);
}

TEST_F(BusTest, WordStoresToTheWatchedWordAreRecorded) {
  const u64 seq = g_d44_seq;
  psx_write_word(0x80079D44, 0x1111);
  psx_write_word(0x80079D44, 0x2222);
  psx_write_half(0x80079D44, 0x3333);  // not recorded
  ASSERT_EQ(g_d44_seq, seq + 2);
  const PsxWatchedWordRecord& r = g_d44_ring[(seq + 1) % PSX_WATCHED_WORD_RING_LEN];
  EXPECT_EQ(r.seq, seq + 1);
  EXPECT_EQ(r.old_value, 0x1111u);
  EXPECT_EQ(r.new_value, 0x2222u);
}

// The bus skips the card, text and overlay notes while no watcher runs:
// each watcher, started after a boot, must still see a guest store into the
// RAM it watches, at every width.
TEST_F(BusTest, GuestStoresReachEveryWatcherStartedAfterABoot) {
  static u8 s_text_image[0x1000] = {};  // registered for the rest of the program
  struct Case {
    const char* watcher;
    void (*start)();
    u32 (*seen)();  // changes when the store was noted
  } cases[] = {
      {"text image", [] { dirty_ram_register_text_image(0x20000, s_text_image, sizeof s_text_image); },
       [] { return dirty_ram_text_modified_bitmap_word(0x20000 >> PSX_CODE_PAGE_SHIFT >> 5); }},
      {"overlay watch", [] { overlay_watch_set_range(0x30000, 0x1000); },
       [] { return overlay_watch_pagegen_sum(0x30000, 0x1000); }},
      {"card data", [] { card_data_writes_reset(); card_data_writes_arm(0x5A, 10, 0, 0); },
       [] {
         u64 total = 0;
         card_data_writes_get(nullptr, &total, nullptr);
         return static_cast<u32>(total);
       }},
  };
  const u32 targets[] = {0x80020010, 0x80030010, 0x80040010};
  for (u32 width : {4u, 2u, 1u}) {
    for (u32 i = 0; i < 3; ++i) {
      boot_guest_memory();
      cases[i].start();
      const u32 before = cases[i].seen();
      write_width(targets[i], 0x5A, width);
      EXPECT_NE(cases[i].seen(), before) << cases[i].watcher << " width " << width;
    }
  }
}

// A store below 0x10000 marks its kernel page as written code even while no
// watcher has started (the plain store path must not take it); the first
// address above the kernel area marks nothing.
TEST_F(BusTest, KernelAreaStoresMarkTheirPageWithNoWatcherStarted) {
  struct Case {
    u32 address;
    u32 width;
    u32 page;
    bool marked;
  } cases[] = {
      {0x80000100, 4, 0, true},
      {0x0000F002, 2, 15, true},
      {0xA000FFFF, 1, 15, true},
      {0x80010000, 4, 16, false},
  };
  const u32 watch = g_ram_store_watch;
  for (const Case& c : cases) {
    dirty_ram_reset_for_boot();
    g_ram_store_watch = 0;
    write_width(c.address, 0x5A, c.width);
    EXPECT_EQ((dirty_ram_get_bitmap_word(0) >> c.page) & 1u, c.marked ? 1u : 0u) << std::hex << c.address;
  }
  g_ram_store_watch = watch;
}

}  // namespace
