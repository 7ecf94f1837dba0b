// The interpreter debug commands over a real loopback socket: the per-entry
// statistics with their window, skip and byte limit, the last-record logs and
// their dump files (read back by python3's json module, paths kept inside the
// working directory), the watch settings and their refusals, the call/return
// ring, the boundary probe's watch list and the lockstep windows.
#include "core/cpu_state.h"
#include "debug/debug_file_checks.h"
#include "debug/polled_server.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interp_watch.h"
#include "dyncode/interpreter.h"
#include "dyncode/lockstep.h"
#include "dyncode/xprobe.h"
#include "frontend/frontend_hooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using polled_server::error_of;
using polled_server::request;
using debug_file_checks::python_read;
namespace fs = std::filesystem;

// Number of table slots that the byte limit test fills and reset() clears. A test that writes to a
// higher slot must clear it itself or widen this.
constexpr u32 kFilledSlots = 1000;

// One server serves the whole suite, in the same process as the tests. That is why a test can set
// the interpreter's globals directly and then ask for them over the socket, or send a command and
// look at the globals.
class InterpCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { polled_server::start(); }
  static void TearDownTestSuite() { polled_server::stop(); }
  // Resetting on both sides shields a test from what ran before it and leaves nothing armed for
  // what runs after.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Leaves alone the last unsupported pc, the saved ra register values and the boundary probe's
  // arming. Tests that change these put them back at their end.
  static void reset() {
    g_dirty_ram_block_log = {};
    // A sequence number of 0 is what makes a log read as empty, so each record is cleared together
    // with its number.
    g_dirty_ram_block_log_seq = 0;
    g_dirty_ram_flow_log = {};
    g_dirty_ram_flow_log_seq = 0;
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log_seq = 0;
    g_insn_log_frozen = 0;
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_freeze_on_target = g_freeze_snap_valid = 0;
    g_s3_smear_lo = g_s3_smear_hi = g_s3_smear_excl = g_s3_smear_valid = 0;
    g_ra_load_watch = g_ra_load_snap_valid = 0;
    g_insn_gate_lo = g_insn_gate_hi = 0;
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    std::memset(g_callret_ring, 0, sizeof g_callret_ring);
    for (u32 i = 0; i < kFilledSlots; ++i) g_dirty_ram_pc_table[i] = {};
    // The pointer is dropped rather than the text, which belongs to whoever set it.
    g_dirty_ram_last_unsupported_reason = nullptr;
    dirty_ram_xprobe_watch_set("");
    ls_reset();
    s_frame_count = 0;
  }
};

// Joins the member names in reply order, each followed by a comma. It takes ordered_json because
// plain json sorts its members and would hide a change of order.
std::string keys_of(const ordered_json& object) {
  std::string keys;
  for (const auto& item : object.items()) keys += item.key() + ",";
  return keys;
}

