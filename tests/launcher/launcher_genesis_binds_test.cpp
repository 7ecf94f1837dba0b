// The Genesis profile's settings.ini sections: reading keys and pad inputs
// (including every refused value), the sections appended or rewritten in
// place while every other line stays, the sign rules of pad bindings,
// refusals outside the ranges, and the old file kept whole when a write
// fails or the file cannot be read whole.
#include "launcher/launcher_genesis_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_test_support.h"
#include "launcher/launcher_bind_file.h"
#include "support/not_a_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Positions in the twelve-entry tables below, where the order is Up, Down, Left, Right, A, B, C,
// Start, X, Y, Z, Mode. Mode at 11 is the last, so 12 is the first refused index.
enum { kUp = 0, kA = 4, kC = 6, kStart = 7, kMode = 11 };
// Expected default keys of the first two players, written out here by hand so that a changed
// default fails the tests. Players three and four have no table because their keys default to 0.
constexpr s32 kP1[RUI_GENESIS_BUTTONS] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr s32 kP2[RUI_GENESIS_BUTTONS] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// One default pad layout serves all the players; entry 4, for instance, says that A is "button:1".
constexpr s32 kPadButton[RUI_GENESIS_BUTTONS] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// The 24 lines of a player holding `keys` and the default pad layout.
std::string section_lines(const s32* keys) {
  // Both the spelling and the order matter, since whole files are compared as text.
  static const char* const names[RUI_GENESIS_BUTTONS] = {"Up", "Down", "Left", "Right", "A", "B",
                                                          "C",  "Start", "X",   "Y",     "Z", "Mode"};
  std::string out;
  // All key lines come before the first pad line. With keys[4] at 44 the fifth line is "key.A =
  // 44".
  for (int b = 0; b < RUI_GENESIS_BUTTONS; ++b) out += std::string("key.") + names[b] + " = " + std::to_string(keys[b]) + "\n";
  for (int b = 0; b < RUI_GENESIS_BUTTONS; ++b)
    out += std::string("pad.") + names[b] + " = button:" + std::to_string(kPadButton[b]) + "\n";
  return out;
}

// A pad input as the getter reports it: type 0 is unbound, 1 a button, 2 an axis. The sign is -1
// or 1 for an axis and 0 for the other two.
struct Pad {
  int type, index, sign;
  bool operator==(const Pad& o) const { return type == o.type && index == o.index && sign == o.sign; }
};
// GoogleTest picks this up to print a mismatch as numbers, such as {2,3,-1}, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Pad& p) {
  return os << "{" << p.type << "," << p.index << "," << p.sign << "}";
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder and no
// settings.ini in it.
class GenesisBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before SDL_Init, which chooses the video driver; the dummy one needs no display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
  const char* path() const { return path_.c_str(); }
  // Binary mode keeps "\r\n" as given. The stream is a temporary, so the text is flushed and
  // closed when the statement ends, before anything reads the file.
  void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
  std::string text() const { return test_files::read_text(path_); }
  // The -9 fillers are values no binding has, so an output the getter leaves unwritten cannot pass
  // for the unbound {0,0,0}.
  Pad pad(int player, int button) const {
    Pad p{-9, -9, -9};
    rui_genesis_binds_get_pad(path(), player, button, &p.type, &p.index, &p.sign);
    return p;
  }
  test_support::TempDir dir_{"skarvel-genesis-binds"};
  std::string path_ = dir_.str("settings.ini");
};

TEST_F(GenesisBinds, DefaultsAndAMissingFileIsNotCreatedByLoading) {
  rui_genesis_binds_init(path());
  // Checked before the first getter runs, so the result belongs to loading alone.
  EXPECT_FALSE(fs::exists(path_));
  for (int b = 0; b < RUI_GENESIS_BUTTONS; ++b) {
    EXPECT_EQ(rui_genesis_binds_get_key(path(), 0, b), kP1[b]);
    EXPECT_EQ(rui_genesis_binds_get_key(path(), 1, b), kP2[b]);
    EXPECT_EQ(rui_genesis_binds_get_key(path(), 2, b), 0);
    EXPECT_EQ(rui_genesis_binds_get_key(path(), 3, b), 0);
    for (int p = 0; p < RUI_GENESIS_PLAYERS; ++p) EXPECT_EQ(pad(p, b), (Pad{1, kPadButton[b], 0}));
  }
}

