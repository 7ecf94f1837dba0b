// The code provider's compile runs: real /bin/sh children started by
// autocompile_request, their result lines and exit codes, the child's
// process set-up, the back-off and its one warning, the status object and
// the shutdown's signals. The back-off clock is the test's (a seam).
// The tests run in file order: the degraded reason and the warning are once
// per process, so the interpreter check comes before the failing runs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dyncode/dyncode_hooks.h"
#include "dyncode/compile_run_support.h"
#include "dyncode/overlay_autocompile.h"
#include "dyncode/overlay_cache.h"
#include "support/permission_bits.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

u64 s_now = 1000000;
int s_clock_ok = 1;
int fake_clock(u64* ms) {
  *ms = s_now;
  return s_clock_ok;
}

std::string status() {
  char buf[8192];
  autocompile_status_json(buf, sizeof buf);
  return buf;
}

// A number field of the status object.
long long field(const std::string& json, const char* key) {
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = json.find(k);
  if (at == std::string::npos) return -99999;
  return std::strtoll(json.c_str() + at + k.size(), nullptr, 10);
}


// Waits (without a poll) until the status object shows `text`, at most 20 s.
bool wait_status(const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (status().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Lets the next request past any back-off.
void skip_backoff() { s_now += 400000; }

class AutocompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    autocompile_set_clock(fake_clock);
    skip_backoff();
  }
  void TearDown() override {
    autocompile_shutdown();
    autocompile_configure("", "");
    autocompile_set_cache_paths(nullptr, nullptr);
    autocompile_set_clock(nullptr);
  }
  test_support::TempDir dir_{"autocompile"};
};

