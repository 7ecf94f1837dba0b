// The geometry engine's enhancements through gte_execute: settings and their
// effect on projections, the render pose, the geometry-correction table with
// its timeline, and exact NCLIP signs from seeded precision shadows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/pgxp_test_support.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/render_pose.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "gte_state_compare.h"
#include "support/mips_assembler.h"
#include "state/netplay.h"

namespace {

using gte_test::xy;
// With the shift by 12, the identity rotation leaves IR1 equal to the vertex x, which the expected
// values in this file build on.
constexpr u32 SF = 1u << 19;

struct Projected {
  int sx, sy;
  u32 q;  // MAC0 with DQA 1, DQB 0
  // The packed register word itself, which the correction tests use as the lookup key.
  u32 sxy;
};

// Identity rotation, OFY 0, DQA 1 so MAC0 is the divide's q; V0 = (x, y, z)
// gives IR1 = x, SZ3 = z.
CPUState projection_cpu(int x, int y, int z, u32 h, s32 ofx, u32 r31 = 0) {
  // Builds a complete register set for each projection, so what carries over between two calls is
  // the global enhancement state and nothing in the CPU.
  CPUState c;
  std::memset(&c, 0, sizeof c);
  // The control register holds RT11 in the low half and RT12 in the high half. 0x1000 is therefore
  // 1.0 on the diagonal and 0 beside it.
  gte_write_ctrl(&c, GTE_C_RT11RT12, 0x1000);
  gte_write_ctrl(&c, GTE_C_RT22RT23, 0x1000);
  gte_write_ctrl(&c, GTE_C_RT33, 0x1000);
  gte_write_ctrl(&c, GTE_C_H, static_cast<s32>(h));
  gte_write_ctrl(&c, GTE_C_OFX, ofx);
  gte_write_ctrl(&c, GTE_C_DQA, 1);
  gte_write_data(&c, GTE_D_VXY0, xy(x, y));
  gte_write_data(&c, GTE_D_VZ0, static_cast<u32>(z));
  // The dome tests compare this return address with their site list. The default 0 is in none of
  // the lists used here.
  c.r[31] = r31;
  return c;
}

Projected project(int x, int y, int z, u32 h = 0x100, s32 ofx = 0, u32 r31 = 0) {
  CPUState c = projection_cpu(x, y, z, h, ofx, r31);
  gte_execute(&c, SF | GTE_OP_RTPS);
  const u32 w = c.gte_data[GTE_D_SXY2];
  // The casts to s16 restore the signs of the two packed halves: X is the low one and Y the high
  // one.
  return Projected{static_cast<s16>(w), static_cast<s16>(w >> 16), c.gte_data[GTE_D_MAC0], w};
}

// The squeezed screen X of IR1 = x with divide result q.
int squeezed(int x, u32 q, s64 l, s64 k) { return static_cast<int>((s64{x} * q * l / k) >> 16); }

// Common ground for the tests below. The settings are process-wide, so they are put back both
// before and after each test, and one test cannot change the projections of the next.
class GteEnhancementTest : public pgxp_test::PgxpFixture {
 protected:
  void SetUp() override {
    gte_test_reset_enhancements();
    gte_test_nclip_reset_records();
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_precise_nclip(0);
    PgxpFixture::SetUp();
    // Comes after the base SetUp so that this value is the one that holds. The NCLIP fixture
    // switches it on again afterwards.
    pgxp_set_enabled(0);  // the projection's console path unless a test asks
  }
  void TearDown() override {
    gte_test_reset_enhancements();
    gte_test_nclip_reset_records();
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_precise_nclip(0);
    // Tests that set the full-2D state do not undo it themselves, so it has to be cleared here.
    gpu_ws_set_full_2d(0);
    PgxpFixture::TearDown();
  }
};

// ---- Settings -------------------------------------------------------------------------

TEST_F(GteEnhancementTest, DisplayAspectGivesTheSqueeze) {
  // k / l is the aspect divided by 4:3 in lowest terms: 16:9 gives 48 / 36 = 4 / 3. X is
  // multiplied by l / k. A zero or negative side falls back to 1:1, which means no squeeze.
  const struct { int w, h, k, l; } rows[] = {
      {16, 9, 4, 3}, {4, 3, 1, 1}, {0, 9, 1, 1}, {16, -1, 1, 1}, {1, 1, 3, 4},
  };
  for (const auto& r : rows) {
    gte_set_display_aspect(r.w, r.h);
    int v[6];
    gte_test_ratios(v);
    EXPECT_EQ(v[0], r.k) << r.w << ":" << r.h;
    EXPECT_EQ(v[1], r.l) << r.w << ":" << r.h;
  }
}

TEST_F(GteEnhancementTest, SixteenByNineSqueezesTheProjection) {
  const Projected plain = project(400, 10, 0x400);
  gte_set_display_aspect(16, 9);
  const Projected wide = project(400, 10, 0x400);
  // The divide result must not move, since the squeeze acts on X after the divide. With q at a
  // quarter, X goes from 100 to 75 and Y stays.
  EXPECT_EQ(wide.q, plain.q);
  EXPECT_EQ(wide.sx, squeezed(400, plain.q, 3, 4));
  EXPECT_EQ(wide.sy, plain.sy);
}

TEST_F(GteEnhancementTest, AFramePresentedAtNative43IsNotSqueezed) {
  gte_set_display_aspect(16, 9);
  gpu_ws_configure(16, 9, 0, 0, 1);
  ASSERT_EQ(gpu_ws_present_native_43(), 1);
  const Projected native = project(400, 10, 0x400);
  // The 16:9 aspect is still set at this point. The 4:3 presentation alone suspends the squeeze,
  // and the next step shows that it returns with the same setting.
  EXPECT_EQ(native.sx, squeezed(400, native.q, 1, 1));
  gpu_ws_set_full_2d(1);
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  EXPECT_EQ(project(400, 10, 0x400).sx, squeezed(400, native.q, 3, 4));
}

TEST_F(GteEnhancementTest, FieldOfViewScalesH) {
  // H becomes 0x100 * 1000 / 1250 = 204.8, cut to 204 = 0xCC. The second projection uses that H
  // unscaled and must match in both the quotient and the screen word.
  gte_set_fov_scale(1000, 1250);
  const Projected scaled = project(300, 40, 0x180, 0x100);
  gte_set_fov_scale(1, 1);
  const Projected at_cc = project(300, 40, 0x180, 0xCC);
  EXPECT_EQ(scaled.q, at_cc.q);
  EXPECT_EQ(scaled.sxy, at_cc.sxy);

  // H' bounds: 1 below, 0xFFFF above; H 0 stays 0.
  const struct { int num, den; u32 h, same_as; } rows[] = {
      {1, 1000, 0x100, 1}, {1000, 1, 0xFFFF, 0xFFFF}, {1000, 1, 0x200, 0xFFFF}, {1000, 1250, 0, 0},
  };
  // The wanted value is taken at scale 1:1, so the scale must be reset at the top of each pass. In
  // the first row 256 / 1000 would cut to 0 and is raised to 1; in the third 512000 is held at
  // 0xFFFF.
  for (const auto& r : rows) {
    gte_set_fov_scale(1, 1);
    const Projected want = project(300, 40, 0x7000, r.same_as);
    gte_set_fov_scale(r.num, r.den);
    const Projected got = project(300, 40, 0x7000, r.h);
    EXPECT_EQ(got.q, want.q) << r.num << ":" << r.den << " H " << r.h;
  }
}

TEST_F(GteEnhancementTest, NetplayKeepsHUnscaledWithOneNotice) {
  const Projected plain = project(300, 40, 0x180, 0x100);
  gte_set_fov_scale(1000, 1250);
  g_psx_netplay_active = 1;
  // Capture has to start before the first projection, as that is the one that prints. The second
  // projection then proves that the notice is not repeated.
  testing::internal::CaptureStderr();
  const Projected first = project(300, 40, 0x180, 0x100);
  const Projected second = project(300, 40, 0x180, 0x100);
  const std::string err = testing::internal::GetCapturedStderr();
  // Cleared before the checks, because the flag is a global that would switch off the H scale in
  // later tests too.
  g_psx_netplay_active = 0;
  EXPECT_EQ(first.q, plain.q);
  EXPECT_EQ(second.q, plain.q);
  EXPECT_EQ(err, "trelvan: fov_scale ignored while netplay is active\n");
}

TEST_F(GteEnhancementTest, DomeRatioAndSites) {
  // The dome ratio is kept unreduced: 16 * 3 = 48 and 9 * 4 = 36. It works against the squeeze,
  // multiplying X by 48 / 36. A zero width gives 1:1.
  const struct { int on, w, h, k, l; } rows[] = {{1, 4, 3, 1, 1}, {1, 16, 9, 36, 48}, {1, 0, 9, 1, 1}};
  for (const auto& r : rows) {
    gte_ws_set_dome_expand(r.on, r.w, r.h);
    int v[6];
    gte_test_ratios(v);
    EXPECT_EQ(v[4], r.k);
    EXPECT_EQ(v[5], r.l);
  }
  // A listed site takes the dome path (far X widened by 48/36) where a
  // widened projection elsewhere is squeezed; only the first 32 are kept.
  u32 sites[40];
  for (u32 i = 0; i < 40; ++i) sites[i] = 0x80010000 + 8 * i;
  gte_ws_set_dome_expand(1, 16, 9);
  gte_set_display_aspect(16, 9);
  gte_ws_configure_dome_sites(sites, 40);
  // Runs with return address 0, which is not a listed site, and serves as the source of q for the
  // expected values.
  const Projected base = project(200, 0, 1000);
  // Index 31 is the last one kept and index 32 the first one dropped. The same vertex comes out at
  // X 68 on the dome path and at 38 when squeezed.
  const Projected site31 = project(200, 0, 1000, 0x100, 0, sites[31]);
  const Projected site32 = project(200, 0, 1000, 0x100, 0, sites[32]);
  EXPECT_EQ(site31.sx, squeezed(200, base.q, 48, 36));
  EXPECT_EQ(site32.sx, squeezed(200, base.q, 3, 4));
  // A negative count empties the list, so even the first site is squeezed again.
  gte_ws_configure_dome_sites(sites, -1);
  EXPECT_EQ(project(200, 0, 1000, 0x100, 0, sites[0]).sx, squeezed(200, base.q, 3, 4));

  // The probe files dome-path projections under their site.
  gte_ws_configure_dome_sites(sites, 1);
  gte_dome_probe(1, 900);
  project(200, 0, 1000, 0x100, 0, sites[0]);
  project(200, 0, 1200, 0x100, 0, sites[0]);
  int site = 0, largest = 0;
  u32 hits = 0;
  ASSERT_EQ(gte_dome_probe_dump(&site, &hits, &largest, 48), 1);
  // The probe stores the site without its segment bits, so the expected key is masked in the same
  // way.
  EXPECT_EQ(static_cast<u32>(site), sites[0] & 0x1FFFFFFF);
  EXPECT_EQ(hits, 2u);
  // Of the two depths 1000 and 1200 projected from this site, the larger is reported, with both
  // counted as hits.
  EXPECT_EQ(largest, 1200);
}

TEST_F(GteEnhancementTest, NearOnlySqueezeStopsAtTheFarThreshold) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  ASSERT_EQ(gte_ws_get_far_threshold(), 900);
  // The threshold itself counts as far: depth 899 is squeezed and depth 900 keeps its full width.
  const Projected near = project(400, 0, 899);
  const Projected far = project(400, 0, 900);
  EXPECT_EQ(near.sx, squeezed(400, near.q, 3, 4));
  EXPECT_EQ(far.sx, squeezed(400, far.q, 1, 1));
  u32 smallest = 0, far_count = 0;
  int largest = 0, count = 0;
  gte_ws_get_sz_stats(&smallest, &largest, &count, &far_count);
  EXPECT_EQ(smallest, 899u);
  EXPECT_EQ(largest, 900);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(far_count, 1u);
  // Reading the statistics also clears them, so a second read reports 0 for both. The null
  // pointers show that a caller may skip values it does not need.
  gte_ws_get_sz_stats(&smallest, nullptr, &count, nullptr);
  EXPECT_EQ(smallest, 0u);
  EXPECT_EQ(count, 0);
}

