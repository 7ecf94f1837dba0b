// The precision-shadow record: the window and tolerance rules through the
// vertex query, the precise projection against a reference model, the word,
// projection and SXY queries with their refusals, and the timeline
// (suppressions, journalled checkpoints, the generation wrap).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "geometry/gte_enhancement_hooks.h"
#include "geometry/pgxp_test_support.h"
#include "geometry/precision_shadow_hooks.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace pgxp_test;

// Most tests seed a shadow by pushing a precise position into the GTE registers and storing a
// register to memory, then query that address with the integer word the guest would hold. The
// value must match before a precise position is given out. Others feed assembled instruction words
// to the CPU hooks and follow a fraction through registers to RAM. Counters, rings and the
// generation number run on between calls, so checks compare differences with readings taken
// earlier. The fixture resets switches and retires shadows around each test.
constexpr u32 kAddr = 0x80030000;
constexpr u32 kScratch = 0x1F800010;
constexpr u32 kBios = 0xBFC00000;
// MIPS numbers of the two registers that the assembled words name.
enum : u32 { t0 = 8, t1 = 9 };

// The mask keeps the sign bits of a negative sx out of the upper half. pack(100, -20) is
// 0xFFEC0064.
inline u32 pack(int sx, int sy) { return (static_cast<u32>(sy) << 16) | (static_cast<u32>(sx) & 0xFFFF); }

// A RAM word whose shadow holds the exact precise position (x, y) for word.
void seed_exact(u32 address, u32 w, s32 x, s32 y, u16 z = 0) {
  // The push leaves the position in SXY2, register 14, which the next line stores. w goes along as
  // the integer value a later query has to repeat.
  pgxp_gte_push_sxy(x, y, z, w);
  pgxp_store_gte_reg(address, 14);
}

// A RAM word i * k whose low half is rounded: (i + frac) * k carried through
// MULT, MFLO and SW in CPU mode; the high half is the exact 0.
void seed_rounded(u32 address, int i, s32 frac, int k) {
  // The product is followed through registers in CPU mode only, so the mode is on for this chain
  // and off again at the end.
  pgxp_set_cpu_mode(1);
  // With i = 6, frac = 0x8000 and k = 2 the precise value is 6.5 x 2 = 13 while the guest computes
  // 12, so the shadow lies one pixel above the integer.
  pgxp_gte_push_sxy(i * 65536 + frac, 0, 0, static_cast<u32>(i));
  psx_pgxp_cop2(nullptr, word("mfc2_t0_sxy2"), static_cast<u32>(i), 0);
  const u32 lo = static_cast<u32>(i * k);
  // t0 holds the shadow moved there by MFC2. The operands passed must be the integers the guest
  // sees, or the shadow would no longer match its register.
  psx_pgxp_muldiv(nullptr, word("mult_t0_t1"), 0, lo, static_cast<u32>(i), static_cast<u32>(k));
  psx_pgxp_alu(nullptr, word("mflo_t1"), lo, lo, 0);
  psx_pgxp_store(nullptr, word("sw_t1_0_a0"), address, lo);
  pgxp_set_cpu_mode(0);
}

bool same(const Shadow& a, const Shadow& b) {
  return a.found == b.found && a.current == b.current && a.value == b.value && a.flags == b.flags && a.x == b.x &&
         a.y == b.y && a.z == b.z;
}

// Reads one counter. Counters accumulate, so callers take a value before the step and subtract it.
u64 stat(u32 k) {
  u64 s[PGXP_STAT_COUNT];
  pgxp_get_stats(s);
  return s[k];
}

class PgxpShadowTest : public PgxpFixture {};

// ---- Windows and tolerance -------------------------------------------------------------
enum Reject { kNone, kWindow, kTolerance };
struct WindowRow {
  const char* name;
  bool preserve;
  float tolerance;
  int sx;
  // In 16.16 one pixel is 0x10000, so 1.2 pixels are 0x13333.
  s32 dx;  // precise x - sx, 16.16
  int result;
  Reject reject;
};

