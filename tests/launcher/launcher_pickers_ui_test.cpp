// The picker dispatch for picks the mouse started (a key's or the pad's are
// in the pad-alone walk and the event routing's checks): every request goes
// to the desktop's dialog (the repository's stand-in zenity first on PATH)
// with the request's title, patterns and description, looked at once a frame;
// a chosen path or a cancel reaches the completion once; a dialog that
// cannot run sets the failed flag and hands the request to the built-in
// browser.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher_builtin_browser.h"
#include "launcher/launcher_views.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "zenity_standin.h"

namespace {

using namespace TrelvanV4;
using launcher_test::ZenityStandIn;
using Argv = std::vector<std::string>;

// What a completion received: nothing yet, a path, or a cancel.
struct Answers {
  std::vector<std::optional<std::string>> got;
  PickCompletion completion() {
    return [this](const char* path) { got.push_back(path ? std::optional<std::string>(path) : std::nullopt); };
  }
};

class LauncherPickersUiTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    ui_end_desktop_pick();
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = 0;
  }
  // The frames that follow a pick, until its desktop dialog has answered.
  static void frames() { launcher_test::desktop_pick_answered(nullptr); }
  static PickRequest request(s32 mode, PickCompletion done) {
    PickRequest req;
    req.mode = mode;
    req.title = "Pick one";
    req.patterns = {"*.cue", "*.chd"};
    req.description = "Disc images";
    req.completion = std::move(done);
    return req;
  }
  ZenityStandIn zenity_;
  launcher_test::MousePicks mouse_;
};

TEST_F(LauncherPickersUiTest, EachKindOpensItsDesktopDialogAndPassesTheChosenPath) {
  const struct {
    s32 mode;
    const char* chosen;
    Argv args;
  } cases[] = {
      {kPickOpenFile, "/games/Disc.CUE",
       {"--file-selection", "--title=Pick one", "--file-filter=Disc images | *.[cC][uU][eE] *.[cC][hH][dD]"}},
      {kPickSaveFile, "/saves/new.chd",
       {"--file-selection", "--save", "--confirm-overwrite", "--title=Pick one",
        "--file-filter=Disc images | *.[cC][uU][eE] *.[cC][hH][dD]"}},
      // A folder dialog takes neither patterns nor description.
      {kPickFolder, "/games", {"--file-selection", "--directory", "--title=Pick one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    zenity_.answer(c.chosen);
    Answers a;
    ui_pick(nullptr, request(c.mode, a.completion()));
    frames();
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0], std::optional<std::string>(c.chosen));
    EXPECT_EQ(zenity_.calls(), std::vector<Argv>{c.args});
    EXPECT_EQ(g_picker.open, 0);
    EXPECT_EQ(g_native_picker_failed, 0);
  }
}

TEST_F(LauncherPickersUiTest, CancelPassesNullAndOpensNoBrowser) {
  for (s32 mode : {kPickOpenFile, kPickSaveFile, kPickFolder}) {
    SCOPED_TRACE(mode);
    zenity_.answer("", 1);
    Answers a;
    ui_pick(nullptr, request(mode, a.completion()));
    frames();
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0], std::nullopt);
    EXPECT_EQ(g_picker.open, 0);
    EXPECT_EQ(g_native_picker_failed, 0);
  }
}

// A request without a completion is served all the same.
TEST_F(LauncherPickersUiTest, RequestWithoutCompletionIsServed) {
  zenity_.answer("/games/a.cue");
  ui_pick(nullptr, request(kPickOpenFile, nullptr));
  frames();
  EXPECT_EQ(zenity_.calls().size(), 1u);
  EXPECT_EQ(g_native_picker_failed, 0);
}

