// The launcher's file dialogs through a stand-in zenity put first on PATH
// (it records its arguments and answers as each test sets), the filter check
// and its warning box, the exit statuses that send the caller to the built-in
// browser, the start-up self-test, and once the real zenity under Xvfb,
// closed with Escape through xdotool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crash_reports.h"
#include "core/unsaved_files.h"
#include "launcher/launcher_pickers.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb_child.h"
#include "zenity_standin.h"

namespace {

using namespace TrelvanV4;
using test_support::ScopedEnv;
using test_support::TempDir;
using Argv = std::vector<std::string>;

const char* const kWarning =
    "--text=That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).";
// A picker that takes no disc sends nobody to a cue sheet.
const char* const kPlainWarning =
    "--text=That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter.";

class LauncherPickersTest : public ::testing::Test {
 protected:
  // What zenity prints (a line break is added) and how it exits.
  void answer(const std::string& path, int status = 0) { zenity_.answer(path, status); }
  std::vector<Argv> calls() { return zenity_.calls(); }

  launcher_test::ZenityStandIn zenity_;
  char out_[512];
};

TEST_F(LauncherPickersTest, OpenedFileMustMatchTheFilter) {
  const char* discs[] = {"*.cue", "*.chd"};
  const char* discs_or_any[] = {"*.cue", "*.chd", "*"};
  const char* discs_or_dotted[] = {"*.cue", "*.*"};
  const char* odd[] = {nullptr, "", "cue", "*.", "*.tar.gz", "*.CuE"};
  const char* gz[] = {"*.gz"};
  const char* bios[] = {"*.bin", "*.rom"};
  const char* upper_cue[] = {"*.CUE"};
  const struct {
    const char* chosen;
    const char* const* patterns;
    int count;
    int want;
    const char* warning = kWarning;
  } cases[] = {
      {"/games/disc.bin", discs, 2, 0},
      {"/games/DISC.CUE", discs, 2, 1},
      {"/games/Game.Chd", discs, 2, 1},
      {"/games/README", discs, 2, 0},
      {"/games/README", discs_or_any, 3, 1},
      {"/games/README", discs_or_dotted, 2, 1},
      {"/games/disc.bin", discs_or_any, 3, 1},
      // The dot must be in the file's own name.
      {"/games.cue/README", discs, 2, 0},
      {"/games/disc.cuex", discs, 2, 0},
      {"/games/disc.cu", discs, 2, 0},
      {"/games/disc.", discs, 2, 0},
      {"/games/.cue", discs, 2, 1},
      // Only the last extension counts; null, empty and other shapes never accept.
      {"/games/a.tar.gz", odd, 6, 0},
      {"/games/a.tar.gz", gz, 1, 1, kPlainWarning},
      {"/games/a.tar", gz, 1, 0, kPlainWarning},
      // The BIOS picker's refusal names no cue sheet; a disc one in any case does.
      {"/bios/SCPH1001.BIN", bios, 2, 1, kPlainWarning},
      {"/bios/SCPH1001.txt", bios, 2, 0, kPlainWarning},
      {"/games/GAME.BIN", upper_cue, 1, 0},
      {"/games/a.cue", odd, 6, 1},
      {"/games/a.", odd, 6, 0},
      // A count below the array's length limits the patterns looked at.
      {"/games/a.chd", discs, 1, 0},
      // Without patterns everything is taken.
      {"/games/disc.bin", discs, 0, 1},
      {"/games/disc.bin", discs, -3, 1},
      {"/games/disc.bin", nullptr, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + " / " + std::to_string(c.count));
    answer(c.chosen);
    std::memset(out_, 'z', sizeof out_);
    EXPECT_EQ(launcher_try_pick_file("Pick disc", c.patterns, c.count, "Discs", out_, sizeof out_), c.want);
    const std::vector<Argv> seen = calls();
    if (c.want == 1) {
      EXPECT_STREQ(out_, c.chosen);
      EXPECT_EQ(seen.size(), 1u);
    } else {
      EXPECT_STREQ(out_, "");
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1], (Argv{"--warning", "--no-markup", "--title=Pick disc", c.warning}));
    }
  }
}

