// The control debug commands over a real loopback socket: pad input
// injection read back through the exported getters as a frame would, the
// route's limits and refusals, turbo, save states queued into real slots in a
// temporary folder (and the netplay host and guest paths), the removed
// run-control commands, and quit ending a small server process.
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "debug/debug_input_override.h"
#include "debug/debug_server.h"
#include "debug/polled_server.h"
#include "debug/debug_server_hooks.h"
#include "debug/session_debug_hooks.h"
#include "state/boot_state_fixture.h"
#include "state/savestate_slots.h"
#include "state/savestate_writer.h"
#include "support/bounded_child.h"
#include "support/debug_client.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
// These flags steer the netplay functions below. With s_netplay_on false the activity and host
// questions go to the real library, so tests that leave it alone see its normal answers.
bool s_netplay_on = false;
bool s_netplay_host = false;
int s_netplay_saves = 0;
}  // namespace

// The netplay interface of this program never has a session: these stand-ins
// play one for the save-state rows.
extern "C" {
// Relies on the linker's wrap option: calls to psx_netplay_active land in the __wrap_ function,
// and the __real_ name reaches the library's own. Both names must keep these exact prefixes, and C
// linkage keeps them unmangled.
int __real_psx_netplay_active(void);
int __wrap_psx_netplay_active(void) { return s_netplay_on ? 1 : __real_psx_netplay_active(); }
int __real_psx_netplay_is_host(void);
int __wrap_psx_netplay_is_host(void) { return s_netplay_on ? int(s_netplay_host) : __real_psx_netplay_is_host(); }
// Has no path to the real library: it counts the request, ignores the slot and reports success, so
// a test can tell whether a save reached netplay.
int __wrap_psx_netplay_request_save(int) {
  ++s_netplay_saves;
  return 1;
}
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using polled_server::error_of;
using polled_server::request;

// Reading the override uses up a frame, so each call here plays the part of one frame's pad read.
// The value -1 means that no override is in force.
std::vector<s32> take_frames(int n) {
  std::vector<s32> out;
  for (int i = 0; i < n; ++i) out.push_back(debug_server_get_input_override());
  return out;
}

// One server serves the whole suite, so input, route and turbo state would carry over between
// tests. The reset runs both before and after each test to prevent that.
class ControlCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    polled_server::start();
  }
  static void TearDownTestSuite() { polled_server::stop(); }
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    request(R"({"cmd":"clear_input","id":1})");
    // clear_input keeps the stored route steps, so the route needs its own clear command.
    request(R"({"cmd":"input_route_clear","id":1})");
    request(R"({"cmd":"turbo","id":1,"enabled":0})");
    s_netplay_on = s_netplay_host = false;
    s_netplay_saves = 0;
  }
};

TEST_F(ControlCommands, PressCountsDownAndFramesZeroHolds) {
  // Without a frames key the press lasts two reads: the first leaves override_frames at 1, the
  // second still returns 16 and the third returns -1.
  EXPECT_EQ(request(R"({"cmd":"press","id":5,"buttons":16})"), json::parse(R"({"id":5,"ok":true})"));
  EXPECT_EQ(debug_server_get_input_override(), 16);
  const json status = request(R"({"cmd":"pad_status","id":6})");
  EXPECT_EQ(status["override"], 16);
  EXPECT_EQ(status["override_frames"], 1);
  EXPECT_TRUE(status["slot0"].contains("sticks"));
  EXPECT_EQ(status["pad"], status["slot0"]["buttons"]);
  EXPECT_EQ(take_frames(2), (std::vector<s32>{16, -1}));

  // Zero frames means no countdown: the word stays until clear_input removes it.
  request(R"({"cmd":"press","id":7,"buttons":32,"frames":0})");
  EXPECT_EQ(take_frames(5), (std::vector<s32>(5, 32)));
  request(R"({"cmd":"clear_input","id":8})");
  EXPECT_EQ(debug_server_get_input_override(), -1);
}

