// The Mods page on real frames: its list order and search rules, the option
// editors typed into and clicked, the files section with its pickers and
// folder opener, and both tabs against the mod runtime's real provider over a
// mods root the check writes (installing an Info-ZIP archive, Enable all with
// a refused switch, removing and rolling back packages).
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_mods_page.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "mods/catalogue_test_support.h"
#include "fixture_fonts.h"
#include "mods_page_fixture.h"
#include "support/scoped_env.h"
#include "support/test_paths.h"
#include "support/temp_dir.h"
#include "ui_frame_fixture.h"
#include "xdg_open_standin.h"
#include "ui_item_locator.h"
#include "ui_items.h"
#include "zenity_standin.h"

// SDL_OpenURL as the check wants it: the real call, or a refusal with the
// error text the check set (link-time wrap, see CMakeLists.txt).
static bool s_open_url_refuses = false;
// This becomes SDL's error text when a call is refused. Left empty, it lets a check see what the
// page reports when SDL gives no reason of its own.
static std::string s_open_url_error;
extern "C" int __real_SDL_OpenURL(const char* url);
// While s_open_url_refuses is false the call goes on to the real SDL_OpenURL, so a check that
// wants a launch gets one. The error text passes through "%s", so a percent sign in it is never
// read as a format. -1 is SDL's own failure result.
extern "C" int __wrap_SDL_OpenURL(const char* url) {
  if (!s_open_url_refuses) return __real_SDL_OpenURL(url);
  SDL_SetError("%s", s_open_url_error.c_str());
  return -1;
}

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using catalogue_test::bool_option;
using catalogue_test::feature;
using catalogue_test::int_option;
using catalogue_test::resource;
using launcher_test::ForwardingProvider;
using launcher_test::RealMods;
using launcher_test::UiFrames;
using launcher_test::ZenityStandIn;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The window drawn in the last frame whose name contains `part`, or null.
ImGuiWindow* shown_window(const std::string& part) {
  // ImGui keeps a window's record after the window stops being drawn, so finding it by name does
  // not show that it is on screen. Active tells the two apart, and the checks use a null result to
  // prove that a box or list has closed.
  ImGuiWindow* w = launcher_test::find_window(part.c_str());
  return w && w->Active ? w : nullptr;
}

RiravuLauncherCModFeature make_feature(const char* group, const char* name, const char* package_id, const char* id) {
  // Value initialisation zeroes the fields not named here, so a feature made this way has channel
  // 0, is not enabled and has empty author and diagnostic texts until a check sets them.
  RiravuLauncherCModFeature f{};
  copy_str(f.group, sizeof f.group, group);
  copy_str(f.name, sizeof f.name, name);
  copy_str(f.package_id, sizeof f.package_id, package_id);
  copy_str(f.id, sizeof f.id, id);
  return f;
}

// ---- list order and search ----

TEST(ModsPageRules, FeatureOrderIsGroupNamePackageIdWithTheEmptyGroupFirst) {
  // Each row lets one key decide while later keys pull the other way or stay equal. In the fourth,
  // package "q" against "p" gives false although the ids "a" and "z" would give true. The last row
  // has equal keys and must give false, since a sort needs an ordering where nothing is less than
  // itself.
  const struct {
    RiravuLauncherCModFeature a, b;
    bool less;
  } rows[] = {
      {make_feature("", "z", "z", "z"), make_feature("Audio", "a", "a", "a"), true},
      {make_feature("Audio", "a", "a", "a"), make_feature("", "z", "z", "z"), false},
      {make_feature("Audio", "b", "a", "a"), make_feature("Audio", "c", "a", "a"), true},
      {make_feature("Audio", "b", "q", "a"), make_feature("Audio", "b", "p", "z"), false},
      {make_feature("Audio", "b", "p", "a"), make_feature("Audio", "b", "p", "b"), true},
      // Byte order: upper case before lower case.
      {make_feature("Zed", "a", "a", "a"), make_feature("audio", "a", "a", "a"), true},
      {make_feature("G", "n", "p", "i"), make_feature("G", "n", "p", "i"), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a.group) + "/" + r.a.name + " vs " + r.b.group + "/" + r.b.name);
    // The two items carry list indices 0 and 1. The row with equal keys still expects false, so
    // the lower index does not count as a tie-break in this comparison.
    EXPECT_EQ(mod_feature_less(ModFeatureListItem{0, r.a}, ModFeatureListItem{1, r.b}), r.less);
  }
}

TEST(ModsPageRules, SearchFindsALoweredSubstringOfTheJoinedFields) {
  // The joined text puts the name before the id and the id before the group, which is why "soft
  // shadow shadow_v2 visuals" matches across three fields. Further on the package name stands
  // right before the package id, so "light pack lights" matches too.
  RiravuLauncherCModFeature f = make_feature("Visuals", "Soft shadow", "lights", "shadow_v2");
  copy_str(f.author, sizeof f.author, "Ana");
  copy_str(f.package_name, sizeof f.package_name, "Light Pack");
  copy_str(f.diagnostic, sizeof f.diagnostic, "Collides with fog");
  const struct {
    const char* search;
    int channel;
    bool found;
  } rows[] = {
      {"", 0, true},
      {"SHADOW", 0, true},
      {"soft shadow shadow_v2 visuals", 0, true},  // fields joined by one space
      {"shadow_v2  visuals", 0, false},              // no trimming or word splitting
      {"light pack lights", 0, true},
      {"fog", 0, true},
      {"exp", 0, false},
      {"exp", 1, true},
      {"EXPERIMENTAL", 1, true},
      {"xperim", 1, true},
      {"developer", 2, true},
      {"developer", 1, false},
      {"License", 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.search) + " channel " + std::to_string(r.channel));
    // One record serves every row and only its channel changes. Channel 1 adds a word holding
    // "experimental" to the searched text and channel 2 adds "developer", so "exp" misses at
    // channel 0 and hits at channel 1.
    f.channel = r.channel;
    EXPECT_EQ(mod_feature_matches(r.search, f), r.found);
  }
  RiravuLauncherCModPackage p{};
  copy_str(p.name, sizeof p.name, "Light Pack");
  copy_str(p.id, sizeof p.id, "lights");
  copy_str(p.author, sizeof p.author, "Ana");
  copy_str(p.description, sizeof p.description, "Caf\xc3\xa9 lamps");
  copy_str(p.license, sizeof p.license, "MIT");
  // Packages join name, id and author in that order, so one search can span all three. The licence
  // is left out, so "mit" finds nothing although the field holds it. Lowering works on ASCII
  // letters only: the two bytes of a capital accented letter stay as they are and differ from the
  // small one.
  const struct {
    const char* search;
    bool found;
  } package_rows[] = {
      {"LIGHT PACK LIGHTS ANA", true}, {"caf\xc3\xa9", true}, {"CAF\xc3\x89", false},  // only ASCII is lowered
      {"mit", false},                  {"", true},
  };
  for (const auto& r : package_rows) EXPECT_EQ(mod_text_matches(r.search, p), r.found) << r.search;
}

TEST(ModsPageRules, IntegerValueTextAndCommitRules) {
  // Empty text and refused text part ways here. Empty reads as 0 and is then clamped, so in [-5,
  // 5] it gives 0. Text that is no plain number gives the minimum: the number one past the s64
  // range gives -4 in [-4, 4], not 0. A leading space, a plus sign or trailing letters all count
  // as refused.
  const struct {
    const char* text;
    s64 min, max, start;
  } parse_rows[] = {
      {"42", 0, 100, 42},
      {"", 0, 100, 0},
      {"", 3, 9, 3},  // empty reads 0, then clamped
      {"", -5, 5, 0},
      {"abc", 7, 100, 7},
      {"12abc", 7, 100, 7},
      {" 12", 7, 100, 7},
      {"+12", 7, 100, 7},
      {"1000", 0, 100, 100},
      {"-3", 0, 100, 0},
      {"9223372036854775807", LLONG_MIN, LLONG_MAX, LLONG_MAX},  // the last number accepted
      {"9223372036854775808", -4, 4, -4},                        // the first refused
      {"-9223372036854775808", LLONG_MIN, 0, LLONG_MIN},
  };
  for (const auto& r : parse_rows) EXPECT_EQ(mod_integer_parse(r.text, r.min, r.max), r.start) << r.text;

  // A value is clamped first, then rounded down to a grid that starts at the minimum, not at zero.
  // 8 in [1, 100] with step 5 becomes 1 + 5 = 6, and 99 with step 50 becomes 50, not 100. A step
  // of 1, 0 or below leaves the clamped value alone.
  const struct {
    s64 value, min, max, step, committed;
  } commit_rows[] = {
      {42, 0, 100, 5, 40},  {1000, 0, 100, 5, 100}, {-3, 0, 100, 5, 0}, {8, 1, 100, 5, 6},
      {7, 0, 100, 0, 7},    {7, 0, 100, 1, 7},      {7, 0, 100, -4, 7}, {99, 0, 100, 50, 50},
      {LLONG_MAX, LLONG_MIN, LLONG_MAX, 10, LLONG_MIN + 18446744073709551610ull},
  };
  // The last row spans the whole s64 range, where the distance from minimum to value is
  // 18446744073709551615 and fits only an unsigned type. Cut to the step of 10 it is
  // 18446744073709551610, which lands on 9223372036854775802, five below the maximum.
  for (const auto& r : commit_rows) {
    EXPECT_EQ(mod_integer_commit_value(r.value, r.min, r.max, r.step), r.committed)
        << r.value << " in [" << r.min << ", " << r.max << "] step " << r.step;
  }
}

