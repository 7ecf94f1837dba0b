// Keyboard bindings: keybinds.ini files as small fixtures read and written
// with SDL2's own scancode names (dummy video driver), the one-key-one-control
// rule, pad words and sticks from a keyboard array, suppression, and the
// replace-by-rename writer.
#include "frontend/input/keybinds.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/player_file.h"
#include "support/bounded_child.h"
#include "support/not_a_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Keybinds : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    for (int p = 1; p <= 5; ++p) {
      psx_keybinds_reset_player(p);
      for (u32 code = 1; code <= 517; ++code) psx_keybinds_release_control(p, code);
    }
  }
  void TearDown() override { SDL_Quit(); }
  // Writes `text` as the folder's keybinds.ini and loads it.
  void load(const std::string& text) {
    std::ofstream(dir_.str("keybinds.ini"), std::ios::binary) << text;
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_keybinds_init((dir_.str() + "/").c_str()), 1);
    testing::internal::GetCapturedStdout();
  }
  test_support::TempDir dir_{"skarvel-keybinds"};
};

TEST_F(Keybinds, MissingFileIsWrittenAsTheGoldenTextAndReadsBack) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(psx_keybinds_init(dir_.str().c_str()), 1);  // a folder: no '.' in its last component
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string path = dir_.str("keybinds.ini");
  EXPECT_EQ(out, "[Keybinds] Wrote " + path + "\n");
  EXPECT_EQ(slurp(path), slurp(test_paths::source_dir() + "/frontend/input/keybinds_default.ini"));
  u32 before[5 * 24];
  std::memcpy(before, psx_keybinds_get(), sizeof before);
  psx_keybinds_set_button(3, 4, 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(psx_keybinds_init(path.c_str()), 1);  // a file path: keybinds.ini beside it
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
  EXPECT_EQ(std::memcmp(before, psx_keybinds_get(), sizeof before), 0);
  EXPECT_EQ(psx_keybinds_get_button(1, 14), 40u);    // start = Return
  EXPECT_EQ(psx_keybinds_get_button(5, 15), 229u);   // select = Right Shift
  EXPECT_EQ(psx_keybinds_get_button(2, 20), 0u);     // rs_up unbound
}

