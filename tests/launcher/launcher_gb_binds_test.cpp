// The Game Boy profiles' runtime_prefs.ini keys: one key per slot (taken
// from every other slot when bound anew, and shared keys of a file left to
// one slot by the preference rule), reading with every refused value, a
// rewrite that keeps the file's other lines, refusals outside the ranges and
// the old file kept whole when a write fails.
#include "launcher/launcher_gb_binds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_test_support.h"
#include "support/not_a_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

enum { kUp = 0, kDown, kLeft, kRight, kA, kB, kStart, kSelect };
constexpr s32 kDefaults[RUI_GB_ACTIONS][RUI_GB_SLOTS] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                         {29, 13}, {27, 14}, {40, 0}, {42, 229}};
constexpr s32 kQ = 20;

// The sixteen lines for a table, in the order the writer appends them.
std::string lines_of(const s32 (&keys)[RUI_GB_ACTIONS][RUI_GB_SLOTS]) {
  static const char* const names[RUI_GB_ACTIONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
  std::string out;
  for (int a = 0; a < RUI_GB_ACTIONS; ++a)
    for (int s = 0; s < RUI_GB_SLOTS; ++s)
      out += std::string("keyboard.") + names[a] + "." + std::to_string(s) +
             (keys[a][s] ? "=key:" + std::to_string(keys[a][s]) : std::string("=none")) + "\n";
  return out;
}

class GbBinds : public ::testing::Test {
 protected:
  const char* path() const { return path_.c_str(); }
  void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
  std::string text() const { return test_files::read_text(path_); }
  void expect_table(const s32 (&keys)[RUI_GB_ACTIONS][RUI_GB_SLOTS], const std::string& what) const {
    for (int a = 0; a < RUI_GB_ACTIONS; ++a)
      for (int s = 0; s < RUI_GB_SLOTS; ++s)
        EXPECT_EQ(rui_gb_binds_get_slot(path(), a, s), keys[a][s]) << what << " action " << a << " slot " << s;
  }
  test_support::TempDir dir_{"skarvel-gb-binds"};
  std::string path_ = dir_.str("runtime_prefs.ini");
};

TEST_F(GbBinds, BindingAKeyTakesItFromEveryOtherSlot) {
  rui_gb_binds_init(path());
  EXPECT_FALSE(fs::exists(path_));
  expect_table(kDefaults, "defaults");
  rui_gb_binds_set(path(), kB, 29);  // Z, action a's default
  s32 want[RUI_GB_ACTIONS][RUI_GB_SLOTS];
  std::memcpy(want, kDefaults, sizeof want);
  want[kA][0] = 0;
  want[kB][0] = 29;
  expect_table(want, "Z to b");
  EXPECT_EQ(text(), lines_of(want));
  EXPECT_EQ(rui_gb_binds_get(path(), kB), 29);
  // Within one action the key moves from the other slot.
  rui_gb_binds_set_slot(path(), kB, 1, 29);
  want[kB][0] = 0;
  want[kB][1] = 29;
  expect_table(want, "Z to b's second slot");
  EXPECT_EQ(text(), lines_of(want));
}

TEST_F(GbBinds, KeysOutsideTheKeyboardAndOutOfRangeSlotsAreIgnored) {
  rui_gb_binds_init(path());
  rui_gb_binds_set_slot(path(), kSelect, 1, 511);  // the last key, action and slot accepted
  s32 want[RUI_GB_ACTIONS][RUI_GB_SLOTS];
  std::memcpy(want, kDefaults, sizeof want);
  want[kSelect][1] = 511;
  expect_table(want, "511");
  const std::string before = text();
  rui_gb_binds_set(path(), kA, 512);
  rui_gb_binds_set(path(), kA, 513);
  rui_gb_binds_set(path(), kA, -1);
  rui_gb_binds_set(path(), 8, 5);
  rui_gb_binds_set(path(), -1, 5);
  rui_gb_binds_set_slot(path(), kA, 2, 5);
  rui_gb_binds_set_slot(path(), kA, -1, 5);
  EXPECT_EQ(text(), before);
  expect_table(want, "after refusals");
  EXPECT_EQ(rui_gb_binds_get_slot(path(), 8, 0), 0);
  EXPECT_EQ(rui_gb_binds_get_slot(path(), 0, 2), 0);
  EXPECT_EQ(rui_gb_binds_get(path(), -1), 0);
  gb_take_key(0, kA, 0);
  expect_table(want, "taking key 0");
}

TEST_F(GbBinds, SharedKeysOfAFileAreLeftToOneSlot) {
  struct Row {
    const char* file;
    int keeper_action, keeper_slot, loser_action, loser_slot;
    s32 key;
  } rows[] = {
      // Up on up (its default) and down: the changed binding wins.
      {"keyboard.down.1=key:82\n", kDown, 1, kUp, 0, 82},
      // Q on down.1, left.1 and start.0: slot 0 wins.
      {"keyboard.down.1=key:20\nkeyboard.left.1=key:20\nkeyboard.start.0=key:20\n", kStart, 0, kDown, 1, kQ},
      {"keyboard.down.1=key:20\nkeyboard.left.1=key:20\nkeyboard.start.0=key:20\n", kStart, 0, kLeft, 1, kQ},
      // Q on down.1 and left.1: the earlier action wins.
      {"keyboard.left.1=key:20\nkeyboard.down.1=key:20\n", kDown, 1, kLeft, 1, kQ},
      // Two defaults sharing a key (W on up.1 by default and on a.0 in the
      // file): a.0 changed, so a keeps it.
      {"keyboard.a.0=key:26\n", kA, 0, kUp, 1, 26},
  };
  for (const Row& r : rows) {
    write(r.file);
    rui_gb_binds_init(path());
    EXPECT_EQ(rui_gb_binds_get_slot(path(), r.keeper_action, r.keeper_slot), r.key) << r.file;
    EXPECT_EQ(rui_gb_binds_get_slot(path(), r.loser_action, r.loser_slot), 0) << r.file;
    int holders = 0;
    for (int a = 0; a < RUI_GB_ACTIONS; ++a)
      for (int s = 0; s < RUI_GB_SLOTS; ++s) holders += rui_gb_binds_get_slot(path(), a, s) == r.key;
    EXPECT_EQ(holders, 1) << r.file;
    EXPECT_EQ(text(), r.file) << "loading does not rewrite";
  }
}

TEST_F(GbBinds, ReadingTakesOnlyExactKeysAndKeyboardValues) {
  write("  keyboard.up.0 = key:5\n"
        "\tkeyboard.up.1=none\n"
        "#keyboard.down.0=key:6\n"
        ";keyboard.down.1=key:6\n"
        "keyboard.left.2=key:6\n"
        "Keyboard.left.0=key:6\n"
        "keyboard.left.1 key:6\n"
        "keyboard.right.0=key:512\n"
        "keyboard.right.1=key:-1\n"
        "keyboard.a.0=key:6x\n"
        "keyboard.a.1=key:\n"
        "keyboard.b.0=6\n"
        "keyboard.b.1=key:99999999999999999999\n"
        "keyboard.start.0=key:511\n"
        "keyboard.select.0=None\n");
  rui_gb_binds_init(path());
  s32 want[RUI_GB_ACTIONS][RUI_GB_SLOTS];
  std::memcpy(want, kDefaults, sizeof want);
  want[kUp][0] = 5;
  want[kUp][1] = 0;
  want[kStart][0] = 511;
  expect_table(want, "read");
}

TEST_F(GbBinds, ARewriteKeepsUnknownLinesAndUsesLf) {
  write("# prefs\r\nvolume=7\r\n  keyboard.up.0 \t= key:9\r\n[window]\r\nkeyboard.up.0x=1\r\nscale=2");
  rui_gb_binds_init(path());
  rui_gb_binds_set(path(), kDown, kQ);
  s32 want[RUI_GB_ACTIONS][RUI_GB_SLOTS];
  std::memcpy(want, kDefaults, sizeof want);
  want[kUp][0] = 9;
  want[kDown][0] = kQ;
  const std::string all = lines_of(want);
  const std::string rest = all.substr(all.find('\n') + 1);
  EXPECT_EQ(text(), "# prefs\nvolume=7\nkeyboard.up.0=key:9\n[window]\nkeyboard.up.0x=1\nscale=2\n" + rest);
  rui_gb_binds_reset(path());
  expect_table(kDefaults, "reset");
  const std::string defaults = lines_of(kDefaults);
  EXPECT_EQ(text(), "# prefs\nvolume=7\nkeyboard.up.0=key:82\n[window]\nkeyboard.up.0x=1\nscale=2\n" +
                        defaults.substr(defaults.find('\n') + 1));
}

TEST_F(GbBinds, ANullPathKeepsTheBindingsInMemoryOnly) {
  rui_gb_binds_init(nullptr);
  expect_table(kDefaults, "null init");
  rui_gb_binds_set(nullptr, kA, kQ);
  EXPECT_EQ(rui_gb_binds_get(nullptr, kA), kQ);
  EXPECT_EQ(gb_write_prefs(nullptr), 0);
  rui_gb_binds_reset(nullptr);
  EXPECT_EQ(rui_gb_binds_get(nullptr, kA), 29);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(GbBinds, AFileThatCannotBeWrittenIsLeftAsItWas) {
  const std::string before = "volume=7\n";
  write(before);
  rui_gb_binds_init(path());
  {
    config_test::FileSizeLimit limit(before.size());
    rui_gb_binds_set(path(), kA, kQ);
  }
  EXPECT_EQ(text(), before);
  EXPECT_EQ(config_test::count_files(dir_.path()), 1u);
  EXPECT_EQ(rui_gb_binds_get(path(), kA), kQ);

  for (const auto& c : test_support::not_a_file_cases()) {
    test_support::TempDir d("skarvel-gb-odd");
    const std::string p = d.str("runtime_prefs.ini");
    ASSERT_TRUE(c.make(p)) << c.kind;
    rui_gb_binds_init(p.c_str());
    EXPECT_EQ(rui_gb_binds_get(p.c_str(), kA), 29) << c.kind;
    rui_gb_binds_set(p.c_str(), kA, kQ);
    rui_gb_binds_reset(p.c_str());
    EXPECT_EQ(gb_write_prefs(p.c_str()), 0) << c.kind;
    EXPECT_TRUE(c.unchanged(p)) << c.kind;
  }
}

}  // namespace
