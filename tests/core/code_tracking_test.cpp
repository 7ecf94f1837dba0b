// Code-write tracking: the executable-write bitmap and its dirty rules, the
// text-image guard, overlay page generations and kernel-bless verdicts.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "core/code_tracking.h"
#include "core/memory.h"
#include "host/overlay_region_bounds.h"
#include "support/guest_machine.h"
#include "support/test_backend.h"

namespace {

// Fixture that boots a fresh guest machine for each test. The region floor and text start are
// process-wide globals that some tests move, so SetUp puts both back before booting instead of
// trusting what the last test left.
class CodeTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_overlay_region_floor = 0x98000;
    g_text_image_lo = 0x10000;
    m.boot();
  }
  GuestMachine m;
};

TEST_F(CodeTrackingTest, ExecutableRangeIsClippedToRamAndBumpsTheGenerationOnce) {
  // Worked rows: 0x1FF000 + 0x2000 would end at 0x201000, so clipping leaves page 0x1FF = 511,
  // which is word 511 / 32 = 15, bit 31. The range 0x1000 + 0x1001 has its last byte at 0x2000, so
  // that single byte pulls in page 2 as well.
  struct Case {
    u32 address, len;
    u32 word, bits;  // expected bitmap word and its bits
    u32 gen_step;
  } cases[] = {
      {0x1FF000, 0x2000, 15, 0x80000000, 1},  // ends past 2 MiB: only page 0x1FF
      {0x1000, 0x1001, 0, 0x00000006, 1},     // pages 1 and 2
      {0x3000, 0, 0, 0, 0},                   // empty range: nothing
      {0x200000, 0x10, 0, 0, 0},              // at the RAM size: nothing
  };
  for (const Case& c : cases) {
    // Boots again for every row, because the loop below expects every other bitmap word to be zero
    // and marks from the previous row would break that. The generation is read after the boot so
    // that only the marking call is measured.
    SetUp();
    const u32 gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(c.address, c.len);
    EXPECT_EQ(g_dirty_ram_code_gen - gen, c.gen_step) << std::hex << c.address;
    for (u32 i = 0; i < 64; ++i) EXPECT_EQ(dirty_ram_get_bitmap_word(i), i == c.word ? c.bits : 0u) << i;
  }
  // 2 MiB of 4 KiB pages is 512 bits, or 16 words; the loop above reads up to index 63 to show
  // that words past the end read as zero.
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
}

TEST_F(CodeTrackingTest, DirtyRules) {
  // Raising the text start opens a gap at 0x10000-0x1FFFF, which must count as dirty although
  // nothing marked it there. Only page 0x40 gets a bitmap bit, so the other dirty rows come from
  // the address rules alone.
  g_text_image_lo = 0x20000;
  dirty_ram_mark_executable_range(0x40000, 4);
  struct Case {
    u32 address;
    int dirty;
  } cases[] = {
      {0x80040010, 1},  // written page, KSEG0 alias
      {0x80240010, 1},  // its 2 MiB mirror
      {0x80041000, 0},  // next page untouched
      {0x80018000, 1},  // between 0x10000 and the text start
      {0x80020000, 0},  // text start
      {0x80098000, 1},  // overlay region
      {0x1F800000, 0},  // scratchpad: not RAM
  };
  for (const Case& c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.address), c.dirty) << std::hex << c.address;
  g_text_image_lo = 0x10000;
}

