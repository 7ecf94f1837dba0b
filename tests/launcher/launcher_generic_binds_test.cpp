// The generic two-player keybinds.ini: the file written when none exists
// against its golden text, reading with SDL2's key names and the file's
// aliases (dummy video driver), the location rule at its 498-character edge,
// the SNES joypad mask, refusals, and the old file kept whole when a save
// fails.
#include "launcher/launcher_generic_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "support/not_a_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Exercises the process-wide table of keyboard bindings for two players and the file it is loaded
// from and saved to. The file tests run init with a path in a temporary folder, then compare the
// printed line, the file's bytes and the codes the getters return. The save tests run init first,
// because save takes no path and writes where init pointed. The fixture resets both players before
// and after each test, as changes would otherwise reach the next one. The codes are SDL scancodes.
const std::string kPlayerDefaults =
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None\n"
    "\n";

// Compared byte for byte, so a changed space in the writer's text fails the test. It is built from
// kPlayerDefaults, which must stay defined above it to be initialised first.
const std::string kGolden =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n"
    "[player1]\n" + kPlayerDefaults + "[player2]\n" + kPlayerDefaults;

// Scancodes in the order of the lines in kPlayerDefaults: index 0 is a on X (27), index 7 is
// select on Right Shift (229), and l3 and r3 are 0, which means unbound.
constexpr s32 kDefaults[ZEVIDIVO_KEYBINDS_BUTTONS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

class GenericBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before SDL_Init, which picks the video driver; the dummy one needs no display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The table is process-wide: every check starts from the defaults.
    zevidivo_keybinds_reset_player(1);
    zevidivo_keybinds_reset_player(2);
  }
  void TearDown() override {
    zevidivo_keybinds_reset_player(1);
    zevidivo_keybinds_reset_player(2);
    SDL_Quit();
  }
  // init with a path inside the folder; returns what it printed.
  std::string init_printed(const std::string& hint, int* result = nullptr) {
    testing::internal::CaptureStdout();
    const int r = zevidivo_keybinds_init(hint.c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    if (result) *result = r;
    return printed;
  }
  std::string file() const { return dir_.str("keybinds.ini"); }
  test_support::TempDir dir_{"skarvel-generic-binds"};
};

TEST_F(GenericBinds, WithoutAFileInitWritesTheDefaults) {
  int result = 0;
  const std::string printed = init_printed(dir_.str("game.sfc"), &result);
  EXPECT_EQ(printed, "[Keybinds] Wrote " + file() + "\n");
  // Init returns the number of characters it printed.
  EXPECT_EQ(result, static_cast<int>(printed.size()));
  EXPECT_EQ(test_files::read_text(file()), kGolden);
}