TEST_F(GteEnhancementTest, RenderPoseTranslatesRotatesAndOverrides) {
  PSXRenderPose pose{};
  // The size is filled in before the pose is handed over. The rotation uses 4096 for 1.0, like the
  // matrix registers.
  pose.struct_size = sizeof pose;
  for (int i = 0; i < 3; ++i) pose.rotation[i][i] = 4096;
  pose.translation[0] = 30;
  pose.translation[2] = 0x100;
  gte_render_pose_set(&pose);
  // The pose acts on the vertex before the projection: (100 + 30, 20, 0x300 + 0x100) is the same
  // point as (130, 20, 0x400) without a pose.
  const Projected posed = project(100, 20, 0x300);
  // Removes the pose; otherwise the reference projection would be moved as well.
  gte_test_reset_enhancements();
  const Projected moved = project(130, 20, 0x400);
  EXPECT_EQ(posed.sxy, moved.sxy);
  EXPECT_EQ(posed.q, moved.q);

  // A quarter turn: X' = -Y, Y' = X.
  pose.translation[0] = pose.translation[2] = 0;
  std::memset(pose.rotation, 0, sizeof pose.rotation);
  pose.rotation[0][1] = -4096;
  pose.rotation[1][0] = 4096;
  pose.rotation[2][2] = 4096;
  gte_render_pose_set(&pose);
  const Projected turned = project(100, 0, 0x400);
  // Starts with ones so that the 0 read back must have been written by the call.
  s32 view[3] = {1, 1, 1};
  gte_render_view_get(view);
  EXPECT_EQ(view[0], 0);
  gte_test_reset_enhancements();
  EXPECT_EQ(turned.sxy, project(0, 100, 0x400).sxy);

  // Projection override: SX = IR1 * width / SZ3 + OFX + offset x.
  PSXRenderPose over{};
  over.projection_mode = 1;
  // The viewport size and the offsets carry 16 fraction bits. X is 100 * 256 / 0x400 = 25 plus OFX
  // 10 plus offset 5, and Y is 40 * 256 / 0x400 = 10.
  over.viewport_w = 256 << 16;
  over.viewport_h = 256 << 16;
  over.offset_x = 5 << 16;
  gte_render_pose_set(&over);
  const Projected o = project(100, 40, 0x400, 0x100, 10 << 16);
  EXPECT_EQ(o.sx, 25 + 10 + 5);
  EXPECT_EQ(o.sy, 10);
  PSXRenderPose back{};
  gte_render_pose_get(&back);
  EXPECT_EQ(back.offset_x, 5 << 16);
}

