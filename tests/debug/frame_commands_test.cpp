// The frame debug commands over the real core, GPU and serial port: the
// history window, frame lookups, snapshot reads, the read recorder and the
// fingerprint ring, through the dispatch and over a real loopback socket.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/guest_memory_fixture.h"
#include "debug/debug_command_reply.h"
#include "debug/debug_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/frame_recorder.h"
#include "debug/frame_recorder_fixture.h"
#include "debug/debug_loopback_case.h"
#include "debug/session_debug_hooks.h"
#include "devices/sio.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"
#include "support/bounded_child.h"
#include "support/debug_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace {

using debug_test::keys_of;
using debug_test::run;

using FrameCommandsFixture = FrameRecorderFixture;

// Frames 0 to 219 are recorded, 220 is only counted and 221 does not exist yet; the refusals and
// lists below depend on those three cases. The steps share one history and one set of snapshot
// slots, so their order matters: adding or removing a recorded frame shifts the expected numbers.
TEST_F(FrameCommandsFixture, HistoryLookupsAndRefusals) {
  auto h = run(R"({"cmd":"history","id":1})");
  EXPECT_EQ(h.dump(), R"({"id":1,"ok":true,"count":0,"oldest":0,"newest":0})");
  // An empty history reports oldest and newest as 0, yet frame 0 is still refused; a caller has to
  // look at count to tell "empty" from "only frame 0".
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":2,"frame":0})")["error"], "frame not in buffer");

  const u32 a = 0x80010000;
  // Byte i of the 128-byte window holds 0xA0 + i, so the read at offset 2 further down must give
  // a2a3a4. The bytes and the slot are set before recording because each frame keeps its own copy
  // of the window.
  for (u32 i = 0; i < 128; ++i) psx_write_byte(a + i, 0xA0 + i);
  EXPECT_EQ(run(R"({"cmd":"set_snapshot","id":3,"slot":0,"addr":"0x80010000"})").dump(),
            R"({"id":3,"ok":true,"slot":0,"addr":"0x80010000"})");
  // Both values come back through get_frame: r[2] as gpr[2], cop0[12] as cop0_sr. The fixture
  // registered this CPU context in SetUp, so changing it here is enough.
  cpu.r[2] = 0xDEADBEEF;
  cpu.cop0[12] = 0x401;
  for (int i = 0; i < 220; ++i) debug_server_record_frame();
  debug_server_set_fmv_quiet(1);
  debug_server_record_frame();  // frame 220: counted, not recorded
  debug_server_set_fmv_quiet(0);

  // The key list is compared in order, so moving a field in the reply fails here just as dropping
  // one does.
  auto f = run(R"({"cmd":"get_frame","id":4,"frame":7})");
  EXPECT_EQ(keys_of(f),
            "id,ok,frame,verify_pass,diff_count,cop0_sr,cop0_cause,cop0_epc,i_stat,i_mask,display,pad_buttons,"
            "sio_stat,sio_ctrl,dispatch_count,total_dispatches,last_func,gpr,");
  EXPECT_EQ(f["frame"], 7);
  EXPECT_EQ(f["cop0_sr"], "0x00000401");
  EXPECT_EQ(f["gpr"].size(), 32u);
  EXPECT_EQ(f["gpr"][2], "0xDEADBEEF");
  EXPECT_EQ(f["last_func"], "(no tracking)");
  EXPECT_EQ(f["total_dispatches"], 7);

  // Each row is one request against the history built above. The range limit counts both ends: 10
  // to 210 is 201 frames and is refused. The window limit works the same way: 0x8001007F is the
  // last of the 128 bytes, so len 1 fits and len 2 does not. Cut to 32 bits, 0x18001007F would
  // become that valid address, so it has to be refused while parsing.
  struct Row {
    const char* line;
    const char* error;  // null: success
  } rows[] = {
      {R"({"cmd":"get_frame","id":5})", "missing frame"},
      {R"({"cmd":"get_frame","id":5,"frame":220})", "frame record mismatch"},
      {R"({"cmd":"get_frame","id":5,"frame":221})", "frame not in buffer"},
      {R"({"cmd":"frame_range","id":5,"start":10})", "missing start/end"},
      {R"({"cmd":"frame_range","id":5,"start":10,"end":210})", "max 200 frames per request"},
      {R"({"cmd":"frame_timeseries","id":5,"start":10,"end":210})", "max 200 frames per request"},
      // Past int, never wrapped to frame 0 nor cut to 1.
      {R"({"cmd":"frame_range","id":5,"start":4294967296,"end":4294967297})",
       "start: 4294967296 is no whole number from -2147483648 to 2147483647"},
      {R"({"cmd":"frame_range","id":5,"start":1e10,"end":2})", "start: 1e10 is no whole number from -2147483648 to 2147483647"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0x18001007F","len":1})",
       "addr: 0x18001007F is no hexadecimal number from 0 to FFFFFFFF"},
      {R"({"cmd":"read_frame_ram","id":5,"addr":"0x80010000"})", "missing frame"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":3})", "missing addr"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0x8001007F","len":1})", nullptr},
      {R"({"cmd":"read_frame_ram","id":5,"frame":3,"addr":"0x8001007F","len":2})",
       "address not in any snapshot region for this frame"},
      {R"({"cmd":"read_frame_ram","id":5,"frame":220,"addr":"0x80010000"})", "frame not in buffer"},
      {R"({"cmd":"set_snapshot","id":5,"slot":4,"addr":"0x80010000"})", "invalid slot (0-3)"},
      {R"({"cmd":"set_snapshot","id":5,"slot":1})", "missing addr"},
  };
  // The request line is printed with a failure because the rows share id 5 and the reply alone
  // would not tell them apart.
  for (const Row& row : rows) {
    auto j = run(row.line);
    if (row.error)
      EXPECT_EQ(j["error"], row.error) << row.line;
    else
      EXPECT_EQ(j["ok"], true) << row.line << " " << j.dump();
  }
  // The address is given without 0x and still read as hexadecimal; the reply writes it back with
  // the prefix.
  auto ram = run(R"({"cmd":"read_frame_ram","id":6,"frame":3,"addr":"80010002","len":3})");
  EXPECT_EQ(ram.dump(), R"({"id":6,"ok":true,"frame":3,"addr":"0x80010002","len":3,"hex":"a2a3a4"})");

  // 10 to 209 is 209 - 10 + 1 = 200 frames, exactly the largest request allowed.
  auto range = run(R"({"cmd":"frame_range","id":7,"start":10,"end":209})");
  ASSERT_EQ(range["frames"].size(), 200u);
  EXPECT_EQ(keys_of(range["frames"][0]), "frame,verify,sr,i_stat,pad,");
  // Frames without a record keep their place in the list with available false, so entry k still
  // stands for frame start + k. The quiet frame 220 and the future frame 221 look the same here.
  EXPECT_EQ(run(R"({"cmd":"frame_range","id":8,"start":219,"end":221})")["frames"].dump(),
            R"([{"frame":219,"verify":-1,"sr":"0x00000401","i_stat":"0x00000000","pad":"0xFFFF"},)"
            R"({"frame":220,"available":false},{"frame":221,"available":false}])");
  // A start above the end is an empty list, not an error.
  EXPECT_EQ(run(R"({"cmd":"frame_range","id":9,"start":20,"end":10})")["frames"].dump(), "[]");
  // The largest frame numbers end the loop at once (an int counter wrapped and never did).
  EXPECT_EQ(run(R"({"cmd":"frame_range","id":9,"start":2147483647,"end":2147483647})")["frames"].dump(),
            R"([{"frame":2147483647,"available":false}])");
  // 2147483647 - 2147483600 + 1 = 48 entries, one for each frame though none was recorded.
  EXPECT_EQ(run(R"({"cmd":"frame_timeseries","id":9,"start":2147483600,"end":2147483647})")["ts"].size(), 48u);
  // The time series marks a missing frame with null, where frame_range uses an object with
  // available false.
  auto ts = run(R"({"cmd":"frame_timeseries","id":10,"start":219,"end":220})");
  EXPECT_EQ(keys_of(ts["ts"][0]), "f,v,sr,ist,imk,pad,dc,");
  EXPECT_TRUE(ts["ts"][1].is_null());
  // The recorded frames carry verify -1, which must not count as a failure; frame -1 in the reply
  // means none was found.
  EXPECT_EQ(run(R"({"cmd":"first_failure","id":11})").dump(),
            R"({"id":11,"ok":true,"frame":-1,"message":"no failures found"})");
  // The quiet frame is part of count and newest, so newest can name a frame that get_frame
  // refuses.
  EXPECT_EQ(run(R"({"cmd":"history","id":12})").dump(), R"({"id":12,"ok":true,"count":221,"oldest":0,"newest":220})");
  // This is the number the next frame will get, one above newest.
  EXPECT_EQ(run(R"({"cmd":"frame","id":13})").dump(), R"({"id":13,"ok":true,"frame":221})");

  // Address 0 switches a slot off: slot 0 was active until here. Slot 3 is the highest index
  // accepted.
  run(R"({"cmd":"set_snapshot","id":14,"slot":0,"addr":0})");
  run(R"({"cmd":"set_snapshot","id":14,"slot":3,"addr":"0x1F800000"})");
  EXPECT_EQ(run(R"({"cmd":"get_snapshots","id":15})")["snapshots"].dump(),
            R"([{"slot":0,"addr":"0x00000000","active":0},{"slot":1,"addr":"0x00000000","active":0},)"
            R"({"slot":2,"addr":"0x00000000","active":0},{"slot":3,"addr":"0x1F800000","active":1}])");
}