TEST(ModsPageRules, FilePatternsAndFolderFormats) {
  using V = std::vector<std::string>;
  // The list is cut at commas and empty pieces are dropped, so stray commas at either end or
  // doubled ones add no pattern. Spaces stay part of a pattern. A null pointer, an empty text and
  // a text of commas alone all give an empty list.
  EXPECT_EQ(mod_file_patterns(",*.png,,*.jpg,"), (V{"*.png", "*.jpg"}));
  EXPECT_EQ(mod_file_patterns("*.png"), (V{"*.png"}));
  EXPECT_EQ(mod_file_patterns(" *.png , *.jpg"), (V{" *.png ", " *.jpg"}));  // no trimming
  EXPECT_EQ(mod_file_patterns(",,"), V{});
  EXPECT_EQ(mod_file_patterns(""), V{});
  EXPECT_EQ(mod_file_patterns(nullptr), V{});
  // The two words must match exactly, in case and length. Any other format, the empty one
  // included, is treated as a file, which decides both the button's label and the kind of picker
  // it opens.
  for (const char* f : {"directory", "folder"}) EXPECT_TRUE(mod_resource_is_folder_format(f)) << f;
  for (const char* f : {"Folder", "DIRECTORY", "folder ", "dir", "", "file"})
    EXPECT_FALSE(mod_resource_is_folder_format(f)) << f;
}

// ---- a hand-made table for option rows and files ----

// Choices, resources and the calls the rows make, for one check at a time.
struct FakeTable {
  // The provider's callbacks are plain function pointers made from lambdas that capture nothing,
  // so they can reach only static data. For that reason only one FakeTable can be in use at a
  // time, and it clears these on both construction and destruction.
  static inline std::vector<RiravuLauncherCModChoice> choices;
  static inline std::vector<RiravuLauncherCModResource> resources;
  static inline std::vector<std::string> calls;
  // This is what feature_resource_set_path returns. Set to 0, the call is still recorded but
  // counts as refused, and the page then has to ask the table's error callback for its text.
  static inline int set_path_ok = 1;

  // Callbacks the constructor does not fill in stay null. The table therefore offers only what the
  // option rows and the files section call, and no feature or package listing.
  RiravuLauncherCModProvider table{};
  FakeTable() {
    reset();
    table.error = [](void*) { return "fake table error"; };
    // The package, feature and option ids are ignored, so every choice option sees the same list.
    // An index outside it returns 0 and leaves the output record untouched.
    table.feature_choice_get = [](void*, const char*, const char*, const char*, int i,
                                  RiravuLauncherCModChoice* out) {
      if (i < 0 || size_t(i) >= choices.size()) return 0;
      *out = choices[size_t(i)];
      return 1;
    };
    // Each call becomes one line of text, such as "set pkg/feat/on=true". Comparing the whole list
    // checks the ids, the value, the order and the absence of further calls in one go.
    table.feature_set_option = [](void*, const char* p, const char* f, const char* o, const char* v) {
      calls.push_back(std::string("set ") + p + "/" + f + "/" + o + "=" + v);
      return 1;
    };
    table.feature_resource_count = [](void*, const char*, const char*) { return int(resources.size()); };
    table.feature_resource_get = [](void*, const char*, const char*, int i, RiravuLauncherCModResource* out) {
      if (i < 0 || size_t(i) >= resources.size()) return 0;
      *out = resources[size_t(i)];
      return 1;
    };
    table.feature_resource_set_path = [](void*, const char* p, const char* f, const char* r, const char* path) {
      calls.push_back(std::string("path ") + p + "/" + f + "/" + r + "=" + path);
      return set_path_ok;
    };
  }
  ~FakeTable() { reset(); }
  static void reset() {
    choices.clear();
    resources.clear();
    calls.clear();
    set_path_ok = 1;
  }
};

RiravuLauncherCModChoice choice(const char* value, const char* label) {
  RiravuLauncherCModChoice c{};
  copy_str(c.value, sizeof c.value, value);
  copy_str(c.label, sizeof c.label, label);
  return c;
}

// Every option carries the label "Amount", and its min, max and step are zero here. A check on an
// integer option has to set a range itself, or the range would be 0 to 0.
RiravuLauncherCModOption option(const char* id, s32 type, const char* value) {
  RiravuLauncherCModOption o{};
  copy_str(o.id, sizeof o.id, id);
  copy_str(o.label, sizeof o.label, "Amount");
  copy_str(o.value, sizeof o.value, value);
  o.type = type;
  return o;
}

// The required flag stays 0, so a resource made here is optional until a check changes it. An
// empty path stands for nothing selected.
RiravuLauncherCModResource fake_resource(const char* id, const char* label, const char* format, const char* path) {
  RiravuLauncherCModResource r{};
  copy_str(r.id, sizeof r.id, id);
  copy_str(r.label, sizeof r.label, label);
  copy_str(r.format, sizeof r.format, format);
  copy_str(r.path, sizeof r.path, path);
  return r;
}

class ModsPageFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once, so model_ stays null and the test body does not run. TearDown
    // still runs after a skip, which works because reset() touches only globals and never the
    // model.
    if (!ui_.ready()) GTEST_SKIP() << "no OpenGL context";
    reset();
    model_ = std::make_unique<LauncherModel>();
    // The model holds a bare pointer into fake_. Members are destroyed in reverse order, so with
    // fake_ declared before model_ the table outlives the model that points to it.
    model_->mod_provider = &fake_.table;
  }
  void TearDown() override { reset(); }
  // These states live outside the fixture and would carry over from one test to the next, or
  // between rows of one test: unfinished integer edits, the SDL_OpenURL refusal and an open
  // built-in picker. Loops that reuse the same widget call this before each row.
  static void reset() {
    mod_integer_edit_states().clear();
    s_open_url_refuses = false;
    s_open_url_error.clear();
    g_picker = BuiltinPickerState{};
  }
  // A click on the item `path` of the frame's window, then the frames until
  // the desktop dialog it opened has answered.
  bool click_and_pick(std::initializer_list<launcher_test::UiIdPart> path, const std::function<void()>& body) {
    // "##ui_frame_test" is the window in which UiFrames draws the body, so the item ids in `path`
    // are resolved against it. The model is passed along so that the answer of the dialog reaches
    // it.
    return launcher_test::ui_click_and_pick(ui_, "##ui_frame_test", path, body, &m());
  }
  LauncherModel& m() { return *model_; }
  const LauncherTheme* th() { return ui_.theme(); }

  // The PNG check at the end of the file expects an image of exactly this size, 1000 by 760, so
  // the two must change together.
  UiFrames ui_{1000, 760};
  FakeTable fake_;
  std::unique_ptr<LauncherModel> model_;
};

// ---- the integer editor ----

// One integer editor alone in the frame; remembers its rectangle and what it
// committed.
struct IntegerProbe {
  RiravuLauncherCModOption option;
  char out[kModOptionValueBytes] = {};
  std::vector<std::string> commits;
  ImVec2 min, max;
  ImGuiID id = 0;
  void draw() {
    ImGui::PushID("probe");
    // The same id under which the editor stores its edit state, which lets a check look the state
    // up afterwards. It must be computed inside the "probe" scope, because the id stack is part of
    // the hash. The NoKeepAlive form leaves ImGui's record of the active item alone.
    id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##integer");
    // The editor returns true only in a frame where it commits, and `out` then holds the text.
    // Collecting every commit shows a missing one as well as a doubled one.
    if (draw_mod_integer_option(option, out)) commits.push_back(out);
    // These calls describe the last item submitted, so they must follow the editor directly. The
    // rectangle is known only after a first frame, which is why each check draws one before it
    // clicks.
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
    ImGui::PopID();
  }
};

TEST_F(ModsPageFrames, IntegerEditorCommitsWhatIsTypedOnEnterClampedAndOnTheStepGrid) {
  const struct {
    s64 min, max, step;
    const char* typed;
    const char* committed;
  } rows[] = {
      {0, 100, 5, "42", "40"}, {0, 100, 5, "1000", "100"}, {0, 100, 5, "-3", "0"},
      {1, 100, 5, "8", "6"},   {0, 100, 0, "42", "42"},    {0, 100, 1, "42", "42"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.typed) + " step " + std::to_string(r.step));
    // Every row draws the editor under the same ImGui id. Without this reset, the edit state of
    // the previous row would still be stored for it and the new start value would not be read.
    reset();
    // The start value 50 differs from every committed value in the table, so each row has a real
    // change to send.
    IntegerProbe probe{option("n", RIRAVU_MOD_OPTION_INTEGER, "50")};
    probe.option.min = r.min, probe.option.max = r.max, probe.option.step = r.step;
    auto body = [&] { probe.draw(); };
    ui_.frame(body);
    // Into the text part of the field: the click selects its whole text.
    ui_.click(ImVec2(probe.min.x + 10, (probe.min.y + probe.max.y) / 2), body);
    ui_.type(r.typed, body);
    ui_.frame(body);
    EXPECT_TRUE(probe.commits.empty()) << "typing alone commits nothing";
    ui_.key(ImGuiKey_Enter, body);
    ui_.frame(body);
    // Exactly one commit is expected, although a further frame follows Enter. Typed 42 goes to 40
    // on the grid of 5, 1000 is clamped to 100, and 8 in [1, 100] becomes 6.
    EXPECT_EQ(probe.commits, std::vector<std::string>{r.committed});
  }
}

