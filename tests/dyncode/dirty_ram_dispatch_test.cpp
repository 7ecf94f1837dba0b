// The dirty-RAM dispatcher: which targets it takes, how a run ends (first or
// later unsupported instruction, the continuation address, the instruction
// guard, the exception sentinel) and the span runner's refusals.
#include "dyncode/interp_fixture.h"

#include <vector>

#include "core/cycles.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "host/overlay_region_bounds.h"
#include "support/mips_encoder.h"

namespace {

using namespace interp_test;
using namespace mips;

class DirtyRamDispatchTest : public InterpFixture {};

TEST_F(DirtyRamDispatchTest, CleanTargetsAreTakenOnlyWhenTheyLookLikeCode) {
  const u32 floor = g_overlay_region_floor;
  struct Case {
    const char* name;
    u32 address;
    u32 word;
    u32 handled;
  } cases[] = {
      {"an ADDIU at the overlay floor", 0x80000000 | floor, addiu(v0, zero, 9), 1},
      {"an ADDIU above the floor", 0x80000000 | (floor + 0x1000), addiu(v0, zero, 9), 1},
      {"0xFFFFFFFF above the floor", 0x80000000 | (floor + 0x2000), 0xFFFFFFFF, 0},
      {"an ADDIU in clean game text below the floor", 0x80000000 | (floor - 0x1000), addiu(v0, zero, 9), 0},
      {"scratchpad", 0x1F800100, addiu(v0, zero, 9), 0},
  };
  g_text_image_lo = 0x10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx_host_write_word(c.address, c.word);
    psx_host_write_word(c.address + 4, jr(ra));
    psx_host_write_word(c.address + 8, nop());
    // Host writes of data do not mark code; the target is clean.
    ASSERT_EQ(dirty_ram_is_dirty(c.address), c.address >= 0x80000000 && (c.address & 0x1FFFFFFF) >= floor ? 1 : 0);
    m.ctx.r[v0] = 0;
    m.ctx.r[ra] = kRet;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, c.address, 0), c.handled);
    if (c.handled) {
      EXPECT_EQ(m.ctx.r[v0], 9u);
      EXPECT_EQ(m.ctx.pc, kRet);
    }
  }
}

TEST_F(DirtyRamDispatchTest, UnsupportedFirstInstructionDeclinesLaterOneEndsTheRun) {
  const u32 cop1 = 0x44020000;  // mfc1 v0, f0
  code(kCode, {cop1});
  m.ctx.pc = 0x1234;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 0u);

  const u64 midblock = g_dirty_ram_unsupported_midblock;
  code(kCode + 0x100, {addiu(v0, zero, 1), addiu(v1, zero, 2), cop1});
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode + 0x100, 0), 1u);
  EXPECT_EQ(m.ctx.pc, 0u);
  EXPECT_EQ(m.ctx.r[v1], 2u);
  EXPECT_EQ(g_dirty_ram_unsupported_midblock - midblock, 1u);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "primary opcode");
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode + 0x108);
  EXPECT_EQ(g_dirty_ram_last_unsupported_insn, cop1);
  EXPECT_EQ(g_dirty_ram_last_unsupported_entry, kCode + 0x100);
  EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 2u);
}

TEST_F(DirtyRamDispatchTest, ReachingTheContinuationEndsTheRunThere) {
  code(kCode, {addiu(v0, zero, 1), addiu(v1, zero, 2), addiu(v0, zero, 3)});
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, kCode + 8), 1u);
  EXPECT_EQ(m.ctx.pc, kCode + 8);
  EXPECT_EQ(m.ctx.r[v0], 1u) << "the continuation itself does not run";
  EXPECT_EQ(m.ctx.r[v1], 2u);
}

TEST_F(DirtyRamDispatchTest, ALoopThatNeverLeavesYieldsAtTheInstructionGuard) {
  code(kCode, {addiu(t0, t0, 1), beq(zero, zero, -2), nop()});
  m.ctx.r[t0] = 0;
  const u64 yields = g_dirty_ram_guard_yields;
  const u64 insns = g_dirty_ram_insns_run;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(g_dirty_ram_guard_yields - yields, 1u);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
  EXPECT_EQ(m.ctx.pc, kCode) << "the next instruction";
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode);
  EXPECT_EQ(m.ctx.r[t0], 500000u) << "1,000,000 steps: ADDIU, then the branch with its slot";
  EXPECT_EQ(g_dirty_ram_insns_run - insns, 1500000u);
  const DirtyPcEntry* e = dirty_ram_pc_entry(kCode & 0x1FFFFFFF);
  ASSERT_NE(e, nullptr);
  EXPECT_GE(e->insns, PSX_DIRTY_INSN_GUARD);
  // The next dispatch of the same pc starts a new run.
  m.ctx.r[t0] = 0;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(m.ctx.r[t0], 500000u);
}