TEST_F(LauncherPickersTest, DialogArgumentsAndDefaultTitles) {
  const char* discs[] = {"*.cue", nullptr, "*.chd"};
  answer("/x/y.cue");
  launcher_try_pick_file("Choose", discs, 3, "PlayStation discs", out_, sizeof out_);
  launcher_try_pick_file(nullptr, discs, 3, nullptr, out_, sizeof out_);
  launcher_try_pick_file("", nullptr, 0, "ignored", out_, sizeof out_);
  launcher_try_pick_save_file("Save card", discs, 1, "Cards", out_, sizeof out_);
  launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, out_, sizeof out_);
  launcher_try_pick_save_file("New card", nullptr, 0, nullptr, out_, sizeof out_, "/cards/card1-2.mcd");
  launcher_try_pick_folder("Where", out_, sizeof out_);
  launcher_try_pick_folder(nullptr, out_, sizeof out_);
  launcher_pick_rom(out_, sizeof out_);
  const std::vector<Argv> want = {
      {"--file-selection", "--title=Choose", "--file-filter=PlayStation discs | *.[cC][uU][eE] *.[cC][hH][dD]"},
      {"--file-selection", "--title=Select file", "--file-filter=*.[cC][uU][eE] *.[cC][hH][dD]"},
      {"--file-selection", "--title="},
      {"--file-selection", "--save", "--confirm-overwrite", "--title=Save card",
       "--file-filter=Cards | *.[cC][uU][eE]"},
      {"--file-selection", "--save", "--confirm-overwrite", "--title=Save file"},
      {"--file-selection", "--save", "--confirm-overwrite", "--title=New card", "--filename=/cards/card1-2.mcd"},
      {"--file-selection", "--directory", "--title=Where"},
      {"--file-selection", "--directory", "--title=Select folder"},
      {"--file-selection", "--title=Select game file"},
  };
  EXPECT_EQ(calls(), want);

  // The warning box names the picker, or "Select file" without a title.
  const char* cue[] = {"*.cue"};
  answer("/x/y.bin");
  for (const char* title : {(const char*)nullptr, ""}) {
    EXPECT_EQ(launcher_try_pick_file(title, cue, 1, nullptr, out_, sizeof out_), 0);
    const std::vector<Argv> seen = calls();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1][2], "--title=Select file");
  }
}

// The dialog matches its filter case by case: every letter of a pattern is
// given both cases, so a folder of GAME.CUE and SCPH1001.BIN is not empty.
TEST(LauncherPickerFilter, PatternsMatchEveryCase) {
  const struct {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"*.cue", "*.[cC][uU][eE]"},     {"*.CUE", "*.[cC][uU][eE]"}, {"*.Mc", "*.[mM][cC]"},
      {"*.7z", "*.7[zZ]"},             {"*", "*"},                  {"*.*", "*.*"},
      {"*.\xC3\xA9", "*.\xC3\xA9"}, {"", ""},                   {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern ? c.pattern : "(null)");
    EXPECT_EQ(launcher_pattern_any_case(c.pattern), c.want);
  }
}

