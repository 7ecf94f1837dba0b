// Diagnostic switches read at the debug server's start, and the phase
// sampler's hot-address tallies.
#include "debug/code_watch.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/session_debug_hooks.h"
#include "support/bounded_child.h"
#include "support/debug_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each row gives a filter text, whether it is accepted, and its bounds. The rows pin a strict
// order: hi must exceed lo, so equal or reversed bounds leave the filter off. The prefix sets the
// number base: "10:012" reads as 10 and 10 and is refused, while "10:013" reads as 10 and 11 and
// passes.
TEST(DebugSwitches, FunctionFilter) {
  struct Row {
    const char* text;
    bool active;
    u32 lo, hi;
  };
  const Row rows[] = {
      {"0x80010000-0x80020000", true, 0x80010000u, 0x80020000u},
      {"0x80020000-0x80010000", false, 0, 0},
      {"0x100 , 0x101", true, 0x100, 0x101},
      {"0x100\t;\t0x100", false, 0, 0},
      {"10:012", false, 0, 0},  // 012 is octal 10
      {"10:013", true, 10, 11},
      {"0x100", false, 0, 0},
      {"0x100 / 0x200", false, 0, 0},
      {"0x100-", false, 0, 0},
      {"-", false, 0, 0},
  };
  for (const Row& r : rows) {
    u32 lo = 0, hi = 0;
    EXPECT_EQ(debug_parse_fn_filter(r.text, &lo, &hi), r.active) << r.text;
    // The 0, 0 of a refused row is only filler, so nothing is asserted about what the parser
    // leaves in lo and hi after a refusal.
    if (r.active) {
      EXPECT_EQ(lo, r.lo) << r.text;
      EXPECT_EQ(hi, r.hi) << r.text;
    }
  }
}

// Bounds here are bare hex, and the result is the number of ranges or -1 for the whole list. Order
// is judged on physical addresses: 00010000-80010000 spans nothing once the segment bits are
// dropped, while 00010000-80010004 spans four bytes. Messages number ranges from 1, so the
// trailing comma in "1-2," is reported against range 2.
TEST(DebugSwitches, BootRanges) {
  struct Row {
    const char* text;
    int count;
    const char* error;
  };
  const Row rows[] = {
      {"80010000-80010100, 1F800000 - 1F800400", 2, ""},
      {"80010100-80010000", -1, "range 1: hi must exceed lo (physical)"},
      {"00010000-80010000", -1, "range 1: hi must exceed lo (physical)"},  // same physical word
      {"00010000-80010004", 1, ""},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 8, ""},
      {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
      {"1-2,", -1, "range 2: expected hex lo-hi"},
      {"1-2 x", -1, "range 2: expected hex lo-hi"},
      {"1 2", -1, "range 1: expected hex lo-hi"},
      {"-2", -1, "range 1: expected hex lo-hi"},
      {"1-", -1, "range 1: expected hex lo-hi"},
  };
  for (const Row& r : rows) {
    // A fresh buffer for each row keeps a refused row's message from being compared with the next
    // row.
    char error[96] = "";
    EXPECT_EQ(debug_parse_boot_ranges(r.text, error, sizeof error), r.count) << r.text;
    EXPECT_STREQ(error, r.error) << r.text;
  }
}

// Values are clamped into 1 to 1024 and an unset variable gives 16, so "-4" becomes 1 and "5000"
// becomes 1024. A 0x prefix is honoured: "0x20" is 32.
TEST(DebugSwitches, CycleWatchLimit) {
  const std::pair<const char*, u32> rows[] = {{nullptr, 16}, {"", 16}, {"0", 1}, {"-4", 1}, {"1", 1}, {"2", 2},
                                              {"1024", 1024}, {"1025", 1024}, {"5000", 1024}, {"0x20", 32}};
  // Streaming a null char pointer is undefined, hence the word "unset" for the first row.
  for (auto [text, want] : rows) EXPECT_EQ(debug_cyc_watch_limit(text), want) << (text ? text : "unset");
}

// The switches through the server's start, in a child so each start reads a
// fresh environment.
TEST(DebugSwitches, ReadAtStart) {
  const auto run = test_support::run_bounded([](int out) {
    // Standard output is redirected into the descriptor that run_bounded supplies, so the start
    // messages can be searched in run.output. This has to come before the server starts.
    dup2(out, 1);
    setenv("PSX_RECORD_FRAME", "0x20", 1);
    setenv("PSX_READ_WATCH", "0x80010000,0x80010010", 1);
    setenv("PSX_FN_FILTER", "0x80010000-0x80020000", 1);
    setenv("PSX_WTRACE_BOOT_RANGES", "80010000-80010100, 1F800000-1F800400", 1);
    setenv("PSX_CYC_WATCH", "0x80010000-0x80010100", 1);
    setenv("PSX_CYC_WATCH_N", "5000", 1);
    // The variables above must be set by now, since the start is what reads them.
    debug_server_init(test_support::free_loopback_port());
    const DebugSwitches& s = g_debug_switches;
    // Both range counts are 3 because one range is armed without the variable and the text adds
    // two, which extra_boot_ranges counts alone. The 5000 given for the cycle watch arrives
    // clamped to 1024.
    const bool ok = s.record_frame == 0x20 && g_ram_read_watch_active == 1 && s.read_watch_lo == 0x80010000u &&
                    s.read_watch_hi == 0x80010010u && s.fn_filter_active && s.fn_filter_lo == 0x80010000u &&
                    s.fn_filter_hi == 0x80020000u && s.boot_range_count == 3 && s.trans_range_count == 3 &&
                    s.extra_boot_ranges == 2 && g_debug_cyc_watch.limit == 1024;
    debug_server_shutdown();
    return ok ? 0 : 1;
  });
  // The exit status is only worth checking if the child ended within its bounds.
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("trelvan: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=1024\n"),
            std::string::npos)
      << run.output;

  // All three variables hold reversed bounds. The server must still start, with each of these
  // switches off and only the one standing range in both lists.
  const auto refused = test_support::run_bounded([](int out) {
    dup2(out, 1);
    setenv("PSX_WTRACE_BOOT_RANGES", "80010100-80010000", 1);
    setenv("PSX_FN_FILTER", "0x80020000-0x80010000", 1);
    setenv("PSX_READ_WATCH", "0x80010010,0x80010000", 1);
    debug_server_init(test_support::free_loopback_port());
    const DebugSwitches& s = g_debug_switches;
    const bool ok = s.boot_range_count == 1 && s.trans_range_count == 1 && !s.fn_filter_active &&
                    g_ram_read_watch_active == 0 &&
                    std::strcmp(s.env_error, "range 1: hi must exceed lo (physical)") == 0;
    debug_server_shutdown();
    return ok ? 0 : 1;
  });
  ASSERT_TRUE(refused.ended);
  EXPECT_EQ(refused.status, 0) << refused.output;
  EXPECT_NE(refused.output.find("trelvan: PSX_WTRACE_BOOT_RANGES refused (range 1: hi must exceed lo (physical)); "
                                "no extra write-ring ranges armed\n"),
            std::string::npos)
      << refused.output;
}