TEST_F(Keybinds, ReadsPlayerSectionsNamesAndAliases) {
  load("cross = Q\n"  // before any section: ignored
       "[player1]\n"
       "cross = X, Mouse1\n"
       "  CIRCLE=  left shift ,  esc  \n"
       "square = Nosuchkey\n"
       "triangle = mouse3\n"
       "l1 = RMB, mouse x2\n"
       "l2 = Mouse6\n"
       "r1 = Backspace, \n"
       "nosuchcontrol = A\n"
       "r2\n"
       "# select = A\n"
       "[Player2]\n"
       "cross = F1\n"
       "[player 3]\n"
       "cross = F2\n"
       "[player6]\n"
       "cross = F3\n"
       "[player4]\n"
       "up = None\ndown = None\nleft = None\nright = None\ncross = None\ncircle = None\nsquare = None\n"
       "triangle = None\nl1 = None\nr1 = None\nl2 = None\nr2 = None\nl3 = None\nr3 = None\nstart = None\n"
       "select = None\nls_up = None\nls_down = None\nls_left = None\nls_right = None\n"
       "[player5]\n"
       "up = None\ndown = None\nleft = None\nright = None\ncross = None\ncircle = None\nsquare = None\n"
       "triangle = None\nl1 = None\nr1 = None\nl2 = None\nr2 = None\nl3 = None\nr3 = None\nstart = None\n"
       "select = None\nls_up = None\nls_down = None\nls_left = None\nls_right = F4\n");
  struct Row {
    int player, control;
    u32 primary, alternate;
  } rows[] = {
      {1, 4, 27, 513},   // cross = X, Mouse1
      {1, 5, 225, 41},   // SDL name in any case, then the alias
      {1, 6, 0, 0},      // unknown name: unbound
      {1, 7, 515, 0},
      {1, 8, 515, 517},
      {1, 10, 0, 0},     // Mouse6 is no button
      {1, 9, 42, 0},     // empty second part
      {1, 11, 21, 0},    // line without '=' ignored
      {1, 15, 229, 0},
      {2, 4, 27, 0},     // [Player2] ignored
      {3, 4, SDL_SCANCODE_F2, 0},
      {4, 4, 0, 0},      // all None: the row the player unbound stays unbound
      {4, 0, 0, 0},
      {5, 4, 0, 0},      // one control still bound: no defaults
      {5, 19, SDL_SCANCODE_F4, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(psx_keybinds_get_button(r.player, r.control), r.primary) << r.player << "/" << r.control;
    EXPECT_EQ(psx_keybinds_get_button_alt(r.player, r.control), r.alternate) << r.player << "/" << r.control;
  }
  testing::internal::CaptureStdout();
  ASSERT_EQ(psx_keybinds_save(), 1);
  testing::internal::GetCapturedStdout();
  const std::string text = slurp(dir_.str("keybinds.ini"));
  EXPECT_NE(text.find("[player1]\nup        = Up\n"), std::string::npos);
  EXPECT_NE(text.find("\ncross     = X, Mouse1\ncircle    = Left Shift, Escape\nsquare    = None\n"
                      "triangle  = Mouse3\nl1        = Mouse3, Mouse5\n"),
            std::string::npos);
}

TEST_F(Keybinds, AnOverlongLinesTailIsNotReadAsALine) {
  // A 255-character comment is one whole line; text beyond it on the same
  // line is the tail of an over-long line and must not bind cross.
  const std::string comment = "#" + std::string(254, 'x');
  for (const std::string tail : {"", "cross = F9"}) {
    psx_keybinds_reset_player(1);
    load("[player1]\n" + comment + tail + "\ncircle = F1\n");
    EXPECT_NE(psx_keybinds_get_button(1, 4), u32{SDL_SCANCODE_F9}) << tail;
    EXPECT_EQ(psx_keybinds_get_button(1, 5), u32{SDL_SCANCODE_F1}) << tail;  // the next line still reads
  }
}

TEST_F(Keybinds, OneKeyDrivesOneControlAndRangesAreChecked) {
  psx_keybinds_set_button(1, 4, SDL_SCANCODE_SPACE);
  psx_keybinds_set_button(1, 5, SDL_SCANCODE_SPACE);
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 0u);
  EXPECT_EQ(psx_keybinds_get_button(1, 5), u32{SDL_SCANCODE_SPACE});
  psx_keybinds_set_button_alt(1, 6, SDL_SCANCODE_SPACE);  // the alternate takes it from the primary
  EXPECT_EQ(psx_keybinds_get_button(1, 5), 0u);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), u32{SDL_SCANCODE_SPACE});
  psx_keybinds_set_button(1, 6, SDL_SCANCODE_SPACE);      // and back, within one control
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 0u);
  EXPECT_EQ(psx_keybinds_get_button(2, 4), 27u);          // other players keep theirs
  psx_keybinds_set_button(1, 7, 0);                        // 0 clears nothing else
  EXPECT_EQ(psx_keybinds_get_button(1, 0), 82u);
  for (int player : {0, 6})
    for (int control : {0, 23}) {
      psx_keybinds_set_button(player, control, 44);
      psx_keybinds_set_button_alt(player, control, 44);
      EXPECT_EQ(psx_keybinds_get_button(player, control), 0u);
      EXPECT_EQ(psx_keybinds_get_button_alt(player, control), 0u);
    }
  psx_keybinds_set_button(1, 24, 44);
  psx_keybinds_set_button(1, -1, 44);
  EXPECT_EQ(psx_keybinds_get_button(1, 24), 0u);
  EXPECT_EQ(psx_keybinds_get_button(5, 23), 0u);
  EXPECT_EQ(psx_keybinds_button_count(), 24);
  EXPECT_STREQ(psx_keybinds_button_name(23), "rs_right");
  EXPECT_STREQ(psx_keybinds_button_name(24), "?");
  EXPECT_STREQ(psx_keybinds_button_name(-1), "?");
  EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
  EXPECT_STREQ(psx_keybinds_button_label(24), "?");
  psx_keybinds_reset_player(1);
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27u);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 0u);
}

