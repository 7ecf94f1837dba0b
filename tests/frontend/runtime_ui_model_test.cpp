// The runtime UI model: sections, navigation, value changes through recorded
// callbacks, status and toast, the standard menu, and null models.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frontend/runtime_ui.h"
#include "runtime_ui_test_host.h"

namespace {

using namespace runtime_ui_test;

// Three of the four items are used first: "a" and "c" share "Picture", and "b" with a null section
// lands in "Settings". The sections come out as Picture {a, c} and Settings {b}, so items of one
// section need not be neighbours in the array.
TEST(RuntimeUiModel, SectionsInFirstAppearanceOrder) {
  Host h;
  const RiravuRuntimeUiItem items[] = {
      {"a", "Picture", "A", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"b", nullptr, "B", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"c", "Picture", "C", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"d", "", "D", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
  };
  RiravuRuntimeUiConfig c = config_for(h, items, 3);
  Model m(riravu_runtime_ui_create(&c));
  ASSERT_TRUE(m.ui);
  ASSERT_EQ(m.ui->section_count, 2u);
  EXPECT_STREQ(m.ui->sections[0], "Picture");
  EXPECT_STREQ(m.ui->sections[1], "Settings");
  EXPECT_EQ(riravu_runtime_ui_section_item_count(m.ui, 0), 2u);
  EXPECT_EQ(riravu_runtime_ui_section_item_count(m.ui, 1), 1u);
  // Index 2 equals section_count, so it is one past the end and must count as an empty section.
  EXPECT_EQ(riravu_runtime_ui_section_item_count(m.ui, 2), 0u);
  // Row 1 of section 0 is items[2], because "b" in between belongs elsewhere. The address is
  // compared, not the contents: the model hands out pointers into the caller's array, which
  // therefore has to outlive it.
  EXPECT_EQ(riravu_runtime_ui_section_item(m.ui, 0, 1), &items[2]);
  EXPECT_EQ(riravu_runtime_ui_section_item(m.ui, 0, 2), nullptr);
  EXPECT_EQ(m.ui->backdrop_dim, 150.0f / 255.0f);
  EXPECT_EQ(m.ui->panel_opacity, 1.0f);
  EXPECT_EQ(m.ui->open, 0);
  // An empty section name joins "Settings".
  RiravuRuntimeUiConfig c4 = config_for(h, items, 4);
  Model m4(riravu_runtime_ui_create(&c4));
  EXPECT_EQ(m4.ui->section_count, 2u);
  EXPECT_EQ(riravu_runtime_ui_section_item_count(m4.ui, 1), 2u);
  // Refusals: no configuration, no items, zero items.
  EXPECT_EQ(riravu_runtime_ui_create(nullptr), nullptr);
  // The item pointer is checked on its own: a count of 3 with a null array is refused just like a
  // valid array with count 0.
  RiravuRuntimeUiConfig none = config_for(h, nullptr, 3);
  EXPECT_EQ(riravu_runtime_ui_create(&none), nullptr);
  RiravuRuntimeUiConfig zero = config_for(h, items, 0);
  EXPECT_EQ(riravu_runtime_ui_create(&zero), nullptr);
}

// Walks one model through closed, section list and inside a section, reading the state from open,
// section, in_section and row. The last two arguments of the input call are pressed and repeat.
// The result says whether the menu took the input: 0 for the presses that leave it closed, 1 while
// it is open even if nothing changes.
TEST(RuntimeUiModel, NavigationStateMachine) {
  Host h;
  const RiravuRuntimeUiItem items[] = {
      {"a", "S", "A", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"b", "S", "B", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"c", "S", "C", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"d", "T", "D", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
  };
  RiravuRuntimeUiConfig c = config_for(h, items, 4);
  Model m(riravu_runtime_ui_create(&c));
  RiravuRuntimeUi* ui = m.ui;
  // Closed: only a fresh press of menu opens.
  EXPECT_EQ(riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_BACK, 1, 0), 0);
  EXPECT_EQ(riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_MENU, 0, 0), 0);
  // A held menu button arrives as repeats. If those opened the menu, holding the button after a
  // close would bring it straight back.
  EXPECT_EQ(riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_MENU, 1, 1), 0);
  EXPECT_EQ(riravu_runtime_ui_is_open(ui), 0);
  EXPECT_EQ(riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_MENU, 1, 0), 1);
  EXPECT_EQ(riravu_runtime_ui_is_open(ui), 1);
  EXPECT_EQ(h.log, std::vector<std::string>{"open 1"});
  // Section list wraps; accept with a repeat enters nothing.
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_UP, 1, 0);
  // With two sections, up from section 0 wraps to 1, and down from there wraps back to 0.
  EXPECT_EQ(ui->section, 1u);
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_DOWN, 1, 0);
  EXPECT_EQ(ui->section, 0u);
  // The repeat is taken (result 1) although it enters nothing, so holding accept does not fall
  // through from the list into a section.
  EXPECT_EQ(riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_ACCEPT, 1, 1), 1);
  EXPECT_EQ(ui->in_section, 0);
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_EQ(ui->in_section, 1);
  // Rows wrap both ways in a three-item section.
  struct Row {
    int input;
    u64 from, to;
  };
  for (const Row& r : {Row{RIRAVU_UI_INPUT_UP, 0, 2}, Row{RIRAVU_UI_INPUT_DOWN, 2, 0}, Row{RIRAVU_UI_INPUT_DOWN, 0, 1},
                       Row{RIRAVU_UI_INPUT_UP, 1, 0}}) {
    // The row is written directly, so each case starts from its own row and does not depend on
    // where the one before ended.
    ui->row = r.from;
    riravu_runtime_ui_handle_input(ui, r.input, 1, 0);
    EXPECT_EQ(ui->row, r.to) << r.input << " from " << r.from;
  }
  // A release does nothing while open.
  EXPECT_EQ(riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_BACK, 0, 0), 1);
  EXPECT_EQ(ui->in_section, 1);
  // Back inside a section returns to the list; a repeat of back is ignored.
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_BACK, 1, 1);
  EXPECT_EQ(ui->in_section, 1);
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_BACK, 1, 0);
  EXPECT_EQ(ui->in_section, 0);
  EXPECT_EQ(ui->open, 1);
  // Back on the list closes.
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_BACK, 1, 0);
  EXPECT_EQ(ui->open, 0);
  EXPECT_EQ(h.log.back(), "open 0");
  // open / close force the states and report only real changes.
  riravu_runtime_ui_open(ui);
  // Entering a section first gives the second open something to reset: it goes back to the section
  // list, yet reports no second "open 1" as the menu was already open.
  riravu_runtime_ui_enter_section(ui, 1);
  riravu_runtime_ui_open(ui);
  EXPECT_EQ(ui->in_section, 0);
  riravu_runtime_ui_close(ui);
  riravu_runtime_ui_close(ui);
  // The log was not cleared in this test: the first pair comes from the menu and back presses, the
  // second from the direct calls. The repeated open and the repeated close add no entry.
  EXPECT_EQ(h.log, (std::vector<std::string>{"open 1", "open 0", "open 1", "open 0"}));
  riravu_runtime_ui_enter_section(ui, 2);  // out of range: nothing
  EXPECT_EQ(ui->in_section, 0);
  // Destroy while open tells the host.
  riravu_runtime_ui_open(ui);
  riravu_runtime_ui_destroy(ui);
  // The model was destroyed by hand, so the wrapper must not keep the dangling pointer when it
  // goes out of scope.
  m.ui = nullptr;
  EXPECT_EQ(h.log.back(), "open 0");
}

