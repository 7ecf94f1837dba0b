// The game-start mark with its real neighbours: the dispatcher's hook marks
// it at the configured start address or, once the text image is registered,
// at compiled game text; the mark clears the image baseline and the boot
// scratch words, switches the CD-ROM drive to the game's read speed and
// writes an armed boot-state capture, all exactly once. The text image cannot
// be unregistered, so the tests before registration come first.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/memory.h"
#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_internal.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "host/overlay_region_bounds.h"
#include "state/boot_state_blob.h"
#include "support/guest_machine.h"
#include "support/mips_encoder.h"
#include "support/power_on_devices.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/test_game_module.h"

namespace {

namespace fs = std::filesystem;
using namespace mips;

constexpr u32 kRet = 0x80010000;
constexpr u32 kStart = 0x80180000;     // the game's start: loaded code above the overlay floor
constexpr u32 kGameText = 0x80050000;  // compiled game text [0x50000, 0x60000)
constexpr u32 kBaselinePage = 0x20000;  // a page of the loaded image
constexpr u32 kGameWord = 0x5EED;

int s_compiled_runs = 0;
void compiled_fn(CPUState* ctx) {
  ++s_compiled_runs;
  ctx->pc = ctx->r[31];
}

class GameStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    power_on_devices();
    TestBackend& b = TestBackend::create("GAMESTART");
    b.rom_identity(m.rom).entry(0x1FC01000, compiled_fn);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    test_game_module_reset();
    test_game_module_set_text(0x50000, 0x60000);
    test_game_module_add(kGameText, compiled_fn);
    ASSERT_EQ(test_game_module_bind_in_process(), 1);
    g_psx_bios_hle_hook = nullptr;
    s_compiled_runs = 0;
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x100000;
    m.ctx.r[29] = 0x801FFF00;
    m.ctx.r[31] = kRet;
    // The start: v0 = 0x51; return.
    const u32 words[] = {addiu(v0, zero, 0x51), jr(ra), nop()};
    for (u32 i = 0; i < 3; ++i) psx_host_write_word(kStart + 4 * i, words[i]);
    dirty_ram_mark_executable_range(kStart & 0x1FFFFFFF, sizeof words);
    dirty_ram_mark_executable_range(kBaselinePage, 0x1000);
    for (u32 a = 0; a < 16; a += 4) psx_host_write_word(0x80000000 + a, 0x11111111);
    cdrom_set_speed(1);
    cdrom_set_game_speed(4);
    fntrace_set_game_range(kStart, 0);
  }
  void TearDown() override {
    psx_game_module_bind(nullptr);
    fntrace_set_game_range(0, 0);
  }

  static bool baseline_page_dirty() {
    const u32 page = kBaselinePage >> 12;
    return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1;
  }
  static bool boot_scratch_zero() {
    const u8* ram = memory_get_ram_ptr();
    for (u32 a = 0; a < 16; ++a)
      if (ram[a] != 0) return false;
    return true;
  }
  // Nothing of the first mark has happened.
  void expect_untouched(s32 period) {
    EXPECT_EQ(cd_sector_period(false), period);
    EXPECT_TRUE(baseline_page_dirty());
    EXPECT_FALSE(boot_scratch_zero());
  }

  GuestMachine m;
};

