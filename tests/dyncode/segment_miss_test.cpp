// Segment misses: a BIOS table entry or a game function reached under another
// address segment than its own, through the real dispatcher; the summary's
// order, the unique table's limits and the alias search.
#include "dyncode/interp_fixture.h"

#include <vector>

#include "dyncode/segment_miss.h"
#include "frontend/frontend_hooks.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr u32 kExactGame = 0x80050200;  // compiled only under its KSEG0 address

void compiled_exact(CPUState* ctx) {
  ctx->r[2] = 0x33;
  ctx->pc = ctx->r[31];
}

class SegmentMissTest : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    ASSERT_EQ(test_game_module_add_exact(kExactGame, compiled_exact), 1);
    psx_segment_miss_reset();
    s_frame_count = 77;
  }
  void TearDown() override {
    psx_segment_miss_reset();
    s_frame_count = 0;
    InterpFixture::TearDown();
  }
};

TEST_F(SegmentMissTest, DispatchesUnderAnotherSegmentAreRecordedWithTheirHome) {
  struct Case {
    const char* name;
    u32 address;
    u32 home;
    int kind;
  } cases[] = {
      // The leaf is in the BIOS table under its KSEG1 ROM key.
      {"BIOS table entry through KSEG0", kGuestLeaf & 0x9FFFFFFF, kGuestLeaf, PSX_SEGMENT_MISS_BIOS},
      // The game module knows the function only at its KSEG0 address; the
      // dispatch falls to the interpreter, which runs the RAM copy.
      {"game function through KSEG1", kExactGame | 0xA0000000, kExactGame, PSX_SEGMENT_MISS_GAME},
      {"game function through KUSEG", kExactGame & 0x1FFFFFFF, kExactGame, PSX_SEGMENT_MISS_GAME},
  };
  // The RAM copy the interpreter runs for the game rows: v0 = 0x44; return.
  code(kExactGame, {addiu(v0, zero, 0x44), jr(ra), nop()});
  u64 seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.ctx.r[ra] = kRet;
    m.ctx.r[sp] = kStack - 0x20;
    psx_dispatch_call(&m.ctx, c.address, kRet);
    ASSERT_EQ(psx_segment_miss_total(), seq + 1);
    const SegmentMissRecord r = psx_segment_miss_get(seq);
    EXPECT_EQ(r.seq, seq);
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.home, c.home);
    EXPECT_EQ(r.ra, kRet);
    EXPECT_EQ(r.sp, kStack - 0x20);
    EXPECT_EQ(r.frame, 77u);
    EXPECT_EQ(r.kind, static_cast<u32>(c.kind));
    ++seq;
  }
  EXPECT_EQ(psx_segment_miss_unique(), 3u);
  EXPECT_STREQ(psx_segment_miss_kind_name(PSX_SEGMENT_MISS_BIOS), "bios");
  EXPECT_STREQ(psx_segment_miss_kind_name(PSX_SEGMENT_MISS_GAME), "game");
  EXPECT_STREQ(psx_segment_miss_kind_name(2), "game");
}

TEST_F(SegmentMissTest, DispatchesUnderTheirOwnSegmentRecordNothing) {
  psx_dispatch_call(&m.ctx, kGuestLeaf, kRet);
  psx_dispatch_call(&m.ctx, kExactGame, kRet);
  EXPECT_EQ(m.ctx.r[v0], 0x33u) << "the compiled function ran";
  psx_dispatch_call(&m.ctx, kCompiled | 0xA0000000, kRet);  // matched physically: its own entry
  EXPECT_EQ(psx_segment_miss_total(), 0u);
}

TEST_F(SegmentMissTest, SummaryOrdersByCountThenAddress) {
  const u32 counts[][2] = {{0x80010010, 2}, {0x80010000, 3}, {0x80010008, 2}, {0x80010004, 1}};
  for (const auto& c : counts)
    for (u32 i = 0; i < c[1]; ++i) psx_segment_miss_record(c[0], c[0] | 0xA0000000, 0, 0, 0);
  psx_segment_miss_record_kind(0x80010004, 0, 0, 0, 0, PSX_SEGMENT_MISS_BIOS);  // now 2, but kind stays
  u32 pcs[8] = {}, homes[8] = {};
  u64 n[8] = {};
  int kinds[8] = {};
  ASSERT_EQ(psx_segment_miss_summary(pcs, homes, n, kinds, 8), 4u);
  const u32 want_pcs[] = {0x80010000, 0x80010004, 0x80010008, 0x80010010};
  const u64 want_counts[] = {3, 2, 2, 2};
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pcs[i], want_pcs[i]);
    EXPECT_EQ(homes[i], want_pcs[i] | 0xA0000000);
    EXPECT_EQ(n[i], want_counts[i]);
    EXPECT_EQ(kinds[i], PSX_SEGMENT_MISS_GAME);
  }
  // A short summary takes the first rows; any output may be left out.
  u32 two[2] = {};
  ASSERT_EQ(psx_segment_miss_summary(two, nullptr, nullptr, nullptr, 2), 2u);
  EXPECT_EQ(two[0], 0x80010000u);
  EXPECT_EQ(two[1], 0x80010004u);
  EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(psx_segment_miss_total(), 9u);
  EXPECT_EQ(psx_segment_miss_unique(), 4u);
}