// Inside a page a run of plain instructions is counted without the run
// loop; it must still stop exactly where the run loop would: at the
// instruction guard in the middle of a stretch, at a continuation right
// after a COP0 read (whose next step is decided in full), and at a
// continuation on the page's last word.
TEST_F(DirtyRamDispatchTest, AStraightRunStopsWhereTheRunLoopDecides) {
  struct Case {
    const char* name;
    std::vector<u32> words;
    u32 cont;
    u32 end_pc;
    u32 v0;
    u32 t0;
    u64 insns;
  };
  std::vector<u32> stretch(10, addiu(t0, t0, 1));
  stretch.insert(stretch.end(), {beq(zero, zero, -11), nop()});
  const std::vector<u32> page(1024, addiu(v0, v0, 1));
  const Case cases[] = {
      // 11 counted per lap: the 1,000,000th is the first ADDIU of lap 90,910.
      {"guard inside a stretch", stretch, 0, kCode + 4, 0, 909091, 1000000 + 90909},
      {"continuation after a COP0 read",
       {mfc0(v1, 12), addiu(v0, zero, 1), addiu(v0, zero, 2), jr(ra), nop()}, kCode + 8, kCode + 8, 1, 0, 2},
      {"continuation on the page's last word", page, kCode + 0xFFC, kCode + 0xFFC, 1023, 0, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 i = 0; i < c.words.size(); ++i) psx_host_write_word(kCode + 4 * i, c.words[i]);
    dirty_ram_mark_executable_range(kCode & 0x1FFFFFFF, 4 * static_cast<u32>(c.words.size()));
    m.ctx.r[v0] = 0;
    m.ctx.r[t0] = 0;
    const u64 insns = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, c.cont), 1u);
    EXPECT_EQ(m.ctx.pc, c.end_pc);
    EXPECT_EQ(m.ctx.r[v0], c.v0);
    EXPECT_EQ(m.ctx.r[t0], c.t0);
    EXPECT_EQ(g_dirty_ram_insns_run - insns, c.insns);
  }
}

// A load on the last word of the kernel's low area is still in flight when
// the run falls through into the page above: the first word there sees the
// register's old value, the second the loaded one.
TEST_F(DirtyRamDispatchTest, ALoadInFlightAtTheKernelAreasEndIsSeenLateAbove) {
  constexpr u32 kEdge = 0x8000FFFC;
  constexpr u32 kData = 0x80120000;
  constexpr u32 kOut = 0x80030000;  // not code: the run ends there
  code(kEdge, {lw(t0, a0, 0), addu(t1, t0, zero), addu(t2, t0, zero), jr(ra), nop()});
  psx_host_write_word(kData, 0x1234);
  m.ctx.r[a0] = kData;
  m.ctx.r[t0] = 0x1111;
  m.ctx.r[ra] = kOut;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kEdge, 0), 1u);
  EXPECT_EQ(m.ctx.pc, kOut);
  EXPECT_EQ(m.ctx.r[t1], 0x1111u);
  EXPECT_EQ(m.ctx.r[t2], 0x1234u);
}

// Interpreted code reached from a generated function charges that function's
// own accumulator, also inside a straight run: nothing goes to the batch or
// the count (the run ends at an unsupported word, with no interrupt check
// that would drain the accumulator).
TEST_F(DirtyRamDispatchTest, AStraightRunChargesAGeneratedFunctionsAccumulator) {
  constexpr u32 kCop1 = 0x44000000;
  code(kCode, {addiu(v0, v0, 1), addiu(v0, v0, 1), addiu(v0, v0, 1), addiu(v0, v0, 1), addiu(v0, v0, 1), kCop1});
  psx_cyc_batch_flush();
  u32 acc = 0;
  const u64 count = psx_cycle_count;
  const u32 batch = g_psx_cyc_batch;
  g_psx_cyc_local_acc = &acc;
  m.ctx.r[v0] = 0;
  const u32 ran = dirty_ram_dispatch(&m.ctx, kCode, 0);
  g_psx_cyc_local_acc = nullptr;
  EXPECT_EQ(ran, 1u);
  EXPECT_EQ(m.ctx.r[v0], 5u);
  EXPECT_GE(acc, 5u) << "one issue cycle per instruction at least";
  EXPECT_EQ(g_psx_cyc_batch, batch);
  EXPECT_EQ(psx_cycle_count, count);
}