TEST_F(GenericBinds, AnExistingFileIsReadAndNeverRewrittenByInit) {
  // Section names are matched with case, so [Player1] is skipped and b stays 29, while A still
  // sets a. An empty or unknown key name unbinds: x goes to 0, and r2 from 8 to 0. Lines starting
  // with ; or # change nothing, so r stays 25.
  const std::string text =
      "[player3]\na = Q\n[Player1]\nb = Q\n[player1]\n  A = lshift  \nx=\ny = enter\nturbo = Q\nl\n"
      "; r = Q\n#r = Q\n[player2]\nr2 = nonsense\nl3 = Mouse1\nselect = Left Shift\n";
  std::ofstream(file(), std::ios::binary) << text;
  // The folder must exist for x/.. to resolve. The expected message keeps the path as it was
  // given, not shortened.
  fs::create_directory(dir_.path() / "x");
  int result = 0;
  const std::string printed = init_printed(dir_.str("x/../game.sfc"), &result);
  EXPECT_EQ(printed, "[Keybinds] Loaded " + dir_.str("x/../keybinds.ini") + "\n");
  EXPECT_EQ(result, static_cast<int>(printed.size()));
  EXPECT_EQ(test_files::read_text(file()), text);
  struct Row {
    int player, index;
    s32 code;
  } rows[] = {{1, 0, 225}, {1, 1, 29}, {1, 2, 0},  {1, 3, 40}, {1, 5, 25}, {2, 13, 0},
              {2, 14, 0},  {2, 7, 225}, {2, 0, 27}, {2, 1, 29}};
  for (const Row& r : rows) EXPECT_EQ(zevidivo_keybinds_get_button(r.player, r.index), r.code) << r.player << r.index;
  // lshift is written back under SDL's own name.
  testing::internal::CaptureStdout();
  // Save writes to the path init loaded from; the capture only keeps its message out of the test
  // output.
  EXPECT_GT(zevidivo_keybinds_save(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(test_files::read_text(file()).find("[player1]\na       = Left Shift\n"), std::string::npos);
}

TEST_F(GenericBinds, ButtonNamesAndCount) {
  EXPECT_EQ(zevidivo_keybinds_button_count(), 16);
  EXPECT_STREQ(zevidivo_keybinds_button_name(0), "a");
  EXPECT_STREQ(zevidivo_keybinds_button_name(15), "r3");
  EXPECT_STREQ(zevidivo_keybinds_button_name(16), "?");
  EXPECT_STREQ(zevidivo_keybinds_button_name(-1), "?");
}

TEST_F(GenericBinds, SettersFollowThePlayerRuleAndRefuseOutsideTheirRanges) {
  zevidivo_keybinds_set_button(2, 15, 511);  // last index and last code accepted
  zevidivo_keybinds_set_button(3, 0, 4);     // any player but 2 is player 1
  zevidivo_keybinds_set_button(2, 16, 4);
  zevidivo_keybinds_set_button(2, -1, 4);
  zevidivo_keybinds_set_button(2, 1, 512);
  zevidivo_keybinds_set_button(2, 1, 513);
  zevidivo_keybinds_set_button(2, 1, -1);
  // One flat array with player 1 at 0 to 15 and player 2 at 16 to 31. The pointer is fetched once
  // and later resets are seen through it, so it refers to the live table.
  const s32* table = zevidivo_keybinds_get();
  EXPECT_EQ(table[0], 4);
  EXPECT_EQ(table[16 + 15], 511);
  EXPECT_EQ(table[16 + 1], kDefaults[1]);
  EXPECT_EQ(zevidivo_keybinds_get_button(2, 16), 0);
  EXPECT_EQ(zevidivo_keybinds_get_button(0, 0), 4);
  // Player 7 counts as player 1, so player 2's 511 has to survive this reset.
  zevidivo_keybinds_reset_player(7);
  EXPECT_EQ(table[0], kDefaults[0]);
  EXPECT_EQ(table[16 + 15], 511);
  zevidivo_keybinds_reset_player(2);
  for (int i = 0; i < ZEVIDIVO_KEYBINDS_BUTTONS; ++i) EXPECT_EQ(table[16 + i], kDefaults[i]);
}

TEST_F(GenericBinds, ReadPlayerGivesTheSnesJoypadBits) {
  std::vector<u8> keys(ZEVIDIVO_KEYBINDS_CODES, 0);
  keys[27] = 1;  // X
  EXPECT_EQ(zevidivo_keybinds_read_player(keys.data(), 1), 1u << 3);
  EXPECT_EQ(zevidivo_keybinds_read_player(keys.data(), 2), 1u << 3);
  EXPECT_EQ(zevidivo_keybinds_read_player(nullptr, 1), 0u);
  keys[27] = 0;
  // Bits run from 11 down to 0 as b, y, select, start, up, down, left, right, a, x, l, r, so Z
  // (29) on b gives 1 << 11 = 0x800.
  struct Row {
    s32 key;
    u16 bit;
  } rows[] = {{29, 11}, {4, 10}, {229, 9}, {40, 8}, {82, 7}, {81, 6}, {80, 5}, {79, 4}, {27, 3}, {22, 2},
              {6, 1},   {25, 0}};
  for (const Row& r : rows) {
    keys[r.key] = 1;
    EXPECT_EQ(zevidivo_keybinds_read_player(keys.data(), 1), 1u << r.bit) << r.key;
    keys[r.key] = 0;
  }
  // l2, r2, l3 and r3 are not in the word; an unbound button never counts.
  keys[20] = keys[8] = keys[0] = 1;
  EXPECT_EQ(zevidivo_keybinds_read_player(keys.data(), 1), 0u);
  // The mask follows the binding, not the default key: a moves from X to code 511 and still sets
  // bit 3.
  zevidivo_keybinds_set_button(1, 0, 511);
  keys[511] = 1;
  EXPECT_EQ(zevidivo_keybinds_read_player(keys.data(), 1), 1u << 3);
}

TEST_F(GenericBinds, TheFolderOfThePathCountsWhenItsLastSeparatorIsWithin498Characters) {
  const fs::path old = fs::current_path();
  // Hints are relative from here on, so their length is exactly what the test builds, and the
  // plain fallback name lands in the temporary folder.
  fs::current_path(dir_.path());
  // Folder names stay under the system's limit on one name: four folders of
  // 99 characters, then one more whose separator is the 498th character (the
  // last accepted) or the 499th (the first refused).
  std::string deep;
  for (int i = 0; i < 4; ++i) deep += std::string(99, char('a' + i)) + "/";
  // Four folders take 4 * 100 = 400 characters; 97 letters and the slash make 498, and 98 letters
  // make 499.
  const std::string last_in = deep + std::string(97, 'e') + "/";
  const std::string first_out = deep + std::string(98, 'f') + "/";
  ASSERT_EQ(last_in.size(), 498u);
  fs::create_directories(last_in);
  // A backslash counts as a separator too, so the part before it is kept in the expected name.
  struct Row {
    std::string hint;
    std::string file;
  } rows[] = {
      {last_in + "game.sfc", last_in + "keybinds.ini"},
      {first_out + "game.sfc", "keybinds.ini"},
      {"sub\\game.sfc", "sub\\keybinds.ini"},
      {"plain.sfc", "keybinds.ini"},
      {"", "keybinds.ini"},
  };
  for (const Row& r : rows) {
    // Several rows share this name, and a file left behind would make init load it instead of
    // writing.
    fs::remove("keybinds.ini");
    const std::string printed = init_printed(r.hint);
    EXPECT_EQ(printed, "[Keybinds] Wrote " + r.file + "\n") << r.hint.size();
    EXPECT_TRUE(fs::exists(r.file)) << r.hint.size();
  }
  fs::remove("keybinds.ini");
  testing::internal::CaptureStdout();
  EXPECT_GT(zevidivo_keybinds_init(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
  fs::current_path(old);
}

TEST_F(GenericBinds, AFailedSaveLeavesTheOldFileWholeAndPrintsNothing) {
  init_printed(dir_.str("game.sfc"));
  zevidivo_keybinds_set_button(1, 0, 4);
  int result = -1;
  testing::internal::CaptureStdout();
  {
    // 64 bytes is far less than the golden text, so the write cannot complete.
    config_test::FileSizeLimit limit(64);
    result = zevidivo_keybinds_save();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(test_files::read_text(file()), kGolden);
  // The failed save leaves no temporary file beside the old one.
  EXPECT_EQ(config_test::count_files(dir_.path()), 1u);
  // The new binding stays in memory although it never reached the file.
  EXPECT_EQ(zevidivo_keybinds_get_button(1, 0), 4);
}

TEST_F(GenericBinds, APathThatIsNoFileIsNeitherReadNorReplaced) {
  for (const auto& c : test_support::not_a_file_cases()) {
    test_support::TempDir d("skarvel-generic-odd");
    const std::string p = d.str("keybinds.ini");
    ASSERT_TRUE(c.make(p)) << c.kind;
    int result = -1;
    EXPECT_EQ(init_printed(d.str("game.sfc"), &result), "") << c.kind;
    EXPECT_EQ(result, 0) << c.kind;
    testing::internal::CaptureStdout();
    // Save must refuse as well, since init has already been given this folder.
    EXPECT_EQ(zevidivo_keybinds_save(), 0) << c.kind;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.kind;
    EXPECT_TRUE(c.unchanged(p)) << c.kind;
  }
}

}  // namespace
