// Scaled and native-wide surfaces: the scaled surface stays the 1x VRAM
// enlarged by pixel replication through fills, copies, uploads and
// rectangles; wide slots, margins, placement, backdrop stretch and the tile
// entry point's clipping to the surface.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "gpu/gr_wide_book.h"
#include "gpu/sw_renderer.h"

namespace {

int g_backdrop = 0;

}  // namespace

// The test classifies primitives (the renderer's calls are redirected here).
extern "C" int __wrap_psx_ws_prim_in_backdrop(void) { return g_backdrop; }

extern "C" {
PSX_EXPORT int g_ws_bd_stretch_on;
PSX_EXPORT int g_ws_bd_stretch_pct;
}

namespace {

constexpr int kWidth = 424, kMargin = 52;  // 320 + two 52-pixel margins

void send(std::initializer_list<u32> words) {
  for (u32 w : words) gpu_write_gp0(w);
}

class SwSurfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
    sw_renderer_set_scale(1);
    send({0xE3000000u, 0xE407FFFFu, 0xE5000000u});
    g_backdrop = 0;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
  }
  // The wide surface of display start x as 0xFFRRGGBB, or empty.
  static std::vector<u32> wide(int display_x) {
    std::vector<u32> out(static_cast<size_t>(kWidth) * 4 * 512 * 4);
    int w = 0, h = 0;
    const int n = sw_wide_dump_full(out.data(), static_cast<int>(out.size()), &w, &h, display_x);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  static int row_width() { return sw_wide_width() * sw_renderer_scale(); }
};

TEST_F(SwSurfaces, ScaledSurfaceIsVramEnlarged) {
  for (int s : {2, 4}) {
    SCOPED_TRACE(s);
    gpu_init();
    sw_renderer_set_scale(s);
    ASSERT_EQ(sw_renderer_scale(), s);
    send({0xE3000000u, 0xE407FFFFu, 0xE5000000u});
    send({0x0200FF00u, 0x01F403F0u, 0x00140020u});              // fill (1008, 500) 32 x 20: wraps both edges
    send({0x020000FFu, 0x00100010u, 0x00080010u});              // fill (16, 16) 16 x 8
    send({0xA0000000u, 0x00000040u, 0x00020010u});              // upload 16 x 2 at (64, 0)
    for (u32 i = 0; i < 16; ++i) send({(0x1000u + i * 0x111u) | ((0x7000u - i * 0x101u) << 16)});
    send({0x80000000u, 0x01F403F8u, 0x00640064u, 0x00140028u});  // copy (1016, 500) 40 x 20 to (100, 100)
    send({0x6000FF00u, 0x003C0032u, 0x000A0014u});              // flat rect (50, 60) 20 x 10
    send({0xE1000101u});                                        // page x 64, 15-bit
    send({0x65000000u, 0x0032012Cu, 0x00000000u, 0x00020010u});  // textured rect (300, 50) 16 x 2
    const u16* vram = gpu_get_vram();
    const u16* scaled = g_sw.scaled;
    ASSERT_NE(scaled, nullptr);
    const int W = 1024 * s;
    int bad = 0;
    for (int y = 0; y < 512 && bad < 5; ++y)
      for (int x = 0; x < 1024 && bad < 5; ++x)
        for (int i = 0; i < s; ++i)
          for (int j = 0; j < s; ++j)
            if (scaled[(size_t)(y * s + i) * W + x * s + j] != vram[y * 1024 + x] && ++bad <= 5)
              ADD_FAILURE() << "(" << x << ", " << y << ") sub " << i << "," << j;
    EXPECT_NE(vram[500 * 1024 + 5], 0) << "the fill wrapped";
    EXPECT_NE(vram[101 * 1024 + 100], 0) << "the copy moved pixels";
  }
}