TEST_F(ModsPageFrames, IntegerStepButtonsCommitAtOnceByTheStepOrOne) {
  // The button moves by the option's step when that is above 1, and by 1 otherwise. So 40 goes to
  // 45 with step 5, and to 41 with step 0, 1 or -2.
  const struct {
    s64 min, step;
    const char* value;
    const char* after_plus;
  } rows[] = {
      {0, 5, "40", "45"}, {0, 0, "40", "41"}, {0, 1, "40", "41"}, {0, -2, "40", "41"}, {0, 2, "40", "42"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.value) + " step " + std::to_string(r.step));
    reset();
    IntegerProbe probe{option("n", RIRAVU_MOD_OPTION_INTEGER, r.value)};
    probe.option.min = r.min, probe.option.max = 100, probe.option.step = r.step;
    auto body = [&] { probe.draw(); };
    ui_.frame(body);
    // The step buttons are squares as high as the field, with plus at the right end. Half a height
    // in from the right edge is therefore the middle of the plus button. One click must commit
    // without Enter.
    const float h = probe.max.y - probe.min.y;
    ui_.click(ImVec2(probe.max.x - h / 2, (probe.min.y + probe.max.y) / 2), body);
    EXPECT_EQ(probe.commits, std::vector<std::string>{r.after_plus});
  }
}

TEST_F(ModsPageFrames, IntegerEditorStartsFromTheValueText) {
  const struct {
    const char* value;
    s64 min, max, shown;
  } rows[] = {{"abc", 7, 100, 7}, {"", 3, 9, 3}, {"", -5, 5, 0}, {"64", 0, 100, 64}, {"640", 0, 100, 100}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    reset();
    IntegerProbe probe{option("n", RIRAVU_MOD_OPTION_INTEGER, r.value)};
    probe.option.min = r.min, probe.option.max = r.max;
    const std::string text = ui_.frame([&] { probe.draw(); });
    // The state is read by the id the probe noted during the frame. It holds the parsed and
    // clamped number, so "abc" in [7, 100] has become 7 and "640" in [0, 100] has become 100.
    EXPECT_EQ(mod_integer_edit_states()[probe.id].value, r.shown);
    // The text of a frame writes a field's content between braces. Correcting a value for display
    // must not send it back: the commit list stays empty even where the shown number differs from
    // the option's text.
    EXPECT_TRUE(has(text, "{ " + std::to_string(r.shown) + " }")) << text;
    EXPECT_TRUE(probe.commits.empty());
  }
}

TEST_F(ModsPageFrames, TextOptionCommitsWhenLeftAndKeepsWhatIsTypedMeanwhile) {
  // The option records keep their first values for the whole test, as the check never writes a
  // commit back. Typed text therefore survives from frame to frame only if the editor holds it
  // apart from the option's value.
  RiravuLauncherCModOption a = option("a", RIRAVU_MOD_OPTION_TEXT, "first");
  RiravuLauncherCModOption b = option("b", RIRAVU_MOD_OPTION_TEXT, "second");
  char out_a[kModOptionValueBytes] = {}, out_b[kModOptionValueBytes] = {};
  std::vector<std::string> commits;
  ImVec2 a_min, a_max;
  auto body = [&] {
    ImGui::PushID("a");
    if (draw_mod_text_option(a, out_a)) commits.push_back(std::string("a=") + out_a);
    a_min = ImGui::GetItemRectMin(), a_max = ImGui::GetItemRectMax();
    ImGui::PopID();
    ImGui::PushID("b");
    if (draw_mod_text_option(b, out_b)) commits.push_back(std::string("b=") + out_b);
    ImGui::PopID();
  };
  ui_.frame(body);
  // A click near the right end puts the caret behind the existing text. "X" is then appended and
  // the result is "firstX", whereas a click into the integer editor selects everything.
  ui_.click(ImVec2(a_max.x - 4, (a_min.y + a_max.y) / 2), body);
  ui_.type("X", body);
  const std::string typing = ui_.frame(body);
  EXPECT_TRUE(commits.empty());
  // The other row still shows its own value while the first is edited.
  EXPECT_TRUE(has(typing, "firstX")) << typing;
  EXPECT_TRUE(has(typing, "second")) << typing;
  // Enter ends the edit, and only that sends the text. The list must hold this one commit, with
  // nothing per keystroke and nothing from the second row, which was never entered.
  ui_.key(ImGuiKey_Enter, body);
  ui_.frame(body);
  EXPECT_EQ(commits, std::vector<std::string>{"a=firstX"});
}

// ---- option rows ----

TEST_F(ModsPageFrames, ChoicePreviewIsTheMatchingLabelItsValueOrTheRawValue) {
  // The second choice has an empty label, so its row has to fall back to the value "b". "zz"
  // matches neither choice and is shown as it stands.
  FakeTable::choices = {choice("a", "Alpha"), choice("b", "")};
  RiravuLauncherCModFeature f = make_feature("", "F", "pkg", "feat");
  const struct {
    const char* value;
    const char* preview;
  } rows[] = {{"a", "Alpha"}, {"b", "b"}, {"zz", "zz"}};
  for (const auto& r : rows) {
    RiravuLauncherCModOption o = option("mode", RIRAVU_MOD_OPTION_CHOICE, r.value);
    // The row learns from this count how many choices to ask the table for. It has to agree with
    // the size of the list set above.
    o.choice_count = 2;
    const std::string text = ui_.frame([&] { draw_mod_feature_option(&m(), f, o); });
    EXPECT_TRUE(has(text, std::string("Amount ") + r.preview) || has(text, std::string("Amount\n") + r.preview) ||
                has(text, r.preview))
        << text;
    // A value that no choice knows must not be shown as if the first choice were selected.
    EXPECT_FALSE(r.value == std::string("zz") && has(text, "Alpha")) << text;
  }
  // Drawing a row, even one with an unknown value, must not write to the provider. Only an action
  // of the user may.
  EXPECT_TRUE(FakeTable::calls.empty());
}

TEST_F(ModsPageFrames, BooleanIsOnOnlyForTrueAndADisabledRowSendsNothing) {
  RiravuLauncherCModFeature f = make_feature("", "F", "pkg", "feat");
  const struct {
    const char* value;
    const char* mark;
  } rows[] = {{"true", "[x]"}, {"TRUE", "[ ]"}, {"false", "[ ]"}, {"", "[ ]"}};
  for (const auto& r : rows) {
    const RiravuLauncherCModOption o = option("on", RIRAVU_MOD_OPTION_BOOLEAN, r.value);
    EXPECT_TRUE(has(ui_.frame([&] { draw_mod_feature_option(&m(), f, o); }), r.mark)) << r.value;
  }
  // The same click is made on the disabled and on the enabled row. The enabled round sends
  // "on=true", which proves that the click hits the box, so the silence of the disabled round
  // comes from the flag and not from a miss.
  for (int disabled : {1, 0}) {
    SCOPED_TRACE(disabled);
    FakeTable::calls.clear();
    RiravuLauncherCModOption o = option("on", RIRAVU_MOD_OPTION_BOOLEAN, "false");
    o.disabled = disabled;
    ImVec2 min, max;
    auto body = [&] {
      draw_mod_feature_option(&m(), f, o);
      min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    };
    ui_.frame(body);
    ui_.click(ImVec2(min.x + 6, (min.y + max.y) / 2), body);
    EXPECT_EQ(FakeTable::calls, disabled ? std::vector<std::string>{}
                                         : std::vector<std::string>{"set pkg/feat/on=true"});
  }
}

// ---- files ----

TEST_F(ModsPageFrames, FilesPickWithTheCutPatternsAndFoldersOnlyByExactFormat) {
  RiravuLauncherCModFeature f = make_feature("", "F", "pkg", "feat");
  // "Folder" with a capital is not one of the exact folder formats, so this resource gets "Select
  // file". The second one, written "folder", gets "Select folder".
  RiravuLauncherCModResource pictures = fake_resource("pics", "Pictures", "Folder", "");
  copy_str(pictures.file_patterns, sizeof pictures.file_patterns, ",*.png,,*.jpg,");
  copy_str(pictures.file_description, sizeof pictures.file_description, "Images");
  pictures.required = 1;
  FakeTable::resources = {pictures, fake_resource("dir", "Data", "folder", "")};
  auto body = [&] { draw_mod_feature_files(&m(), th(), f); };
  const std::string text = ui_.frame(body);
  EXPECT_TRUE(has(text, "Select file")) << text;
  EXPECT_TRUE(has(text, "Select folder")) << text;
  EXPECT_TRUE(has(text, "Data (optional)")) << text;
  EXPECT_TRUE(has(text, "Not selected")) << text;

  ZenityStandIn zenity;
  zenity.answer("/games/art/title.png");
  ImGuiWindow* w = shown_window("##ui_frame_test");
  ASSERT_NE(w, nullptr);
  // Pressed with a key: the built-in browser, with the same cut patterns;
  // the desktop dialog is never called.
  ui_.press(w, UiFrames::item_id(w, {"pics", "Select file"}), body);
  // The built-in browser receives the pattern list already cut, with the empty pieces between the
  // commas gone. The title is the resource's label.
  ASSERT_EQ(g_picker.open, 1);
  EXPECT_STREQ(g_picker.title, "Pictures");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.png", "*.jpg"}));
  EXPECT_EQ(g_picker.description, "Images");
  EXPECT_TRUE(zenity.calls().empty()) << "a key press opened the desktop dialog";
  EXPECT_TRUE(FakeTable::calls.empty());
  // The built-in browser is closed by hand here, so that the click that follows starts with no
  // picker open.
  g_picker = BuiltinPickerState{};

  // Clicked: the desktop dialog, its answer taken in a later frame.
  launcher_test::MousePicks mouse;
  ASSERT_TRUE(click_and_pick({"pics", "Select file"}, body));
  const auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Each letter of a pattern is written as a pair of both cases, so the filter also matches names
  // in capitals: "*.jpg" becomes "*.[jJ][pP][gG]". The description stands before the bar and the
  // patterns follow, separated by spaces.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--title=Pictures",
                                                "--file-filter=Images | *.[pP][nN][gG] *.[jJ][pP][gG]"}));
  EXPECT_EQ(FakeTable::calls, std::vector<std::string>{"path pkg/feat/pics=/games/art/title.png"});
  EXPECT_STREQ(m().mod_status, "Pictures verified. Changes apply on PLAY.");

  // A refused path reports the provider's text.
  FakeTable::set_path_ok = 0;
  ASSERT_TRUE(click_and_pick({"pics", "Select file"}, body));
  EXPECT_STREQ(m().mod_status, "fake table error");
}