// Covers a route's whole life: filling, playing to its end, stopping part-way, replaying and
// clearing.
TEST_F(ControlCommands, RoutePlaysEachStepItsFramesThenEnds) {
  EXPECT_EQ(request(R"({"cmd":"input_route_append","id":1,"frames":3,"buttons":16})")["steps"], 1);
  EXPECT_EQ(request(R"({"cmd":"input_route_append","id":1,"frames":2,"buttons":"0x20"})")["steps"], 2);
  // A held word does not survive the start and does not count down during it.
  request(R"({"cmd":"set_input","id":1,"buttons":"ffff"})");
  const json start = request(R"({"cmd":"input_route_start","id":2})");
  EXPECT_EQ(start["steps"], 2);
  EXPECT_TRUE(start.contains("start_frame"));
  EXPECT_EQ(error_of(request(R"({"cmd":"input_route_append","id":3,"frames":1,"buttons":1})")),
            "input route is active");
  // Three frames of 0x10 and two of 0x20 make five reads, and the sixth finds no override. The
  // held word ffff does not come back once the route ends.
  EXPECT_EQ(take_frames(6), (std::vector<s32>{0x10, 0x10, 0x10, 0x20, 0x20, -1}));
  // A finished route keeps its steps, with the index one past the last of them, so it can be
  // started again without being refilled.
  EXPECT_EQ(request(R"({"cmd":"input_route_status","id":4})"),
            json::parse(R"({"id":4,"ok":true,"active":false,"steps":2,"index":2,"remaining":0})"));

  // Stopped part-way, a route starts again from its first step.
  request(R"({"cmd":"input_route_start","id":5})");
  EXPECT_EQ(take_frames(1), (std::vector<s32>{0x10}));
  request(R"({"cmd":"input_route_stop","id":6})");
  // Stopping moves the index back to 0 at once, before any new start.
  EXPECT_EQ(request(R"({"cmd":"input_route_status","id":7})")["index"], 0);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  request(R"({"cmd":"input_route_start","id":8})");
  EXPECT_EQ(take_frames(4), (std::vector<s32>{0x10, 0x10, 0x10, 0x20}));
  request(R"({"cmd":"clear_input","id":9})");
  // clear_input leaves both steps stored. After input_route_clear there are none, and a start is
  // refused.
  EXPECT_EQ(request(R"({"cmd":"input_route_status","id":10})")["steps"], 2);
  request(R"({"cmd":"input_route_clear","id":11})");
  EXPECT_EQ(error_of(request(R"({"cmd":"input_route_start","id":12})")), "input route is empty");
}

