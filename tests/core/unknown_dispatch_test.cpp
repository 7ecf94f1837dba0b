// Unknown dispatch (jump-stub resolution, chain ends, misaligned targets,
// fail-fast), the traps of generated code, and the bail ledger and tripwire.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/crash_reports.h"
#include "core/scheduler.h"
#include "core/syscall.h"
#include "core/traps.h"
#include "core/unknown_dispatch.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "support/guest_machine.h"
#include "support/mips_encoder.h"
#include "support/test_backend.h"

using namespace mips;

namespace {

// Load address of the planted stubs, in KSEG0. Masking with 0x1FFFFFFF gives the physical address
// that psx_unknown_dispatch takes as its third argument, here 0x00010000.
constexpr u32 kStub = 0x80010000;
constexpr u32 kTable = 0x80020000;

// A file that cannot be opened yields an empty string, so a missing report shows up as a failed
// comparison in the caller.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UnknownDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { m.boot(); }
  // Writes the words one after another from kStub, four bytes apart. Memory after the last word
  // keeps what it held.
  void code(std::initializer_list<u32> words) {
    u32 a = kStub;
    for (u32 w : words) {
      m.ctx.write_word(a, w);
      a += 4;
    }
  }
  GuestMachine m;
};

}  // namespace

// Each case plants a stub in guest RAM and expects dispatch to leave its jump target in pc. The
// two LUI cases reach 0x80048010 differently: ORI zero-extends, giving 0x80040000 | 0x8010, while
// ADDIU sign-extends 0x8010 to -0x7FF0, so the upper half must be 0x8005 for 0x80050000 - 0x7FF0.
TEST_F(UnknownDispatchTest, JumpStubsResolve) {
  struct Case {
    const char* what;
    std::vector<u32> words;
    u32 expected_pc;
  };
  const Case cases[] = {
      {"J", {j(0x80012340), nop()}, 0x80012340},
      {"JR", {jr(t1), nop()}, 0x80031234},
      {"LUI+ORI+JR", {lui(t0, 0x8004), ori(t0, t0, 0x8010), jr(t0), nop()}, 0x80048010},
      {"LUI+ADDIU+JR", {lui(t0, 0x8005), addiu(t0, t0, 0x8010), jr(t0), nop()}, 0x80048010},
      {"ADDIU+JR", {addiu(t2, zero, 0xB0), jr(t2), nop()}, 0xB0},
      {"jump table", {lui(t0, 0x8002), ori(t0, t0, 0), sll(t3, a0, 2), addu(t0, t0, t3), lw(t0, t0, 8), jr(t0), nop()},
       0x800ABCD0},
      {"jump table with a nop before JR",
       {lui(t0, 0x8002), ori(t0, t0, 0), sll(t3, a0, 2), addu(t0, t0, t3), lw(t0, t0, 8), nop(), jr(t0)},
       0x800ABCD0},
  };
  // The table slot that the stub's load reaches with a0 = 2: 0x80020000 + (2 << 2) + 8 =
  // 0x80020010.
  m.ctx.write_word(kTable + 8 + 4 * 2, 0x800ABCD0);
  for (const auto& c : cases) {
    // Zeroes the words past the stub's end, so that instructions of a longer earlier case cannot
    // be read as part of this one.
    for (u32 i = 0; i < 8; ++i) m.ctx.write_word(kStub + 4 * i, i < c.words.size() ? c.words[i] : 0);
    m.ctx.r[t1] = 0x80031234;
    m.ctx.r[a0] = 2;
    // Two neighbouring cases share the target 0x80048010; without this reset the second could pass
    // on the pc left by the first.
    m.ctx.pc = 0;
    psx_unknown_dispatch(&m.ctx, kStub, kStub & 0x1FFFFFFF);
    EXPECT_EQ(m.ctx.pc, c.expected_pc) << c.what;
  }
}

// The word after JR executes before the jump takes effect, so t1 must hold 0x44 although pc
// already points at 0xA0.
TEST_F(UnknownDispatchTest, AddiuJrPerformsAnAddiuInTheDelaySlot) {
  code({addiu(t2, zero, 0xA0), jr(t2), addiu(t1, zero, 0x44)});
  psx_unknown_dispatch(&m.ctx, kStub, kStub & 0x1FFFFFFF);
  EXPECT_EQ(m.ctx.pc, 0xA0u);
  EXPECT_EQ(m.ctx.r[t1], 0x44u);
}

