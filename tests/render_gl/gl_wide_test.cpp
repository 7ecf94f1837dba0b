// Native-wide surfaces on a real driver: their life cycle per display x, the
// rule that mirrors batches into them, backdrop stretching, clears, the
// background clear of flat rectangles, stencil rebuilds and the read-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "debug/debug_server_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "gl_vram_fixture.h"
#include "gpu/gr_wide_book.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_backend_slots.h"
#include "render_gl/gl_batch.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_wide.h"

namespace {

using gl_test::VramSession;
using gl_test::fill_both;

// 448 columns less two margins of 32 leave 384 for the 4:3 picture. A VRAM column c shows up at
// surface column c - display x + 32, before scaling; the expected positions below follow from
// that.
constexpr int kWide = 448, kMargin = 32, kInner = kWide - 2 * kMargin;

// One surface pixel: RGBA and stencil.
struct Pixel {
  // r, g, b and a are the colour bytes as stored. Bit 15 of a VRAM word appears twice, as alpha
  // 255 and as stencil 1.
  u8 r, g, b, a, stencil;
};

// px and py are surface pixels, so callers multiply VRAM positions by the scale. The slot indexes
// g_gl.wide_fbo and must hold a surface: framebuffer 0 would read the window instead.
Pixel wide_pixel(int slot, int px, int py) {
  u8 rgba[4];
  Pixel p{};
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.wide_fbo[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glReadPixels(px, py, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &p.stencil);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p.r = rgba[0], p.g = rgba[1], p.b = rgba[2], p.a = rgba[3];
  return p;
}

void texture_size(GLuint tex, int* w, int* h) {
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
  // The 2D texture binding is left at 0 and not restored.
  glBindTexture(GL_TEXTURE_2D, 0);
}

int surfaces() {
  int n = 0;
  // A slot without a surface has framebuffer 0, so counting the others gives the number of live
  // surfaces.
  for (GLuint fbo : g_gl.wide_fbo) n += fbo != 0;
  return n;
}

// A live renderer at scale S with the widescreen settings the tests change
// put back afterwards.
class GlWide : public testing::TestWithParam<int> {
 protected:
  // A new renderer is made for each test, so surfaces and targets do not carry over. If the
  // context fails, the assertion ends the setup and googletest skips the body.
  void SetUp() override {
    vs_ = std::make_unique<VramSession>(GetParam());
    ASSERT_TRUE(vs_->ok);
    s_ = GetParam();
  }
  // googletest calls this even when the setup failed. The widescreen settings are globals that
  // outlive the session, so a test that changes one can rely on it being put back here.
  void TearDown() override {
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    g_ws_tex_edge_pct = 0;
    g_ws_bd_phase_mode = 1;
    gl_renderer_set_wide_fast(1);
    gl_renderer_set_ws_ablate(0);
    vs_.reset();
  }
  // Native-wide 448 / 32 with the target at display x.
  void target(int display_x) {
    // The width has to be configured first, because a target chosen while the width is 0 gets no
    // surface.
    glb_wide_configure(kWide, kMargin);
    glb_wide_set_target(display_x);
    // A failure here returns from this helper and not from the test that called it.
    ASSERT_NE(g_gl.wide_target_fbo, 0u);
  }
  void flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    glb_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    // The draw call merely adds to a batch; the flush makes it reach the surfaces so that pixels
    // can be read.
    gl_flush_batches();
  }

  std::unique_ptr<VramSession> vs_;
  int s_ = 1;
};

INSTANTIATE_TEST_SUITE_P(Scales, GlWide, testing::Values(1, 2));

TEST_P(GlWide, SurfacesLiveFromTargetToReconfiguration) {
  // A copy by value: the counters run on across tests, so the checks below compare differences.
  const GlWideStats before = g_gl_wide_stats;
  glb_wide_configure(kWide, kMargin);
  // Configuring just records the sizes. The surface is made when a target is set.
  EXPECT_EQ(surfaces(), 0);
  glb_wide_set_target(0);
  ASSERT_EQ(surfaces(), 1);
  const GLuint fbo = g_gl.wide_target_fbo;
  EXPECT_EQ(fbo, g_gl.wide_fbo[0]);
  EXPECT_EQ(g_gl.wide_keys[0], 0);
  EXPECT_EQ(g_gl.wide_target, 0);
  int w = 0, h = 0;
  texture_size(g_gl.wide_tex[0], &w, &h);
  EXPECT_EQ(w, kWide * s_);
  EXPECT_EQ(h, 512 * s_);
  // Two opposite corners and one inner pixel stand for the whole surface: a new one must start out
  // black with its alpha and stencil at 0.
  for (const auto& [px, py] : {std::pair{0, 0}, {kWide * s_ - 1, 512 * s_ - 1}, {100, 300}}) {
    const Pixel p = wide_pixel(0, px, py);
    EXPECT_EQ(p.r | p.g | p.b | p.a | p.stencil, 0) << px << "," << py;
  }
  // Repeating the same target and the same sizes is counted as a call, but keeps the surface: two
  // configures and two targets, one creation.
  glb_wide_set_target(0);
  glb_wide_configure(kWide, kMargin);
  EXPECT_EQ(g_gl.wide_target_fbo, fbo);
  EXPECT_EQ(surfaces(), 1);
  EXPECT_EQ(g_gl_wide_stats.creations, before.creations + 1);
  EXPECT_EQ(g_gl_wide_stats.configures, before.configures + 2);
  EXPECT_EQ(g_gl_wide_stats.set_targets, before.set_targets + 2);
  EXPECT_EQ(gl_renderer_projective_supported(), 1);

  // A different width makes the old surfaces useless, so they go at once together with the target,
  // and the slot's key returns to -1.
  glb_wide_configure(480, kMargin);
  EXPECT_EQ(surfaces(), 0);
  EXPECT_EQ(g_gl.wide_target_fbo, 0u);
  EXPECT_EQ(g_gl.wide_target, -1);
  EXPECT_EQ(g_gl.wide_keys[0], -1);
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
  // Width 0 switches the feature off and also drops the margin that was passed, here 32.
  glb_wide_configure(0, kMargin);
  EXPECT_EQ(g_gl.wide_width, 0);
  EXPECT_EQ(g_gl.wide_margin, 0);
  glb_wide_set_target(0);
  EXPECT_EQ(g_gl.wide_target_fbo, 0u);
}

TEST_P(GlWide, AFifthDisplayXGetsNoTargetWhileFourAreInUse) {
  glb_wide_configure(kWide, kMargin);
  for (int x : {0, 256, 512, 768}) {
    glb_wide_set_target(x);
    EXPECT_NE(g_gl.wide_target_fbo, 0u) << x;
    // The clear marks the surface as drawn in the current frame, which protects it from being
    // taken for another display x.
    glb_wide_clear(x, 0, 1, 0x001F);  // in use this frame
  }
  // With the four surfaces all in use the answer is no target. Taking one away would destroy a
  // picture drawn in this frame.
  glb_wide_set_target(100);
  EXPECT_EQ(g_gl.wide_target_fbo, 0u);
  EXPECT_EQ(g_gl.wide_target, -1);
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
  EXPECT_EQ(surfaces(), 4);
  // A shaken display start draws into its buffer's surface at its origin.
  for (int x : {256 - kGrWideShakeSpan, 258, 256 + kGrWideShakeSpan}) {
    glb_wide_set_target(x);
    EXPECT_EQ(g_gl.wide_target_fbo, g_gl.wide_fbo[1]) << x;
    EXPECT_EQ(g_gl.wide_target, 256) << x;
  }
  glb_wide_disable_target();
  // Disabling drops just the target; the surfaces and their pictures stay.
  EXPECT_EQ(g_gl.wide_target_fbo, 0u);
  EXPECT_EQ(surfaces(), 4);
  // Two frames on with only 256 drawn, the oldest other surface is taken
  // again for the fifth, cleared; no surface is made.
  const u64 made = g_gl_wide_stats.creations;
  for (int f = 0; f < 2; ++f) {
    gr_wide_frame_end();
    // Keeps the surface of 256 current in both frames, while those of 0, 512 and 768 fall behind
    // equally. Slot 0 is then the one taken.
    glb_wide_clear(256, 0, 1, 0x001F);
  }
  glb_wide_set_target(100);
  ASSERT_NE(g_gl.wide_target_fbo, 0u);
  EXPECT_EQ(g_gl.wide_target, 100);
  EXPECT_EQ(g_gl.wide_keys[0], 100);
  EXPECT_EQ(g_gl_wide_stats.creations, made);
  // Row 0 of this surface was cleared to red when it belonged to display x 0, so black here shows
  // that it was wiped when taken.
  const Pixel p = wide_pixel(0, 0, 0);
  EXPECT_EQ(p.r | p.g | p.b, 0) << "taken cleared";
  EXPECT_EQ(surfaces(), 4);
}

TEST_P(GlWide, SurfacesBeyondTheGpuLimitAreRefusedWithOneMessage) {
  // The limit is overwritten below and must be put back, since it describes the real driver.
  const int keep = g_gl.max_dim;
  // Width and limit are chosen so that one side decides. At scale 2 a width of 513 gives 1026
  // pixels against a limit of 1024 and fails, while 512 gives exactly 1024 and passes. A limit of
  // 0 stands for unknown and refuses nothing.
  struct Row {
    int width, max_dim;
    bool made;
  };
  const int s = s_;
  const Row rows[] = {
      {512, 512 * s, true},       // both sides exactly at the limit
      {513, 512 * s, false},      // one column over
      {512, 512 * s - 1, false},  // the height one over
      {kWide, 0, true},           // unknown maximum
  };
  for (const Row& r : rows) {
    g_gl.max_dim = r.max_dim;
    glb_wide_configure(r.width, kMargin);
    testing::internal::CaptureStdout();
    glb_wide_set_target(0);
    // The second call is there for the message: the refusal is repeated but its line must be
    // printed once.
    glb_wide_set_target(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_gl.wide_target_fbo != 0, r.made) << r.width << " " << r.max_dim;
    const std::string line = "trelvan: GL native-wide surface " + std::to_string(r.width * s) + "x" +
                             std::to_string(512 * s) + " at " + std::to_string(s) +
                             "x exceeds the GPU limit " + std::to_string(r.max_dim) +
                             "; presenting 4:3\n";
    EXPECT_EQ(out, r.made ? "" : line) << r.width << " " << r.max_dim;
    glb_wide_configure(0, 0);  // a new width prints again
  }
  g_gl.max_dim = keep;
}

TEST_P(GlWide, MirroringDecision) {
  // x0 and x1 are the ends of the batch. It can skip the mirror when, rounded outwards, it stays
  // in the 384 displayed columns. From display x 0 the last inside column is 383; 383.25 rounds up
  // to 384 and -0.25 down to -1, and both are mirrored. From display x 320 the range is 320 to
  // 703. Classes 1 and 2 and stretched flat batches are mirrored even inside.
  struct Row {
    const char* what;
    float x0, x1;
    int display_x, flat, cls;
    int want;
  };
  const Row rows[] = {
      {"reaches left", -10, 100, 0, 0, 0, 1},
      {"inside", 10, 300, 0, 0, 0, 0},
      {"last inside columns", 0, 383, 0, 0, 0, 0},
      {"right edge rounds up", 0, 383.25f, 0, 0, 0, 1},
      {"left edge rounds down", -0.25f, 300, 0, 0, 0, 1},
      {"right of the area", 0, 384, 0, 0, 0, 1},
      {"second frame inside", 320, 703, 320, 0, 0, 0},
      {"second frame left", 319, 400, 320, 0, 0, 1},
      {"backdrop class", 10, 300, 0, 0, 1, 1},
      {"textured edge class", 10, 300, 0, 0, 2, 1},
      {"flat with stretch on", 10, 300, 0, 1, 0, 1},
  };
  for (const Row& r : rows) {
    target(r.display_x);
    // Moves to a new frame, so that the drawn mark checked below can have come just from the call
    // being tested.
    gr_wide_frame_end();
    // Three vertices of two floats each. The y values play no part in the rows' expectations.
    const float verts[6] = {r.x0, 5, r.x1, 5, r.x0, 50};
    EXPECT_EQ(wide_mirror_wanted(verts, 3, 2, r.flat, r.cls), r.want) << r.what;
    if (!r.want) {
      // A batch that is not mirrored still marks its surface as drawn. Without the mark a surface
      // filled through the centre copy alone would look idle and could be taken for another
      // display x.
      EXPECT_EQ(g_gl.wide_book.drawn[wide_slot_of(r.display_x)], gr_wide_frame())
          << r.what << ": drawn through the centre copy";
    }
  }
  target(0);
  const float inside[6] = {10, 5, 300, 5, 10, 50};
  const float outside[6] = {-10, 5, 300, 5, 10, 50};
  // Flat batches inside the area are mirrored just because they might be stretched. With
  // stretching off they follow the position rule like the others.
  g_ws_bd_stretch_on = 0;
  EXPECT_EQ(wide_mirror_wanted(inside, 3, 2, 1, 0), 0) << "flat, stretch off";
  // Without vertices there are no bounds to test, so the answer falls back to mirroring.
  EXPECT_EQ(wide_mirror_wanted(inside, 0, 2, 0, 0), 1) << "empty batch";
  gl_renderer_set_wide_fast(0);
  EXPECT_EQ(wide_mirror_wanted(inside, 3, 2, 0, 0), 1) << "fast path off";
  gl_renderer_set_wide_fast(1);
  glb_wide_set_view(1, 0, 0, 0);
  EXPECT_EQ(wide_mirror_wanted(inside, 3, 2, 0, 0), 1) << "view on";
  // Switching the view off ignores the amounts passed with it; the three sevens must not be
  // stored.
  glb_wide_set_view(0, 7, 7, 7);
  EXPECT_EQ(g_gl.wide_view_shift + g_gl.wide_view_left + g_gl.wide_view_right, 0);
  g_gl_wide_suppress_mirror = 1;
  // A new frame again, so that a drawn mark older than the frame proves that the suppressed batch
  // left none.
  gr_wide_frame_end();
  EXPECT_EQ(wide_mirror_wanted(outside, 3, 2, 1, 0), 0) << "suppressed flat";
  EXPECT_LT(g_gl.wide_book.drawn[wide_slot_of(0)], gr_wide_frame()) << "a suppressed batch reaches no surface";
  EXPECT_EQ(wide_mirror_wanted(outside, 3, 2, 0, 0), 1) << "suppression is for flat batches";
  g_gl_wide_suppress_mirror = 0;
  gl_renderer_set_ws_ablate(1);
  EXPECT_EQ(wide_mirror_wanted(outside, 3, 2, 0, 1), 0) << "ablation 1";
  gl_renderer_set_ws_ablate(0);
  glb_wide_disable_target();
  EXPECT_EQ(wide_mirror_wanted(outside, 3, 2, 0, 1), 0) << "no target";
}

TEST_P(GlWide, MirroredTrianglesReachTheMarginsAndInsideOnesWaitForTheCentreCopy) {
  // With stretching off the position alone decides whether the flat triangles below are mirrored.
  g_ws_bd_stretch_on = 0;
  target(0);
  const int s = s_;
  flat_triangle(-10, 10, 100, 10, -10, 60, 0x001F);
  // VRAM column -5 is surface column 27 (margin 32).
  EXPECT_EQ(wide_pixel(0, 27 * s, 20 * s).r, 0xF8);
  // Inside the centre as well: a mirrored batch is drawn whole, not just its part in the margins.
  EXPECT_EQ(wide_pixel(0, (32 + 40) * s, 20 * s).r, 0xF8);
  flat_triangle(10, 100, 300, 100, 10, 200, 0x03E0);
  // The pixel stays empty because such a batch reaches the surface later, when the centre is
  // copied for a read-out.
  EXPECT_EQ(wide_pixel(0, (32 + 20) * s, 120 * s).g, 0) << "inside the 4:3 area: not mirrored";

  gl_renderer_set_ws_ablate(2);
  flat_triangle(-20, 300, 100, 300, -20, 350, 0x03E0);
  // Surface column 20 is VRAM column -12. At row 310 the triangle runs from -20 to 76, so it would
  // have covered the pixel without the ablation.
  EXPECT_EQ(wide_pixel(0, 20 * s, 310 * s).g, 0) << "ablation 2 leaves mirrored batches out";
  gl_renderer_set_ws_ablate(0);

  // Textured batches alike: a 15-bit texture at (640, 0).
  std::vector<u16> tex(64 * 64, 0x7C00);
  glb_slot_vram_transfer_in(640, 0, 64, 64, tex.data());
  // In the last argument 10 selects the texture page at 10 * 64 = 640 and the 2 in bits 7 and 8
  // selects 15-bit texels. Surface column 12 is VRAM column -20, inside the triangle at row 410.
  glb_draw_textured_triangle(-30, 400, 0, 0, 30, 400, 30, 0, -30, 440, 0, 30, 0, 0, 10 | (2 << 7));
  gl_flush_batches();
  EXPECT_EQ(wide_pixel(0, 12 * s, 410 * s).b, 0xF8);
}

TEST_P(GlWide, TheReadOutsCentreEqualsTheDisplayedArea) {
  // A display x other than 0 shows whether the copy uses it: the displayed columns are 64 to 447.
  const int s = s_, dx = 64;
  target(dx);
  fill_both(64, 0, 10, 10, 0x001F);
  // Ends at column 447, the last displayed one, so a copy that is one column short is noticed.
  fill_both(440, 100, 8, 8, 0x03E0);
  fill_both(448, 0, 40, 40, 0x7C00);  // right of the displayed area
  flat_triangle(100, 200, 300, 210, 150, 400, 0x5294);
  const int W = kWide * s, H = 512 * s;
  std::vector<u32> dump(static_cast<size_t>(W) * H, 0);
  int w = 0, h = 0;
  ASSERT_EQ(glb_wide_dump_full(dump.data(), W * H, &w, &h, dx), W * H);
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);
  std::vector<u8> hr(static_cast<size_t>(kInner) * s * H * 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // BGRA bytes put into a u32 read as 0xAARRGGBB on a little-endian machine, the layout of the
  // dump. Rows of whole 4-byte pixels need no padding at this alignment.
  glReadPixels(dx * s, 0, kInner * s, H, GL_BGRA, GL_UNSIGNED_BYTE, hr.data());
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  int differing = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < kInner * s; ++x) {
      u32 want;
      std::memcpy(&want, &hr[(static_cast<size_t>(y) * kInner * s + x) * 4], 4);
      // The surface's alpha carries bit 15 and is often 0, while the read-out is opaque. Setting
      // the alpha bits on the expected side leaves the colours to be compared.
      differing += dump[static_cast<size_t>(y) * W + kMargin * s + x] != (want | 0xFF000000u);
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(dump[5 * s * W + (kMargin + 2) * s], 0xFFF80000u) << "the fill at the display's corner";
  EXPECT_EQ(dump[5 * s * W + 2 * s], 0xFF000000u) << "margins untouched, opaque in the read-out";
  // Surface column 418 would be VRAM column 450, inside the blue fill that starts at 448. It stays
  // black because the centre copy ends with the displayed area.
  EXPECT_EQ(dump[5 * s * W + (kMargin + kInner + 2) * s], 0xFF000000u)
      << "VRAM right of the display is not copied into the margin";
}

TEST_P(GlWide, ReadOutsStayInsideTheirDestination) {
  const int s = s_, W = kWide * s;
  target(0);
  // Paints the entire surface in one colour, so that a written pixel can be told from the filler
  // by its value.
  glb_wide_clear(0, 0, 512, 0x001F);
  gl_renderer_set_wide_fast(0);  // every batch mirrored: no centre copy over the clear
  constexpr u32 kCanary = 0xABABABABu;  // the same at every byte offset
  // Rows of the shot: stride in bytes, rows asked, pixels per row expected.
  struct Row {
    // cols is the number of whole pixels in the stride, at most W, and rows is what is left of the
    // surface times the scale. A stride of 4 * W + 2 still gives W, a stride of 3 holds no pixel
    // and is refused, and 10 rows from row 510 are cut to 2.
    int stride, y, h, cols, rows;
  };
  const Row rows[] = {
      {4 * W, 0, 4, W, 4 * s},
      {4 * 100, 0, 4, 100, 4 * s},  // narrower split-screen shot
      {4, 0, 2, 1, 2 * s},          // one pixel per row
      {4 * W + 2, 0, 1, W, s},      // stride not a whole number of pixels
      {3, 0, 2, 0, 0},              // refused
      {0, 0, 2, 0, 0},              // refused
      {4 * W, 510, 10, W, 2 * s},   // rows end at the surface
      {4 * W, 512, 4, 0, 0},        // nothing left
      {4 * W, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // Rounds the stride up to whole words, with at least one word for the refused strides. The
    // extra row and the 16 words after it give an overrun somewhere to land where it can be seen.
    const size_t row_words = static_cast<size_t>(std::max(r.stride, 4) + 3) / 4;
    std::vector<u32> out(row_words * (r.h * s + 1) + 16, kCanary);
    const int got = glb_render_wide_display(out.data(), r.stride, 0, r.y, r.h);
    EXPECT_EQ(got, r.cols * r.rows) << r.stride << " " << r.y << " " << r.h;
    size_t written = 0;
    for (int y = 0; y < r.rows; ++y) {
      const u8* row = reinterpret_cast<const u8*>(out.data()) + static_cast<size_t>(y) * r.stride;
      for (int x = 0; x < r.cols; ++x) {
        u32 word;
        // Rows are placed by byte stride, so with a stride that is not a multiple of 4 later
        // pixels would be misaligned for a u32; memcpy avoids reading them through a pointer.
        std::memcpy(&word, row + 4 * x, 4);
        written += word == 0xFFF80000u;
      }
    }
    EXPECT_EQ(written, static_cast<size_t>(r.cols) * r.rows) << r.stride;
    // The position just after the last pixel of the last row. When nothing is expected it is the
    // start of the buffer, so a refused call must leave that untouched too.
    const u8* end = reinterpret_cast<const u8*>(out.data()) +
                    (r.rows ? static_cast<size_t>(r.rows - 1) * r.stride + 4 * r.cols : 0);
    u32 after;
    std::memcpy(&after, end, 4);
    EXPECT_EQ(after, kCanary) << "past the last pixel, stride " << r.stride;
  }
  EXPECT_EQ(glb_render_wide_display(nullptr, 4 * W, 0, 0, 4), 0);
  EXPECT_EQ(glb_render_wide_display(std::vector<u32>(W).data(), 4 * W, 320, 0, 1), 0)
      << "no surface for that display x";

  // The full dump: capacity in pixels, whole rows only.
  struct Cap {
    // The capacity is cut down to whole rows: 2 * W + 5 gives two rows, W - 1 gives none, and a
    // capacity one pixel above the surface gives no more than the surface holds.
    int capacity, rows;
  };
  const Cap caps[] = {{-1, 0}, {0, 0}, {100, 0}, {W - 1, 0}, {W, 1}, {2 * W + 5, 2},
                      {W * 512 * s, 512 * s}, {W * 512 * s + 1, 512 * s}};
  for (const Cap& c : caps) {
    std::vector<u32> out(static_cast<size_t>(W) * 512 * s + 8, kCanary);
    int w = -1, h = -1;
    EXPECT_EQ(glb_wide_dump_full(out.data(), c.capacity, &w, &h, 0), W * c.rows) << c.capacity;
    // The first word after the last whole row, which shows that a leftover part of a row is not
    // filled.
    EXPECT_EQ(out[static_cast<size_t>(W) * c.rows], kCanary) << c.capacity;
    if (c.rows) {
      EXPECT_EQ(out[0], 0xFFF80000u);
      EXPECT_EQ(w, W);
      EXPECT_EQ(h, c.rows);
    } else {
      EXPECT_EQ(out[0], kCanary) << c.capacity;
      // The sizes are written on success alone; after a refusal the caller's values are as they
      // were.
      EXPECT_EQ(w, -1);
    }
  }
  EXPECT_EQ(glb_wide_dump_full(nullptr, W * 512 * s, nullptr, nullptr, 0), 0);
  std::vector<u32> one(W);
  EXPECT_EQ(glb_wide_dump_full(one.data(), W, nullptr, nullptr, 0), W) << "out pointers optional";
}

TEST_P(GlWide, ClearsWriteRowsWithBit15AsAlphaAndStencil) {
  const int s = s_;
  target(0);
  const u32 clears = g_gl_wide_stats.clears;
  // Bit 15 is set in this colour and clear in the next one, so the two bands differ in alpha and
  // stencil as well as in hue.
  glb_wide_clear(0, 10, 5, 0x801F);
  glb_wide_clear(0, 30, 2, 0x03E0);
  const Pixel set = wide_pixel(0, 100, 10 * s);
  EXPECT_EQ(set.r, 0xF8) << "stored as every VRAM write stores it";
  EXPECT_EQ(set.a, 255);
  EXPECT_EQ(set.stencil, 1);
  EXPECT_EQ(wide_pixel(0, kWide * s - 1, 15 * s - 1).stencil, 1);
  EXPECT_EQ(wide_pixel(0, 100, 10 * s - 1).a, 0) << "row above";
  EXPECT_EQ(wide_pixel(0, 100, 15 * s).a, 0) << "row below";
  const Pixel plain = wide_pixel(0, 0, 31 * s);
  EXPECT_EQ(plain.g, 0xF8);
  EXPECT_EQ(plain.a | plain.stencil, 0);
  glb_wide_clear(0, 510, 10, 0x801F);  // clipped at the bottom
  EXPECT_EQ(wide_pixel(0, 0, 512 * s - 1).stencil, 1);
  glb_wide_clear(0, 40, 0, 0x801F);
  // Rows -10 to -1 lie wholly above the surface. This clear and the one of zero rows do nothing
  // and are not counted, so the total is 3 and not 5.
  glb_wide_clear(0, -10, 10, 0x801F);
  EXPECT_EQ(g_gl_wide_stats.clears, clears + 3);
  gl_renderer_set_ws_ablate(1);
  glb_wide_clear(0, 50, 5, 0x801F);
  EXPECT_EQ(wide_pixel(0, 0, 50 * s).a, 0) << "ablation 1: no clears";
  gl_renderer_set_ws_ablate(0);
}

TEST_P(GlWide, MarginClears) {
  const int s = s_;
  // Bit 0 of flags asks for the left margin and bit 1 for the right one. Margins of 223 take 446
  // of the 448 columns, so a centre remains and both are cleared; margins of 224 take them all,
  // and the call does nothing.
  struct Row {
    int margin, flags;
    bool left, right;
  };
  const Row rows[] = {
      {kMargin, 1, true, false}, {kMargin, 2, false, true}, {kMargin, 3, true, true},
      {0, 3, false, false},      // no margin
      {223, 3, true, true},      // two margins leave a column
      {224, 3, false, false},    // two margins fill the surface
  };
  for (const Row& r : rows) {
    // Passing through width 0 drops the surface, so that a row does not see the clears of the row
    // before.
    glb_wide_configure(0, 0);
    glb_wide_configure(kWide, r.margin);
    glb_wide_set_target(0);
    const u32 clears = g_gl_wide_stats.clears;
    glb_wide_clear_margins(0, 100, 10, 0x801F, r.flags);
    // The bool adds at most 1: clearing both margins counts as one clear.
    EXPECT_EQ(g_gl_wide_stats.clears, clears + (r.left || r.right)) << r.margin;
    // A margin of 0 is treated as 1 so that the sampled columns m - 1 and kWide * s - m stay on
    // the surface.
    const int m = std::max(r.margin, 1) * s;
    EXPECT_EQ(wide_pixel(0, 0, 100 * s).stencil == 1, r.left) << r.margin << " " << r.flags;
    EXPECT_EQ(wide_pixel(0, m - 1, 110 * s - 1).a == 255, r.left) << r.margin << " " << r.flags;
    EXPECT_EQ(wide_pixel(0, kWide * s - m, 100 * s).a == 255, r.right) << r.margin << " " << r.flags;
    // The first column of the centre must stay untouched. The second condition leaves out the case
    // where the margins meet and column m belongs to the right one.
    EXPECT_EQ(wide_pixel(0, m, 100 * s).a == 255 && m < kWide * s - m, false);
    EXPECT_EQ(wide_pixel(0, 0, 110 * s).a, 0) << "rows end at y + h";
  }
}

TEST_P(GlWide, BackdropsStretchAboutTheCentre) {
  // Span classing: a primitive inside the 4:3 area (24 columns of slack) is
  // a backdrop.
  g_ws_bd_phase_mode = 0;
  target(0);
  const u64 stretched = g_gl_wide_stats.stretched_draws;
  const int s = s_;
  // Covers columns 96 to 287, symmetric about the centre 192 and well inside the 4:3 area, so it
  // is classed as a backdrop.
  glb_draw_flat_rect(96, 50, 192, 20, 0x001F);
  gl_flush_batches();
  EXPECT_EQ(g_gl_wide_stats.stretched_draws, stretched + 1);
  // Scale 448 / 384 about 192: 96 -> 80 and 288 -> 304, surface columns 112
  // and 336 with the margin.
  EXPECT_EQ(wide_pixel(0, 112 * s - 1, 60 * s).a | wide_pixel(0, 112 * s - 1, 60 * s).r, 0);
  EXPECT_EQ(wide_pixel(0, 112 * s, 60 * s).r, 0xF8);
  EXPECT_EQ(wide_pixel(0, 336 * s - 1, 60 * s).r, 0xF8);
  EXPECT_EQ(wide_pixel(0, 336 * s, 60 * s).r, 0);

  // A percentage of 0 means the scale is derived from the widths, 448 / 384; otherwise it is the
  // percentage over 100, so 1 gives 0.01. Class 2 returns its scale negated and prefers edge_pct,
  // then pct, then the derived value. Other classes, or stretching switched off, give scale 1 and
  // centre 0.
  struct Row {
    int cls, pct, edge_pct, stretch_on;
    float scale, centre;
  };
  const Row rows[] = {
      {0, 0, 0, 1, 1.0f, 0.0f},
      {1, 0, 0, 1, 448.0f / 384.0f, 192.0f},
      {1, 150, 0, 1, 1.5f, 192.0f},
      {1, 1, 0, 1, 0.01f, 192.0f},
      {2, 0, 0, 1, -448.0f / 384.0f, 192.0f},
      {2, 150, 200, 1, -2.0f, 192.0f},
      {2, 150, 0, 1, -1.5f, 192.0f},
      {1, 0, 0, 0, 1.0f, 0.0f},
      {3, 0, 0, 1, 1.0f, 0.0f},
  };
  for (const Row& r : rows) {
    g_ws_bd_stretch_pct = r.pct;
    g_ws_tex_edge_pct = r.edge_pct;
    g_ws_bd_stretch_on = r.stretch_on;
    float scale, centre;
    wide_stretch_for(r.cls, &scale, &centre);
    EXPECT_FLOAT_EQ(scale, r.scale) << r.cls << " " << r.pct << " " << r.edge_pct;
    EXPECT_FLOAT_EQ(centre, r.centre) << r.cls << " " << r.pct;
  }
  // Back to the derived scale, since the loop ended with whatever its last row had set.
  g_ws_bd_stretch_pct = 0;
  g_ws_bd_stretch_on = 1;
  target(256);
  float scale, centre;
  wide_stretch_for(1, &scale, &centre);
  EXPECT_FLOAT_EQ(centre, 192.0f + 256.0f) << "about the displayed frame's centre";
  // Two margins of 224 use up the 448 columns. The derived scale would divide by 0, so the stretch
  // falls back to 1.
  glb_wide_configure(kWide, kWide / 2);
  glb_wide_set_target(256);
  wide_stretch_for(1, &scale, &centre);
  EXPECT_FLOAT_EQ(scale, 1.0f) << "no 4:3 span left";
}

// Each present publishes how many draws were stretched into the native-wide
// surface since the previous one, and how many triangles or lines they held.
TEST_P(GlWide, StretchedBackdropsCountTheirPrimitives) {
  // Classing by span, as the last two rows need: they sit on either side of the 24 columns of
  // slack.
  g_ws_bd_phase_mode = 0;
  target(0);
  struct Row {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*draw)();
    s32 draws, prims;
  } rows[] = {
      {"a backdrop rectangle: two triangles", [] { glb_draw_flat_rect(96, 50, 192, 20, 0x001F); }, 1, 2},
      {"three backdrop triangles in one batch",
       [] {
         for (int y : {10, 30, 50}) glb_draw_flat_triangle(100, y, 200, y, 100, y + 10, 0x001F);
       },
       1, 3},
      {"a textured backdrop triangle",
       [] { glb_draw_textured_triangle(100, 400, 0, 0, 160, 400, 30, 0, 100, 440, 0, 30, 0, 0, 10 | (2 << 7)); },
       1, 1},
      {"24 columns left of the 4:3 area: still a backdrop",
       [] { glb_draw_flat_triangle(-24, 10, 100, 10, -24, 60, 0x001F); }, 1, 1},
      {"25 columns left: mirrored but not stretched",
       [] { glb_draw_flat_triangle(-25, 10, 100, 10, -25, 60, 0x001F); }, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The first call closes the count of whatever was drawn before, and the second publishes what
    // came in between. The flush has to come before the second, or the batch would be counted one
    // present too late.
    gl_perf_present_enter();
    r.draw();
    gl_flush_batches();
    gl_perf_present_enter();
    EXPECT_EQ(g_bdg_applied, r.draws);
    EXPECT_EQ(g_bdg_prims, r.prims);
  }
  gl_perf_present_enter();
  EXPECT_EQ(g_bdg_prims, 0) << "the counts start again each frame";
}

TEST_P(GlWide, FlatRectanglesCoveringTheSpanClearTheWholeSurfaceOnce) {
  const int s = s_;
  target(0);
  glb_set_semi_transparency(1, 1);  // additive: a second draw would double it
  // Spans exactly the 384 displayed columns. The red value 8 is stored as 8 << 3 = 0x40, so a
  // second additive draw would show up as 0x80.
  glb_draw_flat_rect(0, 20, kInner, 10, 0x0008);
  gl_flush_batches();
  // Two columns of the left margin, one in the centre and the last of the right margin; equal
  // values mean that the clear left no seam.
  for (int col : {0, 5, kMargin + 100, kWide - 1}) {
    const Pixel p = wide_pixel(0, col * s, 25 * s);
    EXPECT_EQ(p.r, 0x40) << col;
  }
  EXPECT_EQ(wide_pixel(0, 5 * s, 19 * s).r, 0);
  EXPECT_EQ(wide_pixel(0, 5 * s, 30 * s).r, 0);
  u8 rgba[4], st;
  vs_->hr_pixel(100 * s, 25 * s, rgba, &st);
  EXPECT_EQ(rgba[0], 0x40) << "the high-resolution surface takes the rectangle";

  // One column short of the span: an ordinary rectangle (mirrored, as flat
  // batches are with the stretch switch on), the margins stay.
  glb_draw_flat_rect(1, 40, kInner - 1, 10, 0x0008);
  gl_flush_batches();
  EXPECT_EQ(wide_pixel(0, 5 * s, 45 * s).r, 0);
  EXPECT_EQ(wide_pixel(0, (kMargin + 1) * s, 45 * s).r, 0x40);
  // Wider than the span on both sides, with the margin quad switched off.
  gl_renderer_set_ws_ablate(1);
  glb_draw_flat_rect(-8, 60, kInner + 16, 10, 0x0008);
  gl_flush_batches();
  // Column 5 is VRAM column -27, outside the rectangle that starts at -8. Just the background
  // clear could have coloured it, and the ablation leaves that out.
  EXPECT_EQ(wide_pixel(0, 5 * s, 65 * s).r, 0);
  glb_set_semi_transparency(0, 0);
}

TEST_P(GlWide, MaskCheckRebuildsTheSurfaceStencil) {
  const int s = s_;
  target(0);
  // Alpha set in rows 0..9 without the stencil bit, as a restore leaves it.
  glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl.wide_target_fbo);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, kWide * s, 10 * s);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  ASSERT_EQ(wide_pixel(0, 0, 0).stencil, 0);
  // Declares the stencil out of date, so that switching the mask check on has to rebuild it from
  // alpha. The assertion above made sure that it really was 0.
  g_gl.stencil_valid = 0;
  glb_set_mask_bits(0, 1);
  EXPECT_EQ(wide_pixel(0, 0, 0).stencil, 1);
  EXPECT_EQ(wide_pixel(0, kWide * s - 1, 10 * s - 1).stencil, 1);
  EXPECT_EQ(wide_pixel(0, 0, 10 * s).stencil, 0);
  // A mirrored primitive now keeps off the rows with bit 15.
  flat_triangle(-20, 0, 40, 0, -20, 40, 0x03E0);
  // Surface column 22 is VRAM column -10, which the triangle covers at rows 5 and 15 alike, so the
  // stencil alone explains the difference.
  EXPECT_EQ(wide_pixel(0, 22 * s, 5 * s).g, 0);
  EXPECT_EQ(wide_pixel(0, 22 * s, 15 * s).g, 0xF8);
  glb_set_mask_bits(0, 0);
}