// Every key SDL or the file names can be bound, saved and read back as
// itself: no two keys share a written name, and no name splits at its comma.
TEST_F(Keybinds, EveryNamedKeyReadsBackAsSaved) {
  const std::string path = dir_.str("keybinds.ini");
  testing::internal::CaptureStdout();
  ASSERT_EQ(psx_keybinds_init(path.c_str()), 1);
  testing::internal::GetCapturedStdout();
  // The keys with a written name (SDL names most; a few it cannot).
  std::vector<u32> named;
  for (u32 code = 1; code < kKeybindCodes; ++code) {
    psx_keybinds_set_button(1, 0, code);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_save(), 1);
    testing::internal::GetCapturedStdout();
    if (slurp(path).find("[player1]\nup        = None\n") == std::string::npos) named.push_back(code);
  }
  ASSERT_GT(named.size(), 200u);
  // Each round fills every slot of every player (primary and second) with
  // distinct keys, then saves and reloads the whole table.
  const int slots = 5 * 24 * 2;
  for (size_t first = 0; first < named.size(); first += slots / 5) {
    u32 want[5][24][2] = {};
    for (int p = 1; p <= 5; ++p)
      for (int c = 0; c < 24; ++c)
        for (int alt = 0; alt < 2; ++alt) {
          const size_t i = first + size_t((c * 2 + alt + p * 7) % (slots / 5));
          const u32 code = i < named.size() ? named[i] : 0;
          (alt ? psx_keybinds_set_button_alt : psx_keybinds_set_button)(p, c, code);
        }
    for (int p = 1; p <= 5; ++p)
      for (int c = 0; c < 24; ++c) {
        want[p - 1][c][0] = psx_keybinds_get_button(p, c);
        want[p - 1][c][1] = psx_keybinds_get_button_alt(p, c);
      }
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_keybinds_save(), 1);
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    ASSERT_EQ(psx_keybinds_init(path.c_str()), 1);
    testing::internal::GetCapturedStdout();
    for (int p = 1; p <= 5; ++p)
      for (int c = 0; c < 24; ++c) {
        EXPECT_EQ(psx_keybinds_get_button(p, c), want[p - 1][c][0]) << slurp(path);
        EXPECT_EQ(psx_keybinds_get_button_alt(p, c), want[p - 1][c][1]) << slurp(path);
      }
  }
}

// The keys whose SDL names cannot be written as they are get names of their
// own; the names files held before still read as the key they named.
TEST_F(Keybinds, CommaKeysAndReturn2HaveTheirOwnNamesAndOldFilesStillRead) {
  psx_keybinds_set_button(1, 4, SDL_SCANCODE_COMMA);
  psx_keybinds_set_button_alt(1, 4, SDL_SCANCODE_KP_COMMA);
  psx_keybinds_set_button(1, 5, SDL_SCANCODE_RETURN2);
  psx_keybinds_set_button_alt(1, 5, SDL_SCANCODE_RETURN);
  testing::internal::CaptureStdout();
  ASSERT_EQ(psx_keybinds_init(dir_.str().c_str()), 1);
  ASSERT_EQ(psx_keybinds_save(), 1);
  testing::internal::GetCapturedStdout();
  const std::string text = slurp(dir_.str("keybinds.ini"));
  EXPECT_NE(text.find("[player1]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                      "cross     = Comma, Keypad Comma\ncircle    = Return2, Return\n"),
            std::string::npos)
      << text;
  struct Row {
    const char* value;
    u32 primary, second;
  } rows[] = {
      {",", SDL_SCANCODE_COMMA, 0},
      {"Keypad ,", SDL_SCANCODE_KP_COMMA, 0},
      {",, X", SDL_SCANCODE_COMMA, SDL_SCANCODE_X},
      {"X, ,", SDL_SCANCODE_X, SDL_SCANCODE_COMMA},
      {"Keypad ,, ,", SDL_SCANCODE_KP_COMMA, SDL_SCANCODE_COMMA},
      {", , Keypad ,", SDL_SCANCODE_COMMA, SDL_SCANCODE_KP_COMMA},
      {"comma, keypad comma", SDL_SCANCODE_COMMA, SDL_SCANCODE_KP_COMMA},
      {"Return", SDL_SCANCODE_RETURN, 0},
      {"Return2", SDL_SCANCODE_RETURN2, 0},
      {"X, None", SDL_SCANCODE_X, 0},
      {"None, X", 0, SDL_SCANCODE_X},
      {"Nosuchkey, X", 0, SDL_SCANCODE_X},  // no known pair: the first comma
      {"X,", SDL_SCANCODE_X, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    load(std::string("[player1]\ncross = ") + r.value + "\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), r.primary);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), r.second);
  }
}

TEST_F(Keybinds, CodesOutsideTheTableChangeNothing) {
  const struct Row {
    u32 code;
    bool taken;
  } rows[] = {{0, true}, {1, true}, {kKeybindMouseLast, true}, {kKeybindCodes, false}, {0xFFFFFFFFu, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    psx_keybinds_reset_player(1);
    psx_keybinds_set_button(1, 4, r.code);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), r.taken ? r.code : 27u);
    psx_keybinds_set_button_alt(1, 5, r.code);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), r.taken ? r.code : 0u);
  }
}

