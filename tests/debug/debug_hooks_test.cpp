// The debug hooks and the freeze-dump sections the core's freeze dump calls.
#include "core/generated_code.h"
#include "debug/debug_server_hooks.h"
#include "debug/freeze_section_capture.h"
#include "dyncode/dyncode_hooks.h"
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Captures the text of the freeze-dump section writers, calls the debug hooks directly, and
// compares a list of function names with what the built product exports. The first two parts work
// on global state of the process. Tests that set such state save it first and put it back at the
// end, and the empty-section test expects that nothing has been recorded before it runs.
TEST(FreezeDumpSections, EmptySectionsAndNullFile) {
  const FreezeDumpSection sections[] = {debug_server_freeze_dump_wtrace_all_json,   debug_server_freeze_dump_wtrace_json,
                              debug_server_freeze_dump_frame_history_json, debug_server_freeze_dump_sio_pc_json,
                              debug_server_freeze_dump_thread_trace_json,  debug_server_freeze_dump_restore_trace_json,
                              debug_server_freeze_dump_fn_entry_json,      debug_server_freeze_dump_dirty_block_json};
  for (FreezeDumpSection fn : sections) {
    fn(nullptr, 10);  // writes nothing, does not fail
    // The count is an upper limit, so asking for 65536 entries of an empty log still gives a
    // complete empty array.
    std::string out = freeze_section_text(fn, 65536);
    EXPECT_EQ(out, "[]");
    EXPECT_TRUE(nlohmann::json::parse(out).is_array());
  }
}

TEST(FreezeDumpSections, DirtyBlockNewestEntry) {
  const PsxDirtyBlockLogRecord saved = g_dirty_ram_block_log;
  const u64 saved_seq = g_dirty_ram_block_log_seq;
  // The values differ from each other so that two swapped members would show. The frame, 99,
  // stands sixth in the record but is written last.
  g_dirty_ram_block_log = {4, 0x80012345, 0x80010000, 1, 2, 99, 3, 4, 5, 6, 7, 0x801FFF00};
  // The counter is one past the newest entry: 5 makes the entry with seq 4 current.
  g_dirty_ram_block_log_seq = 5;
  std::string out = freeze_section_text(debug_server_freeze_dump_dirty_block_json, 1);
  auto j = nlohmann::ordered_json::parse(out);
  ASSERT_EQ(j.size(), 1u);
  std::string keys;
  for (auto& [k, v] : j[0].items()) keys += k + ",";
  // ordered_json keeps the members as written, so this pins their order in the file; plain json
  // would sort them.
  EXPECT_EQ(keys, "seq,target,ra,a0,a1,a2,a3,t0,t1,sp,frame,");
  EXPECT_EQ(j[0]["seq"], 4);
  // Addresses and registers are written as strings of eight hexadecimal digits, while seq and
  // frame are plain numbers.
  EXPECT_EQ(j[0]["target"], "0x80012345");
  EXPECT_EQ(j[0]["frame"], 99);
  EXPECT_EQ(j[0]["a2"], "0x00000003");
  EXPECT_EQ(j[0]["t1"], "0x00000006");
  EXPECT_EQ(j[0]["sp"], "0x801FFF00");
  // n = 0, or a kept entry that is no longer the newest, writes an empty array.
  EXPECT_EQ(freeze_section_text(debug_server_freeze_dump_dirty_block_json, 0), "[]");
  // Now the newest entry would be number 5, so the kept number 4 is stale and must not be written.
  g_dirty_ram_block_log_seq = 6;
  EXPECT_EQ(freeze_section_text(debug_server_freeze_dump_dirty_block_json, 1), "[]");
  g_dirty_ram_block_log = saved;
  g_dirty_ram_block_log_seq = saved_seq;
}

TEST(DebugHooks, CallEntryStoresLastEntryOthersInert) {
  const u32 saved = g_psx_last_fn_entry;
  // The one hook here with an effect to check: it stores the function address, which the calls
  // below must leave unchanged.
  debug_server_log_call_entry_fn(0x80045678);
  EXPECT_EQ(g_psx_last_fn_entry, 0x80045678u);
  debug_server_log_call_entry_cpu();
  debug_server_cyc_observe();
  debug_server_trace_write_check();
  debug_server_check_watchpoints();
  debug_server_log_probe(1, 2, 3);
  debug_server_trace_dispatch(0x1000);
  debug_server_trace_mmio_write(0x1F801070, 1, 4);
  debug_server_trace_mmio_read(0x1F801070, 1, 2);
  debug_server_log_sio_write(0x1F80104A, 1, 2);
  debug_server_log_restore_event(1, 2, 3);
  // A null pointer is passed on purpose; the hook must accept it.
  debug_server_log_thread_event(1, nullptr, 1, 2, 3);
  // Has to return at once when nothing is paused, otherwise the test would hang here.
  debug_server_wait_if_paused();
  EXPECT_EQ(g_psx_last_fn_entry, 0x80045678u);
  g_psx_last_fn_entry = saved;
}

// Outside code and compiled game code resolve the hooks and freeze-dump
// sections from the product at load time.
TEST(DebugHooks, ProductExportsEveryHookAndSection) {
  // Reads the symbols of the built product with nm, using nm.txt in the working directory, so the
  // product must be built before this test runs.
  const std::set<std::string> exported = test_files::exported_functions(
      SKARVEL_NM, SKARVEL_PRODUCT, std::filesystem::current_path() / "nm.txt");
  // Stops here when no symbols were read, instead of reporting each name below as missing.
  ASSERT_FALSE(exported.empty());
  // The names are plain strings, so the compiler does not notice a renamed function; a new hook or
  // section has to be added by hand.
  for (const char* name :
       {"debug_server_log_probe", "debug_server_log_restore_event", "debug_server_log_thread_event",
        "debug_server_log_sio_write", "debug_server_log_call_entry_fn", "debug_server_log_call_entry_cpu",
        "debug_server_cyc_observe", "debug_server_trace_dispatch", "debug_server_trace_write_check",
        "debug_server_trace_mmio_write", "debug_server_trace_mmio_read", "debug_server_wait_if_paused",
        "debug_server_check_watchpoints", "debug_server_freeze_dump_wtrace_all_json",
        "debug_server_freeze_dump_wtrace_json", "debug_server_freeze_dump_frame_history_json",
        "debug_server_freeze_dump_sio_pc_json", "debug_server_freeze_dump_thread_trace_json",
        "debug_server_freeze_dump_restore_trace_json", "debug_server_freeze_dump_fn_entry_json",
        "debug_server_freeze_dump_dirty_block_json", "debug_server_record_frame", "debug_server_note_savestate_loaded",
        "debug_server_capture_mark", "write_wide_png"})
    EXPECT_EQ(exported.count(name), 1u) << name;
}

}  // namespace