TEST_P(GlWide, ProjectedTrianglesReachTheTarget) {
  // Projected triangles are drawn into the native-wide target, so without one they are reported as
  // not supported.
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
  target(0);
  EXPECT_EQ(gl_renderer_projective_supported(), 1);
  std::vector<u16> tex(64 * 64, 0x001F);
  glb_slot_vram_transfer_in(640, 0, 64, 64, tex.data());
  // X, Y, W, u, v, r, g, b per vertex; left of the 4:3 area.
  const double v[24] = {-30, 100, 1, 0, 0, 128, 128, 128, 20, 100, 1, 50, 0, 128, 128, 128,
                        -30, 150, 1, 0, 50, 128, 128, 128};
  // Surface column 10 is VRAM column -22. At row 105 the triangle runs from -30 to 15, so the
  // pixel lies in the margin and inside the shape. The red texel arrives unchanged with the vertex
  // colours at 128.
  ASSERT_GT(gl_renderer_draw_projected_triangle(v, 10 | (2 << 7), 0, 0, 1, -1, 0), 0);
  gl_flush_batches();
  EXPECT_EQ(wide_pixel(0, 10 * s_, 105 * s_).r, 0xF8);
}

// The high-resolution window at 4x with one tile and native-wide 448 / 32
// targeting display x 0.
class GlWideWindow : public testing::Test {
 protected:
  void SetUp() override {
    v_ = std::make_unique<VramSession>(kScale);
    ASSERT_TRUE(v_->ok);
    // The variable in hires_ is already set when the session starts, because members are
    // constructed before SetUp runs. The check makes sure that the renderer took notice.
    ASSERT_EQ(g_gl.window_on, 1);
    ASSERT_NE(hiw_ensure(0, 320), nullptr);
    glb_wide_configure(kWide, kMargin);
    glb_wide_set_target(0);
    ASSERT_NE(g_gl.wide_target_fbo, 0u);
  }
  void TearDown() override {
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 1;
    v_.reset();
  }
  static constexpr int kScale = 4;
  // Declared before v_, so the variable outlasts the session even if TearDown does not reset it.
  gl_test::ScopedEnv hires_{"PSX_GL_HIRES_WINDOW", "1"};
  std::unique_ptr<VramSession> v_;
};