TEST_F(SegmentMissTest, AFullTableDropsNewAddressesButTheRingAndTotalKeepThem) {
  const u32 slots = PSX_SEGMENT_MISS_TABLE_SLOTS;
  for (u32 i = 0; i < slots; ++i) psx_segment_miss_record(0x80100000 + 4 * i, 0x80100000, 0, 0, 0);
  EXPECT_EQ(psx_segment_miss_unique(), slots);
  psx_segment_miss_record(0x80200000, 0x80200000, 0, 0, 0);  // the whole probe sequence is taken
  psx_segment_miss_record(0x80100000, 0x80100000, 0, 0, 0);  // a known address still counts up
  psx_segment_miss_record(0, 0x80000000, 0, 0, 0);          // address 0 is never entered
  EXPECT_EQ(psx_segment_miss_unique(), slots);
  EXPECT_EQ(psx_segment_miss_total(), slots + 3u);
  EXPECT_EQ(psx_segment_miss_get(slots).address, 0x80200000u);
  std::vector<u32> pcs(slots + 1);
  std::vector<u64> counts(slots + 1);
  ASSERT_EQ(psx_segment_miss_summary(pcs.data(), nullptr, counts.data(), nullptr, slots + 1), slots);
  EXPECT_EQ(pcs[0], 0x80100000u);
  EXPECT_EQ(counts[0], 2u);
  for (u32 pc : pcs) EXPECT_NE(pc, 0x80200000u);
}

TEST_F(SegmentMissTest, TheRingKeepsTheLatestRecordsBySequence) {
  const u32 cap = PSX_SEGMENT_MISS_RING_CAPACITY;
  for (u32 i = 0; i <= cap; ++i) psx_segment_miss_record(0x80100000 + 4 * (i % 8), 0x80100000, i, 0, 0);
  EXPECT_EQ(psx_segment_miss_get(cap).seq, cap);
  EXPECT_EQ(psx_segment_miss_get(0).seq, cap) << "sequence 0 was overwritten";
  EXPECT_EQ(psx_segment_miss_get(cap - 1).ra, cap - 1);
  psx_segment_miss_reset();
  EXPECT_EQ(psx_segment_miss_total(), 0u);
  EXPECT_EQ(psx_segment_miss_unique(), 0u);
  EXPECT_EQ(psx_segment_miss_get(cap - 1).seq, 0u);
  EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, nullptr, nullptr, 4), 0u);
}

// The entries a home search may find, per row.
std::vector<u32> s_entries;
u32 listed_entry(u32 address) {
  for (u32 e : s_entries)
    if (e == address) return 1;
  return 0;
}

TEST_F(SegmentMissTest, HomeIsTheFirstAcceptedAliasAndANoteRecordsOnlyAMiss) {
  struct Case {
    const char* name;
    u32 address;
    std::vector<u32> entries;
    u32 home;
    u32 note;  // what the note returns (0: nothing recorded)
  } cases[] = {
      {"physical first", 0xA0050000, {0x00050000, 0x80050000}, 0x00050000, 0x00050000},
      {"KSEG0 next", 0xA0050000, {0x80050000}, 0x80050000, 0x80050000},
      {"KSEG1 last", 0x80050000, {0xA0050000}, 0xA0050000, 0xA0050000},
      {"a KUSEG address skips itself as physical", 0x00050000, {0x00050000, 0x80050000}, 0x80050000, 0},
      {"KUSEG to KSEG0", 0x00050000, {0x80050000}, 0x80050000, 0x80050000},
      {"no alias accepted", 0x80050000, {0x80050000}, 0, 0},
      {"none at all", 0x80050000, {}, 0, 0},
      {"physical 0 ends the search", 0x80000000, {0x00000000, 0xA0000000}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx_segment_miss_reset();
    s_entries = c.entries;
    EXPECT_EQ(psx_segment_miss_home(c.address, listed_entry), c.home);
    EXPECT_EQ(psx_segment_miss_note(c.address, listed_entry, 1, 2, 3), c.note);
    EXPECT_EQ(psx_segment_miss_total(), c.note != 0 ? 1u : 0u);
  }
  EXPECT_EQ(psx_segment_miss_home(0xA0050000, nullptr), 0u);
  EXPECT_EQ(psx_segment_miss_note(0xA0050000, nullptr, 0, 0, 0), 0u);
  s_entries.clear();
}

}  // namespace