// Ten hand-made slots exercise the address window and the skip count, then a thousand slots push
// the reply into its byte limit.
TEST_F(InterpCommands, StatsWindowSkipAndByteLimit) {
  // Slots 0..9: pc 0x80010000 + 16 i, slot 3 never hit, slot 4 in KSEG1.
  for (u32 i = 0; i < 10; ++i) {
    // Hits are 10 + i, except for slot 3, whose zero keeps it out of the list. That leaves 9
    // matching entries.
    g_dirty_ram_pc_table[i] = {0x80010000 + 16 * i, i == 3 ? 0u : 10u + i, 100, 2, 0xC0C0, 1, 0x80001234};
  }
  // The KSEG1 alias of 0x80010040. It has to match a window given in KSEG0 or physical addresses
  // and still be printed as stored.
  g_dirty_ram_pc_table[4].pc = 0xA0010040;
  // The window includes lo and excludes hi, so 0x80010040 to 0x80010060 takes slots 4 and 5.
  // Skipping applies after matching: skip 2 drops slots 0 and 1 and starts at 0x80010020. A skip
  // of 50 is reported as the 9 entries there were, and a negative one as 0.
  struct Row {
    const char* args;
    int matching, skipped, emitted;
    const char* first_pc;  // null: none printed
  } rows[] = {
      {"", 9, 0, 9, "0x80010000"},
      {R"(,"skip":2)", 9, 2, 7, "0x80010020"},
      {R"(,"skip":9)", 9, 9, 0, nullptr},
      {R"(,"skip":50)", 9, 9, 0, nullptr},
      {R"(,"skip":-4)", 9, 0, 9, "0x80010000"},
      {R"(,"lo":"0x80010040","hi":"0x80010060")", 2, 0, 2, "0xA0010040"},
      {R"(,"lo":"0x00010090")", 1, 0, 1, "0x80010090"},
      {R"(,"hi":"0x00010010")", 1, 0, 1, "0x80010000"},
  };
  for (const Row& r : rows) {
    const json j = request(R"({"cmd":"dirty_ram_stats","id":1)" + std::string(r.args) + "}");
    EXPECT_EQ(j["per_pc_matching"], r.matching) << r.args;
    EXPECT_EQ(j["per_pc_skipped"], r.skipped) << r.args;
    EXPECT_EQ(j["per_pc_emitted"], r.emitted) << r.args;
    ASSERT_EQ(j["per_pc"].size(), size_t(r.emitted)) << r.args;
    if (r.first_pc) {
      EXPECT_EQ(j["per_pc"][0]["pc"], r.first_pc) << r.args;
    }
  }
  // A hi of 0x00010001 lets in only the slot at physical 0x00010000, so the whole entry can be
  // compared. Plain json makes this comparison independent of member order.
  const json one = request(R"({"cmd":"dirty_ram_stats","id":2,"hi":"0x00010001"})");
  EXPECT_EQ(one["per_pc"][0], json::parse(R"({"pc":"0x80010000","hits":10,"insns":100,"entries":2,
      "occ_crc":"0x0000C0C0","occ_ok":1,"ext_ra":"0x80001234"})"));
  EXPECT_EQ(one["dirty_bitmap_words"].size(), one["text_modified_bitmap_words"].size());
  EXPECT_EQ(one["dirty_bitmap_words"].size(), one["text_diverged_bitmap_words"].size());
  EXPECT_GT(one["dirty_bitmap_words"].size(), 0u);

  // A full list stops near 64 KiB and the bitmaps after it are still whole.
  for (u32 i = 0; i < kFilledSlots; ++i) g_dirty_ram_pc_table[i] = {0x80100000 + 4 * i, 1, 1, 1, 0, 0, 0};
  // The text is fetched raw, so that a reply cut off in the middle shows up as a parse failure
  // here with its last characters printed.
  const std::string text = test_support::debug_request_polled(polled_server::port(),
                                                              R"({"cmd":"dirty_ram_stats","id":3})"
                                                              "\n");
  const json full = json::parse(text, nullptr, false);
  ASSERT_FALSE(full.is_discarded()) << text.substr(text.size() - 200);
  EXPECT_EQ(full["per_pc_matching"], kFilledSlots);
  // Fewer entries than matches proves that the byte limit was reached. The matching count still
  // covers all 1000 slots, and the bitmap check below shows that what follows the list kept its
  // full length.
  EXPECT_LT(full["per_pc_emitted"].get<int>(), int(kFilledSlots));
  EXPECT_EQ(full["per_pc"].size(), full["per_pc_emitted"].get<size_t>());
  EXPECT_EQ(full["text_diverged_bitmap_words"].size(), full["dirty_bitmap_words"].size());
}

