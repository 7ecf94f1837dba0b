// SNES bindings: the two players' pad layouts in config.ini's GamepadMap
// (read from small fixtures, written back through the INI key writer and
// checked with Python's configparser), the per-pad "Controller.<guid>"
// profiles, captured pad inputs turned into tokens, the token labels and
// the facade's legacy token words.
#include "launcher/launcher_snes_binds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/binds_fixture.h"
#include "launcher/ini_check.h"
#include "launcher/launcher_binds_front.h"

namespace {

using namespace TrelvanV4;
using launcher_test::put;
using launcher_test::slurp;

using Tokens = std::vector<std::string>;

// Returns a player's twelve tokens in the order config.ini stores them. The player number counts
// from 0 here, while the launcher_binds_* calls count from 1, so a change made for player 1 is
// read back with config_order(0).
Tokens config_order(int player) {
  char t[RUI_SNES_PAD_BUTTONS][RUI_SNES_TOKEN_BYTES];
  snes_gamepad_read_config_order(player, t);
  return Tokens(std::begin(t), std::end(t));
}

// The same layout read in the order of the settings view: directions, A, B, X, Y, the shoulders,
// then Start and Select. The tests index pad_label by this order, not by the config positions.
Tokens ui_order(int player) {
  char t[RUI_SNES_PAD_BUTTONS][RUI_SNES_TOKEN_BYTES];
  snes_gamepad_read_controls(player, t);
  return Tokens(std::begin(t), std::end(t));
}

// Config order is up, down, left, right, Select, Start, A, B, X, Y, L, R. The tokens name buttons
// on the player's pad, so SNES A at position 6 defaults to "B" and SNES B at position 7 to "A".
const Tokens kDefaults = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                          "B",      "A",        "Y",        "X",         "Lb",   "Rb"};

// Takes the base layout by value, so kDefaults stays as it is. The index is not checked, so it
// must lie inside the layout, and the text must not be null because it is copied into a string.
Tokens with(Tokens t, std::initializer_list<std::pair<int, const char*>> changes) {
  for (auto [i, v] : changes) t[static_cast<size_t>(i)] = v;
  return t;
}

constexpr const char* kGuid = "030000005e0400008e02000010010000";

class SnesBinds : public launcher_test::BindsFolder {
 protected:
  // GoogleTest builds a new fixture object for each test, so bindings and labels changed in one
  // test do not reach the next.
  std::unique_ptr<LauncherModel> m_ = launcher_test::bare_model(&kSystemProfileSnes);
};