// Under the high-resolution window a batch to be mirrored goes to the window
// queue with its native-wide target and is drawn there when the queue is
// replayed; a queue that cannot take it leaves the batch mirrored at once.
TEST_F(GlWideWindow, MirroredBatchesTravelThroughTheWindowQueue) {
  g_ws_bd_stretch_on = 0;
  const int s = kScale;
  // The queue may already hold commands, so the new one is found at this index and the length is
  // compared with it.
  const int queued = g_hiw.length;
  glb_draw_flat_triangle(-10, 10, 100, 10, -10, 60, 0x001F);
  // Hands the flat batch to the window queue without replaying it; gl_flush_batches is avoided
  // here so that the state in between can be looked at.
  flush_flat_batch();
  ASSERT_EQ(g_hiw.length, queued + 1);
  EXPECT_EQ(g_hiw.commands[queued].wide_fbo, g_gl.wide_target_fbo);
  EXPECT_EQ(g_hiw.commands[queued].wide_xoff, kMargin);
  EXPECT_EQ(wide_pixel(0, 27 * s, 20 * s).r, 0) << "left to the queue";
  hiw_flush_queue();
  EXPECT_EQ(wide_pixel(0, 27 * s, 20 * s).r, 0xF8);

  std::vector<u16> tex(64 * 64, 0x7C00);
  glb_slot_vram_transfer_in(640, 0, 64, 64, tex.data());
  glb_draw_textured_triangle(-30, 400, 0, 0, 30, 400, 30, 0, -30, 440, 0, 30, 0, 0, 10 | (2 << 7));
  flush_tex_batch();
  EXPECT_NE(g_hiw.length, 0);
  hiw_flush_queue();
  EXPECT_EQ(wide_pixel(0, 12 * s, 410 * s).b, 0xF8);

  // Empties the queue first, so that overwriting the pool counter below does not spoil commands
  // that still wait.
  hiw_flush_queue();
  g_hiw.pool_used = g_hiw.pool_capacity;  // full: the next enqueue must grow
  g_hiw_refuse_growth = 1;
  glb_draw_flat_triangle(-10, 100, 100, 100, -10, 150, 0x03E0);
  flush_flat_batch();
  g_hiw_refuse_growth = 0;
  // The refused batch left nothing in the queue, so the pool can be declared empty again; the
  // false count would otherwise affect the next batch.
  g_hiw.pool_used = 0;
  EXPECT_EQ(wide_pixel(0, 27 * s, 110 * s).g, 0xF8) << "refused by the queue: mirrored at once";
}