// "Change folder" opens the desktop dialog in the folder chosen, and, when
// that folder is gone (its stick not plugged), in the nearest folder above
// it that is there (the bare mount point), never at the disc's folder.
TEST_F(ModsPageFrames, ChangeFolderOpensAtThePackFolder) {
  test_support::TempDir dir{"skarvel-mods-change"};
  // The folder lies two levels below the temporary directory, so that after its removal
  // "media/usb" is still there as the nearest folder above it.
  const std::string pack = dir.str("media/usb/pack");
  fs::create_directories(pack);
  RiravuLauncherCModFeature f = make_feature("", "F", "pkg", "feat");
  FakeTable::resources = {fake_resource("pack", "Texture pack folder", "folder", pack.c_str())};
  auto body = [&] { draw_mod_feature_files(&m(), th(), f); };
  EXPECT_TRUE(has(ui_.frame(body), "Change folder"));
  ZenityStandIn zenity;
  launcher_test::MousePicks mouse;
  for (const bool plugged : {true, false}) {
    SCOPED_TRACE(plugged);
    // Only the empty last folder is removed. The resource's path stays the same, so the button
    // still reads "Change folder" while its target is gone.
    if (!plugged) fs::remove(pack);
    zenity.answer(pack);
    ASSERT_TRUE(click_and_pick({"pack", "Change folder"}, body));
    const auto calls = zenity.calls();
    ASSERT_FALSE(calls.empty());
    // The closing slash makes the dialog open inside the folder instead of in its parent with the
    // folder marked. The record grows over both rounds, so only the last call belongs to the
    // current one.
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"--file-selection", "--directory", "--title=Texture pack folder",
                                                      "--filename=" + (plugged ? pack : dir.str("media/usb")) + "/"}));
  }
}

TEST_F(ModsPageFrames, ClearSelectionOnlyForAnOptionalFileWithAPath) {
  RiravuLauncherCModFeature f = make_feature("", "F", "pkg", "feat");
  RiravuLauncherCModResource required = fake_resource("req", "Needed", "file", "/x/needed.bin");
  required.required = 1;
  FakeTable::resources = {required, fake_resource("opt", "Extra", "file", "/x/extra.bin")};
  auto body = [&] { draw_mod_feature_files(&m(), th(), f); };
  const std::string text = ui_.frame(body);
  EXPECT_TRUE(has(text, "needed.bin")) << text;
  EXPECT_TRUE(has(text, "Change file")) << text;
  ImGuiWindow* w = shown_window("##ui_frame_test");
  ui_.press(w, UiFrames::item_id(w, {"opt", "Clear selection"}), body);
  // Clearing is sent as an ordinary path call with an empty path, so the provider needs no
  // separate call for it.
  EXPECT_EQ(FakeTable::calls, std::vector<std::string>{"path pkg/feat/opt="});
  EXPECT_STREQ(m().mod_status, "Extra selection cleared. Changes apply on PLAY.");
  // The required one has no clear button.
  FakeTable::calls.clear();
  // No item with this id is drawn, so the press hits nothing and no call is recorded. Had the
  // required row a clear button, it would send "path pkg/feat/req=".
  ui_.press(w, UiFrames::item_id(w, {"req", "Clear selection"}), body);
  EXPECT_TRUE(FakeTable::calls.empty());
}

TEST_F(ModsPageFrames, OpenFolderHandsTheFolderUrlToTheDesktopOpener) {
  test_support::TempDir dir{"skarvel-mods open"};
  // The space in the name has to be written as %20 in the URL. Passed on raw, the address would
  // not be a valid one.
  const std::string folder = dir.str("tex tures");
  fs::create_directories(folder);
  char url[4096];
  ASSERT_TRUE(launcher_directory_url(folder.c_str(), url, sizeof url)) << url;
  launcher_test::XdgOpenStandIn opener;
  mod_open_resource_folder(&m(), "Textures", folder.c_str());
  EXPECT_STREQ(m().mod_status, "Textures opened.");
  EXPECT_EQ(opener.record_after(1, 10), launcher_test::XdgOpenStandIn::one_call(url));
  EXPECT_TRUE(has(url, "tex%20tures")) << url;
}

TEST_F(ModsPageFrames, OpenFolderFailuresSayWhy) {
  test_support::TempDir dir{"skarvel-mods-open"};
  config_test::write_file(dir.path() / "file.txt", "not a folder");
  // The first two rows name a folder that exists, so only the opener can fail: SDL's text is shown
  // if there is one, a fixed sentence if it is empty. The others fail before the opener matters: a
  // missing path gives the system's error text, a plain file and an empty path each a message of
  // their own.
  const struct {
    std::string path;
    bool refuse;
    const char* sdl_error;
    const char* status;
  } rows[] = {
      {dir.str(), true, "xdg-open reported error or failed to launch: 1",
       "Could not open folder: xdg-open reported error or failed to launch: 1"},
      {dir.str(), true, "", "Could not open folder: The system folder opener failed."},
      {dir.str("missing"), false, "", "Could not open folder: No such file or directory"},
      {dir.str("file.txt"), false, "", "Could not open folder: The selected folder does not exist."},
      {"", false, "", "Could not open folder: No folder selected."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    s_open_url_refuses = r.refuse;
    s_open_url_error = r.sdl_error;
    mod_open_resource_folder(&m(), "Textures", r.path.c_str());
    EXPECT_STREQ(m().mod_status, r.status);
  }
}

// The author text is the record's array: read to its NUL, or to its end when
// a provider filled every byte.
TEST_F(ModsPageFrames, AuthorTextStopsAtTheEndOfItsArray) {
  struct Record {
    char author[sizeof RiravuLauncherCModPackage{}.author];
    char after[8];  // what lies past the array must never be drawn
  };
  // Padding between the two arrays would hide a read past the end, as "PASTEND" would then not be
  // the next bytes. The build stops if the layout ever changes.
  static_assert(offsetof(Record, after) == sizeof Record{}.author);
  Record r{};
  std::memcpy(r.after, "PASTEND", 8);
  RiravuLauncherCModAuthorLink link{};
  copy_str(link.name, sizeof link.name, "Ana");
  // Full capacity is the case that matters: all bytes are 'a' and no NUL is left, so a drawing
  // that trusts the NUL would run on into `after`. The row one below has its NUL in the very last
  // byte.
  const struct {
    size_t fill;  // bytes of 'a' before the NUL; the array's size means none
    size_t shown;
  } rows[] = {{3, 3}, {RIRAVU_MOD_AUTHOR_CAP - 1, RIRAVU_MOD_AUTHOR_CAP - 1}, {RIRAVU_MOD_AUTHOR_CAP, RIRAVU_MOD_AUTHOR_CAP}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fill);
    std::memset(r.author, 0, sizeof r.author);
    std::memset(r.author, 'a', row.fill);
    // Both ways of drawing are covered, the plain text without links and the one that looks for
    // link names in it.
    const RiravuLauncherCModAuthorLink* const link_sets[] = {nullptr, &link};
    for (const RiravuLauncherCModAuthorLink* links : link_sets) {
      const std::string text = ui_.frame([&] {
        draw_linkified_mod_author(r.author, sizeof r.author, links, links ? 1 : 0, th());
      });
      // The three checks together fix the length. With a fill of 3, "aaa" must be found and "aaaa"
      // must not, so neither a cut text nor one that runs on would pass.
      EXPECT_NE(text.find(std::string(row.shown, 'a')), std::string::npos) << text;
      EXPECT_EQ(text.find(std::string(row.shown + 1, 'a')), std::string::npos) << text;
      EXPECT_EQ(text.find("PASTEND"), std::string::npos) << text;
    }
  }
}

// ---- the page against the real provider ----

class ModsPageReal : public ModsPageFrames {
 protected:
  void SetUp() override {
    ModsPageFrames::SetUp();
    // A skip in the base class only returns from the base's SetUp. Without this test the next line
    // would use model_, which is null after a skip.
    if (IsSkipped()) return;
    model_->mod_provider = mods_.model().mod_provider;
  }
  std::string page() {
    return ui_.frame([&] { draw_mods_page(&m(), th()); });
  }
  // ImGui names a child window from its parent's name, a slash, its own name, an underscore and an
  // id. Slash and underscore around the name therefore find it without knowing the parent or the
  // id.
  ImGuiWindow* child(const char* name) { return shown_window(std::string("/") + name + "_"); }
  // Each part is searched for from the end of the one before, so the order is checked while other
  // text may stand between. A failed ASSERT leaves only this helper; the calling test goes on.
  void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
      const size_t found = text.find(p, at);
      ASSERT_NE(found, std::string::npos) << "\"" << p << "\" after " << at << " in\n" << text;
      at = found + p.size();
    }
  }
  // Frames of the page until the install started has been taken back.
  void installed_through_frames() {
    // Drawing the page is what takes a finished install back, so the loop has to draw and not just
    // wait. The limit on frames turns an install that never ends into a failure instead of a hang.
    for (int i = 0; i < 20000 && launcher_mod_install_running(); ++i) page();
    EXPECT_FALSE(launcher_mod_install_running());
  }
  RealMods mods_;
};

