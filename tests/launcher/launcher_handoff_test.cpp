// The launch-record hand-off: every reason a record is refused, what the
// status file beside it says (python3's json reads each one), what a taken
// match leaves in the settings block, and a record path too long to use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_folders.h"
#include "launcher/launcher_handoff.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_netplay_callbacks.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using launcher_test::write_file;

// What the test table answers and what it was given.
struct TableScript {
  // Zero means accepted here, the reverse of settle_result and commit_result, where 1 is success.
  int accept_result = 0;
  // Text given back as the reason; left empty, the launcher must supply its own.
  std::string refusal;
  int settle_result = 1;
  // The match that settle_match hands out, compared byte for byte with the settings afterwards.
  PsxNetplayConfig request{};
  // Null and "" both stand for no detail to add.
  const char* last_error = nullptr;
  int commit_result = 1;
  // These stay empty or 0 until a callback runs, which lets a test prove that a step was never
  // reached.
  std::string record_seen;
  std::string media_seen;
  int committed_calls = 0;
  int commit_calls = 0;
};
// The callbacks ignore their first argument and find the running test's script here. It is valid
// from SetUp to TearDown.
TableScript* g_script = nullptr;

int accept_record(void*, const char* record, char* reason, int size) {
  g_script->record_seen = record;
  // Bounded by the caller's size and ended with a NUL, even when the refusal is empty.
  std::snprintf(reason, size_t(size), "%s", g_script->refusal.c_str());
  return g_script->accept_result;
}
// Copies the request even when the result is a failure, so the tests can see that a half-settled
// match is cleared again.
int settle_match(void*, PsxNetplayConfig* out) {
  *out = g_script->request;
  return g_script->settle_result;
}
const char* last_error(void*) { return g_script->last_error; }
void launch_committed(void*) { ++g_script->committed_calls; }
int commit_netplay(void*, const char* media) {
  ++g_script->commit_calls;
  // A null would be recorded as "(null)", which keeps it apart from the empty text the launcher is
  // expected to pass.
  g_script->media_seen = media ? media : "(null)";
  return g_script->commit_result;
}

// Wires a complete, accepting set of callbacks to one script; a test then changes the one answer
// it is about. The config points into the fixture's own members, so they must live as long as the
// calls that use them.
class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    script_.request.enabled = 1;
    script_.request.local_slot = 1;
    // Above 2147483647, the largest signed 32-bit number: printed as signed it would come out as
    // -1294967296 in the message.
    script_.request.session_id = 3000000000u;
    std::snprintf(script_.request.peer, sizeof script_.request.peer, "%s", "203.0.113.9:7777");
    table_.accept_record = accept_record;
    table_.settle_match = settle_match;
    table_.last_error = last_error;
    table_.launch_committed = launch_committed;
    mods_.commit_netplay = commit_netplay;
    config_.netplay = &table_;
    config_.mod_provider = &mods_;
    write_file(record_, "{\"match\":\"m-1\"}");
    // Fills the settings with non-zero bytes, so a cleared request proves that the hand-off
    // cleared it and not that it began as zeros.
    std::memset(settings_.get(), 0x5A, sizeof *settings_);
  }
  void TearDown() override { g_script = nullptr; }

  struct Outcome {
    int result;
    std::string err;
  };
  // Runs one hand-off and returns its result with what it wrote to stderr. The capture surrounds
  // just the call, so the text can be compared exactly.
  Outcome run(const std::string& record, const char* media = "/discs/game.cue") {
    testing::internal::CaptureStderr();
    const int r = launcher_netplay_handoff(record.c_str(), settings_.get(), &config_, media, out_, sizeof out_);
    return {r, testing::internal::GetCapturedStderr()};
  }
  // The status file's name is the record's whole path with ".status" added, extension kept:
  // launch.json.status.
  std::string status_text(const std::string& record) { return test_files::read_text(record + ".status"); }
  // The member `key` of the status file as python3's json module reads it.
  std::string json_member(const std::string& record, const char* key) {
    const fs::path answer = dir_.path() / "answer.txt";
    // Text members are printed as they are and others as JSON, so a false "ok" comes back as the
    // word false. A file that is not valid JSON makes python3 exit with an error.
    const int rc = test_files::run_program(
        {SKARVEL_PYTHON3, "-c",
         "import json,sys; d=json.load(open(sys.argv[1])); v=d[sys.argv[2]]; "
         "sys.stdout.write(v if isinstance(v,str) else json.dumps(v))",
         record + ".status", key},
        answer);
    EXPECT_EQ(rc, 0) << "python3 could not read " << record << ".status";
    return test_files::read_text(answer);
  }
  // Compares the whole structure as bytes, so no field of an earlier or refused match can remain
  // unnoticed.
  bool request_cleared() const {
    const PsxNetplayConfig zero{};
    return std::memcmp(&settings_->netplay_launch, &zero, sizeof zero) == 0;
  }

  test_support::TempDir dir_{"launcher-handoff"};
  std::string record_ = dir_.str("launch.json");
  TableScript script_;
  RiravuLauncherCNetplayCallbacks table_{};
  RiravuLauncherCModProvider mods_{};
  RiravuLauncherCConfig config_{};
  std::unique_ptr<RiravuLauncherCSettings> settings_ = std::make_unique<RiravuLauncherCSettings>();
  // Marks the buffer, so a test can tell one that was left alone from one that was emptied.
  char out_[64] = "untouched";
};