// ---- Geometry-correction table ---------------------------------------------------------

class GteCorrectionTest : public GteEnhancementTest {
 protected:
  void SetUp() override {
    GteEnhancementTest::SetUp();
    // Must follow the base SetUp, which resets the enhancements.
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
  }
  // H = SZ3 = 0x100 gives q = 0x10000: SX sum = x << 16 + OFX.
  Projected at(int x, int y, s32 ofx) { return project(x, y, 0x100, 0x100, ofx); }
  int lookup(u32 sxy, int* x = nullptr) {
    int lx = 0, ly = 0;
    const int r = gte_geometry_correction_lookup(sxy, &lx, &ly);
    if (x) *x = lx;
    return r;
  }
};

TEST_F(GteCorrectionTest, RemembersTheSumsAwayFromTheClamp) {
  // The limits are 1023 and -1024. A coordinate equal to a limit may be a clamped one: 1023 and
  // 1500 give the same screen word, so neither is stored.
  const struct { int x, y; bool written; } rows[] = {
      {1022, 5, true}, {1023, 5, false}, {1500, 5, false}, {-1023, 5, true}, {-1024, 5, false},
      {5, 1022, true}, {5, 1023, false}, {5, -1023, true}, {5, -1024, false},
  };
  for (const auto& r : rows) {
    // Makes older entries stale, so a row that expects no entry cannot find one left by an earlier
    // row.
    gte_precision_timeline_invalidate();
    const Projected p = at(r.x, r.y, 0x8000);
    int x = 0, y = 0;
    // Uses the probe variant, which leaves the counters alone. The check for 0 lookups at the end
    // of the test relies on that.
    EXPECT_EQ(gte_geometry_correction_lookup_probe(p.sxy, &x, &y), r.written ? 1 : 0) << r.x << "," << r.y;
    if (r.written) {
      // The table returns the sum with its fraction: the half pixel from OFX is missing in the
      // screen word but present here.
      EXPECT_EQ(x, (r.x << 16) + 0x8000);
      EXPECT_EQ(y, r.y << 16);
    }
  }
  EXPECT_EQ(lookup(xy(2000, 0)), 0);  // outside the table: not even counted
  int lookups = -1;
  gte_geometry_correction_stats(&lookups, nullptr, nullptr, nullptr);
  EXPECT_EQ(lookups, 0);
}

