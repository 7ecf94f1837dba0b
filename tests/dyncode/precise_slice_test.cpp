// Precise block slicing on a booted machine: the real interrupt controller and
// root counters, a RAM vector stub to an interpreted handler, and blocks in the
// clean text of the test game module (whose function entries end a slice).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/interrupts.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/precise_slice_hooks.h"
#include "interp_fixture.h"

using namespace interp_test;
using namespace mips;

namespace {

constexpr u32 kBlock = kCompiled + 0x200;     // clean game text, not an entry
constexpr u32 kHandler = kCode + 0x800;       // interpreted handler
constexpr u32 kSeenEpc = 0x80120040;          // the handler stores EPC here
constexpr u32 kProbeFn = kCompiled + 0x800;   // compiled: asks for a slice

u32 s_probe_result = 0xFFFFFFFFu;
u32 s_probe_in_exception = 0;
void probe_slice(CPUState* ctx) {
  s_probe_in_exception = psx_get_in_exception();
  s_probe_result = psx_slice_block_impl(ctx, kBlock, 100000, 1);
  ctx->pc = ctx->r[31];
}

class PreciseSliceTest : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    test_game_module_add(kProbeFn, probe_slice);
    // Vector stub: LUI/ADDIU to the handler, which records EPC, acknowledges
    // every interrupt and returns.
    psx_host_write_word(0x80000080, lui(k0, kHandler >> 16));
    psx_host_write_word(0x80000084, addiu(k0, k0, kHandler & 0xFFFF));
    psx_host_write_word(0x80000088, jr(k0));
    psx_host_write_word(0x8000008C, nop());
    code(kHandler, {mfc0(k0, 14), lui(k1, 0x1F80), sw(zero, k1, 0x1070), lui(t2, 0x8012), sw(k0, t2, 0x40), jr(k0),
                    rfe()});
    psx_host_write_word(kSeenEpc, 0);
    i_stat = 0;
    i_mask = 0;
    m.ctx.cop0[PSX_COP0_SR] = 0;
    g_psx_precise_slice = 1;
  }
  void TearDown() override {
    g_psx_precise_slice = 0;
    g_precise_mode = 0;
    i_stat = 0;
    i_mask = 0;
    InterpFixture::TearDown();
  }
  // Words in the module's clean text (plain writes: not loaded code).
  static void text(u32 address, std::initializer_list<u32> words) {
    for (u32 w : words) {
      psx_host_write_word(address, w);
      address += 4;
    }
  }
  // Root counter 0 raises its interrupt `cycles` from now.
  static void timer0_irq_in(u32 cycles) {
    psx_host_write_word(0x1F801108, cycles);
    psx_host_write_word(0x1F801104, 0x0058);  // reset and IRQ at target, repeat
    i_mask = 1u << PSX_IRQ_TIMER0;
  }
};