TEST(PhaseSampler, HotTallyProbesAndOverflows) {
  // A zero address marks an empty slot, which is why the tally ignores address 0.
  std::vector<u32> addr(kPhotSlots, 0);
  std::vector<u64> cnt(kPhotSlots, 0);
  u64 overflow = 0;
  phot_add_to(addr.data(), cnt.data(), &overflow, 0);  // ignored
  EXPECT_EQ(std::count(addr.begin(), addr.end(), 0u), kPhotSlots);
  // Addresses 4096*4 apart share a home slot: ((a >> 2) * 2481) mod 4096.
  const u32 base = 0x80010000u;
  // The step of 4096 * 4 bytes adds 4096 to the word index, which vanishes modulo 4096. Here home
  // is 0, so the first sixteen addresses fill slots 0 to 15 in order, and the 17th, finding all
  // sixteen probed slots taken, only raises overflow.
  const u32 home = ((base >> 2) * 2481u) % 4096u;
  for (u32 i = 0; i < 17; ++i) phot_add_to(addr.data(), cnt.data(), &overflow, base + i * 4096u * 4u);
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_EQ(addr[(home + i) % 4096], base + i * 4096u * 4u) << i;
    EXPECT_EQ(cnt[(home + i) % 4096], 1u);
  }
  EXPECT_EQ(overflow, 1u);  // the 17th found no slot
  // The address in the last probed slot must still be found, raising its count instead of the
  // overflow.
  phot_add_to(addr.data(), cnt.data(), &overflow, base + 15 * 4096u * 4u);
  EXPECT_EQ(cnt[(home + 15) % 4096], 2u);
  EXPECT_EQ(overflow, 1u);
  // The probe wraps past the last slot (on a fresh tally).
  std::fill(addr.begin(), addr.end(), 0u);
  // Working back from slot 4095: 4095 * 3921 mod 4096 is 175, so last is 0x800002BC, and 175 *
  // 2481 mod 4096 is 4095 again.
  const u32 last = 0x80000000u + ((4095u * 3921u) % 4096u) * 4u;  // 3921 = 2481^-1 mod 4096
  ASSERT_EQ(((last >> 2) * 2481u) % 4096u, 4095u);
  phot_add_to(addr.data(), cnt.data(), &overflow, last);
  phot_add_to(addr.data(), cnt.data(), &overflow, last + 4096u * 4u);
  // Only addresses are checked, because cnt was not cleared with addr and still holds the earlier
  // counts.
  EXPECT_EQ(addr[4095], last);
  EXPECT_EQ(addr[0], last + 4096u * 4u);
}

TEST(PhaseSampler, BucketsByPhase) {
  // The sampler is a process-wide global, so it is saved here and put back at the end.
  const PhaseSampler saved = g_phase_sampler;
  g_phase_sampler = PhaseSampler{};
  const u64 t = 1000000;  // ms: second 1000, bucket 1000 % 64 = 40
  phase_sample(t, 1, 0, 0, false);
  phase_sample(t + 1, 2, 0x1000, 0, false);
  phase_sample(t + 2, 3, 0, 0x80010000u, true);
  phase_sample(t + 3, 4, 0, 0, false);
  phase_sample(t + 4, 0, 0, 0, false);
  // A reference, not a copy: the checks after the 64-second jump read the same bucket again.
  const PhaseBucket& b = g_phase_sampler.buckets[40];
  EXPECT_EQ(b.second, 1000u);
  EXPECT_EQ(b.total, 5u);
  // The sample with phase 0 belongs to none of these four counters, so they add up to one less
  // than the total.
  EXPECT_EQ(b.interp + b.native + b.compiled + b.gpu, 4u);
  EXPECT_EQ(b.in_exception, 1u);
  EXPECT_EQ(g_phase_sampler.total, 5u);
  EXPECT_EQ(g_phase_sampler.compiled, 1u);
  // 64 seconds later the same bucket starts afresh.
  phase_sample(t + 64000, 1, 0, 0, false);
  // 1064 % 64 is again 40. The changed second clears the bucket, while the sampler's own total
  // runs on to 6.
  EXPECT_EQ(b.second, 1064u);
  EXPECT_EQ(b.total, 1u);
  EXPECT_EQ(g_phase_sampler.total, 6u);
  g_phase_sampler = saved;
}

}  // namespace
