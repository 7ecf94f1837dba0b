// The scheduler loop, system calls and guest threads under the HLE scheduler,
// and a whole guest program that boots from the reset vector, takes vertical
// blanks and switches between two threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/dispatch.h"
#include "core/guest_threads.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/syscall.h"
#include "support/guest_machine.h"
#include "support/test_backend.h"
#include "support/thread_program.h"

namespace {

// Word 0x108 holds this address, and the word stored here is the current thread's TCB. Switching
// threads changes that word.
constexpr u32 kTcbPtrVar = 0x120;
constexpr u32 kTcbArray = 0x1000;
constexpr u32 kTcbA = 0x1000;
// One TCB is 192 (0xC0) bytes, so this is the second entry of the array.
constexpr u32 kTcbB = 0x10C0;
constexpr u32 kResumeTarget = 0xBFC05000;

u32 s_vector_hits;
u32 s_resume_hits;
u32 s_lobby_hits;

// Stands in for the ROM exception vector. Clearing pc ends the dispatch chain, so control returns
// to whoever started it.
void rom_vector(CPUState* ctx) {
  ++s_vector_hits;
  ctx->pc = 0;
}
void resume_target(CPUState* ctx) {
  ++s_resume_hits;
  ctx->pc = 0;
}
// Asks for the lobby from inside the running guest.
void lobby_asker(CPUState* ctx) {
  ++s_lobby_hits;
  psx_request_return_to_lobby();
  ctx->pc = 0;
}
// A restore from inside the guest resumes the loop at kResumeTarget.
void restorer(CPUState*) { psx_scheduler_resume_at(kResumeTarget); }
// Code outside the core raises the fatal escape through the exported word.
void fatal_escaper(CPUState*) {
  // The code has to be stored before the jump, because the loop reads it to decide what the escape
  // means.
  g_sched_escape.code = PSX_SCHED_ESCAPE_FATAL;
  std::longjmp(g_scheduler_jmpbuf, 1);
}

// Boots a guest machine, registers host functions as guest code and lays out a minimal kernel with
// two TCBs, A being current. Entries are registered by physical address, so a pc of 0xBFC05200
// reaches the one at 0x1FC05200.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_vector_hits = s_resume_hits = s_lobby_hits = 0;
    m.boot();
    TestBackend& b = TestBackend::create("SCHED");
    b.rom_identity(m.rom)
        .entry(0x1FC00180, rom_vector)
        .entry(kResumeTarget & 0x1FFFFFFF, resume_target)
        .entry(0x1FC05100, lobby_asker)
        .entry(0x1FC05200, restorer)
        .entry(0x1FC05300, fatal_escaper);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    ctx().write_word(0x108, kTcbPtrVar);
    ctx().write_word(0x110, kTcbArray);
    // The size is in bytes, not entries: 384 for two TCBs.
    ctx().write_word(0x114, 2 * 192);
    ctx().write_word(kTcbPtrVar, kTcbA);
    // The lobby and resume flags outlive a run, so a test that left one set would affect the next.
    psx_clear_return_to_lobby();
    psx_scheduler_top_level_resume_clear();
  }
  CPUState& ctx() { return m.ctx; }
  GuestMachine m;
};

}  // namespace