// A keybinds.ini that is a FIFO or a folder keeps the defaults, says why,
// and is never replaced by a written file (a FIFO never holds the open).
TEST_F(Keybinds, APathThatIsNoFileIsNeitherReadNorReplaced) {
  const std::string path = dir_.str("keybinds.ini");
  for (const test_support::NotAFile& c : test_support::not_a_file_cases()) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.make(path));
    const test_support::BoundedRun r = test_support::run_bounded([&](int out) {
      testing::internal::CaptureStdout();
      const int ok = psx_keybinds_init(path.c_str());
      test_support::child_say(out, std::to_string(ok) + "|" + std::to_string(psx_keybinds_get_button(1, 4)) + "|" +
                                       testing::internal::GetCapturedStdout());
      return 0;
    });
    ASSERT_TRUE(r.ended) << "the open waited";
    EXPECT_EQ(r.output, "1|27|[Keybinds] Not loaded: \"" + path + "\" is " + c.kind + ", not a file\n");
    EXPECT_TRUE(c.unchanged(path));
    fs::remove_all(path);
  }
}

TEST_F(Keybinds, PadWordSticksAndDpad) {
  u8 keys[SDL_NUM_SCANCODES] = {};
  for (int player : {0, 6}) {
    EXPECT_EQ(psx_keybinds_pad_word(keys, player), 0xFFFF);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, player), 0);
  }
  EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(keys, 5), 0xFFFF);
  psx_keybinds_set_button_alt(1, 14, SDL_SCANCODE_KP_ENTER);
  struct Row {
    std::initializer_list<int> held;
    u16 word;
    u8 sticks[4];
    int dpad;
  } rows[] = {
      {{}, 0xFFFF, {1, 2, 3, 4}, 0},
      {{SDL_SCANCODE_X}, 0xBFFF, {1, 2, 3, 4}, 0},
      {{SDL_SCANCODE_KP_ENTER}, 0xFFF7, {1, 2, 3, 4}, 0},                      // alternate start
      {{SDL_SCANCODE_RSHIFT, SDL_SCANCODE_Z}, 0x7FFE, {1, 2, 3, 4}, 0},
      {{SDL_SCANCODE_LEFT}, 0xFF7F, {0, 2, 3, 4}, 1},                           // d-pad left and ls_left
      {{SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT}, 0xFF5F, {255, 2, 3, 4}, 1},     // the later assignment wins
      {{SDL_SCANCODE_UP, SDL_SCANCODE_DOWN}, 0xFFAF, {1, 255, 3, 4}, 1},
  };
  for (const Row& r : rows) {
    std::memset(keys, 0, sizeof keys);
    for (int k : r.held) keys[k] = 1;
    u8 sticks[4] = {1, 2, 3, 4};
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), r.word);
    EXPECT_EQ(std::memcmp(sticks, r.sticks, 4), 0) << int(sticks[0]) << "," << int(sticks[1]);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 1), r.dpad);
  }
  // The right stick from keys that bind nothing else; sticks never press d-pad bits.
  psx_keybinds_set_button(2, 0, 0);
  psx_keybinds_set_button(2, 22, SDL_SCANCODE_J);
  psx_keybinds_set_button(2, 20, SDL_SCANCODE_I);
  psx_keybinds_set_button(2, 16, SDL_SCANCODE_UP);
  std::memset(keys, 0, sizeof keys);
  keys[SDL_SCANCODE_J] = keys[SDL_SCANCODE_I] = keys[SDL_SCANCODE_UP] = 1;
  u8 sticks[4] = {128, 128, 128, 128};
  psx_keybinds_sticks(keys, 2, sticks);
  EXPECT_EQ(sticks[0], 128);
  EXPECT_EQ(sticks[1], 0);
  EXPECT_EQ(sticks[2], 0);
  EXPECT_EQ(sticks[3], 0);
  EXPECT_EQ(psx_keybinds_pad_word(keys, 2), 0xFFFF);
  EXPECT_EQ(psx_keybinds_dpad_active(keys, 2), 0);
  psx_keybinds_sticks(keys, 6, sticks);
  psx_keybinds_sticks(keys, 1, nullptr);
  // Apart from player 2, who plays on the keyboard: player 1's row counts
  // only the keys player 2 does not bind (X once player 2's Cross is on K).
  psx_keybinds_reset_player(1);
  psx_keybinds_reset_player(2);
  psx_keybinds_set_button(2, 4, SDL_SCANCODE_K);
  struct Apart {
    std::initializer_list<int> held;
    u32 others;
    u16 word;
    u8 lx;
  } apart[] = {
      {{SDL_SCANCODE_X, SDL_SCANCODE_RETURN}, 0x2, 0xBFFF, 128},  // Return is player 2's Start
      {{SDL_SCANCODE_X, SDL_SCANCODE_RETURN}, 0x0, 0xBFF7, 128},
      {{SDL_SCANCODE_LEFT}, 0x2, 0xFFFF, 128},  // player 2's d-pad and stick
      {{SDL_SCANCODE_LEFT}, 0x0, 0xFF7F, 0},
      {{SDL_SCANCODE_K}, 0x2, 0xFFFF, 128},
  };
  for (const Apart& r : apart) {
    std::memset(keys, 0, sizeof keys);
    for (int k : r.held) keys[k] = 1;
    u8 apart_sticks[4] = {128, 128, 128, 128};
    psx_keybinds_sticks_apart(keys, 1, r.others, apart_sticks);
    EXPECT_EQ(psx_keybinds_pad_word_apart(keys, 1, r.others), r.word) << r.others;
    EXPECT_EQ(apart_sticks[0], r.lx) << r.others;
  }
}

