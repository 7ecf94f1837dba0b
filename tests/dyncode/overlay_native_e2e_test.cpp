// Native overlay dispatch end to end: guest functions assembled for the R3000
// run under the interpreter's dispatcher, their native twins are real
// libraries in a temporary cache that the loader finds and loads lazily. Also
// the delay-slot check on assembled words, cycle flushes across two
// libraries, the interrupt check points reached from native code and the
// switches read from the environment (in child processes).
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "overlay_hand_candidate.h"
#include "overlay_twin_fixture.h"
#include "support/bounded_child.h"
#include "support/scoped_env.h"

namespace {

using namespace overlay_twin;
using test_support::ScopedEnv;
using OverlayNativeE2eTest = OverlayTwinFixture;

TEST_F(OverlayNativeE2eTest, FirstDispatchLoadsLazilyThenValidationFollowsTheBytes) {
  EXPECT_EQ(g_overlay_stats.file_found, 0);
  ASSERT_EQ(call(), 12u);
  attach(a, path_a);
  EXPECT_EQ(a.calls(), 1u) << "ran natively";
  EXPECT_EQ(g_overlay_stats.file_found, 1);
  EXPECT_EQ(m.ctx.pc, kRet);

  // The same bytes again: one CRC, then the fast path.
  psx_write_word(kA + 4, guest_words::add7[1]);
  const s32 attempts = g_overlay_stats.reval_attempts;
  EXPECT_EQ(call(), 12u);
  EXPECT_EQ(g_overlay_stats.reval_attempts, attempts + 1);
  const u64 fast = g_overlay_stats.gen_fastpath;
  EXPECT_EQ(call(), 12u);
  EXPECT_EQ(g_overlay_stats.reval_attempts, attempts + 1);
  EXPECT_EQ(g_overlay_stats.gen_fastpath, fast + 1);
  EXPECT_EQ(a.calls(), 3u);

  // One changed byte: stale, the interpreter gives the guest's own result.
  psx_write_word(kA + 4, guest_words::add7[1] + 2);
  EXPECT_EQ(call(), 14u);
  EXPECT_EQ(a.calls(), 3u);
  psx_write_word(kA + 4, guest_words::add7[1]);
  EXPECT_EQ(call(), 12u);
  EXPECT_EQ(a.calls(), 4u) << "the old bytes are valid again";
}

TEST_F(OverlayNativeE2eTest, AStoreIntoItsOwnCodeBlacklistsWithOneLine) {
  ASSERT_EQ(call(), 12u);
  attach(a, path_a);
  a.mode(kModeStoreSelf);
  ASSERT_EQ(call(), 12u);
  EXPECT_EQ(a.calls(), 2u);
  int lines = 0;
  for (const std::string& l : g_loader_log) lines += l == "blacklist self-mod entry 0x00100000 (write 0x00100004)";
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(call(), 12u);
  EXPECT_EQ(a.calls(), 2u) << "interpreted from now on";
}

TEST_F(OverlayNativeE2eTest, SegmentsInteriorEntriesAndTheNativeSwitch) {
  ASSERT_EQ(call(), 12u);
  attach(a, path_a);
  const u64 alias = g_overlay_stats.segment_interp;
  EXPECT_EQ(call(0xA0000000u | kA), 12u);
  EXPECT_EQ(a.calls(), 1u) << "the kseg1 alias interprets";
  EXPECT_GE(g_overlay_stats.segment_interp, alias + 1);

  // Outside CPS mode an interior target interprets; inside it runs natively
  // (the mode is fixed for a run, so the miss cached outside it is dropped).
  EXPECT_EQ(dispatch(kA + 4), 0u);
  g_psx_cps_mode = 1;
  overlay_loader_clear_lazy_miss();
  overlay_loader_cps_probe_set(kA + 4);
  EXPECT_EQ(dispatch(kA + 4), 1u);
  EXPECT_EQ(a.entry_pc(), kA + 4);
  EXPECT_EQ(a.calls(), 2u);
  u64 hits = 0;
  s32 outcome = -1, in_range = -1;
  overlay_loader_cps_probe_get(nullptr, &hits, nullptr, nullptr, nullptr, nullptr, &outcome, &in_range);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(outcome, 2);
  EXPECT_EQ(in_range, 1);
  EXPECT_EQ(dispatch(kA + 8), 0u) << "past the function's range";
  const NativeCallRecord* rec = overlay_native_call_record(overlay_native_call_count() - 1);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->address, kA + 4) << "an interior call records its full target";
  EXPECT_EQ(rec->returned, 1);