TEST_F(ControlCommands, RouteAppendRefusals) {
  // The frame count is checked before the buttons: the first row has both wrong and gets the
  // frames error. The last row is accepted, and its step, 65535, becomes the first of the route
  // that is filled up below.
  struct Row {
    const char* line;
    const char* error;
  } rows[] = {
      {R"({"cmd":"input_route_append","id":1,"frames":0,"buttons":65536})", "frames must be positive"},
      {R"({"cmd":"input_route_append","id":1,"frames":-1,"buttons":1})", "frames must be positive"},
      {R"({"cmd":"input_route_append","id":1,"buttons":1})", "frames must be positive"},
      {R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":65536})", "buttons must be a 16-bit pad word"},
      {R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":-1})", "buttons must be a 16-bit pad word"},
      {R"({"cmd":"input_route_append","id":1,"frames":1})", "buttons must be a 16-bit pad word"},
      {R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":65535})", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(error_of(request(r.line)), r.error) << r.line;

  // 4096 steps fit (the row above made one); the 4097th does not. The bulk
  // goes through the dispatch: the socket adds nothing to counting.
  for (u32 i = 1; i < kDebugInputRouteMax; ++i) {
    size_t len = 0;
    debug_dispatch_line(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":2})", s_commands, &len);
  }
  EXPECT_EQ(request(R"({"cmd":"input_route_status","id":2})")["steps"], kDebugInputRouteMax);
  EXPECT_EQ(error_of(request(R"({"cmd":"input_route_append","id":3,"frames":1,"buttons":2})")),
            "input route is full");
  request(R"({"cmd":"input_route_start","id":4})");
  // The first step played is still the 65535 from the table, so neither the 4095 appends nor the
  // refused one displaced it.
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
}

TEST_F(ControlCommands, SetInputHexFormsAndAxes) {
  // A string is read as hex, with or without a prefix, and a bare number as decimal, so all four
  // forms mean 0x1000. Three equal reads also show that set_input holds its word and does not
  // count down.
  for (const char* buttons : {R"("1000")", "4096", R"("0x1000")", R"("0X1000")"}) {
    EXPECT_EQ(error_of(request(std::string(R"({"cmd":"set_input","id":1,"buttons":)") + buttons + "}")), "")
        << buttons;
    EXPECT_EQ(take_frames(3), (std::vector<s32>(3, 0x1000))) << buttons;
  }
  EXPECT_EQ(error_of(request(R"({"cmd":"set_input","id":1})")), "missing buttons");
  // A negative button word is treated like a missing one.
  EXPECT_EQ(error_of(request(R"({"cmd":"press","id":1,"buttons":-1})")), "missing buttons");
  EXPECT_EQ(error_of(request(R"({"cmd":"press","id":1})")), "missing buttons");

  // Starts from a marker value, so the check below proves that the getter wrote the axes.
  u32 axes = 0xDEADBEEF;
  request(R"({"cmd":"set_input","id":1,"buttons":"0","lx":300})");
  const json status = request(R"({"cmd":"pad_status","id":2})");
  // An lx of 300 is limited to 255, and the three axes not given sit at the centre, 128.
  EXPECT_EQ(status["override_axes"], json::parse("[255,128,128,128]"));
  EXPECT_EQ(status["override_axes_valid"], true);
  EXPECT_EQ(debug_server_get_axis_override(&axes), 1);
  // The axes are packed with lx in the lowest byte, followed by ly, rx and ry: 255, 128, 128, 128
  // becomes 0x808080FF.
  EXPECT_EQ(axes, 0x808080FFu);

  // Edges of one axis: 255 kept, 0 kept and valid, -1 centred.
  request(R"({"cmd":"press","id":1,"buttons":1,"lx":255,"ly":0,"rx":-1,"ry":256})");
  EXPECT_EQ(request(R"({"cmd":"pad_status","id":3})")["override_axes"], json::parse("[255,0,128,255]"));

  request(R"({"cmd":"press","id":1,"buttons":1})");
  axes = 7;
  // A press without any axis drops the earlier axis override. The getter then returns 0 and leaves
  // the caller's variable as it was, here 7.
  EXPECT_EQ(debug_server_get_axis_override(&axes), 0);
  EXPECT_EQ(axes, 7u);
  EXPECT_EQ(request(R"({"cmd":"pad_status","id":4})")["override_axes_valid"], false);
}

TEST_F(ControlCommands, TurboKeys) {
  // The enabled key wins when it is 0 or more, and any non-zero value counts as on, so 7 gives 1.
  // A value of -1 counts as absent and lets the on key decide. A JSON true is refused with a
  // message instead of being taken as 1.
  struct Row {
    const char* line;
    const char* error;
    int turbo;
  } rows[] = {
      {R"({"cmd":"turbo","id":1,"enabled":-1,"on":1})", "", 1},
      {R"({"cmd":"turbo","id":1,"enabled":0,"on":1})", "", 0},
      {R"({"cmd":"turbo","id":1,"enabled":7})", "", 1},
      {R"({"cmd":"turbo","id":1,"on":0})", "", 0},
      {R"({"cmd":"turbo","id":1})", "missing enabled", 0},
      {R"({"cmd":"turbo","id":1,"enabled":true})", "enabled: true is no whole number from -2147483648 to 2147483647", 0},
      {R"({"cmd":"turbo","id":1,"enabled":-1,"on":-1})", "missing enabled", 0},
  };
  for (const Row& r : rows) {
    // Each row starts with turbo off, so the 0 expected after a refusal shows that the refused
    // command changed nothing.
    request(R"({"cmd":"turbo","id":1,"enabled":0})");
    const json reply = request(r.line);
    EXPECT_EQ(error_of(reply), r.error) << r.line;
    // A refusal has no enabled value to compare, but the getter and turbo_state are checked for
    // those rows too.
    if (!*r.error) {
      EXPECT_EQ(reply["enabled"], r.turbo) << r.line;
    }
    EXPECT_EQ(debug_server_turbo_enabled(), r.turbo) << r.line;
    EXPECT_EQ(request(R"({"cmd":"turbo_state","id":2})")["enabled"], r.turbo) << r.line;
  }
}

TEST_F(ControlCommands, RemovedRunControlCommandsOnlyRefuse) {
  struct Row {
    const char* cmd;
    const char* error;
  } rows[] = {
      {"pause",
       "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
       "synthesizing a snapshot"},
      {"continue", "continue is removed (pause is removed; nothing to resume)"},
      {"step",
       "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
       "synchronously"},
      {"run_to_frame",
       "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
  };
  // The texts are compared in full, so rewording a refusal in the server means changing it here as
  // well.
  for (const Row& r : rows)
    EXPECT_EQ(error_of(request(std::string(R"({"cmd":")") + r.cmd + R"(","id":3})")), r.error) << r.cmd;
}

// Save states into real slots: a booted machine and a guest entry that is a
// safe resume point, as the save-state request tests set them up.
constexpr u32 kPoller = 0xBFC05000;
constexpr u32 kResume = 0xBFC05100;
// Both guest entries share this body, which does no guest work and just sets pc to 0.
void guest_stop(CPUState* ctx) { ctx->pc = 0; }

TEST_F(ControlCommands, SaveStateQueuesIntoRealSlots) {
  test_support::TempDir dir("skarvel-debug-savestate");
  boot_state_test::Machine machine;
  // Leaves the save-state code without a configuration, which the first refusal below depends on.
  savestate_reset_for_session();
  machine.boot();
  TestBackend& b = TestBackend::create("DBGSAVE");
  // Entries are registered by physical address: masking 0xBFC05100 with 0x1FFFFFFF gives
  // 0x1FC05100. The backend has to be built before it can be activated.
  b.rom_identity(machine.m.rom).entry(kPoller & 0x1FFFFFFF, guest_stop).entry(kResume & 0x1FFFFFFF, guest_stop);
  b.build();
  ASSERT_EQ(b.activate(), 1);
  // Resume latches left by earlier work could affect whether the poll below treats its address as
  // a resume point, so they are cleared first.
  psx_irq_clear_resume_latches();
  psx_scheduler_top_level_resume_clear();

  // Not configured yet: the request is refused.
  const std::string refused =
      "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)";
  EXPECT_EQ(error_of(request(R"({"cmd":"savestate","id":1,"slot":3,"op":"save"})")), refused);
  savestate_configure(dir.str().c_str(), machine.bios(), boot_state_test::kGameWord, "openbios", 1);

  // A slot of -1 counts as missing, text in its place is reported as no number, and 12 is one past
  // the last slot. The op must match exactly, so "saved" and "SAVE" are refused.
  struct Row {
    const char* line;
    const char* error;
  } rows[] = {
      {R"({"cmd":"savestate","id":1,"op":"save"})", "missing slot"},
      {R"({"cmd":"savestate","id":1,"slot":-1,"op":"save"})", "missing slot"},
      {R"({"cmd":"savestate","id":1,"slot":"x","op":"save"})", "slot: x is no whole number from -2147483648 to 2147483647"},
      {R"({"cmd":"savestate","id":1,"slot":3})", "missing op"},
      {R"({"cmd":"savestate","id":1,"slot":3,"op":"saved"})", "op must be save|load"},
      {R"({"cmd":"savestate","id":1,"slot":3,"op":"SAVE"})", "op must be save|load"},
      {R"({"cmd":"savestate","id":1,"slot":12,"op":"save"})", refused.c_str()},
      {R"({"cmd":"savestate","id":1,"slot":12,"op":"load"})", refused.c_str()},
  };
  for (const Row& r : rows) EXPECT_EQ(error_of(request(r.line)), r.error) << r.line;
  // None of the refused requests may leave work behind, or the pending count of 1 expected below
  // would prove nothing.
  EXPECT_EQ(savestate_pending(), 0);

  const json before = request(R"({"cmd":"savestate_status","id":2})");
  // An ok here means that the save is queued. The status shows it as pending and slot 3 has no
  // file until the poll runs.
  EXPECT_EQ(request(R"({"cmd":"savestate","id":3,"slot":3,"op":"save"})"),
            json::parse(R"({"id":3,"ok":true,"op":"save","slot":3})"));
  EXPECT_EQ(request(R"({"cmd":"savestate_status","id":4})")["pending"], 1);
  EXPECT_EQ(savestate_slot_exists(3), 0);
  // The context's pc and the address given to the poll must agree, and both are the registered
  // resume entry. The poll is what carries out the queued save.
  machine.m.ctx.pc = kResume;
  testing::internal::CaptureStdout();
  savestate_poll(&machine.m.ctx, kResume);
  // A slow disk may end the save on a later frame; the session's end waits.
  EXPECT_EQ(savestate_writes_flush(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(savestate_slot_exists(3), 1);
  const json after = request(R"({"cmd":"savestate_status","id":5})");
  // The generation goes up by one per finished operation, so a client can tell a new result from
  // an old one that has the same slot and op.
  EXPECT_EQ(after["generation"], before["generation"].get<unsigned>() + 1);
  EXPECT_EQ(after["last_ok"], 1);
  EXPECT_EQ(after["last_op"], "save");
  EXPECT_EQ(after["last_slot"], 3);
  EXPECT_EQ(after["pending"], 0);

  // The last slot is accepted.
  EXPECT_EQ(error_of(request(R"({"cmd":"savestate","id":6,"slot":11,"op":"load"})")), "");

  // The accepted load of slot 11 is still queued. This reset drops it, so that no later poll acts
  // on it after the temporary folder is gone.
  savestate_reset_for_session();
  psx_irq_clear_resume_latches();
  machine.boot();
}

// Plays first a netplay guest and then the host. The guest's save is refused before it reaches
// netplay, so the counter stays at 0, and the host's save raises it to 1.
TEST_F(ControlCommands, SaveStateDuringNetplayIsTheHostsOnly) {
  s_netplay_on = true;
  EXPECT_EQ(error_of(request(R"({"cmd":"savestate","id":1,"slot":2,"op":"save"})")),
            "savestate refused (netplay guest; host-only)");
  EXPECT_EQ(s_netplay_saves, 0);
  s_netplay_host = true;
  EXPECT_EQ(error_of(request(R"({"cmd":"savestate","id":1,"slot":2,"op":"save"})")), "");
  EXPECT_EQ(s_netplay_saves, 1);
  // The inert library refuses a synchronised load.
  EXPECT_EQ(error_of(request(R"({"cmd":"savestate","id":1,"slot":2,"op":"load"})")),
            "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  // A host's save goes through the netplay request and not the local queue, so nothing is pending
  // here after either operation.
  EXPECT_EQ(savestate_pending(), 0);
}

// quit, end to end: a small program serves the debug port as a game would;
// a client's quit gets its ok reply, the process ends with status 0 through
// exit (its at-exit marker is written) and the last-run report names the
// origin.
TEST(ControlQuit, QuitRepliesThenExitsCleanly) {
  test_support::TempDir dir("skarvel-debug-quit");
  // The port is chosen here and handed to both sides, since the client starts trying before the
  // child process exists.
  const int port = test_support::free_loopback_port();
  std::atomic<bool> stop{false};
  std::string reply;
  std::thread client([&] {
    // The child needs time to open its port, so a failed connection is retried every 10 ms. 3000
    // tries take about 30 seconds, which is inside the child's 60-second limit.
    for (int tries = 0; tries < 3000 && !stop.load(); ++tries) {
      const int fd = test_support::debug_connect(port);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      test_support::debug_send(fd, "{\"cmd\":\"quit\",\"id\":42}\n");
      // Reads until the connection closes, so the reply is complete even if it arrives in pieces
      // or just as the process is ending.
      reply = test_support::debug_read_all(fd);
      close(fd);
      return;
    }
  });
  const auto run = test_support::spawn_bounded({DEBUG_QUIT_CHILD, std::to_string(port)}, {}, dir.str(),
                                               dir.str("out.txt"), dir.str("err.txt"), 60000);
  // If the child ended without ever accepting a connection, this stops the retries. The join must
  // come before reply is read, because the client thread writes it without a lock.
  stop.store(true);
  client.join();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(json::parse(reply, nullptr, false), json::parse(R"({"id":42,"ok":true})")) << reply;
  EXPECT_TRUE(fs::exists(dir.path() / "atexit_marker"));
  std::ifstream report(dir.path() / "psx_last_run_report.json");
  // A report that is absent or not JSON parses to a discarded value, which the assertion below
  // turns into a plain test failure instead of an exception.
  const json j = json::parse(report, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["exit_origin"], "tcp_quit");
}

}  // namespace