// The logs are filled by hand or through the marker call, and each filter is tried on both sides
// of the single record.
TEST_F(InterpCommands, LastRecordLogs) {
  // Block and flow logs share one reply layout and filter on the target. Without arguments the
  // window spans all 32-bit addresses.
  for (const char* cmd : {"dirty_block_log", "dirty_flow_log"}) {
    EXPECT_EQ(request(std::string(R"({"cmd":")") + cmd + R"(","id":1,"count":5})"),
              json::parse(R"({"id":1,"ok":true,"total":0,"available":0,"target_lo":"0x00000000",
                  "target_hi":"0xFFFFFFFF","entries":[],"emitted":0})"))
        << cmd;
  }
  // The instruction log filters on pc instead and adds the changed_only switch, which is off by
  // default.
  EXPECT_EQ(request(R"({"cmd":"dirty_insn_log","id":2})"),
            json::parse(R"({"id":2,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF",
                "changed_only":0,"entries":[],"emitted":0})"));

  // One marker record: s0 before and after are both 0.
  s_frame_count = 42;
  // The third argument decides the transferred member: 57 gives 1 here, while the dump test below
  // passes 56 and gets 0.
  dirty_ram_log_marker(0x80012000, 0x80034000, 57);
  // As in the statistics, pc_lo is inclusive and pc_hi exclusive: a pc_hi equal to the record's
  // own pc leaves it out. Filters change only what is emitted, never total or available.
  struct Row {
    const char* args;
    int emitted;
  } rows[] = {
      {"", 1},
      {R"(,"changed_only":1)", 0},
      {R"(,"changed_only":0)", 1},
      {R"(,"pc_lo":"0x80012000","pc_hi":"0x80012004")", 1},
      {R"(,"pc_lo":"0x80012004")", 0},
      {R"(,"pc_hi":"0x80012000")", 0},
  };
  for (const Row& r : rows) {
    const json j = request(R"({"cmd":"dirty_insn_log","id":3)" + std::string(r.args) + "}");
    EXPECT_EQ(j["total"], 1) << r.args;
    EXPECT_EQ(j["available"], 1) << r.args;
    EXPECT_EQ(j["emitted"], r.emitted) << r.args;
    EXPECT_EQ(j["entries"].size(), size_t(r.emitted)) << r.args;
  }
  const json j = request(R"({"cmd":"dirty_insn_log","id":4})");
  EXPECT_EQ(j["entries"][0]["seq"], 0);
  EXPECT_EQ(j["entries"][0]["pc"], "0x80012000");
  EXPECT_EQ(j["entries"][0]["target"], "0x80034000");
  EXPECT_EQ(j["entries"][0]["frame"], 42);
  EXPECT_EQ(j["entries"][0]["transferred"], 1);
  // With s0 at 0 before and 5 after, the record now counts as changed and passes the filter that
  // rejected it above.
  g_dirty_ram_insn_log.s0_after = 5;
  EXPECT_EQ(request(R"({"cmd":"dirty_insn_log","id":5,"changed_only":1})")["emitted"], 1);

  // A block record the window leaves out, then takes.
  g_dirty_ram_block_log = {0, 0x80050000, 0x80001000, 1, 2, 9, 3, 4, 5, 6, 7, 0x801FFF00};
  // The number has to be set along with the record, as the log would otherwise still read as
  // empty.
  g_dirty_ram_block_log_seq = 1;
  EXPECT_EQ(request(R"({"cmd":"dirty_block_log","id":6,"target_lo":"0x80050004"})")["emitted"], 0);
  // Parsed from the raw text into ordered_json, since the order of the members is checked next.
  const ordered_json b = ordered_json::parse(
      test_support::debug_request_polled(polled_server::port(), R"({"cmd":"dirty_block_log","id":7})"
                                                                "\n"));
  EXPECT_EQ(keys_of(b["entries"][0]), "seq,target,ra,a0,a1,a2,a3,sp,t0,t1,t2,frame,");
  // In the initialiser t2 is the next to last value, 7, and the frame is the sixth, 9. Neither
  // follows the order of the reply, so these checks catch swapped fields.
  EXPECT_EQ(b["entries"][0]["t2"], "0x00000007");
  EXPECT_EQ(b["entries"][0]["frame"], 9);
}

TEST_F(InterpCommands, DumpFilesAreReadBackAndStayInTheWorkingDirectory) {
  // Nothing logged: an empty array.
  json j = request(R"({"cmd":"dirty_block_dump_file","id":1})");
  // Without a path the command picks its own file name and writes to the working directory, which
  // the test shares with the server.
  EXPECT_EQ(j, json::parse(R"({"id":1,"ok":true,"file":"dirty_block_log.json","entries":0})"));
  EXPECT_EQ(python_read(fs::current_path() / "dirty_block_log.json"), ordered_json::array());

  g_dirty_ram_block_log = {0, 0x80050000, 0x80001000, 1, 2, 9, 3, 4, 5, 6, 7, 0x801FFF00};
  g_dirty_ram_block_log_seq = 1;
  // Made before the dump that writes into it. create_directory does not fail when the directory is
  // left over from an earlier run.
  fs::create_directory("logs");
  j = request(R"({"cmd":"dirty_block_dump_file","id":2,"path":"logs/block.json"})");
  EXPECT_EQ(j, json::parse(R"({"id":2,"ok":true,"file":"logs/block.json","entries":1})"));
  const ordered_json block = python_read(fs::current_path() / "logs/block.json");
  ASSERT_EQ(block.size(), 1u);
  // The file puts sp after t2, whereas the socket reply has it after a3. The two layouts are
  // separate, so a change to one does not carry over.
  EXPECT_EQ(keys_of(block[0]), "seq,target,ra,a0,a1,a2,a3,t0,t1,t2,sp,frame,");
  EXPECT_EQ(block[0]["sp"], "0x801FFF00");

  dirty_ram_log_marker(0x80012000, 0x80034000, 56);
  j = request(R"({"cmd":"dirty_insn_dump_file","id":3})");
  EXPECT_EQ(j, json::parse(R"({"id":3,"ok":true,"file":"dirty_insn_log.json","entries":1})"));
  const ordered_json insn = python_read(fs::current_path() / "dirty_insn_log.json");
  ASSERT_EQ(insn.size(), 1u);
  EXPECT_EQ(insn[0]["pc"], "0x80012000");
  EXPECT_EQ(insn[0]["transferred"], 0);

  for (const char* cmd : {"dirty_insn_dump_file", "dirty_block_dump_file"}) {
    // The helper tries paths through this callback, which sends one and returns the error text of
    // the reply. The path is pasted into the JSON as it is, so a quote or backslash in it would
    // break the request.
    debug_file_checks::expect_paths_confined(
        [cmd](const std::string& path) {
          return error_of(request(std::string(R"({"cmd":")") + cmd + R"(","id":4,"path":")" + path + "\"}"));
        },
        "open failed", 511);
  }
}

// Covers the settings that stop or narrow the instruction log and the register snapshots that go
// with them. The steps build on each other, so their order matters.
TEST_F(InterpCommands, InstructionFreezeGateAndSnapshots) {
  // The address is stored without its segment bits: 0x80012340 comes back as 0x00012340, the form
  // that the notes below must use to match.
  EXPECT_EQ(request(R"({"cmd":"insn_freeze","id":1,"addr":"0x80012340","nth":3})"),
            json::parse(R"({"id":1,"ok":true,"freeze_addr":"0x00012340","nth":3})"));
  // The interpreter's count freezes the log at the third dispatch.
  for (int i = 0; i < 2; ++i) dirty_ram_insn_freeze_note(0x00012340);
  // A different address must not advance the count. Two matches so far are one short of nth, so
  // the log is still running.
  dirty_ram_insn_freeze_note(0x00012344);
  EXPECT_EQ(g_insn_log_frozen, 0u);
  dirty_ram_insn_freeze_note(0x00012340);
  json j = request(R"({"cmd":"insn_freeze_status","id":2})");
  EXPECT_EQ(j["count"], 3);
  EXPECT_EQ(j["frozen"], 1);
  dirty_ram_log_marker(0x80012000, 0, 56);  // frozen: not logged
  EXPECT_EQ(j["insn_log_seq"], 0);
  // Read from the global because j was fetched before the marker call. A log that ignored the
  // freeze would show 1 here.
  EXPECT_EQ(g_dirty_ram_insn_log_seq, 0u);

  // Without addr: the address stays, count and frozen are reset, nth defaults to 1.
  EXPECT_EQ(request(R"({"cmd":"insn_freeze","id":3})"),
            json::parse(R"({"id":3,"ok":true,"freeze_addr":"0x00012340","nth":1})"));
  j = request(R"({"cmd":"insn_freeze_status","id":4})");
  EXPECT_EQ(j, json::parse(R"({"id":4,"ok":true,"freeze_addr":"0x00012340","nth":1,"count":0,"frozen":0,
      "insn_log_seq":0})"));

  // Both flags are raised by hand, so that the zeros seen after setting a target prove that the
  // command clears them.
  g_insn_log_frozen = 1;
  g_freeze_snap_valid = 1;
  // Unlike addr above, the target keeps its segment bits.
  EXPECT_EQ(request(R"({"cmd":"insn_freeze_target","id":5,"target":"0x80045000"})"),
            json::parse(R"({"id":5,"ok":true,"freeze_on_target":"0x80045000"})"));
  EXPECT_EQ(g_insn_log_frozen, 0u);
  EXPECT_EQ(request(R"({"cmd":"insn_freeze_target","id":6})")["freeze_on_target"], "0x80045000");
  const ordered_json snap = ordered_json::parse(test_support::debug_request_polled(
      polled_server::port(), R"({"cmd":"insn_freeze_snapshot","id":7})"
                             "\n"));
  EXPECT_EQ(snap["valid"], 0);
  EXPECT_EQ(snap["target"], "0x80045000");
  // All 32 registers are listed in hardware number order, even though the snapshot is marked as
  // not valid.
  EXPECT_EQ(keys_of(snap["regs"]),
            "zero,at,v0,v1,a0,a1,a2,a3,t0,t1,t2,t3,t4,t5,t6,t7,s0,s1,s2,s3,s4,s5,s6,s7,t8,t9,k0,k1,gp,sp,fp,ra,");

  g_ra_load_snap_valid = 1;
  g_ra_load_snap_gpr[31] = 0x80077000;
  // Without a value the command only reports, so the snapshot set by hand survives and register 31
  // is printed as ra.
  j = request(R"({"cmd":"ra_load_watch","id":8})");
  EXPECT_EQ(j["valid"], 1);
  EXPECT_EQ(j["regs"]["ra"], "0x80077000");
  // Setting a new value to watch discards the old snapshot. The registers are still listed, so a
  // reader has to look at valid first.
  j = request(R"({"cmd":"ra_load_watch","id":9,"value":"0x80077000"})");
  EXPECT_EQ(j["watch"], "0x80077000");
  EXPECT_EQ(j["valid"], 0);
  EXPECT_EQ(j["regs"].size(), 32u);
  // reset() clears the valid flag but not the saved registers, so the one changed here is put back
  // by hand.
  g_ra_load_snap_gpr[31] = 0;

  // Each bound is stored on its own: giving lo leaves hi at 0, and giving hi afterwards keeps lo.
  EXPECT_EQ(request(R"({"cmd":"dirty_insn_gate","id":10,"lo":"0x80010000"})"),
            json::parse(R"({"id":10,"ok":true,"gate_lo":"0x80010000","gate_hi":"0x00000000"})"));
  EXPECT_EQ(request(R"({"cmd":"dirty_insn_gate","id":11,"hi":"0x80020000"})")["gate_lo"], "0x80010000");

  // The quotes in the text check that the reply escapes them. The array is static because the
  // global keeps a pointer to it until TearDown clears it, after this function has returned.
  static const char kReason[] = "cop2 \"mvmva\" in a delay slot";
  g_dirty_ram_last_unsupported_reason = kReason;
  g_dirty_ram_last_unsupported_pc = 0x80012000;
  j = request(R"({"cmd":"dirty_ram_unsupported","id":12})");
  EXPECT_EQ(j["reason"], kReason);
  EXPECT_EQ(j["last_pc"], "0x80012000");
  g_dirty_ram_last_unsupported_pc = 0;
}

// The rows run in order and each starts from the window that the one before it left.
TEST_F(InterpCommands, S3SmearWatch) {
  // The watch is armed only while hi lies above lo, so a lone lo and the empty window 0x200 to
  // 0x200 are both off. Once lo is given, the other members are replaced as well: the last row
  // omits excl and gets 0 instead of the earlier 0x150.
  struct Row {
    const char* args;
    const char* lo;
    const char* hi;
    const char* excl;
    bool armed;
  } rows[] = {
      {R"(,"lo":"0x100")", "0x00000100", "0x00000000", "0x00000000", false},
      {R"(,"lo":"0x100","hi":"0x200","excl":"0x150")", "0x00000100", "0x00000200", "0x00000150", true},
      {"", "0x00000100", "0x00000200", "0x00000150", true},  // without lo nothing changes
      {R"(,"lo":"0x200","hi":"0x200")", "0x00000200", "0x00000200", "0x00000000", false},
  };
  for (const Row& r : rows) {
    // Raised before each request to tell the two cases apart: a request that sets the watch clears
    // it, and one without arguments leaves it at 1.
    g_s3_smear_valid = 1;
    const json j = request(R"({"cmd":"s3_smear_watch","id":1)" + std::string(r.args) + "}");
    EXPECT_EQ(j["lo"], r.lo) << r.args;
    EXPECT_EQ(j["hi"], r.hi) << r.args;
    EXPECT_EQ(j["excl"], r.excl) << r.args;
    EXPECT_EQ(j["armed"], r.armed) << r.args;
    EXPECT_EQ(j["valid"], std::strlen(r.args) ? 0 : 1) << r.args;
  }
}

// Goes through the forms of the request one after another: empty window, lo alone, disarm, lo of
// 0, arming and listing.
TEST_F(InterpCommands, CallReturnWatchCasesInOrder) {
  json j = request(R"({"cmd":"callret_watch","id":1,"lo":"0x100","hi":"0x100"})");
  EXPECT_EQ(j, json::parse(R"({"id":1,"ok":true,"lo":"0x00000100","hi":"0x00000100","armed":false,
      "note":"empty window (hi <= lo) - NOT recording"})"));
  // An empty window is stored even though nothing will be recorded for it.
  EXPECT_EQ(g_callret_lo, 0x100u);
  // Widening the window by hand to 0x100 to 0x200 arms it. The refused request that follows must
  // therefore report armed and leave hi untouched.
  g_callret_hi = 0x200;
  j = request(R"({"cmd":"callret_watch","id":2,"lo":"0x100"})");
  EXPECT_EQ(error_of(j), "lo without hi");
  EXPECT_EQ(j["armed"], true);
  EXPECT_EQ(j["hi"], "0x00000200");
  EXPECT_EQ(g_callret_hi, 0x200u);

  const json disarmed = json::parse(R"({"id":3,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000"})");
  // The flag is accepted as a boolean, a number or a string. Window and count are set again in
  // each round, so each spelling has to clear them itself.
  for (const char* disarm : {"true", "1", "\"1\""}) {
    g_callret_lo = 0x80010000;
    g_callret_hi = 0x80020000;
    g_callret_seq = 9;
    EXPECT_EQ(request(std::string(R"({"cmd":"callret_watch","id":3,"disarm":)") + disarm + "}"), disarmed) << disarm;
    EXPECT_EQ(g_callret_seq, 0u) << disarm;
  }
  g_callret_lo = 0x80010000;
  g_callret_hi = 0x80020000;
  // A lo of 0 is taken as a disarm before the missing hi is looked at, which is why it is not
  // refused like the lone 0x100 above.
  j = request(R"({"cmd":"callret_watch","id":4,"lo":0})");
  EXPECT_EQ(j["note"], "disarmed (legacy lo=0 spelling; prefer disarm=true)");
  EXPECT_EQ(g_callret_hi, 0u);

  // Arming restarts the count; disarm 0 (or false) with no lo lists the ring.
  j = request(R"({"cmd":"callret_watch","id":5,"lo":"0x80010000","hi":"0x80020000"})");
  EXPECT_EQ(j["armed"], true);
  EXPECT_FALSE(j.contains("note"));
  // Slots are filled the way a ring is, at seq modulo its length, and the cycle carries the
  // sequence number so that entries can be told apart.
  for (u64 seq = 0; seq < 70; ++seq) {
    CallRetRecord& r = g_callret_ring[seq % PSX_CALLRET_RING_LEN];
    r = {};
    r.cycle = 1000 + seq;
    r.call_pc = 0x80010000 + 4 * u32(seq);
    r.func = 0x80015000;
  }
  // Set by hand because the records were written straight into the ring. The listing takes its
  // total from here and shows the newest 64 of 70: sequence numbers 6 to 69, so cycles 1006 to
  // 1069.
  g_callret_seq = 70;
  for (const char* disarm : {R"(,"disarm":0)", R"(,"disarm":false)", ""}) {
    j = request(R"({"cmd":"callret_watch","id":6)" + std::string(disarm) + "}");
    EXPECT_EQ(j["total"], 70) << disarm;
    EXPECT_EQ(j["armed"], true) << disarm;
    ASSERT_EQ(j["entries"].size(), 64u) << disarm;
    EXPECT_EQ(j["entries"][0]["cyc"], 1006) << disarm;
    EXPECT_EQ(j["entries"][63]["cyc"], 1069) << disarm;
    EXPECT_EQ(j["entries"][63]["last_func"], "0x80015000") << disarm;
  }
  // With fewer than 64 recorded, only those are listed, although older slots of the ring still
  // hold data.
  g_callret_seq = 2;
  EXPECT_EQ(request(R"({"cmd":"callret_watch","id":7})")["entries"].size(), 2u);
}

