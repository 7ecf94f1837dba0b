// Dirty marking of primitives and the five-plane clip of projected triangles.
// Pure bookkeeping: no GL context is needed.
#include "render_gl/gl_prim_marks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_state.h"

namespace {

// Checks the bookkeeping done for a drawn primitive and the clipping of projected triangles,
// without touching GL. The marking tests share the global renderer state: they reset it, set the
// draw area and mode flags, call the marker once, then read back tiles, rectangles and counters.
// The newest coherence record is compared with the box before it is limited to VRAM. The clip test
// uses no fixture, since it passes vertices in and inspects the returned polygon.
class GlPrimMarks : public testing::Test {
 protected:
  void SetUp() override {
    g_gl = GlRenderer{};
    g_gl.live = 1;  // GL authoritative; nothing here touches GL
  }
  void TearDown() override { g_gl = GlRenderer{}; }
  GlCohRecord last_record() {
    GlCohRecord r{};
    EXPECT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &r), 1);
    return r;
  }
};

TEST_F(GlPrimMarks, MarksTheClippedBoxAndRecordsTheUnclippedOne) {
  struct Row {
    const char* what;
    int left, top, right, bottom;  // draw area
    int precise, scale;
    s32 xs[3], ys[3];
    // Vertices to read from the arrays. The line row passes 2, so its zero-filled third entry must
    // be ignored; reading it would pull the box's left and top to 0.
    int n;
    // One bit per 16-pixel column: x 1000 to 1023 covers columns 62 and 63.
    u64 tiles_row0;    // dirty tile bits of tile row 0 afterwards
    GlRect pack;       // expected pack rectangle
    // Limited to the draw area but not to VRAM, so it can be negative, or inverted when nothing is
    // visible: box 10..30 against left edge 100 gives x0 = 100, x1 = 30.
    s16 record[4];     // kind-5 record
    int stencil_dirty; // stencil-dirty rectangle valid afterwards
  };
  const Row rows[] = {
      {"line clipped by the draw area", 0, 0, 15, 511, 0, 1, {10, 20}, {10, 10}, 2, 1ull,
       {1, 10, 10, 15, 10}, {10, 10, 15, 10}, 0},
      {"precise max x 1023 stays 1023", 0, 0, 1023, 511, 1, 2, {1000, 1023, 1010}, {0, 5, 9}, 3,
       (1ull << 62) | (1ull << 63), {1, 1000, 0, 1023, 10}, {1000, 0, 1023, 10}, 1},
      {"precise grows by one", 0, 0, 1023, 511, 1, 1, {0, 15, 3}, {0, 0, 15}, 3, 3ull,
       {1, 0, 0, 16, 16}, {0, 0, 16, 16}, 0},
      {"left of the draw area", 100, 0, 200, 511, 0, 2, {10, 20, 30}, {0, 5, 9}, 3, 0ull,
       {0, 0, 0, 0, 0}, {100, 0, 30, 9}, 0},
      {"negative coordinates reach the record only", -50, -50, 1023, 511, 0, 1, {-20, 5, -3},
       {-8, 3, 3}, 3, 1ull, {1, 0, 0, 5, 3}, {-20, -8, 5, 3}, 0},
  };
  for (const Row& r : rows) {
    // Starting each row from empty state makes the rectangles below describe this one primitive,
    // not a union with earlier rows.
    g_gl = GlRenderer{};
    g_gl.live = 1;
    g_gl.scale = r.scale;
    g_gl.precise = static_cast<u8>(r.precise);
    g_gl.draw_left = r.left, g_gl.draw_top = r.top, g_gl.draw_right = r.right, g_gl.draw_bottom = r.bottom;
    // The statistics live outside g_gl and survive the reset above, so the row compares
    // increments.
    const u64 marks = g_gl_draw_stats.dirty_marks, prims = g_gl_draw_stats.prims_marked;
    mark_prim_dirty(r.xs, r.ys, r.n);
    EXPECT_EQ(g_gl_draw_stats.prims_marked, prims + 1) << r.what;
    EXPECT_EQ(g_gl.dirty_tiles[0], r.tiles_row0) << r.what;
    EXPECT_EQ(g_gl_draw_stats.dirty_marks, marks + (r.pack.valid ? 1 : 0)) << r.what;
    EXPECT_EQ(g_gl.pack_rect.valid, r.pack.valid) << r.what;
    if (r.pack.valid) {
      EXPECT_EQ(std::memcmp(&g_gl.pack_rect, &r.pack, sizeof(GlRect)), 0) << r.what;
      EXPECT_EQ(std::memcmp(&g_gl.stale_rect, &r.pack, sizeof(GlRect)), 0) << r.what;
    }
    EXPECT_EQ(g_gl.cpu_stale, 1) << r.what;  // set even when nothing was marked
    EXPECT_EQ(g_gl.stencil_dirty.valid, r.stencil_dirty) << r.what;
    const GlCohRecord rec = last_record();
    EXPECT_EQ(rec.kind, kGlCohDraw) << r.what;
    const s16 got[4] = {rec.x0, rec.y0, rec.x1, rec.y1};
    EXPECT_EQ(std::memcmp(got, r.record, sizeof(got)), 0)
        << r.what << ": " << got[0] << "," << got[1] << "," << got[2] << "," << got[3];
  }
}

