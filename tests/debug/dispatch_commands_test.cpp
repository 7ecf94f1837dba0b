// The dispatch debug commands over a real loopback socket: the function-entry
// trace written through the per-dispatch hook and read back through its
// windows (newest first, oldest first, target ranges, the ring's wrap and the
// reply's byte limit), the arm list, the function filter and the empty
// function rings, segment misses, dispatch counters and the event ring with
// its dump file read back by python3's json module.
#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/event_ring.h"
#include "debug/debug_rings.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_file_checks.h"
#include "debug/debug_server_internal.h"
#include "debug/fn_call_rings.h"
#include "debug/polled_server.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/segment_miss.h"
#include "frontend/frontend_hooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using polled_server::error_of;
using polled_server::request;
using debug_file_checks::python_read;
namespace fs = std::filesystem;

// The two addresses lie far enough apart for a narrow target range to pick out either one.
constexpr u32 kTargetA = 0x80010000;
constexpr u32 kTargetB = 0x80020000;

// One server serves the whole suite, and it shares this process's globals. Tests can therefore
// write records directly and read them back through requests, but state would leak between tests
// without the reset before and after each one.
class DispatchCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { polled_server::start(); }
  static void TearDownTestSuite() { polled_server::stop(); }
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The dispatch counters are not reset here, so a test on them has to compare two readings. The
  // filter bounds return to the full address span, which later replies show as 0xFFFFFFFF for hi.
  static void reset() {
    fntrace_arm_clear();
    fntrace_clear();
    g_insn_log_frozen = 0;
    psx_segment_miss_reset();
    event_ring_clear();
    g_debug_switches.fn_filter_active = false;
    g_debug_switches.fn_filter_lo = 0;
    g_debug_switches.fn_filter_hi = 0xFFFFFFFFu;
    s_frame_count = 0;
  }
};

// The sequence numbers of a reply's entries, in reply order.
std::vector<u64> seqs_of(const json& j) {
  std::vector<u64> out;
  // The reply must have an "entries" member: on a const json, operator[] with a missing key is
  // undefined and does not yield an empty list.
  for (const json& e : j["entries"]) out.push_back(e["seq"].get<u64>());
  return out;
}

// This stays outside the fixture because the fixture would start the server and create the rings.
// The lines go straight to the dispatcher, with no socket involved.
TEST(DispatchCommandsBeforeStart, FunctionRingsNotInitialized) {
  // Test order can be shuffled or filtered, and once the rings exist the "not initialized" reply
  // can no longer be provoked.
  if (g_debug_fn_entry_ring != nullptr) GTEST_SKIP() << "the server started earlier in this run";
  for (const char* line : {R"({"cmd":"fn_entry_dump","id":1})", R"({"cmd":"fn_entry_tail","id":1})",
                           R"({"cmd":"fn_exit_dump","id":1})"}) {
    size_t length = 0;
    // The text is built from the returned length, so the reply need not end in a null byte.
    const char* reply = debug_dispatch_line(line, s_commands, &length);
    EXPECT_EQ(json::parse(std::string(reply, length)), json::parse(R"({"id":1,"ok":false,"error":"not initialized"})"))
        << line;
  }
}

