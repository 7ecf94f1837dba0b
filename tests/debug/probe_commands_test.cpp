// The cycle watch and the dirty break fed through the dispatch hook with the
// core's cycle counter, the PC probe's table rules, the arming from the
// environment at start, and the replies over a real loopback socket.
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "debug/code_watch.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_loopback_case.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "frontend/frontend_hooks.h"
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using debug_test::keys_of;
using debug_test::run;
using nlohmann::ordered_json;

// A reply of several lines parses whole: its lines break between tokens.
ordered_json parse_reply(const std::string& reply) { return ordered_json::parse(reply, nullptr, false); }

// Every test starts from a cleared watch, break and probe at cycle 0 and
// leaves them so.
struct CodeWatchFixture : ::testing::Test {
  // The reply buffer has to exist before reset, which sends its clear commands through run.
  void SetUp() override {
    ASSERT_TRUE(debug_reply_create());
    reset();
  }
  void TearDown() override { reset(); }
  // The clear commands alone are not enough, since they keep some values, such as the anchor given
  // to the watch. The dirty break is therefore also overwritten with its defaults, which zeroes
  // its hit count.
  static void reset() {
    run(R"({"cmd":"cyc_watch_clear","id":0})");
    run(R"({"cmd":"dirty_break_clear","id":0})");
    run(R"({"cmd":"pc_probe_clear","id":0})");
    g_debug_dirty_break = DebugDirtyBreak{};
    // The watch drops a dispatch with the same physical target and cycle as the last one. These
    // values match no real dispatch, so a first visit at a cycle number that an earlier test also
    // used is still counted.
    g_debug_cyc_watch.last_phys = 0xFFFFFFFFu;
    g_debug_cyc_watch.last_cycle = ~0ull;
    psx_cycle_count = 0;
  }
  // A dispatch to target after cycles more guest cycles.
  static int visit(u32 target, u64 cycles, CPUState* ctx = nullptr) {
    // The counter moves before the dispatch, so a recorded count includes the cycles given here.
    // The result is 1 when the dirty break fired on this target and 0 otherwise.
    psx_cycle_count += cycles;
    return debug_server_dirty_break_maybe_pause(target, ctx);
  }
};

TEST_F(CodeWatchFixture, SingleModeCountsEverySegmentUntilTheLimit) {
  // Without an end address the watch runs in single mode, shown as region 0. The physical address
  // drops the segment bits, so 0x80044580 becomes 0x00044580, and the limit is 16 when none is
  // given.
  auto armed = run(R"({"cmd":"cyc_watch","id":1,"pc":"0x80044580"})");
  EXPECT_EQ(keys_of(armed), "id,ok,anchor,anchor_phys,end,end_phys,region,max_hits,");
  EXPECT_EQ(armed["anchor"], "0x80044580");
  EXPECT_EQ(armed["anchor_phys"], "0x00044580");
  EXPECT_EQ(armed["region"], 0);
  EXPECT_EQ(armed["max_hits"], 16);
  // The same code seen through KUSEG, KSEG0 and KSEG1. The visits take turns among them, and all
  // must count as the one anchor.
  const u32 segments[] = {0x00044580u, 0x80044580u, 0xA0044580u};
  for (int i = 0; i < 16; ++i) {
    visit(0x80010000u, 5);  // other code does not count
    visit(segments[i % 3], 10);
  }
  auto dump = run(R"({"cmd":"cyc_watch_dump","id":2})");
  ASSERT_TRUE(dump.is_object());
  EXPECT_EQ(dump["armed"], 0);
  EXPECT_EQ(dump["hits"], 16);
  ASSERT_EQ(dump["entries"].size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(dump["entries"][i]["hit_index"], i);
    EXPECT_EQ(dump["entries"][i]["pc"], "0x00044580");
    // Each round adds 5 + 10 cycles, so the first hit is at 15 and the sixteenth at 240.
    EXPECT_EQ(dump["entries"][i]["cycles"], 15u * u64(i + 1));  // the absolute count
  }
  // The sixteenth hit has switched the watch off, so this visit must neither add an entry nor
  // raise the count.
  visit(0x80044580u, 10);  // the 17th visit
  EXPECT_EQ(run(R"({"cmd":"cyc_watch_dump","id":3})")["hits"], 16);
}

