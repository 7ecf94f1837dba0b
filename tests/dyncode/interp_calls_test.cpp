// Calls out of interpreted code: compiled callees run natively and the run
// resumes after the delay slot; a broken call contract bails; JALR forms and
// the call/return watch ring; dirty callees that are not code go through a
// nested dispatch call.
#include "dyncode/interp_fixture.h"

#include "host/overlay_region_bounds.h"
#include "support/mips_encoder.h"

namespace {

using namespace interp_test;
using namespace mips;

// The watch window is global, so it is emptied after each test here. With lo equal to hi nothing
// is recorded, and a window left open by one test cannot make a later one write ring records.
class InterpCallsTest : public InterpFixture {
 protected:
  void TearDown() override {
    g_callret_lo = g_callret_hi = 0;
    InterpFixture::TearDown();
  }
};

// jal overwrites ra with kCode + 8, so the code leaves through s0, which holds kRet. The sum at
// kCode + 8 needs both halves of the call: the callee leaves 5 in v0 and the delay slot puts 1 in
// v1, giving 6.
TEST_F(InterpCallsTest, JalIntoCompiledCodeResumesAfterTheDelaySlot) {
  code(kCode, {jal(kCompiled), addiu(v1, zero, 1), addu(a0, v0, v1), jr(s0), nop()});
  m.ctx.r[s0] = kRet;
  // The counter is compared as a difference, so its value on entry does not matter.
  const u64 blocks = g_dirty_ram_blocks_run;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(g_compiled_runs, 1u);
  EXPECT_EQ(m.ctx.r[a0], 6u) << "v0 from the callee plus v1 from the delay slot";
  EXPECT_EQ(m.ctx.pc, kRet);
  EXPECT_EQ(g_dirty_ram_blocks_run - blocks, 1u) << "one run: the call did not end it";
  EXPECT_EQ(g_psx_call_bail, 0);
}

// The instruction at kCode + 8 is the one a kept contract would resume at. It would set v1 to 1,
// so v1 still being 0 shows that the run ended before it, although pc already points there.
TEST_F(InterpCallsTest, CalleeThatMovesTheStackBailsToItsReturnAddress) {
  code(kCode, {jal(kCompiledMovesSp), nop(), addiu(v1, zero, 1), jr(ra), nop()});
  const u64 first = g_psx_bail_first;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(g_psx_call_bail, 1);
  EXPECT_EQ(g_psx_bail_first - first, 1u);
  EXPECT_EQ(m.ctx.pc, kCode + 8) << "pc = the callee's ra";
  EXPECT_EQ(m.ctx.r[v1], 0u) << "the run stopped at once";
}

// The call under test expects to return to kCode + 8 with sp at kStack. Without a pending bail, ra
// and sp decide, and a mismatch starts a bail with pc taken from ra. With one pending, pc and sp
// decide: a match ends the bail and zeroes pc, a mismatch leaves both alone. The bail rows set ra
// to 0, which matches nothing, so they would fail if ra were consulted.
TEST_F(InterpCallsTest, CallContract) {
  struct Case {
    const char* name;
    s32 bail_before;
    u32 pc, sp, ra;
    u32 result;
    s32 bail_after;
    u32 pc_after;
  } cases[] = {
      {"kept", 0, 0, kStack, kCode + 8, 0, 0, 0},
      {"sp moved", 0, 0, kStack + 16, kCode + 8, 1, 1, kCode + 8},
      {"returned elsewhere", 0, 0, kStack, kCode + 0x40, 1, 1, kCode + 0x40},
      {"a bail unwound to this call", 1, kCode + 8, kStack, 0, 0, 0, 0},
      {"a bail still unwinding", 1, kCode + 0x40, kStack, 0, 1, 1, kCode + 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_psx_call_bail = c.bail_before;
    m.ctx.pc = c.pc;
    m.ctx.r[sp] = c.sp;
    m.ctx.r[ra] = c.ra;
    EXPECT_EQ(psx_call_contract(&m.ctx, kCode + 8, kStack), c.result);
    EXPECT_EQ(g_psx_call_bail, c.bail_after);
    EXPECT_EQ(m.ctx.pc, c.pc_after);
    // The last row leaves a bail pending, which must not reach whatever runs next.
    g_psx_call_bail = 0;
  }
}

// The final a0 tells the paths apart: 7 comes from the code at kCode + 0x80, 6 is the compiled
// callee's 5 plus the delay slot's 1, and 0 means that the run stopped before the addu.
TEST_F(InterpCallsTest, JalrForms) {
  g_callret_lo = kCode;
  g_callret_hi = kCode + 0x100;
  struct Case {
    const char* name;
    u32 jalr_word;
    u32 target;
    u32 outcome;
    u32 a0_after;
  } cases[] = {
      {"rd 25 is a jump, interpreted", jalr(t9, t0), kCode + 0x80, CALLRET_JUMP, 7},
      {"rd 31 to compiled code", jalr(ra, t0), kCompiled, CALLRET_COMPILED_RETURN, 6},
      {"rd 31 to a contract breaker", jalr(ra, t0), kCompiledMovesSp, CALLRET_COMPILED_CONTRACT, 0},
      {"rd 31 to a local dirty callee", jalr(ra, t0), kCode + 0x80, CALLRET_JUMP, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh fixture. The window, code and registers are set after this call
    // so that it cannot undo them.
    SetUp();
    g_callret_lo = kCode;
    g_callret_hi = kCode + 0x100;
    // Both leave through s0: the linking forms overwrite ra.
    code(kCode, {c.jalr_word, addiu(v1, zero, 1), addu(a0, v0, v1), jr(s0), nop()});
    code(kCode + 0x80, {addiu(a0, zero, 7), jr(s0), nop()});
    m.ctx.r[s0] = kRet;
    m.ctx.r[t0] = c.target;
    m.ctx.r[a0] = 0;
    // The sequence number before the call also selects the ring slot that the next record goes
    // into.
    const u64 seq = g_callret_seq;
    dirty_ram_dispatch(&m.ctx, kCode, 0);
    // The contract breaker leaves a bail pending, which is cleared before the next row.
    g_psx_call_bail = 0;
    // Without exactly one new record the slot read below could hold an old one, so the test stops
    // here.
    ASSERT_EQ(g_callret_seq - seq, 1u);
    const CallRetRecord& r = g_callret_ring[seq % PSX_CALLRET_RING_LEN];
    EXPECT_EQ(r.call_pc, kCode);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.outcome, c.outcome);
    // This is sp at the call, so it stays kStack even for the callee that moves the stack.
    EXPECT_EQ(r.sp_in, kStack);
    EXPECT_EQ(m.ctx.r[a0], c.a0_after);
  }
}

TEST_F(InterpCallsTest, WatchWindowBounds) {
  struct Case {
    u32 lo, hi, call_pc;
    s32 recorded;
  } cases[] = {
      {kCode, kCode, kCode, 0},             // lo = hi: not armed
      {kCode, kCode + 4, kCode, 1},         // the first pc inside
      {kCode, kCode + 4, kCode + 4, 0},     // hi itself is outside
      {kCode + 4, kCode + 8, kCode, 0},     // below lo
  };
  for (const auto& c : cases) {
    g_callret_lo = c.lo;
    g_callret_hi = c.hi;
    // A negative index means that the call was not recorded. It is still passed to callret_end,
    // which therefore has to accept it.
    const s32 index = callret_begin(&m.ctx, c.call_pc, kCompiled);
    EXPECT_EQ(index >= 0 ? 1 : 0, c.recorded) << std::hex << c.lo << " " << c.hi << " " << c.call_pc;
    callret_end(index, &m.ctx, CALLRET_JUMP);
  }
}

u32 s_hook_target = 0;
// Claims only the callee's physical address by returning 1 and declines the rest with 0. The
// target keeps the last address seen, so a later hook call for another address would show up in
// the test.
u32 hook_records(CPUState*, u32 physical) {
  s_hook_target = physical;
  return physical == ((kCode + 0x400) & 0x1FFFFFFF) ? 1 : 0;
}

// 0xFFFFFFFF does not decode as an instruction, so the callee cannot be interpreted in place. The
// hook claims it without touching pc, and the run must still go on at kCode + 8, where v1 becomes
// 3.
TEST_F(InterpCallsTest, JalToADirtyWordThatIsNotCodeTakesTheNestedDispatchCall) {
  code(kCode, {jal(kCode + 0x400), nop(), addiu(v1, zero, 3), jr(s0), nop()});
  m.ctx.r[s0] = kRet;
  code(kCode + 0x400, {0xFFFFFFFF});
  g_psx_bios_hle_hook = hook_records;
  s_hook_target = 0;
  EXPECT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(s_hook_target, (kCode + 0x400) & 0x1FFFFFFF) << "the nested dispatcher saw the callee";
  EXPECT_EQ(m.ctx.r[v1], 3u) << "interpretation resumed at the return address";
  EXPECT_EQ(m.ctx.pc, kRet);
}

TEST_F(InterpCallsTest, LocalDirtyTargets) {
  // Placing code here is what makes kCode's page dirty for the first row.
  code(kCode, {nop()});
  struct Case {
    u32 target;
    u32 local;
  } cases[] = {
      {kCode, 1},
      {0x80000080, 0},  // kernel RAM is never local
      {kCompiled, 0},   // clean game text
      {0x1F800000, 0},  // scratchpad
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_dirty_target(c.target), c.local) << std::hex << c.target;
}

// The local-target answer is kept for recent targets; every input of the
// dirtiness test that changes must drop it. Each step changes one input and
// asks twice (the second answer comes from the kept one).
TEST_F(InterpCallsTest, ALocalTargetAnswerIsDroppedWhenItsInputsChange) {
  const u32 saved_floor = g_overlay_region_floor;
  const u32 saved_text_lo = g_text_image_lo;
  constexpr u32 kTarget = 0x80120000;  // below the floor, above the text image's low bound
  constexpr u32 kPage = (kTarget & 0x1FFFFFFF) >> PSX_CODE_PAGE_SHIFT;
  g_overlay_region_floor = 0x200000;
  g_text_image_lo = 0x10000;
  // The steps build on each other, so their order matters. After the boot reset no page is marked,
  // and the target counts as dirty only because the floor, 0x110000, is below its physical address
  // 0x120000, or later because the text image's low bound, 0x130000, is above it.
  struct Step {
    const char* change;
    // A plain function pointer takes only lambdas without captures, so the steps work on globals
    // and constants.
    void (*apply)();
    u32 local;
  } steps[] = {
      {"nothing marked", [] {}, 0},
      {"the page marked executable", [] { dirty_ram_mark_executable_range(kTarget & 0x1FFFFFFF, 4); }, 1},
      {"a boot reset", [] { dirty_ram_reset_for_boot(); }, 0},
      {"the overlay floor lowered below the target", [] { g_overlay_region_floor = 0x110000; }, 1},
      {"the overlay floor raised again", [] { g_overlay_region_floor = 0x200000; }, 0},
      {"the text image's low bound raised above the target", [] { g_text_image_lo = 0x130000; }, 1},
      {"the text image's low bound lowered again", [] { g_text_image_lo = 0x10000; }, 0},
      {"the bitmap restored with the page set",
       [] {
         // One bit stands for one page, 32 to a word. With 4 KiB pages the target is page 0x120,
         // or 288, which is bit 0 of word 9.
         u32 words[PSX_CODE_BITMAP_WORDS] = {};
         words[kPage >> 5] = 1u << (kPage & 31);
         dirty_ram_set_bitmap_words(words, PSX_CODE_BITMAP_WORDS);
       },
       1},
      {"the image baseline cleared", [] { dirty_ram_clear_image_baseline(); }, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.change);
    s.apply();
    // Checking the dirtiness directly first shows that the step took effect, so a failure in the
    // next two lines points to a stale kept answer.
    ASSERT_EQ(dirty_ram_is_dirty(kTarget), static_cast<int>(s.local));
    EXPECT_EQ(is_local_dirty_target(kTarget), s.local);
    EXPECT_EQ(is_local_dirty_target(kTarget), s.local);
  }
  // Both bounds are globals that other tests also depend on.
  g_overlay_region_floor = saved_floor;
  g_text_image_lo = saved_text_lo;
}

}  // namespace
