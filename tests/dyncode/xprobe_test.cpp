// The cross-boundary probe: watch lists, per-frame counting, the rings, the
// trip and its JSON. The machine stop is caught here so a trip can be seen
// more than once; one death test lets it through to the real stop.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/fatal_halt.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/xprobe.h"
#include "frontend/frontend_hooks.h"

// Drives the probe by hand: a test sets the watch list, the trip settings, the host frame and the
// nesting depth, then makes pairs of notes and reads the rings, counters and JSON back. Those are
// process globals that outlive a test, so the fixture disarms the trip on both sides and the tests
// compare ring counts as differences. A trip normally ends the process; here the wrapped halt
// saves its message and throws, and the exception unwinds through the probe to the fixture's call
// helper, which reports it as true.
extern char** environ;

namespace {

// Must stay equal to the first address in the watch list that SetUp installs.
constexpr u32 kTarget = 0x80020000;
constexpr u32 kOther = 0x80030000;
constexpr const char* kTripMessage =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \u2014 see "
    "xprobe rings)";

// Set only inside the death test's child, so the parent process keeps catching halts.
bool s_let_halt_through = false;
std::string s_halt_message;
struct Halted {};

}  // namespace

extern "C" [[noreturn]] void __real_psx_fatal_halt(const char* message);
// The linker's wrap option sends calls of psx_fatal_halt here and keeps the real one under the
// __real_ name. Throwing is how this function keeps its noreturn promise while letting the test go
// on.
extern "C" [[noreturn]] void __wrap_psx_fatal_halt(const char* message) {
  if (s_let_halt_through) __real_psx_fatal_halt(message);
  s_halt_message = message;
  throw Halted{};
}

namespace {

class XprobeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dirty_ram_xprobe_watch_set("0x80020000 0x8001A954");
    dirty_ram_xprobe_arm(0, 0, 0);
    s_frame_count = 1000 + s_next_frame++ * 10;  // a frame no earlier test used
    g_mixed_depth = 0;
    s_halt_message.clear();
  }
  void TearDown() override {
    dirty_ram_xprobe_arm(0, 0, 0);
    g_mixed_depth = 0;
    s_frame_count = 0;
  }
  // One guest call from native code: the note before and the one after.
  bool call(u32 target) {
    // True when either note tripped. A trip in the first note skips the second, so a call adds one
    // or two notes to the frame.
    try {
      dirty_ram_xprobe_call_note(&ctx, target, 0x80011000, 0);
      dirty_ram_xprobe_call_note(&ctx, target, 0x80011000, 1);
    } catch (const Halted&) {
      return true;
    }
    return false;
  }
  static std::string json(int size) {
    std::vector<char> buf(static_cast<size_t>(size));
    const int n = dirty_ram_xprobe_json(buf.data(), size);
    EXPECT_GE(n, 0);
    // A length equal to the size would mean cut text, so it must stay strictly below.
    EXPECT_LT(n, size);
    return std::string(buf.data(), static_cast<size_t>(n));
  }
  // 0 when python3's json module parses the text.
  static int python_parses(const std::string& text) {
    char dir[] = "/tmp/xprobe_testXXXXXX";
    if (!mkdtemp(dir)) return -1;
    const std::string path = std::string(dir) + "/x.json";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // python3 starts.
    std::ofstream(path) << text;
    const char* argv[] = {"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // The file has to go first, because rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(dir);
    // A parse error gives python3's own nonzero exit code; -1 means it did not start or did not
    // exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  CPUState ctx{};
  // Static because the framework builds a new fixture object for each test; a plain member would
  // restart at 0.
  static inline u32 s_next_frame = 0;
};

TEST(XprobeWatch, ParsesTokensUntilTheFirstThatIsNotANumber) {
  struct Row {
    const char* text;
    std::vector<u32> addresses;
  };
  // Thirty-three numbers, one more than the list holds; the last is dropped.
  std::string many;
  for (u32 i = 0; i < 33; ++i) many += std::to_string(i + 1) + " ";
  std::vector<u32> first32;
  for (u32 i = 0; i < 32; ++i) first32.push_back(i + 1);
  const Row rows[] = {
      {"0x80010000, 0x1A954 x 0x5", {0x00010000, 0x0001A954}},
      {nullptr, {}},
      {"", {}},
      {" ,;\t", {}},
      {"1;2\t3,4 5", {1, 2, 3, 4, 5}},
      {"010 0x10 10", {8, 16, 10}},
      {"0xFFFFFFFF", {0x1FFFFFFF}},
      {"0x100000000 1", {}},
      {"-1 2", {}},
      {"12abc 3", {}},
      {many.c_str(), first32},
  };
  // Addresses are stored without their segment bits: 0x80010000 reads back as 0x00010000 and
  // 0xFFFFFFFF as 0x1FFFFFFF. A bad token, such as one over 32 bits, ends parsing but keeps the
  // addresses before it.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text ? r.text : "(null)");
    dirty_ram_xprobe_watch_set(r.text);
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), r.addresses.size());
    for (u32 i = 0; i < r.addresses.size(); ++i) {
      u32 a = 0;
      EXPECT_EQ(dirty_ram_xprobe_watch_get(i, &a), 1);
      EXPECT_EQ(a, r.addresses[i]);
    }
    // An index past the end must leave the output as it was, which the marker value shows.
    u32 a = 0xDEAD;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(static_cast<u32>(r.addresses.size()), &a), 0);
    EXPECT_EQ(a, 0xDEADu);
  }
  dirty_ram_xprobe_watch_set(nullptr);
}

