// The built-in file browser on a real ImGui frame over a tree made in a
// temporary folder: its pattern filter, what it lists and in which order,
// Up, Home and the folder field, the confirm rules of the three request
// kinds with their messages, and its drawing in a modal of its own and
// inside a calling modal, read back as PNG. Presses are real clicks.
#include "launcher/launcher_builtin_browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher_text.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_frame.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui_frame_fixture.h"
#include "ui_items.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using launcher_test::ui_click_item;
using launcher_test::ui_item_rect;
using launcher_test::UiFrames;

constexpr const char* kBody = "##ui_frame_test";
constexpr const char* kList = "##builtin_picker_entries";
constexpr const char* kConfirm = "###builtin_picker_confirm";

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Folders in three letter cases, files matching and not, a folder link, a
// dangling link, a link loop and a FIFO, all named to match "*.cue" where
// that could make them listed by mistake.
class LauncherBuiltinBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    g_picker = BuiltinPickerState{};
    for (const char* d : {"Zeta", "alpha", "Beta"}) fs::create_directory(root() / d);
    for (const char* f : {"b.cue", "A.CUE", "c.bin", "readme.txt", "Game.Cue"}) touch(root() / f);
    touch(root() / "alpha/inner.cue");
    fs::create_directory_symlink(root() / "alpha", root() / "linkdir");
    fs::create_symlink(root() / "missing.cue", root() / "dangling.cue");
    fs::create_symlink(root() / "loop2.cue", root() / "loop1.cue");
    fs::create_symlink(root() / "loop1.cue", root() / "loop2.cue");
    ASSERT_EQ(mkfifo((root() / "pipe.cue").c_str(), 0600), 0);
  }
  void TearDown() override { g_picker = BuiltinPickerState{}; }

  fs::path root() const { return tree_.path(); }
  std::string at(const char* name) const { return (root() / name).string(); }

  // Opens the browser on the tree as the dispatch would.
  void open(s32 mode, std::vector<std::string> patterns = {}, const char* description = "") {
    g_picker = BuiltinPickerState{};
    g_picker.open = 1;
    g_picker.mode = mode;
    copy_str(g_picker.folder, sizeof g_picker.folder, root().c_str());
    g_picker.patterns = std::move(patterns);
    g_picker.description = description;
    g_picker.refresh = 1;
    got_.clear();
    g_picker.completion = [this](const char* p) { got_.push_back(p ? std::optional<std::string>(p) : std::nullopt); };
  }

  std::vector<std::string> listed() {
    std::vector<PickerEntry> entries;
    EXPECT_TRUE(builtin_picker_list(g_picker.folder, &entries));
    std::vector<std::string> out;
    for (const PickerEntry& e : entries)
      out.push_back((e.dir ? "[Folder] " : "") + e.path.substr(root().string().size() + 1));
    return out;
  }

  std::string draw() { return ui_.frame(body_); }
  // The confirm button is one control whatever it says: pressed by its
  // words, it is pressed only while it says them.
  bool press(const char* button) {
    for (const char* l : {"Use this folder", "Overwrite", "Save here", "Use selected file"})
      if (!std::strcmp(button, l))
        return confirm_label() == button && ui_click_item(ui_, kBody, {kConfirm}, body_);
    return ui_click_item(ui_, kBody, {button}, body_);
  }
  bool press_row(const std::string& path) { return ui_click_item(ui_, kList, {path.c_str(), "##row"}, body_); }
  std::string confirm_label() {
    const std::string text = draw();
    for (const char* l : {"Use this folder", "Overwrite", "Save here", "Use selected file"})
      if (contains(text, std::string("[ ") + l + " ]")) return l;
    return "";
  }

  UiFrames ui_{900, 700};
  test_support::TempDir tree_{"skarvel-browser-tree"};
  std::vector<std::optional<std::string>> got_;
  std::function<void()> body_ = [this] { draw_builtin_rom_picker_contents(ui_.theme(), false); };
};

