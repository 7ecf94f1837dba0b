// The held frame on a real driver: where it is fitted, what each capture
// stores, re-presentation and every reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gl_test_session.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_held_frame.h"
#include "render_gl/gl_osd.h"
#include "render_gl/gl_present_settings.h"

namespace {

// Raised by both swap hooks, count_swap and keep_swap. The fixture zeroes it in SetUp, so its
// tests can compare against absolute counts.
int s_swap_count = 0;
void count_swap(int, int) { ++s_swap_count; }

TEST(GlHeldFrameFit, WindowCapturesKeepTheirShape) {
  struct Row {
    const char* what;
    int w, h, W, H;
    int x, y, fw, fh;
  };
  // The expected box is the largest one of the capture's shape, centred: 1920 x 1080 into 1280 x
  // 1080 scales by 2/3 to 1280 x 720, leaving (1080 - 720) / 2 = 180 rows above. A side that would
  // scale to nothing stays one pixel: 10000 x 1 into 100 x 100 gives height 1 at y 49. An empty
  // capture has no shape to keep and takes the whole window.
  const Row rows[] = {
      {"1920x1080 in 1280x1080", 1920, 1080, 1280, 1080, 0, 180, 1280, 720},
      {"same shape", 640, 480, 1280, 960, 0, 0, 1280, 960},
      {"narrower", 640, 480, 1920, 1080, 240, 0, 1440, 1080},
      {"empty capture", 0, 0, 100, 50, 0, 0, 100, 50},
      {"one row", 10000, 1, 100, 100, 0, 49, 100, 1},
      {"one column", 1, 10000, 100, 100, 49, 0, 1, 100},
  };
  for (const Row& r : rows) {
    int x, y, fw, fh;
    hold_fit_window_capture(r.w, r.h, r.W, r.H, &x, &y, &fw, &fh);
    EXPECT_EQ(x, r.x) << r.what;
    EXPECT_EQ(y, r.y) << r.what;
    EXPECT_EQ(fw, r.fw) << r.what;
    EXPECT_EQ(fh, r.fh) << r.what;
  }
}

TEST(GlHeldFrameFit, SourceCapturesShrinkToTheShownPicture) {
  struct Row {
    const char* what;
    int W, H, aspect43, num, den, sw, sh;
    int w, h;
  };
  // A source is stored no larger than it will be shown and is never enlarged, so 640 x 480 stays
  // as it is in a 1280 x 960 window. The aspect43 flag wins over the set display aspect: 1080 rows
  // give 1440 columns rather than 1920. With a 0 x 0 drawable there is nothing to shrink to and
  // the source size is kept.
  const Row rows[] = {
      {"S 16 in 1280x960", 1280, 960, 1, 4, 3, 5120, 3840, 1280, 960},
      {"S 8 in 640x480", 640, 480, 1, 4, 3, 2560, 1920, 640, 480},
      {"source smaller", 1280, 960, 1, 4, 3, 640, 480, 640, 480},
      {"source equal", 640, 480, 1, 4, 3, 640, 480, 640, 480},
      {"display aspect 16:9", 1920, 1080, 0, 16, 9, 5120, 3840, 1920, 1080},
      {"4:3 flag over 16:9", 1920, 1080, 1, 16, 9, 5120, 3840, 1440, 1080},
      {"no drawable", 0, 0, 1, 4, 3, 5120, 3840, 5120, 3840},
  };
  for (const Row& r : rows) {
    gl_renderer_set_display_aspect(r.num, r.den);
    int w, h;
    gl_window_capture_size(r.W, r.H, r.aspect43, r.sw, r.sh, &w, &h);
    EXPECT_EQ(w, r.w) << r.what;
    EXPECT_EQ(h, r.h) << r.what;
  }
  // The display aspect is renderer state that outlives this test; setting it here keeps the final
  // value independent of the table's last row.
  gl_renderer_set_display_aspect(4, 3);
}

class HeldFrameTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.init(1), 1) << session_.output();
    // Hooked after init, so the count covers the test's own presents.
    g_gl_before_swap = count_swap;
    s_swap_count = 0;
  }
  void TearDown() override {
    g_gl_before_swap = nullptr;
    // Runs while session_ still exists, as members are destroyed after TearDown.
    gl_renderer_set_post_gamma(1.0f);
  }
  // Top half red, bottom half blue in the back buffer.
  static void draw_two_halves() {
    glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom, so y 240 to 479 is the upper half. The scissor box confines
    // glClear to it.
    glScissor(0, 240, 640, 240);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, 640, 240);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Left enabled, the scissor would also clip later clears, draws and blits.
    glDisable(GL_SCISSOR_TEST);
  }
  // One texel of the hold texture, GL row order.
  static std::vector<u8> held_texel(int x, int y) {
    std::vector<u8> px(4);
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl_hold.fbo);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
  }
  gl_test::Session session_;
};