TEST_F(CodeTrackingTest, TextGuardMarksChangedPagesAndKeepsDivergedPagesRefused) {
  // The guard keeps the caller's buffer: it must outlive the registration.
  static std::vector<u8> image(0x70000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 7 + 3);
  // Fills RAM through the raw pointer, not through guest stores, so that RAM and image agree
  // before the guard starts watching.
  for (size_t i = 0; i < image.size(); ++i) memory_get_ram_ptr()[0x10000 + i] = image[i];
  dirty_ram_register_text_image(0x10000, image.data(), static_cast<u32>(image.size()));
  ASSERT_EQ(dirty_ram_text_image_registered(), 1);

  const u32 at = 0x12345;  // page 0x12
  const u8 same = image[at - 0x10000];
  psx_host_write_byte(0x80000000 | at, same);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u) << "the same byte changes nothing";
  EXPECT_EQ(dirty_ram_text_native_ok(at), 1);

  psx_host_write_byte(0x80000000 | at, same ^ 0xFF);
  // Page 0x12 is bit 18 of word 0, since each word covers 32 pages.
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x12);
  // This check has to precede the refusal below: 0x12000-0x120FF misses 0x12345 and passes, but
  // once a check has failed the page counts as diverged and stays refused even when its bytes
  // match again.
  EXPECT_EQ(dirty_ram_text_native_ok(0x12000), 1) << "256 bytes from 0x12000 do not reach the change";
  EXPECT_EQ(dirty_ram_text_native_ok(0x12300), 0) << "the change lies within 256 bytes";
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);

  psx_host_write_byte(0x80000000 | at, same);  // RAM matches again, the page stays refused
  EXPECT_EQ(dirty_ram_text_native_ok(0x12300), 0);
  // Both refusals at 0x12300 are counted, the one with the changed byte and the one after it was
  // restored.
  const u64 refused = dirty_ram_text_native_blocked();
  EXPECT_GE(refused, 2u);

  const u8 patch = 0x5A;
  // Blessing names the bytes that will be accepted at this address before they are stored. The
  // store of 0x5A then clears the page's diverged state, although 0x5A still differs from the
  // registered image byte (0xE6).
  EXPECT_EQ(dirty_ram_text_bless(0x80000000 | at, &patch, 1), 1);
  psx_host_write_byte(0x80000000 | at, patch);
  EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x12300), 1);
}

TEST_F(CodeTrackingTest, TextRangesCompareExactlyAndRecordTheMismatch) {
  static std::vector<u8> image(0x2000, 0);
  dirty_ram_register_text_image(0x20000, image.data(), static_cast<u32>(image.size()));
  const PsxTextRange ok[] = {{0x80020000, 0x100}, {0x80021000, 0x10}};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 2), 1);
  // 0x21FF0 + 0x20 ends at 0x22010, past the image end at 0x22000, so the range is refused even
  // though its first half lies inside.
  const PsxTextRange outside[] = {{0x80021FF0, 0x20}};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);

  psx_host_write_byte(0x80020042, 0x99);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 2), 0);
  u64 count = 0;
  u32 info[5] = {};
  // The count is 1 after two refusals: the range outside the image is not recorded as a mismatch.
  // The record keeps the failing range's start as the caller passed it, with the KSEG0 bits, but
  // gives the differing address as a plain RAM offset, followed by the byte now stored there.
  dirty_ram_text_exact_mismatch_stats(&count, info);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(info[0], 0x80020000u);
  EXPECT_EQ(info[1], 0x100u);
  EXPECT_EQ(info[2], 0x20042u);
  EXPECT_EQ(info[3], 0x99u);
  EXPECT_EQ(info[4], 0u);
  // A mismatch in one range does not spoil another: page 0x21 was never written and still passes.
  const PsxTextRange later[] = {{0x80021000, 0x10}};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(later, 1), 1);
}

TEST_F(CodeTrackingTest, OverlayPageGenerationRisesPerStoreToAWatchedPage) {
  overlay_watch_set_range(0x80000, 0x1000);
  const u32 before = overlay_watch_pagegen_sum(0x80000, 0x1000);
  psx_host_write_word(0x80080010, 1);
  psx_host_write_half(0x80080020, 2);
  psx_host_write_word(0x80081010, 3);  // next page is not watched
  // Each store adds one whatever its width, so a word and a halfword make 2.
  EXPECT_EQ(overlay_watch_pagegen_sum(0x80000, 0x1000) - before, 2u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x81000, 0x1000), 0u);
  // Clearing the watch stops the counting but keeps the number reached, so the sum stays at 2
  // above the start after one more store.
  overlay_watch_clear_range(0x80000, 0x1000);
  psx_host_write_word(0x80080010, 4);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x80000, 0x1000) - before, 2u);
}