TEST_F(PgxpShadowTest, ExactHalvesThroughTheWindowAndTheTolerance) {
  // With preserve projection the distance must lie strictly between -4 and 5 pixels for sx from
  // -1023 to 1022; outside that range of sx the integer part must be the same. Without it the
  // integer part must be the same for any sx. The tolerance is checked after the window, and a
  // negative one switches that check off.
  const WindowRow rows[] = {
      {"1.2 px: tolerance 0.5 refuses", true, 0.5f, 100, 0x13333, 0, kTolerance},
      {"1.2 px: tolerance -1 accepts", true, -1.0f, 100, 0x13333, 2, kNone},
      {"3.5 px: tolerance 0.5 refuses", true, 0.5f, 100, 0x38000, 0, kTolerance},
      {"3.5 px: tolerance -1 accepts", true, -1.0f, 100, 0x38000, 2, kNone},
      {"last accepted above: 5 px less one step", true, -1.0f, 100, 0x4FFFF, 2, kNone},
      {"first refused above: 5 px", true, -1.0f, 100, 0x50000, 0, kWindow},
      {"last accepted below: -4 px plus one step", true, -1.0f, 100, -0x3FFFF, 2, kNone},
      {"first refused below: -4 px", true, -1.0f, 100, -0x40000, 0, kWindow},
      {"without preserve projection another integer part is refused", false, -1.0f, 100, 0x13333, 0, kWindow},
      {"without preserve projection the same integer part passes", false, 0.5f, 100, 0x8000, 2, kNone},
      {"sx 0x3FF: the same integer part passes", true, -1.0f, 0x3FF, 0xFFFF, 2, kNone},
      {"sx 0x3FF: the next integer part is refused", true, -1.0f, 0x3FF, 0x10000, 0, kWindow},
      {"sx 1022 is the last interior value", true, -1.0f, 1022, 0x30000, 2, kNone},
      {"sx -1023 is the first interior value", true, -1.0f, -1023, 0x30000, 2, kNone},
      {"sx -1024 is not interior", true, -1.0f, -1024, 0x10000, 0, kWindow},
      {"tolerance 0.5 accepts 0.5 px", false, 0.5f, 100, 0x8000, 2, kNone},
      {"tolerance 0 refuses 0.25 px", false, 0.0f, 100, 0x4000, 0, kTolerance},
  };
  for (const WindowRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Retires the previous row's shadow, so a row cannot pass on a leftover position.
    pgxp_invalidate_all();
    pgxp_set_preserve_projection(r.preserve ? 1 : 0);
    pgxp_set_tolerance(r.tolerance);
    const u32 w = pack(r.sx, 20);
    seed_exact(kAddr, w, r.sx * 65536 + r.dx, 20 * 65536);
    // One refusal counts in one of the two counters, which tells a window refusal from a tolerance
    // refusal where the returned 0 is the same.
    const u64 window0 = stat(PGXP_STAT_WINDOW_REJECTS), tol0 = stat(PGXP_STAT_TOLERANCE_REJECTS);
    int x = 0, y = 0;
    u16 z = 1;
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, w, r.sx, 20, &x, &y, &z), r.result);
    // After a refusal the outputs hold the integer coordinates in 16.16, so they are usable
    // whatever the result.
    EXPECT_EQ(x, r.result ? r.sx * 65536 + r.dx : r.sx * 65536);
    EXPECT_EQ(y, 20 * 65536);
    // z starts at 1 to show that the query writes it; the seed has depth 0.
    EXPECT_EQ(z, 0);
    EXPECT_EQ(stat(PGXP_STAT_WINDOW_REJECTS) - window0, r.reject == kWindow ? 1u : 0u);
    EXPECT_EQ(stat(PGXP_STAT_TOLERANCE_REJECTS) - tol0, r.reject == kTolerance ? 1u : 0u);
    // The probe must decide like the full query without returning a position.
    EXPECT_EQ(pgxp_probe_precise_vertex(kAddr, w, r.sx, 20), r.result);
  }
}

TEST_F(PgxpShadowTest, RoundedHalvesPassWithinMinusOneToTwoMeasuredFromZeroToOne) {
  struct Row {
    // A rounded half may lie up to one pixel below or two above. Anything from 0 to 1 counts as
    // distance 0 and the rest is measured from the nearer end: 1.8 gives 0.8, and -0.5 gives 0.5.
    const char* name;
    int i;
    s32 frac;  // the multiplied value's fraction, 16.16
    int k;
    float tolerance;
    s32 d;     // resulting precise - integer, 16.16
    int result;
  } const rows[] = {
      {"one pixel above: distance 0", 6, 0x8000, 2, 0.0f, 0x10000, 2},
      {"1.8 above: distance 0.8 refused at 0.5", 6, 0xE666, 2, 0.5f, 0x1CCCC, 0},
      {"1.8 above: accepted without the check", 6, 0xE666, 2, -1.0f, 0x1CCCC, 2},
      {"half a pixel below: distance 0.5", 6, -0x4000, 2, 0.5f, -0x8000, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pgxp_invalidate_all();
    pgxp_set_tolerance(r.tolerance);
    seed_rounded(kAddr, r.i, r.frac, r.k);
    const Shadow s = shadow(kMemory, kAddr);
    ASSERT_EQ(s.current, 1);
    // 0x10 in addition to the 3 of an exact position separates a rounded half from an exact one.
    EXPECT_EQ(s.flags, 0x13);
    const int sx = r.i * r.k;
    // The fraction is multiplied along with the integer: 0xE666 x 2 = 0x1CCCC, about 1.8 pixels.
    EXPECT_EQ(s.x - sx * 65536, r.d);
    int x = 0, y = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, static_cast<u32>(sx), sx, 0, &x, &y, nullptr), r.result);
  }
}