// Jumps and branches inside a page go on without the run loop's round trip,
// but with every one of its steps; each row is a state where the page's run
// must leave that path or end: the target is the continuation, the delay
// slot lies on the next page, the target lies on another page, the delay
// slot raises an address error, the delay slot is itself a branch, the
// instruction guard falls on the branch. The counts are the run loop's.
TEST_F(DirtyRamDispatchTest, AJumpInsideAPageEndsOrGoesOnWhereTheRunLoopDecides) {
  struct Block {
    u32 at;
    std::vector<u32> words;
  };
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    u32 entry;
    u32 cont;
    u32 end_pc;
    u32 t0;
    u32 v0;
    u64 insns;
  };
  // t1 = 5 laps; the slot adds to v0 on every lap, taken or not.
  const std::vector<u32> loop = {addiu(t0, t0, 1), bne(t0, t1, -2), addiu(v0, v0, 1), jr(ra), nop()};
  const Case cases[] = {
      {"a loop in the page, then out", {{kCode, loop}}, kCode, 0, kRet, 5, 5, 17},
      {"the branch on the page's last word", {{kCode + 0xFF8, loop}}, kCode + 0xFF8, 0, kRet, 5, 5, 17},
      {"a target on the next page and back",
       {{kCode + 0x10, {j(kCode + 0x1000), addiu(v0, v0, 1), addiu(t0, t0, 2), jr(ra), nop()}},
        {kCode + 0x1000, {addiu(t0, t0, 1), j(kCode + 0x18), nop()}}},
       kCode + 0x10, 0, kRet, 3, 1, 8},
      {"the target is the continuation",
       {{kCode, {addiu(t0, t0, 1), beq(zero, zero, 1), addiu(v0, v0, 1), addiu(v0, v0, 4), addiu(t0, t0, 4)}}},
       kCode, kCode + 12, kCode + 12, 1, 1, 3},
      {"an address error in the slot",
       {{kCode, {addiu(t0, t0, 1), beq(zero, zero, 2), lw(v0, a0, 1), nop(), jr(ra), nop()}}}, kCode, 0,
       0x80000080, 1, 0, 3},
      {"a branch in the slot",
       {{kCode, {addiu(t0, t0, 1), beq(zero, zero, 2), beq(zero, zero, 4), nop(), jr(ra), nop()}}}, kCode, 0, 0,
       1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Block& b : c.blocks) {
      for (u32 i = 0; i < b.words.size(); ++i) psx_host_write_word(b.at + 4 * i, b.words[i]);
      dirty_ram_mark_executable_range(b.at & 0x1FFFFFFF, 4 * static_cast<u32>(b.words.size()));
    }
    m.ctx.r[t0] = 0;
    m.ctx.r[t1] = 5;
    m.ctx.r[v0] = 0;
    m.ctx.r[a0] = 0x80120000;
    m.ctx.r[ra] = kRet;
    m.ctx.cop0[PSX_COP0_SR] = 0;
    m.ctx.cop0[PSX_COP0_EPC] = 0;
    const u64 insns = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, c.entry, c.cont), 1u);
    EXPECT_EQ(m.ctx.pc, c.end_pc);
    EXPECT_EQ(m.ctx.r[t0], c.t0);
    EXPECT_EQ(m.ctx.r[v0], c.v0);
    EXPECT_EQ(g_dirty_ram_insns_run - insns, c.insns);
    if (c.end_pc == 0x80000080) {
      EXPECT_EQ(m.ctx.cop0[PSX_COP0_EPC], kCode + 4) << "the branch";
      EXPECT_EQ(m.ctx.cop0[PSX_COP0_CAUSE] & 0x8000007Cu, 0x80000000u | (4u << 2));
    }
    if (c.end_pc == 0) {
      EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "control-transfer in delay slot");
    }
    for (const Block& b : c.blocks) {
      for (u32 i = 0; i < b.words.size(); ++i) psx_host_write_word(b.at + 4 * i, 0);
    }
  }
  // The guard's 1,000,000th step is a branch inside the page: the run yields
  // after its slot, at its target.
  code(kCode + 0x40, {addiu(t0, t0, 1), addiu(t0, t0, 1), addiu(t0, t0, 1), beq(zero, zero, -4), nop()});
  m.ctx.r[t0] = 0;
  const u64 insns = g_dirty_ram_insns_run;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode + 0x40, 0), 1u);
  EXPECT_EQ(m.ctx.pc, kCode + 0x40);
  EXPECT_EQ(m.ctx.r[t0], 750000u);
  EXPECT_EQ(g_dirty_ram_insns_run - insns, 1250000u);
}

