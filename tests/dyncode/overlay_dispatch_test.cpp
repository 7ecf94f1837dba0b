// Native overlay dispatch against live RAM: the page-generation fast path and
// CRC revalidation, stale and valid again, the self-modification blacklist,
// segment aliases, the native switch and block list, the lazy-miss cache and
// its clearing, the restore resync, the native stack at full depth, the
// bad-entry fallback, the pending flush across a nested call and the call
// units of interpreter entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"
#include "dyncode/xprobe.h"
#include "overlay_hand_candidate.h"
#include "support/guest_machine.h"
#include "support/temp_dir.h"

namespace {

using test_support::TempDir;

constexpr u32 kCode = 0x100000;  // physical, above the overlay floor
constexpr u32 kLen = 0x40;
// Tests dispatch by this KSEG0 address, 0x80100000, while the loader's records below speak of the
// physical 0x100000.
constexpr u32 kEntry = 0x80000000u | kCode;
// Only a marker: the twin leaves this value in pc, and no code has to exist there.
constexpr u32 kReturn = 0x80012340u;

// The tap copies each line into a string, so a test may search the log after the loader's buffer
// is gone.
std::vector<std::string> g_log;
void tap(const char* line) { g_log.push_back(line); }

// What the native twin does, chosen per test.
int g_calls = 0;
// How many more times the twin dispatches itself: a start value of n gives n + 1 calls in all.
int g_recurse_left = 0;
// Overwritten on the way down, so it ends as the reading of the last call that still recursed.
int g_depth_seen_deepest = -1;
// Negative means not read yet. The first call to find it so on the way back up fills it, and the
// outer ones leave it alone.
int g_depth_after_inner = -1;
s32 g_unit_depth_seen = -1;
u32 g_store_into_self = 0;
u32 g_report_bad_entry = 0;
std::vector<std::string> g_flush_order;

void native_twin(void* p) {
  CPUState* ctx = static_cast<CPUState*>(p);
  ++g_calls;
  g_flush_order.push_back("native");
  g_unit_depth_seen = g_call_unit_depth;
  // Offset 8 holds 0x24420008 from fill_code, so this store really changes the code and goes
  // through the bus, where writes are seen.
  if (g_store_into_self) psx_write_word(kEntry + 8, 0x24420063u);
  if (g_report_bad_entry) psx_native_bad_entry(ctx, kEntry, 0x1234);
  if (g_recurse_left > 0) {
    --g_recurse_left;
    // Read before the dispatch, while this call is the innermost one running.
    overlay_loader_native_nesting(&g_depth_seen_deepest, nullptr);
    const bool innermost = g_recurse_left == 0;
    overlay_loader_dispatch(ctx, kEntry);
    // The call that made the last dispatch skips this reading, so it is taken one level further
    // out, just after a call that itself recursed has returned.
    if (!innermost && g_depth_after_inner < 0) overlay_loader_native_nesting(&g_depth_after_inner, nullptr);
  }
  ctx->pc = kReturn;
}

void flush_a() { g_flush_order.push_back("flush A"); }

// Writes straight into host RAM, past the bus. The word at offset i is 0x24420000 + i, which the
// revalidation test relies on for offset 8. The length must be a multiple of 4, or the last copy
// runs past it.
void fill_code(u32 physical, u32 length) {
  u8* ram = memory_get_ram_ptr();
  for (u32 i = 0; i < length; i += 4) {
    const u32 w = 0x24420000u | (i & 0xFFFF);  // ADDIU: no transfers, delay slots sound
    std::memcpy(ram + physical + i, &w, 4);
  }
}

class OverlayDispatchTest : public ::testing::Test {
 protected:
  // The twin's controls and the loader's state are process-wide, so both are put back here. The
  // code has to be in RAM before add(), which takes its CRC from the live bytes.
  void SetUp() override {
    m.boot();
    overlay_loader_init(dir.str("cache").c_str(), "skarvel", 0x12345678);
    g_log.clear();
    overlay_loader_set_log_tap(tap);
    g_calls = 0;
    g_recurse_left = 0;
    g_depth_seen_deepest = g_depth_after_inner = -1;
    g_unit_depth_seen = -1;
    g_store_into_self = g_report_bad_entry = 0;
    g_flush_order.clear();
    fill_code(kCode, kLen);
  }
  void TearDown() override {
    // The tap goes first, so nothing the resets below may log reaches g_log.
    overlay_loader_set_log_tap(nullptr);
    overlay_loader_native_block_clear();
    overlay_loader_clear_lazy_miss();
    overlay_loaded_reset();
    overlay_cache_reset();
    g_overlay_switches = {};
    g_overlay_flush_pending_cycles = nullptr;
    overlay_loader_set_irq_suppress(0, 0);
  }
  // Registers the twin over [physical, +len) of a segment as a valid candidate.
  static int add(u32 physical = kCode, u32 segment = 0x80000000u) {
    // Yields the candidate's index. The CRC and page-generation sum are taken at this moment, so a
    // later bus write to the page makes them out of date.
    return overlay_hand_candidate(physical, kLen, native_twin, segment);
  }
  u32 run(u32 target = kEntry) {
    // Clearing pc first means that a later kReturn can only come from this dispatch. The result is
    // 1 when native code ran and 0 when the caller must interpret.
    m.ctx.pc = 0;
    return overlay_loader_dispatch(&m.ctx, target);
  }