TEST_F(CodeWatchFixture, HitLimitIsClamped) {
  // The limit is held between 1 and 1024: values outside are moved to the nearer end and not
  // refused, so -3 gives 1 and 5000 gives 1024.
  const std::pair<const char*, int> rows[] = {{"0", 1},       {"1", 1},     {"2", 2},   {"1024", 1024},
                                              {"1025", 1024}, {"5000", 1024}, {"-3", 1}};
  for (auto [n, want] : rows)
    EXPECT_EQ(run(std::string(R"({"cmd":"cyc_watch","id":1,"pc":"0x44580","n":)") + n + "}")["max_hits"], want) << n;
  EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":1,"n":4})").dump(),
            R"({"id":1,"ok":false,"error":"cyc_watch requires pc"})");
  // A refused command leaves the watch as it was (the last one armed).
  EXPECT_EQ(g_debug_cyc_watch.limit, 1u);
  EXPECT_EQ(g_debug_cyc_watch.enabled, 1);
}

// Giving an end address turns on window mode, shown as region 1. An entry then holds the cycles
// between anchor and end instead of the absolute count.
TEST_F(CodeWatchFixture, WindowModeTimesFromTheFirstAnchor) {
  auto armed = run(R"({"cmd":"cyc_watch","id":1,"pc":"0x80044580","end":"0x80044600","n":4})");
  EXPECT_EQ(armed["region"], 1);
  EXPECT_EQ(armed["end_phys"], "0x00044600");
  visit(0x80044580u, 100);  // window opens at cycle 100
  visit(0x80044580u, 50);   // a second anchor does not restart it
  visit(0x00044600u, 25);   // closes at 175
  visit(0x80044600u, 40);   // a lone end records nothing
  auto dump = run(R"({"cmd":"cyc_watch_dump","id":2})");
  ASSERT_EQ(dump["entries"].size(), 1u);
  // The window opened at 100 and closed at 100 + 50 + 25 = 175, which gives 75. Had the second
  // anchor restarted it, the result would be 25.
  EXPECT_EQ(dump["entries"][0]["cycles"], 75);
  EXPECT_EQ(dump["entries"][0]["pc"], "0x00044600");
  // One hit of the four allowed, so the watch is still on.
  EXPECT_EQ(dump["armed"], 1);
  // Reaching the limit switches the watch off.
  for (int i = 0; i < 3; ++i) {
    visit(0x80044580u, 1);
    visit(0x80044600u, 2);
  }
  dump = run(R"({"cmd":"cyc_watch_dump","id":3})");
  EXPECT_EQ(dump["hits"], 4);
  EXPECT_EQ(dump["armed"], 0);
  // The anchor's own single cycle passes before the window opens, so only the 2 cycles up to the
  // end are counted.
  EXPECT_EQ(dump["entries"][3]["cycles"], 2);
}

TEST_F(CodeWatchFixture, SameDispatchReportedTwiceCountsOnce) {
  run(R"({"cmd":"cyc_watch","id":1,"pc":"0x44580"})");
  visit(0x80044580u, 10);
  // One dispatch can be reported under two segment addresses. The watch compares the physical
  // target and the cycle count, so this call is dropped, while the same target one cycle later is
  // a new hit.
  visit(0x00044580u, 0);  // the same physical target at the same cycle
  EXPECT_EQ(g_debug_cyc_watch.hits, 1u);
  visit(0x80044580u, 1);
  EXPECT_EQ(g_debug_cyc_watch.hits, 2u);
}

TEST_F(CodeWatchFixture, ClearKeepsTheGivenAnchorAndLimit) {
  run(R"({"cmd":"cyc_watch","id":1,"pc":"0x80044580","end":"0x80044600","n":7})");
  visit(0x80044580u, 1);
  visit(0x80044600u, 1);
  // One window has been recorded by now, so the zero hits and empty entries below come from the
  // clear and not from an unused watch.
  EXPECT_EQ(run(R"({"cmd":"cyc_watch_clear","id":2})").dump(), R"({"id":2,"ok":true})");
  auto dump = run(R"({"cmd":"cyc_watch_dump","id":3})");
  EXPECT_EQ(keys_of(dump), "id,ok,anchor,anchor_phys,end,end_phys,region,armed,max_hits,hits,entries,");
  EXPECT_EQ(dump["anchor"], "0x80044580");
  EXPECT_EQ(dump["end"], "0x80044600");
  // The addresses as given survive for display, but the physical ones that dispatches are compared
  // with go back to zero.
  EXPECT_EQ(dump["anchor_phys"], "0x00000000");
  EXPECT_EQ(dump["end_phys"], "0x00000000");
  EXPECT_EQ(dump["max_hits"], 7);
  EXPECT_EQ(dump["hits"], 0);
  EXPECT_EQ(dump["armed"], 0);
  EXPECT_TRUE(dump["entries"].empty());
}