// The decision against the next device event: the margin is read once, so
// every row runs in a child process of its own.
TEST_F(PreciseSliceTest, TheBlockIsSlicedWhenTheNextEventFallsInsideItOrTheMargin) {
  struct Row {
    const char* name;
    const char* margin;  // nullptr: unset
    const char* always;
    u32 block_cycles;
    u32 sliced;
  };
  const Row rows[] = {
      {"no margin", nullptr, nullptr, 200, 0},
      {"margin 900", "900", nullptr, 200, 1},
      {"margin one short of the event", "700", nullptr, 200, 0},
      {"negative margin counts as none", "-5000", nullptr, 200, 0},
      {"empty margin", "", nullptr, 200, 0},
      {"a block as long as the wait", nullptr, nullptr, 1000, 1},
      {"the margin saturates", "4294967295", nullptr, 0xFFFFFFF0u, 1},
      {"always on", nullptr, "1", 200, 1},
      {"always must begin with 1", nullptr, "0", 200, 0},
  };
  text(kBlock, {addiu(t0, t0, 1), jr(ra), nop()});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EXIT(
        {
          if (r.margin) setenv("PSX_PRECISE_MARGIN", r.margin, 1);
          if (r.always) setenv("PSX_PRECISE_ALWAYS", r.always, 1);
          timer0_irq_in(1000);
          const u32 to_next = cycles_to_next_event();
          if (to_next < 990 || to_next > 1000) std::_Exit(10);
          const u64 fired = g_slice_fired;
          const u32 got = psx_slice_block_impl(&m.ctx, kBlock, r.block_cycles, 0);
          if (got != r.sliced || g_slice_fired - fired != got) std::_Exit(11);
          if (got && (m.ctx.pc != kRet || g_slice_exit_reason != PSX_SLICE_EXIT_DISPATCHABLE)) std::_Exit(12);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A pending, enabled interrupt is taken before the block's first instruction.
TEST_F(PreciseSliceTest, AnInterruptDeliverableAtEntryIsTakenAtTheBlockPc) {
  text(kBlock, {addiu(t0, t0, 1), addiu(t0, t0, 1), jr(ra), nop()});
  i_mask = 1u << PSX_IRQ_GPU;
  psx_irq_raise(PSX_IRQ_GPU, 0);
  m.ctx.cop0[PSX_COP0_SR] = 0x401;
  m.ctx.r[t0] = 0;
  const u64 taken = g_slice_irq_taken;
  EXPECT_EQ(psx_slice_block_impl(&m.ctx, kBlock, 10, 0), 1u);
  EXPECT_EQ(g_slice_irq_taken - taken, 1u);
  EXPECT_EQ(g_slice_entry_deliverable, 1u);
  EXPECT_EQ(m.ctx.read_word(kSeenEpc), kBlock);
  EXPECT_EQ(g_slice_last_committed, kBlock);
  EXPECT_EQ(g_slice_last_imask, 1u << PSX_IRQ_GPU);
  EXPECT_EQ(m.ctx.r[t0], 2u) << "the block ran after the handler";
  EXPECT_EQ(m.ctx.pc, kRet);
  EXPECT_EQ(g_precise_mode, 0);
}

// An interrupt unmasked in the middle of a function is taken at the next
// instruction; interpretation goes on to the next function entry or dirty
// code.
TEST_F(PreciseSliceTest, AMidFunctionDeliveryInterpretsOnToTheNextDispatchablePc) {
  struct Row {
    const char* name;
    u32 target;
  };
  const Row rows[] = {{"a function entry", kCompiled}, {"loaded code", kCode}};
  code(kCode, {jr(ra), nop()});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    text(kBlock, {lui(k1, 0x1F80), ori(t2, zero, 1u << PSX_IRQ_GPU), sw(t2, k1, 0x1074), addiu(t0, t0, 1),
                  beq(zero, zero, 2), addiu(t0, t0, 1), addiu(t0, t0, 1), j(r.target), addiu(t0, t0, 1)});
    i_mask = 0;
    psx_irq_raise(PSX_IRQ_GPU, 0);
    m.ctx.cop0[PSX_COP0_SR] = 0x401;
    m.ctx.r[t0] = 0;
    const u32 compiled = g_compiled_runs;
    EXPECT_EQ(psx_slice_block_impl(&m.ctx, kBlock, 10, 1), 1u);
    EXPECT_EQ(m.ctx.read_word(kSeenEpc), kBlock + 12) << "the instruction after the store";
    EXPECT_EQ(g_slice_exit_reason, PSX_SLICE_EXIT_DISPATCHABLE);
    EXPECT_EQ(m.ctx.pc, r.target);
    EXPECT_EQ(g_slice_exit_pc, r.target);
    EXPECT_EQ(g_slice_exit_dispatchable, 1u);
    EXPECT_EQ(m.ctx.r[t0], 3u) << "the branch skipped one";
    EXPECT_EQ(g_compiled_runs, compiled) << "the target is left to the dispatcher";
    EXPECT_EQ(g_precise_mode, 0);
  }
}

// Inside a delivered exception no slice happens, even when forced.
TEST_F(PreciseSliceTest, NoSliceInsideADeliveredException) {
  code(kHandler, {jal(kProbeFn), nop(), mfc0(k0, 14), lui(k1, 0x1F80), sw(zero, k1, 0x1070), jr(k0), rfe()});
  code(kCode, {addiu(t0, t0, 1), jr(ra), nop()});
  i_mask = 1u << PSX_IRQ_GPU;
  psx_irq_raise(PSX_IRQ_GPU, 0);
  m.ctx.cop0[PSX_COP0_SR] = 0x401;
  s_probe_result = 0xFFFFFFFFu;
  const u64 fired = g_slice_fired;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(s_probe_in_exception, 1u);
  EXPECT_EQ(s_probe_result, 0u);
  EXPECT_EQ(g_slice_fired, fired);
}

// A loop that never leaves clean game text stops at the iteration cap.
TEST_F(PreciseSliceTest, ALoopInCleanTextEndsAtTheIterationCap) {
  text(kBlock, {addiu(t0, t0, 1), beq(zero, zero, -2), nop()});
  m.ctx.r[t0] = 0;
  EXPECT_EQ(psx_slice_block_impl(&m.ctx, kBlock, 10, 1), 1u);
  EXPECT_EQ(g_slice_exit_reason, PSX_SLICE_EXIT_CAP);
  EXPECT_EQ(g_slice_exit_iter, PSX_SLICE_ITER_CAP);
  EXPECT_EQ(m.ctx.r[t0], PSX_SLICE_ITER_CAP / 2);
  EXPECT_EQ(m.ctx.pc, kBlock);
  EXPECT_EQ(g_precise_mode, 0);
}

// Only blocks in RAM are sliced; a slice that walks out of RAM ends there.
TEST_F(PreciseSliceTest, BlocksOutsideRamRunCompiledAndASliceStopsAtTheRamEnd) {
  struct Row {
    const char* name;
    u32 pc;
    u32 sliced;
    u32 end_pc;
  };
  const Row rows[] = {
      {"BIOS ROM", 0xBFC00000u, 0, 0},
      {"scratchpad", 0x1F800000u, 0, 0},
      {"first word past the RAM window", 0x80800000u, 0, 0},
      {"last RAM word", 0x807FFFFCu, 1, 0x80800000u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const u64 fired = g_slice_fired;
    m.ctx.pc = 0x12345678;
    EXPECT_EQ(psx_slice_block_impl(&m.ctx, r.pc, 10, 1), r.sliced);
    EXPECT_EQ(g_slice_fired - fired, r.sliced);
    if (r.sliced) {
      EXPECT_EQ(m.ctx.pc, r.end_pc);
      EXPECT_EQ(g_slice_exit_reason, PSX_SLICE_EXIT_DISPATCHABLE);
    } else {
      EXPECT_EQ(m.ctx.pc, 0x12345678u) << "the context is untouched";
    }
  }
}

// Slicing off, or a slice already running: blocks run compiled.
TEST_F(PreciseSliceTest, NothingIsSlicedWhenOffOrNested) {
  text(kBlock, {jr(ra), nop()});
  g_psx_precise_slice = 0;
  EXPECT_EQ(psx_slice_block_impl(&m.ctx, kBlock, 10, 1), 0u);
  g_psx_precise_slice = 1;
  g_precise_mode = 1;
  EXPECT_EQ(psx_slice_block_impl(&m.ctx, kBlock, 10, 1), 0u);
  g_precise_mode = 0;
}

TEST(PreciseSliceInit, TheSwitchIsOnOnlyWhenItBeginsWithOne) {
  struct Row {
    const char* value;
    s32 on;
  };
  const Row rows[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"1yes", 1}, {"true", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    if (r.value) setenv("PSX_PRECISE_SLICE", r.value, 1);
    else unsetenv("PSX_PRECISE_SLICE");
    psx_precise_slice_init_from_env();
    EXPECT_EQ(g_psx_precise_slice, r.on);
  }
  unsetenv("PSX_PRECISE_SLICE");
  g_psx_precise_slice = 0;
}

}  // namespace