TEST_F(GteCorrectionTest, ConflictFailsUntilTheGenerationAdvances) {
  const Projected a = at(10, 10, 0x4000);
  // The same screen word (10, 10) now stands for two different sums, 10.25 and 10.5. The table
  // cannot tell which one is meant, so the lookup has to fail.
  at(10, 10, 0x8000);
  EXPECT_EQ(lookup(a.sxy), 0);
  int lookups = 0, hits = 0, stale = 0, conflicts = 0;
  gte_geometry_correction_stats(&lookups, &hits, &stale, &conflicts);
  EXPECT_EQ(conflicts, 1);
  gte_precision_timeline_invalidate();
  EXPECT_EQ(lookup(a.sxy), 0);
  // In the new generation this is the first write to the cell, so the old sum no longer counts as
  // a conflict.
  at(10, 10, 0x8000);
  int x = 0;
  EXPECT_EQ(lookup(a.sxy, &x), 1);
  EXPECT_EQ(x, (10 << 16) + 0x8000);
  gte_geometry_correction_stats(&lookups, &hits, &stale, &conflicts);
  // Three lookups: the conflict, the stale entry after the invalidation and the hit. The conflict
  // counts as a lookup but not as stale.
  EXPECT_EQ(lookups, 3);
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(stale, 1);
  EXPECT_EQ(gte_geometry_correction_hits(), 1);
}

