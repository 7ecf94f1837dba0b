/*
 * Exercises the event ring by recording events and dumping them to a file or a caller's buffer.
 * The dump's content is then judged by a separate Python process, so malformed JSON fails a test
 * just as a wrong field does. The tests share one global ring, so each clears it before recording.
 * Text dumped to memory goes through a temporary file first, because the Python check reads from a
 * path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/event_ring.h"
#include "core/generated_code.h"
#include "core/interrupts.h"

namespace {

// Runs python3's json module over a file; the ring's dumps must be valid JSON
// for tools that read them.
bool python_json_ok(const std::string& path, const std::string& check) {
  // The check sits inside a single-quoted shell argument, so it must use double quotes for its
  // strings and stay a chain of simple statements joined by semicolons. A failed assert or a parse
  // error makes Python exit nonzero, which turns into false here.
  std::string cmd = std::string(SKARVEL_PYTHON3) + " -c 'import json,sys; d=json.load(open(sys.argv[1])); " + check + "' '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

std::string write_temp(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + name;
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // another process opens the path.
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(EventRing, FileDumpKeepsNewest65536OldestFirst) {
  event_ring_clear();
  // One event more than the ring holds: seq 0 is overwritten, leaving 1 to 65536, and aux equals
  // seq.
  for (u32 i = 0; i < kEventRingCapacity + 1; ++i) event_ring_record_aux(PSX_EV_DMA_KICK, 2, i);
  const std::string path = testing::TempDir() + "event_ring_full.json";
  EXPECT_EQ(event_ring_dump_file(path.c_str()), kEventRingCapacity);
  EXPECT_TRUE(python_json_ok(path,
                             "assert len(d)==65536; assert d[0][\"seq\"]==1; assert d[-1][\"seq\"]==65536; "
                             "assert d[0][\"kind\"]==\"DMA_KICK\"; assert d[0][\"aux\"]==\"0x00000001\"; "
                             "assert d[0][\"mode\"]==\"STATIC\"; assert d[0][\"detail\"]==2"));
  std::remove(path.c_str());
}

TEST(EventRing, RecordsCaptureTheMachineAtRecording) {
  event_ring_clear();
  psx_cycles_reset_for_boot();
  psx_advance_cycles(123456);
  g_debug_last_store_pc = 0x80012344;
  g_debug_current_func_addr = 0x1FC00420;
  i_stat = 0x0005;
  i_mask = 0x040D;
  event_ring_record_aux(PSX_EV_DMA_KICK, 3, 0xCAFE);
  // Clearing the globals before the dump proves that the values were stored at recording, not read
  // while dumping.
  i_stat = i_mask = 0;
  g_debug_last_store_pc = g_debug_current_func_addr = 0;
  std::vector<char> buf(4096);
  ASSERT_GT(event_ring_dump_json(buf.data(), static_cast<int>(buf.size()), 1), 0);
  const std::string path = write_temp("event_ring_fields.json", buf.data());
  EXPECT_TRUE(python_json_ok(path,
                             "e=d[\"events\"][0]; assert e[\"cycle\"]==123456, e; assert e[\"pc\"]==\"0x80012344\", e; "
                             "assert e[\"func\"]==\"0x1FC00420\", e; assert e[\"istat\"]==\"0x00000005\", e; "
                             "assert e[\"imask\"]==\"0x0000040D\", e; assert e[\"aux\"]==\"0x0000CAFE\", e; "
                             "assert e[\"detail\"]==3, e"));
  std::remove(path.c_str());
}

TEST(EventRing, UnknownKindsAndModesAreNamed) {
  event_ring_clear();
  // Kinds 0 and 11 must both come out as "NONE" rather than break the dump.
  event_ring_record(0, 0);
  event_ring_record(11, 0);
  event_ring_record(PSX_EV_DEQ, PSX_EV_SRC_VBLANK);
  char buf[4096];
  int len = event_ring_dump_json(buf, sizeof buf, 0);
  ASSERT_GT(len, 0);
  std::string text(buf, static_cast<size_t>(len));
  const std::string path = write_temp("event_ring_kinds.json", text);
  EXPECT_TRUE(python_json_ok(path,
                             "assert d[\"total\"]==3; e=d[\"events\"]; assert [x[\"kind\"] for x in e]=="
                             "[\"NONE\",\"NONE\",\"DEQ\"]; assert e[2][\"detail\"]==16"));
  std::remove(path.c_str());
}

TEST(EventRing, JsonDumpStopsBeforeBufferRunsOut) {
  event_ring_clear();
  for (int i = 0; i < 100; ++i) event_ring_record_aux(PSX_EV_IRQ_DELIVER, 0, 0xFFFFFFFFu);
  // Too small for the 50 events requested: at most one may fit, yet the closing brackets must
  // still be written. The total stays 100 because it counts recorded events, not emitted ones.
  std::vector<char> buf(700);
  int len = event_ring_dump_json(buf.data(), static_cast<int>(buf.size()), 50);
  ASSERT_GT(len, 0);
  ASSERT_LT(len, 700);
  std::string text(buf.data(), static_cast<size_t>(len));
  EXPECT_EQ(text.rfind("{\"total\":100,\"events\":[", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 2), "]}");
  const std::string path = write_temp("event_ring_short.json", text);
  EXPECT_TRUE(python_json_ok(path, "assert len(d[\"events\"])<=1; assert d[\"total\"]==100"));
  std::remove(path.c_str());
}

TEST(EventRing, EmptyRingDumps) {
  event_ring_clear();
  const std::string path = testing::TempDir() + "event_ring_empty.json";
  EXPECT_EQ(event_ring_dump_file(path.c_str()), 0u);
  EXPECT_TRUE(python_json_ok(path, "assert d==[]"));
  // A path that cannot be opened returns all ones, which keeps failure distinct from the 0 of an
  // empty ring.
  EXPECT_EQ(event_ring_dump_file("/nonexistent-dir/x.json"), 0xFFFFFFFFu);
  std::remove(path.c_str());
}