TEST_F(Keybinds, SuppressedKeyIsHiddenUntilReleased) {
  psx_keybinds_set_button(1, 4, SDL_SCANCODE_ESCAPE);
  u8 keys[SDL_NUM_SCANCODES] = {};
  keys[SDL_SCANCODE_ESCAPE] = 1;
  keys[SDL_SCANCODE_A] = 1;
  psx_keybinds_suppress_control(1, SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(psx_keybinds_control_suppressed(1, SDL_SCANCODE_ESCAPE), 1);
  EXPECT_EQ(psx_keybinds_control_suppressed(2, SDL_SCANCODE_ESCAPE), 0);
  u8 host[512];
  psx_keybinds_host_keys(keys, host);
  EXPECT_EQ(host[SDL_SCANCODE_ESCAPE], 0);
  EXPECT_EQ(host[SDL_SCANCODE_A], 1);
  EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xEFFF);  // triangle (A) only; held Escape does not count
  EXPECT_EQ(psx_keybinds_control_suppressed(1, SDL_SCANCODE_ESCAPE), 1);
  keys[SDL_SCANCODE_ESCAPE] = 0;
  EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xEFFF);  // seen released: the flag clears
  EXPECT_EQ(psx_keybinds_control_suppressed(1, SDL_SCANCODE_ESCAPE), 0);
  keys[SDL_SCANCODE_ESCAPE] = 1;
  EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xAFFF);
  psx_keybinds_host_keys(nullptr, host);
  EXPECT_EQ(host[SDL_SCANCODE_A], 0);
  psx_keybinds_host_keys(keys, nullptr);
  // Codes and players outside the tables change nothing.
  struct Row {
    int player;
    u32 code;
  } rows[] = {{0, 41}, {6, 41}, {1, 0}, {1, 518}, {1, 0xFFFFFFFF}};
  for (const Row& r : rows) {
    psx_keybinds_suppress_control(r.player, r.code);
    EXPECT_EQ(psx_keybinds_control_suppressed(r.player, r.code), 0);
  }
  psx_keybinds_suppress_control(5, 517);
  EXPECT_EQ(psx_keybinds_control_suppressed(5, 517), 1);
  psx_keybinds_release_control(5, 517);
  EXPECT_EQ(psx_keybinds_control_suppressed(5, 517), 0);
  // A key a hotkey took counts for no player until one of them sees it up.
  std::memset(keys, 0, sizeof keys);
  keys[SDL_SCANCODE_RETURN] = 1;
  psx_keybinds_take_key_from_game(SDL_SCANCODE_RETURN);
  EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(keys, 2), 0xFFFF);
  EXPECT_EQ(psx_keybinds_key_taken(SDL_SCANCODE_RETURN), 1);
  keys[SDL_SCANCODE_RETURN] = 0;
  EXPECT_EQ(psx_keybinds_pad_word(keys, 2), 0xFFFF);
  EXPECT_EQ(psx_keybinds_key_taken(SDL_SCANCODE_RETURN), 0);
  keys[SDL_SCANCODE_RETURN] = 1;
  EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFF7);  // pressed again: Start
  for (u32 code : {0u, 518u, 0xFFFFFFFFu}) {
    psx_keybinds_take_key_from_game(code);
    EXPECT_EQ(psx_keybinds_key_taken(code), 0) << code;
  }
  psx_keybinds_take_key_from_game(SDL_SCANCODE_RETURN);
  psx_keybinds_give_back_keys();
  EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFF7);
}