TEST_F(SchedulerTest, CriticalSectionSyscalls) {
  // Call 1 clears SR bit 0 and reports 1 in r2, as interrupts were enabled; call 2 sets the bit
  // again. Bit 10, the hardware interrupt mask, must survive both.
  ctx().cop0[PSX_COP0_SR] = 0x401;
  ctx().r[4] = 1;
  ctx().pc = 0xBFC01500;
  EXPECT_EQ(psx_syscall(&ctx(), 0), 0u);
  EXPECT_EQ(ctx().cop0[PSX_COP0_SR], 0x400u);
  EXPECT_EQ(ctx().r[2], 1u);
  EXPECT_EQ(ctx().pc, 0u);
  EXPECT_EQ(g_pc0_reason, 3u);
  ctx().r[4] = 2;
  EXPECT_EQ(psx_syscall(&ctx(), 0), 0u);
  EXPECT_EQ(ctx().cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(SchedulerTest, OtherSyscallRaisesTheGuestException) {
  // A non-zero word at the RAM vector counts as an installed handler. Without it the call stops
  // the program, as the next test shows.
  ctx().write_word(0x80000080, 0x3C1A0000);
  // Bit 22 places the exception vector in ROM, where rom_vector counts the hit. Entry shifts the
  // low mode bits left by two, so 0x00400001 becomes 0x00400004.
  ctx().cop0[PSX_COP0_SR] = 0x00400001;
  ctx().cop0[PSX_COP0_CAUSE] = 0x7C;
  ctx().r[4] = 7;
  ctx().pc = 0xBFC01504;
  EXPECT_EQ(psx_syscall(&ctx(), 0), 1u);
  EXPECT_EQ(s_vector_hits, 1u);
  // The exception code sits in bits 2 to 6 of CAUSE; 8, a system call, reads as 0x20 and replaces
  // the old code.
  EXPECT_EQ(ctx().cop0[PSX_COP0_CAUSE] & 0x7C, 0x20u);
  EXPECT_EQ(ctx().cop0[PSX_COP0_EPC], 0xBFC01504u);
  EXPECT_EQ(ctx().cop0[PSX_COP0_SR], 0x00400004u);
}

TEST_F(SchedulerTest, SyscallWithoutHandlerStops) {
  ctx().r[4] = 9;
  ctx().pc = 0xBFC01234;
  EXPECT_EXIT(psx_syscall(&ctx(), 0), ::testing::ExitedWithCode(1), "SYSCALL 9 with no handler @ PC=0xBFC01234");
}

TEST_F(SchedulerTest, TcbValidityFollowsTheArray) {
  EXPECT_TRUE(psx_tcb_valid(&ctx(), kTcbA));
  EXPECT_TRUE(psx_tcb_valid(&ctx(), kTcbB));
  EXPECT_FALSE(psx_tcb_valid(&ctx(), kTcbA + 0x60));       // not a multiple of 192
  EXPECT_FALSE(psx_tcb_valid(&ctx(), kTcbA + 2 * 192));    // past the array
  EXPECT_FALSE(psx_tcb_valid(&ctx(), kTcbA - 192));        // before it
  // An empty array makes even its base address invalid.
  ctx().write_word(0x114, 0);
  EXPECT_FALSE(psx_tcb_valid(&ctx(), kTcbA));
}

TEST_F(SchedulerTest, SaveAndRestoreRoundTripPushesAndPopsSr) {
  // Distinct values make a register restored from the wrong slot visible; r31 should come back as
  // 0x101F.
  for (u32 i = 1; i < 32; ++i) ctx().r[i] = 0x1000 + i;
  ctx().hi = 0xAAAA;
  ctx().lo = 0xBBBB;
  ctx().cop0[PSX_COP0_SR] = 0x401;
  ctx().cop0[PSX_COP0_CAUSE] = 0x400;
  psx_save_context_to_tcb(&ctx(), kTcbB, 0xBFC01234);
  // Offset 0x94 holds SR, saved with its mode bits pushed: 0x401 becomes 0x404. The restore pops
  // them back. Registers start at offset 0x08 and the resume pc is at 0x88.
  EXPECT_EQ(ctx().read_word(kTcbB + 0x94), 0x404u);
  EXPECT_EQ(ctx().read_word(kTcbB + 0x08 + 4 * 26), 0u);  // k0 is not saved
  EXPECT_EQ(ctx().read_word(kTcbB + 0x88), 0xBFC01234u);
  // Read after the save, so the single step checked below is the restore's own record, found at
  // this index in the 256-entry ring.
  const u64 saves = g_thread_ctx_ring_seq;
  std::memset(ctx().r, 0, sizeof ctx().r);
  ctx().cop0[PSX_COP0_SR] = 0;
  EXPECT_EQ(psx_restore_context_from_tcb(&ctx(), kTcbB), 0xBFC01234u);
  EXPECT_EQ(ctx().r[31], 0x101Fu);
  EXPECT_EQ(ctx().r[26], 0xBFC01234u);  // k0 carries the resume pc
  EXPECT_EQ(ctx().hi, 0xAAAAu);
  EXPECT_EQ(ctx().cop0[PSX_COP0_SR], 0x401u);
  EXPECT_EQ(g_thread_ctx_ring_seq, saves + 1);
  EXPECT_EQ(g_thread_ctx_ring[saves & 0xFF].kind, 1);
}

TEST_F(SchedulerTest, SentinelInATcbIsFatal) {
  // The message is matched as a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(psx_save_context_to_tcb(&ctx(), kTcbA, 0x80000048), ::testing::ExitedWithCode(1),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x00001000 resume PC \\(save_context_to_tcb\\)");
}

TEST_F(SchedulerTest, ChangeThreadToTheRunningThreadReturnsAtOnce) {
  ctx().write_word(kTcbA, 0x4000);
  ctx().r[4] = 3;
  ctx().r[5] = kTcbA;
  ctx().pc = 0xBFC01500;
  const u64 saves = g_thread_ctx_ring_seq;
  EXPECT_EQ(psx_syscall(&ctx(), 0), 0u);
  EXPECT_EQ(ctx().pc, 0u);
  // An unchanged sequence number shows that no context was saved or restored.
  EXPECT_EQ(g_thread_ctx_ring_seq, saves);
}

TEST_F(SchedulerTest, ChangeThreadToAFreedThreadReturnsThroughTheCurrentTcb) {
  ctx().write_word(kTcbA, 0x4000);
  // 0x4000 marks a TCB as in use and 0x1000 as free. A free target must not be switched to, so
  // control resumes from A's saved context and A stays current.
  ctx().write_word(kTcbB, 0x1000);
  ctx().write_word(kTcbA + 0x08 + 4 * 16, 0x1616);
  ctx().write_word(kTcbA + 0x88, 0xBFC07770);
  ctx().write_word(kTcbA + 0x94, 0x404);
  ctx().r[4] = 3;
  ctx().r[5] = kTcbB;
  // A result of 1 goes with a redirected ctx, here to the saved pc; a plain return to the caller
  // gives 0 and a pc of 0.
  EXPECT_EQ(psx_syscall(&ctx(), 0), 1u);
  EXPECT_EQ(ctx().pc, 0xBFC07770u);
  EXPECT_EQ(ctx().r[16], 0x1616u);
  EXPECT_EQ(ctx().cop0[PSX_COP0_SR], 0x401u);
  EXPECT_EQ(psx_sched_current_tcb(&ctx()), kTcbA);
}

TEST_F(SchedulerTest, ChangeThreadWithoutKernelReturnsToEpc) {
  // With no kernel table there is no TCB to resume from, so the call returns like an exception: to
  // EPC, with SR popped from 0x4 to 0x1.
  ctx().write_word(0x108, 0);
  ctx().cop0[PSX_COP0_EPC] = 0xBFC04444;
  ctx().cop0[PSX_COP0_SR] = 0x4;
  ctx().r[4] = 3;
  ctx().r[5] = kTcbB;
  EXPECT_EQ(psx_syscall(&ctx(), 0), 1u);
  EXPECT_EQ(ctx().pc, 0xBFC04444u);
  EXPECT_EQ(ctx().cop0[PSX_COP0_SR], 0x1u);
}

TEST_F(SchedulerTest, ResumeAtRestartsTheLoopThere) {
  ctx().write_word(0x108, 0);  // no thread to restore
  // The function at this address calls psx_scheduler_resume_at from inside the loop. That jumps
  // back to the loop, which dispatches kResumeTarget and quits once that function clears pc.
  ctx().pc = 0xBFC05200;
  psx_scheduler_run(&ctx());
  EXPECT_EQ(s_resume_hits, 1u);
  EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
  EXPECT_EQ(g_sched_escape.code, static_cast<u32>(PSX_SCHED_ESCAPE_QUIT));
  EXPECT_EQ(psx_scheduler_running(), 0);
}

TEST_F(SchedulerTest, CurrentTcbWithoutAResumePcIsFatal) {
  ctx().write_word(kTcbA, 0x4000);
  // The loop starts from the current TCB's saved context, and zero is not an address it can
  // dispatch.
  ctx().write_word(kTcbA + 0x88, 0);
  EXPECT_EXIT(psx_scheduler_run(&ctx()), ::testing::ExitedWithCode(1),
              "scheduler: TCB 0x00001000 has non-dispatchable resume PC 0x00000000");
}

TEST_F(SchedulerTest, ResumeAtZeroIsFatal) {
  EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1),
              "savestate restore: non-dispatchable resume PC 0x00000000");
}

