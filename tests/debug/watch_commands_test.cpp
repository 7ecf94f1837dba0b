// The watch, trace-table and freeze commands: the tables as start loads them
// and as the commands edit them, over a real loopback socket; the range-list
// parser; the ring dumps, statistics and clears through the dispatch.
#include "core/dispatch.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_loopback_case.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/trace_tables.h"
#include "dyncode/interpreter.h"
#include "frontend/frontend_hooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

using debug_test::keys_of;
using debug_test::run;
using nlohmann::ordered_json;

// A reply of several lines parses whole: its lines break between tokens.
ordered_json parse_reply(const std::string& reply) { return ordered_json::parse(reply, nullptr, false); }

// Eight upper-case digits with leading zeros, the form of the addresses in the replies, so the
// texts can be compared directly. Ten characters and the end mark fit into the 16 bytes.
std::string hex8(u32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// ---- Over loopback, after a start whose PSX_WTRACE_BOOT_RANGES is refused ----------

TEST(WatchCommands, TablesAfterStartOverLoopback) {
  // One long session in which each step starts from the tables the step before has left: the 22
  // defaults become 21, then 64, then none, then one. Moving a step changes the slot numbers
  // expected after it. The variable is set in the setup step because the tables read it as they
  // start.
  debug_loopback_case([] { setenv("PSX_WTRACE_BOOT_RANGES", "80010100-80010000", 1); }, [](int port) {
    std::string failure;
    // Adds the line end that closes a request and returns the raw text, for replies whose line
    // layout matters or that may span several lines.
    auto request = [&](const std::string& line) {
      return test_support::debug_request_polled(port, line + "\n", 60000);
    };
    // For commands that must answer on one line: the only line break has to be the last character.
    // A violation is noted and the reply parsed all the same. Parsing does not throw; broken text
    // gives a discarded value, which is no object.
    auto one = [&](const std::string& line) {
      const std::string reply = request(line);
      if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1)
        failure += " not one line: " + line;
      return ordered_json::parse(reply, nullptr, false);
    };
    // Failures are collected and the session goes on, so one run can show several of them; the
    // text is returned at the end.
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) failure += " [" + what + "]";
    };
    // Gives the error text of a refusal only. An accepted reply yields no text and so cannot match
    // an expected refusal.
    auto error_of = [](const ordered_json& j) { return j.is_object() && j["ok"] == false ? j.value("error", "") : ""; };

    // The 22 default write ranges in order, the two read ranges.
    const u32 defaults[22][2] = {
        {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
        {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
        {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
        {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
        {0x13AF50, 0x13AF60}, {0x7260, 0x7270}};
    // The order is compared too, since commands address ranges by slot, their place in the list.
    auto listing = one(R"({"cmd":"wtrace_ranges","id":1})");
    expect(listing["count"] == 22 && listing["ranges"].size() == 22, "22 defaults: " + listing.dump().substr(0, 120));
    // The size is tested again in the loop because indexing past the end of a non-const nlohmann
    // array would append nulls instead of failing.
    for (int i = 0; i < 22 && listing["ranges"].size() == 22; ++i) {
      const auto& r = listing["ranges"][i];
      expect(r["slot"] == i && r["lo"] == hex8(defaults[i][0]) && r["hi"] == hex8(defaults[i][1]),
             "default " + std::to_string(i) + ": " + r.dump());
    }
    // This reply may span several lines, so it goes through the plain request and not through the
    // one-line check.
    const std::string rtrace = request(R"({"cmd":"rtrace_ranges","id":2})");
    auto reads = parse_reply(rtrace);
    expect(reads.is_object() && reads["count"] == 2 && reads["ranges"].size() == 2 &&
               reads["ranges"][0]["lo"] == "0x1F801800" && reads["ranges"][0]["hi"] == "0x1F801804" &&
               reads["ranges"][1]["slot"] == 1 && reads["ranges"][1]["lo"] == "0x1F801070" &&
               reads["ranges"][1]["hi"] == "0x1F801078",
           "read defaults: " + rtrace);

    // The refused environment list: one range each, none from the
    // environment, and the refusal's text.
    auto boot = one(R"({"cmd":"wtrace_boot_stats","id":3})");
    expect(keys_of(boot) == "id,ok,total,stored,capacity,newest_seq,ranges,full,env_ranges,env_error,", keys_of(boot));
    expect(boot["ranges"] == 1 && boot["env_ranges"] == 0 && boot["capacity"] == 262144 && boot["full"] == false &&
               boot["env_error"] == "range 1: hi must exceed lo (physical)",
           "boot stats: " + boot.dump());
    auto trans = one(R"({"cmd":"wtrace_trans_stats","id":4})");
    expect(keys_of(trans) == "id,ok,total,capacity,oldest_seq,newest_seq,ranges,env_ranges,env_error," &&
               trans["ranges"] == 1 && trans["capacity"] == 1048576 &&
               trans["env_error"] == "range 1: hi must exceed lo (physical)",
           "trans stats: " + trans.dump());

    // Removing: slot 22 is the count, refused; slot 0 moves the rest down.
    for (const char* bad : {R"("slot":22)", R"("slot":-1)", R"("other":0)"})
      expect(error_of(one(std::string(R"({"cmd":"wtrace_disarm","id":5,)") + bad + "}")) == "invalid slot", bad);
    // A value that is no number is refused while reading the argument, with a text of its own; a
    // number outside the table, or none at all, is an invalid slot.
    expect(error_of(one(R"({"cmd":"wtrace_disarm","id":5,"slot":"x"})")) ==
               "slot: x is no whole number from -2147483648 to 2147483647",
           "slot x");
    expect(one(R"({"cmd":"wtrace_ranges","id":6})")["count"] == 22, "refusals leave 22");
    // Slot 0 was 0x79EB0, so the old slot 1, 0x79DF0, must now be first and the last default,
    // 0x7260, must move from slot 21 to 20. The order of the rest is kept.
    auto del = one(R"({"cmd":"wtrace_del","id":7,"slot":0})");
    expect(keys_of(del) == "id,ok," && del["ok"] == true, "del: " + del.dump());
    listing = one(R"({"cmd":"wtrace_ranges","id":8})");
    expect(listing["count"] == 21 && listing["ranges"][0]["lo"] == "0x00079DF0" &&
               listing["ranges"][0]["hi"] == "0x00079E04" && listing["ranges"][20]["lo"] == "0x00007260",
           "after del: " + listing.dump().substr(0, 160));

    // Appending: 43 fill the 21 left to 64 (arm and add are one command),
    // each stored physical; the next is refused and changes nothing.
    for (int i = 0; i < 43; ++i) {
      const char* name = i % 2 ? "wtrace_add" : "wtrace_arm";
      auto r = one(std::string(R"({"cmd":")") + name + R"(","id":9,"lo":")" + hex8(0x80100000u + u32(i) * 16) +
                   R"(","hi":")" + hex8(0xA0100008u + u32(i) * 16) + "\"}");
      if (r["slot"] != 21 + i || r["lo"] != hex8(0x00100000u + u32(i) * 16) ||
          r["hi"] != hex8(0x00100008u + u32(i) * 16)) {
        // One wrong append would shift the slots of all later ones, so the loop stops at the
        // first.
        failure += " append " + std::to_string(i) + ": " + r.dump();
        break;
      }
    }
    // The range is valid in itself; only the lack of room can refuse it.
    const std::string full = request(R"({"cmd":"wtrace_arm","id":10,"lo":"0x1000","hi":"0x2000"})");
    expect(error_of(ordered_json::parse(full, nullptr, false)) == "write-trace range table full (max 64)",
           "full: " + full);
    // The last slot must still hold append number 42: 0x00100000 + 42 * 16 = 0x001002A0.
    listing = one(R"({"cmd":"wtrace_ranges","id":11})");
    expect(listing["count"] == 64 && listing["ranges"].size() == 64 && listing["ranges"][63]["lo"] == "0x001002A0",
           "table full: " + listing.dump().substr(0, 120));
    expect(one(R"({"cmd":"wtrace_stats","id":12})")["ranges"] == 64, "stats count");

    // One range for the whole table; equal physical ends leave it empty.
    auto range = one(R"({"cmd":"wtrace_range","id":13,"lo":"0x80010000","hi":"0x00010000"})");
    expect(keys_of(range) == "id,ok,lo,hi," && range["lo"] == "0x00010000" && range["hi"] == "0x00010000",
           "range: " + range.dump());
    expect(one(R"({"cmd":"wtrace_ranges","id":14})")["count"] == 0, "empty after equal range");
    // With ends four bytes apart the same command leaves exactly one range, the starting point for
    // the refusals below.
    one(R"({"cmd":"wtrace_range","id":15,"lo":"0x80010000","hi":"0x80010004"})");
    expect(one(R"({"cmd":"wtrace_ranges","id":16})")["count"] == 1, "one range");
    // A value that is not hexadecimal is refused with its key; nothing is armed.
    auto zz = one(R"({"cmd":"wtrace_arm","id":17,"lo":"zz","hi":"0x100"})");
    expect(error_of(zz) == "lo: zz is no hexadecimal number from 0 to FFFFFFFF", "zz: " + zz.dump());
    expect(one(R"({"cmd":"wtrace_ranges","id":17})")["count"] == 1, "still one range");
    expect(error_of(one(R"({"cmd":"wtrace_arm","id":18,"hi":"0x100"})")) == "missing lo", "missing lo");
    expect(error_of(one(R"({"cmd":"wtrace_range","id":18,"lo":"0x100"})")) == "missing hi", "missing hi");
    one(R"({"cmd":"wtrace_disarm_all","id":19})");
    expect(one(R"({"cmd":"wtrace_ranges","id":20})")["count"] == 0, "disarm all");

    // Read ranges: six more fill the eight.
    for (int i = 0; i < 6; ++i) {
      auto r = one(R"({"cmd":"rtrace_arm","id":21,"lo":"0xBF801000","hi":"0xBF801004"})");
      expect(r["slot"] == 2 + i && r["lo"] == "0x1F801000", "rtrace_arm: " + r.dump());
    }
    // The eight slots are taken, so a ninth range is refused, with another wording than the write
    // table uses.
    expect(error_of(one(R"({"cmd":"rtrace_arm","id":22,"lo":"0x0","hi":"0x4"})")) == "max ranges reached",
           "read table full");
    reads = parse_reply(request(R"({"cmd":"rtrace_ranges","id":23})"));
    expect(reads["count"] == 8 && reads["ranges"].size() == 8, "eight read ranges");

    // Watchpoints: the same address twice takes two slots; unwatch frees
    // the lowest; a full table is refused.
    auto w0 = one(R"({"cmd":"watch","id":24,"addr":"0x80010000"})");
    auto w1 = one(R"({"cmd":"watch","id":25,"addr":"0x80010000"})");
    expect(keys_of(w0) == "id,ok,slot,addr," && w0["slot"] == 0 && w1["slot"] == 1 && w1["addr"] == "0x80010000",
           "watch twice");
    expect(one(R"({"cmd":"unwatch","id":26,"addr":"0x80010000"})")["ok"] == true, "unwatch");
    // The server's own table is read here, because the replies do not show which of the two equal
    // watchpoints was freed.
    expect(g_debug_watchpoints[0].active == 0 && g_debug_watchpoints[1].active == 1, "unwatch frees slot 0 only");
    // Slot 1 is still held by the second watch, so the first refill goes into the gap at 0 and the
    // next ones follow from 2. The lowest free slot is always taken.
    for (int slot : {0, 2, 3, 4, 5, 6, 7})
      expect(one(R"({"cmd":"watch","id":27,"addr":"0x1F800000"})")["slot"] == slot, "refill " + std::to_string(slot));
    expect(error_of(one(R"({"cmd":"watch","id":28,"addr":"0x1F800000"})")) == "all watchpoint slots full (max 8)",
           "watch full");
    expect(error_of(one(R"({"cmd":"watch","id":29})")) == "missing addr", "watch missing addr");
    // The address was never watched, so there is nothing to free even though the table is full.
    expect(error_of(one(R"({"cmd":"unwatch","id":30,"addr":"0x1234"})")) == "watchpoint not found", "not found");

    // The capture-freeze frame: 0 never freezes; frame 1 is frozen once
    // frame 1 is reached, frame 2 not yet.
    auto cf = one(R"({"cmd":"capture_freeze","id":31})");
    expect(keys_of(cf) == "id,ok,freeze_frame,cur_frame,frozen," && cf["frozen"] == 0 && cf["freeze_frame"] == 0,
           "freeze none: " + cf.dump());
    // The frame number is set by hand, since the result depends on comparing it with the freeze
    // frame. It stays at 1 through the freeze check below.
    s_frame_count = 1;
    cf = one(R"({"cmd":"capture_freeze","id":32,"frame":1})");
    expect(cf["frozen"] == 1 && cf["freeze_frame"] == 1 && cf["cur_frame"] == 1, "frozen at 1: " + cf.dump());
    cf = one(R"({"cmd":"capture_freeze","id":33,"frame":2})");
    expect(cf["frozen"] == 0 && cf["freeze_frame"] == 2, "frame 2 at 1: " + cf.dump());
    // A negative frame is not stored; the earlier 2 stays in force.
    cf = one(R"({"cmd":"capture_freeze","id":34,"frame":-5})");
    expect(cf["freeze_frame"] == 2, "negative keeps: " + cf.dump());

    // The freeze check: every field in order on one line.
    g_pczero_count = 7;
    g_debug_current_func_addr = 0x80012340u;
    // The raw text is kept because its length and its single line break are checked as well as its
    // content.
    const std::string check_text = request(R"({"cmd":"freeze_check","id":35,"window":0})");
    auto check = ordered_json::parse(check_text, nullptr, false);
    expect(check_text.size() < 8192 && check_text.find('\n') == check_text.size() - 1, "freeze_check one line");
    // keys_of joins the names in the order of the reply, and the ordered JSON type keeps that
    // order; a field that is moved, renamed or added fails here and has to be changed in this list
    // too.
    expect(keys_of(check) ==
               "id,ok,current_func,last_store_pc,total_checks,dispatch_count,in_exception,post_exception_cooldown,"
               "exception_entries,exception_reentry_blocks,sio_irq_pending,sio_irq_countdown,sio_stat,sio_ctrl,"
               "sio_card_active,i_stat,i_mask,async_rfe_resume_pc,dirty_safe_resume_pc,async_rfe_set,async_rfe_fire,"
               "reach_dirty,reach_traps,reach_async,dirty_ram_blocks,dirty_ram_insns,dirty_ram_aborts,"
               "dirty_ram_guard_yields,slice_fired,slice_irq_taken,slice_block,slice_first_pc,slice_first_insn,"
               "slice_committed,slice_istat,slice_imask,slice_sr,slice_entry_deliverable,fn_entry_total,"
               "sio_irq_total,sio_byte_seq,mc_max_state,mc_aborts,mc_read_done,tx_writes,psx_cycle_count,"
               "frame_count,paused,step_count,run_to,client_connected,window,recent_func_min,recent_func_max,"
               "recent_total,pczero_count,pczero_addr,pczero_ra,pczero_in_exc,pczero_async_rfe,pczero_dirty_safe,"
               "nestgate_depth,nestgate_rfepend,nestgate_escreason,nestgate_iec,hist,",
           "freeze_check keys: " + keys_of(check));
    // A window of 0 is raised to 1, and the next request shows the upper limit, 100000 cut to
    // 65536. The history is empty here.
    expect(check["window"] == 1 && check["pczero_count"] == 7 && check["current_func"] == "0x80012340" &&
               check["frame_count"] == 1 && check["hist"].is_array() && check["hist"].empty(),
           "freeze_check values: " + check_text.substr(0, 200));
    expect(one(R"({"cmd":"freeze_check","id":36,"window":100000})")["window"] == 65536, "window clamp");
    // The frame number goes back to 0, undoing the change made for the freeze steps.
    s_frame_count = 0;
    return failure;
  });
}

// ---- The range-list parser -------------------------------------------------------------------------

TEST(TraceRanges, ParseCases) {
  // A result of 0 or more is the number of ranges stored; -1 stands for text that cannot be read
  // or a range whose end does not exceed its start, and -2 for more ranges than fit. The ranges
  // read before the fault stay in the array, so a caller has to look at the result before using
  // them.
  struct Row {
    const char* text;
    int capacity;
    int result;
    std::vector<PsxTraceRange> stored;
  };
  // Numbers follow the C prefixes: 1000 is decimal, 0x1000 hexadecimal, 010 octal and so 8. Ends
  // are compared after the segment bits are removed: 0x80001000 and 0x00001000 are equal and
  // refused, and 0xFFFFFFFF becomes 0x1FFFFFFF, which is valid as an end and too high as a start
  // before 0. A semicolon must be followed by another range, so a trailing one is an error, while
  // blank text is simply no ranges. With room for none, "1,2" gives -1, not -2.
  const Row rows[] = {
      {"0x1000,0x2000; 0x80030000 , 0x80030010", 4, 2, {{0x1000, 0x2000}, {0x30000, 0x30010}}},
      {" \t1000 , 0x2000 ;0xA0000000,0xA0000004 ", 4, 2, {{1000, 0x2000}, {0, 4}}},
      {"010,011", 1, 1, {{8, 9}}},  // leading 0: octal
      {"0x2000,0x1000", 4, -1, {}},
      {"0x80001000,0x00001000", 4, -1, {}},  // the same physical address
      {"0x1000,0x2000;", 4, -1, {{0x1000, 0x2000}}},
      {"0x1000,0x2000;;0x3000,0x3004", 4, -1, {{0x1000, 0x2000}}},
      {"0x1000 0x2000", 4, -1, {}},
      {"0x1000,0x2000 x", 4, -1, {{0x1000, 0x2000}}},
      {"-1,0x2000", 4, -1, {}},
      {"0x1000,-1", 4, -1, {}},
      {"0x100000000,0x100000004", 4, -1, {}},  // above 32 bits
      {"0xFFFFFFFF,0", 4, -1, {}},             // physical 0x1FFFFFFF then 0
      {"0,0xFFFFFFFF", 4, 1, {{0, 0x1FFFFFFF}}},
      {"0x1000,", 4, -1, {}},
      {"", 4, 0, {}},
      {" \t\n ", 4, 0, {}},
      {"1,2;3,4;5,6", 2, -2, {{1, 2}, {3, 4}}},
      {"1,2;3,4", 2, 2, {{1, 2}, {3, 4}}},
      {"1,2", 0, -1, {}},
  };
  for (const Row& r : rows) {
    // A guard slot after the capacity must never be written.
    std::vector<PsxTraceRange> out(size_t(r.capacity) + 1, PsxTraceRange{0xDEADBEEF, 0xDEADBEEF});
    EXPECT_EQ(psx_debug_parse_trace_ranges(r.text, out.data(), r.capacity), r.result) << r.text;
    // Only the expected ranges are compared; what a failed parse leaves in the slots after them is
    // not fixed here.
    for (size_t i = 0; i < r.stored.size(); ++i) {
      EXPECT_EQ(out[i].lo, r.stored[i].lo) << r.text << " #" << i;
      EXPECT_EQ(out[i].hi, r.stored[i].hi) << r.text << " #" << i;
    }
    // For "1,2;3,4;5,6" with room for two, the third range would land in this slot.
    EXPECT_EQ(out[size_t(r.capacity)].lo, 0xDEADBEEFu) << r.text;
  }
  PsxTraceRange one[1];
  // A missing text and a missing output array are both refused as -1, even though the text of the
  // second call is valid.
  EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, one, 1), -1);
  EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 1), -1);
}

