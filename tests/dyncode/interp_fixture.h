// A booted machine for the interpreter's tests: an active test backend whose
// only table entry is the hand-written compiled leaf, a bound game module
// holding compiled functions the tests add, and helpers that place guest
// code in RAM and mark it as loaded code.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>

#include "core/code_tracking.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "support/guest_functions.h"
#include "support/guest_machine.h"
#include "support/mips_encoder.h"
#include "support/test_backend.h"
#include "support/test_game_module.h"

namespace interp_test {

constexpr u32 kCode = 0x80100000;    // loaded code (marked executable)
constexpr u32 kRet = 0x80010000;     // the outer caller's return address
constexpr u32 kStack = 0x801FFF00;
constexpr u32 kCompiled = 0x80050000;  // compiled game text [0x50000, 0x60000)

// Compiled functions of the test game module. A normal one returns to r31
// with v0 = 5; the other also moves sp by 16 (a broken call contract).
inline u32 g_compiled_runs = 0;
inline void compiled_v0_5(CPUState* ctx) {
  ++g_compiled_runs;
  ctx->r[2] = 5;
  ctx->pc = ctx->r[31];
}
inline void compiled_moves_sp(CPUState* ctx) {
  ++g_compiled_runs;
  ctx->r[29] += 16;
  ctx->pc = ctx->r[31];
}
constexpr u32 kCompiledMovesSp = kCompiled + 0x100;

class InterpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    TestBackend& b = TestBackend::create("INTERP");
    b.rom_identity(m.rom).entry(kGuestLeaf & 0x1FFFFFFF, guest_leaf);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    test_game_module_reset();
    test_game_module_set_text(0x50000, 0x60000);
    test_game_module_add(kCompiled, compiled_v0_5);
    test_game_module_add(kCompiledMovesSp, compiled_moves_sp);
    ASSERT_EQ(test_game_module_bind_in_process(), 1);
    g_compiled_runs = 0;
    g_psx_bios_hle_hook = nullptr;
    dirty_ram_ld_delay_discard(&m.ctx);
    m.ctx.r[mips::sp] = kStack;
    m.ctx.r[mips::ra] = kRet;
  }
  void TearDown() override {
    psx_game_module_bind(nullptr);
    g_psx_bios_hle_hook = nullptr;
    g_psx_call_bail = 0;
  }
  // Places words at address and marks them as code loaded at run time.
  static void code(u32 address, std::initializer_list<u32> words) {
    const u32 start = address;
    for (u32 w : words) {
      psx_host_write_word(address, w);
      address += 4;
    }
    dirty_ram_mark_executable_range(start & 0x1FFFFFFF, address - start);
  }
  GuestMachine m;
};

}  // namespace interp_test