TEST_F(Keybinds, PathsFromHints) {
  fs::create_directories(dir_.path() / "a.d" / "sub");
  struct Row {
    std::string hint, written;
  } rows[] = {
      {dir_.str("a.d/sub/"), dir_.str("a.d/sub/keybinds.ini")},
      {dir_.str("a.d/sub"), dir_.str("a.d/sub/keybinds.ini")},
      {dir_.str("a.d/input.ini"), dir_.str("a.d/keybinds.ini")},
      {"other.ini", "keybinds.ini"},  // no separator: the working folder (a private temporary one)
      {"", "keybinds.ini"},
  };
  for (const Row& r : rows) {
    std::error_code ec;
    fs::remove(r.written, ec);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_init(r.hint.c_str()), 1) << r.hint;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + r.written + "\n") << r.hint;
    EXPECT_TRUE(fs::is_regular_file(r.written)) << r.hint;
  }
  fs::remove("keybinds.ini");
}

TEST_F(Keybinds, LongPathsAreRefusedNotCut) {
  // The path is the folder, a '/' and "keybinds.ini": 1023 characters fit the buffer, 1024 do not.
  const std::string missing = dir_.str("missing") + "/";
  struct Row {
    size_t path_length;
    int want;
  } rows[] = {{1023, 1}, {1024, 0}, {4000, 0}};
  for (const Row& r : rows) {
    const std::string hint = missing + std::string(r.path_length - missing.size() - 13, 'k') + "/";
    ASSERT_EQ(hint.size() + 12, r.path_length);
    psx_keybinds_set_button(1, 4, SDL_SCANCODE_SPACE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_init(hint.c_str()), r.want) << r.path_length;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing could be (or was) written
    EXPECT_EQ(psx_keybinds_save(), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), u32{SDL_SCANCODE_SPACE});
  }
  // A refused path never falls back to another file.
  EXPECT_FALSE(fs::exists("keybinds.ini"));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(Keybinds, FailedSaveLeavesTheOldFileWhole) {
  const std::string path = dir_.str("keybinds.ini");
  testing::internal::CaptureStdout();
  ASSERT_EQ(psx_keybinds_init(path.c_str()), 1);
  psx_keybinds_set_button(1, 4, SDL_SCANCODE_SPACE);
  ASSERT_EQ(psx_keybinds_save(), 1);
  testing::internal::GetCapturedStdout();
  const std::string old = slurp(path);
  EXPECT_NE(old.find("cross     = Space\n"), std::string::npos);
  auto only_the_file_remains = [&] {
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      ++entries;
      EXPECT_EQ(e.path().filename(), "keybinds.ini") << "no temporary left behind";
    }
    EXPECT_EQ(entries, 1);
  };
  // A write cut short (file-size limit): the old file stays as it was.
  psx_keybinds_set_button(1, 5, SDL_SCANCODE_SPACE);
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  const int cut = psx_keybinds_save();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(slurp(path), old);
  only_the_file_remains();
  // The name now holds a folder with content: no rename can replace it.
  fs::remove(path);
  fs::create_directories(path);
  std::ofstream(path + "/keep") << "kept";
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_keybinds_save(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(slurp(path + "/keep"), "kept");
  only_the_file_remains();
}