TEST_F(CodeWatchFixture, DirtyBreakComparesFullAddressesAndFiresOnce) {
  // The range is half-open, so equal bounds hold no address and are refused like reversed ones.
  // Both bounds must be given.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"cmd":"dirty_break_range","id":1,"lo":"0x80010000","hi":"0x80010000"})", "invalid range"},
      {R"({"cmd":"dirty_break_range","id":1,"lo":"0x80010004","hi":"0x80010000"})", "invalid range"},
      {R"({"cmd":"dirty_break_range","id":1,"hi":"0x80010000"})", "missing lo"},
      {R"({"cmd":"dirty_break_range","id":1,"lo":"0x80010000"})", "missing hi"},
  };
  for (auto [line, error] : refusals) EXPECT_EQ(run(line)["error"], error) << line;
  EXPECT_EQ(g_debug_dirty_break.armed, 0);

  auto armed = run(R"({"cmd":"dirty_break_range","id":2,"lo":"0x80010000","hi":"0x80010100"})");
  EXPECT_EQ(armed.dump(), R"({"id":2,"ok":true,"active":true,"lo":"0x80010000","hi":"0x80010100"})");
  CPUState ctx{};
  // Filled by the MIPS register convention: 31 is the return address, 4 to 7 are the arguments and
  // 29 is the stack pointer. Each gets a different value, so a mix-up shows in the reply.
  ctx.r[31] = 0x80020010u;
  ctx.r[4] = 4;
  ctx.r[5] = 5;
  ctx.r[6] = 6;
  ctx.r[7] = 7;
  ctx.r[29] = 0x801FFF00u;
  // Wider than 32 bits on purpose: the snapshot keeps the low 32 bits, so the reply shows frame 9.
  s_frame_count = 0x100000009ull;
  // Unlike the cycle watch, the break does not fold segments together. 0x00010040 is outside a
  // range given in KSEG0 and must not fire.
  EXPECT_EQ(visit(0x00010040u, 1, &ctx), 0);  // the same code through KUSEG
  EXPECT_EQ(visit(0x80010100u, 1, &ctx), 0);  // hi is outside
  EXPECT_EQ(visit(0x8001003Cu, 1, &ctx), 1);
  EXPECT_EQ(visit(0x80010040u, 1, &ctx), 0);  // once per arming
  // Changed between the hit and the query, so the 9 in the reply can only come from the snapshot
  // taken at the hit. It also puts the global counter back.
  s_frame_count = 0;
  auto state = run(R"({"cmd":"dirty_break_state","id":3})");
  EXPECT_EQ(state.dump(),
            R"({"id":3,"ok":true,"active":false,"lo":"0x80010000","hi":"0x80010100","hits":1,"target":"0x8001003C",)"
            R"("ra":"0x80020010","a0":"0x00000004","a1":"0x00000005","a2":"0x00000006","a3":"0x00000007",)"
            R"("sp":"0x801FFF00","frame":9,"paused":false})");
  // Re-arming zeroes the snapshot and keeps the count; a null context
  // records zero registers.
  run(R"({"cmd":"dirty_break_range","id":4,"lo":"0x1000","hi":"0x1001"})");
  EXPECT_EQ(g_debug_dirty_break.ra, 0u);
  // A range of one address, hit with no CPU context. This is the second hit, because arming again
  // does not reset the count.
  EXPECT_EQ(visit(0x1000, 1), 1);
  state = run(R"({"cmd":"dirty_break_state","id":5})");
  EXPECT_EQ(state["hits"], 2);
  EXPECT_EQ(state["ra"], "0x00000000");
  run(R"({"cmd":"dirty_break_range","id":6,"lo":"0x1000","hi":"0x2000"})");
  run(R"({"cmd":"dirty_break_clear","id":7})");
  EXPECT_EQ(visit(0x1000, 1), 0);
  EXPECT_EQ(run(R"({"cmd":"dirty_break_state","id":8})")["active"], false);
}