TEST_F(XprobeTest, UnwatchedTargetsChangeNoCounter) {
  call(kTarget);
  const u64 details = g_xdet_count;
  const u64 summaries = g_xsum_count;
  // Writing the JSON adds a summary of its own, so the count is taken again before the unwatched
  // call.
  const std::string before = json(1 << 16);
  const u64 summaries_after_json = g_xsum_count;
  ++s_frame_count;
  g_mixed_depth = 7;
  EXPECT_FALSE(call(kOther));
  EXPECT_EQ(g_xdet_count, details);
  EXPECT_EQ(g_xsum_count, summaries_after_json);
  EXPECT_EQ(summaries_after_json, summaries + 1);
  EXPECT_EQ(g_mixed_depth, 7) << "a new probe frame would have cleared it";
}

TEST_F(XprobeTest, CountsCrossingsPerFrameAndSummarisesTheFrameAtTheNext) {
  const u32 frame = static_cast<u32>(s_frame_count);
  g_mixed_depth = 2;
  call(PSX_XPROBE_HOT_TARGET);
  EXPECT_EQ(g_mixed_depth, 0) << "a new frame starts at depth 0";
  g_mixed_depth = 3;
  call(kTarget | 0xA0000000u);  // the same physical target, another segment
  // The count never wraps to the ring size, so the newest record is at count - 1 modulo the
  // capacity.
  const XprobeDetail& last = g_xdet[(g_xdet_count - 1) % PSX_XPROBE_DETAIL_CAPACITY];
  EXPECT_EQ(last.frame, frame);
  EXPECT_EQ(last.site, 21u);
  EXPECT_EQ(last.op, 6u);
  EXPECT_EQ(last.depth, 3u);
  EXPECT_EQ(last.source, 0x80011000u);
  const u64 summaries = g_xsum_count;
  ++s_frame_count;
  call(kTarget);
  ASSERT_EQ(g_xsum_count, summaries + 1);
  const XprobeSummary& s = g_xsum[summaries % PSX_XPROBE_SUMMARY_CAPACITY];
  EXPECT_EQ(s.frame, frame);
  // Two calls of two notes each make 4 crossings, 2 of them on the hot target. The deepest is 3,
  // since the depth of 2 was cleared before it could count.
  EXPECT_EQ(s.crossings, 4u);
  EXPECT_EQ(s.crossings_hot, 2u);
  EXPECT_EQ(s.max_depth, 3);
}

TEST_F(XprobeTest, TwoJsonCallsInOneFrameAddTwoSummaries) {
  call(kTarget);
  const u64 summaries = g_xsum_count;
  json(1 << 20);
  json(1 << 20);
  EXPECT_EQ(g_xsum_count, summaries + 2);
  EXPECT_EQ(g_xsum[(g_xsum_count - 1) % PSX_XPROBE_SUMMARY_CAPACITY].frame, static_cast<u32>(s_frame_count));
}

