// Overlay autocapture through its real partners: the capture store writes
// the periodic captures, the code provider runs /bin/sh compile commands,
// and the host frame count and the millisecond clock are the test's.
// The tests run in file order: the capture latch is set once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interpreter.h"
#include "dyncode/compile_run_support.h"
#include "dyncode/overlay_autocompile.h"
#include "dyncode/overlay_capture.h"
#include "frontend/frontend_hooks.h"
#include "support/guest_machine.h"
#include "support/power_on_devices.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

u64 s_now = 5000000;
int fake_clock(u64* ms) {
  *ms = s_now;
  return 1;
}

constexpr u32 kCodeOffset = 0x30000;

struct Gates {
  int started, writer, pending, retries, provider_pending, attempts;
};
Gates gates() {
  Gates g{};
  overlay_autocapture_get_gates(&g.started, &g.writer, &g.pending, &g.retries, &g.provider_pending, &g.attempts);
  return g;
}
int triggers() {
  int t = 0;
  overlay_autocapture_get_status(nullptr, &t, nullptr);
  return t;
}
std::pair<int, int> futility() {
  int m = 0, skips = 0;
  overlay_autocapture_get_futility(&m, &skips);
  return {m, skips};
}

void tick_at(u64 frame) {
  s_frame_count = frame;
  overlay_autocapture_tick();
}

// Waits (without a tick) until the periodic writer has finished.
bool wait_written() {
  for (int i = 0; i < 2000; ++i) {
    if (gates().writer == AUTOCAPTURE_WRITER_WRITTEN) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}


// New bytes at the captured place: a capture no compile has seen yet.
void fresh_code() { memory_get_ram_ptr()[kCodeOffset] ^= 0xFF; }

// Interpreter activity since the last sample, over the same code each time.
void press(u64 dispatches) {
  g_dirty_window_dispatches += dispatches;
  g_dirty_ram_exec_pc_bitmap[kCodeOffset / 128] |= 1u;
  g_dirty_ram_dispatch_pc_bitmap[kCodeOffset / 128] |= 1u;
}

class AutocaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_machine = new GuestMachine();
    s_machine->boot();
    power_on_devices();
    s_dir = new test_support::TempDir("autocapture");
    autocompile_set_clock(fake_clock);
  }
  static void TearDownTestSuite() {
    autocompile_shutdown();
    autocompile_configure("", "");
    autocompile_set_cache_paths(nullptr, nullptr);
    autocompile_set_clock(nullptr);
    overlay_autocapture_set_enabled(0);
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_set_enabled(0);
    fntrace_restore_game_started(0);
    delete s_dir;
    delete s_machine;
  }
  void SetUp() override {
    ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
    overlay_capture_set_enabled(1);
    overlay_autocapture_set_enabled(1);
    autocompile_set_cache_paths(s_dir->str("cache").c_str(), store().c_str());
  }
  static std::string store() { return s_dir->str("overlay_captures.json"); }
  // A frame far past every interval and back-off left by an earlier step.
  static u64 fresh_frame() { return s_frame += 1000000; }
  static GuestMachine* s_machine;
  static test_support::TempDir* s_dir;
  static u64 s_frame;
};
GuestMachine* AutocaptureTest::s_machine = nullptr;
test_support::TempDir* AutocaptureTest::s_dir = nullptr;
u64 AutocaptureTest::s_frame = 1000;

TEST_F(AutocaptureTest, DisabledUntilTheFirstTransferAfterTheStart) {
  ASSERT_EQ(overlay_capture_game_started(), 0u) << "runs first";
  fntrace_restore_game_started(1);
  press(1000);
  tick_at(fresh_frame());
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
  std::vector<u8> bytes(0x100, 0x5C);
  ASSERT_EQ(dma_host_cdrom_write(0x1000, bytes.data(), 0x100, -1), 1);
  ASSERT_EQ(overlay_capture_game_started(), 1u);
  overlay_autocapture_set_enabled(0);
  tick_at(fresh_frame());
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled") << "switched off";
  overlay_autocapture_set_enabled(1);
  tick_at(fresh_frame());  // the first sample sees all the activity so far
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
  EXPECT_NE(gates().writer, AUTOCAPTURE_WRITER_IDLE);
  ASSERT_TRUE(wait_written());
  tick_at(s_frame + 1);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  EXPECT_EQ(gates().provider_pending, 1) << "no command: the request waits";
  // Each refused request waits min(6 x attempts, 60) frames for the next.
  u64 frame = s_frame + 1;
  for (int attempts = 1; attempts <= 12; ++attempts) {
    SCOPED_TRACE(attempts);
    ASSERT_EQ(gates().attempts, attempts);
    const u64 due = frame + u64(std::min(6 * attempts, 60));
    tick_at(due - 1);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
    EXPECT_EQ(gates().attempts, attempts);
    tick_at(frame = due);
  }
  s_frame = frame;
  overlay_autocapture_shutdown();
}

TEST_F(AutocaptureTest, AQuietInterpreterNeverCaptures) {
  // Clear the provider hand-off left by the last step: a futile check needs
  // a request first, so start from a configured provider that succeeds.
  autocompile_configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'", nullptr);
  tick_at(fresh_frame());
  ASSERT_TRUE(compile_run::finish());
  ASSERT_EQ(gates().provider_pending, 0);
  const int t0 = triggers();
  u64 frame = fresh_frame();
  for (int i = 0; i < 20; ++i) {
    g_dirty_window_dispatches += 127;
    g_dirty_ram_insns_run += 99999;
    tick_at(frame += 120);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_EQ(gates().writer, AUTOCAPTURE_WRITER_IDLE);
    u64 pressure = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &pressure);
    EXPECT_EQ(pressure, 127u);
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 99999u);
    tick_at(frame + 1);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
  }
  EXPECT_EQ(triggers(), t0);
}