// The interrupt check after a jump inside a page is the run loop's: an
// interrupt unmasked by a store is taken at the very next branch, with EPC at
// its target, and the run goes on there after the handler's return.
TEST_F(DirtyRamDispatchTest, AnInterruptIsTakenAtTheFirstJumpInsideThePage) {
  psx_host_write_word(0x80000080, lui(k0, 0x8010));
  psx_host_write_word(0x80000084, addiu(k0, k0, 0x0800));
  psx_host_write_word(0x80000088, jr(k0));
  psx_host_write_word(0x8000008C, nop());
  constexpr u32 kSeenEpc = 0x80120040;  // the handler stores EPC here
  psx_host_write_word(kSeenEpc, 0);
  code(kCode + 0x800, {mfc0(k0, 14), lui(k1, 0x1F80), sw(zero, k1, 0x1070), lui(t2, 0x8012), sw(k0, t2, 0x40),
                       jr(k0), rfe()});
  code(kCode, {lui(k1, 0x1F80), ori(t2, zero, 1u << PSX_IRQ_GPU), sw(t2, k1, 0x1074), nop(), addiu(t0, t0, 1),
               bne(t0, t1, -2), nop(), jr(ra), nop()});
  i_mask = 0;
  psx_irq_raise(PSX_IRQ_GPU, 0);
  m.ctx.cop0[PSX_COP0_SR] = 0x401;
  m.ctx.r[t0] = 0;
  m.ctx.r[t1] = 5;
  m.ctx.r[ra] = kRet;
  const u64 deliveries = g_irq_deliver_count;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(g_irq_deliver_count - deliveries, 1u);
  EXPECT_EQ(m.ctx.read_word(kSeenEpc), kCode + 16) << "EPC: the first branch's target";
  EXPECT_EQ(m.ctx.r[t0], 5u);
  EXPECT_EQ(m.ctx.pc, kRet);
  i_mask = 0;
  i_stat = 0;
  m.ctx.cop0[PSX_COP0_SR] = 0;
}

// With the instruction-cache model off a run charges no fills, so running
// the same code twice costs the same; with it on the second run finds its
// lines cached. Straight runs keep both.
TEST_F(DirtyRamDispatchTest, AStraightRunChargesCacheFillsOnlyWithTheCacheModelOn) {
  std::vector<u32> words(40, addiu(t0, t0, 1));
  words.insert(words.end(), {bne(t0, t1, -41), nop(), jr(ra), nop()});
  for (u32 i = 0; i < words.size(); ++i) psx_host_write_word(kCode + 4 * i, words[i]);
  dirty_ram_mark_executable_range(kCode & 0x1FFFFFFF, 4 * static_cast<u32>(words.size()));
  const s32 saved = g_psx_icache_active;
  for (const s32 active : {0, 1}) {
    SCOPED_TRACE(active);
    psx_icache_reset();
    g_psx_icache_active = active;
    u64 cost[2];
    for (u64& c : cost) {
      m.ctx.r[t0] = 0;
      m.ctx.r[t1] = 80;
      m.ctx.r[ra] = kRet;
      const u64 before = psx_cyc_now();
      EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
      EXPECT_EQ(m.ctx.pc, kRet);
      c = psx_cyc_now() - before;
    }
    if (active) {
      EXPECT_GT(cost[0], cost[1]) << "the first run fills the lines";
    } else {
      EXPECT_EQ(cost[0], cost[1]);
      EXPECT_EQ(cost[1], 2u * 41 + 4) << "one issue cycle per instruction";
    }
  }
  g_psx_icache_active = saved;
}

TEST_F(DirtyRamDispatchTest, ExecPhaseAndActiveFlagAreRestoredOnEveryPath) {
  code(kCode, {addiu(v0, zero, 1), jr(ra), nop()});
  g_exec_phase = 4;
  g_dirty_interp_active = 0;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(g_exec_phase, 4);
  EXPECT_EQ(psx_exec_phase(), 4);
  EXPECT_EQ(dirty_ram_interp_is_active(), 0);
  code(kCode + 0x40, {0x44020000});
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode + 0x40, 0), 0u);
  EXPECT_EQ(g_exec_phase, 4);
  g_exec_phase = 0;
}