// The window's own dialog: started, then looked at without waiting while it
// is open, and answered as the blocking forms answer; a refusal comes back
// as the words the window shows instead of a desktop box.
TEST_F(LauncherPickersTest, TheWindowsDialogIsLookedAtWithoutWaiting) {
  const char* cue[] = {"*.cue"};
  const struct {
    const char* name;
    std::string printed;
    int status;
    bool killed;
    int size;
    int want;
    const char* warning;
  } cases[] = {
      {"chosen", "/x/GAME.CUE", 0, false, 512, 1, ""},
      {"cancelled", "", 1, false, 512, 0, ""},
      {"outside the filter", "/x/GAME.BIN", 0, false, 512, 0, kWarning + 7},
      {"the longest path taken", "/x/a.cue", 0, false, 9, 1, ""},
      {"one byte too long", "/x/ab.cue", 0, false, 9, 0,
       "The chosen path is too long for the launcher (9 bytes, at most 8), so nothing was taken:\n/x/ab.cue"},
      {"failed", "/x/a.cue", 5, false, 512, -1, ""},
      {"killed", "/x/a.cue", 0, true, 512, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.printed, c.status);
    if (c.killed) zenity_.die();
    zenity_.hold();
    LauncherDesktopDialog d;
    ASSERT_TRUE(launcher_desktop_dialog_start(&d, kLauncherDialogOpenFile, "Pick", cue, 1, "Discs", nullptr, c.size));
    EXPECT_FALSE(launcher_desktop_dialog_start(&d, kLauncherDialogOpenFile, "Pick", cue, 1, "Discs", nullptr, c.size))
        << "one dialog at a time";
    std::string path = "x", warning = "x";
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(launcher_desktop_dialog_poll(&d, &path, &warning), kLauncherDialogOpen);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "no look waits";
    zenity_.let_go();
    int r = kLauncherDialogOpen;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((r = launcher_desktop_dialog_poll(&d, &path, &warning)) == kLauncherDialogOpen &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(path, c.want == 1 ? c.printed : "");
    EXPECT_EQ(warning, c.warning);
    EXPECT_EQ(d.pid, -1) << "reaped";
    EXPECT_EQ(launcher_desktop_dialog_poll(&d, &path, &warning), -1) << "answered once";
    const std::vector<Argv> seen = calls();
    ASSERT_EQ(seen.size(), 1u) << "no desktop box over the window";
    EXPECT_EQ(seen[0], (Argv{"--file-selection", "--title=Pick", "--file-filter=Discs | *.[cC][uU][eE]"}));
    zenity_.live();
  }
  // Ended while open (the window closes): the dialog is gone and reaped.
  zenity_.hold();
  LauncherDesktopDialog d;
  ASSERT_TRUE(launcher_desktop_dialog_start(&d, kLauncherDialogFolder, nullptr, nullptr, 0, nullptr, nullptr, 512));
  std::string path, warning;
  EXPECT_EQ(launcher_desktop_dialog_poll(&d, &path, &warning), kLauncherDialogOpen);
  // Open on screen: it has said it was called.
  for (int i = 0; i < 2000 && !std::filesystem::exists(zenity_.state_dir() / "calls"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t pid = d.pid;
  launcher_desktop_dialog_end(&d);
  EXPECT_EQ(d.pid, -1);
  EXPECT_EQ(d.fd, -1);
  EXPECT_NE(kill(pid, 0), 0) << "reaped, not left on screen";
  launcher_desktop_dialog_end(&d);  // twice is harmless
  EXPECT_EQ(calls(), (std::vector<Argv>{{"--file-selection", "--directory", "--title=Select folder"}}));
  // Without zenity there is nothing to start; a size below 1 is refused first.
  zenity_.let_go();
  EXPECT_FALSE(launcher_desktop_dialog_start(&d, kLauncherDialogOpenFile, "t", nullptr, 0, nullptr, nullptr, 0));
  TempDir empty;
  ScopedEnv no_path("PATH", empty.str().c_str());
  EXPECT_FALSE(launcher_desktop_dialog_start(&d, kLauncherDialogOpenFile, "t", nullptr, 0, nullptr, nullptr, 512));
  EXPECT_EQ(d.pid, -1);
}

TEST_F(LauncherPickersTest, TitleReachesZenityAsOneArgumentAndRunsNothing) {
  const std::string title = "Disc \"one\" $(touch ran-dollar) `touch ran-tick`; touch ran-semi";
  answer("/x/disc.cue");
  EXPECT_EQ(launcher_try_pick_file(title.c_str(), nullptr, 0, nullptr, out_, sizeof out_), 1);
  EXPECT_EQ(launcher_try_pick_save_file(title.c_str(), nullptr, 0, "$(touch ran-desc)", out_, sizeof out_), 1);
  const std::vector<Argv> seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Argv{"--file-selection", "--title=" + title}));
  EXPECT_EQ(seen[1], (Argv{"--file-selection", "--save", "--confirm-overwrite", "--title=" + title}));
  for (const char* name : {"ran-dollar", "ran-tick", "ran-semi", "ran-desc"}) {
    EXPECT_FALSE(std::filesystem::exists(name)) << name;
    EXPECT_FALSE(std::filesystem::exists(zenity_.state_dir() / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(zenity_.bin_dir() / name)) << name;
  }
}

TEST_F(LauncherPickersTest, ExitStatusDecidesChosenCancelledOrFailed) {
  const struct {
    std::string printed;
    int status;
    bool killed;
    int want;
  } cases[] = {
      {"/x/a.cue", 0, false, 1},  {"/x/a.cue", 1, false, 0}, {"", 0, false, 0},
      {"/x/a.cue", 5, false, -1}, {"/x/a.cue", 2, false, -1}, {"/x/a.cue", 0, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.killed ? " killed" : ""));
    answer(c.printed, c.status);
    if (c.killed) zenity_.die();
    const int results[] = {
        launcher_try_pick_file("t", nullptr, 0, nullptr, out_, sizeof out_),
        launcher_try_pick_save_file("t", nullptr, 0, nullptr, out_, sizeof out_),
        launcher_try_pick_folder("t", out_, sizeof out_),
    };
    for (int r : results) EXPECT_EQ(r, c.want);
    EXPECT_STREQ(out_, c.want == 1 ? c.printed.c_str() : "");
    const int simple[] = {launcher_pick_file("t", nullptr, 0, nullptr, out_, sizeof out_),
                          launcher_pick_save_file("t", nullptr, 0, nullptr, out_, sizeof out_),
                          launcher_pick_folder("t", out_, sizeof out_), launcher_pick_rom(out_, sizeof out_)};
    for (int r : simple) EXPECT_EQ(r, c.want == 1 ? 1 : 0);
    zenity_.live();
    calls();
  }
}

// A termination signal (a logout, the terminal closed) while a dialog is
// open: the dialog is ended and reaped, the pick is a cancel (not a failure
// that would open the built-in browser), and what was open is said on
// standard error and kept for the report. The dialog once held the close
// until the player answered it, and a second signal killed the program and
// left the dialog on screen.
TEST_F(LauncherPickersTest, ATerminationSignalEndsAnOpenDialog) {
  const struct {
    const char* sig;
    int (*pick)(char* out, int size);
  } cases[] = {
      {"TERM", [](char* out, int size) { return launcher_try_pick_file("Pick a disc", nullptr, 0, nullptr, out, size); }},
      {"HUP", [](char* out, int size) { return launcher_try_pick_folder("Pick a disc", out, size); }},
  };
  TempDir work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    zenity_.signal_caller(c.sig);
    std::filesystem::remove(work.path() / "psx_last_run_report.json");
    const test_support::BoundedRun run = test_support::run_bounded([&](int) {
      if (chdir(work.str().c_str()) != 0) return 3;
      psx_crash_trace_install_handlers();
      char out[512] = "x";
      if (c.pick(out, sizeof out) != 0 || out[0]) return 4;
      if (!psx_crash_trace_exit_requested()) return 5;
      const std::string pid = test_files::read_text(zenity_.state_dir() / "pid");
      if (pid.empty() || kill(std::stoi(pid), 0) == 0) return 6;  // reaped, not left on screen
      if (unshown_notice_count() != 1 ||
          std::string(unshown_notice_text(0)) !=
              "File dialog: the dialog \"Pick a disc\" was closed unanswered: the run was asked to end")
        return 7;
      psx_crash_trace_poll_exit_request();
      return 8;
    });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(test_files::read_text(work.path() / "psx_last_run_report.json")
                  .find("\"notices_not_shown\": [\"File dialog: the dialog \\\"Pick a disc\\\" was closed unanswered"),
              std::string::npos);
    zenity_.live();
    calls();
  }
}