TEST_F(CodeWatchFixture, PcProbeTableRules) {
  // One expected result for each command. In n_pcs, -1 stands for the general refusal and -2 for
  // the one that names the bad key.
  struct Row {
    const char* line;
    int n_pcs;  // -1: refused
    int sample_max;
    int kx_intro;
  };
  // Presets and listed PCs add up: preset 5 brings seven, so one more makes eight. Preset 4 brings
  // nine, and the table stops at 16 slots. The sample limit is 32 by default and is held between 1
  // and 64. A kx_intro outside the known presets but not zero gives the default nine.
  const Row rows[] = {
      {R"({"cmd":"pc_probe_arm","id":1,"kx_intro":5,"pcs":"0x80044580"})", 8, 32, 5},
      {R"({"cmd":"pc_probe_arm","id":1,"kx_intro":4,"n":0,)"
       "\"pcs\":\"0x1000,0x1004 0x1008\t0x100C  0x1010,0x1014,0x1018,0x101C\"}",
       16, 1, 4},
      {R"({"cmd":"pc_probe_arm","id":1,"kx_intro":1,"n":65})", 9, 64, 1},
      {R"({"cmd":"pc_probe_arm","id":1,"kx_intro":9})", 9, 32, 9},
      {R"({"cmd":"pc_probe_arm","id":1,"kx_intro":2})", 8, 32, 2},
      {R"({"cmd":"pc_probe_arm","id":1,"kx_intro":3,"pcs":"0,0xE0000000"})", 8, 32, 3},  // both read as 0
      {R"({"cmd":"pc_probe_arm","id":1,"pcs":"0x80001000,0x00001000,010"})", 2, 32, 0},
      {R"({"cmd":"pc_probe_arm","id":1,"kx_intro":0})", -1, 0, 0},
      {R"({"cmd":"pc_probe_arm","id":1,"kx_intro":"x","pcs":""})", -2, 0, 0},  // refused with its key
  };
  for (const Row& r : rows) {
    const ordered_json j = run(r.line);
    if (r.n_pcs < 0) {
      EXPECT_EQ(j["error"], r.n_pcs == -2 ? "kx_intro: x is no whole number from -2147483648 to 2147483647"
                                          : "pc_probe_arm needs pcs=... and/or kx_intro=1..5")
          << r.line;
      // The row before had armed the probe, so a refused arm also clears what was there. The cycle
      // watch differs: a refused command leaves it as it was.
      EXPECT_EQ(g_debug_pc_probe.armed, 0) << r.line;
      EXPECT_EQ(g_debug_pc_probe.n_pcs, 0) << r.line;
      continue;
    }
    EXPECT_EQ(keys_of(j), "id,ok,armed,n_pcs,sample_max,kx_intro,") << r.line;
    EXPECT_EQ(j["n_pcs"], r.n_pcs) << r.line;
    EXPECT_EQ(j["sample_max"], r.sample_max) << r.line;
    EXPECT_EQ(j["kx_intro"], r.kx_intro) << r.line;
  }
  // Only the first seven of the eight listed after preset 4's nine PCs.
  run(rows[1].line);
  // The preset fills slots 0 to 8, so the list starts at slot 9 with 0x1000 and its seventh entry,
  // 0x1018, takes the last slot. The eighth, 0x101C, is dropped.
  EXPECT_EQ(g_debug_pc_probe.slots[15].pc, 0x1018u);
  EXPECT_EQ(g_debug_pc_probe.slots[0].pc, 0x6A608u);
  // A list's duplicates and mirrors are added once.
  run(rows[6].line);
  EXPECT_EQ(g_debug_pc_probe.slots[0].pc, 0x1000u);
  // The list is read with C number prefixes, so 010 is octal and means 8.
  EXPECT_EQ(g_debug_pc_probe.slots[1].pc, 8u);

  run(R"({"cmd":"pc_probe_arm","id":2,"kx_intro":5,"pcs":"0x80044580"})");
  const ordered_json dump = run(R"({"cmd":"pc_probe_dump","id":3})");
  ASSERT_TRUE(dump.is_object());
  EXPECT_EQ(keys_of(dump), "id,ok,armed,n_pcs,sample_max,samples_n,slots,samples,");
  EXPECT_EQ(dump["armed"], 1);
  ASSERT_EQ(dump["slots"].size(), 8u);
  for (const auto& slot : dump["slots"]) {
    // The table was armed anew just before the dump and nothing has been dispatched since, so each
    // counter must be zero.
    EXPECT_EQ(slot["count"], 0);
    EXPECT_EQ(keys_of(slot),
              "pc,count,t0_zero,t0_nonzero,last_t0,last_fp,last_v0,last_mode,last_depth,last_ot_base,"
              "last_ot_index,last_frame,");
  }
  // Listed PCs come after the preset's seven, and the address is kept without its segment bits.
  EXPECT_EQ(dump["slots"][7]["pc"], "0x00044580");
  EXPECT_TRUE(dump["samples"].is_array() && dump["samples"].empty());
  // Clearing keeps the sample limit.
  run(R"({"cmd":"pc_probe_arm","id":4,"kx_intro":2,"n":40})");
  run(R"({"cmd":"pc_probe_clear","id":5})");
  const ordered_json cleared = run(R"({"cmd":"pc_probe_dump","id":6})");
  EXPECT_EQ(cleared["armed"], 0);
  EXPECT_EQ(cleared["n_pcs"], 0);
  // The value from the last arming stays, although the slots and their number are gone.
  EXPECT_EQ(cleared["sample_max"], 40);
  EXPECT_TRUE(cleared["slots"].empty());
}