TEST_F(DispatchCommands, FntraceDumpWindowsOverHookRecords) {
  static CPUState cpu{};
  // Targets are read as hex with or without the 0x prefix, and the reply gives the size of the
  // list after the call.
  EXPECT_EQ(request(R"({"cmd":"fntrace_arm","id":1,"target":"0x80010000"})")["armed"], 1);
  EXPECT_EQ(request(R"({"cmd":"fntrace_arm","id":1,"target":"80020000"})")["armed"], 2);
  // Five dispatches A B A B A; a dispatch to an unarmed address leaves no record.
  const u32 order[] = {kTargetA, kTargetB, kTargetA, 0x80030000, kTargetB, kTargetA};
  // n also counts the unarmed dispatch, so it runs ahead of the sequence numbers from there on:
  // the record with seq 3 carries the values made from n = 4.
  u32 n = 0;
  for (u32 pc : order) {
    s_frame_count = 100 + n;
    cpu.r[31] = 0x80001000 + n;
    cpu.r[4] = n;
    cpu.r[19] = 0x5300 + n;
    cpu.r[29] = 0x801FFF00;
    fntrace_record(&cpu, pc);
    ++n;
  }
  ASSERT_EQ(g_fntrace_seq, 5u);

  // Without a sequence bound the walk goes newest first and the header shows 0, 0. Either bound
  // switches it to oldest first. The upper bounds, for sequence and target alike, are exclusive,
  // and a count below 1 is raised to 1.
  struct Row {
    std::string args;
    std::vector<u64> seqs;
    // These are the bounds after adjustment. A seq_hi of 0 or beyond the total becomes the total,
    // 5. A seq_lo above seq_hi is pulled down to it, so 4 and 2 are reported as 2 and 2 with no
    // entries.
    u64 seq_lo, seq_hi;  // as the header reports them
  } rows[] = {
      {"", {4, 3, 2, 1, 0}, 0, 0},
      {R"(,"seq_hi":0)", {0, 1, 2, 3, 4}, 0, 5},
      {R"(,"seq_lo":2)", {2, 3, 4}, 2, 5},
      {R"(,"seq_lo":1,"seq_hi":3)", {1, 2}, 1, 3},
      {R"(,"seq_lo":"0x1","seq_hi":"4")", {1, 2, 3}, 1, 4},
      {R"(,"seq_lo":4,"seq_hi":2)", {}, 2, 2},
      {R"(,"seq_hi":5)", {0, 1, 2, 3, 4}, 0, 5},
      {R"(,"seq_hi":6)", {0, 1, 2, 3, 4}, 0, 5},
      {R"(,"target_lo":"0x80010000","target_hi":"0x80010004")", {4, 2, 0}, 0, 0},
      {R"(,"target_lo":"0x80010004","target_hi":"0x80020001")", {3, 1}, 0, 0},
      {R"(,"target_lo":"0x80020000","target_hi":"0x80020000")", {}, 0, 0},
      {R"(,"count":2)", {4, 3}, 0, 0},
      {R"(,"count":0)", {4}, 0, 0},
      {R"(,"count":-7,"seq_hi":0)", {0}, 0, 5},
  };
  for (const Row& r : rows) {
    const json j = request(R"({"cmd":"fntrace_dump","id":5)" + r.args + "}");
    EXPECT_EQ(seqs_of(j), r.seqs) << r.args;
    // The emitted count follows the window, while total and available stay at 5 whatever the
    // window selects.
    EXPECT_EQ(j["emitted"], r.seqs.size()) << r.args;
    EXPECT_EQ(j["total"], 5) << r.args;
    EXPECT_EQ(j["available"], 5) << r.args;
    EXPECT_EQ(j["seq_lo"], r.seq_lo) << r.args;
    EXPECT_EQ(j["seq_hi"], r.seq_hi) << r.args;
    EXPECT_EQ(j["armed"], 2) << r.args;
  }
  // The record's words as the hook took them from the context (dispatch 4 is
  // the fifth call: the unarmed one came before it).
  const json j = request(R"({"cmd":"fntrace_dump","id":6,"seq_lo":3,"seq_hi":4})");
  ASSERT_EQ(j["entries"].size(), 1u);
  // Register 31 is reported as ra, 4 as a0, 19 as s3 and 29 as sp. With n = 4 that gives
  // 0x80001004, 4, 0x5304 and frame 100 + 4.
  EXPECT_EQ(j["entries"][0], json::parse(R"({"seq":3,"target":"0x80020000","ra":"0x80001004","a0":"0x00000004",
      "a1":"0x00000000","a2":"0x00000000","a3":"0x00000000","s3":"0x00005304","sp":"0x801FFF00","frame":104})"));
  // With no target range in the request, the header reports the full span.
  EXPECT_EQ(j["target_lo"], "0x00000000");
  EXPECT_EQ(j["target_hi"], "0xFFFFFFFF");
}