// On success the cursor stops at the first character behind the number: "  0x10," consumes two
// blanks and four characters and leaves the comma. On failure it stays at the start, even if
// blanks were skipped. 4294967295 is the largest value taken; one more is refused instead of
// wrapping to 0.
TEST(TraceRanges, ParseU32) {
  struct Row {
    const char* text;
    int ok;
    u32 value;
    size_t consumed;
  };
  const Row rows[] = {
      {"  0x10,", 1, 0x10, 6}, {"4294967295", 1, 0xFFFFFFFFu, 10}, {"4294967296", 0, 0, 0}, {"-1", 0, 0, 0},
      {"  ", 0, 0, 0},         {"x", 0, 0, 0},                       {"017", 1, 15, 3},
  };
  for (const Row& r : rows) {
    const char* cursor = r.text;
    u32 value = 0;
    EXPECT_EQ(parse_u32(&cursor, &value), r.ok) << r.text;
    EXPECT_EQ(value, r.value) << r.text;
    EXPECT_EQ(size_t(cursor - r.text), r.consumed) << r.text;
  }
}

// ---- Ring commands through the dispatch --------------------------------------------------------------

struct RingFixture : ::testing::Test {
  // These tests call the dispatch directly, without a server, so the reply buffer has to be
  // created first. Starting the tables loads the default ranges, which the statistics rows count:
  // 22 for writes and 2 for reads.
  void SetUp() override {
    ASSERT_TRUE(debug_reply_create());
    debug_trace_tables_start();
  }
  // Started once more, so that whatever a test did to the tables does not reach the next one.
  void TearDown() override { debug_trace_tables_start(); }
};

