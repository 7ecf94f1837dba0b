// The per-dispatch hook: the dispatch tail, the stack-domain ring with the
// kernel's current-thread word (read from RAM only), the freeze on a jump
// into the first 64 bytes of a segment, and the function-entry trace with
// its arm list, armed by hand or from the environment.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dispatch.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_rings.h"
#include "debug/debug_server_hooks.h"
#include "debug/session_debug_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "frontend/frontend_hooks.h"
#include "support/guest_machine.h"
#include "support/scoped_env.h"

namespace {

// Plays the dispatcher by calling fntrace_record with a chosen pc and registers, then reads back
// the process-wide logs it writes. The logs outlive a test, so most checks take a sequence counter
// before the call and compare it afterwards; in the rings that same number, modulo the capacity,
// is the slot of the next record. The arm list and the freeze flag decide whether a dispatch is
// traced, so the fixture clears both before and after each test. The later tests cover the log
// marker, the bail ledger, the parity trace and the parsing of arm lists.
constexpr u32 kSp = 0x801FFF00;

class FntraceHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    m.ctx.r[29] = kSp;
    // Tests that leave r31 alone expect this value as ra in their records.
    m.ctx.r[31] = 0x80012340;
    fntrace_arm_clear();
    // While this flag is set nothing is traced, so a value left over from another test would make
    // the counter checks fail.
    g_insn_log_frozen = 0;
  }
  void TearDown() override {
    fntrace_arm_clear();
    fntrace_clear();
    g_insn_log_frozen = 0;
    s_frame_count = 0;
  }
  // One dispatch with the given sp.
  void dispatch(u32 pc, u32 sp) {
    m.ctx.r[29] = sp;
    fntrace_record(&m.ctx, pc);
  }
  // Whether a dispatch to a never-armed address lands in the trace.
  bool traces_unarmed() {
    // The probe works by dispatching, so it adds a record of its own when arm-all is on. With the
    // logs frozen it would answer false whatever is armed.
    const u64 seq = g_fntrace_seq;
    fntrace_record(&m.ctx, 0x80077770);
    return g_fntrace_seq != seq;
  }
  GuestMachine m;
};

TEST_F(FntraceHookTest, StackDomainRecordsOnlyChangesAboveTheLow16Bits) {
  // The first row is the session's first dispatch: no previous sp yet.
  g_fntrace_prev_sp = 0;
  // Each row is compared with the sp of the row before, by the upper 16 bits. From 0x801F0010 to
  // 0x801E0010 the upper half goes from 0x801F to 0x801E and is recorded; from 0x001E0010 to
  // 0x001EFFFC it stays 0x001E and is not.
  struct Case {
    const char* name;
    u32 sp;
    bool record;
  } cases[] = {
      {"first dispatch", 0x801FFF00, false},
      {"same sp", 0x801FFF00, false},
      {"low 16 bits only", 0x801F0010, false},
      {"bit 16", 0x801E0010, true},
      {"bit 31", 0x001E0010, true},
      {"back, low bits only", 0x001EFFFC, false},
  };
  u32 prev = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u64 seq = g_spdom_seq;
    // Taken before the dispatch, this is both the old count and the slot the new record will use.
    const u64 tail = g_disp_tail_seq;
    s_frame_count = 12;
    dispatch(0x80010000, c.sp);
    // The tail takes every dispatch, also those that leave the stack-domain ring alone.
    EXPECT_EQ(g_disp_tail_seq, tail + 1);
    const PsxDispTailRecord& t = g_disp_tail[tail % PSX_DISP_TAIL_CAPACITY];
    EXPECT_EQ(t.pc, 0x80010000u);
    EXPECT_EQ(t.sp, c.sp);
    EXPECT_EQ(t.ra, 0x80012340u);
    EXPECT_EQ(g_spdom_seq, seq + (c.record ? 1 : 0));
    if (c.record) {
      const PsxSpDomRecord& r = g_spdom_ring[seq % PSX_SPDOM_RING_CAPACITY];
      EXPECT_EQ(r.seq, seq);
      EXPECT_EQ(r.prev_sp, prev);
      EXPECT_EQ(r.new_sp, c.sp);
      EXPECT_EQ(r.pc, 0x80010000u);
      EXPECT_EQ(r.ra, 0x80012340u);
      EXPECT_EQ(r.frame, 12u);
    }
    // The previous sp moves on even when nothing was recorded: the bit 16 row expects 0x801F0010,
    // from an unrecorded dispatch, and not 0x801FFF00.
    prev = c.sp;
  }
}

