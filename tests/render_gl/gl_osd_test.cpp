// On-screen images and the swap on a real driver: where each image lands,
// how an overhanging image is squeezed, and the present shot, which must
// equal the back buffer the swap shows.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstring>
#include <vector>

#include "frontend/host_osd.h"
#include "frontend/skarvo_overlay_internal.h"
#include "gl_test_session.h"
#include "host/present_shot.h"
#include "render_gl/gl_osd.h"
#include "support/temp_dir.h"

namespace {

// The layout functions are plain arithmetic, so this test needs no window. The scale is height /
// 240 rounded down and held within 1..8: 1919 gives 7, and 2160 would give 9 but stops at 8.
TEST(GlOsdLayout, ScaleAndPlacesFollowTheWindow) {
  struct ScaleRow {
    int h, scale;
  };
  for (const ScaleRow& r : {ScaleRow{1, 1}, ScaleRow{200, 1}, ScaleRow{479, 1}, ScaleRow{480, 2},
                            ScaleRow{1080, 4}, ScaleRow{1919, 7}, ScaleRow{1920, 8}, ScaleRow{2160, 8}}) {
    EXPECT_EQ(gl_osd_scale(r.h), r.scale) << r.h;
  }
  struct PlaceRow {
    const char* what;
    GlOsdPlace got, want;
  };
  // At 1080 the scale is 4: the margin is 8 * 4 = 32 and 200x24 becomes 800x96. The volume bar
  // never comes closer than the margin, even in a 40-wide window. The rewind strip keeps its own
  // height up to 383 and is scaled by height / 240 from 384, so 10 becomes 16.
  const PlaceRow rows[] = {
      {"message 1080p", gl_osd_message_place(200, 24, 1920, 1080), {32, 32, 800, 96}},
      {"message 640x200", gl_osd_message_place(200, 24, 640, 200), {8, 8, 200, 24}},
      {"volume 1080p", gl_osd_volume_place(32, 240, 1920, 1080), {1760, 60, 128, 960}},
      {"volume narrow", gl_osd_volume_place(32, 240, 40, 240), {8, 8, 32, 240}},
      {"rewind 960", gl_osd_rewind_place(176, 0.5f, 1280, 960), {0, 608, 1280, 704}},
      {"rewind hidden", gl_osd_rewind_place(176, 0.0f, 1280, 960), {0, 960, 1280, 704}},
      {"rewind short", gl_osd_rewind_place(10, 1.0f, 300, 383), {0, 373, 300, 10}},
      {"rewind 3840", gl_osd_rewind_place(10, 1.0f, 300, 384), {0, 368, 300, 16}},
  };
  for (const PlaceRow& r : rows) {
    EXPECT_EQ(r.got.x, r.want.x) << r.what;
    EXPECT_EQ(r.got.y, r.want.y) << r.what;
    EXPECT_EQ(r.got.w, r.want.w) << r.what;
    EXPECT_EQ(r.got.h, r.want.h) << r.what;
  }
}

// Three bytes per pixel with the top row first, which is why it can be compared directly with a
// decoded PNG.
std::vector<u8> back_buffer(int w, int h) {
  std::vector<u8> out;
  EXPECT_EQ(gl_back_buffer_rgb(w, h, &out), 1);
  return out;
}

void clear_back_buffer() {
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  // A scissor left on by earlier drawing would confine the clear and leave old pixels behind.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

TEST(GlOsd, OverhangingImagesAreSqueezedIntoTheWindow) {
  gl_test::Session s;
  ASSERT_EQ(s.init(1), 1) << s.output();
  int W = 0, H = 0;
  SDL_GL_GetDrawableSize(s.window(), &W, &H);
  ASSERT_EQ(W, 640);
  clear_back_buffer();
  const u32 two[2] = {0xFFFF0000u, 0xFF0000FFu};  // red, blue
  // Asks for 100 columns where only 20 remain. The image is squeezed, not cropped: red and blue
  // get 10 columns each. Cropping would show red alone.
  gl_draw_osd_image(two, 2, 1, 100, 4, W - 20, 10, W, H);
  const std::vector<u8> px = back_buffer(W, H);
  for (int x = W - 24; x < W; ++x) {
    const u8* p = &px[(static_cast<size_t>(11) * W + x) * 3];
    const bool red = x >= W - 20 && x < W - 10, blue = x >= W - 10;
    EXPECT_EQ(p[0], red ? 255 : 0) << x;
    EXPECT_EQ(p[2], blue ? 255 : 0) << x;
  }
  // Refusals draw nothing.
  clear_back_buffer();
  // In turn: no pixels, a source width of zero, and a place that starts at the window's right
  // edge.
  gl_draw_osd_image(nullptr, 2, 1, 10, 10, 0, 0, W, H);
  gl_draw_osd_image(two, 0, 1, 10, 10, 0, 0, W, H);
  gl_draw_osd_image(two, 2, 1, 10, 10, W, 0, W, H);
  const std::vector<u8> none = back_buffer(W, H);
  size_t lit = 0;
  for (u8 b : none) lit += b != 0;
  EXPECT_EQ(lit, 0u);
}

// Filled by the hook in the next test; its lambda captures nothing, so the results are passed
// through these globals.
std::vector<u8> s_before_swap;
int s_swap_w = 0, s_swap_h = 0;

TEST(GlOsd, ShotEqualsTheBackBufferWithTheMessage) {
  gl_test::Session s;
  ASSERT_EQ(s.init(1), 1) << s.output();
  test_support::TempDir dir;
  ASSERT_FALSE(dir.str().empty());
  // The back buffer is undefined after a swap, so the picture to compare with has to be taken just
  // before it.
  g_gl_before_swap = [](int w, int h) {
    s_swap_w = w, s_swap_h = h;
    s_before_swap = back_buffer(w, h);
  };
  clear_back_buffer();
  host_osd_push("SHOT", 5000);
  const std::string path = dir.str("shot.png");
  ASSERT_EQ(present_shot_request(path.c_str()), 1);
  const u32 seq = present_shot_seq();
  // The request above only records the path; the shot is completed during this swap, which also
  // raises the sequence number by one.
  gl_swap_with_osd();
  g_gl_before_swap = nullptr;
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1);
  int w = 0, h = 0, n = 0;
  u8* png = stbi_load(path.c_str(), &w, &h, &n, 3);
  ASSERT_NE(png, nullptr);
  // Both sizes must match before the memcmp, which reads as many bytes as the captured buffer
  // holds.
  ASSERT_EQ(w, s_swap_w);
  ASSERT_EQ(h, s_swap_h);
  EXPECT_EQ(std::memcmp(png, s_before_swap.data(), s_before_swap.size()), 0);
  // The message is in: lit pixels inside its place at (8, 8), none above it.
  const GlOsdPlace m = gl_osd_message_place(1, 24, w, h);
  size_t lit = 0, above = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool on = png[(static_cast<size_t>(y) * w + x) * 3] != 0;
      if (y < m.y) above += on;
      else if (y < m.y + m.h) lit += on;
    }
  }
  stbi_image_free(png);
  EXPECT_GT(lit, 0u);
  EXPECT_EQ(above, 0u);
  host_osd_push(" ", 1);
  // A path that cannot be opened completes with ok 0.
  ASSERT_EQ(present_shot_request((dir.str("missing") + "/shot.png").c_str()), 1);
  gl_swap_with_osd();
  EXPECT_EQ(present_shot_ok(), 0);
}

// The swap sets the pause menu up on the presenter's window; the presenter's
// shutdown lets it go of that window, and the next presenter's swap sets it
// up on its own.
TEST(GlOsd, PresenterShutdownLetsThePauseMenuGoOfItsWindow) {
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    {
      gl_test::Session s;
      ASSERT_EQ(s.init(1), 1) << s.output();
      clear_back_buffer();
      gl_swap_with_osd();
      ASSERT_NE(skarvo_overlay_model(), nullptr);
    }
    // Checked after the inner block, because the presenter shuts down when the session is
    // destroyed. The second round shows that a new presenter can set the menu up again.
    EXPECT_EQ(skarvo_overlay_model(), nullptr);
  }
}

}  // namespace