  GuestMachine m;
  TempDir dir;
};

TEST_F(OverlayDispatchTest, ValidCodeRunsNativelyThroughTheFastPath) {
  add();
  EXPECT_EQ(overlay_loader_is_candidate(kEntry), 1u);
  EXPECT_EQ(overlay_loader_is_candidate(kEntry + 2), 0u);  // not word-aligned
  EXPECT_EQ(overlay_loader_is_candidate(kEntry + 4), 0u);  // no entry there
  ASSERT_EQ(run(), 1u);
  EXPECT_EQ(m.ctx.pc, kReturn);
  EXPECT_EQ(g_calls, 1);
  // Nothing was written since add() stored the page-generation sum, so the sums agree and no CRC
  // is computed.
  EXPECT_EQ(g_overlay_stats.gen_fastpath, 1u);
  EXPECT_EQ(g_overlay_stats.reval_attempts, 0);
  EXPECT_EQ(g_overlay_stats.native_dispatches, 1u);
  // Both start at values other than the expected zeros, so the getter must really write them.
  int depth = -1;
  u32 inprogress = 1;
  overlay_loader_native_nesting(&depth, &inprogress);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(inprogress, 0u);
}

TEST_F(OverlayDispatchTest, SameBytesRevalidateOnceChangedBytesGoStaleOldBytesComeBack) {
  add();
  const u32 word = 0x24420008u;  // what is already there
  // Writing the same value still moves the page generation. The next dispatch therefore computes
  // one CRC, finds it equal and stores the new sum, which lets the dispatch after it take the fast
  // path.
  psx_write_word(kEntry + 8, word);
  ASSERT_EQ(run(), 1u);
  EXPECT_EQ(g_overlay_stats.reval_attempts, 1);
  EXPECT_EQ(g_overlay_stats.reval_crc_misses, 0);
  ASSERT_EQ(run(), 1u);
  EXPECT_EQ(g_overlay_stats.reval_attempts, 1);
  EXPECT_EQ(g_overlay_stats.gen_fastpath, 1u);

  // 0x24420009 in place of 0x24420008: the second CRC fails and the candidate goes from valid to
  // stale.
  psx_write_word(kEntry + 8, word + 1);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(g_overlay_stats.invalidations, 1);
  EXPECT_EQ(g_overlay_stats.registered, 0);
  EXPECT_EQ(g_overlay_stats.stale_blocked, 1u);
  EXPECT_EQ(run(), 0u) << "stale with no write: no CRC again";
  EXPECT_EQ(g_overlay_stats.reval_attempts, 2);

  psx_write_word(kEntry + 8, word);
  // Without this a cached miss could answer in place of the candidate, whose bytes are right
  // again.
  overlay_loader_clear_lazy_miss();
  ASSERT_EQ(run(), 1u);
  // Still 1 although the first dispatch passed a CRC as well: this counter is for candidates that
  // return from stale.
  EXPECT_EQ(g_overlay_stats.revalidations, 1);
  EXPECT_EQ(g_overlay_stats.registered, 1);
  EXPECT_EQ(g_calls, 3);
}

TEST_F(OverlayDispatchTest, AStoreIntoItsOwnCodeBlacklistsWithOneLine) {
  add();
  g_store_into_self = 1;
  // The call that stores into itself still finishes and counts as native; the blacklist takes
  // effect from the next dispatch.
  ASSERT_EQ(run(), 1u);
  EXPECT_EQ(g_overlay_stats.blacklisted, 1);
  EXPECT_EQ(g_overlay_stats.registered, 0);
  EXPECT_EQ(g_overlay_stats.smc_address, kCode + 8);  // the bus reports physical addresses
  int lines = 0;
  for (const std::string& l : g_log) lines += l == "blacklist self-mod entry 0x00100000 (write 0x00100008)";
  EXPECT_EQ(lines, 1);
  g_store_into_self = 0;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(g_calls, 1);
}

TEST_F(OverlayDispatchTest, AliasSwitchAndBlockListFallBack) {
  add();
  // 0xA0100000 reaches the same RAM, but the candidate was registered for segment 0x80000000 and
  // does not answer for another one.
  EXPECT_EQ(run(0xA0000000u | kCode), 0u);
  EXPECT_EQ(g_overlay_stats.segment_interp, 1u);
  EXPECT_EQ(run(0x60000000u | kCode), 0u);  // kuseg mirror outside the three segments

  overlay_loader_set_native_exec(0);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  // Counts dispatches that had valid native code but were held back. The switch adds one here and
  // the block list a second one below.
  const u64 would = overlay_loader_would_run();
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(overlay_loader_would_run(), would + 1);
  overlay_loader_set_native_exec(1);

  EXPECT_EQ(overlay_loader_native_block_add(kEntry), 1);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  EXPECT_EQ(overlay_loader_would_run(), would + 2);
  // Room for two, so a returned count of 1 shows that a single entry was stored. It comes back
  // physical although it was added as a KSEG0 address.
  u32 listed[2] = {};
  EXPECT_EQ(overlay_loader_native_block_list(listed, 2), 1);
  EXPECT_EQ(listed[0], kCode);
  overlay_loader_native_block_clear();
  EXPECT_EQ(overlay_loader_native_block_hits(), 0u);
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(g_calls, 1);
}

TEST_F(OverlayDispatchTest, AMissIsCachedUntilClearedAndARestoreForcesACrc) {
  const u32 other = kCode + 0x1000;
  fill_code(other, kLen);
  EXPECT_EQ(run(0x80000000u | other), 0u);
  add(other);  // registered behind the cache's back
  EXPECT_EQ(run(0x80000000u | other), 0u) << "answered by the lazy-miss cache";
  EXPECT_EQ(g_overlay_stats.reval_attempts, 0);
  overlay_loader_clear_lazy_miss();
  EXPECT_EQ(run(0x80000000u | other), 1u);

  // A restore can replace RAM without bus writes, so stored generation sums prove nothing
  // afterwards. The bytes here are unchanged, yet the next dispatch must pay for one CRC.
  overlay_loader_resync_validation_after_restore();
  const s32 attempts = g_overlay_stats.reval_attempts;
  EXPECT_EQ(run(0x80000000u | other), 1u);
  EXPECT_EQ(g_overlay_stats.reval_attempts, attempts + 1);
}

TEST_F(OverlayDispatchTest, A65thNestedCallRunsUnpushedAndPopsNothing) {
  add();
  g_recurse_left = 65;  // 66 calls deep: the last two beyond the stack
  ASSERT_EQ(run(), 1u);
  EXPECT_EQ(g_calls, 66);
  // Call 65 took this reading: 64 calls were pushed and it was not.
  EXPECT_EQ(g_depth_seen_deepest, 64);
  // Read in call 64 after call 65 returned. Had the unpushed call popped an entry anyway, this
  // would be 63.
  EXPECT_EQ(g_depth_after_inner, 64);
  int depth = -1;
  overlay_loader_native_nesting(&depth, nullptr);
  EXPECT_EQ(depth, 0);
}

TEST_F(OverlayDispatchTest, NestingSetterRefusesDepthsAboveTheStack) {
  struct Row {
    int depth;
    int expected;
  };
  // The stack holds 64: 65 reads back as 64 and -1 as 0, while the second value is stored in every
  // row.
  const Row rows[] = {{64, 64}, {65, 64}, {0, 0}, {-1, 0}};
  for (const Row& r : rows) {
    overlay_loader_set_native_nesting(r.depth, 0x1000u);
    int depth = -2;
    u32 inprogress = 0;
    overlay_loader_native_nesting(&depth, &inprogress);
    EXPECT_EQ(depth, r.expected) << r.depth;
    EXPECT_EQ(inprogress, 0x1000u);
  }
  overlay_loader_set_native_nesting(0, 0);
}

// The twin runs to its end and sets pc, but the report it made on the way makes the dispatch
// return 0. The candidate stays valid, so the next call without a report runs natively.
TEST_F(OverlayDispatchTest, ABadEntryReportTurnsTheCallIntoAFallback) {
  add();
  g_report_bad_entry = 1;
  const u64 fallbacks = g_overlay_stats.fallbacks;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(g_overlay_stats.native_dispatches, 0u);
  EXPECT_EQ(g_overlay_stats.fallbacks, fallbacks + 1);
  u32 address = 0, value = 0;
  u64 count = 0;
  overlay_loader_bad_entry_stats(&address, &value, &count);
  EXPECT_EQ(address, kEntry);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(count, 1u);
  g_report_bad_entry = 0;
  EXPECT_EQ(run(), 1u);
}

TEST_F(OverlayDispatchTest, TheOuterFlushRunsBeforeTheCallAndIsPendingAfter) {
  add();
  // Stands for the flush of native code that is already running when it makes this call.
  g_overlay_flush_pending_cycles = flush_a;
  ASSERT_EQ(run(), 1u);
  ASSERT_GE(g_flush_order.size(), 2u);
  EXPECT_EQ(g_flush_order[0], "flush A");
  EXPECT_EQ(g_flush_order[1], "native");
  EXPECT_EQ(g_overlay_flush_pending_cycles, &flush_a);
}

TEST_F(OverlayDispatchTest, AnInterpreterCallRunsInsideACallUnit) {
  add();
  EXPECT_EQ(overlay_loader_call_native(&m.ctx, 0x80000000u | (kCode + 0x1000)), 0u);  // nothing there
  ASSERT_EQ(overlay_loader_call_native(&m.ctx, kEntry), 1u);
  EXPECT_EQ(g_unit_depth_seen, overlay_unit_defer_enabled() ? 1 : 0);
  EXPECT_EQ(g_call_unit_depth, 0);
}

TEST_F(OverlayDispatchTest, ARateLimitOfThreeSkipsTwoChecksOfThree) {
  overlay_loader_set_irq_suppress(1, 3);
  // With no interrupt raised or enabled, the one check that passes the rate limit ends as nothing
  // pending.
  i_stat = 0;
  i_mask = 0;
  const OverlayCheckCounts before = overlay_check_counts();
  for (int i = 0; i < 3; ++i) overlay_ci_wrapper(&m.ctx, kReturn);
  const OverlayCheckCounts after = overlay_check_counts();
  EXPECT_EQ(after.v[1] - before.v[1], 2u);  // suppressed
  EXPECT_EQ(after.v[2] - before.v[2], 1u);  // went on: nothing pending
  u64 suppressed = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  EXPECT_EQ(suppressed, 2u);
}

TEST_F(OverlayDispatchTest, CdromOnlySkipHoldsForTheCdromBitAlone) {
  g_overlay_switches.irq_no_cdrom = 1;
  m.ctx.cop0[12] = 0;  // interrupts off in SR: a check that goes on stops there
  struct Row {
    u32 pending;
    int suppressed;
  };
  // Bit 2 of the interrupt registers is the CD-ROM and bit 0 is VBlank. A pending 4 is skipped; 5
  // has VBlank as well, so the check goes on and stops at SR.
  const Row rows[] = {{4, 1}, {5, 0}};
  for (const Row& r : rows) {
    i_stat = r.pending;
    i_mask = r.pending;
    const OverlayCheckCounts before = overlay_check_counts();
    overlay_ci_at_wrapper(&m.ctx, kReturn);
    const OverlayCheckCounts after = overlay_check_counts();
    EXPECT_EQ(after.v[1] - before.v[1], u64(r.suppressed)) << r.pending;
    EXPECT_EQ(after.v[3] - before.v[3], u64(1 - r.suppressed)) << r.pending;
  }
  i_stat = i_mask = 0;
}

TEST_F(OverlayDispatchTest, ChecksInsideACallUnitAreSkipped) {
  g_call_unit_depth = 1;
  const OverlayCheckCounts before = overlay_check_counts();
  overlay_ci_wrapper(&m.ctx, kReturn);
  // Reset before the expectation, so a failure cannot leave later tests inside a call unit.
  g_call_unit_depth = 0;
  EXPECT_EQ(overlay_check_counts().v[0] - before.v[0], 1u);
}

TEST_F(OverlayDispatchTest, ThePostCallPumpChecksOnceWithinItsBudget) {
  add();
  g_overlay_switches.irq_post_pump = 1;
  g_overlay_switches.irq_budget = 1000000;
  u64 before = 0, after = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &before);
  ASSERT_EQ(run(), 1u);
  ASSERT_EQ(run(), 1u);
  overlay_loader_get_irq_suppress(nullptr, nullptr, &after);
  EXPECT_EQ(after - before, 1u) << "the first call checks, the second is within the budget";
  g_overlay_switches.irq_budget = 0;
  ASSERT_EQ(run(), 1u);
  // The variables swap roles: before now holds the newest reading, and equality means that the
  // third call suppressed nothing.
  overlay_loader_get_irq_suppress(nullptr, nullptr, &before);
  EXPECT_EQ(before, after) << "without a budget every call checks";
}

}  // namespace

TEST_F(OverlayDispatchTest, AGuestCallFromNativeCodeNotesItsBoundaryBeforeAndAfter) {
  ASSERT_GE(add(), 0);
  // The watched address is kEntry written as text. TearDown has no step for the watch, so the test
  // takes it off itself.
  dirty_ram_xprobe_watch_set("0x80100000");
  const u64 details = g_xdet_count;
  overlay_dispatch_call_probed(&m.ctx, kEntry, 0x80010000u);
  EXPECT_EQ(g_xdet_count, details + 2) << "one note before the call, one after";
  dirty_ram_xprobe_watch_set(nullptr);
}
