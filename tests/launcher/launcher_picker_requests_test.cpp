// The media request and the built-in browser's opening, in temporary trees:
// where the request starts (the chosen media, the disc hint), which
// patterns it carries, and which folder and file the browser opens on, in
// the launcher's order of starting points down to the working folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_views.h"
#include "model_options_fixture.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using test_support::ScopedEnv;

// rom_pick_request fills a PickRequest from the model and the environment, and open_builtin_picker
// moves such a request into the global g_picker after choosing the folder and name to open on. The
// tests drive these two steps separately and compare the fields, without drawing the browser. The
// fixture lays out a small tree of folders, each standing for one possible starting point, so the
// resulting path tells which one won. Since g_picker is shared by all tests, it is put back to its
// empty state after each of them.
class PickerRequests : public launcher_test::ModelOptionsTest {
 protected:
  PickerRequests() {
    config_.system_name = "PLAYSTATION";
    launcher_test::write_file(root() / "games" / "disc.cue", "cue");
    launcher_test::write_file(root() / "hint" / "hinted.cue", "cue");
    launcher_test::write_file(root() / "app" / "Skarvel.AppImage", "elf");
    fs::create_directories(root() / "home");
  }
  // This also drops a stored completion, which can hold references to local variables of a test
  // that has already ended.
  ~PickerRequests() override { g_picker = BuiltinPickerState{}; }
  fs::path root() const { return folders_.dir().path(); }
  std::string at(const char* rel) const { return (root() / rel).string(); }

  // Every variable a starting point can come from, cleared for the check.
  ScopedEnv hint_{"RIRAVU_DISC_HINT", nullptr};
  ScopedEnv appimage_{"RIRAVU_APPIMAGE_PATH", nullptr};
  ScopedEnv home_{"HOME", nullptr};
};

TEST_F(PickerRequests, MediaRequestTitlePatternsAndDescription) {
  LauncherModel& m = init();
  // The null entry is counted but skipped: a count of 4 gives three patterns, and a count of 3
  // gives "*.cue" and "*.chd".
  const char* patterns[] = {"*.cue", nullptr, "*.chd", "*.iso"};
  struct Row {
    // Null and "" both give the default title.
    const char* title;
    const char* const* patterns;
    // A count of zero or below gives no patterns, and so does a null list, whatever its count
    // says.
    int count;
    const char* description;
    bool in_setup;
    const char* want_title;
    std::vector<std::string> want_patterns;
    std::string want_description;
  } rows[] = {
      {"Select Disc", patterns, 4, "Disc images", false, "Select Disc", {"*.cue", "*.chd", "*.iso"}, "Disc images"},
      {"", patterns, 3, nullptr, true, "Select game file", {"*.cue", "*.chd"}, ""},
      {nullptr, patterns, 1, "", false, "Select game file", {"*.cue"}, ""},
      {"T", patterns, 0, "d", false, "T", {}, "d"},
      {"T", patterns, -2, "d", false, "T", {}, "d"},
      {"T", nullptr, 4, "d", false, "T", {}, "d"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want_title);
    PickRequest req;
    req.completion = [](const char*) {};
    // This and the completion above are leftovers on purpose: the call has to overwrite every
    // field, so a reused request brings nothing along.
    req.initial_path = "stale";
    rom_pick_request(&req, &m, r.title, r.patterns, r.count, r.description, r.in_setup);
    EXPECT_EQ(req.mode, kPickOpenFile);
    EXPECT_EQ(req.title, r.want_title);
    EXPECT_EQ(req.patterns, r.want_patterns);
    EXPECT_EQ(req.description, r.want_description);
    EXPECT_EQ(req.in_setup, r.in_setup);
    // No media is chosen and the hint variable is cleared, so there is no place to start from.
    EXPECT_EQ(req.initial_path, "");
    EXPECT_FALSE(req.completion) << "the media request carries no completion of its own";
  }
  rom_pick_request(nullptr, &m, "T", patterns, 4, nullptr, false);  // nothing to fill: no crash
}

