// A save state on a medium that stalls: the game goes on while the save
// waits on the writer thread, the wait is said on screen, "Saved" comes only
// once the file is on the medium, a load of the slot being written gets the
// state just saved, two saves wait in turn, and the session's end waits only
// its bound. The stand-in for the stalled medium holds each save on the
// writer at its folder check or before its sync, and holds the emulation
// thread's own reads of the slots' files (the menu's listing, a load's file)
// while it holds a save: any of them made while a save waits stops the
// frames, and the stand-in's watchdog tells.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boot_state_fixture.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "frontend/host_osd.h"
#include "state/savestate_slots.h"
#include "state/savestate_writer.h"
#include "state/netplay_hooks.h"
#include "state/savestate_hooks.h"
#include "support/overlay_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace {
std::mutex s_medium_mu;
std::condition_variable s_medium_answers;
bool s_medium_held = false;  // guarded by s_medium_mu
std::atomic<int> s_slot_reads{0};

// A read of the slots' folder from the emulation thread: on the held medium
// it waits with the medium.
void read_on_the_medium() {
  ++s_slot_reads;
  std::unique_lock<std::mutex> lock(s_medium_mu);
  s_medium_answers.wait(lock, [] { return !s_medium_held; });
}

void hold_the_medium(SaveStateHold at) {
  {
    std::lock_guard<std::mutex> lock(s_medium_mu);
    s_medium_held = at != SaveStateHold::None;
  }
  s_medium_answers.notify_all();
  savestate_writer_hold(at);
}
}  // namespace

extern "C" int __real_savestate_read_thumb(int slot, u32* pixels, int width, int height);
extern "C" int __wrap_savestate_read_thumb(int slot, u32* pixels, int width, int height) {
  read_on_the_medium();
  return __real_savestate_read_thumb(slot, pixels, width, height);
}
extern "C" int __real_savestate_slot_mtime(int slot, s64* out_time);
extern "C" int __wrap_savestate_slot_mtime(int slot, s64* out_time) {
  read_on_the_medium();
  return __real_savestate_slot_mtime(slot, out_time);
}
extern "C" int __real_boot_state_load(const char* path, u32 bios_word, u32 game_word, CPUState* ctx);
extern "C" int __wrap_boot_state_load(const char* path, u32 bios_word, u32 game_word, CPUState* ctx) {
  read_on_the_medium();
  return __real_boot_state_load(path, bios_word, game_word, ctx);
}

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

// Holds the writer's saves at `at` (and the emulation thread's reads of the
// slots' files) from now until released, or until the stall's time has
// passed (so a save that stopped the game ends the test instead of hanging
// it); `lapsed` tells which.
class StalledMedium {
 public:
  explicit StalledMedium(SaveStateHold at = SaveStateHold::Sync) {
    hold_the_medium(at);
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      if (!done_cv_.wait_for(lock, kStall, [this] { return done_; })) lapsed = true;
      hold_the_medium(SaveStateHold::None);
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
    hold_the_medium(SaveStateHold::None);
    psx_savestate_menu_set_state(0, 0);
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
  // A load of slot through the interrupt check's poll: the game's RAM probe
  // as the loaded state left it, 0 when nothing was loaded.
  u8 load_through_poll(int slot) {
    memory_get_ram_ptr()[kRamProbe] = 0x99;
    EXPECT_EQ(savestate_request_load(slot), 1);
    return poll_a_frame();
  }
  u8 poll_a_frame() {
    s_ram_seen = 0;
    machine.m.ctx.pc = kPoller;
    psx_scheduler_run(&machine.m.ctx);
    return s_ram_seen;
  }
  std::vector<u32> menu_image() {
    const u32* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    return px ? std::vector<u32>(px, px + size_t(w) * size_t(h)) : std::vector<u32>();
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
  EXPECT_EQ(load_through_poll(2), 0x22);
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
    testing::internal::CaptureStdout();
    const u8 seen = load_through_poll(slot);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen, probe) << slot;
  }
}

