// Presentation settings, fitting and invalidation of the GL presenter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl_test_session.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_present_settings.h"

namespace {

TEST(GlPresentSettings, StoredValuesAreClampedAndDefaulted) {
  struct GammaRow {
    float in, stored;
  };
  for (const GammaRow& r : {GammaRow{1.004f, 1.0f}, GammaRow{1.006f, 1.006f}, GammaRow{7.0f, 3.0f},
                            GammaRow{0.1f, 0.5f}, GammaRow{NAN, 1.0f}, GammaRow{INFINITY, 1.0f},
                            GammaRow{2.2f, 2.2f}}) {
    gl_renderer_set_post_gamma(r.in);
    EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), r.stored) << r.in;
  }
  // A change makes the next presents full; setting the same value does not.
  g_gl_draw_stats.present_countdown = 0;
  gl_renderer_set_post_gamma(2.2f);
  EXPECT_EQ(g_gl_draw_stats.present_countdown, 0);
  gl_renderer_set_post_gamma(1.0f);
  EXPECT_EQ(g_gl_draw_stats.present_countdown, 2);
  EXPECT_EQ(g_gl.last_present_kind, -1);

  struct AspectRow {
    int num, den, want_num, want_den;
  };
  for (const AspectRow& r : {AspectRow{0, 9, 4, 3}, AspectRow{16, 0, 4, 3}, AspectRow{-1, 3, 4, 3},
                             AspectRow{16, 9, 16, 9}, AspectRow{1, 1, 1, 1}}) {
    gl_renderer_set_display_aspect(r.num, r.den);
    EXPECT_EQ(g_gl_present.aspect_num, r.want_num) << r.num << ":" << r.den;
    EXPECT_EQ(g_gl_present.aspect_den, r.want_den) << r.num << ":" << r.den;
  }
  gl_renderer_set_display_aspect(4, 3);

  struct ScanRow {
    int on;
    float strength;
    int got_on;
    float got_strength;
  };
  for (const ScanRow& r : {ScanRow{1, 0.3f, 1, 0.3f}, ScanRow{5, 1.5f, 1, 1.0f}, ScanRow{0, -0.2f, 0, 0.0f},
                           ScanRow{1, NAN, 1, 0.0f}}) {
    gl_renderer_set_scanlines(r.on, r.strength);
    float s = -1.0f;
    EXPECT_EQ(gl_renderer_get_scanlines(&s), r.got_on);
    EXPECT_FLOAT_EQ(s, r.got_strength);
  }
  EXPECT_EQ(gl_renderer_get_scanlines(nullptr), 1);
  gl_renderer_set_scanlines(0, 0.5f);

  for (int f : {0, 3, 2}) {
    gl_renderer_set_fmv_filter(f);
    EXPECT_EQ(g_gl_present.fmv_filter, f);
  }
  gl_renderer_set_fmv_filter(4);
  gl_renderer_set_fmv_filter(-1);
  EXPECT_EQ(g_gl_present.fmv_filter, 2);
  gl_renderer_set_fmv_filter(0);
}

TEST(GlPresentSettings, FittingCentresThePicture) {
  struct Row {
    int w, h, num, den;
    GlFit want;
  };
  for (const Row& r : {Row{2560, 1440, 4, 3, {320, 0, 1920, 1440}}, Row{1280, 960, 4, 3, {0, 0, 1280, 960}},
                       Row{1280, 1200, 4, 3, {0, 120, 1280, 960}}, Row{1920, 1080, 16, 9, {0, 0, 1920, 1080}},
                       Row{640, 480, 16, 9, {0, 60, 640, 360}}, Row{640, 480, 0, 0, {0, 0, 640, 480}}}) {
    const GlFit f = gl_present_fit(r.w, r.h, r.num, r.den);
    EXPECT_EQ(f.x, r.want.x) << r.w << "x" << r.h;
    EXPECT_EQ(f.y, r.want.y) << r.w << "x" << r.h;
    EXPECT_EQ(f.w, r.want.w) << r.w << "x" << r.h;
    EXPECT_EQ(f.h, r.want.h) << r.w << "x" << r.h;
  }
}

TEST(GlPresentSettings, WideAspectNarrowsPastTheGpuMaximum) {
  const GlRenderer keep = g_gl;
  g_gl.live = 1, g_gl.scale = 8, g_gl.max_dim = 4096;
  struct Row {
    int width, num, den, narrowed, out_num, out_den;
  };
  for (const Row& r : {Row{320, 16, 9, 0, 16, 9}, Row{320, 21, 9, 1, 511, 240}, Row{320, 4, 3, 0, 4, 3},
                       Row{511, 21, 9, 1, 4, 3}, Row{0, 21, 9, 0, 21, 9}}) {
    int num = r.num, den = r.den;
    EXPECT_EQ(gl_renderer_fit_wide_aspect(r.width, &num, &den), r.narrowed) << r.width << " " << r.num;
    EXPECT_EQ(num, r.out_num) << r.width << " " << r.num;
    EXPECT_EQ(den, r.out_den) << r.width << " " << r.num;
  }
  int num = 21, den = 9;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, nullptr, &den), 0);
  g_gl.max_dim = 0;
  EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &num, &den), 0);
  g_gl.live = keep.live, g_gl.scale = keep.scale, g_gl.max_dim = keep.max_dim;
}

TEST(GlPresentSettings, BezelNeedsAPipelineAndInvalidationDirtiesAll) {
  const u8 px[4] = {1, 2, 3, 255};
  EXPECT_EQ(gl_renderer_set_bezel(px, 1, 1), 0);  // no pipeline
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  gl_test::Session s;
  ASSERT_EQ(s.init(1), 1) << s.output();
  EXPECT_EQ(gl_renderer_set_bezel(px, 1, 1), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 1);
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);  // removes it
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  EXPECT_EQ(gl_renderer_set_bezel(px, 0, 1), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  // Artwork as wide as the driver's texture limit is taken; one pixel wider
  // is refused and leaves no bezel.
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  ASSERT_GT(limit, 0);
  const std::vector<u8> wide(static_cast<size_t>(limit + 1) * 4, 200);
  struct Side {
    int w, result;
  };
  for (const Side& side : {Side{limit, 1}, Side{limit + 1, 0}}) {
    EXPECT_EQ(gl_renderer_set_bezel(wide.data(), side.w, 1), side.result) << side.w;
    EXPECT_EQ(gl_renderer_has_bezel(), side.result) << side.w;
  }
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
  for (u64& row : g_gl.dirty_tiles) row = 0;
  present_dirty_rect(-5, -5, 20, 15, 1);
  EXPECT_EQ(g_gl.dirty_tiles[0], 3ull);
  present_dirty_rect(16, 0, 2000, 600, 0);
  EXPECT_EQ(g_gl.dirty_tiles[0], 1ull);
  // The high-resolution read-out packs rows tightly: 2 x 2 pixels at S = 1.
  u32 argb[4] = {};
  int ow = 0, oh = 0;
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 2, 2, argb, 4, &ow, &oh), 4);
  EXPECT_EQ(ow, 2);
  EXPECT_EQ(oh, 2);
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 2, 2, argb, 3, &ow, &oh), 0);
  gl_renderer_invalidate_present();
  EXPECT_EQ(g_gl.dirty_tiles[31], ~0ull);
  EXPECT_EQ(g_gl_draw_stats.present_countdown, 8);
  EXPECT_EQ(g_gl.last_present_kind, -1);
}

}  // namespace