// Textured rectangles at every texel depth, modulated and raw, with
// transparent texels over a filled background and a texel column that wraps
// past 255: the scaled surface still equals the enlarged VRAM.
TEST_F(SwSurfaces, ScaledTexturedRectanglesAtEveryDepthKeepTransparentTexels) {
  for (int s : {2, 3, 4}) {
    for (u32 depth : {0u, 1u, 2u}) {
      SCOPED_TRACE(s * 10 + int(depth));
      gpu_init();
      sw_renderer_set_scale(s);
      ASSERT_EQ(sw_renderer_scale(), s);
      send({0xE3000000u, 0xE407FFFFu, 0xE5000000u});
      send({0x02563412u, 0x00000000u, 0x01000100u});  // background (0, 0) 256 x 256
      send({0xA0000000u, 0x012C0000u, 0x00010100u});  // CLUT: 256 entries at (0, 300)
      for (u32 i = 0; i < 128; ++i) {
        const u32 a = 2 * i, b = 2 * i + 1;
        const u32 ca = a % 7 == 0 ? 0 : (a * 0x0421u) & 0x7FFF, cb = b % 7 == 0 ? 0 : (b * 0x0421u) & 0x7FFF;
        send({ca | (cb << 16)});
      }
      send({0xA0000000u, 0x00000040u, 0x00200040u});  // texture words 64 x 32 at (64, 0)
      for (u32 i = 0; i < 64 * 32 / 2; ++i) {
        const u32 a = i % 5 == 0 ? 0 : (0x1234u + i * 0x3579u) & 0x7FFF;
        send({a | (((0x0F0Fu * i) & 0x7FFF) << 16)});
      }
      send({0xE1000001u | (depth << 7)});  // page x 64
      const u32 clut = 300u << 6;
      send({0x64808080u, 0x00280020u, (clut << 16) | 0x0300u, 0x00090011u});  // (32, 40) 17 x 9 from u 0, v 3
      send({0x65000000u, 0x00500060u, (clut << 16) | 0x05F8u, 0x000C0010u});  // raw, u 248: wraps past 255
      send({0x64406080u, 0x00700010u, (clut << 16) | 0x0001u, 0x00070005u});  // dimmed (16, 112) 5 x 7
      const u16* vram = gpu_get_vram();
      const u16* scaled = g_sw.scaled;
      ASSERT_NE(scaled, nullptr);
      const int W = 1024 * s;
      int bad = 0;
      for (int y = 0; y < 256 && bad < 5; ++y)
        for (int x = 0; x < 256 && bad < 5; ++x)
          for (int i = 0; i < s; ++i)
            for (int j = 0; j < s; ++j)
              if (scaled[(size_t)(y * s + i) * W + x * s + j] != vram[y * 1024 + x] && ++bad <= 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") sub " << i << "," << j;
      int kept = 0;  // background pixels left by transparent texels in the first rectangle
      for (int y = 40; y < 49; ++y)
        for (int x = 32; x < 49; ++x) kept += vram[y * 1024 + x] == vram[0];
      EXPECT_GT(kept, 0);
      EXPECT_LT(kept, 17 * 9);
    }
  }
}

TEST_F(SwSurfaces, ScaleIsClampedAndOneMeansNoSurface) {
  const struct { int requested, scale, w, h; bool surface; } rows[] = {
      {9, 4, 4096, 2048, true}, {4, 4, 4096, 2048, true}, {2, 2, 2048, 1024, true},
      {1, 1, 1024, 512, false}, {0, 1, 1024, 512, false}, {-3, 1, 1024, 512, false},
  };
  for (const auto& r : rows) {
    sw_renderer_set_scale(r.requested);
    EXPECT_EQ(sw_renderer_scale(), r.scale) << r.requested;
    EXPECT_EQ(g_sw.scaled_w, r.w);
    EXPECT_EQ(g_sw.scaled_h, r.h);
    EXPECT_EQ(g_sw.scaled != nullptr, r.surface);
  }
}

// Slots follow buffers: a display start within the shake span of a key is
// that buffer shaken; four buffers in use at once refuse a fifth, and a
// surface out of use (neither drawn nor shown this frame or the one before)
// is taken again, cleared.
TEST_F(SwSurfaces, SlotsFollowBuffersAndOnesOutOfUseAreTakenAgain) {
  sw_wide_configure(kWidth, kMargin);
  for (int x = 0; x < 4; ++x) {
    sw_wide_set_target(x * 256);
    ASSERT_NE(g_sw.wide_active, nullptr) << x;
    sw_wide_clear(x * 256, 0, 512, 0x001F);  // drawn this frame
  }
  const struct {
    int display_x;
    bool target;   // a surface to draw into
    int origin;    // its layout origin (the key it was made for)
  } rows[] = {
      {2, true, 0},                       // a shake reuses the buffer's surface
      {10, true, 0},
      {kGrWideShakeSpan, true, 0},        // the last start of the shake span
      {1022, true, 0},                    // a shake left of x = 0 wraps: still that buffer
      {1024 - kGrWideShakeSpan, true, 0},
      {256 - kGrWideShakeSpan, true, 256},
      {768 + kGrWideShakeSpan + 1, false, 0},  // a fifth buffer: every slot in use
  };
  for (const auto& r : rows) {
    sw_wide_set_target(r.display_x);
    EXPECT_EQ(g_sw.wide_active != nullptr, r.target) << r.display_x;
    if (r.target) {
      EXPECT_EQ(g_sw.wide_display_x, r.origin) << r.display_x;
    }
  }
  send({0x6000FF00u, 0x00000000u, 0x00040004u});
  EXPECT_EQ(gpu_get_vram()[0], 0x03E0) << "the 1x VRAM is still drawn";
  // Two frames on, with the buffer at 256 drawn in each, the oldest other
  // slot is taken again for the fifth buffer, cleared.
  for (int f = 0; f < 2; ++f) {
    gr_wide_frame_end();
    sw_wide_clear(256, 0, 512, 0x001F);
  }
  sw_wide_set_target(900);
  ASSERT_NE(g_sw.wide_active, nullptr) << "a slot out of use is taken again";
  EXPECT_EQ(g_sw.wide_display_x, 900);
  EXPECT_EQ(wide(900)[0], 0xFF000000u) << "taken cleared";
  EXPECT_EQ(wide(256)[0], wide(256)[1]);
  EXPECT_NE(wide(256)[0], 0xFF000000u) << "the surface in use keeps its picture";
}

// The read-out shows a surface only when it holds the frame being
// presented (drawn since it was last shown, however many presents ago, or
// shown by the last present), shifted by a shaken display start.
TEST_F(SwSurfaces, ReadOutShowsOnlyTheCurrentSurfaceShiftedByTheShake) {
  sw_wide_configure(kWidth, kMargin);
  sw_wide_set_target(0);
  send({0x600000FFu, 0x00000000u, 0x00010001u});  // red (0, 0): column kMargin
  std::vector<u32> out(static_cast<size_t>(kWidth) * 2);
  auto read = [&](int display_x, int y = 0) {
    return sw_render_wide_display(out.data(), kWidth * 4, display_x, y, 2);
  };
  const struct {
    const char* step;
    int frames_on;     // present frames ended before the read
    bool draw_below;   // drawn only into a buffer below (rows 256..511)
    bool draw, invalidate;
    int display_x, y, shown;  // the read-out's rows and result: pixels or 0
    int frames_after = 0;       // present frames ended between the draws and the read
    bool without_wide = false;  // a present without a wide picture between them
  } rows[] = {
      {"drawn this frame", 0, false, false, false, 0, 0, kWidth * 2},
      {"shaken by 4", 0, false, false, false, 4, 0, kWidth * 2},
      {"shown the frame before, untouched since", 1, false, false, false, 0, 0, kWidth * 2},
      {"a frame neither drawn nor shown", 2, false, false, false, 0, 0, 0},
      {"drawn this frame only in the buffer below", 0, true, false, false, 0, 0, 0},
      {"the buffer below, drawn the frame before", 1, false, false, false, 0, 300, kWidth * 2},
      {"drawn again", 0, false, true, false, 0, 0, kWidth * 2},
      {"drawn, shown two presents later (a game at 30 frames a second)", 0, false, true, false, 0, 0, kWidth * 2,
       2},
      {"shown again the present after", 1, false, false, false, 0, 0, kWidth * 2},
      {"drawn, then a native 4:3 present", 0, false, true, false, 0, 0, 0, 0, true},
      {"drawn after it", 0, false, true, false, 0, 0, kWidth * 2},
      {"a state load", 1, false, false, true, 0, 0, 0},
      {"drawn after the load", 0, false, true, false, 0, 0, kWidth * 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.step);
    for (int f = 0; f < r.frames_on; ++f) gr_wide_frame_end();
    if (r.invalidate) gr_wide_invalidate();
    if (r.draw_below) {
      sw_set_draw_area(0, 256, 1023, 511);
      sw_draw_flat_rect(0, 300, 1, 1, 0x7FFF);
      sw_set_draw_area(0, 0, 1023, 511);
    }
    if (r.draw) send({0x6000FF00u, 0x00010000u, 0x00010001u});  // green (0, 1)
    for (int f = 0; f < r.frames_after; ++f) gr_wide_frame_end();
    if (r.without_wide) gr_wide_note_present_without_wide();
    std::fill(out.begin(), out.end(), 0u);
    EXPECT_EQ(read(r.display_x, r.y), r.shown);
  }
  // After the load the surface was cleared before its first draw: the red
  // pixel drawn before it is gone, the green one after it is there.
  EXPECT_EQ(out[kMargin], 0xFF000000u);
  EXPECT_EQ(out[kWidth + kMargin], 0xFF00FF00u);
  // Shaken by 4 the picture moves left by 4; the columns moved in are black.
  send({0x600000FFu, 0x00000000u, 0x00010001u});
  ASSERT_GT(read(4), 0);
  EXPECT_EQ(out[kMargin - 4], 0xFFFF0000u);
  EXPECT_EQ(out[kWidth - 1], 0xFF000000u);
  ASSERT_GT(read(-4), 0);
  EXPECT_EQ(out[kMargin + 4], 0xFFFF0000u);
  EXPECT_EQ(out[0], 0xFF000000u);
}

TEST_F(SwSurfaces, MarginChangeKeepsContentsAndClearMarginsEdges) {
  sw_wide_configure(kWidth, kMargin);
  sw_wide_clear(0, 0, 512, 0x1234);
  sw_wide_configure(kWidth, 60);
  std::vector<u32> a = wide(0);
  ASSERT_EQ(a.size(), static_cast<size_t>(kWidth) * 512);
  EXPECT_EQ(a[100], a[0]);
  EXPECT_NE(a[0], 0xFF000000u) << "contents kept";
  sw_wide_configure(kWidth + 2, 60);
  EXPECT_TRUE(wide(0).empty()) << "a new width drops the surfaces";

  const struct { int width, margin; bool changes; } rows[] = {
      {400, 0, false}, {400, 200, false}, {400, 199, true}, {400, 1, true}};
  for (const auto& r : rows) {
    sw_wide_configure(0, 0);
    sw_wide_configure(r.width, r.margin);
    sw_wide_clear(0, 0, 512, 0);
    const std::vector<u32> before = wide(0);
    sw_wide_clear_margins(0, 0, 512, 0x7FFF, 3);
    EXPECT_EQ(wide(0) != before, r.changes) << r.width << " " << r.margin;
  }
}

TEST_F(SwSurfaces, FlatRectanglePlacementInTheWideSurface) {
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    sw_renderer_set_scale(s);
    sw_wide_configure(kWidth, kMargin);
    sw_wide_set_view(1, 6, 0, 0);
    sw_wide_set_target(32);
    send({0x600000FFu, 0x00140030u, 0x00040008u});  // (48, 20) 8 x 4
    const std::vector<u32> w = wide(32);
    const int W = row_width();
    const int x0 = s * (kMargin + 48 + 6 - 32);
    EXPECT_EQ(w[(size_t)(20 * s) * W + x0], 0xFFFF0000u);
    EXPECT_EQ(w[(size_t)(20 * s) * W + x0 - 1], 0xFF000000u);
    EXPECT_EQ(w[(size_t)(24 * s - 1) * W + x0 + 8 * s - 1], 0xFFFF0000u);
    EXPECT_EQ(w[(size_t)(20 * s) * W + x0 + 8 * s], 0xFF000000u);
    // Covering the whole 4:3 picture from its left edge fills the whole width.
    send({0x6000FF00u, 0x00640020u, 0x00020140u});  // (32, 100) 320 x 2
    const std::vector<u32> f = wide(32);
    for (int x = 0; x < W; ++x) ASSERT_EQ(f[(size_t)(100 * s) * W + x], 0xFF00FF00u) << x;
    sw_wide_configure(0, 0);
  }
}