// A save waiting for the medium is its file, the slot of one disc: another
// disc's save of the same slot number waits in turn rather than taking its
// place, and a load after a disc swap never gets the other disc's state.
TEST_F(SaveStateWriter, AWaitingSaveIsItsDiscsFile) {
  testing::internal::CaptureStdout();
  {
    StalledMedium medium;
    savestate_set_disc_scope(2);
    save(0, 0x20);  // on the writer, held at its sync
    save(2, 0x23);  // disc 2's slot 3, waiting
    savestate_set_disc_scope(1);
    save(2, 0x13);  // disc 1's slot 3, waiting too
    EXPECT_FALSE(medium.lapsed);
    medium.release();
    ASSERT_EQ(savestate_writes_flush(), 1);
  }
  for (const auto& [disc, probe] : {std::pair<int, u8>{1, 0x13}, {2, 0x23}}) {
    SCOPED_TRACE(disc);
    savestate_set_disc_scope(disc);
    ASSERT_EQ(savestate_slot_exists(2), 1) << "both files are on the medium";
    EXPECT_EQ(load_through_poll(2), probe);
  }

  // Slot 3 saved on disc 1 while the medium stalls, then disc 2 in the
  // drive: its slot 3 is its own file, loaded once the medium answers.
  StalledMedium medium;
  savestate_set_disc_scope(1);
  save(2, 0x14);
  savestate_set_disc_scope(2);
  EXPECT_EQ(load_through_poll(2), 0) << "disc 1's waiting state is not disc 2's slot 3";
  EXPECT_EQ(osd(), "Loading slot 3: waiting for the medium");
  EXPECT_FALSE(medium.lapsed);
  medium.release();
  ASSERT_EQ(savestate_writes_flush(), 1);
  EXPECT_EQ(poll_a_frame(), 0x23) << "disc 2's own slot 3";
  savestate_set_disc_scope(1);
  EXPECT_EQ(load_through_poll(2), 0x14);
  savestate_set_disc_scope(0);
  testing::internal::GetCapturedStdout();
}