// 128 dispatches capture; the written capture is what the compile command
// is pointed at; while the provider is busy the capture waits for it.
TEST_F(AutocaptureTest, ACaptureReachesTheProviderAfterItsBusyRun) {
  const fs::path seen = s_dir->path() / "seen.txt";
  const fs::path release = s_dir->path() / "release";
  autocompile_configure(("ls \"$PSX_OVERLAY_CAPTURES.d\" > '" + seen.string() +
                         "'; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'")
                            .c_str(),
                        nullptr);
  fs::remove_all(store() + ".d");
  fresh_code();
  u64 frame = fresh_frame();
  tick_at(frame);  // the sample base
  press(128);
  tick_at(frame += 120);
  ASSERT_NE(gates().writer, AUTOCAPTURE_WRITER_IDLE);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[kCodeOffset / 128], 0u) << "the next sample measures new activity";
  // A run of another caller keeps the provider busy.
  autocompile_configure(("while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done; ls \"$PSX_OVERLAY_CAPTURES.d\" > '" +
                         seen.string() + "'; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'")
                            .c_str(),
                        nullptr);
  ASSERT_EQ(autocompile_request(), 1);
  const int t0 = triggers();
  ASSERT_TRUE(wait_written());
  tick_at(++frame);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  tick_at(++frame);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
  press(1000);
  tick_at(frame += 1000);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending") << "no new sample while it waits";
  EXPECT_EQ(triggers(), t0);
  std::ofstream(release) << "";
  ASSERT_TRUE(compile_run::finish());
  fs::remove(seen);
  tick_at(++frame);
  EXPECT_EQ(triggers(), t0 + 1);
  EXPECT_EQ(gates().provider_pending, 0);
  ASSERT_TRUE(compile_run::finish());
  // The command saw the one capture written, by its hash.
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(store() + ".d")) copies.push_back(e.path().filename().string());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(test_files::read_text(seen), copies[0] + "\n");
}

// The same capture again with no new native function: futile skips, and the
// pause before the next capture doubles up to 64 x 300 frames.
TEST_F(AutocaptureTest, FutileCapturesBackOff) {
  autocompile_configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'", nullptr);
  fresh_code();
  u64 frame = fresh_frame();
  // One capture that does get compiled, then the same bytes again and again.
  int expected_mult = 1;
  for (int round = 0; round < 9; ++round) {
    SCOPED_TRACE(round);
    const auto before = futility();
    const int t0 = triggers();
    press(128);
    tick_at(frame += 120);
    ASSERT_NE(gates().writer, AUTOCAPTURE_WRITER_IDLE) << overlay_autocapture_gate_name();
    ASSERT_TRUE(wait_written());
    tick_at(++frame);
    const u64 decided = frame;
    ASSERT_TRUE(compile_run::finish());
    const auto after = futility();
    if (round == 0) {
      EXPECT_EQ(triggers(), t0 + 1);
      EXPECT_EQ(after.first, 1);
      frame = decided + 300;  // the plain rate limit
      continue;
    }
    expected_mult = expected_mult < 64 ? expected_mult * 2 : 64;
    EXPECT_EQ(triggers(), t0) << "the same hash is not sent again";
    EXPECT_EQ(after.second, before.second + 1);
    ASSERT_EQ(after.first, expected_mult);
    // The next capture waits multiplier x 300 frames (the clock stands still).
    press(128);
    tick_at(decided + u64(expected_mult) * 300 - 1);
    EXPECT_EQ(gates().writer, AUTOCAPTURE_WRITER_IDLE) << "held by the back-off";
    frame = decided + u64(expected_mult) * 300;
  }
}

// A periodic write that fails is retried after 6, 12 ... frames; at the end
// the capture store queues it for its own writer, which then succeeds.
TEST_F(AutocaptureTest, AFailedWriteIsRetriedAndPreservedAtShutdown) {
  const fs::path folder = s_dir->path() / "later";
  const std::string late_store = (folder / "s.json").string();
  ASSERT_EQ(overlay_capture_set_path(late_store.c_str()), 1);
  autocompile_configure("", nullptr);
  u64 frame = fresh_frame();
  tick_at(frame);
  press(128);
  g_dirty_ram_exec_pc_bitmap[0x40000 / 128] |= 2u;  // other bytes than before
  tick_at(frame += 120);
  ASSERT_TRUE(wait_written());
  tick_at(++frame);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  Gates g = gates();
  EXPECT_EQ(g.pending, 1);
  EXPECT_EQ(g.retries, 1);
  for (u32 count = 1; count <= 3; ++count) {
    SCOPED_TRACE(count);
    const u64 due = frame + 6 * count;
    tick_at(due - 1);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-retry");
    EXPECT_EQ(gates().writer, AUTOCAPTURE_WRITER_IDLE);
    tick_at(due);
    ASSERT_NE(gates().writer, AUTOCAPTURE_WRITER_IDLE);
    ASSERT_TRUE(wait_written());
    tick_at(frame = due);
    EXPECT_EQ(gates().retries, int(count + 1));
  }
  fs::create_directories(folder);
  overlay_autocapture_shutdown();
  EXPECT_EQ(gates().pending, 1) << "the autocapture stop keeps a snapshot awaiting its retry";
  overlay_capture_wait_pending();
  EXPECT_EQ(gates().pending, 0);
  EXPECT_TRUE(fs::exists(late_store)) << "written by the preserve writer";
  ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
}

}  // namespace