TEST_F(LauncherBuiltinBrowserTest, PatternsMatchTheFileNameWithoutCase) {
  using P = std::vector<std::string>;
  const struct {
    P patterns;
    const char* path;
    bool want;
  } cases[] = {
      {{}, "/g/anything", true},
      {{""}, "/g/README", true},
      {{"*"}, "/g/README", true},
      {{"*.*"}, "/g/README", true},
      {{"*.cue"}, "/g/Game.CUE", true},
      {{"*.CUE"}, "/g/game.cue", true},
      {{"*.cue"}, "/g/.cue", true},
      {{"*.cue"}, "/g/game.cue.bak", false},
      {{"*.cue"}, "/g/cue", false},
      {{"*.cue"}, "/g.cue/readme", false},
      {{"*.bin", "*.cue"}, "/g/x.cue", true},
      {{"game.cue"}, "/g/GAME.cue", true},
      {{"game.cue"}, "/g/agame.cue", false},
      {{"game.cue"}, "/g/game.cue2", false},
      {{"game.cue"}, "game.cue", true},
      {{"*.cue"}, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    g_picker.patterns = c.patterns;
    EXPECT_EQ(builtin_picker_matches(c.path), c.want);
  }
}

TEST_F(LauncherBuiltinBrowserTest, FoldersFirstThenNamesInLowerCaseSkippingWhatCannotBeRead) {
  open(kPickOpenFile, {"*.cue"}, "Disc images");
  EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] alpha", "[Folder] Beta", "[Folder] linkdir", "[Folder] Zeta",
                                                "A.CUE", "b.cue", "Game.Cue"}));
  const std::string text = draw();
  EXPECT_TRUE(contains(text, "Built-in browser (no desktop file-picker service required)")) << text;
  EXPECT_TRUE(contains(text, "Showing: Disc images")) << text;
  EXPECT_TRUE(contains(text, "[Folder] alpha")) << text;
  EXPECT_LT(text.find("[Folder] Zeta"), text.find("A.CUE")) << text;
  EXPECT_LT(text.find("b.cue"), text.find("Game.Cue")) << text;
  EXPECT_FALSE(contains(text, "c.bin")) << text;
  EXPECT_TRUE(contains(text, "File")) << text;
  EXPECT_FALSE(contains(text, "Unable to open")) << text;

  open(kPickOpenFile);
  EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] alpha", "[Folder] Beta", "[Folder] linkdir", "[Folder] Zeta",
                                                "A.CUE", "b.cue", "c.bin", "Game.Cue", "readme.txt"}));
  open(kPickOpenFile, {"game.cue", "*.txt"});
  EXPECT_EQ(listed().size(), 6u);

  // Folder mode: folders only, and no name field.
  open(kPickFolder, {"*.cue"});
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"[Folder] alpha", "[Folder] Beta", "[Folder] linkdir", "[Folder] Zeta"}));
  const std::string folders = draw();
  EXPECT_FALSE(contains(folders, "File")) << folders;
  EXPECT_FALSE(contains(folders, "A.CUE")) << folders;
  EXPECT_TRUE(contains(folders, "Use this folder")) << folders;
  open(kPickSaveFile);
  EXPECT_TRUE(contains(draw(), "Save as"));
}

// The listing is kept between frames; a new file shows once the browser is
// asked to read the folder again.
TEST_F(LauncherBuiltinBrowserTest, RefreshReadsTheFolderAgain) {
  open(kPickOpenFile, {"*.cue"});
  draw();
  touch(root() / "late.cue");
  g_picker.refresh = 1;
  EXPECT_TRUE(contains(draw(), "late.cue"));
  EXPECT_EQ(g_picker.refresh, 0);
}

TEST_F(LauncherBuiltinBrowserTest, AFileNameIsShownWhole) {
  touch(root() / "two##parts.cue");
  open(kPickOpenFile, {"*.cue"});
  EXPECT_TRUE(contains(draw(), "two##parts.cue"));
  ASSERT_TRUE(press_row(at("two##parts.cue")));
  EXPECT_STREQ(g_picker.name, at("two##parts.cue").c_str());
}