TEST_F(CodeTrackingTest, GameStartBaselineClearsOnlyTheLoadedImage) {
  g_text_image_lo = 0x20000;
  g_overlay_region_floor = 0x60000;
  dirty_ram_mark_executable_range(0x10000, 0x60000);  // CD-ROM loads over 0x10000-0x6FFFF
  // Clears the pages from the text start up to the overlay floor, here 0x20-0x5F out of the marked
  // 0x10-0x6F.
  dirty_ram_clear_image_baseline();
  struct Case {
    u32 address;
    int dirty;
  } cases[] = {
      {0x1F000, 1},  // below the text start: always interpreted
      {0x20000, 0},  // the game's image counts as compiled
      {0x5F000, 0},
      {0x60000, 1},  // overlay region
  };
  for (const Case& c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.address), c.dirty) << std::hex << c.address;
  EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0u) << "pages 0x20-0x3F cleared";
  // Word 3 covers pages 0x60-0x7F. It is read directly because 0x60000 would be dirty by the
  // overlay rule even if its bitmap bit had been lost.
  EXPECT_NE(dirty_ram_get_bitmap_word(3), 0u) << "pages from the floor kept";
}

TEST_F(CodeTrackingTest, RamRestoreResyncsTheGuardAndBumpsEveryGeneration) {
  static std::vector<u8> image(0x3000, 0);
  dirty_ram_register_text_image(0x40000, image.data(), static_cast<u32>(image.size()));
  overlay_watch_set_range(0x90000, 0x2000);
  const u32 gens = overlay_watch_pagegen_sum(0x90000, 0x2000);
  // Writing through the raw pointer bypasses the store hooks, so the guard and the page
  // generations learn of the change only from the invalidate call.
  memory_get_ram_ptr()[0x41008] = 0x42;  // what a state load brought back
  overlay_watch_invalidate_after_ram_restore();
  // The range spans pages 0x90 and 0x91, and each rises by one.
  EXPECT_EQ(overlay_watch_pagegen_sum(0x90000, 0x2000) - gens, 2u);
  // Page 0x41 is 65, so word 2, bit 1.
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(2), 1u << 1) << "page 0x41 differs from the image";
  EXPECT_EQ(dirty_ram_text_native_ok(0x41000), 0);
  memory_get_ram_ptr()[0x41008] = 0;
  dirty_ram_text_guard_resync_after_restore();
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(2), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x41000), 1) << "the resync also forgets diverged pages";
}

TEST(KernelPatchCompareTest, DifferencesInsidePatchRangesAreTolerated) {
  const u32 kStart = 0x500, kRomOffset = 0x100;
  std::vector<u8> ram(0x1000, 0), rom(0x1000, 0);
  const PsxBiosPatchRange ranges[] = {{0x600, 0x610}, {0x700, 0x720}};
  // The skipped count is the number of patch ranges passed before the result was known: a
  // difference at 0x650 stops the compare after the first range, one at 0x7F0 after both. An empty
  // span compares nothing and so ignores its change.
  struct Case {
    const char* name;
    u32 change;  // RAM address changed (0 = none)
    u32 start, end;
    int differs;
    u64 skipped;
  } cases[] = {
      {"identical", 0, 0x500, 0x800, 0, 2},
      {"inside a patch range", 0x608, 0x500, 0x800, 0, 2},
      {"outside the ranges", 0x650, 0x500, 0x800, 1, 1},
      {"after the last range", 0x7F0, 0x500, 0x800, 1, 2},
      {"empty span", 0x650, 0x700, 0x700, 0, 0},
  };
  for (const Case& c : cases) {
    std::fill(ram.begin(), ram.end(), 0);
    if (c.change) ram[c.change] = 1;
    u64 skipped = 0;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram.data(), rom.data() + 0, kStart, kRomOffset, c.start, c.end, &skipped),
              c.differs)
        << c.name;
    EXPECT_EQ(skipped, c.skipped) << c.name;
  }
  // Range ends are exclusive, so 0x720 is an end while 0x700 is only a start.
  EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x720), 1);
  EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x700), 0);
}