TEST_F(Handoff, WithoutBothOperationsTheGameCannotStartTheMatch) {
  const char* reason = "this build of the game cannot start a match it did not negotiate itself; update the game";
  RiravuLauncherCNetplayCallbacks settle_only{};
  settle_only.settle_match = settle_match;
  RiravuLauncherCNetplayCallbacks accept_only{};
  accept_only.accept_record = accept_record;
  // No table at all, then each operation without the other: all three must give the same refusal.
  const RiravuLauncherCNetplayCallbacks* tables[] = {nullptr, &settle_only, &accept_only};
  for (const RiravuLauncherCNetplayCallbacks* t : tables) {
    config_.netplay = t;
    // Without this a status left from the round before could satisfy the checks.
    fs::remove(record_ + ".status");
    const Outcome o = run(record_);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, std::string("netplay handoff: ") + reason + "\n");
    // The exact bytes first, then the same file through a real JSON parser.
    EXPECT_EQ(status_text(record_), std::string("{\"ok\":false,\"why\":\"") + reason + "\"}\n");
    EXPECT_EQ(json_member(record_, "why"), reason);
    EXPECT_EQ(json_member(record_, "ok"), "false");
    EXPECT_TRUE(request_cleared());
    EXPECT_STREQ(out_, "untouched");
  }
  // A null config counts as having no operations and must not be followed.
  EXPECT_EQ(launcher_netplay_handoff(record_.c_str(), settings_.get(), nullptr, "", out_, sizeof out_), 1)
      << "no config at all";
  EXPECT_EQ(script_.record_seen, "") << "no operation ran";
}

TEST_F(Handoff, RecordsThatCannotBeReadAreRefused) {
  const std::string empty = dir_.str("empty.json");
  write_file(empty, "");
  const std::string too_large = dir_.str("large.json");
  // One byte over the limit; the largest accepted size is tried at the end of this test.
  write_file(too_large, std::string(size_t(kHandoffRecordBytesMax) + 1, 'x'));
  const std::string absent = dir_.str("absent.json");
  const std::string folder = dir_.str("folder.json");
  fs::create_directory(folder);
  // A pipe would hold the launcher at start-up waiting for a writer.
  const std::string pipe = dir_.str("pipe.json");
  // Opening a pipe for reading normally waits for a writer. None ever comes here, so a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Row {
    std::string record, why;
  };
  const Row rows[] = {
      {empty, "the launch record " + empty + " is empty or too large"},
      {too_large, "the launch record " + too_large + " is empty or too large"},
      {absent, "cannot read the launch record " + absent},
      {pipe, "cannot read the launch record " + pipe},
  };
  for (const Row& r : rows) {
    const Outcome o = run(r.record);
    EXPECT_EQ(o.result, 1) << r.record;
    EXPECT_EQ(o.err, "netplay handoff: " + r.why + "\n");
    // A status is written even beside a record that does not exist, so whoever waits for it learns
    // the reason.
    EXPECT_EQ(json_member(r.record, "why"), r.why);
    EXPECT_TRUE(request_cleared());
  }
  EXPECT_EQ(run(folder).result, 1) << "a folder is no record";
  // Checked before the accepted record below, which does reach the callback.
  EXPECT_EQ(script_.record_seen, "") << "accept never saw an unread record";

  // The largest record is read whole.
  const std::string largest = dir_.str("largest.json");
  write_file(largest, std::string(size_t(kHandoffRecordBytesMax), 'r'));
  EXPECT_EQ(run(largest).result, 0);
  // The size the callback saw shows that the record at the limit was not cut.
  EXPECT_EQ(script_.record_seen.size(), size_t(kHandoffRecordBytesMax));
}