// A semicolon separates targets, and each is kept as a physical address, so 0x80010000 reads back
// as 0x00010000.
TEST_F(InterpCommands, BoundaryProbeWatchList) {
  json j = request(R"({"cmd":"xprobe_watch","id":1,"targets":"0x80010000;0x80020000"})");
  EXPECT_EQ(j, json::parse(R"({"id":1,"ok":true,"count":2,"watching":["0x00010000","0x00020000"]})"));
  // Without targets the list is only read back.
  EXPECT_EQ(request(R"({"cmd":"xprobe_watch","id":2})")["count"], 2);
  j = request(R"({"cmd":"xprobe_watch","id":3,"targets":""})");
  EXPECT_EQ(j["count"], 0);
  EXPECT_EQ(j["note"], "no targets watched - the xprobe watched dump will be empty regardless of what the game "
                       "calls; pass targets=0x... to watch");
  // A list too long to read whole is refused and leaves the list as it was.
  dirty_ram_xprobe_watch_set("0x80010000");
  // Each round adds 11 characters, so the loop ends at 517, the first length above 511. The
  // entries are all well formed, which leaves the length as the only ground for refusal.
  std::string list;
  while (list.size() <= 511) list += "0x80010000,";
  j = request(R"({"cmd":"xprobe_watch","id":4,"targets":")" + list + "\"}");
  EXPECT_EQ(error_of(j), "targets longer than 511 characters");
  // Still the single target set before the request, so no part of the long list was taken over.
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 1u);

  // stk_kb is left out and comes back as 0. The arming reaches the probe's global and its own
  // report as well.
  EXPECT_EQ(request(R"({"cmd":"xprobe_arm","id":5,"frame_trip":40,"warmup":3})"),
            json::parse(R"({"id":5,"ok":true,"frame_trip":40,"stk_kb":0,"warmup":3})"));
  EXPECT_EQ(g_xprobe_frame_trip, 40);
  j = request(R"({"cmd":"xprobe","id":6})");
  ASSERT_TRUE(j["xprobe"].is_object());
  EXPECT_EQ(j["xprobe"]["frame_trip"], 40);
  // The fixture does not touch the arming, so it is undone here.
  dirty_ram_xprobe_arm(0, 0, 0);
}

