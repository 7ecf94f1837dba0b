// The direct-track boot and the developer racers, on the core's own guest
// RAM. The environment is read once before main, so the cases that depend on
// it run in a child: this program started again with the variables set and a
// filter that selects one TitleHooksChild case.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_paths.h"
#include "core/code_tracking.h"
#include "core/memory.h"
#include "core/process_spawn.h"
#include "host/title_hooks.h"
#include "support/synthetic_rom.h"
#include "support/test_paths.h"

namespace {

// Requests a direct race boot or plants overlay words in guest RAM, lets the hook act, and reads
// the RAM back. Fixture cases call the hook's functions and reset the boot record afterwards.
// Environment cases come in pairs: a parent passes variables to run_child and judges the exit
// status and the printed text, while the matching child case checks RAM and skips itself in an
// ordinary run. Cases that wait use poll_until, which makes the passes itself. Offsets count from
// the start of RAM: 0x349D4 is the word the hook's message calls 0x800349D4.
u32 ram_word(u32 offset) {
  const u8* ram = memory_get_ram_ptr();
  return u32(ram[offset]) | u32(ram[offset + 1]) << 8 | u32(ram[offset + 2]) << 16 | u32(ram[offset + 3]) << 24;
}

// Stores the low byte first, whatever the host's byte order. The write goes straight through the
// RAM pointer, so it does not itself mark the page as changed code.
void set_ram_word(u32 offset, u32 value) {
  u8* ram = memory_get_ram_ptr();
  for (int i = 0; i < 4; ++i) ram[offset + i] = static_cast<u8>(value >> (8 * i));
}

u8 ram_byte(u32 offset) { return memory_get_ram_ptr()[offset]; }

std::string boot_path() {
  const char* p = reinterpret_cast<const char*>(memory_get_ram_ptr() + 0x10CFC);
  // The path field is 32 bytes long; the bound keeps the read inside it even when no terminator
  // was written.
  return std::string(p, strnlen(p, 32));
}

bool padded_to_32(const std::string& path) {
  // Starts just after the path: the 17 characters of "cdrom:\ROAD.EXE;1" leave bytes 17 to 31 to
  // be zero.
  for (size_t i = path.size(); i < 32; ++i) {
    if (ram_byte(0x10CFC + static_cast<u32>(i)) != 0) return false;
  }
  return true;
}

// The seven words of the boot patch.
void expect_boot_code() {
  const struct {
    u32 offset, value;
  } words[] = {{0x11768, 0}, {0x11A94, 0x03E00008}, {0x11A98, 0}, {0x11828, 0x28020000},
               {0x1191C, 0}, {0x11A10, 0},          {0x11A14, 0}};
  for (const auto& w : words) EXPECT_EQ(ram_word(w.offset), w.value) << std::hex << w.offset;
}

// Runs passes on this thread until `done` holds or five seconds pass.
template <class Done>
bool poll_until(Done done) {
  // A steady clock keeps the limit at five seconds even if the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    psx_title_hooks_poll(nullptr, 0);
    // Tested once after each pass and not before the first, so a condition that counts its own
    // calls counts passes.
    if (done()) return true;
    std::this_thread::yield();
  }
  return false;
}

class TitleHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the ROM file is written once per process and its path serves each later SetUp.
    static const std::string rom = SyntheticRom().write_file("title_hooks_bios.bin");
    memory_init(rom.c_str());
  }
  void TearDown() override {
    qv_cleanup();
    // The fields are enabled, course, track, players and skater. This is a disabled record, so no
    // request is left over for the next case.
    const DirectTrackBoot initial = {0, 2, 0, 1, 0};
    psx_skarvel_set_direct_track(&initial);
  }
};

struct ChildRun {
  // Stays -1 when the child could not be started or did not exit normally; otherwise it is the
  // exit code.
  int status = -1;
  std::string out;
};