TEST_F(Handoff, ARefusalIsEscapedAndBlankedInTheStatusFile) {
  // Any result but 0 is a refusal.
  script_.accept_result = 7;
  script_.refusal = "bad \"seat\" in C:\\games\nnext\tline";
  const Outcome o = run(record_);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(script_.record_seen, "{\"match\":\"m-1\"}");
  // On stderr the reason appears unchanged, line break and tab included.
  EXPECT_EQ(o.err, "netplay handoff: " + script_.refusal + "\n");
  // In the status file quotes and backslashes are escaped, while the line break and the tab each
  // become one blank. That keeps the status on one line, and the parsed reason differs from the
  // original in those two characters alone.
  EXPECT_EQ(status_text(record_), "{\"ok\":false,\"why\":\"bad \\\"seat\\\" in C:\\\\games next line\"}\n");
  EXPECT_EQ(json_member(record_, "why"), "bad \"seat\" in C:\\games next line");

  script_.refusal.clear();
  EXPECT_EQ(run(record_).result, 1);
  // An empty reason is replaced by a general one, so the status always has something to show.
  EXPECT_EQ(json_member(record_, "why"), "the game refused the launch record");
  EXPECT_EQ(script_.committed_calls, 0);
  // A refused record ends the hand-off before the mods are touched.
  EXPECT_EQ(script_.commit_calls, 0);
}

TEST_F(Handoff, AMatchThatDoesNotSettleIsRefused) {
  struct Row {
    int result, enabled;
    const char* error;
    const char* why;
  };
  // A settled match needs both a success result and an enabled request: the last row returns 1
  // with enabled 0 and is still refused. The error text follows after a colon when there is one.
  const Row rows[] = {
      {0, 1, nullptr, "the game could not settle the match"},
      {0, 1, "", "the game could not settle the match"},
      {0, 1, "E_PEER_GONE", "the game could not settle the match: E_PEER_GONE"},
      {1, 0, "E_NO_SEAT", "the game could not settle the match: E_NO_SEAT"},
  };
  for (const Row& r : rows) {
    script_.settle_result = r.result;
    script_.request.enabled = r.enabled;
    script_.last_error = r.error;
    EXPECT_EQ(run(record_).result, 1) << r.why;
    EXPECT_EQ(json_member(record_, "why"), r.why);
    // The callback had already copied its request out, so this shows the refusal wiping it.
    EXPECT_TRUE(request_cleared());
  }
  // The error callback is optional; without it the reason has no detail.
  table_.last_error = nullptr;
  script_.settle_result = 0;
  EXPECT_EQ(run(record_).result, 1);
  EXPECT_EQ(json_member(record_, "why"), "the game could not settle the match");
  // The mods are dealt with after the match has settled, so none of these rows gets that far.
  EXPECT_EQ(script_.commit_calls, 0);
}

TEST_F(Handoff, ModsThatCannotBeClearedStopTheMatch) {
  script_.commit_result = 0;
  // Passes null as the initial media.
  const Outcome o = run(record_, nullptr);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(script_.media_seen, "") << "no initial media reads as an empty text";
  EXPECT_EQ(json_member(record_, "why"), "the game's mods could not be cleared for the match");
  // The game is told of the commitment after the mods have been cleared, so a failure there must
  // leave it unaware.
  EXPECT_EQ(script_.committed_calls, 0);
  EXPECT_TRUE(request_cleared());
}