// A disc swapped while a save waits for the medium: the save's line names the
// file written, the first disc's, not the one in the drive now.
TEST_F(SaveStateWriter, TheSaveLineNamesTheFileWrittenAfterADiscSwap) {
  savestate_set_disc_scope(1);
  char first_disc[600];
  ASSERT_EQ(savestate_slot_path(3, first_disc, sizeof first_disc), 1);
  StalledMedium medium;
  testing::internal::CaptureStdout();
  save(3, 0x33);
  savestate_set_disc_scope(2);
  char second_disc[600];
  ASSERT_EQ(savestate_slot_path(3, second_disc, sizeof second_disc), 1);
  ASSERT_STRNE(first_disc, second_disc);
  medium.release();
  ASSERT_EQ(savestate_writes_flush(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(" -> ") + first_disc + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(second_disc), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(first_disc));
  EXPECT_FALSE(fs::exists(second_disc));
  savestate_set_disc_scope(0);
}

// A save still waiting after its stall time is said again, with how long;
// the session's end waits for it only its bound, and says on standard error
// that the slot is not saved.
TEST_F(SaveStateWriter, TheEndWaitsItsBoundForASaveStillWaiting) {
  StalledMedium medium;
  s_slot_reads = 0;
  testing::internal::CaptureStdout();
  save(7, 0x77);
  EXPECT_EQ(osd(), "Saving slot 8: waiting for the medium");
  const auto said_at = std::chrono::steady_clock::now();
  // A load that needs the medium meanwhile waits with the save, as long as
  // the save's stall is said, then is refused with why.
  EXPECT_EQ(load_through_poll(1), 0);
  const auto load_asked = std::chrono::steady_clock::now();
  EXPECT_EQ(osd(), "Loading slot 2: waiting for the medium");
  EXPECT_EQ(poll_a_frame(), 0);
  EXPECT_EQ(savestate_take_load_failed(), 0);
  while (std::chrono::steady_clock::now() - said_at < std::chrono::milliseconds(kSaveStateStalledMs + 100)) {
    savestate_writes_poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  savestate_writes_poll();
  EXPECT_EQ(osd(), "Saving slot 8: the medium has not answered for 3 s");
  std::this_thread::sleep_until(load_asked + std::chrono::milliseconds(kSaveStateStalledMs + 50));
  EXPECT_EQ(poll_a_frame(), 0);
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(osd(), "Load failed slot 2: the medium has not answered");
  EXPECT_EQ(s_slot_reads, 0) << "the load's file was not read on the held medium";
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

// The folder check is the writer's too: a medium that does not answer it
// stops no frame; the folder is made on first use there, and a refusal is
// said with its reason once the medium answers.
TEST_F(SaveStateWriter, TheFolderCheckWaitsOnTheWriterAndSaysItsRefusal) {
  enum Medium { kCardsGone, kMediumGone, kFileInTheWay };
  struct Row {
    const char* what;
    Medium medium;
    const char* said;
  };
  const Row rows[] = {
      {"the folder made on first use", kCardsGone, "Saved slot 4"},
      {"its medium gone", kMediumGone, "Save failed slot 4: its folder is gone"},
      {"a file where the folder goes", kFileInTheWay, "Save failed slot 4: Not a directory"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path stick = dir.path() / ("stick" + std::to_string(n++));
    const fs::path root = stick / "cards";
    fs::create_directories(root);
    savestate_configure(root.c_str(), machine.bios(), kGameWord, "openbios", 1);
    fs::remove_all(r.medium == kMediumGone ? stick : root);
    if (r.medium == kFileInTheWay) std::ofstream(root) << "card";
    const bool saved = r.medium == kCardsGone;

    StalledMedium medium(SaveStateHold::FolderCheck);
    testing::internal::CaptureStdout();
    save(3, 0x44);
    EXPECT_FALSE(medium.lapsed) << "the poll returned while the medium held the folder check";
    EXPECT_EQ(osd(), "Saving slot 4: waiting for the medium");
    EXPECT_FALSE(fs::is_directory(root)) << "nothing was made on the game thread";
    medium.release();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_writes_flush(), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(osd(), r.said);
    EXPECT_EQ(savestate_slot_exists(3), saved ? 1 : 0);
    EXPECT_EQ(fs::is_directory(root / "openbios"), saved);
    if (!saved) EXPECT_NE(said.find("savestate: slot 3 not saved, folder " + (root / "openbios").string()), std::string::npos) << said;
    if (r.medium == kMediumGone) EXPECT_FALSE(fs::exists(stick)) << "nothing under the bare mount point";
  }
}

// While a save waits for the medium, the menu shows the slots as it last
// read them and reads them again once the medium answers; its "empty slot"
// check waits for the load; a load from the medium waits for the save and
// then loads.
TEST_F(SaveStateWriter, TheMenuAndLoadsLeaveTheMediumAloneWhileASaveWaits) {
  testing::internal::CaptureStdout();
  save(0, 0x10);
  ASSERT_EQ(savestate_writes_flush(), 1);
  psx_savestate_menu_set_state(1, 3);
  s_slot_reads = 0;
  menu_image();
  EXPECT_GT(s_slot_reads, 0);
  EXPECT_EQ(savestate_slot_known_empty(3), 1);
  EXPECT_EQ(savestate_slot_known_empty(0), 0);
  // Slot 4's card is the middle one, selected.
  const int date_x = 306, date_y = 58 + 114 + 42;
  constexpr u32 kSelectedDate = 0xFFFFFFFF;

  StalledMedium medium(SaveStateHold::FolderCheck);
  save(3, 0x33);
  s_slot_reads = 0;
  psx_savestate_menu_set_state(1, 4);
  menu_image();
  psx_savestate_menu_set_state(1, 3);
  const std::vector<u32> held = menu_image();
  EXPECT_FALSE(medium.lapsed) << "the menu's listing waited on the held medium";
  EXPECT_TRUE(overlay_text::has_text(held, 640, 480, date_x, date_y, "NEW SLOT", kSelectedDate))
      << "the listing as last read";
  // Another disc's slots are other files: the listing kept is not theirs.
  savestate_set_disc_scope(2);
  psx_savestate_menu_note_slots_changed();
  EXPECT_TRUE(overlay_text::has_text(menu_image(), 640, 480, date_x, date_y, "WAITING FOR THE MEDIUM", kSelectedDate));
  savestate_set_disc_scope(0);
  EXPECT_EQ(savestate_slot_known_empty(5), 0) << "not known while the save waits";
  EXPECT_EQ(load_through_poll(0), 0) << "the load waits for the medium";
  EXPECT_EQ(osd(), "Loading slot 1: waiting for the medium");
  EXPECT_EQ(poll_a_frame(), 0);
  EXPECT_EQ(savestate_take_load_failed(), 0);
  EXPECT_EQ(s_slot_reads, 0);
  EXPECT_FALSE(medium.lapsed);

  medium.release();
  ASSERT_EQ(savestate_writes_flush(), 1);
  EXPECT_EQ(osd(), "Saved slot 4");
  EXPECT_FALSE(overlay_text::has_text(menu_image(), 640, 480, date_x, date_y, "NEW SLOT", kSelectedDate))
      << "read again once the medium answered";
  EXPECT_GT(s_slot_reads, 0);
  EXPECT_EQ(savestate_slot_known_empty(5), 1);
  EXPECT_EQ(poll_a_frame(), 0x10) << "the waiting load loads once the save has ended";
  testing::internal::GetCapturedStdout();
}

}  // namespace