// One table drives a single left or right press on a one-item menu and checks the value the host
// ends up with. Choices wrap, ranges clamp and toggles flip in either direction.
TEST(RuntimeUiModel, ValueChangesByKind) {
  static const char* four[] = {"1", "2", "3", "4"};
  static const char* two[] = {"zero", "two"};
  // The stored values skip 1, so value and option index differ: index 1 stands for value 2.
  static const s32 two_values[] = {0, 2};
  struct Row {
    const char* name;
    RiravuRuntimeUiItem item;
    int value;
    int direction;
    int repeat;
    int want;  // equal to value: no set_value call
  };
  // A choice wraps by a modulo that must stay non-negative: with 1..4, value -100 and left give
  // -100 - 1 - 1 = -102, which is 2 modulo 4, so value 3. Clamping first would give 4 instead. A
  // value missing from the option values counts as the first option, so 1 moves right to 2. An
  // empty range (3..2) changes nothing. A range step below 1 acts as 1, and INT32_MAX - 1 plus 10
  // has to end at the maximum without overflowing. Any non-zero toggle counts as on, so 7 becomes
  // 0.
  const Row rows[] = {
      {"choice right wraps", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 1, 4, 1, four, 4, nullptr}, 4, 1, 0, 1},
      {"choice left", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 1, 4, 1, four, 4, nullptr}, 4, -1, 0, 3},
      {"choice left wraps", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 1, 4, 1, four, 4, nullptr}, 1, -1, 0, 4},
      {"choice below min", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 1, 4, 1, four, 4, nullptr}, -7, 1, 0, 2},
      {"choice far below min", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 1, 4, 1, four, 4, nullptr}, -100, -1, 0, 3},
      {"choice by range", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 0, 2, 1, nullptr, 0, nullptr}, 2, 1, 0, 0},
      {"choice no options", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 3, 2, 1, nullptr, 0, nullptr}, 2, 1, 0, 2},
      {"option values absent", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 0, 2, 1, two, 2, two_values}, 1, 1, 0, 2},
      {"option values", {"k", "S", "L", nullptr, RIRAVU_UI_CHOICE, 0, 2, 1, two, 2, two_values}, 2, 1, 0, 0},
      {"range right clamps", {"k", "S", "L", nullptr, RIRAVU_UI_RANGE, 0, 100, 10, nullptr, 0, nullptr}, 95, 1, 0, 100},
      {"range left", {"k", "S", "L", nullptr, RIRAVU_UI_RANGE, 0, 100, 10, nullptr, 0, nullptr}, 95, -1, 0, 85},
      {"range repeat steps", {"k", "S", "L", nullptr, RIRAVU_UI_RANGE, 0, 100, 10, nullptr, 0, nullptr}, 50, 1, 1, 60},
      {"range at max", {"k", "S", "L", nullptr, RIRAVU_UI_RANGE, 0, 100, 10, nullptr, 0, nullptr}, 100, 1, 0, 100},
      {"range step 0", {"k", "S", "L", nullptr, RIRAVU_UI_RANGE, 0, 100, 0, nullptr, 0, nullptr}, 5, 1, 0, 6},
      {"range step -3", {"k", "S", "L", nullptr, RIRAVU_UI_RANGE, 0, 100, -3, nullptr, 0, nullptr}, 5, -1, 0, 4},
      {"range no overflow", {"k", "S", "L", nullptr, RIRAVU_UI_RANGE, 0, INT32_MAX, 10, nullptr, 0, nullptr},
       INT32_MAX - 1, 1, 0, INT32_MAX},
      {"toggle", {"k", "S", "L", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}, 0, -1, 0, 1},
      {"toggle other", {"k", "S", "L", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}, 7, 1, 0, 0},
      {"toggle repeat", {"k", "S", "L", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}, 0, 1, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The host is declared before the model and so outlives it: destroying a model that is still
    // open calls back into the host.
    Host h;
    h.values["k"] = row.value;
    RiravuRuntimeUiConfig c = config_for(h, &row.item, 1);
    Model m(riravu_runtime_ui_create(&c));
    riravu_runtime_ui_open(m.ui);
    riravu_runtime_ui_enter_section(m.ui, 0);
    // Opening has already logged "open 1"; clearing leaves only what the key press causes.
    h.log.clear();
    riravu_runtime_ui_handle_input(m.ui, row.direction < 0 ? RIRAVU_UI_INPUT_LEFT : RIRAVU_UI_INPUT_RIGHT, 1,
                                   row.repeat);
    EXPECT_EQ(h.values["k"], row.want);
    if (row.want != row.value) {
      // The order matters: the value has to reach the host before the save, or the save would
      // store the old one.
      EXPECT_EQ(h.log, (std::vector<std::string>{"set k=" + std::to_string(row.want), "save"}));
      EXPECT_STREQ(m.ui->status, "Saved");
      EXPECT_EQ(m.ui->status_frames, 90u);
    } else {
      // An unchanged value must not trigger a write, for instance a range already at 100 that is
      // pushed right again.
      EXPECT_TRUE(h.log.empty());
      EXPECT_EQ(m.ui->status_frames, 0u);
    }
  }
}