TEST_F(PgxpShadowTest, VertexQueryCountsHitsDepthPartialsAndMisses) {
  const u32 w = pack(40, 30);
  seed_exact(kAddr, w, 40 * 65536 + 0x2000, 30 * 65536 + 0x1000, 77);
  u64 before[PGXP_STAT_COUNT], after[PGXP_STAT_COUNT];
  pgxp_get_stats(before);
  int x = 0, y = 0;
  u16 z = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, w, 40, 30, &x, &y, &z), 2);
  EXPECT_EQ(z, 77);
  // The shadow is current but belongs to the value w, so the precise position is withheld.
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, w + 1, 41, 30, &x, &y, &z), 0) << "another value: partial";
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, w, 40, 30, &x, &y, &z), 0) << "no address";
  EXPECT_EQ(pgxp_probe_precise_vertex(kAddr, w, 40, 30), 2);
  pgxp_get_stats(after);
  EXPECT_EQ(after[PGXP_STAT_VERTEX_QUERIES] - before[PGXP_STAT_VERTEX_QUERIES], 3u) << "the probe counts nothing";
  EXPECT_EQ(after[PGXP_STAT_SHADOW_HITS] - before[PGXP_STAT_SHADOW_HITS], 1u);
  EXPECT_EQ(after[PGXP_STAT_HITS_WITH_DEPTH] - before[PGXP_STAT_HITS_WITH_DEPTH], 1u);
  EXPECT_EQ(after[PGXP_STAT_PARTIAL] - before[PGXP_STAT_PARTIAL], 1u);
  // The partial one counts as a miss too: one wrong value and one missing address make 2.
  EXPECT_EQ(after[PGXP_STAT_MISSES] - before[PGXP_STAT_MISSES], 2u);
}

TEST_F(PgxpShadowTest, WrappedHalfFollowsTheGpuCoordinate) {
  // Low half 0x0850: bits 11..15 are not the sign extension of the 11-bit
  // coordinate 0x050 the GPU reads, so the precise x moves by 0x50 - 0x850.
  const u32 w = 0x00140850;
  seed_exact(kAddr, w, 0x850 * 65536 + 0x4000, 20 * 65536);
  int x = 0, y = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, w, 0x50, 20, &x, &y, nullptr), 2);
  // Just the whole pixels move; the quarter pixel, 0x4000, stays.
  EXPECT_EQ(x, 0x50 * 65536 + 0x4000);
}

TEST_F(PgxpShadowTest, ShadowTablesCoverRamAndScratchpadOnly) {
  seed_exact(kScratch, 5, 5 * 65536, 0);
  EXPECT_EQ(shadow(kMemory, kScratch).current, 1);
  EXPECT_EQ(shadow(kMemory, kScratch).flags, 3);
  // The store runs as usual, but a BIOS address has no table entry, so nothing is recorded.
  seed_exact(kBios, 5, 5 * 65536, 0);
  EXPECT_EQ(shadow(kMemory, kBios).found, 0);
  // The scratchpad is 1 KB, so 0x1F8003FF is its last byte.
  EXPECT_EQ(shadow(kMemory, 0x1F800400).found, 0) << "past the scratchpad";
  // KUSEG, KSEG0 and KSEG1 name one word.
  seed_exact(0x00030000, 9, 9 * 65536, 0);
  EXPECT_EQ(shadow(kMemory, 0xA0030000).value, 9);
}

// ---- The precise projection ---------------------------------------------------------------
TEST(PgxpProjection, EqualsTheReferenceModelOnSeededInputs) {
  test_support::TempDir dir("skarvel-pgxp-model");
  const std::string out = dir.str("model.txt");
  // The arguments are the seed and the number of rows. The same seed gives the same inputs in each
  // run.
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/geometry/project_precise_model.py",
                                     "20261215", "1000"},
                                    out),
            0);
  std::istringstream in(test_files::read_text(out));
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    // The columns are read at 64 bits and narrowed to the parameter types in the call.
    s64 mac1, mac2, mac3, ir1, ir2, sz3, h, ofx, ofy, num, den, ex, ey;
    ASSERT_TRUE(f >> mac1 >> mac2 >> mac3 >> ir1 >> ir2 >> sz3 >> h >> ofx >> ofy >> num >> den >> ex >> ey) << line;
    s32 x = 0, y = 0;
    // The outputs must equal the model's to the last bit; there is no tolerance.
    ASSERT_EQ(pgxp_project_precise(mac1, mac2, mac3, 12, static_cast<s32>(ir1), static_cast<s32>(ir2),
                                   static_cast<s32>(sz3), static_cast<u32>(h), static_cast<s32>(ofx),
                                   static_cast<s32>(ofy), static_cast<s32>(num), static_cast<s32>(den), &x, &y),
              1)
        << line;
    ASSERT_EQ(x, ex) << line;
    ASSERT_EQ(y, ey) << line;
    ++rows;
  }
  // Guards against a short or empty output, for which the loop would pass without comparing
  // anything.
  EXPECT_EQ(rows, 1000);
}