// The percentage a frame's progress bar shows ("37%  2 s"), or -1.
int shown_percent(const std::string& text) {
  // The mark is a percent sign with two spaces, and the digits are collected backwards from it. In
  // "37%  2 s" the sign is at 2, the walk stops at 0 and the result is 37. isdigit needs the cast,
  // because a negative char is outside its range.
  const size_t sign = text.find("%  ");
  if (sign == std::string::npos) return -1;
  size_t from = sign;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
  return from == sign ? -1 : std::stoi(text.substr(from, sign - from));
}

// A large package installs off the window's thread: the page draws how far
// the install has got every frame meanwhile, and lists the package once the
// install is taken back. The check holds the install where it waits for the
// staging root (a lock it takes first), after the archive was read once to
// name its staging folder: the bar stands there, then moves on to the end.
TEST_F(ModsPageReal, ALargePackageInstallsWhileThePageDrawsItsProgress) {
  mods_.open();
  // 48 MiB of data that does not compress, so the install takes a while.
  std::string big(48u << 20, '\0');
  // A small generator with a fixed start gives the same bytes on every run. The unsigned product
  // wraps by definition, and the top byte is taken because the low bits of such a generator repeat
  // quickly.
  unsigned x = 12345;
  for (char& c : big) c = char((x = x * 1103515245u + 12345u) >> 24);
  const std::string manifest = catalogue_test::manifest("big", "1.0.0", feature("glow"), "");
  const fs::path archive = mods_.zip("big.tarrow", {{"manifest.toml", manifest}, {"data.bin", big}});
  big = {};
  const uint64_t archive_bytes = fs::file_size(archive);
  // The install counts the archive's bytes once for the reading and then every unpacked byte it
  // writes. The total is thus the archive's size plus the sizes of the manifest and the data
  // before compression.
  const uint64_t total = archive_bytes + manifest.size() + (48u << 20);
  RiravuLauncherCModInstallProgress before{};
  // The progress before the install is kept for its serial. Afterwards the serial must be higher
  // by exactly one, which ties the final numbers to this install.
  ASSERT_EQ(riravu_mod_install_progress(m().mod_provider, &before), 1);
  const fs::path staging = mods_.root() / ".staging";
  fs::create_directories(staging);
  const int held = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open descriptor and not to the process. The install thread, which
  // opens the folder for itself, therefore waits for this one even inside the same program.
  // Closing `held` releases it.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  m().mod_tab = 1;
  mod_install_completion(&m())(archive.c_str());
  ASSERT_TRUE(launcher_mod_install_running());
  const std::string during = page();
  EXPECT_TRUE(has(during, "Installing big.tarrow")) << during;
  EXPECT_FALSE(has(during, "Install .tarrow")) << "one install at a time";
  RiravuLauncherCModInstallProgress now{};
  // Pages are drawn until the whole archive has been read. The lock keeps the install from
  // writing, so `done` must stop at exactly that count, which the next assertion checks.
  for (int i = 0; i < 5000 && now.done < archive_bytes; ++i) {
    page();
    ASSERT_EQ(riravu_mod_install_progress(m().mod_provider, &now), 1);
  }
  ASSERT_EQ(now.done, archive_bytes);
  ASSERT_EQ(now.total, total);
  const int read_once = shown_percent(page());
  // The data does not shrink, so the archive is about as large as what is unpacked from it and the
  // bar stands near half. The tolerance of 1 covers the rounding to a whole percent.
  EXPECT_NEAR(read_once, 100.0 * double(archive_bytes) / double(total), 1.0);
  EXPECT_EQ(shown_percent(page()), read_once) << "held, the bar stands";
  ::close(held);

  int frames = 0;
  // The list begins with the value shown while the install was held, so the order check also
  // catches a bar that falls back when the work goes on.
  std::vector<int> shown{read_once};  // the percentages the frames showed, in order
  while (launcher_mod_install_running() && frames < 20000) {
    const int percent = shown_percent(page());
    // A frame without a progress bar gives -1 and is left out. Kept in the list, it would break
    // the rising order without the bar having moved back.
    if (percent >= 0) shown.push_back(percent);
    ++frames;
  }
  EXPECT_FALSE(launcher_mod_install_running());
  EXPECT_GT(frames, 0) << "frames were drawn while it ran";
  // The bar moved forward only, and never past its end.
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_LE(shown.back(), 100);
  // It reached its end: the archive read once, then every byte written.
  ASSERT_EQ(riravu_mod_install_progress(m().mod_provider, &now), 1);
  EXPECT_EQ(now.serial, before.serial + 1);
  EXPECT_EQ(now.total, total);
  EXPECT_EQ(now.done, total);
  EXPECT_STREQ(m().mod_status, "Package installed. Changes apply when you press PLAY.");
  EXPECT_TRUE(has(page(), "big\n1.0.0"));
  // A table that tells no progress gets no answer: its bar keeps running.
  ForwardingProvider forward;
  EXPECT_EQ(riravu_mod_install_progress(&forward.table, &now), 0);
}

TEST_F(ModsPageReal, InstallingThroughTheButtonListsThePackageNextFrame) {
  mods_.open();
  const fs::path archive =
      mods_.zip("fresh.tarrow", {{"manifest.toml", catalogue_test::manifest("fresh", "1.0.0", feature("glow"),
                                                                            "")}});
  m().mod_tab = 1;
  EXPECT_TRUE(has(page(), "No matching packages."));
  ZenityStandIn zenity;
  launcher_test::MousePicks mouse;
  zenity.answer(archive.string());
  // The button is drawn only while no install runs. The call returns once the dialog's answer has
  // been taken, but the install itself works on another thread, so its result is read only after
  // installed_through_frames().
  ASSERT_TRUE(click_and_pick({"Install .tarrow"}, [&] { draw_mods_page(&m(), th()); }));
  const auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"--file-selection", "--title=Install Mod Package",
                                      "--file-filter=Trelvan mod package (.tarrow) | *.[tT][aA][rR][rR][oO][wW]"}));
  installed_through_frames();
  EXPECT_STREQ(m().mod_status, "Package installed. Changes apply when you press PLAY.");
  const std::string text = page();
  EXPECT_TRUE(has(text, "fresh\n1.0.0")) << text;

  // A corrupt archive shows the provider's own text.
  const fs::path junk = mods_.scratch("junk.tarrow");
  // The text begins with the signature of a ZIP entry and continues with nothing valid, so a look
  // at the first bytes alone would accept it. The failure has to come from reading the structure.
  config_test::write_file(junk, "PK\x03\x04 not really a zip");
  mod_install_completion(&m())(junk.c_str());
  installed_through_frames();
  // The provider is asked for its last error directly, and the page must show that same text. A
  // check against a fixed sentence would break whenever the wording changed.
  const std::string why = mods_.real().error(nullptr);
  EXPECT_FALSE(why.empty());
  EXPECT_STREQ(m().mod_status, why.c_str());
  // A cancelled pick changes nothing.
  mod_install_completion(&m())(nullptr);
  EXPECT_STREQ(m().mod_status, why.c_str());
}

TEST_F(ModsPageReal, GroupsSortAndSearchFindsChannelsInAnyCase) {
  const std::string exp = "channel = \"experimental\"\n";
  // Groups and features are written in an order the page must not keep: "Visuals" comes before
  // "Audio", and the feature without a group stands between. Only sorting gives the expected
  // order.
  mods_.installed("lights", "1.0.0",
                  feature("bloom", false, "group = \"Visuals\"\n" + exp) + feature("plain", false) +
                      feature("shadow", false, "group = \"Visuals\"\n") +
                      feature("echo", false, "group = \"Audio\"\n" + exp) +
                      feature("probe", false, "group = \"Audio\"\nchannel = \"developer\"\n"));
  mods_.open();
  const std::string all = page();
  // A feature without a group of its own is under "General"; groups run in
  // byte order, and in a group names do.
  expect_in_order(all, {"Audio", "echo name", "probe name", "General", "plain name", "Visuals", "bloom name",
                        "shadow name"});
  EXPECT_TRUE(has(all, "EXP")) << all;
  EXPECT_TRUE(has(all, "DEV")) << all;

  for (const char* search : {"exp", "EXPERIMENTAL", "eXpErImEnTaL"}) {
    SCOPED_TRACE(search);
    copy_str(m().mod_search, sizeof m().mod_search, search);
    const std::string text = page();
    const std::string list = text.substr(0, text.find("Install or select"));
    EXPECT_TRUE(has(text, "bloom name")) << text;
    EXPECT_TRUE(has(text, "echo name")) << text;
    // A name followed by its package on the next line marks a row of the list. The name alone
    // could also stand in the detail pane, which keeps showing the selected feature when a search
    // hides it.
    EXPECT_FALSE(has(text, "shadow name\nlights")) << text;
    EXPECT_FALSE(has(text, "probe name\nlights")) << text;
  }
  copy_str(m().mod_search, sizeof m().mod_search, "SHADOW");
  const std::string shadow = page();
  EXPECT_TRUE(has(shadow, "shadow name\nlights")) << shadow;
  EXPECT_FALSE(has(shadow, "bloom name\nlights")) << shadow;
}