// The hook takes a pointer from 0x80000108 and records the word it points to. A pointer outside
// RAM must give 0 without a bus read, since reading a device can change it: the CD-ROM data port,
// for one, hands out its next byte.
TEST_F(FntraceHookTest, ThreadWordIsReadFromRamOnly) {
  const u32 ram_end = g_psx_ram_size;
  psx_host_write_word(0x80001000, 0x00C0FFEE);
  psx_host_write_word(0x80000000 + ram_end - 4, 0x1A57u);
  // The array goes on past the active RAM: a read that ran over would see this.
  g_psx_ram[ram_end] = 0x77;
  // The word at the end minus 2 would join the two zero upper bytes of 0x1A57 with the 0x77
  // beyond, so an overrun would show 0x00770000 instead of 0.
  struct Case {
    const char* name;
    u32 pointer;
    u32 thread;
  } cases[] = {
      {"no thread", 0, 0},
      {"KSEG0", 0x80001000, 0x00C0FFEE},
      {"KUSEG", 0x00001000, 0x00C0FFEE},
      {"a RAM mirror folds", 0x00001000 + ram_end, 0x00C0FFEE},
      {"last whole word", 0x80000000 + ram_end - 4, 0x1A57},
      {"word past the RAM's end", 0x80000000 + ram_end - 2, 0},
      {"interrupt status register", 0x1F801070, 0},
      {"CD-ROM data port", 0xBF801802, 0},
      {"scratchpad", 0x1F800000, 0},
      {"BIOS ROM", 0xBFC00000, 0},
      {"cache control", 0xFFFE0130, 0},
  };
  u32 sp = 0x80100000;
  // Gives the hook a known previous sp, because a first dispatch leaves no record.
  dispatch(0x80010000, sp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx_host_write_word(0x80000108, c.pointer);
    const u64 seq = g_spdom_seq;
    // Flipping bit 21 changes the upper half on every row, so each dispatch leaves a record whose
    // thread word can be read.
    sp ^= 0x00200000;
    dispatch(0x80010000, sp);
    ASSERT_EQ(g_spdom_seq, seq + 1);
    EXPECT_EQ(g_spdom_ring[seq % PSX_SPDOM_RING_CAPACITY].thread, c.thread);
  }
  psx_host_write_word(0x80000108, 0);
  g_psx_ram[ram_end] = 0;
}

TEST_F(FntraceHookTest, EntryTraceRecordsArmedTargetsWithTheirArguments) {
  s_frame_count = 0x1234;
  // Each register holds 0x100 plus its own number, so a field filled from the wrong one shows:
  // 0x11F is r31, 0x104 to 0x107 are r4 to r7, and 0x113 is r19.
  for (u32 i = 0; i < 32; ++i) m.ctx.r[i] = 0x100 + i;
  m.ctx.r[29] = kSp;
  fntrace_arm(0x80020000);
  // Starting from zero puts the expected record in slot 0.
  g_fntrace_seq = 0;
  fntrace_record(&m.ctx, 0x80020004);  // not armed
  EXPECT_EQ(g_fntrace_seq, 0u);
  fntrace_record(&m.ctx, 0x80020000);
  ASSERT_EQ(g_fntrace_seq, 1u);
  const PsxFnTraceRecord& r = g_fntrace_ring[0];
  const PsxFnTraceRecord want{0x1234, 0x80020000, 0x11F, 0x104, 0x105, 0x106, 0x107, 0x113, kSp};
  EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
  fntrace_arm(PSX_FNTRACE_ARM_ALL);
  EXPECT_TRUE(traces_unarmed());
  EXPECT_EQ(fntrace_arm_count(), 1u) << "arm-all leaves the list";
  fntrace_clear();
  EXPECT_EQ(g_fntrace_seq, 0u);
}