TEST(PgxpProjection, RefusesEachPrecondition) {
  // The valid row is the base: 0x12345 >> 12 = 0x12, -0x5432 >> 12 = -6 since the shift rounds
  // down, and 0x10000 >> 12 = 0x10. The rows named for a wrong ir, sz3, shift or den change one of
  // these, so the refusal has a single cause.
  struct Row {
    const char* name;
    s64 mac1, mac2, mac3;
    int shift;
    s32 ir1, ir2, sz3;
    u32 h;
    s32 den;
    int ok;
  } const rows[] = {
      {"valid", 0x12345, -0x5432, 0x10000, 12, 0x12, -6, 0x10, 31, 1, 1},
      {"shift 0", 0x12345, -0x5432, 0x10000, 0, 0x12, -6, 0x10, 31, 1, 0},
      {"den 0", 0x12345, -0x5432, 0x10000, 12, 0x12, -6, 0x10, 31, 0, 0},
      {"den -1", 0x12345, -0x5432, 0x10000, 12, 0x12, -6, 0x10, 31, -1, 0},
      {"ir1 not mac1 >> 12", 0x12345, -0x5432, 0x10000, 12, 0x13, -6, 0x10, 31, 1, 0},
      {"ir2 not mac2 >> 12", 0x12345, -0x5432, 0x10000, 12, 0x12, -5, 0x10, 31, 1, 0},
      {"mac3 4096: last accepted below", 0, 0, 4096, 12, 0, 0, 1, 1, 1, 1},
      {"mac3 4095: first refused below", 0, 0, 4095, 12, 0, 0, 0, 0, 1, 0},
      {"mac3 0x0FFFFFFF: last accepted above", 0, 0, 0x0FFFFFFF, 12, 0, 0, 0xFFFF, 100, 1, 1},
      {"mac3 0x10000000: first refused above", 0, 0, 0x10000000, 12, 0, 0, 0x10000, 100, 1, 0},
      {"sz3 not mac3 >> 12", 0x12345, -0x5432, 0x10000, 12, 0x12, -6, 0x11, 31, 1, 0},
      {"h 2 * sz3 - 1: last accepted", 0x12345, -0x5432, 0x10000, 12, 0x12, -6, 0x10, 31, 1, 1},
      {"h 2 * sz3: first refused", 0x12345, -0x5432, 0x10000, 12, 0x12, -6, 0x10, 32, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    s32 x = 7, y = 7;
    EXPECT_EQ(pgxp_project_precise(r.mac1, r.mac2, r.mac3, r.shift, r.ir1, r.ir2, r.sz3, r.h, 0, 0, 1, r.den, &x, &y),
              r.ok);
  }
  // A far-off position is clamped to the 28-bit range.
  s32 x = 0, y = 0;
  // 2^40 divided by 4096 is 2^28. ir1 and ir2 carry that value to meet the shift condition, and h
  // = 1 stays below 2 x sz3. The bound of 2^28 in 16.16 is 4096 pixels, far below this position.
  ASSERT_EQ(pgxp_project_precise(s64{1} << 40, -(s64{1} << 40), 4096, 12, 1 << 28, -(1 << 28), 1, 1, 0, 0, 1, 1, &x, &y),
            1);
  EXPECT_EQ(x, (1 << 28) - 1);
  EXPECT_EQ(y, -(1 << 28));
}

TEST_F(PgxpShadowTest, PreciseProjectionAcceptanceUsesTheWindow) {
  const u32 sxy = pack(100, -20);
  const u64 acc = stat(PGXP_STAT_PROJECTIONS_ACCEPTED), rej = stat(PGXP_STAT_PROJECTIONS_REJECTED);
  // The fixture leaves preserve projection off, so the integer part must agree with the word: 100
  // plus 0xFFFF still does, 101 does not.
  EXPECT_EQ(pgxp_ppp_accept(100 * 65536 + 0xFFFF, -20 * 65536, sxy), 1);
  EXPECT_EQ(pgxp_ppp_accept(101 * 65536, -20 * 65536, sxy), 0);
  EXPECT_EQ(stat(PGXP_STAT_PROJECTIONS_ACCEPTED) - acc, 1u);
  EXPECT_EQ(stat(PGXP_STAT_PROJECTIONS_REJECTED) - rej, 1u);
}

// ---- Word, projection and SXY queries -----------------------------------------------------
TEST_F(PgxpShadowTest, PreciseWordRefusalsCarryTheirReasons) {
  const u32 w = pack(10, 11);
  struct Row {
    const char* name;
    u32 address;
    u32 asked;
    u16 z;
    bool seed;
    int result;
    // 1 is no current shadow, 2 another value, 4 missing depth and 0 a hit; 3, a missing x or y,
    // is tested after the loop.
    u8 reason;
  } const rows[] = {
      {"hit with depth", kAddr, w, 9, true, 1, 0},
      {"no shadow", kBios, w, 9, true, 0, 1},
      {"stale", kAddr, w, 9, false, 0, 1},
      {"value differs", kAddr, w + 1, 9, true, 0, 2},
      {"no depth", kAddr, w, 0, true, 0, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pgxp_invalidate_all();
    // Without a seed the shadow was retired by the invalidation above and counts as absent, with
    // the same reason as an address that has no table.
    if (r.seed) seed_exact(kAddr, w, 10 * 65536 + 5, 11 * 65536 + 6, r.z);
    PGXPWordMissRecord* ring = nullptr;
    u32 size = 0;
    // The returned number is the position of the next record and keeps growing. Taken modulo the
    // size it gives the slot.
    const u64 seq = pgxp_word_miss_ring(&ring, &size);
    int x = 0, y = 0;
    u16 z = 0;
    EXPECT_EQ(pgxp_load_precise_word(r.address, r.asked, &x, &y, &z), r.result);
    EXPECT_EQ(gte_precision_load_word(r.address, r.asked, &x, &y, &z), r.result) << "the engine's entry";
    const u64 next = pgxp_word_miss_ring(&ring, &size);
    ASSERT_EQ(size, PGXP_WORD_MISS_RING_LEN);
    if (r.reason == 0) {
      EXPECT_EQ(next, seq);
      EXPECT_EQ(x, 10 * 65536 + 5);
      EXPECT_EQ(z, 9);
      continue;
    }
    // Two questions were asked, one through each entry, so two records were added. The first of
    // them is at seq.
    ASSERT_EQ(next, seq + 2);
    EXPECT_EQ(ring[seq % size].reason, r.reason);
    EXPECT_EQ(ring[seq % size].address, r.address);
    if (r.reason == 4) {
      EXPECT_EQ(x, 10 * 65536 + 5) << "x and y are given when only the depth is missing";
    }
  }
  // x or y missing: an SB into the high byte drops y.
  pgxp_invalidate_all();
  seed_exact(kAddr, w, 10 * 65536, 11 * 65536, 3);
  // The word is 0x000B000A, whose high byte is already 0. The store leaves the value unchanged, so
  // the refusal is for the missing y and not for another value.
  psx_pgxp_store(nullptr, word("sb_t0_3_a0"), kAddr + 3, 0);
  PGXPWordMissRecord* ring = nullptr;
  u32 size = 0;
  const u64 seq = pgxp_word_miss_ring(&ring, &size);
  EXPECT_EQ(pgxp_load_precise_word(kAddr, w, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ring[seq % size].reason, 3);
  pgxp_set_enabled(0);
  EXPECT_EQ(pgxp_load_precise_word(kAddr, w, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pgxp_word_miss_ring(&ring, &size), seq + 1) << "disabled: no question, no record";
}

TEST_F(PgxpShadowTest, ProjectionRecordsNeedProjectionTracking) {
  const u32 w = pack(3, 4);
  const PGXPProjection p{1.5f, 2.5f, 3.5f, 0.5f};
  pgxp_gte_push_sxy(3 * 65536, 4 * 65536, 2, w);
  pgxp_gte_set_projection(&p);
  PGXPProjection got{};
  EXPECT_EQ(pgxp_get_gte_projection(2, w, &got), 0) << "tracking off: no record was kept";
  // Switching the tracking retires the shadows, so the position has to be pushed again before its
  // projection is set.
  pgxp_set_projection_tracking(1);
  pgxp_gte_push_sxy(3 * 65536, 4 * 65536, 2, w);
  // The projection belongs to the position pushed last, so the push must come first.
  pgxp_gte_set_projection(&p);
  EXPECT_EQ(pgxp_get_gte_projection(2, w, &got), 1);
  EXPECT_EQ(pgxp_get_gte_projection(3, w, &got), 1) << "SXYP names SXY2";
  EXPECT_EQ(got.w, 3.5f);
  EXPECT_EQ(pgxp_get_gte_projection(2, w + 1, &got), 0);
  // The store carries the projection to memory with the position, and the queries by address below
  // check the word in the same way.
  pgxp_store_gte_reg(kAddr, 14);
  EXPECT_EQ(pgxp_load_projection(kAddr, w, &got), 1);
  EXPECT_EQ(got.near, 0.5f);
  EXPECT_EQ(pgxp_load_projection(kAddr, w + 0x10000, &got), 0);
}

TEST_F(PgxpShadowTest, SxyRegistersAndPreciseNclip) {
  const u32 sxy[3] = {pack(0, 0), pack(10, 0), pack(0, 10)};
  // Three pushes fill the FIFO: the first position ends in SXY0 and the last in SXY2, matching the
  // indices of sxy.
  pgxp_gte_push_sxy(0x8000, 0, 1, sxy[0]);
  pgxp_gte_push_sxy(10 * 65536, 0x4000, 1, sxy[1]);
  pgxp_gte_push_sxy(0, 10 * 65536, 1, sxy[2]);
  int x = 0, y = 0;
  EXPECT_EQ(pgxp_get_gte_sxy(0, &x, &y), 1);
  EXPECT_EQ(x, 0x8000);
  // The indices run from 0 to 3, where 3 is SXYP.
  EXPECT_EQ(pgxp_get_gte_sxy(4, &x, &y), 0);
  EXPECT_EQ(pgxp_get_gte_sxy_checked(1, sxy[1], 1, &x, &y), 1);
  EXPECT_EQ(pgxp_get_gte_sxy_checked(1, sxy[0], 1, &x, &y), 0);
  // The third argument turns the value check off, so a foreign word is accepted.
  EXPECT_EQ(pgxp_get_gte_sxy_checked(1, sxy[0], 0, &x, &y), 1);
  s64 product = 0;
  ASSERT_EQ(pgxp_gte_nclip_precise(sxy, &product), 1);
  const s64 x0 = 0x8000, y0 = 0, x1 = 10 * 65536, y1 = 0x4000, x2 = 0, y2 = 10 * 65536;
  // In pixels this is 9.5 x 10 - (-0.5) x 0.25 = 95.125, scaled by 2^32 because both factors are
  // 16.16. Plain integers would give 100.
  EXPECT_EQ(product, (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0));
  const u32 other[3] = {sxy[0], sxy[1], pack(1, 10)};
  EXPECT_EQ(pgxp_gte_nclip_precise(other, &product), 0) << "a register holds another word";
  pgxp_suppress_begin();
  EXPECT_EQ(pgxp_gte_nclip_precise(sxy, &product), 0) << "inactive";
  pgxp_suppress_end();
}

TEST_F(PgxpShadowTest, GteRegisterWritesAndCommandEnds) {
  pgxp_gte_push_sxy(5 * 65536, 6 * 65536, 1, pack(5, 6));
  // A plain write carries no fraction, so the shadow keeps the new value with flags 0 and the
  // pushed precision is gone.
  pgxp_gte_reg_written(14, pack(7, 8));
  const Shadow s2 = shadow(kGteData, 14), sp = shadow(kGteData, 15);
  EXPECT_EQ(s2.flags, 0);
  EXPECT_EQ(s2.value, static_cast<int>(pack(7, 8)));
  EXPECT_EQ(sp.value, static_cast<int>(pack(7, 8))) << "writing SXY2 also sets SXYP";
  // A write to SXYP pushes, so the former SXY2 moves down to SXY1, register 13.
  pgxp_gte_reg_written(15, pack(9, 9));
  EXPECT_EQ(shadow(kGteData, 13).value, static_cast<int>(pack(7, 8))) << "SXYP pushed the FIFO";
  PGXPMvmvaRecord rec{};
  rec.mx = 3;
  rec.mac[0] = 11;
  rec.ir[0] = 11;
  pgxp_gte_mvmva(&rec);
  // Register 9 is IR1 and 25 is MAC1. The command sets both shadows from its integer results.
  EXPECT_EQ(shadow(kGteData, 9).value, 11);
  EXPECT_EQ(shadow(kGteData, 25).value, 11);
  EXPECT_EQ(shadow(kGteData, 25).current, 1);
}

TEST_F(PgxpShadowTest, CpuModeMvmvaRedoesTheProductFromAPreciseVector) {
  // V0 = (10.5, 20.25, 0) through MTC2; RT = 1.0 on the diagonal; no
  // translation. MAC1 and IR1 get 10.5, which MFC2 and SW carry to RAM.
  pgxp_set_cpu_mode(1);
  const u32 v0 = pack(10, 20);
  pgxp_gte_push_sxy(10 * 65536 + 0x8000, 20 * 65536 + 0x4000, 0, v0);
  psx_pgxp_cop2(nullptr, word("mfc2_t0_sxy2"), v0, 0);
  // MTC2 must follow MFC2: the first puts the precise pair into t0, the second takes it on into
  // V0.
  psx_pgxp_cop2(nullptr, word("mtc2_t0_vxy0"), v0, 0);
  PGXPMvmvaRecord rec{};
  rec.mx = 0;
  rec.v = 0;
  rec.cv = 0;
  rec.shift = 12;
  // 4096 is 1.0 with a shift of 12, so the product returns the vector itself and a fraction in the
  // result can only come from the shadow of V0.
  for (int i = 0; i < 3; ++i) rec.matrix[i][i] = 4096;
  rec.vector[0] = 10;
  rec.vector[1] = 20;
  // These are the integer results of the command, which the redone product must fit.
  rec.mac[0] = rec.ir[0] = 10;
  rec.mac[1] = rec.ir[1] = 20;
  pgxp_gte_mvmva(&rec);
  psx_pgxp_cop2(nullptr, word("mfc2_t1_ir1"), 10, 0);
  psx_pgxp_store(nullptr, word("sw_t1_0_a0"), kAddr, 10);
  const Shadow s = shadow(kMemory, kAddr);
  EXPECT_EQ(s.flags, 3);
  EXPECT_EQ(s.x, 10 * 65536 + 0x8000);
  // Without CPU mode the same command leaves only plain shadows.
  pgxp_set_cpu_mode(0);
  pgxp_gte_mvmva(&rec);
  EXPECT_EQ(shadow(kGteData, 9).flags, 0);
}

// ---- Timeline -----------------------------------------------------------------------------
TEST_F(PgxpShadowTest, CheckpointJournalsAWordOnceAndRollsBackExactly) {
  const u32 w = pack(12, 13);
  seed_exact(kAddr, w, 12 * 65536 + 99, 13 * 65536 + 98, 5);
  // Gives t0 a shadow too, so the rollback is checked for a CPU register as well as for memory.
  psx_pgxp_cop2(nullptr, word("mfc2_t0_sxy2"), w, 0);
  const Shadow word_before = shadow(kMemory, kAddr), reg_before = shadow(kCpuReg, t0);
  const u32 generation = pgxp_test_generation();
  pgxp_checkpoint_begin();
  for (u32 i = 0; i < 100; ++i) psx_pgxp_store(nullptr, word("sw_t1_0_a0"), kAddr, i);
  // The first store saves the old shadow and the other 99 find it saved, so the journal does not
  // grow with the number of stores.
  EXPECT_EQ(pgxp_test_journal_length(), 1u);
  pgxp_checkpoint_begin();  // nested: only the outermost acts
  psx_pgxp_alu(nullptr, word("lui_t0_0x1234"), 0x12340000u, 0, 0);
  // Moves the generation on inside the checkpoint, so the rollback has to restore that number as
  // well as the changed entries.
  pgxp_invalidate_all();
  pgxp_checkpoint_rollback();
  // The inner rollback closes its level and restores nothing.
  EXPECT_NE(pgxp_test_generation(), generation);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(pgxp_test_generation(), generation);
  const Shadow word_after = shadow(kMemory, kAddr), reg_after = shadow(kCpuReg, t0);
  EXPECT_TRUE(same(word_before, word_after));
  EXPECT_TRUE(same(reg_before, reg_after));
  // The depth 5 adds 4 to the 3 for x and y, so the depth came back too.
  EXPECT_EQ(word_after.flags, 7);
  pgxp_checkpoint_rollback();  // unmatched: nothing
  EXPECT_EQ(pgxp_test_generation(), generation);
}

TEST_F(PgxpShadowTest, SuppressionsDeferInvalidationAndIgnoreAnUnmatchedEnd) {
  const u32 generation = pgxp_test_generation();
  // The depth stays at 0 instead of going negative, which would upset the next begin.
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_suppress_depth(), 0);
  EXPECT_EQ(pgxp_test_active(), 1);
  EXPECT_EQ(pgxp_test_generation(), generation);
  pgxp_suppress_begin();
  pgxp_suppress_begin();
  EXPECT_EQ(pgxp_test_active(), 0);
  // Within a suppression the request is remembered and carried out when the last level ends.
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), generation);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_generation(), generation) << "still inside the outer suppression";
  pgxp_suppress_end();
  // Exactly one step: the pending invalidation runs once, and ending the suppression adds none of
  // its own.
  EXPECT_EQ(pgxp_test_generation(), generation + 1);
  EXPECT_EQ(pgxp_test_active(), 1);
}