TEST_F(GteCorrectionTest, InvalidationInsideASpeculativeSectionWaitsForItsEnd) {
  const Projected a = at(20, 20, 0x4000);
  const u32 generation = gte_test_gc_generation();
  gte_precision_speculative_begin();
  EXPECT_EQ(lookup(a.sxy), 0);  // no lookups inside the section
  // The request is remembered and carried out at the end of the section. Until then the generation
  // has to stay as it is.
  gte_precision_timeline_invalidate();
  at(30, 30, 0x4000);  // nor table writes
  EXPECT_EQ(gte_test_gc_generation(), generation);
  gte_precision_speculative_end();
  EXPECT_NE(gte_test_gc_generation(), generation);
  EXPECT_EQ(lookup(a.sxy), 0);
  EXPECT_EQ(lookup(xy(30, 30)), 0);
}

TEST_F(GteCorrectionTest, RollbackRestoresCellsAndGeneration) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "journal refused" : "journal kept");
    // The first pass leaves entries and settings behind. The reset also requires the correction to
    // be switched on again.
    gte_test_reset_enhancements();
    gte_geometry_correction_set(1);
    gte_test_refuse_journal_growth(refused);
    const Projected a = at(40, 40, 0x4000);
    const u32 generation = gte_test_gc_generation();
    gte_precision_checkpoint_begin();
    // Makes the first entry stale, so the write that follows replaces it instead of conflicting
    // with it.
    gte_precision_timeline_invalidate();
    at(40, 40, 0x8000);
    int x = 0;
    ASSERT_EQ(lookup(a.sxy, &x), 1);
    EXPECT_EQ(x, (40 << 16) + 0x8000);
    gte_precision_checkpoint_rollback();
    if (refused) {
      // Without a journal the old cells cannot be put back. The invalidation already used
      // generation + 1, so the rollback has to go past it; otherwise entries written after the
      // checkpoint would still look current.
      EXPECT_GT(gte_test_gc_generation(), generation + 1);
      EXPECT_EQ(lookup(a.sxy), 0);
    } else {
      EXPECT_EQ(gte_test_gc_generation(), generation);
      ASSERT_EQ(lookup(a.sxy, &x), 1);
      EXPECT_EQ(x, (40 << 16) + 0x4000);
    }
  }
}

TEST_F(GteCorrectionTest, GenerationWrapZeroesTheTable) {
  // The entry is stamped with generation 1, the same number that comes up again after the wrap. If
  // the table were not zeroed, this old entry would then pass as current.
  gte_test_gc_set_generation(1);
  const Projected a = at(50, 50, 0x4000);
  gte_test_gc_set_generation(0xFFFFFFFF);
  gte_precision_timeline_invalidate();
  EXPECT_EQ(gte_test_gc_generation(), 1u);
  EXPECT_EQ(lookup(a.sxy), 0);
}

TEST_F(GteCorrectionTest, ReplayAndPositionFallbackOffWriteNothing) {
  // The return value 1 confirms that the replay section was entered; otherwise the projection
  // would write and the lookup below would test nothing.
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  const Projected a = at(60, 60, 0x4000);
  gte_replay_side_effects_end();
  EXPECT_EQ(lookup(a.sxy), 0);
  // Outside the replay the same projection would write again, so this setting alone now prevents
  // it.
  pgxp_set_position_fallback(0);
  at(60, 60, 0x4000);
  EXPECT_EQ(lookup(a.sxy), 0);
}

// ---- Exact NCLIP ----------------------------------------------------------------------

class GteNclipTest : public GteEnhancementTest {
 protected:
  void SetUp() override {
    GteEnhancementTest::SetUp();
    // The base SetUp switched the precision shadows off, and the exact signs are computed from
    // them.
    pgxp_set_enabled(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);  // a frame that widens
    gpu_ws_set_precise_nclip(1);
    ASSERT_EQ(gpu_ws_precise_nclip_enabled(), 1);
  }
  struct Vertex {
    int sx, sy;
    s32 x, y;  // precise 16.16
    u16 sz;
  };
  // Seeds the three SXY registers and their shadows, then runs NCLIP.
  s32 nclip(const Vertex (&v)[3], u32 h = 0x100) {
    // The registers live in the fixture, so a test can change one shadow and execute NCLIP again
    // on the same state.
    std::memset(&c, 0, sizeof c);
    gte_write_ctrl(&c, GTE_C_H, static_cast<s32>(h));
    for (u32 i = 0; i < 3; ++i) {
      const u32 w = xy(v[i].sx, v[i].sy);
      gte_write_data(&c, GTE_D_SXY0 + i, w);
      // The depth FIFO has four entries and the screen FIFO three, so vertex i belongs to SZ1 + i.
      gte_write_data(&c, GTE_D_SZ1 + i, v[i].sz);
      // The shadow is seeded with the same word as the register. A shadow whose word differs is
      // not used, which the exact-sign test checks on purpose.
      pgxp_test_seed_gte_sxy(i, w, v[i].x, v[i].y, v[i].sz, 1);
    }
    gte_execute(&c, GTE_OP_NCLIP);
    return static_cast<s32>(c.gte_data[GTE_D_MAC0]);
  }
  CPUState c;
};

