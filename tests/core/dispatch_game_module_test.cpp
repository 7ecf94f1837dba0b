// Where the dispatcher hands addresses to the dynamic-code layer and the game
// module: BIOS-table misses, rewritten game text, and the shell area once the
// game has started. The game-started mark cannot be undone, so the test that
// sets it runs last.
#include <gtest/gtest.h>
#include "core/code_tracking.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "support/guest_machine.h"
#include "support/test_backend.h"
#include "support/test_game_module.h"

namespace {

constexpr u32 kRet = 0x80010000;
int s_table_runs = 0;
int s_game_runs = 0;

void table_fn(CPUState* ctx) {
  ++s_table_runs;
  ctx->pc = ctx->r[31];
}
void game_fn(CPUState* ctx) {
  ++s_game_runs;
  ctx->pc = ctx->r[31];
}

class DispatchGameModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_table_runs = s_game_runs = 0;
    m.boot();
    TestBackend& b = TestBackend::create("GAMEMOD");
    b.rom_identity(m.rom).entry(0x1FC0A600, table_fn).entry(0x1FC0B500, table_fn);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    test_game_module_reset();
    test_game_module_set_text(0x30000, 0x90000);
    test_game_module_add(0x80030100, game_fn);
    test_game_module_add(0x80031000, game_fn);
    test_game_module_add(0x80050000, game_fn);
    ASSERT_EQ(test_game_module_bind_in_process(), 1);
    m.ctx.r[29] = 0x801FFF00;
    m.ctx.r[31] = kRet;
  }
  void TearDown() override { psx_game_module_bind(nullptr); }
  GuestMachine m;
};

TEST_F(DispatchGameModuleTest, TableMissIsForwardedToTheGameModule) {
  psx_dispatch_call(&m.ctx, 0x80050000, kRet);
  EXPECT_EQ(s_game_runs, 1);
  EXPECT_EQ(s_table_runs, 0);
  EXPECT_EQ(m.ctx.pc, 0u);
}

TEST_F(DispatchGameModuleTest, ShellAreaBeforeGameStart) {
  struct Case {
    const char* name;
    bool text_changed;  // RAM no longer matches the module's compiled text
    bool written_as_code;  // the page was loaded at run time (e.g. by CD-ROM DMA)
    int game_runs, table_runs;
  } cases[] = {
      {"module text still native: dynamic code first", false, false, 1, 0},
      {"module text diverged: the BIOS table", true, false, 0, 1},
      {"module text rewritten as code: dynamic code first", true, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    static u8 image[0x1000];
    dirty_ram_register_text_image(0x30000, image, sizeof image);
    if (c.text_changed) psx_host_write_byte(0x80030104, 0x77);
    if (c.written_as_code) dirty_ram_mark_executable_range(0x30000, 0x1000);
    psx_dispatch_call(&m.ctx, 0x80030100, kRet);
    EXPECT_EQ(s_game_runs, c.game_runs);
    EXPECT_EQ(s_table_runs, c.table_runs);
  }
}

TEST_F(DispatchGameModuleTest, UnboundModuleClaimsNothing) {
  psx_game_module_bind(nullptr);
  EXPECT_EQ(psx_game_address_in_text(0x80030100), 0u);
  EXPECT_EQ(psx_dispatch_game_compiled(&m.ctx, 0x80030100), 0u);
  psx_dispatch_call(&m.ctx, 0x80030100, kRet);
  EXPECT_EQ(s_table_runs, 1);
}

// Last: marks the game started for the rest of the process.
TEST_F(DispatchGameModuleTest, ZzShellAreaAfterGameStartGoesToDynamicCodeFirst) {
  test_game_module_set_text(0x50000, 0x60000);  // the module does not claim the shell area as text
  fntrace_mark_game_started();
  // Code the game loaded there is interpreted: v0 = 0x42; return.
  psx_host_write_word(0x80031000, 0x24020042);  // addiu v0, zero, 0x42
  psx_host_write_word(0x80031004, 0x03E00008);  // jr ra
  psx_host_write_word(0x80031008, 0);
  dirty_ram_mark_executable_range(0x31000, 12);
  psx_dispatch_call(&m.ctx, 0x80031000, kRet);
  EXPECT_EQ(m.ctx.r[2], 0x42u);
  EXPECT_EQ(s_game_runs, 0);
  EXPECT_EQ(s_table_runs, 0);
}

}  // namespace
