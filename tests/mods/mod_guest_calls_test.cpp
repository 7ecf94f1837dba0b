// Host calls into guest functions written in the generated-code shape: the
// result is v0, the caller's registers come back whatever the guest did,
// snapshots are refused only while the call runs, and the uncharged form
// leaves guest time as it was unless its time-out fires.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "mods/mod_services.h"
#include "support/guest_functions.h"
#include "support/guest_machine.h"
#include "support/test_backend.h"

namespace {

// Where the guest code returns to. SetUp registers a function there that sets pc to 0.
constexpr u32 kRet = 0x80010000;
constexpr u32 kStack = 0x801FFF00;
// v0 = a0 + a1 + a2 + a3; every other register but sp (which a guest function
// gives back, and by which the dispatcher knows it returned), hi and lo scribbled
constexpr u32 kClobber = 0xBFC04000;
constexpr u32 kSpender = 0xBFC04100;  // charges 0x40000 cycles, v0 = 9

// Filled by clobber while it runs. The value -1 means it has not run, which keeps a missed call
// from looking like the answer 0 or 1.
int s_snapshot_safe_inside = -1;
u32 s_args_seen[4];
u32 s_ra_seen = 0;

// The worst guest a host call can meet: it destroys nearly all the registers, so whatever the
// caller finds intact afterwards was put back by the call itself. It records what it was given
// first, since the loop overwrites a0 to a3 and ra.
void clobber(CPUState* ctx) {
  s_snapshot_safe_inside = psx_irq_resume_context_snapshot_safe_at(kRet);
  std::memcpy(s_args_seen, &ctx->r[4], sizeof s_args_seen);
  s_ra_seen = ctx->r[31];
  const u32 sum = ctx->r[4] + ctx->r[5] + ctx->r[6] + ctx->r[7];
  const u32 ra = ctx->r[31];
  for (u32 r = 1; r < 32; ++r) {
    if (r != 29) ctx->r[r] = 0xDEAD0000 | r;
  }
  // Has to follow the loop, which also scribbles over v0.
  ctx->r[2] = sum;
  ctx->hi = 0x11111111;
  ctx->lo = 0x22222222;
  ctx->pc = ra;
}

void spender(CPUState* ctx) {
  // Spends the time in 16 steps of 0x4000, 0x40000 in all, so a small time-out is passed early and
  // the function still has work left to do.
  for (int i = 0; i < 16; ++i) psx_advance_cycles(0x4000);
  ctx->r[2] = 9;
  ctx->pc = ctx->r[31];
}

class GuestCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    TestBackend& b = TestBackend::create("MODCALLS");
    // Entries are keyed by physical address, so the mask drops the segment bits: 0xBFC04000
    // becomes 0x1FC04000.
    b.rom_identity(m.rom)
        .entry(kGuestLeaf & 0x1FFFFFFF, guest_leaf)
        .entry(kGuestCaller & 0x1FFFFFFF, guest_caller)
        .entry(kGuestCallerResume & 0x1FFFFFFF, guest_caller_cont_BFC01110)
        .entry(kGuestAddi & 0x1FFFFFFF, guest_addi)
        .entry(kClobber & 0x1FFFFFFF, clobber)
        .entry(kSpender & 0x1FFFFFFF, spender)
        .entry(kRet & 0x1FFFFFFF, [](CPUState* ctx) { ctx->pc = 0; });
    b.build();
    ASSERT_EQ(b.activate(), 1);
    // Gives every register its own value, so one that is lost or restored from the wrong slot
    // shows up in the comparison. sp is then set to a real stack address.
    for (u32 r = 1; r < 32; ++r) m.ctx.r[r] = 0x1000 + r;
    m.ctx.r[29] = kStack;
    m.ctx.pc = 0x80012340;
    m.ctx.hi = 0xAAAA5555;
    m.ctx.lo = 0x5555AAAA;
  }
  // Clears the host call state that snapshots depend on, so a test that fails inside a call does
  // not affect the next one.
  void TearDown() override { psx_snapshot_host_call_reset(); }

  void expect_registers_back(const CPUState& before, const char* what) {
    EXPECT_EQ(std::memcmp(before.r, m.ctx.r, sizeof before.r), 0) << what;
    EXPECT_EQ(m.ctx.pc, before.pc) << what;
    EXPECT_EQ(m.ctx.hi, before.hi) << what;
    EXPECT_EQ(m.ctx.lo, before.lo) << what;
  }

  GuestMachine m;
};