// Must run before any test registers the text image.
TEST_F(GameStartTest, GameTextBeforeTheTextImageMarksOnlyAtTheStartAddress) {
  ASSERT_EQ(dirty_ram_text_image_registered(), 0);
  struct Case {
    const char* name;
    u32 start;
    u32 started;
  } cases[] = {
      {"another start address", kStart, 0},
      {"the start address itself", kGameText, 1},
      {"the start address under KSEG1", kGameText | 0xA0000000, 1},
      {"no start address", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fntrace_set_game_range(c.start, 0);
    s_compiled_runs = 0;
    psx_dispatch_call(&m.ctx, kGameText, kRet);
    EXPECT_EQ(s_compiled_runs, 1);
    EXPECT_EQ(fntrace_is_game_started(), c.started);
  }
}

TEST_F(GameStartTest, TheStartAddressMarksOnceWithEveryEffect) {
  test_support::TempDir dir;
  const fs::path capture = dir.path() / "start.pst";
  boot_state_set_capture(capture.c_str(), memory_get_bios_checksum(), kGameWord);
  const s32 boot_period = cd_sector_period(false);
  psx_devices_service_to_now();

  psx_dispatch_call(&m.ctx, 0xBFC01000, kRet);  // a BIOS function: not game text, not the start
  EXPECT_EQ(fntrace_is_game_started(), 0u);
  expect_untouched(boot_period);
  EXPECT_FALSE(fs::exists(capture));

  psx_dispatch_call(&m.ctx, kStart, kRet);
  EXPECT_EQ(m.ctx.r[v0], 0x51u) << "the start itself still runs";
  EXPECT_EQ(fntrace_is_game_started(), 1u);
  EXPECT_EQ(cd_sector_period(false), boot_period / 4);
  EXPECT_FALSE(baseline_page_dirty());
  EXPECT_TRUE(dirty_ram_is_dirty(kStart)) << "above the overlay floor is not the image";
  EXPECT_TRUE(boot_scratch_zero());
  ASSERT_TRUE(fs::exists(capture));
  EXPECT_GT(fs::file_size(capture), 0u);

  // A second start does none of it again.
  fs::remove(capture);
  cdrom_set_speed(1);
  dirty_ram_mark_executable_range(kBaselinePage, 0x1000);
  psx_host_write_word(0x80000000, 0x11111111);
  psx_dispatch_call(&m.ctx, kStart, kRet);
  expect_untouched(boot_period);
  EXPECT_FALSE(fs::exists(capture));
}

TEST_F(GameStartTest, RestoringTheFlagHasNoEffectsAndTheRangeClearsIt) {
  test_support::TempDir dir;
  const fs::path capture = dir.path() / "start.pst";
  boot_state_set_capture(capture.c_str(), memory_get_bios_checksum(), kGameWord);
  const s32 boot_period = cd_sector_period(false);
  fntrace_restore_game_started(1);
  EXPECT_EQ(fntrace_is_game_started(), 1u);
  psx_dispatch_call(&m.ctx, kStart, kRet);
  expect_untouched(boot_period);
  EXPECT_FALSE(fs::exists(capture));
  fntrace_restore_game_started(0);
  EXPECT_EQ(fntrace_is_game_started(), 0u);
  fntrace_restore_game_started(7);
  EXPECT_EQ(fntrace_is_game_started(), 1u);
  fntrace_set_game_range(kStart, 0);
  EXPECT_EQ(fntrace_is_game_started(), 0u);
  EXPECT_EQ(fntrace_game_entry_pc(), kStart & 0x1FFFFFFF);
  // The exported mark has no context: the effects, but the capture stays armed.
  fntrace_mark_game_started();
  EXPECT_EQ(fntrace_is_game_started(), 1u);
  EXPECT_EQ(cd_sector_period(false), boot_period / 4);
  EXPECT_FALSE(fs::exists(capture));
  boot_state_trigger_capture(&m.ctx);
  EXPECT_TRUE(fs::exists(capture)) << "still armed";
}

// Registers the text image: last.
TEST_F(GameStartTest, ZzCompiledGameTextMarksOnceTheTextImageIsRegistered) {
  static u8 image[0x1000];
  dirty_ram_register_text_image(0x50000, image, sizeof image);
  struct Case {
    const char* name;
    u32 target;
    u32 started;
  } cases[] = {
      {"a BIOS function", 0xBFC01000, 0},
      {"compiled game text", kGameText, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fntrace_set_game_range(kStart, 0);
    psx_dispatch_call(&m.ctx, c.target, kRet);
    EXPECT_EQ(fntrace_is_game_started(), c.started);
  }
}

}  // namespace
