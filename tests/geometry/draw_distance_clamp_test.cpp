// The draw-distance clamp table: hand-over (cap, masking, sorting, refused
// registers), lookup by PC and expected word, the mod switch and the rule
// that applies a site to the register file.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/game_module.h"
#include "geometry/draw_distance_hooks.h"
#include "support/mips_assembler.h"

namespace {

// Instruction words as the cross assembler writes them (checked below).
struct AsmWord {
  const char* as;
  u32 word;
};
constexpr AsmWord kAddiu = {"addiu $v0,$a0,1", 0x24820001};
constexpr AsmWord kAddu = {"addu $v1,$a1,$a2", 0x00A61821};
constexpr AsmWord kSlt = {"slt $v0,$a0,$a1", 0x0085102A};

constexpr u32 kTextLo = 0x00010000, kTextHi = 0x00080000;  // physical
u32 fake_in_text(u32 address) {
  const u32 phys = address & 0x1FFFFFFF;
  return phys >= kTextLo && phys < kTextHi;
}
u32 fake_zero(u32) { return 0; }
u32 fake_dispatch(CPUState*, u32) { return 0; }

class DrawDistanceClampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const PsxGameModuleEntries e = {fake_dispatch, fake_in_text, fake_zero, fake_zero, fake_zero};
    ASSERT_EQ(psx_game_module_bind(&e), 1);
    reset();
  }
  void TearDown() override {
    reset();
    psx_game_module_bind(nullptr);
  }
  static void reset() {
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(0);
  }
};

TEST_F(DrawDistanceClampTest, WithoutSitesTheSwitchIsRequestedButNeverLive) {
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 0);
  EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp, 1);
  // Sites arriving later make the standing request live; switching off ends it.
  const PsxDrawDistanceClamp site = {0x80012000, kAddiu.word, 4, 100};
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
  EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 0);
  // A negative count is an empty list, and the live switch follows it.
  psx_mod_set_draw_distance_clamp(1);
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, -1), 0);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
}

TEST_F(DrawDistanceClampTest, ApplyingASiteTakesTheSignedMinimum) {
  struct Row {
    s32 value, max, want;
  };
  const Row rows[] = {
      {-5, 100, -5},           {4000, 100, 100},          {100, 100, 100},
      {101, 100, 100},         {INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MIN, INT_MIN},
      {INT_MAX, INT_MAX, INT_MAX}, {-1, -2, -2},          {-3, -2, -3},
  };
  for (const Row& r : rows) {
    const PsxDrawDistanceClamp site = {0x80012000, kAddiu.word, 4, r.max};
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
    u32 regs[32] = {};
    regs[4] = static_cast<u32>(r.value);
    regs[5] = 77;
    EXPECT_EQ(psx_draw_distance_clamp_apply(regs, 0x80012000, kAddiu.word), 1);
    EXPECT_EQ(static_cast<s32>(regs[4]), r.want) << r.value << " max " << r.max;
    EXPECT_EQ(regs[5], 77u);
    EXPECT_EQ(regs[0], 0u);
  }
}

TEST_F(DrawDistanceClampTest, OnlyTheExpectedWordInsideTheGameTextIsClamped) {
  const PsxDrawDistanceClamp sites[] = {{0x80012000, kAddiu.word, 4, 100}, {0x80090000, kAddu.word, 5, 10}};
  ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites, 2), 2);
  u32 regs[32] = {};
  regs[4] = 4000;
  regs[5] = 4000;
  // The code there was overwritten: the site no longer matches.
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80012000, kSlt.word), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_apply(regs, 0x80012000, kSlt.word), 0);
  EXPECT_EQ(regs[4], 4000u);
  // Past the game text (an overlay or a loaded module): not clamped.
  ASSERT_NE(psx_draw_distance_clamp_find(0x80090000, kAddu.word), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_apply(regs, 0x80090000, kAddu.word), 0);
  EXPECT_EQ(regs[5], 4000u);
  // A PC without a site.
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80012004, kAddiu.word), nullptr);
  // KUSEG, KSEG0 and KSEG1 aliases of one instruction are one site.
  for (u32 pc : {0x00012000u, 0x80012000u, 0xA0012000u}) {
    const PsxDrawDistanceClamp* c = psx_draw_distance_clamp_find(pc, kAddiu.word);
    ASSERT_NE(c, nullptr) << std::hex << pc;
    EXPECT_EQ(c->pc, 0x00012000u);
  }
}