TEST_F(FntraceHookTest, AJumpIntoASegmentsFirst64BytesFreezesTheLogs) {
  struct Case {
    const char* name;
    u32 pc;
    bool freezes;
  } cases[] = {
      {"0x00000020", 0x00000020, true},
      {"KSEG1 0x3C", 0xA000003C, true},
      {"0x40", 0x00000040, false},
      {"KSEG0 0x80000080", 0x80000080, false},
  };
  // With everything armed, only the freeze can keep a dispatch out of the trace.
  fntrace_arm(PSX_FNTRACE_ARM_ALL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A freeze lasts until the flag is cleared, so it would otherwise carry over into the next
    // row.
    g_insn_log_frozen = 0;
    // The segment bits do not count: 0xA000003C is offset 0x3C and freezes, while 0x80000080, the
    // general exception vector, lies past the first 64 bytes.
    const u64 seq = g_fntrace_seq;
    const u64 log_seq = g_dirty_ram_insn_log_seq;
    fntrace_record(&m.ctx, c.pc);
    EXPECT_EQ(g_fntrace_seq, seq + 1) << "the freezing dispatch itself is still traced";
    EXPECT_EQ(g_insn_log_frozen, c.freezes ? 1u : 0u);
    fntrace_record(&m.ctx, 0x80010000);
    EXPECT_EQ(g_fntrace_seq, seq + (c.freezes ? 1 : 2));
    // The freeze holds back the instruction log as well as the entry trace.
    dirty_ram_log_marker(0x80010000, 0x80020000, 57);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, log_seq + (c.freezes ? 0 : 1));
  }
}

TEST_F(FntraceHookTest, LogMarkerRewritesTheLastInstructionRecord) {
  // Wider than 32 bits on purpose: the record's frame is expected to keep only the low half, 5.
  s_frame_count = 0x100000005ull;
  g_dirty_ram_insn_log.sp = 0xDEAD;
  const u64 seq = g_dirty_ram_insn_log_seq;
  struct Case {
    // The marker is the low byte of kind minus 56: 55 gives -1, stored as 0xFF, and 56 + 256 wraps
    // round to 0.
    u32 kind;
    u8 marker;
  } cases[] = {{57, 1}, {56, 0}, {55, 0xFF}, {56 + 255, 0xFF}, {56 + 256, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    dirty_ram_log_marker(0x80010010, 0x80020020, c.kind);
    EXPECT_EQ(g_dirty_ram_insn_log.transferred, c.marker);
  }
  const PsxDirtyInsnLogRecord& r = g_dirty_ram_insn_log;
  // Five markers were written to the one record, so it holds the fifth number, seq + 4, and the
  // counter stands one further.
  EXPECT_EQ(r.seq, seq + 4);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 5);
  EXPECT_EQ(r.pc, 0x80010010u);
  EXPECT_EQ(r.target, 0x80020020u);
  EXPECT_EQ(r.frame, 5u);
  EXPECT_EQ(r.sp, 0u) << "every other field is cleared";
}

TEST_F(FntraceHookTest, AFlattenedBailIsEnteredInTheLedgerOnceAtTheNextDispatch) {
  fntrace_record(&m.ctx, 0x80010000);  // settles any earlier change
  g_debug_current_func_addr = 0x1FC0ABC0;
  // The hook notices that this counter differs from what it saw at the previous dispatch, which is
  // why the test dispatches once before raising it.
  ++g_psx_bail_flattened;
  dispatch(0x80045670, 0x801FF000);
  dispatch(0x80045670, 0x801FF000);  // unchanged since: nothing more
  u32 ra = 0, wild = 0, site_sp = 0, guest_sp = 0;
  u64 count = 0;
  psx_bail_ledger_top(&ra, &wild, &site_sp, &guest_sp, &count, nullptr);
  EXPECT_EQ(ra, 0x1FC0ABC0u);
  EXPECT_EQ(site_sp, 0x801FF000u);
  EXPECT_EQ(wild, 0x80045670u);
  EXPECT_EQ(guest_sp, 0x80012340u) << "the guest ra, in the order the hook passes them";
  EXPECT_EQ(count, 1u);
  g_debug_current_func_addr = 0;
}