TEST_F(DirtyRamDispatchTest, SentinelOutsideAnExceptionResumesAtTheAsynchronousPc) {
  const u64 fired = g_async_rfe_fire_count;
  const u64 traps = g_sentinel_reach_traps;
  g_async_rfe_resume_pc = kCode + 0x20;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, PSX_EXCEPTION_SENTINEL, 0), 1u);
  EXPECT_EQ(m.ctx.pc, kCode + 0x20);
  EXPECT_EQ(g_async_rfe_fire_count - fired, 1u);
  EXPECT_EQ(g_sentinel_reach_traps - traps, 1u);
  g_async_rfe_resume_pc = 0;
}

TEST_F(DirtyRamDispatchTest, SentinelInsideADeliveredExceptionLeavesTheDelivery) {
  // RAM vector stub to an interpreted handler that jumps to the sentinel.
  psx_host_write_word(0x80000080, lui(26, 0x8010));
  psx_host_write_word(0x80000084, addiu(26, 26, 0x0800));
  code(kCode + 0x800, {j(PSX_EXCEPTION_SENTINEL), nop()});
  const u64 reached = g_sentinel_reach_dirty;
  const u64 traps = g_sentinel_reach_traps;
  i_mask = 1u << PSX_IRQ_GPU;
  psx_irq_raise(PSX_IRQ_GPU, 0);
  m.ctx.cop0[PSX_COP0_SR] = 0x401;
  psx_check_interrupts_at(&m.ctx, kCode);
  EXPECT_EQ(g_sentinel_reach_dirty - reached, 1u);
  EXPECT_EQ(g_sentinel_reach_traps - traps, 0u);
  EXPECT_EQ(psx_get_in_exception(), 0u) << "the delivery was left through its escape";
  i_mask = 0;
  i_stat = 0;
}

TEST_F(DirtyRamDispatchTest, SpanRunnerRunsToTheEndAndThroughCalls) {
  code(kCode, {addiu(v1, zero, 6), jal(kCompiled), nop(), addu(a0, v0, v1)});
  m.ctx.r[ra] = kRet;
  EXPECT_EQ(dirty_ram_run_span(&m.ctx, kCode, kCode + 16, 1000000), 1u);
  EXPECT_EQ(m.ctx.r[a0], 11u) << "the compiled callee set v0 = 5";
  EXPECT_EQ(g_compiled_runs, 1u);
  u32 lo = 1, hi = 1;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
}

TEST_F(DirtyRamDispatchTest, SpanRunnerFailures) {
  code(kCode, {j(kCode + 0x2000), nop(), nop()});  // leaves the span by a plain jump
  psx_host_write_word(kCode + 0x2000, jr(ra));
  code(kCode + 0x100, {0x44020000});                // unsupported at once
  code(kCode + 0x200, {beq(zero, zero, -1), nop()});  // never ends
  struct Case {
    const char* name;
    u32 start, end;
    u64 cap;
    u32 reason;
  } cases[] = {
      {"control left other than by a call", kCode, kCode + 12, 1000000, DIRTY_SPAN_LEFT_SPAN},
      {"start = end", kCode, kCode, 1000000, DIRTY_SPAN_BAD_ARGS},
      {"start after end", kCode + 8, kCode, 1000000, DIRTY_SPAN_BAD_ARGS},
      {"misaligned", kCode + 2, kCode + 12, 1000000, DIRTY_SPAN_BAD_ARGS},
      {"segments differ", kCode, (kCode + 12) & 0x1FFFFFFF, 1000000, DIRTY_SPAN_BAD_ARGS},
      {"outside RAM", 0x1F800000, 0x1F800010, 1000000, DIRTY_SPAN_BAD_ARGS},
      {"past the end of RAM", 0x801FFFF0, 0x80200010, 1000000, DIRTY_SPAN_BAD_ARGS},
      {"refused first instruction", kCode + 0x100, kCode + 0x104, 1000000, DIRTY_SPAN_REFUSED},
      {"instruction cap", kCode + 0x200, kCode + 0x208, 1000, DIRTY_SPAN_CAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.ctx.r[ra] = kRet;
    EXPECT_EQ(dirty_ram_run_span(&m.ctx, c.start, c.end, c.cap), 0u);
    DirtySpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, c.reason);
    EXPECT_EQ(f.span_start, c.start);
    EXPECT_EQ(f.span_end, c.end);
    u32 lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo | hi, 0u) << "the span is always cleared";
  }
  EXPECT_EQ(dirty_ram_run_span(nullptr, kCode, kCode + 12, 10), 0u);
}