// The window holds 36000 frames. Recording 0 to 36000 makes 36001, so frame 0 drops out and oldest
// becomes 1, while count goes on counting past the capacity.
TEST_F(FrameCommandsFixture, WindowDropsOldestAfter36001Frames) {
  for (u32 i = 0; i < PSX_FRAME_HISTORY_CAP + 1; ++i) debug_server_record_frame();
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":1,"frame":0})")["error"], "frame not in buffer");
  EXPECT_EQ(run(R"({"cmd":"get_frame","id":1,"frame":1})")["frame"], 1);
  EXPECT_EQ(run(R"({"cmd":"history","id":1})").dump(), R"({"id":1,"ok":true,"count":36001,"oldest":1,"newest":36000})");
}

TEST_F(FrameCommandsFixture, FingerprintListingAndResetOnLoad) {
  for (int i = 0; i < 5; ++i) debug_server_record_frame();
  // Frames 2, 3 and 4 match the filter, and count 2 keeps the first two, so the listing runs from
  // oldest to newest and cuts off the newer end.
  auto fp = run(R"({"cmd":"frame_fingerprint","id":1,"frame_lo":2,"frame_hi":4,"count":2})");
  // Only a lower bound, so the test does not rely on the ring being empty when it starts.
  EXPECT_GE(fp["total"].get<u64>(), 5u);
  ASSERT_EQ(fp["entries"].size(), 2u);
  EXPECT_EQ(keys_of(fp["entries"][0]), "frame,wr,pc,wc,ws,mmio,mc,sp,sc,qc,cyc,");
  EXPECT_EQ(fp["entries"][0]["frame"], 2);
  EXPECT_EQ(fp["entries"][1]["frame"], 3);
  EXPECT_EQ(fp["entries"][0]["wr"], "0x14650fb0739d0383");
  // Arming changes nothing by itself; the ring is emptied when the savestate load is reported on
  // the next line.
  EXPECT_EQ(run(R"({"cmd":"frame_fingerprint","id":2,"reset_on_load":1})").dump(), R"({"id":2,"ok":true,"armed":1})");
  debug_server_note_savestate_loaded();
  auto after = run(R"({"cmd":"frame_fingerprint","id":3})");
  EXPECT_EQ(after["total"], 0);
  EXPECT_EQ(after["available"], 0);
  EXPECT_TRUE(after["entries"].empty());
}