TEST_F(PgxpShadowTest, GenerationWrapZeroesTablesAndOverflowsAnOpenCheckpoint) {
  pgxp_test_set_generation(0xFFFFFFFFu);
  seed_exact(kAddr, 5, 5 * 65536, 0);
  psx_pgxp_cop2(nullptr, word("mfc2_t0_sxy2"), 5, 0);
  pgxp_invalidate_all();
  // The number goes from 0xFFFFFFFF to 1 and skips 0. The tables are zeroed on the way, since an
  // old entry stamped with a low number could otherwise count as current again.
  EXPECT_EQ(pgxp_test_generation(), 1u);
  const Shadow zeroed = shadow(kMemory, kAddr);
  EXPECT_EQ(zeroed.current, 0);
  EXPECT_EQ(zeroed.value, 0);
  EXPECT_EQ(shadow(kCpuReg, t0).value, 0);

  // Two steps below the wrap: the first invalidation reaches 0xFFFFFFFF and the second returns to
  // 1.
  pgxp_test_set_generation(0xFFFFFFFEu);
  seed_exact(kAddr, 5, 5 * 65536, 0);
  pgxp_checkpoint_begin();
  psx_pgxp_store(nullptr, word("sw_t1_0_a0"), kAddr, 6);
  pgxp_invalidate_all();
  pgxp_invalidate_all();  // wraps inside the checkpoint
  EXPECT_EQ(pgxp_test_generation(), 1u);
  pgxp_checkpoint_rollback();
  // Zeroing destroyed the entries the journal would have to bring back, so the rollback ends in a
  // fresh generation with no current shadow.
  EXPECT_NE(pgxp_test_generation(), 0xFFFFFFFEu) << "the rollback invalidated instead of restoring";
  EXPECT_EQ(shadow(kMemory, kAddr).current, 0);
}