TEST_F(SwSurfaces, BackdropStretchAboutTheCentre) {
  sw_wide_configure(kWidth, kMargin);
  sw_wide_set_target(0);
  g_backdrop = 1;
  g_ws_bd_stretch_pct = 150;
  const int c = (kWidth - 2 * kMargin) / 2;                  // 160
  send({0x600000FFu, 0x00000000u | static_cast<u32>(c), 0x0001000Au});  // x c .. c + 10
  const std::vector<u32> w = wide(0);
  EXPECT_EQ(w[kMargin + c - 1], 0xFF000000u);
  EXPECT_EQ(w[kMargin + c], 0xFFFF0000u) << "the centre stays";
  EXPECT_EQ(w[kMargin + c + 14], 0xFFFF0000u);
  EXPECT_EQ(w[kMargin + c + 15], 0xFF000000u) << "c + 10 lands at c + 15";
  // The largest percentage the debug server takes stretches to the edge,
  // its far end kept within range.
  g_ws_bd_stretch_pct = 2147483647;
  sw_wide_clear(0, 0, 512, 0);
  send({0x600000FFu, 0x00000000u | static_cast<u32>(c), 0x0001000Au});
  const std::vector<u32> far = wide(0);
  EXPECT_EQ(far[kMargin + c], 0xFFFF0000u);
  EXPECT_EQ(far[kWidth - 1], 0xFFFF0000u);
  g_ws_bd_stretch_pct = 150;

  // A precise triangle is placed from its precise positions, unstretched.
  std::vector<std::vector<u32>> runs;
  for (int backdrop : {0, 1}) {
    sw_wide_clear(0, 0, 512, 0);
    g_backdrop = backdrop;
    sw_set_precise_triangle(1, 100 << 16, 50 << 16, 140 << 16, 50 << 16, 100 << 16, 90 << 16);
    sw_draw_flat_triangle(100, 50, 140, 50, 100, 90, 0x7C00);
    runs.push_back(wide(0));
  }
  EXPECT_EQ(runs[0], runs[1]);
  g_backdrop = 1;
  sw_wide_clear(0, 0, 512, 0);
  sw_draw_flat_triangle(100, 50, 140, 50, 100, 90, 0x7C00);
  EXPECT_NE(wide(0), runs[0]) << "the same triangle without precise positions is stretched";
}