TEST_F(RingFixture, DumpHeadsAndStats) {
  // The key list is compared in order, and the checked value as JSON text, so "0" is a number and
  // a string needs its quotes.
  struct Row {
    const char* line;
    const char* keys;
    const char* check_key;
    const char* check_value;  // JSON text
  };
  const Row rows[] = {
      {R"({"cmd":"wtrace_dump","id":1,"pc_lo":"0x80010000","count":99999})",
       "id,ok,total,available,pc_lo,pc_hi,entries,emitted,", "pc_lo", "\"0x80010000\""},
      {R"({"cmd":"wtrace_dump","id":1})", "id,ok,total,available,pc_lo,pc_hi,entries,emitted,", "pc_hi",
       "\"0xFFFFFFFF\""},
      {R"({"cmd":"wtrace_boot_dump","id":1,"count":0})", "id,ok,total,stored,entries,emitted,", "stored", "0"},
      {R"({"cmd":"wtrace_boot_summary","id":1,"max_addrs":4})", "id,ok,total,stored,distinct,overflow,entries,",
       "overflow", "false"},
      {R"({"cmd":"wtrace_all_dump","id":1})", "id,ok,total,available,entries,emitted,", "entries", "[]"},
      {R"({"cmd":"wtrace_trans_dump","id":1,"seq_lo":5})", "id,ok,total,available,entries,emitted,", "emitted", "0"},
      {R"({"cmd":"call_focus_dump","id":1,"func":"0x80010000"})",
       "id,ok,total,available,oldest,seq_lo,seq_hi,entries,emitted,", "seq_hi", "0"},
      {R"({"cmd":"mmio_dump","id":1,"count":262145})", "id,ok,total,available,entries,emitted,", "total", "0"},
      {R"({"cmd":"rtrace_dump","id":1,"addr":"0x1F801070"})", "id,ok,total,available,entries,emitted,", "available",
       "0"},
      {R"({"cmd":"wtrace_stats","id":1})", "id,ok,total,capacity,oldest_seq,newest_seq,ranges,", "ranges", "22"},
      {R"({"cmd":"wtrace_all_stats","id":1})", "id,ok,total,capacity,oldest_seq,newest_seq,", "capacity", "4194304"},
      {R"({"cmd":"call_focus_stats","id":1})", "id,ok,total,capacity,oldest_seq,newest_seq,", "capacity", "1048576"},
      {R"({"cmd":"rtrace_stats","id":1})", "id,ok,total,capacity,oldest_seq,newest_seq,ranges,", "ranges", "2"},
      {R"({"cmd":"rtrace_stats","id":1})", "id,ok,total,capacity,oldest_seq,newest_seq,ranges,", "capacity",
       "262144"},
  };
  // Counts beyond a ring's size, such as 262145, are accepted and must not turn into an error;
  // with nothing recorded the reply has the same keys and an empty list. A missing upper pc bound
  // is shown as 0xFFFFFFFF.
  for (const Row& r : rows) {
    const ordered_json j = run(r.line);
    ASSERT_TRUE(j.is_object()) << r.line;
    EXPECT_EQ(keys_of(j), r.keys) << r.line;
    EXPECT_EQ(j[r.check_key].dump(), r.check_value) << r.line;
    EXPECT_EQ(j["ok"], true) << r.line;
  }
}