// A refused pad value leaves the button unbound rather than at its default. Axes end at 7 and
// buttons at 31, so "axis:8:-" and "button:32" both read as {0,0,0}. An axis without a sign counts
// as positive, and in "axis:2:x:-" the closing minus still decides.
TEST_F(GenesisBinds, PadValuesRead) {
  struct Row {
    const char* value;
    Pad want;
  } rows[] = {
      {"axis:2:-", {2, 2, -1}},   {"axis:2", {2, 2, 1}},       {"axis:2:+", {2, 2, 1}},    {"axis:7:-", {2, 7, -1}},
      {"axis:2:x:-", {2, 2, -1}}, {"axis:8:-", {0, 0, 0}},     {"axis:-1", {0, 0, 0}},     {"axis:", {0, 0, 0}},
      {"button:3", {1, 3, 0}},    {"button:31", {1, 31, 0}},   {"button:32", {0, 0, 0}},   {"button:-1", {0, 0, 0}},
      {"button:", {0, 0, 0}},     {"button:99999999999999999999", {0, 0, 0}},
      {"none", {0, 0, 0}},        {"Button:3", {0, 0, 0}},     {"", {0, 0, 0}},
  };
  for (const Row& r : rows) {
    // Section numbers start at 1 and player indexes at 0, so [input.p2] is player 1 in the calls.
    write(std::string("[input.p2]\npad.C = ") + r.value + "\n");
    rui_genesis_binds_init(path());
    EXPECT_EQ(pad(1, kC), r.want) << r.value;
    // Player 0 has no section in this file, so the refused values of the other player must not
    // reach its defaults.
    EXPECT_EQ(pad(0, kC), (Pad{1, kPadButton[kC], 0})) << r.value;
  }
}

// Unlike a pad value, a refused key falls back to the default, here 29 for A. The accepted numbers
// have a gap: 511 and 513 are taken while 512 is not, and 518 is again too high. Zero is a valid
// value and stays 0.
TEST_F(GenesisBinds, KeyValuesRead) {
  struct Row {
    const char* value;
    s32 want;
  } rows[] = {{"44", 44}, {"0", 0},      {"511", 511}, {"512", kP1[kA]}, {"513", 513}, {"517", 517},
              {"518", kP1[kA]}, {"-1", kP1[kA]}, {"12abc", kP1[kA]}, {"", kP1[kA]}, {"Z", kP1[kA]},
              {"99999999999999999999", kP1[kA]}};
  for (const Row& r : rows) {
    write(std::string("[input.p1]\nkey.A = ") + r.value + "\n");
    rui_genesis_binds_init(path());
    EXPECT_EQ(rui_genesis_binds_get_key(path(), 0, kA), r.want) << r.value;
  }
  // Names are exact, sections exact and comments skipped.
  write("[input.p1]\nkey.a = 5\nkey.Mode=6\n#key.Up = 7\n; key.C = 8\n[Input.p2]\nkey.Up = 9\n[input.p5]\nkey.Up = 9\n"
        "[input.p3]\n  key.Start   =   10  \n");
  // Loads the mixed file once; the checks below each cover one of its lines.
  rui_genesis_binds_init(path());
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 0, kA), kP1[kA]);
  // "key.Mode=6" shows that blanks around the equals sign are optional.
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 0, kMode), 6);
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 0, kUp), kP1[kUp]);
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 0, kC), kP1[kC]);
  // "[Input.p2]" differs from the real section name only in a capital, so its key.Up of 9 is
  // ignored.
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 1, kUp), kP2[kUp]);
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 2, kStart), 10);
}

TEST_F(GenesisBinds, SettingAKeyOfAPlayerWithoutASectionAppendsItAfterOneEmptyLine) {
  // No line break at the end: the first "\n" expected below finishes this line and the second
  // makes the empty one.
  const std::string before = "[video]\nscale = 3";
  write(before);
  rui_genesis_binds_init(path());
  rui_genesis_binds_set_key(path(), 2, kA, 44);
  // Zeros are the third player's defaults, so only A differs in the section that is written.
  s32 keys[RUI_GENESIS_BUTTONS] = {};
  keys[kA] = 44;
  // One changed key writes all 24 lines of the player, not just its own.
  EXPECT_EQ(text(), before + "\n\n[input.p3]\n" + section_lines(keys));
  // No second empty line when the file already ends with one, none in an
  // empty file.
  write("[video]\n\n");
  // No new load after the file was replaced: "scale = 3" must not come back, so the write has to
  // start from the file as it now stands.
  rui_genesis_binds_set_key(path(), 2, kA, 44);
  EXPECT_EQ(text(), "[video]\n\n[input.p3]\n" + section_lines(keys));
  fs::remove(path_);
  rui_genesis_binds_set_key(path(), 2, kA, 44);
  EXPECT_EQ(text(), "[input.p3]\n" + section_lines(keys));
}