TEST(PcProbeList, ReadsAtMost511Characters) {
  // The parser adds to the table without emptying it, so each case below begins with a clear.
  // Otherwise the counts would include the PCs of the case before.
  pc_probe_clear();
  // 0x1000 ends at character 511; the 0x2000 after it is cut off.
  std::string list(505, ' ');
  // The 505 spaces and the six characters of 0x1000 make exactly 511, so the first number is read
  // whole and nothing after it is seen.
  list += "0x1000 0x2000";
  pc_probe_parse_list(list.c_str());
  EXPECT_EQ(g_debug_pc_probe.n_pcs, 1);
  EXPECT_EQ(g_debug_pc_probe.slots[0].pc, 0x1000u);
  pc_probe_clear();
  // Commas, spaces, tabs and line breaks all separate numbers, and a run of them counts as one
  // break.
  pc_probe_parse_list("0x10\n0x20\t,  0x30");
  EXPECT_EQ(g_debug_pc_probe.n_pcs, 3);
  EXPECT_EQ(g_debug_pc_probe.slots[2].pc, 0x30u);
  pc_probe_clear();
  pc_probe_parse_list("");
  EXPECT_EQ(g_debug_pc_probe.n_pcs, 0);
}

// ---- Over loopback, armed from the environment at start ---------------------------------------------

TEST(ProbeCommands, ArmedFromEnvironmentOverLoopback) {
  debug_loopback_case(
      [] {
        // The variables are set in the first callback because the probe and the watch read them
        // when the server starts. By the time the second callback has a port, the arming is done.
        setenv("PSX_KX_INTRO_PROBE", "4", 1);
        setenv("PSX_PC_PROBE", "0x80001000, 0x80044580", 1);
        setenv("PSX_CYC_WATCH", "0x80044580-0x80044600", 1);
        // The limit from the environment is held to the same range as the command's, so 0 becomes
        // 1 and a single window switches the watch off.
        setenv("PSX_CYC_WATCH_N", "0", 1);
      },
      [](int port) {
        std::string failure;
        auto request = [&](const std::string& line) {
          return parse_reply(test_support::debug_request_polled(port, line + "\n", 60000));
        };
        // Preset 4 holds nine PCs and 0x44580 already; 0x1000 is the tenth.
        auto probe = request(R"({"cmd":"pc_probe_dump","id":1})");
        // Arming from the environment uses a sample limit of 48, where the command without n uses
        // 32.
        if (!probe.is_object() || probe["armed"] != 1 || probe["n_pcs"] != 10 || probe["sample_max"] != 48 ||
            probe["slots"][9]["pc"] != "0x00001000")
          failure += " probe: " + probe.dump().substr(0, 200);
        auto watch = request(R"({"cmd":"cyc_watch_dump","id":2})");
        if (!watch.is_object() || watch["armed"] != 1 || watch["max_hits"] != 1 || watch["region"] != 1 ||
            watch["anchor_phys"] != "0x00044580" || watch["end"] != "0x80044600")
          failure += " watch: " + watch.dump();
        // The hook is called directly, as a dispatch would. The anchor opens the window, 30 cycles
        // pass, and the end closes it with the single hit that the limit allows.
        debug_server_dirty_break_maybe_pause(0x80044580u, nullptr);
        psx_cycle_count += 30;
        debug_server_dirty_break_maybe_pause(0x80044600u, nullptr);
        watch = request(R"({"cmd":"cyc_watch_dump","id":3})");
        if (watch["hits"] != 1 || watch["armed"] != 0 || watch["entries"][0]["cycles"] != 30)
          failure += " window hit: " + watch.dump();
        request(R"({"cmd":"dirty_break_range","id":4,"lo":"0x80044580","hi":"0x80044584"})");
        debug_server_dirty_break_maybe_pause(0x80044580u, nullptr);
        auto state = request(R"({"cmd":"dirty_break_state","id":5})");
        // The break has fired, so it is no longer active but still holds its target and its count
        // of one.
        if (state["active"] != false || state["hits"] != 1 || state["target"] != "0x80044580")
          failure += " break: " + state.dump();
        auto invalid = request(R"({"cmd":"dirty_break_range","id":6,"lo":"0x1000","hi":"0x1000"})");
        if (invalid.dump() != R"({"id":6,"ok":false,"error":"invalid range"})") failure += " invalid: " + invalid.dump();
        auto arm = request(R"({"cmd":"pc_probe_arm","id":7,"kx_intro":5,"pcs":"0x80044580"})");
        if (arm.dump() != R"({"id":7,"ok":true,"armed":1,"n_pcs":8,"sample_max":32,"kx_intro":5})")
          failure += " arm: " + arm.dump();
        // The probe was armed with eight PCs just before, so the empty dump that follows shows the
        // refused command cleared it.
        auto refused = request(R"({"cmd":"pc_probe_arm","id":8,"kx_intro":0})");
        probe = request(R"({"cmd":"pc_probe_dump","id":9})");
        if (refused["error"] != "pc_probe_arm needs pcs=... and/or kx_intro=1..5" || probe["armed"] != 0 ||
            probe["n_pcs"] != 0 || !probe["slots"].empty() || !probe["samples"].empty())
          failure += " refused arm: " + refused.dump() + probe.dump();
        return failure;
      });
}