TEST_F(SnesBinds, GamepadMapReadsTokensIntoTheirPositions) {
  struct Row {
    const char* name;
    std::string file;
    int player;
    Tokens want;
  };
  // Longer than the 47 characters a token keeps, so the cut shows in the result.
  const std::string long_token(60, 'q');
  // Each expected layout covers all twelve positions. An absent token and an empty one differ: "A,
  // , B" unbinds position 1, while "B, X" leaves positions 2 to 11 at their defaults. The comment
  // in "Rb # was: A, B, X" has to be cut before the commas are split, or positions 1 and 2 would
  // become B and X.
  const std::vector<Row> rows = {
      {"no file", "", 0, kDefaults},
      {"five tokens keep the defaults after them", "[GamepadMap]\nControls = A, B, X, Y, Lb\n", 0,
       with(kDefaults, {{0, "A"}, {1, "B"}, {2, "X"}, {3, "Y"}, {4, "Lb"}})},
      {"a comment after the first token leaves one", "[GamepadMap]\nControls = Rb # was: A, B, X\n", 0,
       with(kDefaults, {{0, "Rb"}})},
      {"section and key in any case, blanks before =", "[gamepadmap]\n  CONTROLS \t= Guide\n", 0,
       with(kDefaults, {{0, "Guide"}})},
      {"player 2's key", "[GamepadMap]\nControls = A\nControlsP2 = B, X\n", 1, with(kDefaults, {{0, "B"}, {1, "X"}})},
      {"ControlsP2 is not Controls", "[GamepadMap]\nControlsP2 = B, X\n", 0, kDefaults},
      {"empty tokens unbind", "[GamepadMap]\nControls = A, , B\n", 0, with(kDefaults, {{0, "A"}, {1, ""}, {2, "B"}})},
      {"a thirteenth token is dropped", "[GamepadMap]\nControls = 1,2,3,4,5,6,7,8,9,10,11,12,13\n", 0,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
      {"an empty value holds no tokens", "[GamepadMap]\nControls =\n", 0, kDefaults},
      {"a token is cut to 47 characters", "[GamepadMap]\nControls = " + long_token + "\n", 0,
       with(kDefaults, {{0, std::string(47, 'q').c_str()}})},
      {"a commented-out key", "[GamepadMap]\n# Controls = A\n", 0, kDefaults},
      {"another section", "[Other]\nControls = A\n[GamepadMap]\n", 0, kDefaults},
      {"player 3", "[GamepadMap]\nControls = A\n", 2, kDefaults},
  };
  for (const Row& r : rows) {
    // The previous row's file has to go first, because a row with empty text stands for no file at
    // all and writes nothing in its place.
    std::filesystem::remove(config_);
    if (!r.file.empty()) put(config_, r.file);
    EXPECT_EQ(config_order(r.player), r.want) << r.name;
  }
}

// Gives every position its own token, so a swapped pair cannot go unnoticed. "sel" and "st" sit at
// config positions 4 and 5 and come out last in UI order, as "st" then "sel".
TEST_F(SnesBinds, UiOrderAndConfigPositions) {
  put(config_, "[GamepadMap]\nControls = u, d, l, r, sel, st, a, b, x, y, lt, rt\n");
  EXPECT_EQ(ui_order(0), (Tokens{"u", "d", "l", "r", "a", "b", "x", "y", "lt", "rt", "st", "sel"}));
  // Indexed by UI button, giving the config position: UI 4 (SNES A) is position 6, UI 10 (Start)
  // is 5 and UI 11 (Select) is 4. Indexes outside 0 to 11 give -1.
  const int want[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  for (int ui = 0; ui < RUI_SNES_PAD_BUTTONS; ++ui) EXPECT_EQ(rui_snes_pad_binds_index_from_ui(ui), want[ui]);
  EXPECT_EQ(rui_snes_pad_binds_index_from_ui(12), -1);
  EXPECT_EQ(rui_snes_pad_binds_index_from_ui(-1), -1);
}

TEST_F(SnesBinds, CapturedPadInputsBecomeTokens) {
  // There is no GamepadMap section yet, so the first accepted input has to add it while the Video
  // section stays in place.
  put(config_, "; player's own notes\n[Video]\nScale = 3\n");
  // One captured input and its expected effect. In the rows below, type 1 is a button, type 2 an
  // axis with its direction, and type 0 clears the binding.
  struct Row {
    const char* name;
    int ui, type, index, direction;
    int position;        // config position changed, -1 none
    const char* token;   // its new token
    const char* label;   // the pad label of that UI button
  };
  // The rows build on each other, since neither file nor model is reset between them. The parsed
  // Controls line at the end is the sum of the accepted rows, so adding or reordering rows can
  // change it.
  const Row rows[] = {
      {"SNES A on button 0", 4, 1, 0, 0, 6, "A", "A"},
      {"L on the left shoulder", 8, 1, 9, 0, 10, "Lb", "L1"},
      {"Up on the last button", 0, 1, 14, 0, 0, "DpadRight", "D-Pad Right"},
      {"button 15 has no token", 0, 1, 15, 0, -1, nullptr, nullptr},
      {"right stick X does nothing", 5, 2, 2, 1, -1, nullptr, nullptr},
      {"right trigger gives R2", 9, 2, 5, 1, 11, "R2", "R2"},
      {"left trigger gives L2", 11, 2, 4, 0, 4, "L2", "L2"},
      {"a trigger's negative half does nothing", 9, 2, 5, -1, -1, nullptr, nullptr},
      {"type 0 unbinds", 10, 0, 0, 0, 5, "", "(unbound)"},
      {"type 3 does nothing", 10, 3, 0, 0, -1, nullptr, nullptr},
      {"UI index 12 does nothing", 12, 1, 0, 0, -1, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    // Taken before the call, so the comparison shows that one position changed and the other
    // eleven kept what earlier rows had put there.
    const Tokens before = config_order(0);
    const std::string file = slurp(config_);
    // The local variable hides the fixture method of the same name, even inside its own
    // initializer, so the call needs this->.
    const std::string labels = this->labels(*m_);
    launcher_binds_set_pad_button(m_.get(), 1, r.ui, r.type, r.index, r.direction);
    // An ignored input must leave the file the same byte for byte, not merely equal in meaning.
    // The continue also keeps the null token of such a row away from with(), which would build a
    // string from it.
    if (r.position < 0) {
      EXPECT_EQ(slurp(config_), file) << r.name;
      EXPECT_EQ(this->labels(*m_), labels) << r.name;
      continue;
    }
    EXPECT_EQ(config_order(0), with(before, {{r.position, r.token}})) << r.name;
    EXPECT_STREQ(m_->pad_label[0][r.ui], r.label) << r.name;
  }
  // Player 2 writes its own key; the player's other sections survive.
  launcher_binds_set_pad_button(m_.get(), 2, 4, 1, 3, 0);
  // Player 2 had no key of its own, so the write starts from the defaults: button 3 puts "Y" at
  // position 6 and the other eleven tokens are written out with it.
  EXPECT_EQ(config_order(1), with(kDefaults, {{6, "Y"}}));
  const auto parsed = launcher_test::configparser_read({config_}, dir_.path() / "parsed.txt");
  // Stops the test here on a wrong count, because the lines below index parsed[0].
  ASSERT_EQ(parsed.size(), 1u);
  ASSERT_TRUE(parsed[0].ok);
  // Python's configparser lowercases keys but not section names, hence "scale" under "Video".
  EXPECT_EQ(parsed[0].keys.at({"Video", "scale"}), "3");
  // The gap after L2 is position 5, Start, unbound by the type 0 row. It must stay in the list, or
  // every later token would move up one position.
  EXPECT_EQ(parsed[0].keys.at({"GamepadMap", "controls"}),
            "DpadRight, DpadDown, DpadLeft, DpadRight, L2, , A, A, Y, X, Lb, R2");
  EXPECT_EQ(parsed[0].keys.at({"GamepadMap", "controlsp2"}),
            "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Y, A, Y, X, Lb, Rb");
}

TEST(SnesLabels, TokensShownToThePlayer) {
  struct Row {
    const char* token;
    const char* want;
  };
  // Case does not matter, and both names of a shoulder button give one label: "Lb" and "l1" both
  // show as "L1". A word that is not known, such as "Turbo", is shown as written.
  const Row rows[] = {
      {"", "(unbound)"},          {nullptr, "(unbound)"},     {"DpadUp", "D-Pad Up"},
      {"dpaddown", "D-Pad Down"}, {"DPADLEFT", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
      {"back", "Back"},           {"Guide", "Guide"},         {"START", "Start"},
      {"Lb", "L1"},               {"l1", "L1"},               {"RB", "R1"},
      {"R1", "R1"},               {"l2", "L2"},               {"R2", "R2"},
      {"L3", "L3"},               {"r3", "R3"},               {"A", "A"},
      {"Turbo", "Turbo"},
  };
  for (const Row& r : rows) {
    char out[32];
    snes_gamepad_label(r.token, out, sizeof out);
    EXPECT_STREQ(out, r.want) << (r.token ? r.token : "null");
  }
  // The buffer holds 64 bytes, yet 40 characters come out as 31, so the limit belongs to the label
  // function and not to the size passed in.
  char out[64];
  snes_gamepad_label(std::string(40, 'z').c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(31, 'z'));
  // Compares whole words without regard to case; a longer word with the same start does not match,
  // nor does null.
  EXPECT_TRUE(token_eq("DpadUp", "dpadup"));
  EXPECT_FALSE(token_eq("DpadUp", "DpadUp2"));
  EXPECT_FALSE(token_eq("A", nullptr));
}

TEST(SnesLegacyTokens, ConfigTokensInTheStoresWords) {
  struct Row {
    std::string token;
    const char* want;
  };
  // A word outside the vocabulary gives null instead of being passed through as the labels do. The
  // 23-character row is within the length limit and fails just for being unknown.
  const std::vector<Row> rows = {
      {"Lb", "leftshoulder"},  {"l1", "leftshoulder"},   {"RB", "rightshoulder"}, {"R1", "rightshoulder"},
      {"DpadUp", "dpup"},      {"DPADDOWN", "dpdown"},   {"dpadleft", "dpleft"},  {"DpadRight", "dpright"},
      {"L2", "lefttrigger"},   {"r2", "righttrigger"},   {"L3", "leftstick"},     {"R3", "rightstick"},
      {"A", "a"},              {"b", "b"},               {"X", "x"},              {"y", "y"},
      {"Back", "back"},        {"Start", "start"},       {"GUIDE", "guide"},      {"Turbo", nullptr},
      {"", nullptr},           {std::string(23, 'x'), nullptr},
      // 24 characters or more is never a token, even one that starts like one.
      {"Lb" + std::string(22, ' '), nullptr},
  };
  for (const Row& r : rows) {
    const char* got = rui_snes_pad_binds_legacy_token(r.token.c_str());
    if (!r.want)
      EXPECT_EQ(got, nullptr) << r.token;
    else
      EXPECT_STREQ(got, r.want) << r.token;
  }
  EXPECT_EQ(rui_snes_pad_binds_legacy_token(nullptr), nullptr);
}

TEST_F(SnesBinds, PadProfilesLiveInControllerSections) {
  launcher_test::set_pad_player(m_.get(), 1, kGuid, "Pro Pad");
  // Out of range on purpose: the profile saved below must hold 100.
  m_->settings.deadzone[0] = 150;
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 1), 0);
  // Button 1 is the token "B", which is also the default for SNES A, so the saved profile equals
  // the default layout written out in full.
  launcher_binds_set_pad_button(m_.get(), 1, 4, 1, 1, 0);  // SNES A on the pad's B
  launcher_binds_save_snes_gamepad(m_.get(), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 1), 1);
  const std::string section = std::string("Controller.") + kGuid;
  auto parsed = launcher_test::configparser_read({config_}, dir_.path() / "parsed.txt");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].keys.at({section, "controls"}),
            "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");
  EXPECT_EQ(parsed[0].keys.at({section, "deadzone"}), "100");
  EXPECT_EQ(parsed[0].keys.at({section, "name"}), "Pro Pad");

  // Another layout in GamepadMap; applying the profile brings the stored one back.
  snes_gamepad_reset_player(0);
  // Puts "Y" on Up so that GamepadMap differs from the profile. With the deadzone and name cleared
  // as well, the values checked after applying can come from the stored profile alone.
  launcher_binds_set_pad_button(m_.get(), 1, 0, 1, 3, 0);
  m_->settings.deadzone[0] = 0;
  std::memset(m_->pad_name[0], 0, sizeof m_->pad_name[0]);
  launcher_binds_apply_snes_pad_profile(m_.get(), 1);
  // Equal to kDefaults, since position 6 is already "B". What it proves is that position 0 went
  // from "Y" back to "DpadUp".
  EXPECT_EQ(config_order(0), with(kDefaults, {{6, "B"}}));
  EXPECT_EQ(m_->settings.deadzone[0], 100);
  EXPECT_STREQ(m_->pad_name[0], "Pro Pad");
  EXPECT_STREQ(m_->pad_label[0][4], "B");

  // A line break would end the value in the INI file, so it becomes a space, both in the model and
  // in the stored name. Renaming also sets NameCustom to 1.
  launcher_binds_rename_snes_gamepad(m_.get(), 1, "Left\nhand");
  EXPECT_STREQ(m_->pad_name[0], "Left hand");
  char value[64];
  EXPECT_EQ(snes_profile_get(kGuid, "NameCustom", value, sizeof value), 1);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(snes_profile_get(kGuid, "name", value, sizeof value), 1);
  EXPECT_STREQ(value, "Left hand");

  launcher_binds_delete_snes_gamepad(m_.get(), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 1), 0);
  parsed = launcher_test::configparser_read({config_}, dir_.path() / "parsed.txt");
  // Deleting blanks the values and leaves the section and its keys in the file, so a profile's
  // existence cannot be judged by whether its section is there.
  EXPECT_EQ(parsed[0].keys.at({section, "controls"}), "");
  EXPECT_EQ(parsed[0].keys.at({section, "namecustom"}), "0");
  // A deleted profile's deadzone reads as the default.
  m_->settings.deadzone[0] = 55;
  launcher_binds_apply_snes_pad_profile(m_.get(), 1);
  EXPECT_EQ(m_->settings.deadzone[0], 10);
}