TEST_F(DispatchCommands, FntraceDumpAfterTheRingWrapsAndAtItsByteLimit) {
  const u64 extra = 10;
  // Ten records more than the ring holds, so sequence numbers 0 to 9 are overwritten and 10 is the
  // oldest left.
  const u64 total = PSX_FNTRACE_RING_CAPACITY + extra;
  // Appending directly bypasses the hook, so no target has to be armed. The target encodes the
  // sequence number: record 10 has 0x80000000 + 40, which is 0x80000028.
  for (u64 i = 0; i < total; ++i) {
    const PsxFnTraceRecord r{0, u32(0x80000000u + i * 4), 0, 0, 0, 0, 0, 0, 0};
    fntrace_append(&r);
  }
  // A seq_lo below the oldest record still held starts at the oldest.
  json j = request(R"({"cmd":"fntrace_dump","id":1,"seq_lo":0,"count":3})");
  EXPECT_EQ(j["total"], total);
  EXPECT_EQ(j["available"], PSX_FNTRACE_RING_CAPACITY);
  // The requested 0 is reported as 10, the point where the walk really began.
  EXPECT_EQ(j["seq_lo"], extra);
  EXPECT_EQ(seqs_of(j), (std::vector<u64>{extra, extra + 1, extra + 2}));
  EXPECT_EQ(j["entries"][0]["target"], "0x80000028");

  // Newest first never goes below the oldest record held; the count is met.
  j = request(R"({"cmd":"fntrace_dump","id":2,"count":1})");
  EXPECT_EQ(seqs_of(j), (std::vector<u64>{total - 1}));

  // Only the oldest record's target: the walk goes over the whole ring and
  // the overwritten records with the same low index are not shown.
  j = request(R"({"cmd":"fntrace_dump","id":3,"target_lo":"0x80000028","target_hi":"0x8000002C"})");
  EXPECT_EQ(seqs_of(j), (std::vector<u64>{extra}));

  // Everything asked for: the reply stops at its 4 MiB block and still closes.
  const std::string text = test_support::debug_request_polled(
      polled_server::port(), R"({"cmd":"fntrace_dump","id":4,"seq_hi":0,"count":4194304})"
                             "\n");
  // The size is measured on the raw reply text, which is why this request does not go through the
  // parsing helper.
  EXPECT_LE(text.size(), 4194304u + 2);
  // Parsing runs with exceptions off, so a reply cut in mid-entry fails the assertion below
  // instead of throwing.
  j = json::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  const int emitted = j["emitted"];
  EXPECT_GT(emitted, 1000);
  // An entry takes well over 100 bytes of text, so a 4 MiB reply must hold fewer than 41943 of
  // them.
  EXPECT_LT(emitted, 4194304 / 100);
  EXPECT_EQ(j["entries"].size(), size_t(emitted));
  EXPECT_EQ(j["entries"][0]["seq"], extra);
  // Entries run on from the oldest without a gap at either end, so it is the newer records that
  // the byte limit leaves out.
  EXPECT_EQ(j["entries"][emitted - 1]["seq"], extra + emitted - 1);
}