TEST(KeybindsText, Trim) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"  a b \t\r\n", "a b"}, {"", ""}, {" \t ", ""}, {"x", "x"}, {"\v\f x \f\v", "x"}};
  for (const Row& r : rows) {
    char buf[32];
    std::strcpy(buf, r.in);
    trim(buf);
    EXPECT_STREQ(buf, r.out) << '"' << r.in << '"';
  }
  trim(nullptr);
}

// A file at the size cap is read; one byte over is refused on its size before
// a byte is read, says why, and is not replaced.
TEST_F(Keybinds, SizeCapEdges) {
  const std::string path = dir_.str("keybinds.ini");
  const std::string text = "[player1]\ncross = Z\n";
  for (const uint64_t over : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE(over ? "one byte over" : "at the cap");
    std::ofstream(path, std::ios::binary) << text
                                          << std::string(TrelvanV4::kPlayerTextFileMaxBytes - text.size() + over, '\n');
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_keybinds_init(path.c_str()), 1);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button(1, 4), over ? 27 : 29);
    EXPECT_EQ(said.find("larger than") != std::string::npos, over == 1) << said;
    EXPECT_EQ(fs::file_size(path), TrelvanV4::kPlayerTextFileMaxBytes + over);
    // A file that was not read is not replaced by a save either.
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_save(), over ? 0 : 1);
    testing::internal::GetCapturedStdout();
    if (over) {
      EXPECT_EQ(fs::file_size(path), TrelvanV4::kPlayerTextFileMaxBytes + over);
    }
    psx_keybinds_reset_player(1);
  }
  // Nor is one in UTF-16, which is not read as holding nothing, nor UTF-8
  // text with UTF-16 text joined to it, which would be read up to its NUL.
  const std::string utf16("\xFF\xFE[\0p\0l\0a\0y\0e\0r\0" "1\0]\0\n\0", 22);
  for (const auto& [text, reason] : {std::pair<std::string, std::string>{utf16, "UTF-16 text"},
                                     {"[player1]\ncross = Q\n" + utf16, "text with a NUL byte past its start"}}) {
    SCOPED_TRACE(reason);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_keybinds_init(path.c_str()), 1);
    EXPECT_EQ(psx_keybinds_save(), 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("[Keybinds] Not loaded: \"" + path + "\" is " + reason), std::string::npos) << said;
    EXPECT_EQ(test_files::read_text(path), text);
  }
}

}  // namespace