TEST_F(HeldFrameTest, WindowCaptureIsTheBackBufferBottomUp) {
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing held yet";
  draw_two_halves();
  hold_capture_drawable();
  EXPECT_EQ(g_gl_hold.state, kGlHoldWindow);
  EXPECT_EQ(g_gl_hold.w, 640);
  EXPECT_EQ(g_gl_hold.h, 480);
  EXPECT_EQ(held_texel(5, 5)[2], 255) << "row 0 is the window's bottom";
  EXPECT_EQ(held_texel(5, 475)[0], 255);

  const u64 presents = g_gl_draw_stats.presents, ring = gl_renderer_pres_total();
  EXPECT_EQ(gl_renderer_present_hold_last(), 1);
  // One swap in total: the refused present at the start of the test made none.
  EXPECT_EQ(s_swap_count, 1);
  EXPECT_EQ(g_gl_draw_stats.presents, presents + 1);
  EXPECT_EQ(gl_renderer_pres_total(), ring) << "no present-ring record";
  EXPECT_EQ(g_gl_hold.state, kGlHoldWindow);
}

TEST_F(HeldFrameTest, SourceCaptureIsRecapturedAsTheWindowWhenShown) {
  draw_two_halves();
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  // The high-resolution surface is the source; a 1x copy of 320 x 240.
  hold_capture_native_fbo(g_gl.hr_fbo, 16, 8, 320, 240, 1, 1, 0);
  EXPECT_EQ(g_gl_hold.state, kGlHoldSource);
  EXPECT_EQ(g_gl_hold.w, 320);
  EXPECT_EQ(g_gl_hold.h, 240);
  // Both flags passed as 1 are kept with the source for the present that shows it.
  EXPECT_EQ(g_gl_hold.aspect43, 1);
  EXPECT_EQ(g_gl_hold.linear, 1);
  EXPECT_EQ(gl_renderer_present_hold_last(), 1);
  // Shown once with gamma and scanlines; from now on the window is held.
  EXPECT_EQ(g_gl_hold.state, kGlHoldWindow);
  EXPECT_EQ(g_gl_hold.w, 640);
  EXPECT_EQ(g_gl_hold.linear, 0);
  EXPECT_EQ(gl_renderer_present_hold_last(), 1);
  // Two presents, two swaps: recapturing the window adds none of its own.
  EXPECT_EQ(s_swap_count, 2);

  struct Refusal {
    const char* what;
    GLuint fbo;
    int w, h;
  };
  // Each case lacks one thing a capture needs. A refused capture must leave the held window as it
  // was, not drop it or overwrite its size.
  for (const Refusal& r : {Refusal{"no width", g_gl.hr_fbo, 0, 240}, Refusal{"no height", g_gl.hr_fbo, 320, 0},
                           Refusal{"no framebuffer", 0, 320, 240}}) {
    hold_capture_native_fbo(r.fbo, 0, 0, r.w, r.h, 0, 0, 0);
    EXPECT_EQ(g_gl_hold.state, kGlHoldWindow) << r.what;
    EXPECT_EQ(g_gl_hold.w, 640) << r.what;
  }
}

// Back-buffer rows (row 0 at the top) of the last swap.
std::vector<u8> s_shown;
int s_shown_w = 0;
// Reads the picture in the hook because the back buffer's contents are undefined once swapped.
void keep_swap(int w, int h) {
  ++s_swap_count;
  s_shown_w = w;
  gl_back_buffer_rgb(w, h, &s_shown);
}
// Three bytes per pixel, using the width of the last swap as the stride. The pointer refers to
// s_shown, so the next swap makes it stale.
const u8* shown(int x, int y) { return &s_shown[(static_cast<size_t>(y) * s_shown_w + x) * 3]; }