TEST_F(LauncherBuiltinBrowserTest, RowsUpHomeAndTheFolderField) {
  open(kPickOpenFile, {"*.cue"});
  draw();
  // A file row fills the name field; a folder row opens the folder.
  ASSERT_TRUE(press_row(at("b.cue")));
  EXPECT_STREQ(g_picker.name, at("b.cue").c_str());
  ASSERT_TRUE(press_row(at("linkdir")));
  EXPECT_STREQ(g_picker.folder, at("linkdir").c_str());
  EXPECT_STREQ(g_picker.name, "");
  EXPECT_TRUE(contains(draw(), "inner.cue"));

  // Up goes back the way the player came, through the link.
  ASSERT_TRUE(press("Up"));
  EXPECT_EQ(fs::path(g_picker.folder), root());
  copy_str(g_picker.folder, sizeof g_picker.folder, (root().string() + "/alpha//").c_str());
  ASSERT_TRUE(press("Up"));
  EXPECT_EQ(fs::path(g_picker.folder), root());
  copy_str(g_picker.folder, sizeof g_picker.folder, "/");
  ASSERT_TRUE(press("Up"));
  EXPECT_STREQ(g_picker.folder, "/");

  {
    test_support::ScopedEnv home("HOME", at("Beta").c_str());
    copy_str(g_picker.name, sizeof g_picker.name, "x");
    ASSERT_TRUE(press("Home"));
    EXPECT_STREQ(g_picker.folder, at("Beta").c_str());
    EXPECT_STREQ(g_picker.name, "");
  }
  {
    test_support::ScopedEnv home("HOME", at("gone").c_str());
    ASSERT_TRUE(press("Home"));
    EXPECT_TRUE(contains(draw(), "Unable to open this folder.")) << g_picker.error;
  }
  {
    // Without HOME, Home leaves the browser where it is.
    test_support::ScopedEnv home("HOME", nullptr);
    ASSERT_TRUE(press("Home"));
    EXPECT_STREQ(g_picker.folder, at("gone").c_str());
  }

  // The folder field acts on Enter.
  copy_str(g_picker.folder, sizeof g_picker.folder, at("nowhere").c_str());
  ASSERT_TRUE(press("##builtin_picker_directory"));
  ui_.key(ImGuiKey_Enter, body_);
  EXPECT_STREQ(g_picker.error, "That folder does not exist or cannot be opened.");
  ASSERT_TRUE(press("##builtin_picker_directory"));
  ui_.key(ImGuiKey_End, body_);
  for (int i = 0; i < 7; ++i) ui_.key(ImGuiKey_Backspace, body_);
  ui_.type("Zeta", body_);
  EXPECT_STREQ(g_picker.folder, at("Zeta").c_str());
  ui_.key(ImGuiKey_Enter, body_);
  EXPECT_STREQ(g_picker.error, "");
}