TEST_F(PickerRequests, MediaRequestStartsAtTheMediaThenTheDiscHint) {
  const std::string media = at("games/disc.cue");
  const std::string hinted = at("hint/hinted.cue");
  struct Row {
    const char* name;
    bool with_media;
    // The model keeps the path after the file is deleted, so this shows that the request looks at
    // the disk and not just at the model.
    bool media_gone;
    std::string hint;  // "" leaves the variable unset
    std::string want;
  } rows[] = {
      {"media wins over the hint", true, false, hinted, media},
      {"no media: the hinted file", false, false, hinted, hinted},
      {"a hint naming a folder is ignored", false, false, at("hint"), ""},
      {"a hint naming nothing is ignored", false, false, at("hint/missing.cue"), ""},
      {"no hint", false, false, "", ""},
      {"media no longer on disk: the hint", true, true, hinted, hinted},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScopedEnv hint("RIRAVU_DISC_HINT", r.hint.empty() ? nullptr : r.hint.c_str());
    // Written again for each row, because a row may have deleted it, and before init(), which is
    // given its path.
    launcher_test::write_file(media, "cue");
    LauncherModel& m = init(r.with_media ? media.c_str() : nullptr);
    // Only after init(), so that the model has already taken the path of a file that existed.
    if (r.media_gone) fs::remove(media);
    PickRequest req;
    rom_pick_request(&req, &m, "Select Disc", nullptr, 0, nullptr, false);
    EXPECT_EQ(req.initial_path, r.want);
  }
  // Without a model only the hint can start it.
  ScopedEnv hint("RIRAVU_DISC_HINT", hinted.c_str());
  PickRequest req;
  // A null model is allowed; the media step is then passed over and the hint still counts.
  rom_pick_request(&req, nullptr, "Select Disc", nullptr, 0, nullptr, false);
  EXPECT_EQ(req.initial_path, hinted);
}