TEST_F(PgxpShadowTest, SwitchChangesInvalidateAndTheFirstEnableAllocates) {
  PGXPStoreRecord* ring = nullptr;
  u32 size = 0;
  pgxp_store_ring(&ring, &size);
  // The fixture has already switched tracking on, so the ring is there with its full length.
  EXPECT_EQ(size, PGXP_STORE_RING_LEN);
  const u32 generation = pgxp_test_generation();
  // Setting a switch to the value it has must not retire shadows. A real change, below, costs one
  // generation each time.
  pgxp_set_enabled(1);  // no change
  EXPECT_EQ(pgxp_test_generation(), generation);
  pgxp_set_projection_tracking(1);
  EXPECT_EQ(pgxp_test_generation(), generation + 1);
  pgxp_set_enabled(0);
  EXPECT_EQ(pgxp_test_active(), 0);
  EXPECT_EQ(pgxp_test_generation(), generation + 2);
}

TEST_F(PgxpShadowTest, StoreRingRecordsShadowedStores) {
  int frame_counter = 42;
  u32 store_pc = 0x80012344;
  // The record takes its sources through these pointers to local variables, so they have to be
  // cleared before the test returns.
  pgxp_set_trace_sources(&store_pc, &frame_counter);
  seed_exact(kAddr, 5, 5 * 65536, 0);
  psx_pgxp_cop2(nullptr, word("mfc2_t0_sxy2"), 5, 0);
  PGXPStoreRecord* ring = nullptr;
  u32 size = 0;
  // Read after seeding, so the record checked below is the one made by the SW that follows.
  const u64 seq = pgxp_store_ring(&ring, &size);
  psx_pgxp_store(nullptr, word("sw_t0_0_a0"), kAddr, 5);
  ASSERT_EQ(pgxp_store_ring(&ring, &size), seq + 1);
  const PGXPStoreRecord& r = ring[seq % size];
  // 0x2B is the MIPS opcode of SW.
  EXPECT_EQ(r.kind, 0x2B);
  EXPECT_EQ(r.source1, 42u);
  EXPECT_EQ(r.source2, 0x80012344u);
  EXPECT_EQ(r.source_reg, t0);
  // These two describe the shadow of t0 at the time of the store, while flags and x below describe
  // what memory received.
  EXPECT_EQ(r.source_current, 1);
  EXPECT_EQ(r.source_flags, 3);
  EXPECT_EQ(r.flags, 3);
  EXPECT_EQ(r.x, 5 * 65536);
  pgxp_set_trace_sources(nullptr, nullptr);
}

