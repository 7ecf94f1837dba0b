// N64 bindings: input.cfg read from small fixtures (each refused line shown
// to change nothing), written whole with unbound inputs kept unbound across
// a reload, the label of every binding kind, and the front's N64 actions
// reaching input.cfg and the per-pad profiles in input.ini beside it.
#include "launcher/launcher_n64_binds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/binds_fixture.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_pad_binds.h"

namespace {

using namespace TrelvanV4;
using launcher_test::put;
using launcher_test::slurp;

// A binding as a kind and a number. The rows below show the kinds: 0 none, 1 key, 2 button, 3 and
// 4 an axis in its plus and minus direction, 5 to 7 a raw joystick button, axis plus and axis
// minus.
struct Bind {
  s32 type, value;
  bool operator==(const Bind& o) const { return type == o.type && value == o.value; }
};
// Lets googletest print a failed comparison as {type,value} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Bind& b) { return os << "{" << b.type << "," << b.value << "}"; }

// Starts from 99/99, which no test expects, so a getter that leaves its outputs alone shows up as
// a mismatch and cannot pass for unbound.
Bind get(const std::string& path, int device, int input, int slot) {
  Bind b{99, 99};
  rui_n64_binds_get(path.c_str(), device, input, slot, &b.type, &b.value);
  return b;
}

constexpr int kKb = 0, kPad = 1;
// Indexes into the table of 18 inputs, 0 to 17, where B has index 1.
constexpr int kA = 0, kZ = 2, kStart = 3;
// An unbound slot reads back with value -1, even where a test unbinds it by writing type 0 with
// value 0.
constexpr Bind kUnbound{0, -1};

// cfg_ is only a name inside the test's folder. The file appears once load() or a setter writes
// it, so a test can also start without one.
class N64Binds : public launcher_test::BindsFolder {
 protected:
  void SetUp() override {
    BindsFolder::SetUp();
    cfg_ = dir_.str("input.cfg");
  }
  // Loads `text` as input.cfg.
  void load(const std::string& text) {
    // The file has to be replaced before init, which is what reads it. Each load starts again from
    // the defaults, so nothing carries over from the text loaded before.
    put(cfg_, text);
    rui_n64_binds_init(cfg_.c_str());
  }
  std::string cfg_;
};

// Compares each slot of both devices with the default tables, then pins a few rows by number, so
// that a change to the tables themselves is noticed too.
TEST_F(N64Binds, MissingFileGivesTheDefaultsAndIsNotCreated) {
  rui_n64_binds_init(cfg_.c_str());
  EXPECT_FALSE(std::filesystem::exists(cfg_));
  for (int i = 0; i < RUI_N64_INPUTS; ++i) {
    for (int s = 0; s < RUI_N64_SLOTS; ++s) {
      EXPECT_EQ(get(cfg_, kKb, i, s), (Bind{kN64DefaultsKb[i][s].type, kN64DefaultsKb[i][s].value})) << i << "/" << s;
      EXPECT_EQ(get(cfg_, kPad, i, s), (Bind{kN64DefaultsPad[i][s].type, kN64DefaultsPad[i][s].value}))
          << i << "/" << s;
    }
  }
  // The table's rows the views rely on.
  EXPECT_EQ(get(cfg_, kKb, kZ, 0), (Bind{1, 225}));
  EXPECT_EQ(get(cfg_, kKb, kZ, 1), (Bind{1, 44}));
  EXPECT_EQ(get(cfg_, kKb, kStart, 1), (Bind{1, 88}));
  EXPECT_EQ(get(cfg_, kPad, kZ, 1), (Bind{3, 5}));
  EXPECT_EQ(get(cfg_, kPad, 10, 0), (Bind{4, 3}));  // C_UP
  EXPECT_EQ(get(cfg_, kPad, 17, 0), (Bind{3, 0}));  // STICK_RIGHT
  EXPECT_STREQ(kN64InputKey[17], "STICK_RIGHT");
  // Outside the table.
  const int outside[][3] = {{2, 0, 0}, {-1, 0, 0}, {0, 18, 0}, {0, -1, 0}, {0, 0, 2}, {0, 0, -1}};
  // Each row has one index just outside its range, device 0 to 1, input 0 to 17 or slot 0 to 1,
  // and must read as unbound.
  for (const auto& o : outside) EXPECT_EQ(get(cfg_, o[0], o[1], o[2]), kUnbound) << o[0] << "," << o[1] << "," << o[2];
}

// Each row is a whole input.cfg of its own and one slot to look at. A refused line is recognised
// by the default still being in that slot, so the refused values differ from the defaults they
// would replace.
TEST_F(N64Binds, ReadsOnlyWellFormedLines) {
  struct Row {
    const char* name;
    std::string text;
    int device, input, slot;
    Bind want;
  };
  // The defaults that refused lines must leave in place: both slots of Z and the first slot of A
  // on the keyboard.
  const Bind z0 = {1, 225}, z1 = {1, 44}, a0 = {1, 27};
  // The first 12 characters would be a valid line by themselves. With 300 blanks it is 312 long,
  // past the limit of 255, and must be refused as a whole, not cut down to its valid start.
  const std::string long_line = "kb.A.0=key:4" + std::string(300, ' ');
  const std::vector<Row> rows = {
      // A first-slot line stands for the whole input.
      {"slot 0 only: slot 0", "kb.Z.0=key:44\n", kKb, kZ, 0, {1, 44}},
      {"slot 0 only: slot 1 cleared", "kb.Z.0=key:44\n", kKb, kZ, 1, kUnbound},
      {"slot 1 after slot 0 kept", "kb.Z.0=key:44\nkb.Z.1=key:4\n", kKb, kZ, 1, {1, 4}},
      {"slot 1 before slot 0 cleared", "kb.Z.1=key:4\nkb.Z.0=key:44\n", kKb, kZ, 1, kUnbound},
      {"slot 1 alone keeps slot 0", "kb.Z.1=key:4\n", kKb, kZ, 0, z0},
      {"none", "pad.A.0=none\n", kPad, kA, 0, kUnbound},
      {"every kind", "pad.A.0=joyaxis-:7\n", kPad, kA, 0, {7, 7}},
      {"CRLF", "kb.A.0=key:4\r\n", kKb, kA, 0, {1, 4}},
      {"last key accepted", "kb.A.0=key:511\n", kKb, kA, 0, {1, 511}},
      {"last index accepted", "pad.A.0=button:255\n", kPad, kA, 0, {2, 255}},
      // Refused: each leaves the default.
      {"slot 2", "kb.Z.2=key:44\n", kKb, kZ, 0, z0},
      {"slot 2 leaves slot 1", "kb.Z.2=key:44\n", kKb, kZ, 1, z1},
      {"other device", "joy.A.0=key:4\n", kKb, kA, 0, a0},
      {"device in capitals", "KB.A.0=key:4\n", kKb, kA, 0, a0},
      {"input in lower case", "kb.a.0=key:4\n", kKb, kA, 0, a0},
      {"first key refused", "kb.A.0=key:512\n", kKb, kA, 0, a0},
      {"first index refused", "pad.A.0=button:256\n", kPad, kA, 0, {2, 0}},
      {"negative", "kb.A.0=key:-1\n", kKb, kA, 0, a0},
      {"no number", "kb.A.0=key:\n", kKb, kA, 0, a0},
      {"trailing text", "kb.A.0=key:4x\n", kKb, kA, 0, a0},
      {"unknown field", "kb.A.0=mouse:1\n", kKb, kA, 0, a0},
      {"no colon", "kb.A.0=key4\n", kKb, kA, 0, a0},
      {"blank before =", "kb.A.0 =key:4\n", kKb, kA, 0, a0},
      {"comment", "#kb.A.0=key:4\n", kKb, kA, 0, a0},
      {"no slot", "kb.A=key:4\n", kKb, kA, 0, a0},
      {"over-long line", long_line + "\n", kKb, kA, 0, a0},
      // The tail past 255 characters is dropped, never read as a line.
      {"over-long tail", std::string(255, '#') + "kb.A.0=key:4\n", kKb, kA, 0, a0},
  };
  for (const Row& r : rows) {
    // Reloading for each row keeps them independent of each other and of their order.
    load(r.text);
    EXPECT_EQ(get(cfg_, r.device, r.input, r.slot), r.want) << r.name;
  }
}

// Changes three slots, compares the written file, then reads it back to show that file and memory
// agree.
TEST_F(N64Binds, WritesWholeFileAndUnboundInputsStayUnbound) {
  rui_n64_binds_init(cfg_.c_str());
  rui_n64_binds_set(cfg_.c_str(), kKb, kZ, 1, 0, 0);     // Space unbound by the player
  rui_n64_binds_set(cfg_.c_str(), kPad, kA, 0, 2, 3);    // A on button 3
  rui_n64_binds_set(cfg_.c_str(), kKb, kA, 1, 1, 4);     // a second key for A
  const std::string text = slurp(cfg_);
  // Z's second slot is written as none because it has a default. B's second slot has no default
  // and gets no line.
  const std::string header =
      "# Castwick input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
      "kb.A.0=key:27\n"
      "kb.A.1=key:4\n"
      "kb.B.0=key:29\n"
      "kb.Z.0=key:225\n"
      "kb.Z.1=none\n"
      "kb.START.0=key:40\n"
      "kb.START.1=key:88\n";
  // The order matters as well as the text: a slot 0 line clears the whole input on reading, so
  // kb.A.1 has to follow kb.A.0 to survive a reload.
  EXPECT_EQ(text.substr(0, header.size()), header);
  EXPECT_NE(text.find("\npad.A.0=button:3\npad.B.0=button:1\npad.Z.0=axis+:4\npad.Z.1=axis+:5\n"),
            std::string::npos);
  EXPECT_NE(text.find("\npad.STICK_RIGHT.0=axis+:0\n"), std::string::npos);
  // Slots unbound by default write no line.
  EXPECT_EQ(text.find("kb.B.1"), std::string::npos);

  // Reading the file again makes the checks below test what was saved, not what was still in
  // memory.
  rui_n64_binds_init(cfg_.c_str());
  EXPECT_EQ(get(cfg_, kKb, kZ, 1), kUnbound);
  EXPECT_EQ(get(cfg_, kKb, kZ, 0), (Bind{1, 225}));
  EXPECT_EQ(get(cfg_, kPad, kA, 0), (Bind{2, 3}));
  EXPECT_EQ(get(cfg_, kKb, kA, 1), (Bind{1, 4}));
  // Writing again gives the same bytes.
  rui_n64_binds_set(cfg_.c_str(), kKb, kA, 1, 1, 4);
  EXPECT_EQ(slurp(cfg_), text);

  // Only the keyboard goes back: Z gets its second key 44 again and A loses its added one, while
  // the pad's A stays on button 3.
  rui_n64_binds_reset_device(cfg_.c_str(), kKb);
  EXPECT_EQ(get(cfg_, kKb, kZ, 1), (Bind{1, 44}));
  EXPECT_EQ(get(cfg_, kKb, kA, 1), kUnbound);
  EXPECT_EQ(get(cfg_, kPad, kA, 0), (Bind{2, 3}));
}

// The limits match those of the reader, so a value can't be written that the next load would
// refuse.
TEST_F(N64Binds, SetRefusesWhatTheFileCouldNotHold) {
  rui_n64_binds_init(cfg_.c_str());
  // Sets A to the key it already has, only so that a file exists to compare against.
  rui_n64_binds_set(cfg_.c_str(), kKb, kA, 0, 1, 27);
  const std::string before = slurp(cfg_);
  struct Row {
    const char* name;
    int device, input, slot;
    s32 type, value;
  };
  // Each row has one value out of range and the others valid, so a refusal can be traced to that
  // one check.
  const Row rows[] = {
      {"device 2", 2, kA, 0, 1, 4},    {"input 18", kKb, 18, 0, 1, 4}, {"slot 2", kKb, kA, 2, 1, 4},
      {"type 8", kKb, kA, 0, 8, 4},    {"type -1", kKb, kA, 0, -1, 4}, {"key 512", kKb, kA, 0, 1, 512},
      {"button 256", kPad, kA, 0, 2, 256}, {"negative axis", kPad, kA, 0, 3, -1},
  };
  for (const Row& r : rows) {
    rui_n64_binds_set(cfg_.c_str(), r.device, r.input, r.slot, r.type, r.value);
    EXPECT_EQ(slurp(cfg_), before) << r.name;
  }
  // The highest accepted key goes through, which shows that the refusals above were not a setter
  // that never writes.
  rui_n64_binds_set(cfg_.c_str(), kKb, kA, 0, 1, 511);
  EXPECT_EQ(get(cfg_, kKb, kA, 0), (Bind{1, 511}));
}

// Covers the named entries and what happens past their ends: an unnamed key shows its number,
// while an unnamed pad button or axis shows only a general word. Kinds 5 to 7 always carry their
// number, and both none and an unknown kind give a dash.
TEST(N64BindLabels, OneRowPerKind) {
  struct Row {
    s32 type, value;
    const char* want;
  };
  const Row rows[] = {
      {1, 27, "X"},
      {1, 0, "Key 0"},
      {1, 600, "Key 600"},
      {2, 0, "A"},
      {2, 9, "LB"},
      {2, 14, "D-Pad Right"},
      {2, 15, "Button"},
      {3, 0, "L-Stick Right"},
      {3, 5, "RT"},
      {3, 6, "Axis+"},
      {4, 1, "L-Stick Up"},
      {4, 4, "LT"},
      {4, 6, "Axis-"},
      {5, 3, "Btn 3"},
      {6, 2, "Axis 2+"},
      {7, 2, "Axis 2-"},
      {0, -1, "\xE2\x80\x94"},
      {9, 1, "\xE2\x80\x94"},
  };
  for (const Row& r : rows) {
    char out[32];
    rui_n64_binds_label(r.type, r.value, out, sizeof out);
    EXPECT_STREQ(out, r.want) << r.type << "/" << r.value;
  }
  // Four bytes hold three characters and the terminating zero, so "L-Stick Right" is cut to "L-S".
  char small[4];
  rui_n64_binds_label(3, 0, small, sizeof small);
  EXPECT_STREQ(small, "L-S");
}

// Only the file name is replaced and the folder kept. With no path the bare name is used.
TEST(N64PadPath, InputIniBesideInputCfg) {
  char out[64];
  EXPECT_EQ(rui_n64_pad_binds_path("/games/n64/input.cfg", out, sizeof out), 1);
  EXPECT_STREQ(out, "/games/n64/input.ini");
  EXPECT_EQ(rui_n64_pad_binds_path(nullptr, out, sizeof out), 1);
  EXPECT_STREQ(out, "input.ini");
  // The result would need 35 bytes with its terminating zero and only 16 are offered. The call
  // returns 0 and leaves an empty string, not a cut path that would name some other file.
  EXPECT_EQ(rui_n64_pad_binds_path("/a/very/long/folder/name/input.cfg", out, 16), 0);
  EXPECT_STREQ(out, "");
}

// Drives the launcher's front with an N64 model, then reads the results back through cfg_ and
// pad_ini(), the files it writes to.
class N64Front : public N64Binds {
 protected:
  // The base SetUp must come first because it prepares the folder and cfg_. Loading comes last,
  // once the file name is set.
  void SetUp() override {
    N64Binds::SetUp();
    use_keybinds("input.cfg");
    launcher_binds_load(m_.get(), config_.c_str(), keybinds_.c_str());
  }
  std::string pad_ini() const { return dir_.str("input.ini"); }
  std::unique_ptr<LauncherModel> m_ = launcher_test::bare_model(&kSystemProfileN64);
};

// The bindings are shared, so all players show the same labels. Pad labels use the wording of the
// profile, such as lefttrigger+, not the LT of the binding labels.
TEST_F(N64Front, LoadFillsEveryPlayersLabels) {
  EXPECT_EQ(std::string(launcher_binds_n64_pad_path()), pad_ini());
  EXPECT_TRUE(std::filesystem::exists(pad_ini()));
  for (int p = 0; p < kLauncherPlayers; ++p) {
    EXPECT_STREQ(m_->key_label[p][0], "X");
    EXPECT_STREQ(m_->key_label[p][2], "Left Shift");
    EXPECT_STREQ(m_->pad_label[p][2], "lefttrigger+");
    EXPECT_STREQ(m_->pad_label[p][17], "leftx+");
  }
  EXPECT_STREQ(m_->hotkey_label[0], "Alt+Return");
}

// The kind is looked at first: a key goes to the keyboard whoever the player is. Other kinds
// follow the player's source, so the same button lands under pad for player 2 and under kb for
// player 1.
TEST_F(N64Front, FieldsGoToTheKeyboardOrTheSharedPad) {
  launcher_test::set_pad_player(m_.get(), 2, "03000000aaaa0000bbbb000001000000", "Pad");
  launcher_binds_set_field(m_.get(), 2, kA, 0, 2, 5);  // a pad player's button: the pad device
  EXPECT_EQ(get(cfg_, kPad, kA, 0), (Bind{2, 5}));
  launcher_binds_set_field(m_.get(), 2, kA, 0, 1, 4);  // a key is always the keyboard's
  EXPECT_EQ(get(cfg_, kKb, kA, 0), (Bind{1, 4}));
  launcher_binds_set_field(m_.get(), 1, kStart, 1, 2, 7);  // a keyboard player's field: the keyboard
  EXPECT_EQ(get(cfg_, kKb, kStart, 1), (Bind{2, 7}));
  // Every player shows the keyboard's first slot.
  for (int p = 0; p < kLauncherPlayers; ++p) EXPECT_STREQ(m_->key_label[p][kA], "A");

  launcher_binds_set_button(m_.get(), 8, kZ, 29);
  EXPECT_EQ(get(cfg_, kKb, kZ, 0), (Bind{1, 29}));
  // This Z is the letter on key 29, not the name of the N64 input it is bound to.
  EXPECT_STREQ(m_->key_label[0][kZ], "Z");
}

// The last three arguments are a kind (0 none, 1 button, 2 axis), an index and a direction. Button
// 2 becomes {2,2} in input.cfg and "x" in the profile. Players count from 1 but the label arrays
// from 0, hence pad_label[0] for player 1.
TEST_F(N64Front, PadInputGoesToTheProfileAndTheSharedBinding) {
  const char* guid = "03000000aaaa0000bbbb000001000000";
  launcher_test::set_pad_player(m_.get(), 1, guid, "Arcade Stick");
  launcher_binds_set_pad_button(m_.get(), 1, kA, 1, 2, 0);
  EXPECT_EQ(get(cfg_, kPad, kA, 0), (Bind{2, 2}));
  EXPECT_STREQ(m_->pad_label[0][kA], "x");
  char name[64];
  // Binding an input also stores the pad's name in the profile under its GUID, without a separate
  // save.
  rui_n64_pad_binds_name(pad_ini().c_str(), guid, name, sizeof name);
  EXPECT_STREQ(name, "Arcade Stick");

  launcher_binds_set_pad_button(m_.get(), 1, 10, 2, 3, -1);
  // Axis 3 with direction -1 turns into kind 4; the same axis with direction 1 below turns into
  // kind 3.
  EXPECT_EQ(get(cfg_, kPad, 10, 0), (Bind{4, 3}));
  EXPECT_STREQ(m_->pad_label[0][10], "righty-");
  launcher_binds_set_pad_button(m_.get(), 1, 11, 2, 3, 1);
  EXPECT_EQ(get(cfg_, kPad, 11, 0), (Bind{3, 3}));
  launcher_binds_set_pad_button(m_.get(), 1, kStart, 0, 0, 0);
  EXPECT_EQ(get(cfg_, kPad, kStart, 0), kUnbound);
  EXPECT_STREQ(m_->pad_label[0][kStart], "(unbound)");  // as the runner reads it, not the default

  // Reset: a pad player's reset is the pad's.
  launcher_binds_set_button(m_.get(), 1, kA, 4);
  // The keyboard's A was moved to key 4 just before, so a reset that reached the wrong device
  // would show as key 27 here.
  launcher_binds_reset_player(m_.get(), 1);
  EXPECT_EQ(get(cfg_, kPad, kA, 0), (Bind{2, 0}));
  EXPECT_EQ(get(cfg_, kKb, kA, 0), (Bind{1, 4}));
  // Source 1 makes player 1 a keyboard player, and the same call now restores the keyboard's
  // default.
  m_->settings.source[0] = 1;
  launcher_binds_reset_player(m_.get(), 1);
  EXPECT_EQ(get(cfg_, kKb, kA, 0), (Bind{1, 27}));
}

TEST_F(N64Front, SaveAndRenameNameThePad) {
  const char* guid = "03000000aaaa0000bbbb000001000000";
  launcher_test::set_pad_player(m_.get(), 3, guid, "Gamepad");
  // Beyond the top of the range on purpose: the profile must hold 100, not 140.
  m_->settings.deadzone[2] = 140;
  ASSERT_TRUE(launcher_binds_save_n64_gamepad(m_.get(), 3));
  // The name "Gamepad" is replaced by one built from the last eight characters of the GUID. The
  // literal is split because a hex escape takes in all hex digits that follow, and would swallow
  // the 01000000.
  EXPECT_STREQ(m_->pad_name[2], "Controller \xE2\x80\xA6" "01000000");
  EXPECT_EQ(rui_n64_pad_binds_deadzone(pad_ini().c_str(), guid), 100);
  EXPECT_EQ(rui_n64_pad_binds_name_is_custom(pad_ini().c_str(), guid), 0);

  // A rename marks the name as custom, and that mark is what the second save below must respect.
  launcher_binds_rename_n64_gamepad(m_.get(), 3, "Left hand");
  EXPECT_STREQ(m_->pad_name[2], "Left hand");
  EXPECT_EQ(rui_n64_pad_binds_name_is_custom(pad_ini().c_str(), guid), 1);
  // Saving again keeps the name the player gave.
  ASSERT_TRUE(launcher_binds_save_n64_gamepad(m_.get(), 3));
  EXPECT_EQ(rui_n64_pad_binds_name_is_custom(pad_ini().c_str(), guid), 1);
  char name[64];
  rui_n64_pad_binds_name(pad_ini().c_str(), guid, name, sizeof name);
  EXPECT_STREQ(name, "Left hand");
}

TEST_F(N64Front, GuardsChangeNoFileAndNoLabel) {
  const char* guid = "03000000aaaa0000bbbb000001000000";
  launcher_test::set_pad_player(m_.get(), 1, guid, "Pad");
  // Source 2 alone makes player 2 a gamepad player, without the GUID a profile is stored under.
  m_->settings.source[1] = 2;  // player 2: a gamepad without a GUID
  // Writes input.cfg and refreshes the labels first, so the refused calls are compared with a file
  // that exists and labels that match it.
  rui_n64_binds_set(cfg_.c_str(), kKb, kA, 0, 1, 27);
  launcher_binds_refresh(m_.get());
  expect_refused(m_.get(), {
      {"player 0", [](LauncherModel* m) { launcher_binds_set_field(m, 0, kA, 0, 1, 4); }},
      {"player 9", [](LauncherModel* m) { launcher_binds_set_field(m, 9, kA, 0, 1, 4); }},
      {"input 18", [](LauncherModel* m) { launcher_binds_set_field(m, 1, 18, 0, 1, 4); }},
      {"slot 2", [](LauncherModel* m) { launcher_binds_set_field(m, 1, kA, 2, 1, 4); }},
      {"pad input 18", [](LauncherModel* m) { launcher_binds_set_pad_button(m, 1, 18, 1, 0, 0); }},
      {"pad input, no GUID", [](LauncherModel* m) { launcher_binds_set_pad_button(m, 2, kA, 1, 0, 0); }},
      {"save, no GUID", [](LauncherModel* m) { EXPECT_FALSE(launcher_binds_save_n64_gamepad(m, 2)); }},
      {"rename, no GUID", [](LauncherModel* m) { launcher_binds_rename_n64_gamepad(m, 2, "X"); }},
      {"rename, empty name", [](LauncherModel* m) { launcher_binds_rename_n64_gamepad(m, 1, ""); }},
      {"reset player 9", [](LauncherModel* m) { launcher_binds_reset_player(m, 9); }},
      {"another profile", [](LauncherModel* m) {
         // With another system's profile the N64 actions must do nothing, even for a player and
         // input that are valid.
         m->profile = &kSystemProfilePsx;
         launcher_binds_set_field(m, 1, kA, 0, 1, 4);
         EXPECT_FALSE(launcher_binds_save_n64_gamepad(m, 1));
         launcher_binds_rename_n64_gamepad(m, 1, "X");
         // The profile is put back before the step ends, so the model is left as it was found.
         m->profile = &kSystemProfileN64;
       }},
  });
}

}  // namespace