// Every interrupt check requested from interpreted code marks that the
// devices were brought up to date: a run of thousands of instructions whose
// last ones passed such a check needs no forced pump at its end.
TEST_F(DirtyRamDispatchTest, ChecksAtTransfersAndTheContinuationSetThePumpMark) {
  struct Case {
    const char* name;
    std::vector<u32> words;
    u32 cont;  // 0: none, the run ends by returning to kRet
    u32 end_pc;
    u64 forced;
  };
  std::vector<u32> loop = {addiu(t0, zero, 3000), addiu(t0, t0, 0xFFFF), bne(t0, zero, -2), nop(), jr(ra), nop()};
  // Straight code only: the sole check is at the continuation.
  std::vector<u32> straight(5000, addiu(v0, v0, 1));
  const Case cases[] = {
      {"a loop: checks after each taken branch", loop, 0, kRet, 0},
      {"straight code up to the continuation", straight, kCode + 4 * 5000, kCode + 4 * 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 i = 0; i < c.words.size(); ++i) psx_host_write_word(kCode + 4 * i, c.words[i]);
    dirty_ram_mark_executable_range(kCode & 0x1FFFFFFF, 4 * static_cast<u32>(c.words.size()));
    m.ctx.r[ra] = kRet;
    m.ctx.r[v0] = 0;
    const u64 forced = g_dirty_pump_count;
    const u64 insns = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, c.cont), 1u);
    EXPECT_GT(g_dirty_ram_insns_run - insns, PSX_DIRTY_PUMP_GAP);
    EXPECT_EQ(m.ctx.pc, c.end_pc);
    EXPECT_EQ(g_dirty_pump_count - forced, c.forced);
  }
}

// A run that hands control to compiled game code ends where that code left
// the pc; a dispatch there continues the run and is no new block entry.
TEST_F(DirtyRamDispatchTest, AHandOffToCompiledCodeIsTheRunsExit) {
  constexpr u32 kFallInto = kCompiled + 0x200;  // reached by stepping on
  constexpr u32 kBranchTo = kCompiled + 0x400;  // reached by a branch, rewritten code
  test_game_module_add(kFallInto, compiled_v0_5);
  test_game_module_add(kBranchTo, compiled_v0_5);
  psx_host_write_word(kBranchTo, nop());
  dirty_ram_mark_executable_range(kBranchTo & 0x1FFFFFFF, 4);
  code(kCode, {addiu(v1, zero, 9), jr(ra), nop()});
  struct Case {
    const char* name;
    u32 entry;
    std::vector<u32> words;
  } cases[] = {
      {"stepping into compiled text", kFallInto - 4, {addiu(v1, zero, 7)}},
      {"branching to compiled text", kCompiled + 0x300, {beq(zero, zero, 0x3F), nop()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 i = 0; i < c.words.size(); ++i) psx_host_write_word(c.entry + 4 * i, c.words[i]);
    m.ctx.r[ra] = kCode;  // where the compiled function returns
    const u64 handoffs = g_dirty_ram_native_handoffs;
    const u32 runs = g_compiled_runs;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, c.entry, 0), 1u);
    EXPECT_EQ(g_compiled_runs - runs, 1u);
    EXPECT_EQ(g_dirty_ram_native_handoffs - handoffs, 1u);
    ASSERT_EQ(m.ctx.pc, kCode);
    const DirtyPcEntry* e = dirty_ram_pc_entry(kCode & 0x1FFFFFFF);
    const u64 entries = e ? e->block_entries : 0;
    const u64 dispatches = e ? e->dispatches : 0;
    m.ctx.r[ra] = kRet;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
    e = dirty_ram_pc_entry(kCode & 0x1FFFFFFF);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dispatches - dispatches, 1u);
    EXPECT_EQ(e->block_entries - entries, 0u) << "the continuation of the handed-off run";
    // The next dispatch of the same pc after an ordinary exit is a new block.
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
    EXPECT_EQ(e->block_entries - entries, 1u);
  }
}

TEST_F(DirtyRamDispatchTest, BoundaryPumpKeepsPcWhenNothingIsPending) {
  m.ctx.pc = 0;
  EXPECT_EQ(dirty_ram_pump_boundary(&m.ctx, kCode + 0x40, DIRTY_PUMP_BOUNDARY), 0u);
  EXPECT_EQ(m.ctx.pc, kCode + 0x40);
}

}  // namespace