TEST_F(SnesBinds, StoredDeadzoneReadsAsAWholeNumberInRange) {
  launcher_test::set_pad_player(m_.get(), 2, kGuid);
  struct Row {
    const char* value;
    int want;
  };
  // Numbers are clamped to 0 through 100, so "101" gives 100 and "-5" gives 0. Text that is not
  // wholly a number gives the default 10: "12x" is not read as 12.
  const Row rows[] = {{"100", 100}, {"101", 100}, {"0", 0}, {"-5", 0}, {"37", 37}, {"abc", 10}, {"12x", 10}, {"", 10}};
  for (const Row& r : rows) {
    put(config_, std::string("[Controller.") + kGuid + "]\nDeadzone = " + r.value + "\n");
    // A value no row expects, so a call that left the deadzone alone would fail the check.
    m_->settings.deadzone[1] = -1;
    launcher_binds_apply_snes_pad_profile(m_.get(), 2);
    EXPECT_EQ(m_->settings.deadzone[1], r.want) << r.value;
  }
}

TEST_F(SnesBinds, GuardsChangeNoFileAndNoLabel) {
  // A one-token layout, so a stray write of the full twelve tokens would show up in the file
  // comparison.
  put(config_, "[GamepadMap]\nControls = A\n");
  launcher_test::set_pad_player(m_.get(), 1, kGuid, "Pad");
  launcher_test::set_pad_player(m_.get(), 2, "", "Pad");
  launcher_test::set_pad_player(m_.get(), 3, kGuid, "Pad");
  // Taken once and compared after every row, so a row that alters the model for its case has to
  // put it back before it returns.
  const auto files = this->files();
  const std::string labels = this->labels(*m_);
  struct Row {
    const char* name;
    std::function<void(LauncherModel*)> act;
  };
  const std::vector<Row> rows = {
      {"player 0", [](LauncherModel* m) { launcher_binds_set_pad_button(m, 0, 4, 1, 0, 0); }},
      {"player 3", [](LauncherModel* m) {
         launcher_binds_set_pad_button(m, 3, 4, 1, 0, 0);
         launcher_binds_save_snes_gamepad(m, 3);
         launcher_binds_apply_snes_pad_profile(m, 3);
         launcher_binds_rename_snes_gamepad(m, 3, "X");
         launcher_binds_delete_snes_gamepad(m, 3);
       }},
      {"empty GUID", [](LauncherModel* m) {
         launcher_binds_save_snes_gamepad(m, 2);
         launcher_binds_apply_snes_pad_profile(m, 2);
         launcher_binds_rename_snes_gamepad(m, 2, "X");
         launcher_binds_delete_snes_gamepad(m, 2);
       }},
      {"a GUID that cannot name a section", [](LauncherModel* m) {
         // Written into a header as it stands, this text would close the section name early and
         // open a KeyMap section on the next line. The memset afterwards restores player 2's empty
         // GUID.
         std::snprintf(m->settings.guid[1], sizeof m->settings.guid[1], "%s", "abc]\n[KeyMap");
         launcher_binds_save_snes_gamepad(m, 2);
         launcher_binds_rename_snes_gamepad(m, 2, "X");
         std::memset(m->settings.guid[1], 0, sizeof m->settings.guid[1]);
       }},
      {"empty name", [](LauncherModel* m) { launcher_binds_rename_snes_gamepad(m, 1, ""); }},
      {"another profile", [](LauncherModel* m) {
         // Player 1 has a usable GUID, so the system profile is what stops these calls. The SNES
         // profile is put back for the final comparison.
         m->profile = &kSystemProfileN64;
         launcher_binds_save_snes_gamepad(m, 1);
         launcher_binds_rename_snes_gamepad(m, 1, "X");
         launcher_binds_delete_snes_gamepad(m, 1);
         launcher_binds_apply_snes_pad_profile(m, 1);
         m->profile = &kSystemProfileSnes;
       }},
  };
  for (const Row& r : rows) {
    r.act(m_.get());
    EXPECT_EQ(this->files(), files) << r.name;
    EXPECT_EQ(this->labels(*m_), labels) << r.name;
  }
}