// A stretched batch the window queue takes over is counted when it is
// queued, not again when the queue is drawn; one it refuses, once when it is
// mirrored.
TEST_F(GlWideWindow, QueuedStretchedBatchesCountOnce) {
  g_ws_bd_phase_mode = 0;
  // Closes the count of earlier drawing, so that the next present reports these two batches alone.
  gl_perf_present_enter();
  const int queued = g_hiw.length;
  glb_draw_flat_rect(96, 50, 192, 20, 0x001F);
  flush_flat_batch();
  glb_draw_textured_triangle(100, 400, 0, 0, 160, 400, 30, 0, 100, 440, 0, 30, 0, 0, 10 | (2 << 7));
  flush_tex_batch();
  // Both batches were taken by the queue: a rectangle of two triangles and one textured triangle,
  // which makes 2 draws and 3 primitives.
  ASSERT_EQ(g_hiw.length, queued + 2);
  EXPECT_NE(g_hiw.commands[queued].wide_xscale, 1.0f);
  hiw_flush_queue();
  gl_perf_present_enter();
  EXPECT_EQ(g_bdg_applied, 2);
  EXPECT_EQ(g_bdg_prims, 3);

  // A batch the queue refuses is mirrored at once, and counted there only.
  g_hiw.pool_used = g_hiw.pool_capacity;  // full: the next enqueue must grow
  g_hiw_refuse_growth = 1;
  glb_draw_flat_rect(96, 80, 192, 20, 0x03E0);
  flush_flat_batch();
  g_hiw_refuse_growth = 0;
  g_hiw.pool_used = 0;
  // The refused rectangle went to the surface directly. A count of 1 and 2 shows that the failed
  // attempt to queue it was not added as well.
  gl_perf_present_enter();
  EXPECT_EQ(g_bdg_applied, 1);
  EXPECT_EQ(g_bdg_prims, 2);
}

TEST(GlWideNoPipeline, SlotsForwardToTheSoftwareSurfaces) {
  // The test needs the state after a shutdown, which the destructors of earlier sessions leave
  // behind; it makes no session of its own.
  ASSERT_EQ(g_gl.live, 0);
  glb_wide_configure(kWide, kMargin);
  // The width arrives in the software renderer and g_gl keeps 0, so the call was passed on and not
  // handled twice.
  EXPECT_EQ(sw_wide_width(), kWide);
  EXPECT_EQ(g_gl.wide_width, 0);
  glb_wide_set_target(0);
  EXPECT_EQ(g_gl.wide_target_fbo, 0u);
  std::vector<u32> out(kWide * 512);
  // The software surface is unscaled, so the full dump is 448 * 512 = 229376 pixels.
  EXPECT_EQ(glb_wide_dump_full(out.data(), kWide * 512, nullptr, nullptr, 0), kWide * 512);
  glb_wide_disable_target();
  // The software renderer's width is global as well and is switched off for the tests that follow.
  glb_wide_configure(0, 0);
  EXPECT_EQ(sw_wide_width(), 0);
}

}  // namespace