// The parity trace's step runs only while the trace is armed; arming or
// disarming between two dispatches is seen by the next one.
TEST_F(FntraceHookTest, ParityTraceSeesDispatchesOnlyWhileArmed) {
  // The destructor also runs when an ASSERT leaves the test early, so the global trace is not left
  // armed for later tests.
  struct ParityOff {
    ~ParityOff() {
      parity_trace_arm(0);
      parity_trace_config(0, 0, 0, 0, nullptr, 0);
      parity_trace_reset();
    }
  } off;
  parity_trace_reset();
  parity_trace_config(0, 0, 136, 0, nullptr, 0);
  const struct {
    const char* name;
    int arm;
    u64 records;
  } rows[] = {{"never armed", 0, 0}, {"armed", 1, 1}, {"disarmed", 0, 0}, {"armed again", 1, 1}};
  for (const auto& r : rows) {
    parity_trace_arm(r.arm);
    // Read after arming, so that only the dispatch can account for a difference.
    const u64 before = parity_trace_total();
    dispatch(0x80010000, kSp);
    EXPECT_EQ(parity_trace_total() - before, r.records) << r.name;
  }
  ParityTraceRecord out[2];
  // Two of the four rows were armed, and a disarmed row in between does not drop the earlier
  // record.
  ASSERT_EQ(parity_trace_get(out, 2), 2);
  EXPECT_EQ(out[1].kind, static_cast<u32>(PARITY_DISPATCH));
  EXPECT_EQ(out[1].pc, 0x80010000u);
  EXPECT_EQ(out[1].ra, 0x80012340u);
}

TEST_F(FntraceHookTest, ArmListHoldsAtMost32DistinctAddresses) {
  // The 33rd address is dropped and pushes nothing out: the last slot still holds the 32nd, and
  // reading past the end gives 0.
  for (u32 i = 1; i <= 33; ++i) fntrace_arm(0x80010000 + 4 * i);
  EXPECT_EQ(fntrace_arm_count(), PSX_FNTRACE_ARM_CAPACITY);
  EXPECT_EQ(fntrace_arm_get(31), 0x80010000u + 4 * 32);
  EXPECT_EQ(fntrace_arm_get(32), 0u);
  fntrace_arm_clear();
  fntrace_arm(0x80010004);
  fntrace_arm(0x80010004);
  EXPECT_EQ(fntrace_arm_count(), 1u);
  fntrace_arm(PSX_FNTRACE_ARM_ALL);
  EXPECT_EQ(fntrace_arm_count(), 1u);
  EXPECT_TRUE(traces_unarmed());
  fntrace_arm(0);  // empties the list and clears arm-all
  EXPECT_EQ(fntrace_arm_count(), 0u);
  EXPECT_FALSE(traces_unarmed());
}

TEST_F(FntraceHookTest, ArmingFromTheEnvironment) {
  // Numbers follow C prefixes, so 0x10, 020 and 16 are all sixteen and make one entry. A word that
  // is not wholly a number is skipped, and 0x100000000 is refused rather than cut to 0, which
  // would empty the list.
  struct Case {
    const char* name;
    const char* value;  // null: unset
    bool all;
    std::vector<u32> list;
  } cases[] = {
      {"all and one address", "all,0x80010000", true, {0x80010000}},
      {"octal, duplicates, a skipped word", "0x10 020 16 x 5", false, {0x10, 5}},
      {"every separator, any case of all", "1\t2\r3\n4;5, ALL", true, {1, 2, 3, 4, 5}},
      {"0 empties what came before", "0x10;0;0x20", false, {0x20}},
      {"last 32-bit value arms all", "4294967295", true, {}},
      {"first value past 32 bits", "0x100000000", false, {}},
      {"signs, bare prefixes and trailing letters", "-5 +7 0x 12ab 0x1g", false, {}},
      {"empty", "", false, {}},
      {"unset", nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing adds to the list already there, so each row has to start from an empty one.
    fntrace_arm_clear();
    {
      // The variable is needed only while the list is parsed; the scope ends before the checks.
      test_support::ScopedEnv env("SKARVEL_TEST_FNTRACE_ARM", c.value);
      fntrace_arm_from_env("SKARVEL_TEST_FNTRACE_ARM");
    }
    ASSERT_EQ(fntrace_arm_count(), c.list.size());
    for (u32 i = 0; i < c.list.size(); ++i) EXPECT_EQ(fntrace_arm_get(i), c.list[i]);
    EXPECT_EQ(traces_unarmed(), c.all);
  }
  // A null name must simply be survived; no check follows.
  fntrace_arm_from_env(nullptr);
}

}  // namespace