// Runs toggle, action, text and unreadable items through a host that can refuse a set, disable
// items or fail a save, and checks the log and the status after each.
TEST(RuntimeUiModel, CallbacksFailuresAndActions) {
  Host h;
  // Only "t" gets a value. "missing" is left out on purpose, so that reading it fails at the end
  // of the test.
  h.values["t"] = 0;
  const RiravuRuntimeUiItem items[] = {
      {"t", "S", "T", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
      {"go", "S", "Go", nullptr, RIRAVU_UI_ACTION, 0, 0, 1, nullptr, 0, nullptr},
      {"name", "S", "Name", nullptr, RIRAVU_UI_TEXT, 0, 0, 1, nullptr, 0, nullptr},
      {"missing", "S", "M", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
  };
  RiravuRuntimeUiConfig c = config_for(h, items, 4);
  Model m(riravu_runtime_ui_create(&c));
  RiravuRuntimeUi* ui = m.ui;
  riravu_runtime_ui_open(ui);
  riravu_runtime_ui_enter_section(ui, 0);
  h.log.clear();
  // A refused set leaves no status and no save.
  h.refuse_set = true;
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_ACCEPT, 1, 0);
  // The log shows the attempt, not a success: the host was asked to set 1 and refused, and the
  // model stopped before saving.
  EXPECT_EQ(h.log, std::vector<std::string>{"set t=1"});
  EXPECT_EQ(ui->status_frames, 0u);
  h.refuse_set = false;
  // Disabled items ignore input.
  h.disabled = true;
  h.log.clear();
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_TRUE(h.log.empty());
  // The flag was switched after the model was created, so the enabled state is asked from the host
  // when needed and must not be cached.
  EXPECT_EQ(riravu_runtime_ui_item_enabled(ui, &items[0]), 0);
  h.disabled = false;
  // Action: accept runs it ("Done"); right does not; a repeat does not.
  ui->row = 1;
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_RIGHT, 1, 0);
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_ACCEPT, 1, 1);
  EXPECT_TRUE(h.log.empty());
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_ACCEPT, 1, 0);
  // An action logs no "save": it changes no setting of its own.
  EXPECT_EQ(h.log, std::vector<std::string>{"activate go"});
  EXPECT_STREQ(ui->status, "Done");
  EXPECT_EQ(ui->status_frames, 90u);
  // Text: accept starts editing with the current text; commit saves.
  ui->row = 2;
  EXPECT_EQ(riravu_runtime_ui_wants_text_input(ui), 0);
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_EQ(riravu_runtime_ui_wants_text_input(ui), 1);
  EXPECT_STREQ(ui->edit, "hello");
  h.log.clear();
  EXPECT_EQ(riravu_runtime_ui_commit_text(ui, &items[2], "world"), 1);
  EXPECT_EQ(h.text, "world");
  EXPECT_EQ(h.log, std::vector<std::string>{"save"});
  EXPECT_STREQ(ui->status, "Saved");
  // A save that could not write says so itself: never "Saved" over it.
  h.failing_save = ui;
  // The result is still 1 because the host took the text; only the save failed. The save callback
  // writes its own status into the model, so the commit must not put "Saved" on top afterwards.
  EXPECT_EQ(riravu_runtime_ui_commit_text(ui, &items[2], "word"), 1);
  EXPECT_STREQ(ui->status, "Not saved");
  h.failing_save = nullptr;
  // Filled with 'x' so that a missing terminator would show. Four bytes hold three characters and
  // the terminator, so "word" is cut to "wor"; it also shows that the text was kept despite the
  // failed save.
  char buf[4] = {'x', 'x', 'x', 'x'};
  riravu_runtime_ui_current_text(ui, &items[2], buf, sizeof buf);
  EXPECT_STREQ(buf, "wor");
  riravu_runtime_ui_close(ui);
  EXPECT_EQ(riravu_runtime_ui_wants_text_input(ui), 0);
  // A value the host cannot read changes nothing.
  riravu_runtime_ui_open(ui);
  // Opening starts at the section list, so the section has to be entered again before a row can
  // receive input.
  riravu_runtime_ui_enter_section(ui, 0);
  ui->row = 3;
  h.log.clear();
  riravu_runtime_ui_handle_input(ui, RIRAVU_UI_INPUT_RIGHT, 1, 0);
  EXPECT_TRUE(h.log.empty());
  int v = 5;
  EXPECT_EQ(riravu_runtime_ui_current_value(ui, &items[3], &v), 0);
  // Item 0 is readable, so this 0 comes from the null output pointer alone.
  EXPECT_EQ(riravu_runtime_ui_current_value(ui, &items[0], nullptr), 0);
}