TEST_F(PgxpShadowTest, TriangleRingAndCounters) {
  PGXPTriangleRecord rec{};
  rec.command = 0x20;
  // The pass and the sequence given by the caller are replaced when the record is stored; the
  // values 7 and 999 would show if they were kept.
  rec.pass = 7;
  rec.sequence = 999;
  PGXPTriangleRecord* ring = nullptr;
  u32 size = 0;
  const u32 next = pgxp_tri_ring(&ring, &size);
  const u64 total = pgxp_tri_ring_total();
  EXPECT_EQ(total % PGXP_TRI_RING_LEN, next);
  pgxp_checkpoint_begin();
  pgxp_note_triangle_detail(&rec);
  // The ring is not rolled back: both triangles stay in it. The one noted inside the checkpoint
  // has pass 1, the one after it pass 0.
  pgxp_checkpoint_rollback();
  pgxp_note_triangle_detail(&rec);
  EXPECT_EQ(pgxp_tri_ring(&ring, &size), (next + 2) % PGXP_TRI_RING_LEN);
  EXPECT_EQ(pgxp_tri_ring_total(), total + 2);
  EXPECT_EQ(ring[next].sequence, total);
  EXPECT_EQ(ring[next].pass, 1u);
  EXPECT_EQ(ring[next].command, 0x20u);
  EXPECT_EQ(ring[(next + 1) % PGXP_TRI_RING_LEN].sequence, total + 1);
  EXPECT_EQ(ring[(next + 1) % PGXP_TRI_RING_LEN].pass, 0u);
  const u64 t3 = stat(PGXP_STAT_TRIANGLES_PRECISE3), t12 = stat(PGXP_STAT_TRIANGLES_PRECISE12),
            t0c = stat(PGXP_STAT_TRIANGLES_PRECISE0);
  // 4 counts as fully precise, 1 and 2 share the middle counter, and -1 counts as not precise.
  pgxp_note_triangle(4);
  pgxp_note_triangle(2);
  pgxp_note_triangle(1);
  pgxp_note_triangle(-1);
  EXPECT_EQ(stat(PGXP_STAT_TRIANGLES_PRECISE3) - t3, 1u);
  EXPECT_EQ(stat(PGXP_STAT_TRIANGLES_PRECISE12) - t12, 2u);
  EXPECT_EQ(stat(PGXP_STAT_TRIANGLES_PRECISE0) - t0c, 1u);
  const u64 dis = stat(PGXP_STAT_NCLIP_DISAGREEMENTS), ovr = stat(PGXP_STAT_NCLIP_OVERRIDES);
  // Both calls count as a disagreement. The second argument adds an override when it is 1.
  pgxp_note_nclip(1, 0);
  pgxp_note_nclip(1, 1);
  EXPECT_EQ(stat(PGXP_STAT_NCLIP_DISAGREEMENTS) - dis, 2u);
  EXPECT_EQ(stat(PGXP_STAT_NCLIP_OVERRIDES) - ovr, 1u);
  // A null destination must be accepted.
  pgxp_get_stats(nullptr);
}

}  // namespace
