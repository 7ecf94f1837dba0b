// The VRAM mirror of raw saves: only rows the GPU marked dirty are copied,
// the verify switch catches a stale mirror, compressed saves leave it alone
// and a load makes it hold the loaded VRAM. The verify switch is read once
// per process from the environment, so the test wraps it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "state/boot_state_fixture.h"

namespace {

using namespace boot_state_test;

int g_verify = 0;

}  // namespace

extern "C" int __wrap_gpu_vram_dirty_verify_enabled(void) { return g_verify; }

namespace {

// GP0(02h): fill 64 pixels wide, rows top .. top + height - 1.
void fill_rows(u32 top, u32 height, u32 color) {
  gpu_write_gp0(0x02000000u | color);
  gpu_write_gp0(top << 16);
  gpu_write_gp0(height << 16 | 64);
}

Bytes vram_now() {
  const u8* v = reinterpret_cast<const u8*>(gpu_get_vram());
  return Bytes(v, v + BOOT_STATE_VRAM_BYTES);
}

class BootStateVramMirror : public testing::Test {
 protected:
  void SetUp() override {
    machine.boot();
    machine.fill_distinct();
    gpu_vram_dirty_set_tracking(1);
  }
  void TearDown() override {
    g_verify = 0;
    machine.boot();
  }
  Bytes raw_vram_section() { return section_bytes(machine.save(true), BOOT_STATE_SEC_VRAM); }
  Machine machine;
};

TEST_F(BootStateVramMirror, SecondRawSaveCopiesOnlyDirtyRows) {
  EXPECT_TRUE(raw_vram_section() == vram_now());
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  fill_rows(10, 10, 0x00FF00);
  EXPECT_TRUE(raw_vram_section() == vram_now());
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 10u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
  // Nothing drawn since: no row copied, still exact.
  EXPECT_TRUE(raw_vram_section() == vram_now());
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
}

// Pixels written past the dirty marks leave the mirror stale: with verify on
// the save says so once, takes the full read, and the next save is quiet.
TEST_F(BootStateVramMirror, VerifyCatchesAStaleMirrorOnce) {
  g_verify = 1;
  raw_vram_section();
  gpu_get_vram()[300 * BOOT_STATE_VRAM_WIDTH + 7] ^= 0x7FFF;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(raw_vram_section() == vram_now());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "trelvan: VRAM dirty VERIFY FAIL dirty_rows=0 incr=1 — forcing full mirror\n");
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  testing::internal::CaptureStderr();
  fill_rows(40, 2, 0x0000FF);
  EXPECT_TRUE(raw_vram_section() == vram_now());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
}

TEST_F(BootStateVramMirror, CompressedSaveLeavesTheMirrorAlone) {
  raw_vram_section();
  fill_rows(30, 2, 0xFF0000);
  const Bytes at_packed = vram_now();
  BlobParts packed = split_blob(machine.save(false));
  EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  // The compressed blob read VRAM whole through the renderer.
  const BlobSection* vram = find_section(packed, BOOT_STATE_SEC_VRAM);
  ASSERT_NE(vram, nullptr);
  ASSERT_EQ(vram->encoding, BOOT_STATE_ENC_ZLIB);
  Bytes inflated(BOOT_STATE_VRAM_BYTES);
  uLongf out = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &out, vram->payload.data() + 4, uLong(vram->payload.size() - 4)), Z_OK);
  EXPECT_TRUE(inflated == at_packed);
  // The raw save after it still finds the rows dirtied before it.
  fill_rows(100, 1, 0x00FFFF);
  EXPECT_TRUE(raw_vram_section() == vram_now());
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
}

// A loaded VRAM section becomes the mirror when tracking is on; with tracking
// off the mirror is dropped, so the next tracked raw save copies everything.
TEST_F(BootStateVramMirror, LoadSetsOrDropsTheMirror) {
  const Bytes blob = machine.save(true);
  const Bytes saved = vram_now();
  fill_rows(0, 512, 0x123456);
  ASSERT_EQ(machine.load(blob), 1);
  EXPECT_TRUE(vram_now() == saved);
  EXPECT_TRUE(raw_vram_section() == saved);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);

  gpu_vram_dirty_set_tracking(0);
  ASSERT_EQ(machine.load(blob), 1);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  EXPECT_TRUE(raw_vram_section() == saved);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
}

TEST_F(BootStateVramMirror, ResetAndUntrackedSavesReadEverything) {
  raw_vram_section();
  boot_state_vram_mirror_reset();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  gpu_vram_dirty_clear();
  EXPECT_TRUE(raw_vram_section() == vram_now());
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  gpu_vram_dirty_set_tracking(0);
  fill_rows(5, 1, 0x00FF00);
  EXPECT_TRUE(raw_vram_section() == vram_now());
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
}

}  // namespace