TEST_F(UnknownDispatchTest, ChainEnds) {
  // A nonzero pc shows that dispatch itself writes the zero. Both targets end the chain, but only
  // address 0 sets the reason to 4; 0x80000E10 leaves it at 0.
  m.ctx.pc = 0x1234;
  g_pc0_reason = 0;
  psx_unknown_dispatch(&m.ctx, 0, 0);
  EXPECT_EQ(m.ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 4u);
  m.ctx.pc = 0x1234;
  g_pc0_reason = 0;
  psx_unknown_dispatch(&m.ctx, 0x80000E10, 0xE10);
  EXPECT_EQ(m.ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, 0u);
}

TEST_F(UnknownDispatchTest, SentinelOutsideAnExceptionResumesAtTheAsyncRfePc) {
  g_async_rfe_resume_pc = 0x80017000;
  const u64 fired = g_async_rfe_fire_count;
  psx_unknown_dispatch(&m.ctx, 0x80000048, 0x48);
  // The resume pc is a global, cleared here so that it does not carry over into later tests.
  g_async_rfe_resume_pc = 0;
  EXPECT_EQ(m.ctx.pc, 0x80017000u);
  EXPECT_EQ(g_async_rfe_fire_count, fired + 1);
  EXPECT_EQ(g_sentinel_reach_async, 0x80017000u);
}

TEST_F(UnknownDispatchTest, MisalignedTargetStopsWithTheReport) {
  // Plants the bad target as data at physical 0x1000, so the RAM scan has one known hit to report,
  // at 0x80001000.
  m.ctx.write_word(0x1000, 0x80010002);
  EXPECT_EXIT(psx_unknown_dispatch(&m.ctx, 0x80010002, 0x10002), ::testing::ExitedWithCode(1),
              "DISPATCH FATAL: misaligned target 0x80010002\n  aligned form: 0x80010000.*RAM scan for "
              "0x80010002:\n    RAM\\[0x80001000\\] = 0x80010002");
}

TEST_F(UnknownDispatchTest, RealMissFailsFastAndIsRecorded) {
  // A lone zero word is a nop, not a jump, so there is no stub to resolve.
  code({0x00000000});
  m.ctx.r[31] = 0x80011110;
  const u64 before = crash_trace_unknown_seq_get();
  EXPECT_EXIT(psx_unknown_dispatch(&m.ctx, kStub, kStub & 0x1FFFFFFF), ::testing::ExitedWithCode(1),
              "FAIL-FAST unknown dispatch: addr=0x80010000 phys=0x00010000 ra=0x80011110");
  EXPECT_EQ(crash_trace_unknown_seq_get(), before);  // recorded in the child only
}