TEST_F(LauncherPickersTest, AnswerKeepsAllButTheLastLineBreakAndMustFitTheBuffer) {
  answer("/x/name with spaces\n");  // a file whose name ends in a line break
  EXPECT_EQ(launcher_try_pick_folder("t", out_, sizeof out_), 1);
  EXPECT_STREQ(out_, "/x/name with spaces\n");
  // Seven bytes and the terminator fill the buffer: the last length taken.
  answer("/abc/de");
  char small[8];
  EXPECT_EQ(launcher_try_pick_folder("t", small, sizeof small), 1);
  EXPECT_STREQ(small, "/abc/de");
  // One byte more would be cut into the name of another file: no choice,
  // and a box over the picker says so instead of a silent cancel.
  answer("/abc/def");
  calls();
  EXPECT_EQ(launcher_try_pick_folder("t", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  const std::vector<Argv> seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back(), (Argv{"--warning", "--no-markup", "--title=t",
                               "--text=The chosen path is too long for the launcher (8 bytes, at most 7), so nothing "
                               "was taken:\n/abc/def"}));
  char one[1] = {'q'};
  EXPECT_EQ(launcher_try_pick_folder("t", one, 1), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(LauncherPickersTest, NoBufferIsRefusedBeforeAnyDialog) {
  answer("/x/a.cue");
  EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, nullptr, 512), -1);
  EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, out_, 0), -1);
  EXPECT_EQ(launcher_try_pick_save_file("t", nullptr, 0, nullptr, out_, -1), -1);
  EXPECT_EQ(launcher_try_pick_folder("t", nullptr, 1), -1);
  EXPECT_EQ(launcher_pick_save_file("t", nullptr, 0, nullptr, nullptr, 512), 0);
  EXPECT_EQ(launcher_pick_rom(out_, 0), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(LauncherPickersTest, WithoutZenityOnPathThereIsNoDesktopDialog) {
  EXPECT_EQ(launcher_native_file_picker_available(), 1);
  TempDir empty;
  ScopedEnv path("PATH", empty.str().c_str());
  EXPECT_EQ(launcher_native_file_picker_available(), 0);
  EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, out_, sizeof out_), -1);
  EXPECT_EQ(launcher_try_pick_save_file("t", nullptr, 0, nullptr, out_, sizeof out_), -1);
  EXPECT_EQ(launcher_try_pick_folder("t", out_, sizeof out_), -1);
  EXPECT_EQ(launcher_pick_file("t", nullptr, 0, nullptr, out_, sizeof out_), 0);
  // A zenity that is not executable is not one.
  std::filesystem::copy_file(launcher_test::ZenityStandIn::script(), empty.str("zenity"));
  chmod(empty.str("zenity").c_str(), 0644);
  EXPECT_EQ(launcher_native_file_picker_available(), 0);
}