TEST_F(ModsPageReal, AnEmptyGroupHeadsGeneralBeforeNamedGroups) {
  mods_.installed("lights", "1.0.0", feature("zeta", false, "group = \"Audio\"\n") + feature("alpha", false));
  mods_.open();
  // This provider names the default group "General"; a host whose records
  // leave the group empty gets the same heading, ahead of every named group.
  ForwardingProvider forward;
  // The lambda captures nothing, so it fetches the real provider itself and blanks the group after
  // the record is filled in. Sorted as the text "General", the group would come after "Audio"; as
  // an empty one it comes first.
  forward.table.feature_get = [](void* user, int i, RiravuLauncherCModFeature* out) {
    const int ok = TrelvanV4::mod_runtime_launcher_provider()->feature_get(user, i, out);
    if (ok && std::strcmp(out->group, "General") == 0) out->group[0] = 0;
    return ok;
  };
  m().mod_provider = &forward.table;
  expect_in_order(page(), {"General", "alpha name", "Audio", "zeta name"});
}

TEST_F(ModsPageReal, SelectionSurvivesTheSearchAndZeroFeaturesSelectNone) {
  mods_.installed("lights", "1.0.0",
                  feature("bloom", false, "channel = \"experimental\"\n") + feature("plain", false,
                                                                                   "description = \"Flat light\"\n"));
  mods_.open();
  page();
  // The stable feature is index 1 in the provider's order.
  m().mod_selected_feature = 1;
  copy_str(m().mod_search, sizeof m().mod_search, "exp");
  const std::string text = page();
  EXPECT_EQ(m().mod_selected_feature, 1);
  // "Flat light" is the description of the plain feature, which the search for "exp" hides from
  // the list. Its presence shows that the pane follows the selection and not the search.
  EXPECT_TRUE(has(text, "Flat light")) << text;

  // Nothing matches: the selection stays and the pane still shows it.
  copy_str(m().mod_search, sizeof m().mod_search, "nothing at all");
  const std::string none = page();
  EXPECT_TRUE(has(none, "No matching features.")) << none;
  EXPECT_TRUE(has(none, "Flat light")) << none;

  // Out of range, with no search: back to the first item of the list.
  m().mod_search[0] = 0;
  m().mod_selected_feature = 7;
  page();
  // The fallback goes to the first item as the list is sorted, which here is the provider's index
  // 1. A simple return to index 0 would select the other feature.
  EXPECT_EQ(m().mod_selected_feature, 1);

  // Opening a second, empty mods root changes what the provider reports, although the model still
  // holds the same provider pointer. The selection then falls back to 0 and the pane shows its
  // hint.
  RealMods nothing_installed;
  nothing_installed.open();
  m().mod_selected_feature = 5;
  const std::string empty = page();
  EXPECT_EQ(m().mod_selected_feature, 0);
  EXPECT_TRUE(has(empty, "No mod features installed.")) << empty;
  EXPECT_TRUE(has(empty, "Install or select a feature to configure it.")) << empty;
}

// Every feature's enabled flag, in provider order.
std::vector<int> enabled_flags(const RiravuLauncherCModProvider& p) {
  std::vector<int> out;
  for (int i = 0; i < p.feature_count(nullptr); ++i) {
    RiravuLauncherCModFeature f{};
    EXPECT_EQ(p.feature_get(nullptr, i, &f), 1);
    out.push_back(f.enabled);
  }
  return out;
}

// The press starts from b and e already on. a and c are switched on, and d is the third call and
// refused. Then c and a are switched off again, newest first. b gets no call, so a feature that
// was on before is not lost, and e and f are never reached.
TEST_F(ModsPageReal, EnableAllRollsBackNewestFirstWhenASwitchIsRefused) {
  mods_.installed("pack", "1.0.0",
                  feature("a") + feature("b", true) + feature("c") + feature("d") + feature("e", true) +
                      feature("f"));
  mods_.open();
  const std::vector<int> before = enabled_flags(mods_.real());
  ASSERT_EQ(before, (std::vector<int>{0, 1, 0, 0, 1, 0}));
  ForwardingProvider forward;
  forward.refuse_enable_at = 3;
  m().mod_provider = &forward.table;
  page();
  ImGuiWindow* w = shown_window("##ui_frame_test");
  ui_.press(w, UiFrames::item_id(w, {"Enable all"}), [&] { draw_mods_page(&m(), th()); });
  // The flags come from the real provider behind the forwarding one, so this compares the true
  // state and not only the calls that were made.
  EXPECT_EQ(enabled_flags(mods_.real()), before);
  EXPECT_STREQ(m().mod_status, ForwardingProvider::kRefusal);
  using Call = ForwardingProvider::Call;
  EXPECT_EQ(ForwardingProvider::calls, (std::vector<Call>{{"feature_enable", "pack", "a", "", 1},
                                                          {"feature_enable", "pack", "c", "", 1},
                                                          {"feature_enable", "pack", "d", "", 1},
                                                          {"feature_enable", "pack", "c", "", 0},
                                                          {"feature_enable", "pack", "a", "", 0}}));
}

TEST_F(ModsPageReal, EnableAllLeavesConcealedFeaturesAlone) {
  mods_.installed("pack", "1.0.0", feature("a") + feature("secret", false, "hidden = true\n") + feature("b"));
  mods_.open();
  for (bool hide : {true, false}) {
    SCOPED_TRACE(hide);
    // With hiding on, "secret" must keep its state while its neighbours change. The flag list
    // still has three entries, since the provider counts hidden features too. The second round
    // ends with hiding off, so the runtime is left that way.
    TrelvanV4::mod_runtime_set_hide_hidden_features(hide);
    // Everything is switched off first, so the flags read after the next call come from that call
    // alone and not from an earlier round.
    set_all_mod_features(&m(), false);
    set_all_mod_features(&m(), true);
    EXPECT_STREQ(m().mod_status, "All mod features enabled. Changes apply on PLAY.");
    EXPECT_EQ(enabled_flags(mods_.real()), (std::vector<int>{1, hide ? 0 : 1, 1}));
    set_all_mod_features(&m(), false);
    EXPECT_STREQ(m().mod_status, "All mod features disabled. Changes apply on PLAY.");
    EXPECT_EQ(enabled_flags(mods_.real()), (std::vector<int>{0, 0, 0}));
  }
}

TEST_F(ModsPageReal, RemovingThePackageAtIndexZeroKeepsTheSelectionAtZero) {
  mods_.installed("alpha", "1.0.0", feature("f"));
  mods_.installed("beta", "1.0.0", feature("f"));
  mods_.installed("gamma", "1.0.0", feature("f"));
  mods_.open();
  m().mod_tab = 1;
  auto body = [&] { draw_mods_page(&m(), th()); };
  // The rounds build on each other. Round one removes alpha at index 0, and the selection stays at
  // 0, now on beta. Then gamma is at index 1 and last; when it is removed, index 1 no longer
  // exists and the selection moves to 0.
  for (const auto& [selected, after, gone] :
       std::vector<std::tuple<int, int, std::string>>{{0, 0, "alpha"}, {1, 0, "gamma"}}) {
    SCOPED_TRACE(gone);
    m().mod_selected_package = selected;
    ui_.frame(body);
    ImGuiWindow* detail = child("##mod_detail");
    ASSERT_NE(detail, nullptr);
    ui_.press(detail, UiFrames::item_id(detail, {"Remove"}), body);
    ImGuiWindow* modal = shown_window("Remove mod package?");
    ASSERT_NE(modal, nullptr);
    const std::string question = "Remove " + gone + " 1.0.0 from this installation?";
    // A text that is found has its centre at a coordinate of zero or more. The full sentence is
    // looked up, so the question must name both the right package and its version.
    EXPECT_GE(ui_.text_centre(question.c_str()).x, 0) << ui_.drawn_text();
    // Cancel closes the question and keeps the package.
    ui_.press(modal, UiFrames::item_id(modal, {"Cancel"}), body);
    EXPECT_EQ(shown_window("Remove mod package?"), nullptr);
    EXPECT_TRUE(has(ui_.frame(body), gone + "\n1.0.0"));
    EXPECT_EQ(m().mod_selected_package, selected);
    ui_.press(detail, UiFrames::item_id(detail, {"Remove"}), body);
    modal = shown_window("Remove mod package?");
    ASSERT_NE(modal, nullptr);
    // An earlier action's text does not stay beside what the page shows now.
    copy_str(m().mod_status, sizeof m().mod_status, "Package installed. Changes apply when you press PLAY.");
    ui_.press(modal, UiFrames::item_id(modal, {"Remove"}), body);
    EXPECT_EQ(shown_window("Remove mod package?"), nullptr);
    EXPECT_STREQ(m().mod_status, "");
    EXPECT_EQ(m().mod_selected_package, after);
    EXPECT_FALSE(has(ui_.frame(body), gone + "\n1.0.0"));
  }
}