constexpr s32 F(int i) { return i << 16; }

TEST_F(GteNclipTest, ExactSignOfAFlatIntegerTriangle) {
  // On integers the three points lie on a line and MAC0 is 0. The precise Y of the third is 0.25,
  // so the exact cross product is 10 * 0.25 = 2.5 and its sign is positive.
  const Vertex v[3] = {{0, 0, F(0), F(0), 500}, {10, 0, F(10), F(0), 500}, {20, 0, F(20), 0x4000, 500}};
  const s32 mac0 = nclip(v);
  ASSERT_EQ(mac0, 0);
  EXPECT_EQ(gte_nclip_exact_sign(0, 0x80012340), 1);
  EXPECT_EQ(gte_nclip_exact_sign(5, 0x80012340), 1);
  // A value that already has a sign keeps it; the exact sign decides for 0.
  EXPECT_EQ(gte_nclip_exact_sign(-5, 0x80012340), -1);
  u64 computed = 0, unavailable = 0, differing = 0;
  gte_nclip_precise_stats(&computed, &unavailable, &differing);
  EXPECT_EQ(computed, 1u);
  EXPECT_EQ(unavailable, 0u);
  // Counted once when NCLIP runs, because the exact sign is positive where MAC0 is 0. The three
  // sign queries do not add to it.
  EXPECT_EQ(differing, 1u);
  GteNclipStat st[4];
  ASSERT_EQ(gte_nclip_site_stats(st, 4), 1);
  EXPECT_EQ(st[0].key, 0x80012340u);
  EXPECT_EQ(st[0].count, 3u);
  EXPECT_EQ(st[0].a, 1u);
  EXPECT_EQ(st[0].b, 2u);
  EXPECT_EQ(gte_nclip_site_stats(st, 0), 0);
  ASSERT_EQ(gte_nclip_func_stats(st, 4), 1);
  EXPECT_EQ(st[0].a, 1u);

  gte_nclip_exact_set_enabled(0);
  EXPECT_EQ(gte_nclip_exact_sign(0, 1), 0);
  // Switched on again first, so that the 0 after the invalidation is due to the invalidation.
  gte_nclip_exact_set_enabled(1);
  gte_precision_timeline_invalidate();
  EXPECT_EQ(gte_nclip_exact_sign(0, 1), 0);

  // A shadow whose word differs from the register: no exact sign.
  pgxp_test_seed_gte_sxy(2, xy(21, 0), F(20), 0x4000, 500, 1);
  gte_execute(&c, GTE_OP_NCLIP);
  EXPECT_EQ(gte_nclip_exact_sign(0, 1), 0);
  gte_nclip_precise_stats(nullptr, &unavailable, nullptr);
  EXPECT_EQ(unavailable, 1u);
}

TEST_F(GteNclipTest, NativeWideFlag) {
  const s32 beyond = F(1030) + 0x8000;
  // A native-wide sign needs a vertex whose precise X lies beyond the 0x3FF clamp, with the depths
  // at H / 2 or more and the precise Y in agreement with the register. H is 0x100, so 127 fails
  // and 128 passes.
  const struct { const char* name; Vertex v[3]; int want; } rows[] = {
      {"one vertex beyond the right clamp", {{0x3FF, 10, beyond, F(10), 500}, {0, 0, F(0), F(0), 500}, {0, 20, F(0), F(20), 500}}, 1},
      {"nothing beyond the clamp", {{0x3FE, 10, F(0x3FE), F(10), 500}, {0, 0, F(0), F(0), 500}, {0, 20, F(0), F(20), 500}}, 0},
      {"a vertex nearer than H/2", {{0x3FF, 10, beyond, F(10), 500}, {0, 0, F(0), F(0), 127}, {0, 20, F(0), F(20), 500}}, 0},
      {"a vertex at H/2", {{0x3FF, 10, beyond, F(10), 500}, {0, 0, F(0), F(0), 128}, {0, 20, F(0), F(20), 500}}, 1},
      {"a vertex whose y disagrees", {{0x3FF, 10, beyond, F(11), 500}, {0, 0, F(0), F(0), 500}, {0, 20, F(0), F(20), 500}}, 0},
  };
  for (const auto& r : rows) {
    const s32 mac0 = nclip(r.v);
    int sign = 0;
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &sign), r.want) << r.name;
    if (r.want) {
      EXPECT_EQ(sign, -1) << r.name;
      // The sign belongs to one MAC0 value, so a different value gets none.
      EXPECT_EQ(gte_nclip_native_wide_sign(mac0 + 1, &sign), 0) << r.name;
      // A second NCLIP moves the first one into the place that the previous-sign query reads.
      nclip(r.v);
      EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &sign), 1) << r.name;
      gte_precision_timeline_invalidate();
      EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &sign), 0) << r.name;
    }
  }
}