TEST_F(LauncherPickersTest, SelfTestRunsUnlessSwitchedOff) {
  answer("/games/game.cue");
  const struct {
    const char* value;
    bool runs;
  } cases[] = {{"1", true}, {"00", true}, {"no", true}, {"False", true},
               {"0", false}, {"false", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv v("RIRAVU_UI_PICKER_SELFTEST", c.value);
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), c.runs ? 1 : 0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.runs) {
      EXPECT_EQ(out,
                "[picker-selftest] native_available=1\n"
                "[picker-selftest] result=1 path=[/games/game.cue]\n"
                "[picker-selftest] builtin_fallback=no\n");
      EXPECT_EQ(calls(), (std::vector<Argv>{{"--file-selection", "--title=Select game file"}}));
    } else {
      EXPECT_EQ(out, "");
      EXPECT_TRUE(calls().empty());
    }
  }
  ScopedEnv on("RIRAVU_UI_PICKER_SELFTEST", "1");
  answer("", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_file_picker_selftest(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=1\n"
            "[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=no\n");
  TempDir empty;
  ScopedEnv path("PATH", empty.str().c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_file_picker_selftest(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=0\n"
            "[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
}

// The real zenity, once: under Xvfb its open dialog is found by title and
// sent Escape until it closes, which is a cancel (0). Every wait is bounded:
// a dialog that never closes ends the child with status 3.
constexpr const char* kRealTitle = "skarvel-picker-check";

TEST(LauncherPickersRealTest, DISABLED_RealZenityUnderXvfb) {
  if (!std::getenv("SKARVEL_PICKER_XVFB_CHILD")) GTEST_SKIP() << "runs under xvfb-run only";
  ScopedEnv no_bus("NO_AT_BRIDGE", "1");
  ScopedEnv no_dconf("GSETTINGS_BACKEND", "memory");
  std::atomic<bool> done{false};
  std::thread closer([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done) {
      if (std::chrono::steady_clock::now() > limit) {
        std::fprintf(stderr, "the dialog never closed\n");
        std::fflush(stderr);
        _exit(3);
      }
      const pid_t pid = test_support::spawn_tool(
          {"xdotool", "search", "--name", std::string("^") + kRealTitle + "$", "windowfocus", "key", "Escape"});
      if (pid > 0) test_support::wait_child_bounded(pid, 10000);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  char out[512] = "x";
  const int r = launcher_try_pick_file(kRealTitle, nullptr, 0, nullptr, out, sizeof out);
  done = true;
  closer.join();
  EXPECT_EQ(r, 0);
  EXPECT_STREQ(out, "");
}

TEST(LauncherPickersRealTest, RealZenityClosedWithEscapeIsACancel) {
  for (const char* tool : {"zenity", "xvfb-run", "xdotool"})
    ASSERT_TRUE(test_support::have_tool(tool)) << tool << " is missing: scripts/setup-deps installs it";
  std::string output;
  const int rc = test_support::run_self_under_xvfb("LauncherPickersRealTest.DISABLED_RealZenityUnderXvfb",
                                                   "SKARVEL_PICKER_XVFB_CHILD", &output);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