// Covers what a rewrite may alter: known lines are put in the form "name = value" and "\r\n"
// becomes "\n", while comments, unknown names and the order of lines stay. "key.Aside" begins like
// "key.A" and must not be taken for it.
TEST_F(GenesisBinds, AnExistingSectionsLinesAreReplacedInPlace) {
  const std::string before =
      "[input.p1]\r\n"
      "pad.Mode = axis:1:-\r\n"
      "# mine\r\n"
      "key.A=5\r\n"
      "key.Aside = 3\r\n"
      "\t key.Up \t= 9\r\n"
      "other = 1\r\n"
      "\r\n"
      "[input.p2]\r\n"
      "key.B = 7\r\n";
  write(before);
  rui_genesis_binds_init(path());
  // Only pad.C changes, but the section lacks most lines, so the rest are filled in too.
  rui_genesis_binds_set_pad(path(), 0, kC, 2, 3, -1);
  const std::string names[RUI_GENESIS_BUTTONS] = {"Up", "Down", "Left", "Right", "A", "B",
                                                  "C",  "Start", "X",   "Y",     "Z", "Mode"};
  std::string expected =
      "[input.p1]\n"
      "pad.Mode = axis:1:-\n"
      "# mine\n"
      "key.A = 5\n"
      "key.Aside = 3\n"
      "key.Up = 9\n"
      "other = 1\n";
  // The lines the section lacks follow its last line that is not blank.
  const s32 keys[RUI_GENESIS_BUTTONS] = {9, 81, 80, 79, 5, 27, 6, 40, 4, 22, 7, 42};
  // Up and A already have lines of their own above, with 9 and 5 from the file, and must not
  // appear twice.
  for (int b = 0; b < RUI_GENESIS_BUTTONS; ++b)
    if (b != kUp && b != kA) expected += "key." + names[b] + " = " + std::to_string(keys[b]) + "\n";
  // Stops before Mode, the last button, whose pad line is already at the top of the section.
  for (int b = 0; b < RUI_GENESIS_BUTTONS - 1; ++b)
    expected += "pad." + names[b] + " = " + (b == kC ? std::string("axis:3:-") : "button:" + std::to_string(kPadButton[b])) + "\n";
  // The empty line still separates the sections, and the second player's section is not filled up,
  // since nothing of that player was set.
  expected += "\n[input.p2]\nkey.B = 7\n";
  EXPECT_EQ(text(), expected);
  EXPECT_EQ(pad(0, kMode), (Pad{2, 1, -1}));
  // A second change touches only its own line.
  rui_genesis_binds_set_key(path(), 0, kUp, 82);
  // Ten characters is the length of "key.Up = 9".
  expected.replace(expected.find("key.Up = 9"), 10, "key.Up = 82");
  EXPECT_EQ(text(), expected);
}

// For an axis just the sign of the direction counts: -5 is stored as -1, while 0 and 3 become 1. A
// button drops the direction, and an unknown type such as 7 clears the binding, index included.
TEST_F(GenesisBinds, PadBindingSignsAndRefusals) {
  rui_genesis_binds_init(path());
  struct Row {
    int type, index, direction;
    Pad want;
  } rows[] = {{2, 1, -5, {2, 1, -1}}, {2, 1, 0, {2, 1, 1}},  {2, 7, 3, {2, 7, 1}},   {1, 31, -1, {1, 31, 0}},
              {1, 0, 0, {1, 0, 0}},   {0, 5, 1, {0, 0, 0}},  {7, 5, -1, {0, 0, 0}}};
  for (const Row& r : rows) {
    rui_genesis_binds_set_pad(path(), 3, kMode, r.type, r.index, r.direction);
    EXPECT_EQ(pad(3, kMode), r.want) << r.type << " " << r.index;
  }
  // Puts a known binding in the file, so that the refused calls below have something they could
  // damage.
  rui_genesis_binds_set_pad(path(), 3, kMode, 1, 4, 0);
  const std::string before = text();
  // Each call from here to the reset breaks one limit, mostly by a single step: button 32, axis 8,
  // player 4, button index 12, key 518. None may change the file.
  rui_genesis_binds_set_pad(path(), 3, kMode, 1, 32, 0);
  rui_genesis_binds_set_pad(path(), 3, kMode, 2, 8, 0);
  rui_genesis_binds_set_pad(path(), 3, kMode, 2, -1, 0);
  rui_genesis_binds_set_pad(path(), 4, kMode, 1, 4, 0);
  rui_genesis_binds_set_pad(path(), 0, 12, 1, 4, 0);
  rui_genesis_binds_set_key(path(), 0, kA, 512);
  rui_genesis_binds_set_key(path(), 0, kA, 518);
  rui_genesis_binds_set_key(path(), 0, kA, -1);
  rui_genesis_binds_set_key(path(), -1, kA, 4);
  rui_genesis_binds_set_key(path(), 0, -1, 4);
  rui_genesis_binds_reset(path(), 4);
  EXPECT_EQ(text(), before);
  EXPECT_EQ(pad(3, kMode), (Pad{1, 4, 0}));
  // Reading outside the ranges still fills the outputs, with zeros in place of the -9 fillers.
  EXPECT_EQ(pad(4, 0), (Pad{0, 0, 0}));
  EXPECT_EQ(pad(0, 12), (Pad{0, 0, 0}));
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 0, kA), kP1[kA]);
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 4, 0), 0);
  // A caller may pass null for outputs it does not want; returning at all is the check.
  rui_genesis_binds_get_pad(path(), 0, 0, nullptr, nullptr, nullptr);
}