TEST_F(PickerRequests, BrowserTitlesForEachKind) {
  struct Row {
    s32 mode;
    std::string title;
    // 94 letters and a two-byte character make 96 bytes, one too many, and dropping the whole
    // character leaves 94. With 93 letters the total is 95 and everything fits.
    std::string want;
  } rows[] = {
      {kPickOpenFile, "", "Select file"},
      {kPickSaveFile, "", "Save file"},
      {kPickFolder, "", "Select folder"},
      {7, "", "Select file"},
      {kPickSaveFile, "Create new memory card", "Create new memory card"},
      // 95 bytes stay whole; the 96th is cut, never half of "é".
      {kPickOpenFile, std::string(95, 'a'), std::string(95, 'a')},
      {kPickOpenFile, std::string(96, 'a'), std::string(95, 'a')},
      {kPickOpenFile, std::string(94, 'a') + "\xC3\xA9", std::string(94, 'a')},
      {kPickOpenFile, std::string(93, 'a') + "\xC3\xA9", std::string(93, 'a') + "\xC3\xA9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    PickRequest req;
    req.mode = r.mode;
    req.title = r.title;
    open_builtin_picker(nullptr, std::move(req));
    EXPECT_EQ(std::string(g_picker.title), r.want);
    // An unknown kind such as 7 borrows the title for opening a file, but its number is kept as it
    // was given.
    EXPECT_EQ(g_picker.mode, r.mode);
  }
}

TEST_F(PickerRequests, BrowserStartsAtTheFirstStartingPointThatExists) {
  // A second file beside disc.cue, so that within the same folder the name tells whether the
  // request or the media was used.
  launcher_test::write_file(root() / "games" / "other.cue", "cue");
  const fs::path work = fs::current_path();
  struct Row {
    const char* name;
    s32 mode;
    std::string initial;
    bool with_media;
    // Empty text here means that the variable is unset for the row.
    std::string appimage, home;
    std::string want_folder, want_name;
    // The name offered for saving counts when the request's folder exists: "hint" opens with
    // card1.mcd. With "gone" the browser falls back to home and the name stays empty.
    std::string save_name = {};
    // Compared with the media's own name: disc.cue matches "*.cue" and is filled in, while
    // "*.tarrow" takes over only its folder. Without patterns the media's name is used.
    std::vector<std::string> patterns = {};
  } rows[] = {
      {"the request's file", kPickOpenFile, at("games/other.cue"), true, at("app/Skarvel.AppImage"), at("home"),
       at("games"), "other.cue"},
      {"the request's file, save kind", kPickSaveFile, at("games/other.cue"), false, "", "", at("games"),
       "other.cue"},
      {"the request's file, folder kind: no name", kPickFolder, at("games/other.cue"), false, "", "", at("games"),
       ""},
      {"the request's folder", kPickOpenFile, at("hint"), true, "", "", at("hint"), ""},
      {"save kind: the offered name in the request's folder", kPickSaveFile, at("hint"), true, "", "", at("hint"),
       "card1.mcd", "card1.mcd"},
      {"save kind, request folder missing: never the media", kPickSaveFile, at("gone"), true, "", at("home"),
       at("home"), "", "card1.mcd"},
      {"missing request path: the media", kPickOpenFile, at("games/gone.cue"), true, at("app/Skarvel.AppImage"),
       at("home"), at("games"), "disc.cue"},
      // A card or a mod package asked for: the disc's folder, not its name.
      {"another kind asked for: the media's folder only", kPickOpenFile, "", true, "", "", at("games"), "", {},
       {"*.tarrow"}},
      {"the same kind asked for: the media's name too", kPickOpenFile, "", true, "", "", at("games"), "disc.cue", {},
       {"*.cue", "*.iso"}},
      {"no media: the AppImage's folder", kPickOpenFile, "", false, at("app/Skarvel.AppImage"), at("home"),
       at("app"), ""},
      {"AppImage folder missing: home", kPickOpenFile, "", false, at("gone/Skarvel.AppImage"), at("home"),
       at("home"), ""},
      {"home missing: the working folder", kPickOpenFile, "", false, "", at("nowhere"), work.string(), ""},
      {"nothing set: the working folder", kPickOpenFile, "", false, "", "", work.string(), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScopedEnv appimage("RIRAVU_APPIMAGE_PATH", r.appimage.empty() ? nullptr : r.appimage.c_str());
    ScopedEnv home("HOME", r.home.empty() ? nullptr : r.home.c_str());
    // The media is passed even in rows where it must not win, which is what proves the order of
    // the starting points.
    LauncherModel& m = init(r.with_media ? at("games/disc.cue").c_str() : nullptr);
    PickRequest req;
    req.mode = r.mode;
    req.initial_path = r.initial;
    req.save_name = r.save_name;
    req.patterns = r.patterns;
    open_builtin_picker(&m, std::move(req));
    EXPECT_EQ(std::string(g_picker.folder), r.want_folder);
    EXPECT_EQ(std::string(g_picker.name), r.want_name);
    EXPECT_EQ(g_picker.refresh, 1);
  }
  // A relative file in the working folder opens there with its name.
  launcher_test::write_file(work / "here.cue", "cue");
  PickRequest req;
  // A bare file name has no folder part, so it has to be resolved against the working folder
  // before it can be split into folder and name.
  req.initial_path = "here.cue";
  open_builtin_picker(nullptr, std::move(req));
  EXPECT_EQ(std::string(g_picker.folder), work.string());
  EXPECT_EQ(std::string(g_picker.name), "here.cue");
}

TEST_F(PickerRequests, OpeningMovesTheRequestInAndForgetsTheLastOne) {
  // This and the next two lines plant leftovers of an earlier use, which opening has to clear.
  g_picker.error[0] = 'x';
  g_picker.overwrite_armed = 1;
  std::strcpy(g_picker.name, "stale");
  int calls = 0;
  std::string got;
  PickRequest req;
  req.mode = kPickSaveFile;
  req.patterns = {"*.mcd", "*.mcr"};
  req.description = "PS1 memory card (.mcd)";
  req.in_setup = true;
  req.initial_path = at("hint");
  req.completion = [&](const char* p) {
    ++calls;
    // The completion can be called with null, and building a std::string from a null pointer is
    // undefined, so that case gets a text of its own.
    got = p ? p : "(null)";
  };
  open_builtin_picker(nullptr, std::move(req));
  EXPECT_EQ(g_picker.open, 1);
  EXPECT_EQ(g_picker.in_setup, 1);
  EXPECT_EQ(g_picker.focus_name, 1);
  EXPECT_EQ(g_picker.overwrite_armed, 0);
  EXPECT_STREQ(g_picker.error, "");
  // The request starts at a folder and offers no name, so the field is empty rather than still
  // "stale".
  EXPECT_STREQ(g_picker.name, "");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.mcd", "*.mcr"}));
  EXPECT_EQ(g_picker.description, "PS1 memory card (.mcd)");
  EXPECT_TRUE(req.patterns.empty()) << "moved, not copied";
  EXPECT_FALSE(req.completion);
  // Asserted because calling an empty std::function throws.
  ASSERT_TRUE(g_picker.completion);
  EXPECT_EQ(calls, 0) << "opening never runs the completion";
  // Calls the closure through the picker to show that it is the request's own one and that null
  // reaches it unchanged.
  g_picker.completion(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, "(null)");
}

}  // namespace
