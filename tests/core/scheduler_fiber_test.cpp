// The two-thread guest program in fiber mode: each guest thread runs on a
// host fiber of its own and ChangeThread swaps fibers.
#include <gtest/gtest.h>

#include "core/guest_threads.h"
#include "core/scheduler.h"
#include "core/syscall.h"
#include "support/guest_machine.h"
#include "support/thread_program.h"

namespace {

// Fiber mode is decided once per process, before any thread call.
const bool s_fiber_mode = [] {
  // This runs during static initialization, ahead of the tests. Passing 0 selects fibers over the
  // HLE scheduler, so these tests cannot share a process with tests that need the latter.
  psx_hle_scheduler_set_default(0);
  return true;
}();

int s_fiber_runs;
void fiber_body(void* arg) {
  ++s_fiber_runs;
  psx_fiber_switch(static_cast<PsxFiber*>(arg));
  std::abort();  // never resumed
}

}  // namespace

TEST(SchedulerFiber, FibersSwitchBothWays) {
  // The calling thread must become a fiber itself before it can switch away and be switched back
  // to.
  PsxFiber* main_fiber = psx_fiber_convert_thread();
  ASSERT_NE(main_fiber, nullptr);
  PsxFiber* f = psx_fiber_create(4096, fiber_body, main_fiber);
  ASSERT_NE(f, nullptr);
  psx_fiber_switch(nullptr);
  psx_fiber_switch(main_fiber);  // the current fiber: ignored
  psx_fiber_switch(f);
  EXPECT_EQ(s_fiber_runs, 1);
  EXPECT_EQ(psx_fiber_current(), main_fiber);
  // The fiber is still suspended inside its body here; destroying it is what ends it.
  psx_fiber_destroy(f);
}

TEST(SchedulerFiber, TwoThreadsAndVblanksOnFibers) {
  ASSERT_TRUE(s_fiber_mode);
  ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
  GuestMachine m;
  m.boot();
  thread_program::install(m);
  m.ctx.pc = thread_program::kResetVector;
  psx_scheduler_run(&m.ctx);
  using namespace thread_program;
  EXPECT_EQ(g_sched_escape.code, static_cast<u32>(PSX_SCHED_ESCAPE_QUIT));
  EXPECT_GE(m.ctx.read_word(kVblankCount), kVblanksToRun);
  EXPECT_EQ(m.ctx.read_word(kThreadBRuns), 1u);
  EXPECT_EQ(m.ctx.read_word(kASavedS0), kS0Marker);
  // In fiber mode the run ends with A as the current thread.
  EXPECT_EQ(psx_sched_current_tcb(&m.ctx), kTcbA);
  EXPECT_EQ(g_pc0_reason, 2u);  // A resumed after its fiber switch
}

TEST(SchedulerFiber, HostThreadTableHoldsThirtyTwoThreads) {
  psx_host_threads_reset();
  // The second argument asks for a missing record to be created. TCBs are 192 bytes apart, so the
  // addresses are distinct and fill the table; the next new one gets null.
  for (u32 i = 0; i < PSX_HOST_THREAD_CAPACITY; ++i) ASSERT_NE(psx_host_thread_find(0x1000 + 192 * i, 1), nullptr) << i;
  EXPECT_EQ(psx_host_thread_find(0x1000 + 192 * 4, 0), psx_host_thread_find(0x1000 + 192 * 4, 1));
  EXPECT_EQ(psx_host_thread_find(0x9000, 1), nullptr);
  // The records name made-up TCB addresses and must not reach a later test.
  psx_host_threads_reset();
}

TEST(SchedulerFiber, ThreadBodyWithNowhereToReturnIsFatal) {
  GuestMachine m;
  m.boot();
  m.ctx.write_word(0x108, 0x120);
  m.ctx.write_word(0x110, 0x1000);
  m.ctx.write_word(0x114, 192);
  m.ctx.write_word(0x1000, 0x4000);
  PsxHostThread record{};
  record.tcb = 0x1000;
  record.context = &m.ctx;
  record.in_use = 1;
  // The entry is called directly with a hand-made record, and the fatal exit happens in gtest's
  // child process.
  EXPECT_EXIT(psx_thread_fiber_entry(&record), ::testing::ExitedWithCode(1),
              "BIOS thread fiber returned with no scheduler target");
}

TEST(SchedulerFiber, ChangeThreadToTheRunningThreadReturnsAtOnce) {
  GuestMachine m;
  m.boot();
  m.ctx.write_word(0x108, 0x120);
  m.ctx.write_word(0x110, 0x1000);
  m.ctx.write_word(0x114, 192);
  m.ctx.write_word(0x120, 0x1000);
  m.ctx.write_word(0x1000, 0x4000);
  // Register 4 selects the call, 3 being ChangeThread, and register 5 holds the target TCB.
  m.ctx.r[4] = 3;
  m.ctx.r[5] = 0x1000;
  m.ctx.pc = 0xBFC01500;
  EXPECT_EQ(psx_syscall(&m.ctx, 0), 0u);
  EXPECT_EQ(m.ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 1u);
}