// Adds a backend with two kernel bodies, each given as entry, start and end. The base SetUp must
// run first, because the backend takes its ROM identity from the booted machine.
class KernelBlessTest : public CodeTrackingTest {
 protected:
  void SetUp() override {
    CodeTrackingTest::SetUp();
    TestBackend& b = TestBackend::create("BLESS");
    b.rom_identity(m.rom)
        .kernel_body(0x2700, 0x2700, 0x2900)  // holds the patch range [0x27B4, 0x27E4)
        .kernel_body(0x3000, 0x3000, 0x3100)
        .patch_range(0x27B4, 0x27E4);
    b.build();
    ASSERT_EQ(b.activate(), 1);
  }
};

TEST_F(KernelBlessTest, VerdictsFollowTheRamCopyOfEachBody) {
  psx_host_write_word(0x27C0, 0xDEADBEEF);  // inside the patch range
  psx_host_write_word(0x3010, 0xDEADBEEF);  // plain code change
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2700), 1);
  // The repeat reuses the stored verdict: it adds a blessed dispatch but no check, which is why
  // the stats below show 2 dispatches and also just 2 checks, one per body. The two rejected
  // addresses cost no check either.
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2700), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x3000), 0);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2704), 0) << "not a registered entry";
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x4C00), 0) << "outside the kernel window";
  EXPECT_EQ(psx_kernel_patch_range_ends_at(0x27E4), 1);

  PsxKernelBlessStats s{};
  psx_kernel_bless_stats(&s);
  EXPECT_EQ(s.body_count, 2u);
  EXPECT_EQ(s.bodies_blessed, 1u);
  EXPECT_EQ(s.bodies_diverged, 1u);
  EXPECT_EQ(s.blessed_dispatches, 2u);
  EXPECT_EQ(s.checks, 2u);
  EXPECT_EQ(s.patch_range_count, 1u);

  // A kernel store into a blessed body sends it back to be checked again.
  psx_host_write_word(0x2710, 1);
  psx_kernel_bless_stats(&s);
  EXPECT_EQ(s.verdict_resets, 1u);
  EXPECT_EQ(s.bodies_blessed, 0u);
  // 0x2710 lies in the body but before the patch range at 0x27B4, so the new check finds a real
  // difference.
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2700), 0);

  // A state load that replaced kernel RAM (without guest stores) forgets every verdict.
  std::memset(memory_get_ram_ptr() + 0x3000, 0, 0x100);
  // RAM at 0x3000 has already been put back, yet the old verdict still answers, because neither
  // the memset nor a note about another range resets it.
  psx_kernel_bless_note_range(0x100000, 0x10);  // outside the window: verdicts kept
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x3000), 0) << "still diverged";
  psx_kernel_bless_note_range(0x0, 0x200000);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x3000), 1);
}

TEST_F(KernelBlessTest, WindowBeyondTheRomIsFatal) {
  TestBackend& b = TestBackend::create("BADWINDOW");
  b.kernel_body(0x548, 0x540, 0x560);
  // 0x7FF00 + 0x46A0 = 0x845A0, beyond the 0x80000-byte ROM. Activation still succeeds; the bounds
  // are enforced at the first dispatch query, which EXPECT_EXIT runs in a child process so that
  // the fatal exit does not end the test run.
  b.image.kernel_rom_offset = 0x7FF00;
  b.build();
  ASSERT_EQ(b.activate(), 1);
  psx_kernel_bless_reset_for_boot();
  EXPECT_EXIT(psx_kernel_bless_dispatchable(0x548), ::testing::ExitedWithCode(1),
              "FATAL: psx_bios_image kbless window \\[0x7FF00,\\+0x46A0\\) exceeds the 524288-byte ROM");
}

}  // namespace