TEST_F(SnesBinds, HydrateGivesFreePadsAndTheirStoredProfiles) {
  const char* a = "03000000aaaa0000aaaa000001000000";
  const char* b = "03000000bbbb0000bbbb000001000000";
  // Pad a alone has a stored profile, and its layout names two tokens, so the other ten positions
  // are expected to be the defaults.
  put(config_, std::string("[Controller.") + a + "]\nControls = Y, X\nName = Stored A\nDeadzone = 33\n");
  LauncherGamepadInfo pads[2] = {};
  pads[0].instance_id = 7;
  std::snprintf(pads[0].name, sizeof pads[0].name, "%s", "System A");
  std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", a);
  pads[1].instance_id = 9;
  std::snprintf(pads[1].name, sizeof pads[1].name, "%s", "System B");
  std::snprintf(pads[1].guid, sizeof pads[1].guid, "%s", b);
  m_->settings.source[0] = m_->settings.source[1] = 2;
  // Neither player has a GUID yet, so the pads are handed out in list order. Player 1 also
  // receives the stored layout in GamepadMap, while player 2's pad has no profile and keeps its
  // system name.
  launcher_binds_hydrate_snes_pad_names(m_.get(), pads, 2);
  EXPECT_EQ(launcher_binds_guid(m_.get(), 1), a);
  EXPECT_EQ(launcher_binds_guid(m_.get(), 2), b);
  EXPECT_STREQ(m_->pad_name[0], "Stored A");  // the stored name wins
  EXPECT_EQ(m_->settings.deadzone[0], 33);
  EXPECT_EQ(config_order(0), with(kDefaults, {{0, "Y"}, {1, "X"}}));
  EXPECT_STREQ(m_->pad_name[1], "System B");
  EXPECT_EQ(m_->pad_instance_id[1], 9);
  // Player 2 on player 1's pad keeps it; nothing moves on the next frame.
  const std::string labels = this->labels(*m_);
  launcher_binds_hydrate_snes_pad_names(m_.get(), pads, 2);
  EXPECT_EQ(this->labels(*m_), labels);
  // With no pad connected, a player without a GUID stays without one.
  auto lone = launcher_test::bare_model(&kSystemProfileSnes);
  lone->settings.source[0] = 2;
  launcher_binds_hydrate_snes_pad_names(lone.get(), nullptr, 0);
  EXPECT_EQ(launcher_binds_guid(lone.get(), 1), "");
}

}  // namespace