TEST(ProbeCommands, EnvironmentValuesThatArmNothingOrTheDefaultPreset) {
  struct Row {
    const char* intro;
    const char* pcs;
    const char* printed;  // null: no probe line
  };
  // An intro of 0 or an empty one selects no preset, and a list can still arm the probe by itself.
  // Any other value outside 1 to 5 selects the default nine.
  const Row rows[] = {
      {"0", nullptr, nullptr},
      {"", "", nullptr},
      {"abc", nullptr, "trelvan: pc_probe armed (9 pcs)\n"},  // reads as 0: the default preset
      {"7", nullptr, "trelvan: pc_probe armed (9 pcs)\n"},
      {"0", "0x1000", "trelvan: pc_probe armed (1 pcs)\n"},
      {nullptr, "0,0", nullptr},  // cleared, nothing held: not armed
  };
  for (const Row& r : rows) {
    // Each row runs in a child, so the variables it sets and the table it arms are gone before the
    // next row. Standard output is pointed at the pipe so that the printed line can be compared.
    const auto run_child = test_support::run_bounded([&](int out) {
      dup2(out, 1);
      if (r.intro) setenv("PSX_KX_INTRO_PROBE", r.intro, 1);
      if (r.pcs) setenv("PSX_PC_PROBE", r.pcs, 1);
      debug_pc_probe_arm_from_env();
      // The child reports through its exit status: 0 when the armed flag agrees with whether a
      // line is expected, 1 when it does not.
      return g_debug_pc_probe.armed == (r.printed ? 1 : 0) ? 0 : 1;
    });
    // A child that had to be stopped has no meaningful status, so nothing further is checked for
    // it.
    ASSERT_TRUE(run_child.ended);
    EXPECT_EQ(run_child.status, 0) << (r.intro ? r.intro : "-") << " " << (r.pcs ? r.pcs : "-");
    if (r.printed)
      EXPECT_EQ(run_child.output, r.printed);
    else
      EXPECT_EQ(run_child.output.find("pc_probe"), std::string::npos) << run_child.output;
  }
}

// Outside code finds the dispatch hook and the range parser in the product.
TEST(ProbeCommands, ProductExportsTheHookAndTheParser) {
  const std::set<std::string> exported = test_files::exported_functions(
      SKARVEL_NM, SKARVEL_PRODUCT, std::filesystem::current_path() / "nm.txt");
  // An empty set would mean that the symbol list could not be read, which is a different failure
  // from an absent export and should show as such.
  ASSERT_FALSE(exported.empty());
  for (const char* name : {"debug_server_dirty_break_maybe_pause", "psx_debug_parse_trace_ranges"})
    EXPECT_EQ(exported.count(name), 1u) << name;
}

}  // namespace