TEST_F(FrameCommandsFixture, RecordFrameArmsAndDumpsFilter) {
  // A negative frame is stored as -1, the value the fixture also uses to disarm the recorder.
  auto armed = run(R"({"cmd":"record_frame","id":1,"frame":-7})");
  EXPECT_EQ(armed.dump(), R"({"id":1,"ok":true,"armed_frame":-1,"cur_frame":0})");
  g_debug_switches.read_watch_lo = 0;
  g_debug_switches.read_watch_hi = 0x200000;
  // No frame has been recorded yet, so frame 0 is the current one and the reads that follow belong
  // to it.
  run(R"({"cmd":"record_frame","id":2,"frame":0})");
  // The hook is called directly with address 4i and value i, giving five events without going
  // through the bus.
  for (u32 i = 0; i < 5; ++i) debug_server_trace_ram_read_watch(i * 4, i);
  g_debug_switches.read_watch_lo = g_debug_switches.read_watch_hi = 0;
  // Offset 1 and count 3 select events 1, 2 and 3 of the five. The field i is the position in the
  // whole recording, hence 1 for the first entry.
  auto dump = run(R"({"cmd":"record_frame_dump","id":3,"offset":1,"count":3})");
  EXPECT_EQ(keys_of(dump), "id,ok,frame,total,overflow,offset,entries,");
  ASSERT_EQ(dump["entries"].size(), 3u);
  EXPECT_EQ(dump["entries"][0]["i"], 1);
  EXPECT_EQ(dump["entries"][0]["kind"], "ramr");
  // The kind filter removes the events, as none of these five is of kind 0.
  EXPECT_EQ(run(R"({"cmd":"record_frame_dump","id":4,"kind":0})")["entries"].size(), 0u);
  // Read-watch events are not I/O reads.
  auto reads = run(R"({"cmd":"record_reads_dump","id":5})");
  // The total counts every recorded event, including those the listing leaves out, so 5 with an
  // empty list is correct.
  EXPECT_EQ(reads["total"], 5);
  EXPECT_TRUE(reads["entries"].empty());
  size_t len = 0;
  const char* text = debug_dispatch_line(R"({"cmd":"record_reads_dump","id":6})", s_commands, &len);
  // Guards the subtraction below: with a shorter reply, len - 3 would wrap or point before the
  // text.
  ASSERT_GT(len, 3u);
  EXPECT_EQ(std::string(text + len - 3, 3), "}\n\n");  // the reply carries an empty line
}