TEST_F(SchedulerTest, EscapesWithoutARunningLoopStopWithAMessage) {
  // Nothing has armed the loop's escape point: a jump to it would land in a
  // frame that returned long ago.
  struct Case {
    const char* name;
    void (*raise)(CPUState* ctx);
    const char* message;
  } cases[] = {
      {"ChangeThread on the HLE path",
       [](CPUState* ctx) {
         ctx->write_word(kTcbA, PSX_TCB_STATUS_IN_USE);
         ctx->write_word(kTcbB, PSX_TCB_STATUS_IN_USE);
         ctx->r[5] = kTcbB;
         psx_sched_change_thread(ctx, ctx->cop0[PSX_COP0_SR]);
       },
       "ChangeThread: scheduler not running"},
      {"state restore", [](CPUState*) { psx_scheduler_resume_at(kResumeTarget); },
       "savestate restore: scheduler not running"},
  };
  const std::string dir = testing::TempDir() + "sched_unarmed";
  std::filesystem::create_directories(dir);
  // The ChangeThread row is about the jump made under the HLE scheduler.
  ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block runs in a child process, so its change of directory does not reach the other
    // tests. Exit code 3 means chdir failed and 4 that the call came back; 1 is the expected fatal
    // stop.
    EXPECT_EXIT(
        {
          if (chdir(dir.c_str()) != 0) std::_Exit(3);
          c.raise(&ctx());
          std::_Exit(4);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SchedulerTest, LobbyRequestOutsideTheLoopOnlySetsTheFlag) {
  // With no loop running there is nothing to escape from, so this call returns. From inside the
  // guest the same request ends the run with the LOBBY code and leaves the flag set for the caller
  // to clear.
  psx_request_return_to_lobby();
  EXPECT_EQ(psx_return_to_lobby_requested(), 1u);
  psx_clear_return_to_lobby();
  ctx().write_word(0x108, 0);
  ctx().pc = 0xBFC05100;
  psx_scheduler_run(&ctx());
  EXPECT_EQ(s_lobby_hits, 1u);
  EXPECT_EQ(g_sched_escape.code, static_cast<u32>(PSX_SCHED_ESCAPE_LOBBY));
  EXPECT_EQ(psx_return_to_lobby_requested(), 1u);
}

TEST_F(SchedulerTest, StructuredFatalEscapeStops) {
  const std::string dir = testing::TempDir() + "sched_fatal";
  std::filesystem::create_directories(dir);
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::_Exit(3);
        ctx().write_word(0x108, 0);
        ctx().pc = 0xBFC05300;
        psx_scheduler_run(&ctx());
      },
      ::testing::ExitedWithCode(1), "scheduler: structured FATAL escape");
  // The fatal stop writes psx_crash.txt into the child's working directory, which is why the child
  // moves to a directory of its own first.
  std::ifstream in(dir + "/psx_crash.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "scheduler: structured FATAL escape\n");
}

TEST(SchedulerProgram, TwoThreadsAndVblanksUnderTheHleScheduler) {
  ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
  GuestMachine m;
  m.boot();
  thread_program::install(m);
  m.ctx.pc = thread_program::kResetVector;
  // The sequence is process-wide and earlier tests may have advanced it, so switches are counted
  // from here.
  const u64 switches = g_sched_escape_seq;
  psx_scheduler_run(&m.ctx);

  EXPECT_EQ(g_sched_escape.code, static_cast<u32>(PSX_SCHED_ESCAPE_QUIT));
  EXPECT_GE(m.ctx.read_word(thread_program::kVblankCount), thread_program::kVblanksToRun);
  EXPECT_EQ(m.ctx.read_word(thread_program::kThreadBRuns), 1u);
  EXPECT_GE(m.ctx.read_word(thread_program::kASwitchedAt), 1u);
  EXPECT_EQ(m.ctx.read_word(thread_program::kASavedS0), thread_program::kS0Marker);
  // A to B, B to A, and the loop's switch back to B when A's chain ended.
  EXPECT_EQ(g_sched_escape_seq - switches, 3u);
  EXPECT_EQ(psx_sched_current_tcb(&m.ctx), thread_program::kTcbB);
  // A ChangeThread records the thread left and the target; the loop's switch
  // back records the thread it switched to twice.
  const u32 expected[3][2] = {{thread_program::kTcbA, thread_program::kTcbB},
                              {thread_program::kTcbB, thread_program::kTcbA},
                              {thread_program::kTcbB, thread_program::kTcbB}};
  for (u32 i = 0; i < 3; ++i) {
    // Masking with the size minus one picks the slot, which requires the ring size to be a power
    // of two.
    const PsxSchedEscapeRecord& r = g_sched_escape_ring[(switches + i) & (PSX_SCHED_RING_SIZE - 1)];
    EXPECT_EQ(r.seq, static_cast<u32>(switches + i)) << i;
    EXPECT_EQ(r.kind, 1u) << i;
    EXPECT_EQ(r.tcb_a, expected[i][0]) << i;
    EXPECT_EQ(r.tcb_b, expected[i][1]) << i;
  }
}