TEST_F(DispatchCommands, ArmListLimitsAndClears) {
  static CPUState cpu{};
  EXPECT_EQ(error_of(request(R"({"cmd":"fntrace_arm","id":1})")), "missing target");
  // The list holds 32 targets. The 33rd request is still answered with a count, but that count
  // stays at 32 and the address is not added.
  for (u32 i = 1; i <= 33; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, R"({"cmd":"fntrace_arm","id":%u,"target":"0x%08X"})", i, 0x80040000 + 4 * i);
    const json j = request(line);
    EXPECT_EQ(j["armed"], i <= 32 ? i : 32) << i;
  }
  // Arming an address already listed leaves the count.
  EXPECT_EQ(request(R"({"cmd":"fntrace_arm","id":2,"target":"0x80040004"})")["armed"], 32);
  json j = request(R"({"cmd":"fntrace_armed","id":3})");
  EXPECT_EQ(j["count"], 32);
  ASSERT_EQ(j["targets"].size(), 32u);
  // Targets keep the order in which they were armed: 0x80040000 + 4 * 1 comes first and 0x80040000
  // + 4 * 32, or 0x80040080, last. The 33rd would have been 0x80040084.
  EXPECT_EQ(j["targets"][0], "0x80040004");
  EXPECT_EQ(j["targets"][31], "0x80040080");

  // Target 0 empties the list with the bare ok reply.
  EXPECT_EQ(request(R"({"cmd":"fntrace_arm","id":4,"target":"0"})"), json::parse(R"({"id":4,"ok":true})"));
  EXPECT_EQ(request(R"({"cmd":"fntrace_armed","id":5})"), json::parse(R"({"id":5,"ok":true,"count":0,"targets":[]})"));

  // 0xFFFFFFFF arms every function without listing one; the clear ends it.
  EXPECT_EQ(request(R"({"cmd":"fntrace_arm","id":6,"target":"0xFFFFFFFF"})")["armed"], 0);
  fntrace_record(&cpu, 0x80099990);
  // The dispatch is recorded although the list is empty, so the arm-all state is held apart from
  // the listed targets.
  EXPECT_EQ(g_fntrace_seq, 1u);
  EXPECT_EQ(request(R"({"cmd":"fntrace_arm_clear","id":7})"), json::parse(R"({"id":7,"ok":true})"));
  fntrace_record(&cpu, 0x80099990);
  // Clearing the arms stops new records but keeps those already taken; dropping them needs
  // fntrace_clear.
  EXPECT_EQ(g_fntrace_seq, 1u);

  // The clear forgets the records' count.
  EXPECT_EQ(request(R"({"cmd":"fntrace_clear","id":8})"), json::parse(R"({"id":8,"ok":true})"));
  EXPECT_EQ(request(R"({"cmd":"fntrace_dump","id":9})")["total"], 0);
}