// PSX_RECORD_FRAME and PSX_READ_WATCH are read once at start, so this runs in
// a process of its own; the replies come over a real loopback socket.
TEST(FrameCommandsLoopback, ReadWatchOfFrame100) {
  // The first function prepares the process and the second talks to the server on the given port.
  // Problems are returned as text, and an empty string means there were none.
  debug_loopback_case(
      [] {
        setenv("PSX_RECORD_FRAME", "100", 1);
        setenv("PSX_READ_WATCH", "0x1000,0x1100", 1);
        boot_guest_memory();
        gpu_init();
        sio_init();
        // Static because the recorder reads the registered context at each later frame, after this
        // function has returned.
        static CPUState cpu{};
        debug_server_set_cpu(&cpu);
      },
      [](int port) {
        frame_display_ring_set_enabled(0);
        psx_write_word(0x80001008, 0x11223344);
        // Records frames 0 to 99, so the reads that follow fall in frame 100, the armed one.
        for (int f = 0; f < 100; ++f) debug_server_record_frame();
        psx_read_word(0x80001008);
        // Physical 0x601008 less three times 0x200000 is 0x1008, so this read must be logged at
        // the same address as the one before.
        psx_read_word(0xA0601008);  // a mirror of the 2 MiB RAM
        psx_read_word(0x80002000);  // outside the range
        // Ends frame 100, so the next read comes too late and the total stays at 2.
        debug_server_record_frame();
        psx_read_word(0x80001008);  // frame 101
        std::string failure;
        const std::string reply = test_support::debug_request_polled(port, "{\"cmd\":\"record_frame_dump\",\"id\":9}\n");
        // With exceptions off, a malformed reply parses to a discarded value, which the is_object
        // test then reports.
        auto j = nlohmann::ordered_json::parse(reply, nullptr, false);
        if (!j.is_object() || j["frame"] != 100 || j["total"] != 2 || j["entries"].size() != 2)
          failure = "dump: " + reply;
        else
          for (auto& e : j["entries"])
            if (e["kind"] != "ramr" || e["addr"] != "0x00001008" || e["val"] != "0x11223344" || e["pc"] != "0x00000000")
              failure = "entry: " + e.dump();
        // Only the ok flag is checked here; the contents of these replies are covered by the tests
        // above.
        for (const char* line : {R"({"cmd":"get_frame","id":1,"frame":100})", R"({"cmd":"frame_range","id":2,"start":0,"end":5})",
                                 R"({"cmd":"frame_fingerprint","id":3,"count":3})", R"({"cmd":"history","id":4})"}) {
          const std::string r = test_support::debug_request_polled(port, std::string(line) + "\n");
          auto p = nlohmann::json::parse(r, nullptr, false);
          if (!p.is_object() || p["ok"] != true) failure += std::string(" ") + line + " -> " + r;
        }
        return failure;
      });
}

}  // namespace