// Both commands follow the same rules, and each keeps its window from one request to the next, so
// the requests of a round depend on their order.
TEST_F(InterpCommands, LockstepWindowsNeedBothBounds) {
  struct Row {
    // The reply nests its data under a member, which for both commands has the command's own name.
    const char* cmd;
    const char* member;
  } rows[] = {{"lockstep", "lockstep"}, {"lockstep_func", "lockstep_func"}};
  for (const Row& r : rows) {
    const std::string head = std::string(R"({"cmd":")") + r.cmd + R"(","id":1)";
    // A single bound, whether lo here or hi below, is not applied, and the window stays at its
    // reset value.
    json j = request(head + R"(,"lo":100})");
    EXPECT_EQ(j[r.member]["window"], json::parse("[0,0]")) << r.cmd;
    EXPECT_EQ(j[r.member]["found"], false) << r.cmd;
    j = request(head + R"(,"hi":100})");
    EXPECT_EQ(j[r.member]["window"], json::parse("[0,0]")) << r.cmd;
    j = request(head + R"(,"lo":100,"hi":200,"record_only":1})");
    EXPECT_EQ(j[r.member]["window"], json::parse("[100,200]")) << r.cmd;
    // A negative lo rejects the request's whole window: hi stays at 200 and does not become 300.
    j = request(head + R"(,"lo":-1,"hi":300})");
    EXPECT_EQ(j[r.member]["window"], json::parse("[100,200]")) << r.cmd;
    // Zero for both bounds does count as given and empties the window, which also leaves nothing
    // set for the next round.
    j = request(head + R"(,"lo":0,"hi":0})");
    EXPECT_EQ(j[r.member]["window"], json::parse("[0,0]")) << r.cmd;
  }
}

}  // namespace