TEST_F(RingFixture, UnallocatedRingsRefuseDumpsAndClearsStillAnswer) {
  struct Row {
    DebugTraceRingId ring;
    const char* dump;
    const char* clear;
    const char* error;
  };
  // The boot ring appears twice because two commands read it, the dump and the summary, and each
  // needs its own test for a missing ring.
  const Row rows[] = {
      {DEBUG_RING_WRITE, "wtrace_dump", "wtrace_clear", "trace not initialized"},
      {DEBUG_RING_BOOT, "wtrace_boot_dump", "wtrace_boot_reset", "boot trace not initialized"},
      {DEBUG_RING_BOOT, "wtrace_boot_summary", "wtrace_boot_reset", "boot trace not initialized"},
      {DEBUG_RING_ALL_WRITES, "wtrace_all_dump", "wtrace_all_reset", "wtrace_all not initialized"},
      {DEBUG_RING_TRANSITION, "wtrace_trans_dump", "wtrace_trans_reset", "wtrace_trans not initialized"},
      {DEBUG_RING_CALL_FOCUS, "call_focus_dump", "call_focus_reset", "call_focus not initialized"},
      {DEBUG_RING_MMIO, "mmio_dump", "mmio_clear", "mmio trace not initialized"},
      {DEBUG_RING_READ, "rtrace_dump", "rtrace_clear", "rtrace not initialized"},
  };
  for (const Row& r : rows) {
    // A reference into the global table, so that the commands see the missing memory. The pointer
    // is kept, as it is the only way back to the ring's records.
    DebugTraceRing& ring = g_debug_trace_rings[r.ring];
    DebugTraceRecord* kept = ring.records;
    ring.records = nullptr;
    const ordered_json dump = run(std::string(R"({"cmd":")") + r.dump + R"(","id":4})");
    // Clearing a ring without memory has nothing to do and still succeeds; it must not write
    // through the null pointer.
    const ordered_json clear = run(std::string(R"({"cmd":")") + r.clear + R"(","id":5})");
    // Restored before the checks, so that a failed one cannot leave the ring without its records.
    ring.records = kept;
    EXPECT_EQ(dump.dump(), std::string(R"({"id":4,"ok":false,"error":")") + r.error + "\"}") << r.dump;
    EXPECT_EQ(clear.dump(), R"({"id":5,"ok":true})") << r.clear;
  }
}

TEST_F(RingFixture, ClearZeroesWrittenRecords) {
  // The position of each command must match the ring's number, since the loop uses one index for
  // both. The write ring is cleared here under its second name, wtrace_reset.
  const char* clears[DEBUG_RING_COUNT] = {"wtrace_reset", "wtrace_boot_reset", "wtrace_all_reset", "wtrace_trans_reset",
                                          "call_focus_reset", "mmio_clear", "rtrace_clear"};
  for (int i = 0; i < DEBUG_RING_COUNT; ++i) {
    DebugTraceRing& ring = g_debug_trace_rings[i];
    // A fatal check, because the next lines write through this pointer.
    ASSERT_NE(ring.records, nullptr);
    ring.records[0] = {1, 2, 3, 4};
    // The last slot is filled although the total says 2. A clear that stopped after the first two
    // records would leave this one behind and fail below.
    ring.records[ring.capacity - 1] = {5, 6, 7, 8};
    ring.total = 2;
    EXPECT_EQ(run(std::string(R"({"cmd":")") + clears[i] + R"(","id":1})")["ok"], true) << clears[i];
    EXPECT_EQ(ring.total, 0u) << clears[i];
    EXPECT_EQ(ring.records[0].pc, 0u) << clears[i];
    EXPECT_EQ(ring.records[ring.capacity - 1].seq, 0u) << clears[i];
  }
}

}  // namespace