// This program again, one child case selected, with `env` added.
ChildRun run_child(const char* test, const std::vector<std::pair<std::string, std::string>>& env) {
  auto overlay = env;
  overlay.emplace_back("TITLE_HOOKS_CHILD", "1");
  const std::vector<std::string> envp = process_environment_with(overlay);
  ProcessSpawn spawn;
  // /proc/self/exe names the running program itself, so the child is the same build wherever the
  // test was started from.
  spawn.argv = {"/proc/self/exe", std::string("--gtest_filter=TitleHooksChild.") + test};
  // Only a pointer is handed over, so the environment list must stay alive until process_spawn
  // returns.
  spawn.envp = &envp;
  spawn.output = ProcessOutput::kStdoutStderrPipe;
  spawn.search_path = false;
  ChildRun run;
  pid_t pid = 0;
  int fd = -1;
  if (process_spawn(spawn, &pid, &fd) != 0) return run;
  char buf[4096];
  // The pipe is read to its end before the wait. With the order reversed, a child that fills the
  // pipe would block on writing while the parent blocks on waiting.
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(fd);
  int status = 0;
  process_wait(pid, &status);
  // A child killed by a signal gives -1, so a crash cannot pass for exit code 0.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Only the presence of the variable counts, not its value.
bool in_child() { return std::getenv("TITLE_HOOKS_CHILD") != nullptr; }

}  // namespace

