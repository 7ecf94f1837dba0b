// A save state on a medium whose sync stalls: the game goes on while the
// save waits on the writer thread, the wait is said on screen, "Saved" comes
// only once the file is on the medium, a load of the slot being written gets
// the state just saved, two saves wait in turn, and the session's end waits
// only its bound. The stand-in for the stalled sync holds each save's file
// before its sync.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "boot_state_fixture.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "frontend/host_osd.h"
#include "state/savestate_slots.h"
#include "state/savestate_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace fs = std::filesystem;
using boot_state_test::kGameWord;
using boot_state_test::Machine;

namespace {

constexpr u32 kPoller = 0xBFC05000;
constexpr u32 kResume = 0xBFC05100;
constexpr u32 kRamProbe = 0x1234;
// How long the stand-in medium leaves its sync unanswered unless the test
// lets it go first.
constexpr auto kStall = std::chrono::seconds(8);

u8 s_ram_seen;

void poller(CPUState* ctx) {
  savestate_poll(ctx, 0);
  ctx->pc = 0;
}
void resume_target(CPUState* ctx) {
  s_ram_seen = memory_get_ram_ptr()[kRamProbe];
  ctx->pc = 0;
}

std::string osd() { return host_osd_message_text(nullptr); }

// Holds the writer's syncs from now until released, or until the stall's
// time has passed (so a save that stopped the game ends the test instead of
// hanging it); `lapsed` tells which.
class StalledMedium {
 public:
  StalledMedium() {
    savestate_writer_hold(true);
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      if (!done_cv_.wait_for(lock, kStall, [this] { return done_; })) lapsed = true;
      savestate_writer_hold(false);
    });
  }
  ~StalledMedium() { release(); }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  std::atomic<bool> lapsed{false};

 private:
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

class SaveStateWriter : public testing::Test {
 protected:
  void SetUp() override {
    savestate_reset_for_session();
    host_osd_reset();
    machine.boot();
    TestBackend& b = TestBackend::create("SAVEWRITER");
    b.rom_identity(machine.m.rom).entry(kPoller & 0x1FFFFFFF, poller).entry(kResume & 0x1FFFFFFF, resume_target);
    b.build();
    ASSERT_EQ(b.activate(), 1);
    psx_irq_clear_resume_latches();
    psx_scheduler_top_level_resume_clear();
    savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
    machine.m.ctx.write_word(0x108, 0);
  }
  void TearDown() override {
    savestate_writer_hold(false);
    savestate_reset_for_session();
    psx_irq_clear_resume_latches();
    machine.boot();
  }
  // A save of slot taken at an interrupt check, the game's RAM probe `probe`.
  void save(int slot, u8 probe) {
    memory_get_ram_ptr()[kRamProbe] = probe;
    machine.m.ctx.pc = kResume;
    ASSERT_EQ(savestate_request_save(slot), 1);
    savestate_poll(&machine.m.ctx, kResume);
  }
  std::string slot_bytes(int slot) {
    char path[600];
    EXPECT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
    return fs::exists(path) ? test_files::read_text(path) : std::string();
  }

  test_support::TempDir dir;
  Machine machine;
};

TEST_F(SaveStateWriter, FramesGoOnWhileTheMediumStallsAndSavedComesWithTheFile) {
  testing::internal::CaptureStdout();
  save(2, 0x11);
  ASSERT_EQ(savestate_writes_flush(), 1);
  EXPECT_EQ(osd(), "Saved slot 3");
  const std::string first = slot_bytes(2);
  ASSERT_FALSE(first.empty());

  StalledMedium medium;
  save(2, 0x22);
  EXPECT_FALSE(medium.lapsed) << "the poll returned while the medium stalled";
  EXPECT_EQ(osd(), "Saving slot 3: waiting for the medium");
  char status[256];
  savestate_status_json(status, sizeof status);
  EXPECT_NE(std::strstr(status, "\"pending\":1"), nullptr) << status;
  // A second save while the first waits: it waits in turn. Made again
  // while it waits, the newer state takes its place.
  save(5, 0x55);
  save(5, 0x56);
  EXPECT_FALSE(medium.lapsed);
  // Frames go on: each one looks at the saves and says nothing is saved yet.
  int frames = 0;
  for (; frames < 120 && !medium.lapsed; ++frames) {
    savestate_writes_poll();
    ASSERT_EQ(osd().rfind("Saving slot", 0), 0u) << osd();
  }
  EXPECT_EQ(frames, 120) << "frames stopped while the medium stalled";
  EXPECT_EQ(slot_bytes(2), first) << "the file on the medium is still the older save";
  EXPECT_EQ(savestate_slot_exists(5), 0);

  // A load of the slot being written gets the state the player just saved.
  memory_get_ram_ptr()[kRamProbe] = 0x99;
  ASSERT_EQ(savestate_request_load(2), 1);
  s_ram_seen = 0;
  machine.m.ctx.pc = kPoller;
  psx_scheduler_run(&machine.m.ctx);
  EXPECT_EQ(s_ram_seen, 0x22);
  EXPECT_FALSE(medium.lapsed);

  medium.release();
  ASSERT_EQ(savestate_writes_flush(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(osd(), "Saved slot 6");
  EXPECT_NE(slot_bytes(2), first);
  EXPECT_EQ(savestate_slot_exists(5), 1);
  savestate_status_json(status, sizeof status);
  EXPECT_NE(std::strstr(status, "\"pending\":0,\"last_ok\":1"), nullptr) << status;

  // The files now on the medium are the newer saves.
  for (const auto& [slot, probe] : {std::pair<int, u8>{2, 0x22}, {5, 0x56}}) {
    memory_get_ram_ptr()[kRamProbe] = 0x99;
    ASSERT_EQ(savestate_request_load(slot), 1);
    s_ram_seen = 0;
    machine.m.ctx.pc = kPoller;
    testing::internal::CaptureStdout();
    psx_scheduler_run(&machine.m.ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_ram_seen, probe) << slot;
  }
}

// A save still waiting after its stall time is said again, with how long;
// the session's end waits for it only its bound, and says on standard error
// that the slot is not saved.
TEST_F(SaveStateWriter, TheEndWaitsItsBoundForASaveStillWaiting) {
  StalledMedium medium;
  testing::internal::CaptureStdout();
  save(7, 0x77);
  EXPECT_EQ(osd(), "Saving slot 8: waiting for the medium");
  const auto said_at = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - said_at < std::chrono::milliseconds(kSaveStateStalledMs + 100)) {
    savestate_writes_poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  savestate_writes_poll();
  EXPECT_EQ(osd(), "Saving slot 8: the medium has not answered for 3 s");
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_writes_flush(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(medium.lapsed) << "the end's wait is bounded";
  EXPECT_NE(said.find("savestate: slot 7 not saved: the medium did not answer in time"), std::string::npos) << said;
  EXPECT_EQ(savestate_slot_exists(7), 0);
  medium.release();
  EXPECT_EQ(savestate_writes_flush(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(osd(), "Saved slot 8");
}

}  // namespace
