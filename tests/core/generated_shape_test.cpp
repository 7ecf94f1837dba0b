// Generated-shape guest functions against the runtime: continuation entries,
// batch flushing across nested functions, loads, stores, overflow, JAL links,
// SYSCALL and RFE.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include "core/cycles.h"
#include "core/generated_code.h"
#include "core/memory.h"
#include "support/guest_functions.h"
#include "support/guest_machine.h"
#include "support/mips_encoder.h"
#include "support/test_backend.h"

namespace {

// Runs short guest functions on a booted machine and checks the registers, pc and cycle counters
// they leave behind. The fixture gives every test the same stack pointer and return address; a
// test then sets the registers it needs and enters the function directly or through the
// dispatcher. A function that returns or calls leaves its target in pc. Traps end the process, so
// those cases run in a child and are judged by exit code and message.
constexpr u32 kStack = 0x801FFF00;
constexpr u32 kRet = 0x80001000;

class GeneratedShapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    m.ctx.r[29] = kStack;
    m.ctx.r[31] = kRet;
  }
  GuestMachine m;
};

TEST_F(GeneratedShapeTest, ContinuationEntryResumesWithPcClearedPlainEntryStartsAtTheTop) {
  psx_host_write_word(kStack, 0x80005550);  // the caller's saved ra
  struct Case {
    const char* name;
    void (*entry)(CPUState*);
    u32 pc_after;
    u32 sp_after;
    u32 ra_after;
  } cases[] = {
      {"continuation", guest_caller_cont_BFC01110, 0x80005550, kStack + 8, 0x80005550},
      {"plain entry", guest_caller, kGuestLeaf, kStack - 8, kGuestCallerResume},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.ctx.r[29] = kStack;
    m.ctx.r[31] = kRet;
    // r2 plays the callee's result. The continuation turns 41 into 42 in r3, and r3 is not cleared
    // between cases, so the check after the loop still sees it.
    m.ctx.r[2] = 41;
    m.ctx.pc = 0;
    c.entry(&m.ctx);
    EXPECT_EQ(m.ctx.pc, c.pc_after);
    EXPECT_EQ(m.ctx.r[29], c.sp_after);
    EXPECT_EQ(m.ctx.r[31], c.ra_after);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  }
  EXPECT_EQ(m.ctx.r[3], 42u) << "the continuation ran the code after the call";
}

TEST_F(GeneratedShapeTest, NestedFunctionsFlushTheBatchOnlyWhenTheOuterOneReturns) {
  TestBackend& b = TestBackend::create("SHAPE");
  b.rom_identity(m.rom).entry(0x1FC01700, guest_outer_syscall).entry(0x80, guest_nested_leave_handler);
  b.build();
  ASSERT_EQ(b.activate(), 1);
  psx_host_write_word(kGuestExceptionVector, mips::mtc0(mips::zero, 14));  // a handler is installed
  // Both probes start at values the handler has to replace, so a handler that never ran fails the
  // two probe checks below.
  g_guest_probe_batch = 0;
  g_guest_probe_defer = -1;
  psx_dispatch(&m.ctx, kGuestOuterSyscall);
  EXPECT_EQ(g_guest_probe_defer, 1) << "only the outer function is still running";
  EXPECT_GT(g_guest_probe_batch, 0u) << "the inner function's exit left its charges batched";
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_cyc_batch, 0u) << "the outer function's exit flushed";
}

TEST_F(GeneratedShapeTest, ByteLoadsSignAndZeroExtend) {
  psx_host_write_byte(0x80002000, 0x80);
  m.ctx.r[4] = 0x80002000;
  guest_load_bytes(&m.ctx);
  EXPECT_EQ(m.ctx.r[2], 0xFFFFFF80u);
  EXPECT_EQ(m.ctx.r[3], 0x00000080u);
  EXPECT_EQ(m.ctx.pc, kRet);
}

int s_writes = 0;
void counting_write(u32, u32) { ++s_writes; }
// Exits with 3 while the trap exits with 1, so a store that reaches the callback before trapping
// fails the death test. A counter would not do, because the child's memory is lost to the parent.
void failing_write(u32, u32) {
  std::fputs("write callback called\n", stderr);
  std::_Exit(3);
}

TEST_F(GeneratedShapeTest, AlignedStoreWritesThroughTheCallback) {
  m.ctx.write_word = counting_write;
  m.ctx.r[4] = 0x80002000;
  guest_store_word(&m.ctx);
  EXPECT_EQ(s_writes, 1);
  EXPECT_EQ(g_debug_last_store_pc, kGuestStoreWord);
}

TEST_F(GeneratedShapeTest, MisalignedStoreTrapsWithoutCallingTheWriteCallback) {
  m.ctx.write_word = failing_write;
  m.ctx.r[4] = 0x80002002;
  EXPECT_EXIT(guest_store_word(&m.ctx), ::testing::ExitedWithCode(1), "ADEL: addr=0x80002002 PC=0xBFC01300");
}

TEST_F(GeneratedShapeTest, AddiOverflowTrapsAtTheInstructionAddiuWraps) {
  // The sum 0x80000000 is 8 above this operand and one past the largest signed word: addiu keeps
  // it, addi has to trap.
  m.ctx.r[4] = 0x7FFFFFF8;
  guest_addiu(&m.ctx);
  EXPECT_EQ(m.ctx.r[3], 0x80000000u);
  EXPECT_EXIT(guest_addi(&m.ctx), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0xBFC01400");
}

TEST_F(GeneratedShapeTest, JalLinkSurvivesADelaySlotWritingRa) {
  guest_jal_delay_ra(&m.ctx);
  EXPECT_EQ(m.ctx.r[31], 0xBFC000FCu);
  EXPECT_EQ(m.ctx.pc, kGuestLeaf);
}

TEST_F(GeneratedShapeTest, SyscallThatReturnsZeroContinuesWithTheNextInstruction) {
  m.ctx.cop0[PSX_COP0_SR] = 0x401;
  m.ctx.r[4] = 1;  // EnterCriticalSection
  guest_syscall(&m.ctx);
  // r3 shows that the function carried on past the syscall before it returned.
  EXPECT_EQ(m.ctx.r[3], 7u);
  EXPECT_EQ(m.ctx.r[2], 1u) << "the previous interrupt enable";
  EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR] & 1, 0u);
  EXPECT_EQ(m.ctx.pc, kRet);
}

TEST_F(GeneratedShapeTest, RfePopsTheStatusStackAndReturnsToK0) {
  m.ctx.cop0[PSX_COP0_SR] = 0x3C;  // KUp/IEp/KUo/IEo set, current pair clear
  m.ctx.r[26] = 0x80004000;
  guest_rfe_return(&m.ctx);
  // Moving the status pairs down by two bits turns 0x3C into 0x0F.
  EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR], 0x0Fu) << "bits 4 and 5 end up clear";
  EXPECT_EQ(m.ctx.pc, 0x80004000u);
}

}  // namespace