TEST_F(Handoff, ATakenMatchFillsTheRequestAndReportsIt) {
  const Outcome o = run(record_);
  EXPECT_EQ(o.result, 0);
  // The log names the record, the session as an unsigned number and the slot.
  EXPECT_EQ(o.err, "netplay handoff: " + record_ + " -> session 3000000000, slot 1\n");
  EXPECT_EQ(status_text(record_), "{\"ok\":true}\n");
  EXPECT_EQ(json_member(record_, "ok"), "true");
  EXPECT_EQ(std::memcmp(&settings_->netplay_launch, &script_.request, sizeof script_.request), 0);
  EXPECT_STREQ(out_, "/discs/game.cue");
  EXPECT_EQ(script_.media_seen, "/discs/game.cue");
  EXPECT_EQ(script_.committed_calls, 1);

  // Without mods or the committed operation the match is still taken, and
  // without initial media the out buffer is emptied.
  config_.mod_provider = nullptr;
  // With the mod provider also gone, both optional steps are skipped without failing the match.
  table_.launch_committed = nullptr;
  EXPECT_EQ(run(record_, nullptr).result, 0);
  EXPECT_STREQ(out_, "");
  // Still the one call from the first run.
  EXPECT_EQ(script_.commit_calls, 1);

  // A media path the buffer holds whole is handed over; one byte longer is
  // never cut (that would name another file): the buffer is emptied.
  struct Row {
    const char* name;
    size_t length;
    bool handed;
  };
  // The buffer has 64 bytes. A path of 63 characters fits with its closing NUL; one of 64 does
  // not.
  const Row rows[] = {
      {"longest_held", sizeof out_ - 1, true},
      {"one_past_longest", sizeof out_, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string media = "/" + std::string(r.length - 1, 'm');
    // A media path that is too long does not refuse the match: the result is 0 in both rows and
    // just the buffer differs.
    EXPECT_EQ(run(record_, media.c_str()).result, 0);
    EXPECT_EQ(std::string(out_), r.handed ? media : "");
  }
}

// A path of exactly `length` characters inside dir, its folders created.
std::string path_of_length(const fs::path& dir, size_t length) {
  // Needs a length at least two above that of dir, or the subtraction for the last name would wrap
  // around.
  std::string p = dir.string();
  // Adds folders of 201 characters, slash included, while a slash and one more character still fit
  // after them. From 40 characters to 1023 it adds four, reaching 844, and the last name gets 1023
  // - 844 - 1 = 178. Splitting the path keeps each name within the file system's limit, even with
  // ".status" added.
  while (p.size() + 1 + 200 + 1 < length) {
    p += "/" + std::string(200, 'f');
    fs::create_directory(p);
  }
  p += "/" + std::string(length - p.size() - 1, 'r');
  return p;
}

TEST_F(Handoff, ARecordPathTooLongIsRefusedNotCut) {
  const std::string longest = path_of_length(dir_.path(), kHandoffRecordPathMax);
  write_file(longest, "{}");
  EXPECT_EQ(run(longest).result, 0) << "1023 characters are used";
  EXPECT_TRUE(fs::exists(longest + ".status"));

  // One character more: the first 1023 name a real record, which must not be
  // read, nor a status written beside it or beside the path given.
  fs::remove(longest + ".status");
  // The accepted run above stored "{}" here, which would hide whether the next one read anything.
  script_.record_seen.clear();
  const std::string too_long = longest + "x";
  const Outcome o = run(too_long);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.err, "netplay handoff: the launch record path is too long\n");
  EXPECT_FALSE(fs::exists(longest + ".status"));
  EXPECT_EQ(script_.record_seen, "");
  // That same run had filled in the request, so even this earliest refusal must clear it.
  EXPECT_TRUE(request_cleared());
}

TEST_F(Handoff, TheVariableIsRemovedFromTheEnvironment) {
  test_support::ScopedEnv env(kNetplayLaunchVariable, record_.c_str());
  // Points into the environment itself, so it may not outlive the variable. The hand-off has to
  // take its copy before removing the variable, and the message checked below still needs the
  // path.
  const char* value = std::getenv(kNetplayLaunchVariable);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_netplay_handoff(value, settings_.get(), &config_, "", out_, sizeof out_), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::getenv(kNetplayLaunchVariable), nullptr);
  EXPECT_EQ(err, "netplay handoff: " + record_ + " -> session 3000000000, slot 1\n") << "the path outlives the variable";
}

TEST(HandoffStatus, WritesNothingWithoutAPath) {
  test_support::TempDir dir("launcher-handoff");
  launcher_test::LauncherFolders folders("launcher-handoff-cwd");
  // With no path to build on, a status would be named just ".status" and land in the working
  // folder, which therefore has to stay empty.
  handoff_status(nullptr, 1, nullptr);
  handoff_status("", 0, "why");
  EXPECT_TRUE(fs::is_empty(fs::current_path()));
  // A status beside a record in a folder that does not exist is skipped.
  handoff_status(dir.str("no/such/launch.json").c_str(), 0, "why");
  // The missing folders are not created for the sake of a status.
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

}  // namespace