TEST_F(TitleHooks, TrackNames) {
  const struct {
    const char* name;
    // Tracks count from 0: the numbers 1 to 3 in a name give 0 to 2, a bonus gives 3, and a name
    // without a number gives 0. A bare digit selects the course instead, with track 0.
    int course, track;
  } rows[] = {
      {"africa", 2, 0}, {"AF1", 2, 0}, {"africa2", 2, 1}, {"af3", 2, 2}, {"africa_bonus", 2, 3},
      {"japan", 3, 0}, {"ja1", 3, 0}, {"jp2", 3, 1}, {"JP3", 3, 2}, {"jpb", 3, 3}, {"japan_bonus", 3, 3},
      {"vegas", 1, 0}, {"LasVegas1", 1, 0}, {"lv2", 1, 1}, {"las_vegas3", 1, 2}, {"vegas_bonus", 1, 3},
      {"la", 0, 0}, {"losangeles1", 0, 0}, {"los_angeles2", 0, 1}, {"la3", 0, 2}, {"los_angeles_bonus", 0, 3},
      {"0", 0, 0}, {"1", 1, 0}, {"2", 2, 0}, {"3", 3, 0},
  };
  for (const auto& r : rows) {
    const u32 before = psx_direct_boot_last_request().count;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_skarvel_parse_direct_track_arg(r.name), 1) << r.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.name;
    const DirectBootRequest req = psx_direct_boot_last_request();
    // Neighbouring rows can want the same result, as "africa" and "AF1" do; the count proves that
    // this name made a request of its own.
    EXPECT_EQ(req.count, before + 1) << r.name;
    EXPECT_EQ(int(req.course), r.course) << r.name;
    EXPECT_EQ(int(req.track), r.track) << r.name;
  }
  for (const char* bad : {"4", "africa4", "jp 3"}) {
    const u32 before = psx_direct_boot_last_request().count;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_skarvel_parse_direct_track_arg(bad), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[trelvan DirectTrack] Unknown track name '") + bad +
                  "'. Supported: africa, japan, vegas, la (or with 1..3)\n");
    EXPECT_EQ(psx_direct_boot_last_request().count, before);
  }
  // An empty or null argument is refused silently, unlike an unknown name.
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_skarvel_parse_direct_track_arg(""), 0);
  EXPECT_EQ(psx_skarvel_parse_direct_track_arg(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TitleHooks, RequestsAreBroughtIntoRange) {
  // Values out of range fall back to defaults and are not clamped to the nearest limit: course 7
  // becomes 2, although 3 is also valid.
  EXPECT_EQ(psx_direct_boot_race_track(7, 9, 20), 1);
  const DirectTrackBoot* b = psx_skarvel_get_direct_track();
  EXPECT_EQ(b->enabled, 1);
  EXPECT_EQ(b->course, 2);
  EXPECT_EQ(b->track, 0);
  EXPECT_EQ(b->skater, 0);
  EXPECT_EQ(b->players, 1);
  EXPECT_EQ(psx_title_hooks_watcher_running(), 1);
  EXPECT_EQ(ram_byte(0x1020B), 2);
}

TEST_F(TitleHooks, EveryBootTargetAndModeCode) {
  struct Want {
    const char* path[2];
    u8 mode[2];
  };
  // Indexed by course, and inside a row by players minus one. Courses 0 and 2 share the same
  // executables and mode codes.
  const Want race[4] = {
      {{"cdrom:\\ROAD.EXE;1", "cdrom:\\ROAD2.EXE;1"}, {1, 4}},
      {{"cdrom:\\NIGHT.EXE;1", "cdrom:\\NIGHT2.EXE;1"}, {3, 6}},
      {{"cdrom:\\ROAD.EXE;1", "cdrom:\\ROAD2.EXE;1"}, {1, 4}},
      {{"cdrom:\\SNOW.EXE;1", "cdrom:\\SNOW2.EXE;1"}, {2, 5}},
  };
  const Want bonus = {{"cdrom:\\ROADB.EXE;1", "cdrom:\\ROADB2.EXE;1"}, {8, 9}};
  const Want snow_bonus = {{"cdrom:\\SNOWB.EXE;1", "cdrom:\\SNOWB2.EXE;1"}, {10, 11}};
  for (int course = 0; course < 4; ++course) {
    for (int track = 0; track < 4; ++track) {
      for (int players = 1; players <= 2; ++players) {
        std::memset(memory_get_ram_ptr() + 0x10CFC, 0xEE, 32);  // padding must be rewritten
        const DirectTrackBoot b = {1, course, track, players, 5};
        psx_skarvel_set_direct_track(&b);
        // Track 3 is the bonus track, and only course 3 has its own bonus executable. Course 3,
        // track 3 with two players therefore wants SNOWB2.EXE and mode 11.
        const Want& w = track == 3 ? (course == 3 ? snow_bonus : bonus) : race[course];
        const std::string label = std::to_string(course) + "/" + std::to_string(track) + "/" + std::to_string(players);
        EXPECT_EQ(boot_path(), w.path[players - 1]) << label;
        EXPECT_TRUE(padded_to_32(w.path[players - 1])) << label;
        EXPECT_EQ(ram_byte(0x1095F), w.mode[players - 1]) << label;
        // This byte is a one-player flag, not a count: 1 for one player, 0 for two.
        EXPECT_EQ(ram_byte(0x10208), players == 1 ? 1 : 0) << label;
        EXPECT_EQ(ram_byte(0x1020A), 5) << label;
        EXPECT_EQ(ram_byte(0x1020B), course) << label;
        EXPECT_EQ(ram_byte(0x10216), track) << label;
        EXPECT_EQ(ram_byte(0x10217), 0) << label;
        expect_boot_code();
      }
    }
  }
  // The boot code's pages are marked as changed code.
  EXPECT_TRUE(dirty_ram_is_dirty(0x11600));
  // The two probes lie outside the patched words, which run from 0x11768 to 0x11A98, so the
  // marking has to reach beyond them.
  EXPECT_TRUE(dirty_ram_is_dirty(0x11BFF));
}

TEST_F(TitleHooks, StoredValuesOutOfRangeAreWrittenInRange) {
  // The record keeps what an outside caller stored; the hook never indexes
  // its tables with it.
  const DirectTrackBoot wild = {1, 7, -3, 9, 99};
  // Unlike psx_direct_boot_race_track, this setter stores the values uncorrected; the fallbacks
  // show up only in what is written to RAM.
  psx_skarvel_set_direct_track(&wild);
  const DirectTrackBoot* b = psx_skarvel_get_direct_track();
  EXPECT_EQ(b->course, 7);
  EXPECT_EQ(b->skater, 99);
  EXPECT_EQ(boot_path(), "cdrom:\\ROAD.EXE;1");
  EXPECT_EQ(ram_byte(0x1020B), 2);
  EXPECT_EQ(ram_byte(0x10216), 0);
  EXPECT_EQ(ram_byte(0x1020A), 0);
  EXPECT_EQ(ram_byte(0x10208), 1);
  EXPECT_EQ(ram_byte(0x1095F), 1);
}

TEST_F(TitleHooks, Jp3BootsTheSnowRace) {
  ASSERT_EQ(psx_skarvel_parse_direct_track_arg("jp3"), 1);
  EXPECT_EQ(boot_path(), "cdrom:\\SNOW.EXE;1");
  EXPECT_EQ(ram_byte(0x1020B), 3);
  EXPECT_EQ(ram_byte(0x10216), 2);
  EXPECT_EQ(ram_byte(0x1095F), 2);
  // A later pass puts the record and the code back if the game changed them.
  set_ram_word(0x11A94, 0x27BDFFE8);
  memory_get_ram_ptr()[0x1095F] = 0;
  // The wait watches the mode byte alone and the code words are then checked at once, so a pass
  // must restore both.
  ASSERT_TRUE(poll_until([] { return ram_byte(0x1095F) == 2; }));
  expect_boot_code();
}

TEST(TitleHooksPatchWords, MatchTheirInstructions) {
  // title_patch_words.bin is title_patch_words.s assembled for the R3000
  // (mipsel-linux-gnu-as -march=r3000, then objcopy -O binary).
  const std::string dir = test_paths::source_dir() + "/host/data/";
  std::ifstream in(dir + "title_patch_words.bin", std::ios::binary);
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These are the values the boot and racer cases expect, followed by the two unpatched words,
  // 0x2A22000A and 0x2902000A, that the racer cases plant.
  const u32 want[] = {0x00000000, 0x03E00008, 0x28020000, 0x2A220010, 0x28420010, 0x28E2000F, 0x29020010,
                      0x28E20010, 0x3C05800B, 0x24A50000, 0x3C04800B, 0x24840100, 0x3C01800B, 0xA43101AC,
                      0x3C11800B, 0x26310000, 0x3C0C800B, 0x258C0000, 0x3C03800B, 0x24630000, 0x2A22000A,
                      0x2902000A};
  // A missing file gives no bytes and stops here, before the loop indexes them; 22 words need 88
  // bytes.
  ASSERT_EQ(bytes.size(), sizeof want);
  for (size_t i = 0; i < std::size(want); ++i) {
    const u32 word = u32(bytes[4 * i]) | u32(bytes[4 * i + 1]) << 8 | u32(bytes[4 * i + 2]) << 16 |
                     u32(bytes[4 * i + 3]) << 24;
    EXPECT_EQ(word, want[i]) << i;
  }
}

// ---- Cases that read the environment (children) ------------------------------

TEST(TitleHooksEnvironment, DeveloperRacers) {
  ChildRun run = run_child("Racers", {{"SKARVEL_DEV_RACERS", "1"}});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(count(run.out, "[trelvan QV] Successfully patched race overlay: actor memory relocated to "
                           "0x800B0000/0x800B0100, loop bounds expanded to 16 racers\n"),
            2u)
      << run.out;
  EXPECT_EQ(count(run.out, "[trelvan QV] Successfully patched 2P race overlay loop bound at 0x800349D4 to 16 "
                           "racers\n"),
            1u)
      << run.out;
  // Exit code 0 is not enough: a skipped case, or a filter that matches nothing, also exits with 0
  // but reports no passed test.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

TEST(TitleHooksEnvironment, RacersNeedExactlyOne) {
  // The trailing space is the point: only the exact text "1" may switch the racers on.
  ChildRun run = run_child("NoRacers", {{"SKARVEL_DEV_RACERS", "1 "}});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

TEST(TitleHooksEnvironment, DirectTrackPlayersAndSkater) {
  const struct {
    const char* players;
    const char* skater;
    const char* want_players;
    const char* want_skater;
  } rows[] = {{"2", "15", "0", "15"}, {"3", "16", "1", "0"}};
  for (const auto& r : rows) {
    ChildRun run = run_child("DirectTrack", {{"SKARVEL_DIRECT_TRACK", "jp3"},
                                             {"SKARVEL_DIRECT_PLAYERS", r.players},
                                             {"SKARVEL_DIRECT_SKATER", r.skater},
                                             {"WANT_ONE_PLAYER_FLAG", r.want_players},
                                             {"WANT_SKATER", r.want_skater}});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    // Printed once, at the request before main, however often the hook ran.
    EXPECT_EQ(count(run.out, "[trelvan DirectTrack] Boot bypassed to cdrom:\\SNOW"), 1u) << run.out;
  }
}

TEST(TitleHooksChild, Racers) {
  if (!in_child()) GTEST_SKIP() << "runs as a child";
  ASSERT_EQ(psx_title_hooks_watcher_running(), 1);
  // This word is what a pass recognises as an unpatched overlay. Patching raises its low half from
  // 0x000A to 0x0010, from 10 racers to 16.
  set_ram_word(0x33AFC, 0x2A22000A);
  ASSERT_TRUE(poll_until([] { return ram_word(0x33AFC) == 0x2A220010; }));
  const struct {
    u32 offset, value;
  } words[] = {{0x32A1C, 0x28420010}, {0x3301C, 0x28E2000F}, {0x33040, 0x29020010}, {0x330E0, 0x28E20010},
               {0x33AA8, 0x3C05800B}, {0x33AAC, 0x24A50000}, {0x33AB0, 0x3C04800B}, {0x33AB4, 0x24840100},
               {0x33AE0, 0x3C01800B}, {0x33AE8, 0xA43101AC}, {0x2F3E4, 0x3C11800B}, {0x2F3E8, 0x26310000},
               {0x33030, 0x3C0C800B}, {0x33034, 0x258C0000}, {0x330C8, 0x3C03800B}, {0x330CC, 0x24630000}};
  for (const auto& w : words) EXPECT_EQ(ram_word(w.offset), w.value) << std::hex << w.offset;
  // The relocated table holds 16 pointers to blocks 0xCC bytes apart: entry 15 is 0x800B0100 +
  // 0xBF4 = 0x800B0CF4.
  for (u32 k = 0; k < 16; ++k) EXPECT_EQ(ram_word(0xB0000 + 4 * k), 0x800B0100 + k * 0xCC) << k;
  // The ten-entry table at 0x7D134 must point at the first ten of the same blocks.
  for (u32 k = 0; k < 10; ++k) EXPECT_EQ(ram_word(0x7D134 + 4 * k), 0x800B0100 + k * 0xCC) << k;
  EXPECT_TRUE(dirty_ram_is_dirty(0x2F000));
  EXPECT_TRUE(dirty_ram_is_dirty(0x34FFF));

  // Later passes leave a patched overlay alone (no second line) ...
  set_ram_word(0x32A1C, 0x12345678);
  int passes = 0;
  // The odd word planted above would be overwritten by a second patch, so it has to survive more
  // than 20 passes.
  ASSERT_TRUE(poll_until([&] { return ram_word(0xB0000) == 0x800B0100 && ++passes > 20; }));
  EXPECT_EQ(ram_word(0x32A1C), 0x12345678u);
  // ... and patch a reloaded one again (the second line).
  set_ram_word(0x33AFC, 0x2A22000A);
  ASSERT_TRUE(poll_until([] { return ram_word(0x33AFC) == 0x2A220010; }));
  EXPECT_EQ(ram_word(0x32A1C), 0x28420010u);

  // The two-player overlay is recognised by a word of its own and patched separately from the one
  // above.
  set_ram_word(0x349D4, 0x2902000A);
  ASSERT_TRUE(poll_until([] { return ram_word(0x349D4) == 0x29020010; }));
  // Output to a pipe is buffered; flushing here hands the parent the lines it counts.
  std::fflush(stdout);
}

TEST(TitleHooksChild, NoRacers) {
  if (!in_child()) GTEST_SKIP() << "runs as a child";
  EXPECT_EQ(psx_title_hooks_watcher_running(), 0);
  set_ram_word(0x33AFC, 0x2A22000A);
  // A fixed number of passes, since there is no change to wait for; the planted word must be left
  // as it is.
  for (int i = 0; i < 100; ++i) psx_title_hooks_poll(nullptr, 0);
  EXPECT_EQ(ram_word(0x33AFC), 0x2A22000Au);
}

TEST(TitleHooksChild, DirectTrack) {
  if (!in_child()) GTEST_SKIP() << "runs as a child";
  ASSERT_EQ(psx_title_hooks_watcher_running(), 1);
  // Both variables come from the parent, and atoi must not get a null pointer, so the in_child
  // check has to stay first.
  const int flag = std::atoi(std::getenv("WANT_ONE_PLAYER_FLAG"));
  const int skater = std::atoi(std::getenv("WANT_SKATER"));
  ASSERT_TRUE(poll_until([&] { return ram_byte(0x10208) == flag && ram_byte(0x1020A) == skater; }));
  EXPECT_EQ(ram_byte(0x1020B), 3);
  EXPECT_EQ(ram_byte(0x10216), 2);
  // Applies the boot again on purpose: the parent expects the bypass message once, however many
  // times this runs.
  for (int i = 0; i < 3; ++i) psx_skarvel_direct_track_apply_sync();
  std::fflush(stdout);
}