// Empty title and description reach the dialog as none: it shows its own
// default title and an unnamed filter.
TEST_F(LauncherPickersUiTest, FileAndFolderShortcutsBuildTheirRequests) {
  zenity_.answer("/bios/scph.bin");
  Answers a;
  ui_pick_file(nullptr, nullptr, {"*.bin"}, nullptr, a.completion());
  frames();
  EXPECT_EQ(zenity_.calls(),
            (std::vector<Argv>{{"--file-selection", "--title=Select file", "--file-filter=*.[bB][iI][nN]"}}));
  zenity_.answer("/bios/scph.bin");
  ui_pick_file(nullptr, "Select BIOS", {}, "BIOS images", a.completion());
  frames();
  EXPECT_EQ(zenity_.calls(), (std::vector<Argv>{{"--file-selection", "--title=Select BIOS"}}));
  zenity_.answer("/packs");
  ui_pick_folder(nullptr, nullptr, a.completion());
  frames();
  EXPECT_EQ(zenity_.calls(), (std::vector<Argv>{{"--file-selection", "--directory", "--title=Select folder"}}));
  // A folder pick given its start opens the dialog inside that folder.
  zenity_.answer("/packs");
  ui_pick_folder(nullptr, "Pack", a.completion(), "/packs/mine");
  frames();
  EXPECT_EQ(zenity_.calls(), (std::vector<Argv>{{"--file-selection", "--directory", "--title=Pack", "--filename=/packs/mine/"}}));
  EXPECT_EQ(a.got, (std::vector<std::optional<std::string>>{"/bios/scph.bin", "/bios/scph.bin", "/packs", "/packs"}));
}

// The completion runs after the request is spent, so it may start the next.
TEST_F(LauncherPickersUiTest, CompletionMayStartTheNextRequest) {
  zenity_.answer("/games/a.cue");
  std::vector<std::string> got;
  ui_pick_file(nullptr, "First", {}, nullptr, [&](const char* first) {
    got.push_back(first ? first : "(null)");
    zenity_.answer("/games", 0);
    ui_pick_folder(nullptr, "Second", [&](const char* second) { got.push_back(second ? second : "(null)"); });
  });
  frames();
  EXPECT_EQ(got, (std::vector<std::string>{"/games/a.cue", "/games"}));
  EXPECT_EQ(zenity_.calls().size(), 2u);
}

// A dialog that exits with an unexpected status or dies, and a kind no dialog
// serves, set the failed flag and hand the request to the browser, whose
// finish reaches the completion.
TEST_F(LauncherPickersUiTest, FailedDialogSetsTheFlagAndKeepsTheCompletion) {
  const struct {
    const char* what;
    s32 mode;
    int status;
    bool dies;
    size_t dialog_calls;
  } cases[] = {
      {"exit 2", kPickOpenFile, 2, false, 1},
      {"exit 255", kPickSaveFile, 255, false, 1},
      {"killed", kPickFolder, 0, true, 1},
      {"kind 3", 3, 0, false, 0},
      {"kind -1", -1, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    ZenityStandIn zenity;
    zenity.answer("/games/a.cue", c.status);
    if (c.dies) zenity.die();
    Answers a;
    ui_pick(nullptr, request(c.mode, a.completion()));
    frames();
    EXPECT_TRUE(a.got.empty());
    EXPECT_EQ(g_native_picker_failed, 1);
    EXPECT_EQ(zenity.calls().size(), c.dialog_calls);
    EXPECT_EQ(g_picker.open, 1);
    EXPECT_EQ(g_picker.mode, c.mode);
    EXPECT_STREQ(g_picker.title, "Pick one");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.cue", "*.chd"}));
    EXPECT_EQ(g_picker.description, "Disc images");
    builtin_picker_finish("/games/b.cue");
    EXPECT_EQ(a.got, (std::vector<std::optional<std::string>>{"/games/b.cue"}));
    EXPECT_EQ(g_picker.open, 0);
  }
}

TEST_F(LauncherPickersUiTest, WithoutDesktopPickerTheFlagStaysClear) {
  test_support::TempDir empty("skarvel-no-zenity");
  test_support::ScopedEnv path("PATH", empty.str().c_str());
  Answers a;
  ui_pick(nullptr, request(kPickFolder, a.completion()));
  EXPECT_TRUE(a.got.empty());
  EXPECT_EQ(g_native_picker_failed, 0);
  EXPECT_EQ(g_picker.open, 1);
  EXPECT_EQ(g_picker.mode, kPickFolder);
  builtin_picker_finish(nullptr);
  EXPECT_EQ(a.got, (std::vector<std::optional<std::string>>{std::nullopt}));
}

}  // namespace