TEST_F(AutocompileTest, ConfigureLimitsAndTheInterpreterCheck) {
  // 8191 characters are accepted, 8192 refused with the command emptied.
  std::string cmd = "true #";
  cmd.resize(AUTOCOMPILE_CMD_MAX, 'x');
  autocompile_configure(cmd.c_str(), nullptr);
  EXPECT_EQ(autocompile_configured(), 1);
  cmd.push_back('x');
  testing::internal::CaptureStderr();
  autocompile_configure(cmd.c_str(), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(autocompile_configured(), 0);
  EXPECT_NE(err.find("is 8192 chars, over the 8191-char limit; autocompile DISABLED"), std::string::npos) << err;
  EXPECT_EQ(autocompile_request(), 0) << "no command, no run";

  // A quoted interpreter path with a space is checked whole.
  const fs::path interp = dir_.path() / "tool dir" / "py";
  fs::create_directories(interp.parent_path());
  std::ofstream(interp) << "#!/bin/sh\n";
  fs::permissions(interp, fs::perms::owner_all);
  testing::internal::CaptureStdout();
  autocompile_configure(("\"" + interp.string() + "\" script.py --x").c_str(), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "trelvan: overlay autocompile interpreter: " + interp.string() + "\n");
  EXPECT_EQ(autocompile_degraded_reason(), nullptr);

  // A bare name is the shell's business; a missing path degrades.
  testing::internal::CaptureStdout();
  autocompile_configure("python3 script.py", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string missing = (dir_.path() / "gone" / "python3").string();
  testing::internal::CaptureStdout();
  autocompile_configure(("'" + missing + "' x").c_str(), nullptr);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("interpreter '" + missing + "' is missing or not executable"), std::string::npos) << out;
  ASSERT_NE(autocompile_degraded_reason(), nullptr);
  EXPECT_NE(std::string(autocompile_degraded_reason()).find("\"" + missing + "\" is missing"), std::string::npos);
  EXPECT_EQ(field(status(), "degraded"), 1);
}

TEST_F(AutocompileTest, BackOffDoublesToItsCapAndWarnsOnce) {
  autocompile_configure("echo boom; exit 3", nullptr);
  const long long runs0 = field(status(), "runs");
  for (u32 n = 1; n <= 11; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(autocompile_request(), 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(compile_run::finish());
    const std::string out = testing::internal::GetCapturedStdout();
    if (n == 3) {
      EXPECT_NE(out.find("WARNING: overlay autocompile has failed 3 consecutive runs (last exit 3)"),
                std::string::npos) << out;
      EXPECT_NE(out.find("  Last compiler output:\nboom\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    const u64 delay = n <= 9 ? 1000ull << (n - 1) : 300000ull;
    const std::string s = status();
    EXPECT_EQ(field(s, "retry_ms"), (long long)delay) << s;
    EXPECT_EQ(field(s, "consecutive_fails"), n);
    // Inside the back-off nothing starts; the first millisecond after it does.
    s_now += delay - 1;
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(field(status(), "runs"), runs0 + n);
    s_now += 1;
  }
  // While the clock cannot be read a set retry time refuses.
  s_clock_ok = 0;
  EXPECT_EQ(autocompile_request(), 0);
  s_clock_ok = 1;
  ASSERT_NE(autocompile_degraded_reason(), nullptr) << "the first reason stays";
}

// What one run leaves behind, row by row.
TEST_F(AutocompileTest, ResultLinesAndExitCodes) {
  const std::string long_line = "PSX_SHARD_RESULT ok=1 failed=0 skipped=0" + std::string(1060, ' ');
  // A library the run builds into a folder that then takes no build record.
  overlay_cache_set_location(dir_.str("cache").c_str(), "game", 0);
  char tier[OVERLAY_PATH_SIZE];
  ASSERT_TRUE(overlay_cache_tier_dir("gcc", tier, sizeof tier));
  const std::string unrecorded = std::string(tier) + "/80100000_00000001.so";
  struct Row {
    const char* name;
    std::string cmd;
    std::string cwd;
    bool ok;
    int last_exit;
    int seen;
    int fail_total_delta;
    int unrecorded = 0;
  } rows[] = {
      {"result line", "printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1\\n'", "", true, 0, 1, 0},
      {"no final newline", "printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1'", "", false, 0, 1, 0},
      {"extra key", "printf 'log\\nPSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=120\\n'", "", true, 0, 1, 0},
      {"comma", "printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1, x\\n'", "", false, 0, 0, 0},
      {"key without digits", "printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 t=\\n'", "", false, 0, 0, 0},
      {"1100-character line", "printf '" + long_line + "\\n'", "", false, 0, 1, 0},
      {"failed count", "printf 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0\\n'", "", false, 0, 1, 2},
      {"no result", "true", "", false, 0, 0, 0},
      {"killed", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'; kill -9 $$", "", false, 137, 1, 0},
      {"bad working folder", "printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'", "/nonexistent/folder", false,
       126, 0, 0},
      {"built library not recorded",
       "mkdir -p '" + std::string(tier) + "' && printf x > '" + unrecorded + "' && chmod 555 '" + tier +
           "' && printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'",
       "", false, 0, 1, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    autocompile_configure(r.cmd.c_str(), r.cwd.c_str());
    skip_backoff();
    const std::string before = status();
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(autocompile_busy(), 1);
    // An ended child keeps the provider busy until a poll finishes the run.
    ASSERT_TRUE(wait_status("\"state\":\"done\""));
    EXPECT_EQ(autocompile_busy(), 1);
    testing::internal::CaptureStdout();
    {
      // The record is written by this thread, which root's bypass of the
      // folder's permission bits would let through.
      test_support::PermissionBitsEnforced bits;
      ASSERT_TRUE(compile_run::finish());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string s = status();
    EXPECT_EQ(field(s, "rescans"), field(before, "rescans") + 1) << "a rescan after every run";
    EXPECT_EQ(field(s, "unrecorded"), r.unrecorded) << s;
    EXPECT_EQ(field(s, "unrecorded_total"), field(before, "unrecorded_total") + r.unrecorded) << s;
    if (r.unrecorded) {
      const std::string first = unrecorded + " (the record cannot be written: Permission denied)";
      EXPECT_NE(s.find("\"unrecorded_first\":\"" + first + "\""), std::string::npos) << s;
      EXPECT_NE(out.find("trelvan: overlay compile run built 1 library that could not be recorded, so it stays "
                         "interpreted; the first: " + first + "\n"),
                std::string::npos) << out;
    }
    EXPECT_EQ(field(s, "fails"), field(before, "fails") + (r.ok ? 0 : 1)) << s;
    if (r.ok) {
      EXPECT_EQ(field(s, "consecutive_fails"), 0);
      EXPECT_EQ(field(s, "retry_ms"), 0);
    }
    EXPECT_EQ(field(s, "last_exit"), r.last_exit) << s;
    EXPECT_EQ(field(s, "shard_result_seen"), r.seen) << s;
    EXPECT_EQ(field(s, "shard_fail_total"), field(before, "shard_fail_total") + r.fail_total_delta);
    if (std::string(r.name) == "result line") {
      EXPECT_EQ(field(s, "shard_ok"), 3);
      EXPECT_EQ(field(s, "shard_skipped"), 1);
    }
  }
  fs::permissions(tier, fs::perms::owner_all);
  overlay_cache_set_location("", "", 0);
}

// The child's own group, nice 10, the five variables and only the three
// standard descriptors, whatever the runtime holds open.
TEST_F(AutocompileTest, TheChildsProcessSetUp) {
  const int leaked = socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec, like a listening socket
  ASSERT_GE(leaked, 3);
  const fs::path out = dir_.path() / "child.txt";
  autocompile_set_cache_paths("/cache dir", "/caps/store.json");
  // exec: a grouped redirection would make the shell park its own copy of
  // standard output on a descriptor of its own.
  autocompile_configure(("exec > '" + out.string() +
                         "'; ps -o pgid=,ni= -p $$; echo pid=$$; env; echo fds; ls /proc/$$/fd; exec >&2; "
                         "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'")
                            .c_str(),
                        dir_.str().c_str());
  ASSERT_EQ(autocompile_request(), 1);
  ASSERT_TRUE(compile_run::finish());
  close(leaked);
  const std::string text = test_files::read_text(out);
  const size_t pid_at = text.find("pid=");
  ASSERT_NE(pid_at, std::string::npos) << text;
  const long pid = std::strtol(text.c_str() + pid_at + 4, nullptr, 10);
  long pgid = 0, ni = -100;
  ASSERT_EQ(std::sscanf(text.c_str(), " %ld %ld", &pgid, &ni), 2) << text;
  EXPECT_EQ(pgid, pid) << "its own process group";
  const int base = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(ni, base + 10 > 19 ? 19 : base + 10);
  for (const char* v : {"PSX_OVERLAY_CACHE_DIR=/cache dir\n", "PSX_OVERLAY_CAPTURES=/caps/store.json\n",
                        "PSX_OVERLAY_LIVE_AUTOCOMPILE=1\n", "PSX_OVERLAY_FLAVOR=2\n",
                        "PSX_OVERLAY_ARCH_ABI=linux-x86_64\n"})
    EXPECT_NE(text.find(v), std::string::npos) << v << text;
  EXPECT_EQ(std::getenv("PSX_OVERLAY_ARCH_ABI"), nullptr) << "the runtime's own environment is untouched";
  EXPECT_EQ(text.substr(text.find("fds\n")), "fds\n0\n1\n2\n");
}

TEST_F(AutocompileTest, StatusObjectEscapesEveryByteItMust) {
  autocompile_configure("printf 'a\\tb \"q\" \\\\ \\303\\251\\r\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'", nullptr);
  ASSERT_EQ(autocompile_request(), 1);
  ASSERT_TRUE(compile_run::finish());
  const fs::path json = dir_.path() / "status.json";
  std::ofstream(json) << status();
  const fs::path out = dir_.path() / "check.txt";
  const int rc = test_files::run_program(
      {"/usr/bin/python3", "-c",
       "import json,sys; o=json.load(open(sys.argv[1])); t=o['output_tail']; "
       "assert t.startswith('a\\tb \"q\" \\\\ \\u00c3\\u00a9\\nPSX_SHARD_RESULT'), repr(t); "
       "assert o['state']=='idle' and o['publish_ready']==0, o",
       json.string()},
      out);
  EXPECT_EQ(rc, 0) << test_files::read_text(json);
}

TEST_F(AutocompileTest, ShutdownEndsTheRunAndKillsAnIgnoringOne) {
  struct Row {
    const char* cmd;
    int last_exit;
    double min_s, max_s;
  } rows[] = {{"echo ready; sleep 60", 128 + SIGTERM, 0.0, 2.5},
              {"trap '' TERM; echo ready; sleep 60", 128 + SIGKILL, 2.9, 10.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cmd);
    autocompile_configure(r.cmd, nullptr);
    skip_backoff();
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(wait_status("\"output_tail\":\"ready\\n\"")) << status();  // the trap is set
    const auto t0 = std::chrono::steady_clock::now();
    autocompile_shutdown();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, r.min_s);
    EXPECT_LT(s, r.max_s);
    EXPECT_EQ(autocompile_busy(), 0) << "a stopped run is dropped";
    EXPECT_EQ(field(status(), "last_exit"), r.last_exit);
  }
}

// The toolchain probe over PATH entries: only a regular executable file
// counts, found by looking, never by opening. A FIFO named "gcc" would block
// an open for reading until a writer came; a folder, a plain data file and a
// dangling link are no compiler. Entries of 1 to 479 characters are searched.
TEST(AutocompileToolchainProbe, PathEntries) {
  test_support::TempDir dir("toolchain-probe");
  auto folder_with = [&](const char* folder, const char* name, fs::perms perms) {
    const fs::path d = dir.path() / folder;
    fs::create_directories(d);
    std::ofstream(d / name) << "";
    fs::permissions(d / name, perms);
    return d.string();
  };
  const fs::perms exec = fs::perms::owner_read | fs::perms::owner_exec;
  const fs::path dangling = dir.path() / "dangling";
  fs::create_directories(dangling);
  fs::create_symlink(dir.path() / "nowhere", dangling / "gcc");
  const fs::path fifo = dir.path() / "fifo";
  fs::create_directories(fifo);
  ASSERT_EQ(mkfifo((fifo / "gcc").c_str(), 0700), 0);
  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder / "gcc");
  fs::permissions(folder / "gcc", fs::perms::owner_all);
  const std::string plain = folder_with("plain", "clang", fs::perms::owner_read);
  const std::string with_cc = folder_with("withcc", "cc", exec);
  const fs::path linked = dir.path() / "linked";
  fs::create_directories(linked);
  fs::create_symlink(fs::path(with_cc) / "cc", linked / "gcc");
  // Folders whose names are exactly 479 and 480 characters long, each with clang.
  auto long_dir = [&](size_t length) {
    std::string p = dir.str();
    while (p.size() + 101 < length) p += "/" + std::string(100, 'd');
    p += "/" + std::string(length - p.size() - 1, 'e');
    fs::create_directories(p);
    std::ofstream(p + "/clang") << "";
    fs::permissions(p + "/clang", exec);
    return p;
  };
  const std::string d479 = long_dir(479), d480 = long_dir(480);
  ASSERT_EQ(d479.size(), 479u);
  ASSERT_EQ(d480.size(), 480u);
  struct Row {
    std::string path;
    int found;
  } rows[] = {
      {"", 0},
      {dangling.string(), 0},
      {fifo.string(), 0},
      {folder.string(), 0},
      {plain, 0},
      {with_cc, 1},
      {linked.string(), 1},
      {fifo.string() + ":" + folder.string() + ":" + plain + ":" + with_cc, 1},
      {dangling.string() + ":" + with_cc, 1},
      {"::" + with_cc + ":", 1},
      {d479, 1},
      {d480, 0},
      {d480 + ":" + dangling.string(), 0},
  };
  // The FIFO rows return at once; a probe that opened it would hang here.
  for (const Row& r : rows) EXPECT_EQ(autocompile_toolchain_probe(r.path.c_str()), r.found) << r.path;
  EXPECT_EQ(autocompile_toolchain_probe(nullptr), 0);
}

TEST(OverlayAutocompile, TheActiveProviderIsTheOneGccRecord) {
  const CodeProvider* p = code_provider_active();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(code_provider_active(), p) << "one record";
  EXPECT_STREQ(p->name, "gcc");
  EXPECT_EQ(p->configured, autocompile_configured);
  EXPECT_EQ(p->request, autocompile_request);
  EXPECT_EQ(p->busy, autocompile_busy);
  EXPECT_EQ(p->poll, autocompile_poll_main);
}

}  // namespace