TEST_F(GenesisBinds, ResetRestoresTheDefaults) {
  rui_genesis_binds_init(path());
  rui_genesis_binds_set_key(path(), 2, kA, 44);
  rui_genesis_binds_set_pad(path(), 2, kA, 2, 1, -1);
  rui_genesis_binds_set_key(path(), 1, kA, 44);
  // Reset in the order the sections were created.
  rui_genesis_binds_reset(path(), 2);
  rui_genesis_binds_reset(path(), 1);
  const s32 none[RUI_GENESIS_BUTTONS] = {};
  // Sections stand in the order of their first change, so p3 precedes p2. A reset writes the
  // defaults out instead of removing the section, which gives the third player lines with 0.
  EXPECT_EQ(text(), "[input.p3]\n" + section_lines(none) + "\n[input.p2]\n" + section_lines(kP2));
  rui_genesis_binds_init(path());
  EXPECT_EQ(pad(2, kA), (Pad{1, kPadButton[kA], 0}));
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 1, kA), kP2[kA]);
}

TEST_F(GenesisBinds, ButtonNames) {
  EXPECT_EQ(gen_button_by_name("Up"), 0);
  EXPECT_EQ(gen_button_by_name("Mode"), 11);
  EXPECT_EQ(gen_button_by_name("mode"), -1);
  EXPECT_EQ(gen_button_by_name("Mode "), -1);
  EXPECT_EQ(gen_button_by_name(""), -1);
  EXPECT_EQ(gen_button_by_name(nullptr), -1);
  // A player outside 0 to 3 gives 0, and no file is created on the way.
  EXPECT_EQ(gen_write_player(path(), 4), 0);
  EXPECT_EQ(gen_write_player(path(), -1), 0);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(GenesisBinds, AFileThatCannotBeWrittenOrReadWholeIsLeftAsItWas) {
  const std::string before = "[video]\nscale = 3\n";
  write(before);
  rui_genesis_binds_init(path());
  {
    // The limit is the present file's own 18 bytes, so a version with an added section cannot be
    // written. The block ends it before the file is read back.
    config_test::FileSizeLimit limit(before.size());
    rui_genesis_binds_set_key(path(), 0, kA, 44);
  }
  EXPECT_EQ(text(), before);
  // Just settings.ini is left: a failed write leaves no second file in the folder.
  EXPECT_EQ(config_test::count_files(dir_.path()), 1u);
  // The new key stays in force for this run although it was not saved.
  EXPECT_EQ(rui_genesis_binds_get_key(path(), 0, kA), 44);

  // Larger than any binding file: never rewritten from the part read.
  const std::string big = "[input.p1]\n" + std::string(TrelvanV4::kBindFileMaxBytes, '#');
  write(big);
  rui_genesis_binds_set_key(path(), 0, kA, 45);
  // The header line puts the file 11 bytes over the limit. An equal size shows it was neither cut
  // to the part read nor given more lines.
  EXPECT_EQ(text().size(), big.size());

  for (const auto& c : test_support::not_a_file_cases()) {
    // A folder for each case, so what one case puts at the path cannot affect the next.
    test_support::TempDir d("skarvel-genesis-odd");
    const std::string p = d.str("settings.ini");
    ASSERT_TRUE(c.make(p)) << c.kind;
    rui_genesis_binds_init(p.c_str());
    // Loading falls back to the defaults when there is nothing readable, whatever key was bound
    // earlier.
    EXPECT_EQ(rui_genesis_binds_get_key(p.c_str(), 0, kA), kP1[kA]) << c.kind;
    rui_genesis_binds_set_key(p.c_str(), 0, kA, 44);
    // Reset writes too, so it is held to the same rule as setting a key.
    rui_genesis_binds_reset(p.c_str(), 0);
    EXPECT_TRUE(c.unchanged(p)) << c.kind;
  }
}

}  // namespace
