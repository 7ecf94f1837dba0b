// Project root search, hex fields, output stems, pad-mode texts and the
// register-read rule of clamp instructions (checked on assembler output).
#include <gtest/gtest.h>

#include "config/config_helpers.h"
#include "config_test_support.h"

using namespace TrelvanV4;
using config_test::TempDir;
using config_test::write_file;
namespace fs = std::filesystem;

namespace {

using config_test::word;

TEST(FindProjectRoot, NearestMarkerWithinEightLevels) {
  TempDir t;
  const fs::path base = t.path();
  // a/ has .git; a/b/c/d/ is three levels below a CMakeLists.txt holder x/.
  fs::create_directories(base / "a/.git");
  write_file(base / "x/CMakeLists.txt", "");
  fs::create_directories(base / "x/b/c/d");
  // .gitignore below a .git: the lower folder wins.
  write_file(base / "a/sub/.gitignore", "");
  // Nine levels with no marker: the file's own folder.
  const fs::path deep = base / "n/1/2/3/4/5/6/7/8";
  fs::create_directories(deep);
  write_file(base / "n/.git", "");  // eight folders above deep/: out of reach
  struct Row {
    fs::path file;
    fs::path root;
  } rows[] = {
      {base / "a/game.toml", base / "a"},
      {base / "x/b/c/d/game.toml", base / "x"},
      {base / "a/sub/game.toml", base / "a/sub"},
      {deep / "game.toml", deep},
      {base / "n/1/2/3/4/5/6/7/game.toml", base / "n"},  // eighth folder examined
  };
  for (const Row& r : rows) EXPECT_EQ(find_project_root(r.file), r.root) << r.file;
}

TEST(ParseHex, ConvertsLikeTheCLibraryAndNamesTheField) {
  struct Row {
    const char* text;
    uint64_t value;
    bool ok;
  } rows[] = {
      {"0x80010000", 0x80010000, true}, {"80010000", 0x80010000, true}, {" 8001zz", 0x8001, true},
      {"ffffffffffffffff", 0xFFFFFFFFFFFFFFFFull, true},  // 16 digits: the largest accepted
      {"zz", 0, false}, {"", 0, false}, {"10000000000000000", 0, false},  // 17 digits overflow
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    if (r.ok) {
      EXPECT_EQ(parse_hex(r.text, "game.entry_pc"), r.value);
    } else {
      try {
        parse_hex(r.text, "game.entry_pc");
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(std::string("config field 'game.entry_pc': expected hex string, got '") +
                                                  r.text + "' (",
                                              0),
                  0u)
            << e.what();
      }
    }
  }
}

TEST(DeriveOutStem, DropsBinOrExeInAnyCase) {
  const std::pair<const char*, const char*> rows[] = {
      {"GAME.BIN", "GAME"}, {"boot.Exe", "boot"}, {"disc.iso", "disc.iso"}, {".bin", ""}, {"bin", "bin"}};
  for (const auto& [in, out] : rows) EXPECT_EQ(derive_out_stem(in), out) << in;
}

TEST(PadModes, TextFormsBothWays) {
  EXPECT_EQ(pad_mode_from_string("Digital", 7), 2);
  EXPECT_EQ(pad_mode_from_string("ANALOG", 7), 1);
  EXPECT_EQ(pad_mode_from_string("dualshock", 7), 7);
  EXPECT_THROW(pad_mode_from_string("Hybrid", 1), std::runtime_error);
  EXPECT_EQ(pad_mode_from_settings_string("HYBRID", 7), 1);
  EXPECT_EQ(pad_mode_from_settings_string("digital", 7), 2);
  EXPECT_EQ(pad_mode_from_settings_string("", 7), 7);
  EXPECT_STREQ(pad_mode_to_string(2), "digital");
  EXPECT_STREQ(pad_mode_to_string(1), "analog");
  EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

TEST(DrawDistanceClampReads, AssembledInstructions) {
  // Registers: v0 2, v1 3, a0 4, a1 5.
  struct Row {
    const char* insn;
    uint32_t reg;
    bool reads;
  } rows[] = {
      {"addiu_v0_v1_5", 3, true},   {"addiu_v0_v1_5", 2, false},  {"sll_v0_v1_4", 3, true},
      {"sll_v0_v1_4", 2, false},    {"sllv_v0_v1_a0", 3, true},   {"sllv_v0_v1_a0", 4, true},
      {"addu_v0_v1_a0", 4, true},   {"addu_v0_v1_a0", 3, true},   {"addu_v0_v1_a0", 2, false},
      {"slt_v0_a0_a1", 5, true},    {"sltu_v0_a0_a1", 4, true},   {"slti_v0_a0_0x200", 4, true},
      {"ori_v0_v1_0x140", 3, true}, {"lw_v0_0_v1", 3, false},     {"lui_v0_0x8001", 2, false},
      {"bne_v0_v1", 2, false},      {"j_0x80010000", 0, false},   {"addiu_v0_v1_5", 0, false},
      {"addu_v0_v1_a0", 32, false}, {"addiu_zero_zero_160", 0, false},
  };
  for (const Row& r : rows) EXPECT_EQ(draw_distance_clamp_reads(word(r.insn), r.reg), r.reads) << r.insn << " " << r.reg;
  // The undefined functs 0x28 and 0x29 read nothing.
  EXPECT_FALSE(draw_distance_clamp_reads(0x00641028u, 3));
  EXPECT_FALSE(draw_distance_clamp_reads(0x00641029u, 3));
}

}  // namespace