  overlay_loader_set_native_exec(0);
  const u64 would = overlay_loader_would_run();
  EXPECT_EQ(dispatch(kA), 0u);
  EXPECT_EQ(overlay_loader_would_run(), would + 1);
  overlay_loader_set_native_exec(1);
}

TEST_F(OverlayNativeE2eTest, AnUnresolvedTargetIsAnsweredByTheMissCacheAndARestoreForcesACrc) {
  constexpr u32 kNowhere = 0x80102000;
  place(kNowhere, guest_words::add7);
  g_psx_cps_mode = 1;
  overlay_loader_cps_probe_set(kNowhere);
  EXPECT_EQ(dispatch(kNowhere), 0u);
  EXPECT_EQ(dispatch(kNowhere), 0u);
  u64 hits = 0;
  overlay_loader_cps_probe_get(nullptr, &hits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(hits, 1u) << "the second dispatch never reached the look-up";
  overlay_loader_clear_lazy_miss();
  EXPECT_EQ(dispatch(kNowhere), 0u);
  overlay_loader_cps_probe_get(nullptr, &hits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(hits, 2u);

  ASSERT_EQ(call(), 12u);
  overlay_loader_resync_validation_after_restore();
  const s32 attempts = g_overlay_stats.reval_attempts;
  EXPECT_EQ(call(), 12u);
  EXPECT_EQ(g_overlay_stats.reval_attempts, attempts + 1);
}

TEST_F(OverlayNativeE2eTest, DelaySlotCheckOnAssembledWords) {
  struct Row {
    const char* name;
    const u32* words;
    u32 count;
    int expected;
  };
  const Row rows[] = {
      {"sound", guest_words::sound, 5, 1},
      {"branch as the last word", guest_words::branch_last, 2, 0},
      {"branch likely", guest_words::branch_likely, 4, 0},
      {"coprocessor branch", guest_words::cop2_branch, 4, 0},
      {"jump in a delay slot", guest_words::jump_in_slot, 4, 0},
  };
  constexpr u32 kAt = 0x00103000;
  for (const Row& r : rows) {
    for (u32 i = 0; i < r.count; ++i) psx_host_write_word(0x80000000u | (kAt + 4 * i), r.words[i]);
    const u32 start = kAt, len = 4 * r.count;
    EXPECT_EQ(ranges_delay_slots_hashed(&start, &len, 1), r.expected) << r.name;
  }
}

TEST_F(OverlayNativeE2eTest, TheOuterLibraryFlushesBeforeTheInnerAndIsPendingAgainAfter) {
  ASSERT_EQ(call(), 12u);
  ASSERT_EQ(call(kB), 105u);
  attach(a, path_a);
  attach(b, path_b);
  a.mode(kModeCallB);
  g_log.clear();
  EXPECT_EQ(call(), 12u) << "A gives B's a0 + 100 less 93";
  EXPECT_EQ(b.calls(), 2u);
  const std::vector<std::string> expected = {"A code", "A flush", "B code", "B flush", "A back", "A flush"};
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(g_pending_at_a_back, a.flush());
  EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
}

TEST_F(OverlayNativeE2eTest, ABadEntryReportFallsBackToTheInterpreter) {
  ASSERT_EQ(call(), 12u);
  attach(a, path_a);
  a.mode(kModeBadEntry);
  const u64 native = g_overlay_stats.native_dispatches;
  EXPECT_EQ(call(), 12u) << "interpreted after the report";
  EXPECT_EQ(a.calls(), 2u);
  EXPECT_EQ(g_overlay_stats.native_dispatches, native);
}

TEST_F(OverlayNativeE2eTest, CheckPointsFromNativeCodeFollowTheSwitches) {
  ASSERT_EQ(call(), 12u);
  attach(a, path_a);
  i_stat = 0;
  i_mask = 0;
  // Three checks with a rate limit of 3: two suppressed, one goes on.
  overlay_loader_set_irq_suppress(1, 3);
  a.mode(kModeChecks, 3);
  OverlayCheckCounts before = overlay_check_counts();
  ASSERT_EQ(dispatch(kA), 1u);
  OverlayCheckCounts after = overlay_check_counts();
  EXPECT_EQ(after.v[1] - before.v[1], 2u);
  EXPECT_EQ(after.v[2] - before.v[2], 1u);
  overlay_loader_set_irq_suppress(0, 0);

  // From the interpreter, a call unit defers every check inside it.
  a.mode(kModeChecks, 2);
  before = overlay_check_counts();
  ASSERT_EQ(overlay_loader_call_native(&m.ctx, kA), 1u);
  after = overlay_check_counts();
  EXPECT_EQ(after.v[0] - before.v[0], overlay_unit_defer_enabled() ? 2u : 0u);
}

// PSX_OVERLAY_UNIT_DEFER is read once per process: this test runs the next
// one in a fresh process of this program with the switch set to "no".
TEST_F(OverlayNativeE2eTest, UnitDeferNoLetsChecksInsideACallFromTheInterpreterRun) {
  const test_support::BoundedRun r = test_support::run_bounded([](int) {
    setenv("PSX_OVERLAY_UNIT_DEFER", "no", 1);
    setenv("SKARVEL_OVERLAY_DEFER_CHILD", "1", 1);
    char filter[] = "--gtest_filter=OverlayNativeE2eTest.ChildChecksRunInsideAnInterpreterCall";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
    execv("/proc/self/exe", argv);
    return 127;
  });
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0);
}

TEST_F(OverlayNativeE2eTest, ChildChecksRunInsideAnInterpreterCall) {
  if (!std::getenv("SKARVEL_OVERLAY_DEFER_CHILD")) GTEST_SKIP() << "runs in the child of the test above";
  ASSERT_EQ(overlay_unit_defer_enabled(), 0);
  ASSERT_EQ(call(), 12u);
  attach(a, path_a);
  i_stat = 0;
  i_mask = 0;
  a.mode(kModeChecks, 2);
  const OverlayCheckCounts before = overlay_check_counts();
  ASSERT_EQ(overlay_loader_call_native(&m.ctx, kA), 1u);
  const OverlayCheckCounts after = overlay_check_counts();
  EXPECT_EQ(after.v[0] - before.v[0], 0u);
  EXPECT_EQ(after.v[2] - before.v[2], 2u) << "both went on to find nothing pending";
}

TEST_F(OverlayNativeE2eTest, ALibraryThatRegistersNothingIsMarkedLoadFailedOnce) {
  // Library A's file offered for a function it does not export.
  constexpr u32 kOrphan = 0x80103000;
  place(kOrphan, guest_words::add100);
  const std::string path = put(kOrphan, "overlay_twin_a", sizeof guest_words::add100);
  overlay_loader_rescan();
  int index = -1;
  for (int i = 0; i < overlay_cache_count(); ++i)
    if (path == overlay_cache_entry(i)->path) index = i;
  ASSERT_GE(index, 0);
  EXPECT_EQ(call(kOrphan), 105u);
  EXPECT_EQ(overlay_cache_entry(index)->load_failed, 1);
  overlay_loader_clear_lazy_miss();
  EXPECT_EQ(call(kOrphan), 105u);
  int lines = 0;
  for (const std::string& l : g_loader_log) lines += l.find("manifest/export mismatch") != std::string::npos;
  EXPECT_EQ(lines, 1) << "not tried again";
}

}  // namespace

// The hot tally, on with PSX_RUNTIME_PERF_DIAG read at loader start-up.
TEST_F(OverlayNativeE2eTest, TheHotTallyGivesTheHottestEntryThenNothing) {
  const test_support::BoundedRun r = test_support::run_bounded([this](int) {
    ScopedEnv env("PSX_RUNTIME_PERF_DIAG", "1");
    overlay_loader_init(dir.str("cache").c_str(), kGame, kHash);
    for (int i = 0; i < 3; ++i)
      if (call() != 12u) return 1;
    u32 entry = 0;
    u64 count = 0;
    overlay_loader_take_hot_native(&entry, &count);
    if (entry != (kA & 0x1FFFFFFF) || count != 3) return 2;
    overlay_loader_take_hot_native(&entry, &count);
    return entry == 0 && count == 0 ? 0 : 3;
  });
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.status, 0);
}