TEST_F(ModsPageReal, TwoInstalledVersionsOfferRollbackThroughSelect) {
  mods_.installed("pack", "1.9.0", feature("f"));
  mods_.installed("pack", "1.10.0", feature("f"));
  mods_.installed("single", "1.0.0", feature("f"));
  mods_.open();
  ForwardingProvider forward;
  m().mod_provider = &forward.table;
  m().mod_tab = 1;
  auto body = [&] { draw_mods_page(&m(), th()); };
  // One version: no version list to open.
  m().mod_selected_package = 1;
  ui_.frame(body);
  // With a single version and no notice the press must open nothing. The missing combo window,
  // which ImGui names with the "##Combo_" prefix, is the proof.
  ui_.press(child("##mod_detail"), UiFrames::item_id(child("##mod_detail"), {"##mod_version"}), body);
  EXPECT_EQ(shown_window("##Combo_"), nullptr);
  m().mod_selected_package = 0;
  ui_.frame(body);
  RiravuLauncherCModPackage selected{};
  ASSERT_EQ(mods_.real().package_get(nullptr, 0, &selected), 1);
  const std::string newer = selected.version;
  ImGuiWindow* detail = child("##mod_detail");
  ui_.press(detail, UiFrames::item_id(detail, {"##mod_version"}), body);
  ImGuiWindow* combo = shown_window("##Combo_");
  ASSERT_NE(combo, nullptr);
  // Which of the two versions is active at the start is read from the provider, not assumed. In
  // byte order "1.10.0" stands before "1.9.0", since '1' is below '9', so it has row 0.
  const std::string older = newer == "1.10.0" ? "1.9.0" : "1.10.0";
  const int older_index = older == "1.10.0" ? 0 : 1;  // versions list in byte order
  // A version row is known by its place, whatever its text draws as.
  const ImGuiID row = ImHashStr("##version", 0, ImHashData(&older_index, sizeof older_index, combo->ID));
  ui_.press(combo, row, body);
  EXPECT_EQ(ForwardingProvider::calls,
            (std::vector<ForwardingProvider::Call>{{"select", "pack", older, "", 0}}));
  ASSERT_EQ(mods_.real().package_get(nullptr, 0, &selected), 1);
  EXPECT_EQ(std::string(selected.version), older);
  // A notice asking for a version offers the pick even with one version left.
  TrelvanV4::mod_runtime_state().manager.selections["single"].version = "9.0.0";
  TrelvanV4::mod_runtime_state().manager.revision.renew();
  m().mod_selected_package = 1;
  EXPECT_TRUE(has(ui_.frame(body), "The chosen version 9.0.0 is not installed"));
  detail = child("##mod_detail");
  ui_.press(detail, UiFrames::item_id(detail, {"##mod_version"}), body);
  combo = shown_window("##Combo_");
  ASSERT_NE(combo, nullptr);
  const int only = 0;
  ui_.press(combo, ImHashStr("##version", 0, ImHashData(&only, sizeof only, combo->ID)), body);
  // Picking the only version left is a real action here: it replaces the choice of 9.0.0, and the
  // notice is gone in the next frame.
  EXPECT_EQ(ForwardingProvider::calls.back(), (ForwardingProvider::Call{"select", "single", "1.0.0", "", 0}));
  EXPECT_FALSE(has(ui_.frame(body), "is not installed"));
}

// A package that cannot be read heads the page with its reason and its
// folder; the player's own copy is removed from there after a question, and
// the page's message follows that last action.
TEST_F(ModsPageReal, AnUnreadablePackageIsListedWithItsReasonAndRemovedFromThePage) {
  mods_.installed("good", "1.0.0", feature("f"));
  mods_.open();
  const fs::path bad = mods_.root() / "installed" / "bad" / "1.0.0" / "manifest.toml";
  // The string is never closed, so the manifest cannot be parsed. It is written after open(),
  // which is why the scan on the next line is needed before the page can know of it.
  config_test::write_file(bad, "id = \"a string left open\n");
  ASSERT_TRUE(TrelvanV4::mod_runtime_state().manager.scan(nullptr));
  m().mod_tab = 1;
  copy_str(m().mod_status, sizeof m().mod_status, "an earlier failure");
  auto body = [&] { draw_mods_page(&m(), th()); };
  const std::string text = page();
  EXPECT_TRUE(has(text, "1 mod package could not be loaded")) << text;
  EXPECT_TRUE(has(text, bad.string() + ": ")) << text;
  EXPECT_TRUE(has(text, "good\n1.0.0")) << text;
  ImGuiWindow* w = shown_window("##ui_frame_test");
  ASSERT_NE(w, nullptr);
  const int first = 0;
  // The Remove button's id comes from the place of the failure in the list, so this press means
  // the first failure. The later presses reuse the expression for whichever failure is first then.
  ui_.press(w, ImHashStr("Remove", 0, ImHashData(&first, sizeof first, w->ID)), body);
  constexpr const char* kTitle = "Remove unreadable mod package?";
  ImGuiWindow* modal = shown_window(kTitle);
  ASSERT_NE(modal, nullptr);
  EXPECT_GE(ui_.text_centre("Remove bad 1.0.0 from this installation?").x, 0) << ui_.drawn_text();
  // ImGui sizes a new box from its content, so its final size and place stand only after another
  // frame. Measured in the frame that opened it, the centre could be off.
  ui_.frame(body);
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  EXPECT_NEAR(modal->Pos.x + modal->Size.x * 0.5f, centre.x, 1.0f) << "centred as its sibling";
  EXPECT_NEAR(modal->Pos.y + modal->Size.y * 0.5f, centre.y, 1.0f);
  EXPECT_GE(modal->Size.x, ImGui::CalcTextSize(kTitle).x + 2.0f * ImGui::GetStyle().FramePadding.x)
      << "the title is whole";
  // B, as the frame loop routes it, is the box's Cancel: nothing is removed.
  launcher_test::route_pad_button(&m(), SDL_CONTROLLER_BUTTON_B);
  ui_.frame(body);
  ui_.frame(body);
  g_pad_back_press = 0;
  EXPECT_EQ(shown_window(kTitle), nullptr);
  EXPECT_TRUE(fs::exists(bad));
  ui_.press(w, ImHashStr("Remove", 0, ImHashData(&first, sizeof first, w->ID)), body);
  modal = shown_window(kTitle);
  ASSERT_NE(modal, nullptr);
  ui_.press(modal, UiFrames::item_id(modal, {"Remove"}), body);
  EXPECT_EQ(shown_window("Remove unreadable mod package?"), nullptr);
  EXPECT_STREQ(m().mod_status, "");
  // Two levels up from the manifest is the folder "bad" itself. The whole package folder has to
  // go, not only the version folder inside it.
  EXPECT_FALSE(fs::exists(bad.parent_path().parent_path()));
  const std::string after = page();
  EXPECT_FALSE(has(after, "could not be loaded")) << after;
  EXPECT_TRUE(has(after, "good\n1.0.0")) << after;

  // A file where a package's folder belongs names no version.
  config_test::write_file(mods_.root() / "installed" / "stray", "x");
  ASSERT_TRUE(TrelvanV4::mod_runtime_state().manager.scan(nullptr));
  EXPECT_TRUE(has(page(), "1 mod package could not be loaded"));
  ui_.press(w, ImHashStr("Remove", 0, ImHashData(&first, sizeof first, w->ID)), body);
  modal = shown_window("Remove unreadable mod package?");
  ASSERT_NE(modal, nullptr);
  EXPECT_GE(ui_.text_centre("Remove stray from this installation?").x, 0) << ui_.drawn_text();
  ui_.press(modal, UiFrames::item_id(modal, {"Remove"}), body);
  // symlink_status looks at the entry itself and does not follow a link, so the check asks whether
  // the name is gone from the folder and not whether some target is.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mods_.root() / "installed" / "stray")));
}

// A long reason (a package folder's long name in it) wraps, and its Remove
// stands inside the window, where the mouse and the pad reach it.
TEST_F(ModsPageReal, ALongReasonWrapsAndItsRemoveIsInsideTheWindow) {
  // The name comes to 156 characters, long enough to be wider than the window and still within the
  // 255 bytes that common file systems allow for one name.
  const std::string name = "a-package-whose-folder-name-is-long-" + std::string(120, 'x');
  const fs::path bad = mods_.root() / "installed" / name / "1.0.0" / "manifest.toml";
  mods_.open();
  config_test::write_file(bad, "id = \"a string left open\n");
  ASSERT_TRUE(TrelvanV4::mod_runtime_state().manager.scan(nullptr));
  m().mod_tab = 1;
  auto body = [&] { draw_mods_page(&m(), th()); };
  ASSERT_TRUE(has(page(), "1 mod package could not be loaded"));
  ImGuiWindow* w = shown_window("##ui_frame_test");
  ASSERT_NE(w, nullptr);
  const int first = 0;
  const ImGuiID remove = ImHashStr("Remove", 0, ImHashData(&first, sizeof first, w->ID));
  ui_.frame([&] {
    // With the focus set before the page is drawn, ImGui marks the id as alive only if an item
    // with it is really submitted, and it notes that item's rectangle. This measures the button
    // without clicking it.
    ImGui::SetFocusID(remove, w);
    body();
  });
  const ImGuiContext& g = *GImGui;
  ASSERT_TRUE(g.NavIdIsAlive) << "Remove is drawn";
  const ImRect rel = g.NavWindow->NavRectRel[0];
  // ImGui stores the rectangle relative to the window's content start. Adding that start gives
  // screen coordinates, which can be compared with the window's own rectangle.
  const float right = rel.Max.x + g.NavWindow->DC.CursorStartPos.x;
  EXPECT_GT(rel.GetWidth(), 0.0f);
  EXPECT_LE(right, w->Rect().Max.x) << "Remove lies inside the window";
  // The path alone is wider than the window. Without wrapping, a button placed after the text
  // would have been pushed past the right edge, so the check above does test the wrapping.
  EXPECT_GT(ImGui::CalcTextSize(bad.string().c_str()).x, w->Size.x) << "the reason is longer than a line";
  ui_.press(w, remove, body);
  EXPECT_NE(shown_window("Remove unreadable mod package?"), nullptr);
}

// ---- the page's frame ----