// Several records at one PC (different code loaded there at different
// times): each is found by its own word, wherever the PC sorts (including the
// table's last records); with the same word twice, the first listed wins.
TEST_F(DrawDistanceClampTest, EveryRecordAtAPcIsFoundByItsWord) {
  const PsxDrawDistanceClamp sites[] = {
      {0x80012004, kSlt.word, 8, 1},   {0x80013000, kAddiu.word, 9, 1}, {0x80012000, kAddiu.word, 4, 1},
      {0x80011FFC, kSlt.word, 7, 1},   {0x80012000, kAddu.word, 5, 1},  {0x80012000, kAddiu.word, 6, 1},
      {0x80013000, kAddu.word, 10, 1},
  };
  ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites, 7), 7);
  struct Row {
    u32 pc, word, reg;  // reg 0: no record
  };
  const Row rows[] = {
      {0x80012000, kAddiu.word, 4}, {0x80012000, kAddu.word, 5}, {0xA0012000, kAddu.word, 5},
      {0x80012000, kSlt.word, 0},   {0x80011FFC, kSlt.word, 7},  {0x80011FFC, kAddu.word, 0},
      {0x80012004, kSlt.word, 8},   {0x80012004, kAddu.word, 0}, {0x80013000, kAddiu.word, 9},
      {0x80013000, kAddu.word, 10}, {0x80013004, kAddu.word, 0},
  };
  for (const Row& r : rows) {
    const PsxDrawDistanceClamp* c = psx_draw_distance_clamp_find(r.pc, r.word);
    if (r.reg == 0) {
      EXPECT_EQ(c, nullptr) << std::hex << r.pc << " " << r.word;
      continue;
    }
    ASSERT_NE(c, nullptr) << std::hex << r.pc << " " << r.word;
    EXPECT_EQ(c->reg, r.reg) << std::hex << r.pc << " " << r.word;
    EXPECT_EQ(c->pc, r.pc & 0x1FFFFFFFu);
    EXPECT_EQ(c->expected_word, r.word);
  }
}

TEST_F(DrawDistanceClampTest, RecordsAreSortedAndARegisterOutsideTheFileIsNotStored) {
  const PsxDrawDistanceClamp sites[] = {
      {0x80030000, kAddiu.word, 31, 1}, {0x80020000, kAddiu.word, 0, 1},  {0x80010000, kAddiu.word, 1, 1},
      {0x80040000, kAddiu.word, 32, 1}, {0x80050000, kAddiu.word, 0xFFFFFFFFu, 1}, {0x00000004, kAddiu.word, 2, 1},
  };
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites, 6), 3);
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 3);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80020000, kAddiu.word), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80040000, kAddiu.word), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80050000, kAddiu.word), nullptr);
  const u32 kept[] = {0x00000004, 0x00010000, 0x00030000};
  for (u32 pc : kept) EXPECT_NE(psx_draw_distance_clamp_find(pc, kAddiu.word), nullptr) << std::hex << pc;
  const PsxDrawDistanceClamp* first = psx_draw_distance_clamp_find(0x4, kAddiu.word);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[1].pc, 0x00010000u);
  EXPECT_EQ(first[2].pc, 0x00030000u);
  EXPECT_EQ(first[2].reg, 31u);
}

TEST_F(DrawDistanceClampTest, AnOverLongListKeepsTheFirst256) {
  struct Row {
    int given, kept;
    bool message;
  };
  const Row rows[] = {{256, 256, false}, {257, 256, true}, {300, 256, true}};
  for (const Row& r : rows) {
    std::vector<PsxDrawDistanceClamp> sites;
    // Given in descending PC order, so keeping "the first" is observable.
    for (int i = 0; i < r.given; i++)
      sites.push_back({0x80080000u - 4u * static_cast<u32>(i), kAddiu.word, 4, i});
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), r.given), r.kept);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), r.kept);
    if (r.message) {
      EXPECT_EQ(err, "trelvan: [[draw_distance.clamp]] lists " + std::to_string(r.given) +
                         " sites; keeping the first 256\n");
    } else {
      EXPECT_EQ(err, "");
    }
    EXPECT_NE(psx_draw_distance_clamp_find(sites[255].pc, kAddiu.word), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(sites[0].pc, kAddiu.word)->max_value, 0);
    if (r.given > 256) {
      EXPECT_EQ(psx_draw_distance_clamp_find(sites[256].pc, kAddiu.word), nullptr);
    }
  }
}

TEST(DrawDistanceClampWords, TableWordsMatchTheCrossAssembler) {
  const AsmWord rows[] = {kAddiu, kAddu, kSlt};
  std::vector<std::string> lines;
  for (const AsmWord& r : rows) lines.push_back(r.as);
  std::string error;
  const std::vector<uint32_t> words = mips_as::assemble(lines, error);
  ASSERT_GE(words.size(), 3u) << error;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(words[i], rows[i].word) << rows[i].as;
}

}  // namespace