TEST_F(XprobeTest, TheJsonParsesWholeAndWhenASmallBufferCutsItsLists) {
  for (int i = 0; i < 40; ++i) {
    ++s_frame_count;
    call(i % 2 ? kTarget : PSX_XPROBE_HOT_TARGET);
  }
  // The small sizes force the lists to be cut; the closing brackets must still fit.
  for (int size : {4 << 20, 1 << 20, 4000, 1200}) {
    SCOPED_TRACE(size);
    const std::string text = json(size);
    EXPECT_EQ(text.substr(text.size() - 5), "]\n  }");
    EXPECT_EQ(python_parses(text), 0) << text;
    EXPECT_NE(text.find("\"tripped\""), std::string::npos);
  }
}

TEST_F(XprobeTest, AFrameTripStopsAtTheFourthNoteAndTripsAgainAfterArming) {
  // The frame limit is 3 and must be exceeded: the first call brings the count to 2, the second to
  // 3 and then 4, which trips.
  dirty_ram_xprobe_arm(3, 64, 0);
  EXPECT_FALSE(call(kTarget)) << "two notes";
  EXPECT_TRUE(call(kTarget)) << "the fourth note";
  EXPECT_EQ(s_halt_message, kTripMessage);
  s_halt_message.clear();
  EXPECT_FALSE(call(kTarget)) << "tripped once until armed";
  dirty_ram_xprobe_arm(3, 64, 0);
  // Arming clears the tripped state but not the frame's count, which is already above 3, so a
  // single call is enough.
  EXPECT_TRUE(call(kTarget));
  // Warm-up: frames before it never trip; the warm-up frame itself does.
  dirty_ram_xprobe_arm(3, 64, static_cast<s32>(s_frame_count) + 1);
  // The count is still above 3 here, so only the warm-up holds the trip back.
  EXPECT_FALSE(call(kTarget));
  ++s_frame_count;
  // The new frame counts from zero again, so this call reaches 2 and the next one trips.
  call(kTarget);
  EXPECT_TRUE(call(kTarget));
  // A trip of 0 is off.
  dirty_ram_xprobe_arm(0, 0, 0);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(call(kTarget));
}

// The real stop: the message reaches stderr and the crash report, whose probe
// section parses as JSON. The trip settings come from the environment on the
// first note, so the child is a fresh process.
TEST_F(XprobeTest, TheTripStopsTheMachineWithItsMessageInTheCrashReport) {
  // This style runs the test binary again for the child, which repeats the test body from its
  // start; without the variable below it would make a second folder and the parent would look for
  // the report in the wrong one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run child finds the parent's folder in the environment.
  char dir[] = "/tmp/xprobe_tripXXXXXX";
  if (const char* given = std::getenv("XPROBE_TEST_TRIP_DIR")) {
    std::snprintf(dir, sizeof dir, "%s", given);
  } else {
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("XPROBE_TEST_TRIP_DIR", dir, 1);
  }
  // The child changes folder first so that the report lands where the parent reads it. Exit codes
  // 20 and 21 tell a failed chdir and a missing trip apart from the expected 1.
  EXPECT_EXIT(
      {
        if (chdir(dir) != 0) std::_Exit(20);
        s_let_halt_through = true;
        setenv("PSX_XPROBE_FRAME_TRIP", "3", 1);
        setenv("PSX_XPROBE_WARMUP", "0", 1);
        dirty_ram_xprobe_call_note(&ctx, kTarget, 0, 0);
        dirty_ram_xprobe_call_note(&ctx, kTarget, 0, 1);
        dirty_ram_xprobe_call_note(&ctx, kTarget, 0, 0);
        dirty_ram_xprobe_call_note(&ctx, kTarget, 0, 1);
        std::_Exit(21);
      },
      ::testing::ExitedWithCode(1), "FATAL: xprobe: interp<->compiled boundary onset trip");
  const std::string report = std::string(dir) + "/psx_last_run_report.json";
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("boundary onset trip"), std::string::npos);
  EXPECT_NE(text.str().find("\"xprobe\""), std::string::npos);
  EXPECT_EQ(python_parses(text.str()), 0);
  std::remove(report.c_str());
  rmdir(dir);
  // A later run in this process would otherwise pick up the folder just removed.
  unsetenv("XPROBE_TEST_TRIP_DIR");
  GTEST_FLAG_SET(death_test_style, "fast");
}

}  // namespace