TEST_F(GlPrimMarks, CpuAuthoritativeModesLeaveTheCpuCopyCurrent) {
  const s32 xs[3] = {0, 10, 5}, ys[3] = {0, 0, 10};
  for (int mode = 0; mode < 3; ++mode) {
    g_gl = GlRenderer{};
    g_gl.live = 1;
    // Exactly one flag is set per pass, so each mode has to keep the CPU copy current by itself.
    g_gl.dual_raster = mode == 0;
    g_gl.hd_texture_mode = mode == 1;
    g_gl.depth24 = mode == 2;
    mark_prim_dirty(xs, ys, 3);
    EXPECT_EQ(g_gl.cpu_stale, 0) << mode;
    EXPECT_EQ(g_gl.stale_rect.valid, 0) << mode;
    EXPECT_EQ(g_gl.pack_rect.valid, 1) << mode;  // the raw surface still lags
  }
}

TEST(GlProjectedClip, FivePlanes) {
  auto v = [](double x, double y, double w) { return GlProjectedVertex{x, y, w, 1, 2, 0.5, 0.5, 0.5}; };
  GlProjectedVertex out[kGlClipMaxVertices];
  {
    const GlProjectedVertex behind[3] = {v(10, 10, 0.5), v(20, 10, 0.9), v(10, 20, 0.99)};
    EXPECT_EQ(gl_clip_projected_triangle(behind, -1, 1024, -1, 512, out), 0);
  }
  {
    // One vertex behind W = 1: a quadrilateral, drawn as two fan triangles.
    const GlProjectedVertex one_behind[3] = {v(100, 100, 2), v(200, 100, 2), v(150, 0, 0)};
    // The side bounds are far away, so only the W plane cuts: two vertices stay and the two edges
    // to the third each add one.
    const int n = gl_clip_projected_triangle(one_behind, -1000, 5000, -1000, 5000, out);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < n; ++i) EXPECT_GE(out[i].w, 1.0 - 1e-12) << i;
  }
  {
    // Inside every bound: the triangle itself.
    const GlProjectedVertex inside[3] = {v(100, 100, 1), v(200, 100, 2), v(150, 300, 4)};
    ASSERT_EQ(gl_clip_projected_triangle(inside, -1, 1024, -1, 512, out), 3);
    // Compared bytewise, so uncut vertices must come through in order and without rounding.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&out[i], &inside[i], sizeof(GlProjectedVertex)), 0);
  }
  {
    // Cut by the left bound and by the bottom bound: a pentagon.
    const GlProjectedVertex wide[3] = {v(-50, 10, 1), v(60, 10, 1), v(60, 80, 1)};
    // x = -1 replaces the first vertex with two, at y = 10 and about 41.2. Then y = 50 replaces
    // only (60, 80) with two more: 3, 4, 5 vertices.
    const int n = gl_clip_projected_triangle(wide, -1, 1024, -1, 50, out);
    EXPECT_EQ(n, 5);
    for (int i = 0; i < n; ++i) {
      EXPECT_GE(out[i].x, -1 - 1e-9);
      EXPECT_LE(out[i].y, 50 + 1e-9);
    }
  }
}

}  // namespace