TEST_F(GteNclipTest, CullingOverrideRoundsTheHighWord) {
  gte_geometry_correction_set(1);
  pgxp_set_culling(1);
  // The high word of C is 0 for 0.25 and 0.125, and rounding does not lift it. The expected 1
  // shows that a positive sign is not lost to rounding.
  const struct { s32 y2; s32 want; } rows[] = {
      {0x4000, 1},   // C = 0.25 * 2^32 * 1 < 2^31
      {0x2000, 1},
  };
  for (const auto& r : rows) {
    const Vertex v[3] = {{0, 0, F(0), F(0), 500}, {1, 0, F(1), F(0), 500}, {2, 0, F(2), r.y2, 500}};
    EXPECT_EQ(nclip(v), r.want);
  }
  // C = 10 * 0.25 * 2^32: (2.5 + 0.5) rounds to 3.
  const Vertex big[3] = {{0, 0, F(0), F(0), 500}, {10, 0, F(10), F(0), 500}, {20, 0, F(20), 0x4000, 500}};
  EXPECT_EQ(nclip(big), 3);
  pgxp_set_culling(0);
  EXPECT_EQ(nclip(big), 0);  // counted, not overridden
}

TEST_F(GteNclipTest, TheTwoHundredFiftySeventhSiteOverflows) {
  // Fills the table with 256 distinct keys. The buffer of 300 below is larger than that, so the
  // 256 returned is the limit of the table and not of the buffer.
  for (u32 site = 0; site < 256; ++site) gte_nclip_exact_sign(1, 0x80000000 + site * 4);
  EXPECT_EQ(gte_test_nclip_overflow(0), 0u);
  gte_nclip_exact_sign(1, 0x80000000 + 256 * 4);
  EXPECT_EQ(gte_test_nclip_overflow(0), 1u);
  GteNclipStat st[300];
  EXPECT_EQ(gte_nclip_site_stats(st, 300), 256);
  gte_nclip_stats_reset();
  EXPECT_EQ(gte_nclip_site_stats(st, 300), 0);
  EXPECT_EQ(gte_test_nclip_overflow(0), 0u);
}

// ---- Native-wide NCLIP rescue at listed branches ------------------------------------------
struct NclipBranch {
  const char* as;
  // The low half is the branch offset in words, counted from the delay slot, so 1 skips just the
  // instruction after it.
  u32 word;
};
// Each branches past its delay slot (as the cross assembler writes them).
const NclipBranch kBltz = {"bltz $v0,1f", 0x04400001}, kBgez = {"bgez $v0,1f", 0x04410001},
                  kBlez = {"blez $v0,1f", 0x18400001}, kBgtz = {"bgtz $v0,1f", 0x1C400001};

TEST(NclipBranchWords, TableWordsMatchTheCrossAssembler) {
  const NclipBranch rows[] = {kBltz, kBgez, kBlez, kBgtz};
  for (const NclipBranch& r : rows) {
    std::string error;
    const std::vector<uint32_t> w = mips_as::assemble({r.as, "nop", "1: nop"}, error);
    // Stops the test if nothing was assembled, since the next line reads the first word.
    ASSERT_GE(w.size(), 1u) << error;
    EXPECT_EQ(w[0], r.word) << r.as;
  }
}

class NativeWideNclipTest : public GteNclipTest {
 protected:
  void TearDown() override {
    // The site list is global, so it is emptied before the base fixture restores the rest.
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    GteNclipTest::TearDown();
  }
  // One vertex beyond the right clamp: the exact sign is -1.
  s32 wide_nclip() {
    const s32 beyond = F(1030) + 0x8000;
    const Vertex v[3] = {{0x3FF, 10, beyond, F(10), 500}, {0, 0, F(0), F(0), 500}, {0, 20, F(0), F(20), 500}};
    return nclip(v);
  }
};