// Its own 1920 x 1080 window: the offscreen driver keeps a window's surface
// at the size it was made with, so only a shrink can be shown.
TEST(HeldFrameResize, HeldWindowIsRefittedToTheResizedWindow) {
  gl_test::Session session(1920, 1080);
  ASSERT_EQ(session.init(1), 1) << session.output();
  g_gl_before_swap = keep_swap;
  int W = 0, H = 0;
  SDL_GL_GetDrawableSize(session.window(), &W, &H);
  ASSERT_EQ(W, 1920);
  ASSERT_EQ(H, 1080);
  // Green picture with a red band over its top 108 rows.
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, W, H);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // GL rows 972 to 1079, which are the top of the window.
  glScissor(0, H - 108, W, 108);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  hold_capture_drawable();
  ASSERT_EQ(g_gl_hold.w, 1920);
  ASSERT_EQ(g_gl_hold.h, 1080);

  SDL_SetWindowSize(session.window(), 1280, 1080);
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  ASSERT_EQ(s_shown_w, 1280);
  // 1280 x 720 at y 180: black bars, the band on top, then green.
  struct Row {
    int y;
    u8 r, g;
  };
  // The picture is scaled by 2/3, so the 108-row band becomes 72 rows, 180 to 251: row 250 is
  // still red and 260 green. Rows 179 and 900 are the bars' nearest rows to the picture.
  for (const Row& r : {Row{0, 0, 0}, Row{179, 0, 0}, Row{181, 255, 0}, Row{250, 255, 0}, Row{260, 0, 255},
                       Row{899, 0, 255}, Row{900, 0, 0}, Row{1079, 0, 0}}) {
    EXPECT_EQ(shown(640, r.y)[0], r.r) << r.y;
    EXPECT_EQ(shown(640, r.y)[1], r.g) << r.y;
  }
  g_gl_before_swap = nullptr;
}

TEST_F(HeldFrameTest, SourceHeldTwiceShowsGammaAndScanlinesOnce) {
  g_gl_before_swap = keep_swap;
  GLuint tex = gl_make_texture(GL_RGBA8, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE), fbo = 0;
  glx::GenFramebuffers(1, &fbo);
  glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  glClearColor(0.25f, 0.25f, 0.25f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Gamma is set before the capture because changing it drops a held frame.
  gl_renderer_set_post_gamma(2.0f);
  gl_renderer_set_scanlines(1, 0.5f);
  hold_capture_native_fbo(fbo, 0, 0, 320, 240, 1, 0, 0);
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  // A copy, since the next present overwrites s_shown.
  const std::vector<u8> first = s_shown;
  ASSERT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_TRUE(first == s_shown) << "the second hold shows the first one's window";
  // Gamma 2 once lifts 64 to about 128 (scanlines take a little off); twice
  // it would pass 170.
  for (int y : {200, 201, 240, 241}) {
    EXPECT_GT(shown(320, y)[0], 100) << y;
    EXPECT_LT(shown(320, y)[0], 140) << y;
  }
  // TearDown restores gamma but not scanlines, so the test switches them off itself.
  gl_renderer_set_scanlines(0, 0.5f);
  glx::DeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
}

TEST_F(HeldFrameTest, EveryResetDropsTheHeldFrame) {
  struct Reset {
    const char* what;
    void (*run)();
    int dropped;
  };
  // Shutdown has to come last: each row starts by drawing and capturing, which needs the context,
  // and the checks after the loop rely on its being gone.
  const Reset resets[] = {
      {"invalidation", [] { gl_renderer_invalidate_present(); }, 1},
      {"gamma change", [] { gl_renderer_set_post_gamma(1.5f); }, 1},
      {"same gamma", [] { gl_renderer_set_post_gamma(1.0f); }, 0},
      {"gamma within 0.005 of the old", [] { gl_renderer_set_post_gamma(1.004f); }, 0},
      {"leaving a 24-bit display",
       [] {
         // Sets the flag by hand so that the policy call finds a 24-bit display to leave.
         g_gl.depth24 = 1;
         depth24_upload_policy();
       },
       1},
      {"shutdown", [] { gl_renderer_shutdown(); }, 1},
  };
  for (const Reset& r : resets) {
    // Comes before the capture: going back from the 1.5 of an earlier row would otherwise drop the
    // new frame. It also gives the gamma rows their baseline, so 1.004 is a change of 0.004.
    gl_renderer_set_post_gamma(1.0f);
    draw_two_halves();
    hold_capture_drawable();
    ASSERT_EQ(g_gl_hold.state, kGlHoldWindow) << r.what;
    r.run();
    EXPECT_EQ(g_gl_hold.state, r.dropped ? kGlHoldNone : kGlHoldWindow) << r.what;
    EXPECT_EQ(gl_renderer_present_hold_last(), r.dropped ? 0 : 1) << r.what;
  }
  // Without a context nothing is captured.
  hold_capture_drawable();
  // The framebuffer and size are non-zero, so the refusals for missing arguments do not explain
  // the result.
  hold_capture_native_fbo(1, 0, 0, 320, 240, 0, 0, 0);
  EXPECT_EQ(g_gl_hold.state, kGlHoldNone);
  EXPECT_EQ(g_gl_hold.tex, 0u);
}

}  // namespace