// A table of hand-made packages without feature slots and with load failures.
struct PackagesOnly {
  // As in FakeTable, the callbacks capture nothing and read static data. The destructor puts the
  // defaults back, because these values would otherwise last into the next test.
  static inline int failures = 0;
  // The first package's name and the first failure's folder.
  static inline std::string first = "First";
  static inline std::string folder = "bad";
  RiravuLauncherCModProvider table{};
  PackagesOnly() {
    // No feature callback is set, so the table offers packages only. The page has to notice this
    // and move from the features tab to the packages tab by itself.
    table.package_count = [](void*) { return 2; };
    table.package_get = [](void*, int i, RiravuLauncherCModPackage* out) {
      if (i < 0 || i > 1) return 0;
      std::memset(out, 0, sizeof *out);
      copy_str(out->id, sizeof out->id, i ? "two" : "one");
      copy_str(out->name, sizeof out->name, i ? "Second" : first.c_str());
      copy_str(out->version, sizeof out->version, "2.0");
      out->has_enabled_feature = i == 0;
      return 1;
    };
    table.load_failure_count = [](void*) { return failures; };
    table.load_failure_get = [](void*, int i, RiravuLauncherCModDiagnostic* out) {
      std::memset(out, 0, sizeof *out);
      std::snprintf(out->message, sizeof out->message, "broken manifest %d", i);
      // Only the first failure names a file, in its message and as its resource. The second one
      // has a message alone, so both shapes of a failure are drawn when `failures` is 2.
      if (i == 0) {
        const std::string path = "/mods/installed/" + folder + "/manifest.toml";
        std::snprintf(out->message, sizeof out->message, "%s: broken manifest 0", path.c_str());
        copy_str(out->resource, sizeof out->resource, path.c_str());
      }
      return 1;
    };
  }
  ~PackagesOnly() {
    failures = 0;
    first = "First";
    folder = "bad";
  }
};

TEST_F(ModsPageFrames, WithoutFeatureSlotsOnlyPackagesShowAndBrokenPackagesHeadThePage) {
  PackagesOnly only;
  m().mod_provider = &only.table;
  m().mod_tab = 0;
  // The three counts cover no heading, the singular and the plural. Each expectation compares
  // presence with the count, so a heading that appears when it should not fails as well.
  for (int n : {0, 1, 2}) {
    SCOPED_TRACE(n);
    PackagesOnly::failures = n;
    const std::string text = ui_.frame([&] { draw_mods_page(&m(), th()); });
    EXPECT_EQ(m().mod_tab, 1);
    EXPECT_FALSE(has(text, "Features")) << text;
    EXPECT_TRUE(has(text, "First\n2.0  [enabled]")) << text;
    EXPECT_TRUE(has(text, "Second\n2.0  [disabled]")) << text;
    EXPECT_EQ(has(text, "1 mod package could not be loaded"), n == 1) << text;
    EXPECT_EQ(has(text, "2 mod packages could not be loaded"), n == 2) << text;
    EXPECT_EQ(has(text, "tarrow validate <path>"), n >= 1) << text;
    EXPECT_FALSE(has(text, "Remove")) << "no id to remove by: " << text;
    EXPECT_EQ(has(text, "/mods/installed/bad/manifest.toml"), n >= 1) << text;
    EXPECT_EQ(has(text, "broken manifest 1"), n == 2) << text;
  }
  // No provider: nothing at all.
  m().mod_provider = nullptr;
  EXPECT_EQ(ui_.frame([&] { draw_mods_page(&m(), th()); }), "");
}

// A package's name and a load failure's folder holding an emoji, a letter
// above U+FFFF (U+1D49C) and Cyrillic letters the UI font lacks, beside a
// package named in plain ASCII: each character is drawn from a face that has
// it (the emoji in colour, the rest from the system face that holds them),
// never as a replacement mark, and the plain row reads as it did.
TEST_F(ModsPageFrames, NamesAndFoldersHoldingEmojiAndWideLettersAreDrawnFromFontsThatHaveThem) {
  test_support::TempDir dir{"skarvel-mods-wide"};
  launcher_test::FixtureFonts fonts(dir.path());
  ASSERT_TRUE(fonts.add("wide.ttf", {"1D49C", "0418", "0433", "0440", "044B"}));
  ASSERT_TRUE(fonts.use());
  // Glyphs noted and sprites made by earlier tests would count as known already. The first frame
  // would then ask for nothing and g_fonts_dirty would not be set.
  launcher_ui_forget_noted_glyphs();
  emoji_sprites_reset();
  const std::string pad = "\xF0\x9F\x8E\xAE", script_a = "\xF0\x9D\x92\x9C";
  const std::string games = "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B";  // Игры
  PackagesOnly only;
  PackagesOnly::first = games + " " + pad + script_a + " Pack";
  PackagesOnly::folder = pad + script_a + "-" + games;
  PackagesOnly::failures = 1;
  m().mod_provider = &only.table;
  auto body = [&] { draw_mods_page(&m(), th()); };
  ui_.frame(body);
  // The sprites and letters the frame asked for get their glyphs, as the
  // window's next font build gives them.
  ASSERT_EQ(g_fonts_dirty, 1);
  // The first frame only notes which characters are missing. The atlas cannot change while a frame
  // is using it, so it is rebuilt between frames, and the second frame draws with the new glyphs.
  apply_scale(ui_.theme(), 1.0f, launcher_test::kLauncherTestFont, "", "", "");
  const std::string text = ui_.frame(body);
  const std::string drawn = ui_.drawn_text();
  // Both marks ImGui can put in place of a missing glyph are ruled out: the replacement character
  // U+FFFD, given here as its three UTF-8 bytes, and the question mark.
  EXPECT_EQ(drawn.find("\xEF\xBF\xBD"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find('?'), std::string::npos) << drawn;
  // Both texts drawn in display form: their sprites and letters, whole.
  const std::string name = emoji_display_string(PackagesOnly::first.c_str());
  const std::string path = emoji_display_string(("/mods/installed/" + PackagesOnly::folder + "/manifest.toml").c_str());
  EXPECT_TRUE(has(drawn, name)) << drawn;
  EXPECT_TRUE(has(text, name + "\n2.0  [enabled]")) << text;
  EXPECT_TRUE(has(drawn, path)) << drawn;
  EXPECT_TRUE(has(drawn, games)) << drawn;
  for (const std::string& c : {pad, script_a}) {
    SCOPED_TRACE(c);
    const auto s = std::find_if(g_emoji_sprites.begin(), g_emoji_sprites.end(),
                                [&](const LauncherEmojiSprite& e) { return e.sequence == c; });
    ASSERT_NE(s, g_emoji_sprites.end());
    EXPECT_EQ(s->valid, 1);
    EXPECT_EQ(s->kind, c == pad ? kSpriteEmoji : kSpriteGlyph);
    // The lookup without fallback gives null for a missing glyph. The ordinary lookup would return
    // the fallback glyph and make an absent character look present.
    const ImFontGlyph* g = g_ui_font->FindGlyphNoFallback(ImWchar(s->code_point));
    EXPECT_TRUE(g && g != g_ui_font->FallbackGlyph);
  }
  // The plain sibling row reads as before.
  EXPECT_TRUE(has(text, "Second\n2.0  [disabled]")) << text;
  // The row keeps its identity: a press on it selects it, whatever it shows.
  m().mod_selected_package = 1;
  ImGuiWindow* list = shown_window("/##mod_list_");
  ASSERT_NE(list, nullptr);
  const int first_row = 0;
  // The row's id is built from its index and not from its name. Converting the name for display
  // therefore cannot change which row a press selects.
  ui_.press(list, ImHashStr("##package", 0, ImHashData(&first_row, sizeof first_row, list->ID)), body);
  EXPECT_EQ(m().mod_selected_package, 0);
  emoji_sprites_reset();
  launcher_ui_forget_noted_glyphs();
}

TEST_F(ModsPageReal, ThePageRendersToAValidPng) {
  mods_.installed("lights", "1.0.0",
                  feature("bloom", true, "group = \"Visuals\"\nchannel = \"experimental\"\n") +
                      int_option("bloom", "strength", 0, 100, 40) + bool_option("bloom", "soft", "true") +
                      resource("bloom", "lut", "file", "file_patterns = \"*.png\"\n"),
                  "author = \"Ana and friends\"\n[[author_link]]\nname = \"Ana\"\nurl = \"https://example.com/ana\"\n");
  mods_.open();
  test_support::TempDir dir{"skarvel-mods-png"};
  for (int tab : {0, 1}) {
    SCOPED_TRACE(tab);
    m().mod_tab = u8(tab);
    const std::string text = page();
    EXPECT_TRUE(has(text, tab == 0 ? "strength label" : "lights\n1.0.0")) << text;
    const std::string shot = dir.str("tab" + std::to_string(tab) + ".png");
    ASSERT_TRUE(ui_.save_png(shot));
    // pngcheck ends with 0 only when the file's structure and checksums are right. Its output is
    // kept in a file so that a failure can show the reason.
    EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", shot}, dir.path() / "pngcheck.txt"), 0)
        << test_files::read_text(dir.path() / "pngcheck.txt");
    const fs::path out = dir.path() / "pil.txt";
    ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                       "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                       "print(im.size[0], im.size[1], len(set(im.getdata())) > 8)\n",
                                       shot},
                                      out),
              0);
    // The second program decodes the picture by itself. The size has to be that of the fixture's
    // frame, and more than 8 distinct colours rule out a blank or single-coloured image.
    EXPECT_EQ(test_files::read_text(out), "1000 760 True\n");
  }
}

}  // namespace