TEST_F(SwSurfaces, EmittedTilesStayInsideTheSurface) {
  sw_renderer_set_scale(2);
  send({0x02FFFFFFu, 0x00000000u, 0x00400040u});  // texels for page 0
  sw_wide_configure(kWidth, kMargin);
  sw_wide_set_target(0);
  const int W = row_width();
  const struct { int y0, y; int first_row, last_row; } rows[] = {
      {500, 505, 1010, 1023},        // near the bottom: cut at the last row
      {300, 310, 620, 651},          // inside its band
      {300, 295, 600, 621},          // cut at the top of its band
      {1 << 29, 505, -1, -1},        // band far below the surface
      {-1000, -990, -1, -1},         // band above it
      {0, 1 << 29, -1, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.y0 << " " << r.y);
    sw_wide_clear(0, 0, 512, 0);
    sw_wide_emit_tile(r.y0, 10, r.y, 0, 0, 0, 0, 0x100, 0x808080, 0, 0, 1);
    const std::vector<u32> w = wide(0);
    int first = -1, last = -1;
    for (int row = 0; row < 1024; ++row)
      if (w[(size_t)row * W + 2 * (kMargin + 10)] != 0xFF000000u) {
        if (first < 0) first = row;
        last = row;
      }
    EXPECT_EQ(first, r.first_row);
    EXPECT_EQ(last, r.last_row);
  }
}

}  // namespace