TEST_F(LauncherBuiltinBrowserTest, OpenFileNeedsAnExistingMatchingFile) {
  const struct {
    const char* name;
    const char* description;
    const char* error;
  } refused[] = {
      {"c.bin", "Disc images", "Select an existing file matching: Disc images"},
      {"c.bin", "", "Select an existing file of the right type."},
      {"", "Disc images", "Select an existing file matching: Disc images"},
      {"missing.cue", "Disc images", "Select an existing file matching: Disc images"},
      {"alpha", "", "Select an existing file of the right type."},
      {"pipe.cue", "", "Select an existing file of the right type."},
      {"dangling.cue", "", "Select an existing file of the right type."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    open(kPickOpenFile, {"*.cue", "alpha"}, c.description);
    copy_str(g_picker.name, sizeof g_picker.name, *c.name ? at(c.name).c_str() : "");
    draw();
    ASSERT_TRUE(press("Use selected file"));
    EXPECT_STREQ(g_picker.error, c.error);
    EXPECT_EQ(g_picker.open, 1);
    EXPECT_TRUE(got_.empty());
    // The refused name is selected in the field: what the player types
    // next replaces it.
    draw();
    draw();  // the focus asked for is taken at the next frame
    ui_.type("Game.Cue", body_);
    EXPECT_STREQ(g_picker.name, "Game.Cue");
    ImGui::ClearActiveID();
  }
  // Return in the field is refused alike, and leaves the name selected.
  open(kPickOpenFile, {"*.cue"}, "Disc images");
  draw();
  ASSERT_TRUE(press("##builtin_picker_selected"));
  ui_.type("missing.cue", body_);
  ui_.key(ImGuiKey_Enter, body_);
  EXPECT_STREQ(g_picker.error, "Select an existing file matching: Disc images");
  EXPECT_EQ(g_picker.open, 1);
  EXPECT_TRUE(got_.empty());
  draw();
  draw();
  ui_.type("Game.Cue", body_);
  EXPECT_STREQ(g_picker.name, "Game.Cue");
  ui_.key(ImGuiKey_Enter, body_);
  EXPECT_EQ(got_, (std::vector<std::optional<std::string>>{at("Game.Cue")}));
  // A picked row and a typed name relative to the listed folder are taken.
  for (const char* typed : {"", "Game.Cue"}) {
    open(kPickOpenFile, {"*.cue"});
    draw();
    if (*typed)
      copy_str(g_picker.name, sizeof g_picker.name, typed);
    else
      ASSERT_TRUE(press_row(at("A.CUE")));
    ASSERT_TRUE(press("Use selected file"));
    ASSERT_EQ(got_.size(), 1u);
    EXPECT_EQ(got_[0], std::optional<std::string>(at(*typed ? typed : "A.CUE")));
    EXPECT_EQ(g_picker.open, 0);
  }
  // Names holding what 16-bit ImGui cannot hold, picked with the keyboard
  // alone: the row taken, the name field entered and edited at its end, the
  // confirm button pressed. The path handed back is the file's own bytes:
  // an emoji, an ideograph above U+FFFF, a real private-use character where
  // the earlier rows' sprites took the code points, and a byte that is no
  // UTF-8. The emoji's row is drawn with its sprite, never a replacement mark.
  emoji_sprites_reset();
  const std::string kinds[] = {"disc \xF0\x9F\x8E\xAE.cue", "disc \xF0\xA0\x80\x80.cue", "disc \xEE\x80\x81.cue",
                               "disc \xFF.cue"};
  for (const std::string& name : kinds) {
    SCOPED_TRACE(name);
    touch(root() / name);
    open(kPickOpenFile, {"*.cue"});
    draw();
    // The sprites made while drawing get their glyphs, as the window's
    // next font build gives them.
    if (g_fonts_dirty) apply_scale(ui_.theme(), 1.0f, launcher_test::kLauncherTestFont, "", "", "");
    draw();
    if (name == kinds[0])
      EXPECT_EQ(ui_.drawn_text().find("\xEF\xBF\xBD"), std::string::npos) << ui_.drawn_text();
    ImGuiWindow* list = launcher_test::ui_find_window(kList);
    ASSERT_NE(list, nullptr);
    ui_.press(list, launcher_test::ui_item_id(list, {at(name.c_str()).c_str(), "##row"}), body_);
    EXPECT_EQ(std::string(g_picker.name), at(name.c_str()));
    ImGuiWindow* body = launcher_test::ui_find_window(kBody);
    ui_.press(body, launcher_test::ui_item_id(body, {"##builtin_picker_selected"}), body_);
    ASSERT_EQ(GImGui->ActiveId, launcher_test::ui_item_id(body, {"##builtin_picker_selected"}));
    ui_.key(ImGuiKey_End, body_);
    for (int i = 0; i < 4; ++i) ui_.key(ImGuiKey_Backspace, body_);
    EXPECT_EQ(std::string(g_picker.name), at(name.c_str()).substr(0, at(name.c_str()).size() - 4));
    ui_.type(".cue", body_);
    EXPECT_EQ(std::string(g_picker.name), at(name.c_str()));
    // Return in the field is the confirm button's press.
    ui_.key(ImGuiKey_Enter, body_);
    EXPECT_STREQ(g_picker.error, "");
    ASSERT_EQ(got_.size(), 1u);
    EXPECT_EQ(got_[0], std::optional<std::string>(at(name.c_str())));
  }
  // The same names typed whole through the window's event routing, and
  // pasted: what ImGui cannot hold arrives as the field keeps it, and the
  // name handed back is the file's own (never U+FFFD).
  LauncherPlatform platform{};
  platform.window_scale = 1.0f;
  auto model = std::make_unique<LauncherModel>();
  emoji_clipboard_install();
  const std::string mixed = "disc \xF0\x9F\x8E\xAE\xF0\x9D\x92\x9C.cue";
  touch(root() / mixed);
  for (const bool pasted : {false, true}) {
    for (const std::string& name : {kinds[0], kinds[1], mixed}) {
      SCOPED_TRACE(name + (pasted ? ", pasted" : ", typed"));
      open(kPickOpenFile, {"*.cue"});
      draw();
      ASSERT_TRUE(press("##builtin_picker_selected"));
      SDL_Event e{};
      if (pasted) {
        ImGui::SetClipboardText(name.c_str());
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_v;
        e.key.keysym.scancode = SDL_SCANCODE_V;
        e.key.keysym.mod = KMOD_LCTRL;
      } else {
        e.type = SDL_TEXTINPUT;
        copy_str(e.text.text, sizeof e.text.text, name.c_str());
      }
      launcher_ui_route_event(&platform, model.get(), &e);
      draw();
      EXPECT_EQ(std::string(g_picker.name), name);
      ui_.key(ImGuiKey_Enter, body_);
      EXPECT_EQ(got_, (std::vector<std::optional<std::string>>{at(name.c_str())}));
    }
  }
  // With no path field active, typed text goes to ImGui's own queue as it
  // came (any other field takes it as before).
  ImGui::ClearActiveID();
  draw();
  {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    copy_str(e.text.text, sizeof e.text.text, "x\xF0\x9F\x8E\xAE");
    ImGuiIO& io = ui_.io();
    io.InputQueueCharacters.resize(0);
    launcher_ui_route_event(&platform, model.get(), &e);
    ASSERT_EQ(io.InputQueueCharacters.Size, 2);
    EXPECT_EQ(io.InputQueueCharacters[0], ImWchar('x'));
    EXPECT_EQ(io.InputQueueCharacters[1], ImWchar(0xFFFD));
    io.InputQueueCharacters.resize(0);
  }
  // A copy out of the field leaves restored: the clipboard holds the bytes.
  open(kPickOpenFile, {"*.cue"});
  copy_str(g_picker.name, sizeof g_picker.name, mixed.c_str());
  draw();
  ASSERT_TRUE(press("##builtin_picker_selected"));
  {
    ImGuiIO& io = ui_.io();
    io.KeyCtrl = true;
    ui_.key(ImGuiKey_A, body_);
    ui_.key(ImGuiKey_C, body_);
    io.KeyCtrl = false;
  }
  ImGui::ClearActiveID();
  ImGuiIO& io = ui_.io();
  ASSERT_NE(io.GetClipboardTextFn, nullptr);
  EXPECT_EQ(std::string(io.GetClipboardTextFn(io.ClipboardUserData)), mixed);
  emoji_sprites_reset();
}

TEST_F(LauncherBuiltinBrowserTest, SaveNeedsANameAFolderAndASecondPressToOverwrite) {
  const struct {
    const char* name;
    const char* error;
  } refused[] = {
      {"", "Type a file name to save as."},
      {"alpha/", "Type a file name to save as."},
      {"nowhere/new.sav", "That folder does not exist."},
      {"b.cue/new.sav", "That folder does not exist."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    open(kPickSaveFile);
    copy_str(g_picker.name, sizeof g_picker.name, c.name);
    draw();
    ASSERT_TRUE(press("Save here"));
    EXPECT_STREQ(g_picker.error, c.error);
    EXPECT_TRUE(got_.empty());
  }

  // A relative name lands in the listed folder, an absolute one where it says.
  for (const std::string& name : {std::string("new.sav"), at("alpha") + "/new.sav"}) {
    open(kPickSaveFile);
    copy_str(g_picker.name, sizeof g_picker.name, name.c_str());
    draw();
    ASSERT_TRUE(press("Save here"));
    ASSERT_EQ(got_.size(), 1u);
    EXPECT_EQ(got_[0], std::optional<std::string>(name[0] == '/' ? name : at("new.sav")));
  }

  // The name to save as goes along to every folder the player opens (a
  // picked file by its name alone), so an offered name needs no typing.
  const struct {
    const char* name;
    const char* way;  // a folder row, or a button
    const char* lands;
  } carried[] = {
      {"card1.mcd", "alpha", "alpha/card1.mcd"},
      {"card1.mcd", "Home", "Beta/card1.mcd"},
      {"b.cue", "linkdir", "linkdir/b.cue"},  // picked as a row
  };
  for (const auto& c : carried) {
    SCOPED_TRACE(c.way);
    test_support::ScopedEnv home("HOME", at("Beta").c_str());
    open(kPickSaveFile);
    draw();
    if (std::string(c.name) == "b.cue")
      ASSERT_TRUE(press_row(at("b.cue")));
    else
      copy_str(g_picker.name, sizeof g_picker.name, c.name);
    ASSERT_TRUE(std::string(c.way) == "Home" ? press("Home") : press_row(at(c.way)));
    EXPECT_STREQ(g_picker.name, c.name);
    draw();  // the folder opened takes the focus to its first row first
    ASSERT_TRUE(press("Save here"));
    ASSERT_EQ(got_.size(), 1u);
    EXPECT_EQ(got_[0], std::optional<std::string>(at(c.lands)));
  }
  open(kPickSaveFile);
  copy_str(g_picker.folder, sizeof g_picker.folder, at("alpha").c_str());
  copy_str(g_picker.name, sizeof g_picker.name, "card1.mcd");
  draw();
  ASSERT_TRUE(press("Up"));
  EXPECT_STREQ(g_picker.name, "card1.mcd");

  // An existing file: the first press warns and arms, typing disarms, the
  // second press on the armed warning takes it.
  open(kPickSaveFile);
  draw();
  ASSERT_TRUE(press_row(at("b.cue")));
  ASSERT_TRUE(press("Save here"));
  EXPECT_STREQ(g_picker.error, "That file already exists. Press Overwrite to replace it.");
  EXPECT_EQ(confirm_label(), "Overwrite");
  ASSERT_TRUE(press("##builtin_picker_selected"));
  ui_.type("x", body_);
  EXPECT_STREQ(g_picker.name, (at("b.cue") + "x").c_str());
  EXPECT_EQ(confirm_label(), "Save here");
  ui_.key(ImGuiKey_Backspace, body_);
  ASSERT_TRUE(press("Save here"));
  EXPECT_TRUE(got_.empty());
  ASSERT_TRUE(press("Overwrite"));
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_EQ(got_[0], std::optional<std::string>(at("b.cue")));

  // Pressed with a pad, the button keeps the focus as it turns into
  // Overwrite, and the next press on it replaces.
  g_gamepad_seen = 1;
  open(kPickSaveFile);
  copy_str(g_picker.name, sizeof g_picker.name, "b.cue");
  draw();
  ImGuiWindow* body_window = launcher_test::ui_find_window(kBody);
  ASSERT_NE(body_window, nullptr);
  const ImGuiID confirm_id = launcher_test::ui_item_id(body_window, {kConfirm});
  ImGui::SetFocusID(confirm_id, body_window);
  GImGui->NavInputSource = ImGuiInputSource_Gamepad;
  GImGui->NavDisableHighlight = false;
  ImGuiIO& io = ui_.io();
  for (const char* said : {"Overwrite", ""}) {
    SCOPED_TRACE(said);
    io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    draw();
    io.NavInputs[ImGuiNavInput_Activate] = 0.0f;
    draw();
    if (!*said) break;
    EXPECT_EQ(confirm_label(), said);
    EXPECT_EQ(GImGui->NavId, confirm_id) << "the focus stayed on the button";
    EXPECT_FALSE(GImGui->NavDisableHighlight) << "and is shown";
    EXPECT_TRUE(got_.empty());
  }
  EXPECT_EQ(got_, (std::vector<std::optional<std::string>>{at("b.cue")}));
  g_gamepad_seen = 0;

  // With the keyboard alone, Return in the field presses the button: a new
  // name is saved at once; an existing file arms Overwrite and moves the
  // focus to it, so the next Return replaces and a field's Return never does.
  // Return as the window routes it: ImGui's text-entry key and the press
  // of the focused control at once.
  auto routed_return = [this] {
    ImGuiIO& io = ui_.io();
    const int k = io.KeyMap[ImGuiKey_Enter];
    io.KeysDown[k] = true;
    launcher_ui_nav_inputs(io);
    draw();
    io.KeysDown[k] = false;
    io.NavInputs[ImGuiNavInput_Activate] = io.NavInputs[ImGuiNavInput_Input] = 0.0f;
    draw();
  };
  const struct {
    const char* typed;
    int returns_to_save;
  } by_return[] = {{"fresh.sav", 1}, {"b.cue", 2}};
  for (const auto& r : by_return) {
    SCOPED_TRACE(r.typed);
    open(kPickSaveFile);
    draw();
    ASSERT_TRUE(press("##builtin_picker_selected"));
    ui_.type(r.typed, body_);
    routed_return();
    if (r.returns_to_save == 2) {
      EXPECT_STREQ(g_picker.error, "That file already exists. Press Overwrite to replace it.");
      EXPECT_TRUE(got_.empty());
      draw();  // the focus asked for is taken at the next frame
      EXPECT_EQ(confirm_label(), "Overwrite");
      ImGuiWindow* w = launcher_test::ui_find_window(kBody);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(GImGui->NavId, launcher_test::ui_item_id(w, {kConfirm})) << "the next Return is Overwrite's";
      EXPECT_TRUE(got_.empty());
      routed_return();
    }
    EXPECT_EQ(got_, (std::vector<std::optional<std::string>>{at(r.typed)}));
  }

  // A save of a kind (a memory card) never replaces a file of another kind:
  // the disc's .cue, its .bin, anything else typed; a new name of any kind
  // is taken.
  for (const char* name : {"b.cue", "c.bin", "readme.txt"}) {
    SCOPED_TRACE(name);
    open(kPickSaveFile, {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd)");
    copy_str(g_picker.name, sizeof g_picker.name, name);
    draw();
    for (int pressed = 0; pressed < 2; ++pressed) {
      ASSERT_TRUE(press("Save here"));
      EXPECT_STREQ(g_picker.error, "That file is of another kind. Type a new name.");
      EXPECT_EQ(confirm_label(), "Save here") << "never armed to overwrite it";
    }
    EXPECT_TRUE(got_.empty());
  }
  open(kPickSaveFile, {"*.mcd"}, "PS1 memory card (.mcd)");
  copy_str(g_picker.name, sizeof g_picker.name, "card1.mcd");
  draw();
  ASSERT_TRUE(press("Save here"));
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_EQ(got_[0], std::optional<std::string>(at("card1.mcd")));
}

TEST_F(LauncherBuiltinBrowserTest, FolderModeAndCancel) {
  open(kPickFolder);
  draw();
  ASSERT_TRUE(press_row(at("Beta")));
  ASSERT_TRUE(press("Use this folder"));
  EXPECT_EQ(got_, (std::vector<std::optional<std::string>>{at("Beta")}));

  open(kPickFolder);
  copy_str(g_picker.folder, sizeof g_picker.folder, at("gone").c_str());
  draw();
  ASSERT_TRUE(press("Use this folder"));
  // The listing's own complaint came first and stays; the confirm's replaces it.
  EXPECT_STREQ(g_picker.error, "Open an existing folder first.");
  EXPECT_TRUE(got_.empty());

  open(kPickOpenFile);
  g_picker.overwrite_armed = 1;
  draw();
  ASSERT_TRUE(press("Cancel"));
  EXPECT_EQ(got_, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(g_picker.open, 0);
  EXPECT_STREQ(g_picker.title, "Select file");
  EXPECT_EQ(g_picker.overwrite_armed, 0);
}

// The browser is reset before the completion runs, so the completion may
// open the next request; the path it gets survives that reset.
TEST_F(LauncherBuiltinBrowserTest, FinishResetsBeforeTheCompletionRuns) {
  open(kPickOpenFile);
  copy_str(g_picker.name, sizeof g_picker.name, at("b.cue").c_str());
  std::string seen;
  g_picker.completion = [&](const char* p) {
    seen = p ? p : "(null)";
    EXPECT_EQ(g_picker.open, 0);
    g_picker.open = 1;
    copy_str(g_picker.title, sizeof g_picker.title, "Second");
  };
  builtin_picker_finish(g_picker.name);
  EXPECT_EQ(seen, at("b.cue"));
  EXPECT_EQ(g_picker.open, 1);
  EXPECT_STREQ(g_picker.title, "Second");
  // No completion: nothing to call.
  g_picker = BuiltinPickerState{};
  g_picker.open = 1;
  builtin_picker_finish(nullptr);
  EXPECT_EQ(g_picker.open, 0);
}

TEST_F(LauncherBuiltinBrowserTest, NameFieldTakesTheFocusOnce) {
  open(kPickOpenFile);
  g_picker.focus_name = 1;
  draw();
  EXPECT_EQ(g_picker.focus_name, 0);
  draw();
  ui_.type("typed.cue", body_);
  EXPECT_STREQ(g_picker.name, "typed.cue");
}

// A pad cannot type: opened to a pad the browser starts on the current
// choice, the row of the file named, else the first row, else the confirm
// button; never in the name field.
TEST_F(LauncherBuiltinBrowserTest, OpenedToAPadItStartsOnTheCurrentChoice) {
  const struct {
    const char* name;
    s32 mode;
    const char* folder;  // under the tree; null: the tree
    const char* named;
    const char* row;     // the row focused; null: the confirm button
    const char* button;
  } rows[] = {
      {"the file named, listed", kPickOpenFile, nullptr, "Game.Cue", "Game.Cue", nullptr},
      {"the file named by its path", kPickOpenFile, nullptr, "REPLACE_ROOT/b.cue", "b.cue", nullptr},
      {"a name not listed: the first row", kPickOpenFile, nullptr, "gone.cue", "alpha", nullptr},
      {"nothing named: the first row", kPickOpenFile, nullptr, "", "alpha", nullptr},
      {"a name to save as: the first row", kPickSaveFile, nullptr, "new.cue", "alpha", nullptr},
      {"a folder: its first subfolder", kPickFolder, nullptr, "", "alpha", nullptr},
      {"an empty folder: the confirm button", kPickSaveFile, "Beta", "new.cue", nullptr, kConfirm},
      {"far down the largest folder: scrolled into sight", kPickOpenFile, "many", "f0250.cue", "many/f0250.cue",
       nullptr},
  };
  fs::create_directory(root() / "many");
  for (int i = 0; i < 300; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%04d.cue", i);
    touch(root() / "many" / n);
  }
  g_gamepad_seen = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    open(r.mode, {"*.cue"});
    if (r.folder) copy_str(g_picker.folder, sizeof g_picker.folder, at(r.folder).c_str());
    std::string named = r.named;
    if (named.rfind("REPLACE_ROOT", 0) == 0) named = root().string() + named.substr(12);
    copy_str(g_picker.name, sizeof g_picker.name, named.c_str());
    ImGui::ClearActiveID();
    GImGui->NavInputSource = ImGuiInputSource_Gamepad;
    g_picker.focus_name = 1;
    draw();
    draw();
    EXPECT_EQ(g_picker.focus_name, 0);
    EXPECT_EQ(GImGui->ActiveId, 0u) << "the name field does not take the pad";
    const ImGuiID want =
        r.row ? launcher_test::ui_item_id(launcher_test::ui_find_window(kList), {at(r.row).c_str(), "##row"})
              : launcher_test::ui_item_id(launcher_test::ui_find_window(kBody), {r.button});
    EXPECT_EQ(GImGui->NavId, want);
    EXPECT_STREQ(g_picker.name, named.c_str()) << "the name is kept";
    if (r.row) {
      ImRect row;
      ASSERT_TRUE(ui_item_rect(ui_, kList, {at(r.row).c_str(), "##row"}, body_, &row));
      EXPECT_TRUE(launcher_test::ui_find_window(kList)->InnerRect.Contains(row)) << "the row is in sight";
    }
  }
  g_gamepad_seen = 0;
}

// Drawn in a modal of its own and in place of a calling modal's contents:
// finishing closes that popup; the frame reads back as a PNG whose listing
// rows are drawn.
TEST_F(LauncherBuiltinBrowserTest, DrawnInAModalClosesItOnFinish) {
  for (const char* popup : {"###builtin_picker_modal", "Setup"}) {
    SCOPED_TRACE(popup);
    open(kPickOpenFile, {"*.cue"}, "Disc images");
    bool first = true;
    bool shown = false;
    auto body = [&] {
      if (first) ImGui::OpenPopup(popup);
      first = false;
      ImGui::SetNextWindowSize(ImVec2(860, 640));
      ImGui::SetNextWindowPos(ImVec2(20, 30));
      shown = ImGui::BeginPopupModal(popup, nullptr, ImGuiWindowFlags_NoSavedSettings);
      if (shown) {
        if (g_picker.open)
          draw_builtin_rom_picker_contents(ui_.theme(), true);
        else
          ImGui::TextUnformatted("wizard contents");
        ImGui::EndPopup();
      }
    };
    ui_.frames(3, body);
    ASSERT_TRUE(shown);
    std::vector<float> rows;
    for (const char* name : {"alpha", "Zeta", "A.CUE", "Game.Cue"}) {
      ImRect r;
      ASSERT_TRUE(ui_item_rect(ui_, kList, {at(name).c_str(), "##row"}, body, &r)) << name;
      rows.push_back(r.GetCenter().y);
    }
    ui_.frame(body);
    test_support::TempDir dir("skarvel-browser-png");
    const std::string png = dir.str("browser.png");
    ASSERT_TRUE(ui_.save_png(png));
    EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", png}, dir.path() / "pngcheck.txt"), 0)
        << test_files::read_text(dir.path() / "pngcheck.txt");
    std::vector<std::string> argv = {SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "im = Image.open(sys.argv[1]).convert('RGB')\n"
                                     "print(im.size[0], im.size[1])\n"
                                     "for y in sys.argv[2:]:\n"
                                     "  row = set(im.getpixel((x, int(float(y)))) for x in range(40, 400))\n"
                                     "  print('drawn' if len(row) > 2 else 'blank')\n",
                                     png};
    for (float y : rows) argv.push_back(std::to_string(y));
    const fs::path out = dir.path() / "pil.txt";
    ASSERT_EQ(test_files::run_program(argv, out), 0);
    EXPECT_EQ(test_files::read_text(out), "900 700\ndrawn\ndrawn\ndrawn\ndrawn\n");

    ImRect cancel;
    ASSERT_TRUE(ui_item_rect(ui_, popup, {"Cancel"}, body, &cancel));
    ui_.click(cancel.GetCenter(), body);
    ui_.frame(body);
    EXPECT_FALSE(shown);
    EXPECT_EQ(got_, (std::vector<std::optional<std::string>>{std::nullopt}));
  }
}

}  // namespace