TEST_F(GuestCallsTest, ResultIsV0AndRegistersComeBack) {
  struct Case {
    const char* name;
    u32 function;
    u32 args[4];
    u32 result;
  } cases[] = {
      {"leaf", kGuestLeaf, {0, 0, 0, 0}, 5},
      {"caller through its continuation", kGuestCaller, {0, 0, 0, 0}, 5},
      {"addi of a0", kGuestAddi, {0x100, 0, 0, 0}, 0x108},
      {"four arguments, everything scribbled", kClobber, {1, 20, 300, 4000}, 4321},
  };
  // The clobber case comes last and is the only one that records its arguments, so the checks
  // after the loop read its values: 1 + 20 + 300 + 4000 gives 4321.
  for (const Case& c : cases) {
    const CPUState before = m.ctx;
    EXPECT_EQ(psx_mod_call_guest(&m.ctx, c.function, kRet, c.args[0], c.args[1], c.args[2], c.args[3]), c.result)
        << c.name;
    expect_registers_back(before, c.name);
  }
  const u32 args[4] = {1, 20, 300, 4000};
  EXPECT_EQ(std::memcmp(s_args_seen, args, sizeof args), 0) << "a0..a3 are the arguments";
  EXPECT_EQ(s_ra_seen, kRet) << "ra is the return address";
}

TEST_F(GuestCallsTest, SnapshotsAreRefusedOnlyDuringTheCall) {
  ASSERT_EQ(psx_irq_resume_context_snapshot_safe_at(kRet), 1) << "before the call";
  s_snapshot_safe_inside = -1;
  psx_mod_call_guest(&m.ctx, kClobber, kRet, 0, 0, 0, 0);
  EXPECT_EQ(s_snapshot_safe_inside, 0) << "inside the call";
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(kRet), 1) << "after the call";
  // Reset again, or the 0 left by the charged call would pass for an answer from the uncharged
  // one.
  s_snapshot_safe_inside = -1;
  int timed_out = -1;
  psx_mod_call_guest_uncharged(&m.ctx, kClobber, kRet, 0, 0, 0, 0, 1000000, &timed_out);
  EXPECT_EQ(s_snapshot_safe_inside, 0);
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(kRet), 1);
}

TEST_F(GuestCallsTest, ChargedCallSpendsGuestTime) {
  const u64 before = psx_get_cycle_count();
  EXPECT_EQ(psx_mod_call_guest(&m.ctx, kSpender, kRet, 0, 0, 0, 0), 9u);
  // At least, not exactly: the guest's own charges are 0x40000, and the call may add to them.
  EXPECT_GE(psx_get_cycle_count() - before, 0x40000u);
}

TEST_F(GuestCallsTest, UnchargedCallLeavesGuestTimeUnlessItTimesOut) {
  // Values other than zero in the timing fields, so that a call which cleared them or left its own
  // behind would be noticed.
  m.ctx.muldiv_ready_cycle = 77;
  m.ctx.pending_load_latency = 3;
  m.ctx.load_scoreboard[5] = 2;
  struct Case {
    const char* name;
    u32 function;
    u32 timeout;
    u32 result;
    int timed_out;
  } cases[] = {
      {"leaf within the time-out", kGuestLeaf, 1000000, 5, 0},
      {"caller within the time-out", kGuestCaller, 1000000, 5, 0},
      {"spender within the time-out", kSpender, 0x100000, 9, 0},
      {"spender past a small time-out", kSpender, 100, 9, 1},
  };
  // The timing fields are set once, before the loop, so the case that times out has to stay last;
  // they are not checked after it. Its time-out of 100 is passed by the first charge of 0x4000,
  // yet the function runs to its end and returns 9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CPUState before = m.ctx;
    const u64 cycles = psx_get_cycle_count();
    int timed_out = -1;
    EXPECT_EQ(psx_mod_call_guest_uncharged(&m.ctx, c.function, kRet, 0, 0, 0, 0, c.timeout, &timed_out), c.result);
    EXPECT_EQ(timed_out, c.timed_out);
    expect_registers_back(before, c.name);
    if (c.timed_out == 0) {
      EXPECT_EQ(psx_get_cycle_count(), cycles) << "not charged";
      EXPECT_EQ(m.ctx.muldiv_ready_cycle, 77u);
      EXPECT_EQ(m.ctx.pending_load_latency, 3u);
      EXPECT_EQ(m.ctx.load_scoreboard[5], 2);
    } else {
      EXPECT_GT(psx_get_cycle_count(), cycles) << "time ran again after the time-out";
    }
    EXPECT_EQ(g_psx_guest_time_frozen, 0) << "the window is closed";
  }
  // The out pointer may be null.
  EXPECT_EQ(psx_mod_call_guest_uncharged(&m.ctx, kGuestLeaf, kRet, 0, 0, 0, 0, 1000000, nullptr), 5u);
}

// Windows do not nest. The inner call runs under the outer window, whose time-out is 1000000,
// reports 0 for its own, and must not close a window it did not open.
TEST_F(GuestCallsTest, InsideAnotherWindowTheCallRunsAndReportsNoTimeOut) {
  PsxCycleFreezeState outer{};
  ASSERT_EQ(psx_cycle_uncharged_begin(&outer, 1000000), 1);
  int timed_out = -1;
  EXPECT_EQ(psx_mod_call_guest_uncharged(&m.ctx, kGuestLeaf, kRet, 0, 0, 0, 0, 10, &timed_out), 5u);
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(g_psx_guest_time_frozen, 1) << "the outer window stays open";
  EXPECT_EQ(psx_cycle_uncharged_end(&outer), 1);
}

}  // namespace