TEST_F(UnknownDispatchTest, WithFailFastOffARealMissEndsTheChain) {
  // The statement runs in a child process, which keeps the environment change and the new record
  // out of the parent. Exit code 0 means pc, reason and record all match; 2 means one differs. The
  // sequence number is that of the next record, hence the minus one.
  EXPECT_EXIT(
      {
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
        code({0x00000000});
        m.ctx.pc = 0x55;
        psx_unknown_dispatch(&m.ctx, kStub, kStub & 0x1FFFFFFF);
        const PsxUnknownDispatchRecord r = crash_trace_unknown_get(crash_trace_unknown_seq_get() - 1);
        std::_Exit(m.ctx.pc == 0 && g_pc0_reason == 4 && r.addr == kStub ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Traps, MessagesNameTheInstruction) {
  GuestMachine m;
  m.boot();
  m.ctx.pc = 0x80010004;
  // The reported PC comes from the argument, 0x80010000, not from ctx.pc, which is 0x80010004; the
  // overflow trap below has no such argument and reports ctx.pc.
  EXPECT_EXIT(psx_break(&m.ctx, 0x123, 0x80010000), ::testing::ExitedWithCode(1),
              "BREAK @ PC=0x80010000, code=0x00123");
  EXPECT_EXIT(psx_arith_overflow(&m.ctx), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80010004");
  m.ctx.r[31] = 0x80012345;
  EXPECT_EXIT(psx_unaligned_access(&m.ctx, 0x80020001, 0x80010008), ::testing::ExitedWithCode(1),
              "ADEL: addr=0x80020001 PC=0x80010008 ra=0x80012345 v0=0x00000000 a0=0x00000000 t9=0x00000000 "
              "\\(hit #1\\)\n  Callback table at 0x800DFEE0: \\[0\\]=0x00000000");
}

namespace {
// Breaks one instruction past the entry, so the PC in the reports differs from the dispatched one.
void faulting_guest(CPUState* ctx) { psx_break(ctx, 7, 0xBFC06004); }
}  // namespace

TEST(Traps, GuestFaultThroughTheSchedulerLeavesItsReports) {
  const std::string dir = testing::TempDir() + "guest_fault";
  // Reports left by an earlier run would otherwise satisfy the checks below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  GuestMachine m;
  m.boot();
  TestBackend& b = TestBackend::create("FAULT");
  // The entry is registered by physical address: 0xBFC06000 & 0x1FFFFFFF = 0x1FC06000.
  b.rom_identity(m.rom).entry(0x1FC06000, faulting_guest);
  b.build();
  ASSERT_EQ(b.activate(), 1);
  // Only the child changes directory, so the reports land in dir and the parent's working
  // directory stays. Codes 3 and 4 tell a failed chdir and a scheduler that returned from the
  // expected exit 1.
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::_Exit(3);
        psx_crash_trace_install_handlers();
        m.ctx.pc = 0xBFC06000;
        psx_scheduler_run(&m.ctx);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), "BREAK @ PC=0xBFC06004, code=0x00007");
  EXPECT_EQ(read_file(dir + "/psx_crash.txt"), "BREAK @ PC=0xBFC06004, code=0x00007\n");
  const std::string report = read_file(dir + "/psx_last_run_report.json");
  EXPECT_NE(report.find("\"reason\": \"BREAK @ PC=0xBFC06004, code=0x00007\""), std::string::npos) << report;
}

// The counts are exact, so the ledger must be empty when this test begins. The entries differ only
// in their first argument: one bail from 0x80010000 and two from 0x80020000 give two distinct
// entries with a top count of 2. The first bail is kept separately, whichever entry leads.
TEST(BailLedger, CountsPairsAndReportsTheTop) {
  psx_bail_record(0x80010000, 0x801FFF00, 0x80099990, 0x801FFE00);
  psx_bail_record(0x80020000, 0x801FFF00, 0x80099990, 0x801FFE00);
  psx_bail_record(0x80020000, 0x801FFF00, 0x80099990, 0x801FFE00);
  u32 ra = 0, wild = 0, distinct = 0;
  u64 count = 0;
  psx_bail_ledger_top(&ra, &wild, nullptr, nullptr, &count, &distinct);
  EXPECT_EQ(ra, 0x80020000u);
  EXPECT_EQ(wild, 0x80099990u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(distinct, 2u);
  EXPECT_EQ(psx_bail_first_get().site_ra, 0x80010000u);
}

TEST(RaTripwire, LatchesOnceWhenRaBecomesOne) {
  CPUState ctx{};
  ctx.r[31] = 1;
  psx_ra_tripwire(&ctx, 1, 0x80010000, 7);  // was already 1: no latch
  EXPECT_EQ(psx_ra_tripwire_get().latched, 0u);
  ctx.r[29] = 0x801FFF00;
  // Here ra went from 0x80012000 to 1, which latches site 8 along with the previous ra and the sp
  // taken from r29.
  psx_ra_tripwire(&ctx, 0x80012000, 0x80010010, 8);
  PsxRaTripwire t = psx_ra_tripwire_get();
  EXPECT_EQ(t.latched, 1u);
  EXPECT_EQ(t.site, 8u);
  EXPECT_EQ(t.prev_ra, 0x80012000u);
  EXPECT_EQ(t.sp, 0x801FFF00u);
  // Another change to 1, but the first latch wins, so site 9 must not replace site 8.
  psx_ra_tripwire(&ctx, 0x80013000, 0x80010020, 9);
  EXPECT_EQ(psx_ra_tripwire_get().site, 8u);
}