TEST(RuntimeUiModel, StatusToastAndBackdrop) {
  Host h;
  const RiravuRuntimeUiItem item{"a", "S", "A", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
  RiravuRuntimeUiConfig c = config_for(h, &item, 1);
  Model m(riravu_runtime_ui_create(&c));
  const std::string sixty(60, 'x');
  riravu_runtime_ui_set_status(m.ui, sixty.c_str());
  // Overlong text is cut, not refused: 60 characters become 47.
  EXPECT_EQ(std::strlen(m.ui->status), 47u);
  // A status set from outside stays 180 frames, twice the 90 of the model's own "Saved" and
  // "Done".
  EXPECT_EQ(m.ui->status_frames, 180u);
  riravu_runtime_ui_set_status(m.ui, "");
  EXPECT_EQ(m.ui->status_frames, 0u);
  // Set again first, so that the null call has a running status to clear.
  riravu_runtime_ui_set_status(m.ui, sixty.c_str());
  riravu_runtime_ui_set_status(m.ui, nullptr);
  EXPECT_EQ(m.ui->status_frames, 0u);
  EXPECT_EQ(riravu_runtime_ui_toast_visible(m.ui), 0);
  const std::string long_title(200, 't'), long_body(400, 'b');
  riravu_runtime_ui_set_toast(m.ui, long_title.c_str(), long_body.c_str());
  EXPECT_EQ(std::strlen(m.ui->toast_title), 95u);
  EXPECT_EQ(std::strlen(m.ui->toast_body), 319u);
  riravu_runtime_ui_set_toast(m.ui, nullptr, "x");
  // A body alone is enough to show the toast; it hides only when both title and body are empty or
  // null, as the next call does.
  EXPECT_EQ(riravu_runtime_ui_toast_visible(m.ui), 1);
  riravu_runtime_ui_set_toast(m.ui, "", nullptr);
  EXPECT_EQ(riravu_runtime_ui_toast_visible(m.ui), 0);
  struct Row {
    float in, out;
  };
  // Both settings are clamped to 0..1, so -0.5 becomes 0 and 1.5 becomes 1. These inputs are exact
  // in binary, which allows comparing for equality.
  for (const Row& r : {Row{-0.5f, 0.0f}, Row{0.0f, 0.0f}, Row{0.25f, 0.25f}, Row{1.0f, 1.0f}, Row{1.5f, 1.0f}}) {
    riravu_runtime_ui_set_backdrop(m.ui, r.in, r.in);
    EXPECT_EQ(m.ui->backdrop_dim, r.out) << r.in;
    EXPECT_EQ(m.ui->panel_opacity, r.out) << r.in;
  }
}

// The calls without a result pass simply by returning; those with one must give the "nothing
// there" answer, 0 or null.
TEST(RuntimeUiModel, NullModelIsTolerated) {
  EXPECT_EQ(riravu_runtime_ui_is_open(nullptr), 0);
  riravu_runtime_ui_open(nullptr);
  riravu_runtime_ui_close(nullptr);
  riravu_runtime_ui_enter_section(nullptr, 0);
  riravu_runtime_ui_leave_section(nullptr);
  EXPECT_EQ(riravu_runtime_ui_section_item_count(nullptr, 0), 0u);
  EXPECT_EQ(riravu_runtime_ui_section_item(nullptr, 0, 0), nullptr);
  char buf[4] = "abc";
  riravu_runtime_ui_current_text(nullptr, nullptr, buf, 4);
  EXPECT_EQ(riravu_runtime_ui_commit_text(nullptr, nullptr, "x"), 0);
  EXPECT_EQ(riravu_runtime_ui_wants_text_input(nullptr), 0);
  EXPECT_EQ(riravu_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
  riravu_runtime_ui_set_backdrop(nullptr, 0, 0);
  riravu_runtime_ui_set_status(nullptr, "x");
  riravu_runtime_ui_set_toast(nullptr, "x", "y");
  EXPECT_EQ(riravu_runtime_ui_toast_visible(nullptr), 0);
  riravu_runtime_ui_destroy(nullptr);
  EXPECT_EQ(riravu_runtime_ui_create_standard(nullptr), nullptr);
}

TEST(RuntimeUiModel, StandardMenu) {
  Host h;
  RiravuRuntimeUiStandardConfig sc{};
  sc.base = config_for(h, nullptr, 0);
  EXPECT_EQ(riravu_runtime_ui_create_standard(&sc), nullptr);  // nothing chosen
  // (1 << 17) - 1 sets bits 0 to 16, which picks all 17 built-in items; with the extra one below
  // the menu has 18.
  sc.flags = (u64(1) << 17) - 1;
  sc.view_mode_flags = 1u << 2;
  sc.max_window_scale = 0;
  sc.max_resolution_scale = 5;
  const RiravuRuntimeUiItem extra{"x.extra", "Extra", "Extra", nullptr, RIRAVU_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
  sc.extra_items = &extra;
  sc.extra_item_count = 1;
  Model m(riravu_runtime_ui_create_standard(&sc));
  ASSERT_TRUE(m.ui);
  const RiravuRuntimeUiConfig& c = m.ui->config;
  ASSERT_EQ(c.item_count, 18u);
  // The built-in items have a fixed order and the host's extra items follow them. The checks by
  // index below rely on this order, for example 8 for the resolution scale and 12 for the volume.
  const char* keys[] = {"display.fullscreen", "display.window_scale", "display.view_mode", "display.widescreen_hud",
                        "graphics.integer_scale", "graphics.linear_filter", "graphics.texture_filter",
                        "graphics.fmv_filter", "graphics.resolution_scale", "graphics.color_correction",
                        "graphics.lcd_ghosting", "audio.enabled", "audio.volume", "system.resume",
                        "system.save_state", "system.load_state", "system.reset", "x.extra"};
  for (u64 i = 0; i < 18; ++i) EXPECT_STREQ(c.items[i].key, keys[i]) << i;
  EXPECT_EQ(c.items[1].max, 8);  // 0 or less: 8
  EXPECT_EQ(c.items[8].max, 5);
  EXPECT_EQ(c.items[12].step, 5);
  EXPECT_EQ(c.items[12].max, 100);
  EXPECT_STREQ(c.items[7].options[3], "Bicubic");
  EXPECT_EQ(c.items[3].kind, RIRAVU_UI_TOGGLE);
  EXPECT_EQ(c.items[3].max, 1);
  // View mode: "Native" and, by bit 2 only, "Adaptive" (value 2).
  ASSERT_EQ(c.items[2].option_count, 2);
  EXPECT_STREQ(c.items[2].options[1], "Adaptive");
  // The option sits at index 1 but stores 2: the value follows the bit number, so it stays the
  // same whichever other modes are offered.
  EXPECT_EQ(c.items[2].option_values[1], 2);
  // The built-in items make four sections, and the extra item's own section comes last.
  ASSERT_EQ(m.ui->section_count, 5u);
  EXPECT_STREQ(m.ui->sections[4], "Extra");
  // Only bit 16 and custom labels.
  RiravuRuntimeUiStandardConfig one{};
  one.base = config_for(h, nullptr, 0);
  one.flags = u64(1) << 16 | u64(1) << 2;
  // Bits 1 and 2 add two modes after "Native". Only bit 1 gets a label of its own, so bit 2 falls
  // back to "Adaptive".
  one.view_mode_flags = 0x6;
  one.view_mode_labels[1] = "Wide";
  Model m1(riravu_runtime_ui_create_standard(&one));
  ASSERT_EQ(m1.ui->config.item_count, 2u);
  EXPECT_STREQ(m1.ui->config.items[0].key, "display.view_mode");
  EXPECT_STREQ(m1.ui->config.items[0].options[1], "Wide");
  EXPECT_STREQ(m1.ui->config.items[0].options[2], "Adaptive");
  // Bit 16 is the highest flag, yet its item stands eighth in the full menu: flag numbers do not
  // give the menu position.
  EXPECT_STREQ(m1.ui->config.items[1].key, "graphics.fmv_filter");
}

}  // namespace