TEST_F(DispatchCommands, FunctionFilterAndEmptyFunctionRings) {
  // Each bound is set on its own: this request leaves hi at its reset value, and the next one
  // changes hi while keeping lo.
  json j = request(R"({"cmd":"fn_filter","id":1,"lo":"0x80010000"})");
  EXPECT_EQ(j, json::parse(R"({"id":1,"ok":true,"lo":"0x80010000","hi":"0xFFFFFFFF","active":1})"));
  j = request(R"({"cmd":"fn_filter","id":2,"hi":"80020000"})");
  EXPECT_EQ(j["lo"], "0x80010000");
  EXPECT_EQ(j["hi"], "0x80020000");
  // Neither bound still switches the filter on.
  EXPECT_EQ(request(R"({"cmd":"fn_disable","id":3})"), json::parse(R"({"id":3,"ok":true,"active":0})"));
  // Disabling turned the filter off without touching its bounds, so this request switches it on
  // with the old ones, as fn_stats confirms below.
  EXPECT_EQ(request(R"({"cmd":"fn_filter","id":4})")["active"], 1);

  j = request(R"({"cmd":"fn_stats","id":5})");
  EXPECT_EQ(j["entry_capacity"], 262144);
  EXPECT_EQ(j["exit_capacity"], 262144);
  EXPECT_EQ(j["filter_lo"], "0x80010000");
  EXPECT_EQ(j["filter_hi"], "0x80020000");
  EXPECT_EQ(j["active"], 1);
  // The server has allocated the rings, but nothing in this test enters or leaves a function, so
  // every tally must be zero.
  for (const char* zero : {"entry_total", "exit_total", "stack_top", "unmatched_returns", "stack_overflows",
                           "tail_calls", "direct_seen", "direct_no_cpu", "direct_filtered"})
    EXPECT_EQ(j[zero], 0) << zero;

  for (const char* cmd : {"fn_entry_dump", "fn_exit_dump"}) {
    // With nothing recorded, the requested seq_lo comes back unchanged at 7 although seq_hi is 0.
    // This differs from fntrace_dump, which lowers seq_lo to seq_hi. The oversized count does no
    // harm.
    EXPECT_EQ(request(std::string(R"({"cmd":")") + cmd + R"(","id":6,"seq_lo":7,"count":100000})"),
              json::parse(R"({"id":6,"ok":true,"total":0,"oldest":0,"seq_lo":7,"seq_hi":0,"entries":[],"emitted":0})"))
        << cmd;
  }
  EXPECT_EQ(request(R"({"cmd":"fn_entry_tail","id":7,"count":999})"),
            json::parse(R"({"id":7,"ok":true,"total":0,"entries":[],"emitted":0})"));
  EXPECT_EQ(request(R"({"cmd":"fn_clear","id":8})"), json::parse(R"({"id":8,"ok":true})"));

  // The address may be a JSON number or a hex string; both are echoed as eight hex digits.
  EXPECT_EQ(request(R"({"cmd":"dispatch_check","id":9,"addr":0})"),
            json::parse(R"({"id":9,"ok":true,"addr":"0x00000000","found":false,"total":0})"));
  EXPECT_EQ(request(R"({"cmd":"dispatch_check","id":9,"addr":"0x80010000"})")["addr"], "0x80010000");
  EXPECT_EQ(request(R"({"cmd":"dispatch_tail","id":10,"count":5})"),
            json::parse(R"({"id":10,"ok":true,"total":0,"count":0,"addrs":[]})"));
}

TEST_F(DispatchCommands, SegmentMissesSummaryAndTail) {
  EXPECT_EQ(request(R"({"cmd":"segment_misses","id":1})"),
            json::parse(R"({"id":1,"ok":true,"total":0,"unique":0,"summary":[]})"));
  // The first and third records share a pc, so they count as one unique miss with a count of 2.
  // The call without a kind is reported as "game".
  psx_segment_miss_record(0x00012000, 0x80012000, 0x80001000, 0x801FFF00, 7);
  psx_segment_miss_record_kind(0xA0000500, 0x80000500, 0x80001004, 0x801FFF04, 8, PSX_SEGMENT_MISS_BIOS);
  psx_segment_miss_record(0x00012000, 0x80012000, 0x80001008, 0x801FFF08, 9);

  json j = request(R"({"cmd":"segment_misses","id":2,"tail":10})");
  EXPECT_EQ(j["total"], 3);
  EXPECT_EQ(j["unique"], 2);
  // The ten requested entries are cut to the three that exist, and the reply reports the number it
  // used.
  EXPECT_EQ(j["tail"], 3);
  EXPECT_EQ(seqs_of(j), (std::vector<u64>{0, 1, 2}));
  EXPECT_EQ(j["entries"][1], json::parse(R"({"seq":1,"pc":"0xA0000500","home":"0x80000500","ra":"0x80001004",
      "sp":"0x801FFF04","frame":8,"kind":"bios"})"));
  // The tail picks the newest records but lists them oldest first.
  EXPECT_EQ(seqs_of(request(R"({"cmd":"segment_misses","id":3,"tail":2})")), (std::vector<u64>{1, 2}));

  j = request(R"({"cmd":"segment_misses","id":4,"tail":0})");
  // A tail of 0 gives the per-address summary instead of single entries.
  EXPECT_EQ(j["summary"], json::parse(R"([{"pc":"0x00012000","home":"0x80012000","count":2,"kind":"game"},
      {"pc":"0xA0000500","home":"0x80000500","count":1,"kind":"bios"}])"));
}

TEST_F(DispatchCommands, DispatchStatsCountEveryKind) {
  // A first reading is needed because static hits and unknown dispatches may already have been
  // counted earlier in this process.
  const json before = request(R"({"cmd":"dispatch_stats","id":1})");
  ++g_dispatch_static_hits;
  psx_unknown_dispatch_record(0x80077000, 0x00077000, 0, 0, 0);
  psx_segment_miss_record(0x00012000, 0x80012000, 0, 0, 0);
  const json after = request(R"({"cmd":"dispatch_stats","id":2})");
  EXPECT_EQ(after["static_hits"].get<u64>(), before["static_hits"].get<u64>() + 1);
  EXPECT_EQ(after["miss_total"].get<u64>(), before["miss_total"].get<u64>() + 1);
  // The unique count is compared with the live value, since the address recorded above could share
  // the table with earlier ones.
  EXPECT_EQ(after["miss_unique"].get<int>(), crash_trace_unknown_unique());
  // Segment misses were reset by the fixture, so an exact count works here.
  EXPECT_EQ(after["segment_miss_total"], 1);
  EXPECT_EQ(after["segment_miss_unique"], 1);
}

TEST_F(DispatchCommands, EventRingTailClampsAndClears) {
  // Sequence numbers run from 0 to 4499, so a tail of n events starts at 4500 - n: 4436 for the
  // default of 64, and 500 for 4000.
  for (u32 i = 0; i < 4500; ++i) event_ring_record_aux(PSX_EV_DMA_KICK, 2, i);
  struct Row {
    const char* args;
    size_t events;
    u64 first_seq;
  } rows[] = {
      {R"(,"n":0)", 1, 4499}, {R"(,"n":-3)", 1, 4499}, {R"(,"n":1)", 1, 4499},
      {"", 64, 4436},         {R"(,"n":4000)", 4000, 500}, {R"(,"n":5000)", 4000, 500},
  };
  for (const Row& r : rows) {
    const json j = request(R"({"cmd":"event_ring_tail","id":1)" + std::string(r.args) + "}");
    EXPECT_EQ(j["ring"]["total"], 4500) << r.args;
    ASSERT_EQ(j["ring"]["events"].size(), r.events) << r.args;
    EXPECT_EQ(j["ring"]["events"][0]["seq"], r.first_seq) << r.args;
  }
  EXPECT_EQ(request(R"({"cmd":"event_ring_clear","id":2})"), json::parse(R"({"id":2,"ok":true,"cleared":true})"));
  // The clear also sets the running total back to 0, so numbering does not continue from 4500.
  EXPECT_EQ(request(R"({"cmd":"event_ring_tail","id":3})")["ring"], json::parse(R"({"total":0,"events":[]})"));
}

TEST_F(DispatchCommands, EventRingDumpFilesStayInTheWorkingDirectory) {
  // More events than the ring's 65536 entries, so the dump must drop the oldest 4464 and start at
  // that sequence number.
  for (u32 i = 0; i < 70000; ++i) event_ring_record_aux(PSX_EV_IRQ_DELIVER, 0, i);
  json j = request(R"({"cmd":"event_ring_dump","id":1})");
  EXPECT_EQ(j, json::parse(R"({"id":1,"ok":true,"file":"event_ring.json","entries":65536})"));
  // The default name is relative, so the file is looked for in the working directory of this
  // process, where the server also runs.
  json file = python_read(fs::current_path() / "event_ring.json");
  ASSERT_TRUE(file.is_array());
  ASSERT_EQ(file.size(), 65536u);
  EXPECT_EQ(file[0]["seq"], 70000 - 65536);
  EXPECT_EQ(file[65535]["seq"], 69999);

  // The subdirectory is made before the dump that writes into it. A directory left by an earlier
  // run is no error for create_directory.
  fs::create_directory("events");
  j = request(R"({"cmd":"event_ring_dump","id":2,"path":"events/last.json"})");
  EXPECT_EQ(j["file"], "events/last.json");
  EXPECT_TRUE(python_read(fs::current_path() / "events/last.json").is_array());

  // The helper supplies the paths and the lambda turns each into the server's error text, so the
  // same confinement checks can be applied to this command.
  debug_file_checks::expect_paths_confined(
      [](const std::string& path) {
        // The path is pasted into the JSON text as it stands, so it must already be valid inside a
        // JSON string.
        return error_of(request(R"({"cmd":"event_ring_dump","id":3,"path":")" + path + "\"}"));
      },
      "event_ring file open failed", 255);
}

}  // namespace