TEST_F(NativeWideNclipTest, TheExactSignOverturnsADisagreeingDecision) {
  const u32 pcs[] = {0x80070000, 0x80070010, 0x80070020, 0x80070030};
  // The order matches pcs and precise below: entry i of each array describes the same branch.
  const u32 words[] = {kBgtz.word, kBlez.word, kBgez.word, kBltz.word};
  psx_mod_set_native_wide_nclip_sites(pcs, words, 4);
  // With sign -1: BGTZ not taken, BLEZ taken, BGEZ not taken, BLTZ taken.
  const int precise[] = {0, 1, 0, 1};
  // MAC0 is negative too, so the guest would decide correctly by itself. The loop passes in a
  // wrong decision to force the rescue.
  const s32 mac0 = wide_nclip();
  int sign = 0;
  ASSERT_EQ(gte_nclip_native_wide_sign(mac0, &sign), 1);
  ASSERT_EQ(sign, -1);
  u64 rescues = gpu_ws_native_wide_nclip_rescues();
  EXPECT_EQ(rescues, 0u);
  for (int i = 0; i < 4; i++) {
    // Disagreeing: overturned and counted.
    EXPECT_EQ(psx_ws_nclip_branch(pcs[i], words[i], mac0, !precise[i]), precise[i]) << i;
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), ++rescues);
    // Agreeing: left alone.
    EXPECT_EQ(psx_ws_nclip_branch(pcs[i] & 0x1FFFFFFF, words[i], mac0, precise[i]), precise[i]) << i;
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), rescues);
  }
  // No sign for another value, an unlisted branch, or another word: the guest's.
  EXPECT_EQ(psx_ws_nclip_branch(pcs[0], words[0], mac0 + 1, 1), 1);
  EXPECT_EQ(psx_ws_nclip_branch(pcs[0] + 4, words[0], mac0, 1), 1);
  EXPECT_EQ(psx_ws_nclip_branch(pcs[0], words[1], mac0, 1), 1);
  EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), rescues);
  // Without a margin nothing is rescued.
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_nclip_branch(pcs[0], words[0], mac0, 1), 1);
  // -1 takes the override away again.
  gpu_ws_set_margin_override(-1);
  // Replacing the list resets the count.
  psx_mod_set_native_wide_nclip_sites(pcs, words, 4);
  EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
}

TEST_F(NativeWideNclipTest, TheUsePreviousFlagReadsTheNclipBeforeTheLast) {
  const u32 pc = 0x80070000;
  psx_mod_set_native_wide_nclip_sites(&pc, &kBltz.word, 1);
  const s32 mac0 = wide_nclip();
  // This triangle lies inside the screen, so its NCLIP leaves no native-wide sign, and the wide
  // one before it becomes the previous record.
  const Vertex flat[3] = {{0, 0, F(0), F(0), 500}, {10, 0, F(10), F(0), 500}, {0, 10, F(0), F(10), 500}};
  const s32 later = nclip(flat);  // the last NCLIP has no native-wide sign
  EXPECT_EQ(psx_ws_nclip_branch(pc, kBltz.word, mac0, 0), 0);
  psx_mod_set_native_wide_nclip_previous_site(pc, kBltz.word);
  // The previous sign is -1, so BLTZ counts as taken. The check after this one passes the later
  // value, which does not belong to the previous record, and the guest's decision stands.
  EXPECT_EQ(psx_ws_nclip_branch(pc, kBltz.word, mac0, 0), 1);
  EXPECT_EQ(psx_ws_nclip_branch(pc, kBltz.word, later, 0), 0);
}

using NativeWideNclipDeathTest = NativeWideNclipTest;
TEST_F(NativeWideNclipDeathTest, BrokenContractsEndTheProcess) {
  // In this style each death check starts the test program anew and runs the test up to that
  // statement, so the steps before it are repeated in the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const u32 pc = 0x80070000;
  // Words close to the accepted ones: another opcode, the linking form of BLTZ, and BLEZ with a
  // register field that has to be 0.
  const u32 not_branches[] = {0x24820001 /* addiu */, 0x04500001 /* bltzal */, 0x18410001 /* blez, rt 1 */};
  for (u32 w : not_branches) EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(&pc, &w, 1), "not BLTZ") << w;
  std::vector<u32> pcs(257, pc), words(257, kBltz.word);
  EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(pcs.data(), words.data(), 257), "count 257");
  // Also puts the pair of pc and BLTZ into the list that the next checks compare with. The
  // identical entries are accepted.
  psx_mod_set_native_wide_nclip_sites(pcs.data(), words.data(), 256);  // the last count accepted
  // A site is known by address and word together: first the word differs, then the address. The
  // matching pair at the end returns normally.
  EXPECT_DEATH(psx_mod_set_native_wide_nclip_previous_site(pc, kBgez.word), "unknown native-wide NCLIP site");
  EXPECT_DEATH(psx_mod_set_native_wide_nclip_previous_site(pc + 4, kBltz.word), "unknown native-wide NCLIP site");
  psx_mod_set_native_wide_nclip_previous_site(pc | 0x80000000u, kBltz.word);
}

}  // namespace
