// GP0 command execution: each primitive family decoded from a small command
// stream and checked against the calls the renderer facade receives.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_state.h"
#include "gpu/recording_backend.h"

namespace {

using Args = std::vector<long long>;

// Coordinates are packed as 11-bit two's complement, x low and y from bit 16, so vtx(-4, -4) gives
// 0x07FC07FC.
u32 vtx(int x, int y) { return (static_cast<u32>(x) & 0x7FF) | (static_cast<u32>(y) & 0x7FF) << 16; }
// The high half carries the palette position on a polygon's first vertex and the texture page on
// its second.
u32 uv(int u, int v, u32 high = 0) { return static_cast<u32>(u) | static_cast<u32>(v) << 8 | high << 16; }

// Runs GP0 words through the real port and reads back what the renderer was asked to do from
// g_calls. A test that sends several streams clears g_calls between them when it compares each one
// alone.
class Gp0Execute : public ::testing::Test {
 protected:
  void SetUp() override {
    g_offer_recording_table = true;
    g_rec_wide_slots = true;
    gr_set_backend(GR_BACKEND_OPENGL);
    gpu_init();
    // A 320 x 240 display and a drawing area over all of VRAM.
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000001);
    // The horizontal range is 0xC60 - 0x260 = 2560 clocks, which at 8 clocks a pixel is 320
    // pixels; the vertical part of the setup keeps its reset value.
    gpu_write_gp1(0x06000000 | 0x260 | 0xC60 << 12);
    send({0xE3000000, 0xE4000000 | 1023 | 511 << 10});
    // The environment commands above may themselves be recorded, so the list is emptied before the
    // test body starts.
    g_calls.clear();
  }
  // Tests that widen leave the widescreen model as they found it.
  void TearDown() override {
    // The model is global state that gpu_init isn't relied on to restore; a widened model left
    // behind would shift the rectangles later tests expect.
    g_ws = ws_model_initial();
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_set_nw_backdrop(0);
  }
  static void send(std::initializer_list<u32> words) {
    for (u32 w : words) gpu_write_gp0(w);
  }
  // Draw calls only (state setters filtered out).
  static std::vector<RecordedCall> draws() {
    std::vector<RecordedCall> out;
    for (const auto& c : g_calls)
      if (c.op != "semi" && c.op != "modulation" && c.op != "precise" && c.op != "perspective")
        out.push_back(c);
    return out;
  }
};

// One command stream with the draw calls it must produce, in order; an empty expect list means
// that the stream draws nothing.
struct StreamCase {
  const char* name;
  std::vector<u32> words;
  std::vector<RecordedCall> expect;
};

TEST_F(Gp0Execute, PrimitiveFamiliesReachTheFacadeAsDecoded) {
  // Command colours are 24-bit with red in the low byte. Each of these reduces to a full 5-bit
  // component: 0xF8 >> 3 = 31, giving 0x1F, 0x3E0 and 0x7C00.
  const u32 red = 0x0000F8, green = 0x00F800, blue = 0xF80000;
  // Some expected values are derived. Palette word 0x4003 means x = 3 * 16 = 48 and y = 0x4003 >>
  // 6 = 256. A quad splits into P0, P1, P2 and P2, P1, P3. An oversized flat rectangle is limited
  // to 1023 x 511, whereas a textured one masks its size, so width 0x400 becomes 0 and nothing is
  // drawn. A fill at x 13 with width 1 becomes x 0 with width 16, and a copy size of 0 means the
  // full 1024 or 512.
  const StreamCase cases[] = {
      {"flat triangle", {0x20000000 | red, vtx(0, 0), vtx(10, 0), vtx(0, 10)},
       {{"flat_tri", {0, 0, 10, 0, 0, 10, 0x1F}}}},
      {"gouraud triangle", {0x30000000 | red, vtx(1, 2), green, vtx(3, 4), blue, vtx(5, 6)},
       {{"gouraud_tri", {1, 2, 0x1F, 3, 4, 0x3E0, 5, 6, 0x7C00}}}},
      {"opaque flat quad is two triangles", {0x28000000 | red, vtx(0, 0), vtx(8, 0), vtx(0, 8), vtx(8, 8)},
       {{"flat_tri", {0, 0, 8, 0, 0, 8, 0x1F}}, {"flat_tri", {0, 8, 8, 0, 8, 8, 0x1F}}}},
      {"semi-transparent axis-aligned flat quad is one rectangle",
       {0x2A000000 | red, vtx(8, 8), vtx(0, 8), vtx(8, 0), vtx(0, 0)},
       {{"flat_rect", {0, 0, 8, 8, 0x1F}}}},
      {"shaded textured triangle keeps 24-bit colours",
       {0x35123456, vtx(0, 0), uv(1, 2, 0x4000 | 3), 0x00ABCDEF, vtx(9, 0), uv(3, 4, 0x0095), 0x00010203,
        vtx(0, 9), uv(5, 6)},
       {{"shaded_tex_tri", {0, 0, 1, 2, 0x123456, 9, 0, 3, 4, 0xABCDEF, 0, 9, 5, 6, 0x010203, 48, 256,
                            0x95, 1}}}},
      {"textured quad forming a rectangle",
       {0x2C808080, vtx(10, 20), uv(0, 0, 0x0002), vtx(42, 20), uv(32, 0, 0x0008), vtx(10, 52), uv(0, 32),
        vtx(42, 52), uv(32, 32)},
       {{"tex_rect", {10, 20, 32, 32, 0, 0, 32, 0, 8}}}},
      {"textured quad forming a scaled rectangle",
       {0x2C808080, vtx(10, 20), uv(0, 0, 0x0002), vtx(42, 20), uv(16, 0, 0x0008), vtx(10, 52), uv(0, 16),
        vtx(42, 52), uv(16, 16)},
       {{"tex_rect_scaled", {10, 20, 32, 32, 0, 0, 16, 16, 32, 0, 8}}}},
      {"mono line", {0x40000000 | blue, vtx(1, 1), vtx(20, 5)}, {{"line", {1, 1, 20, 5, 0x7C00}}}},
      {"shaded line", {0x50000000 | red, vtx(1, 1), green, vtx(20, 5)},
       {{"shaded_line", {1, 1, 0x1F, 20, 5, 0x3E0}}}},
      {"line longer than 1023 is dropped", {0x40000000, vtx(-600, 0), vtx(500, 0)}, {}},
      {"variable rectangle clamps its size", {0x60000000 | red, vtx(0, 0), 0x0400FFFF},
       {{"flat_rect", {0, 0, 1023, 511, 0x1F}}}},
      {"variable rectangle with zero height", {0x60000000, vtx(0, 0), 0x00000010}, {}},
      {"textured rectangle with width 0 after masking", {0x64808080, vtx(0, 0), uv(0, 0), 0x02000400}, {}},
      {"8x8 textured sprite", {0xE1000000, 0x74808080, vtx(4, 4), uv(8, 16, 0x0041)},
       {{"tex_rect", {4, 4, 8, 8, 8, 16, 16, 1, 0}}}},
      {"16x16 flat sprite", {0x78000000 | green, vtx(-4, -4)}, {{"flat_rect", {-4, -4, 16, 16, 0x3E0}}}},
      {"fill rounds x down and width up to 16", {0x02000000 | red, 0x0005000D, 0x00030001},
       {{"fill", {0, 5, 16, 3, 0x1F}}}},
      {"copy with zero sizes covers all of VRAM", {0x80000000, 0x00020001, 0x00040003, 0x00000000},
       {{"copy", {1, 2, 3, 4, 1024, 512}}}},
      {"no-op commands draw nothing", {0x00000000, 0x01000000, 0x03000000, 0xE0000000, 0xE7000000, 0xFF000000}, {}},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    for (u32 w : c.words) gpu_write_gp0(w);
    // Ending idle shows that the stream held exactly as many words as the decoder wanted; a wrong
    // length would leave it gathering and spill into the next case.
    EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE) << c.name;
    EXPECT_EQ(draws(), c.expect) << c.name;
  }
}

TEST_F(Gp0Execute, OversizeTrianglesAreRejectedOnePerTriangle) {
  // The vertices span 500 - (-600) = 1100 pixels across, past the limit of 1023.
  send({0x20000000, vtx(-600, 0), vtx(500, 0), vtx(0, 10)});
  EXPECT_TRUE(draws().empty());
  // Quad: (P0, P1, P2) spans 1100 wide; (P2, P1, P3) does not.
  send({0x28000000, vtx(-1000, 0), vtx(100, 0), vtx(100, 10), vtx(110, 10)});
  const auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  // The surviving half goes out in the order P2, P1, P3, followed by the colour 0.
  EXPECT_EQ(d[0].args, (Args{100, 10, 100, 0, 110, 10, 0}));
}

// Pins the limits on both axes: an extent of 1023 across or 511 down is still drawn, and one more
// pixel rejects the triangle.
TEST_F(Gp0Execute, OversizeTriangleEdges) {
  struct Case {
    const char* name;
    int w, h;  // bounding box extent (largest minus smallest coordinate)
    int rejected;
  } cases[] = {
      {"width 1023", 1023, 10, 0}, {"width 1024", 1024, 10, 1},
      {"height 511", 10, 511, 0},  {"height 512", 10, 512, 1},
  };
  for (const Case& c : cases) {
    const int x[3] = {-500, -500 + c.w, -500};
    const int y[3] = {-200, -200, -200 + c.h};
    EXPECT_EQ(gpu_triangle_rejected(x, y, 0, 2), c.rejected) << c.name;
  }
}

// The new right edge is counted from the left edge as it was before widening: left 50 with margin
// 40 gives 50 + 320 + 40 - 1 = 409, not a value based on the widened left of 10. A right edge
// already further out, such as 600, stays. With margin 0 neither edge moves, even where the
// display would reach beyond the right edge.
TEST(DrawAreaWidening, BothEdgesFollowTheLeftEdgeAsSet) {
  struct Case {
    const char* name;
    int left, right, margin, display_w;
    int want_left, want_right;
  } cases[] = {
      {"no margin", 50, 200, 0, 320, 50, 200},
      {"margin widens both sides", 50, 200, 40, 320, 10, 50 + 320 + 40 - 1},
      {"right edge already beyond", 50, 600, 40, 320, 10, 600},
      {"margin 1", 0, 319, 1, 320, -1, 320},
  };
  for (const Case& c : cases) {
    // The function changes both edges in place, so each case works on copies.
    int left = c.left, right = c.right;
    draw_area_widen_x(&left, &right, c.margin, c.display_w);
    EXPECT_EQ(left, c.want_left) << c.name;
    EXPECT_EQ(right, c.want_right) << c.name;
  }
}

TEST_F(Gp0Execute, DrawOffsetAndDrawingAreaTest) {
  const s32 offsets_before = g_doff_cnt_cur;
  // The offset is x 100, y -20, each an 11-bit field, with y starting at bit 11. Masking with
  // 0x7FF keeps the sign bits of -20 out of the command byte.
  send({0xE5000000 | 100 | (0x7FF & -20) << 11});
  // The drawing area runs from (50, 50) to (200, 200), both corners included, which is why a
  // triangle whose right edge touches x 50 is kept.
  send({0xE3000000 | 50 | 50 << 10, 0xE4000000 | 200 | 200 << 10});
  g_calls.clear();
  send({0x20000000, vtx(0, 80), vtx(10, 80), vtx(0, 90)});   // x 100..110, y 60..70: inside
  send({0x20000000, vtx(-60, 80), vtx(-51, 80), vtx(-60, 90)});  // x 40..49: left of the area
  send({0x20000000, vtx(-60, 80), vtx(-50, 80), vtx(-60, 90)});  // x reaches 50: kept
  send({0x68000000, vtx(-51, 100)});                         // 1x1 at x 49: outside
  send({0x6C808080, vtx(-51, 100), uv(0, 0)});               // 1x1 textured: no area test
  const auto d = draws();
  // Of the five primitives sent, the second triangle and the flat 1x1 lie wholly left of the area
  // and are dropped.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].args, (Args{100, 60, 110, 60, 100, 70, 0}));
  EXPECT_EQ(d[1].args, (Args{40, 60, 50, 60, 40, 70, 0}));
  EXPECT_EQ(d[2].op, "tex_rect");
  // -51 + 100 = 49, one pixel outside the area, and the textured sprite is still handed on.
  EXPECT_EQ(d[2].args[0], 49);
  // The count goes up by one for the single draw-offset command sent in this test.
  EXPECT_EQ(g_doff_cnt_cur, offsets_before + 1);
}

// An opaque quad normally goes out as two triangles, as the 8 x 8 one in the table does; one
// covering the whole 320 x 240 display becomes a rectangle instead. Colour 0x10 reduces to 0x10 >>
// 3 = 2.
TEST_F(Gp0Execute, FullScreenFlatQuadIsOneRectangle) {
  send({0x28000000 | 0x000010, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)});
  const auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], (RecordedCall{"flat_rect", {0, 0, 320, 240, 2}}));
}

// Native-wide at 16:9: a rectangle covering the whole 320 x 240 display
// spans the side margins too; one that misses an edge by a pixel is left.
TEST_F(Gp0Execute, FullScreenRectanglesSpanTheNativeWideMargins) {
  gpu_ws_set_full_2d(1);  // widen at once
  gpu_ws_configure(16, 9, 0, 0, 2);
  ASSERT_EQ(ws_native_wide_active(), 1);
  // The margin is read from the model, so the expected rectangles below are written in terms of
  // it: x moves left by O and the width grows by 2 * O.
  const long long O = ws_nw_configured_offset();
  ASSERT_GT(O, 0);
  struct Row {
    const char* name;
    std::vector<u32> words;
    RecordedCall expect;
  };
  // The quad reaching past the display shows that widening works from the primitive's own bounds:
  // -4 to 330 is 334 wide and -2 to 240 is 242 tall, and the margins are added to that. The
  // vertical extent isn't changed. The last three rows each miss one edge by a pixel and must come
  // through untouched.
  const Row rows[] = {
      {"flat quad", {0x28000010, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)},
       {"flat_rect", {-O, 0, 320 + 2 * O, 240, 2}}},
      {"flat quad from above the top", {0x28000010, vtx(-4, -2), vtx(330, -2), vtx(-4, 240), vtx(330, 240)},
       {"flat_rect", {-4 - O, -2, 334 + 2 * O, 242, 2}}},
      {"mono rectangle", {0x60000010, vtx(0, 0), 240u << 16 | 320u}, {"flat_rect", {-O, 0, 320 + 2 * O, 240, 2}}},
      {"mono rectangle a pixel short of the right", {0x60000010, vtx(0, 0), 240u << 16 | 319u},
       {"flat_rect", {0, 0, 319, 240, 2}}},
      {"mono rectangle a pixel short of the bottom", {0x60000010, vtx(0, 0), 239u << 16 | 320u},
       {"flat_rect", {0, 0, 320, 239, 2}}},
      {"mono rectangle starting a pixel in", {0x60000010, vtx(1, 0), 240u << 16 | 320u},
       {"flat_rect", {1, 0, 320, 240, 2}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_calls.clear();
    for (u32 w : r.words) gpu_write_gp0(w);
    const auto d = draws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], r.expect);
  }
}

// Native-wide at 16:9 (side offset 53, so x scales by 426 / 320 about 160)
// with the backdrop switch: a shaded quad filling the screen is stretched,
// rounding half away from zero; anything short of a backdrop is left.
TEST_F(Gp0Execute, BackdropQuadsStretchAboutTheScreenCentre) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  ASSERT_EQ(ws_nw_configured_offset(), 53);
  // Builds a shaded quad packet of eight words, the command followed by alternating vertices and
  // colours. The colours are all 0 since the test compares positions.
  auto quad = [](int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3) {
    return std::vector<u32>{0x38000000, vtx(x0, y0), 0, vtx(x1, y1), 0, vtx(x2, y2), 0, vtx(x3, y3)};
  };
  struct Row {
    const char* name;
    int backdrop;
    std::vector<u32> words;
    Args first;  // the first triangle's x0, x1, x2
  };
  // Worked for x = 2: (2 - 160) * 426 / 320 = -210.34, rounded to -210, and adding 160 gives -50.
  // For x = -80 the product is -319.5, which rounds away from zero to -320 and gives -160. The
  // remaining rows pin the limits from both sides: 64 tall is stretched and 63 isn't, and a corner
  // may sit 24 pixels inside the quad's box but not 25.
  const Row rows[] = {
      {"screen quad", 1, quad(0, 0, 320, 0, 2, 240, 318, 240), {-53, 373, -50}},
      {"halves round away from the centre", 1, quad(-80, 0, 400, 0, -80, 64, 400, 64), {-160, 480, -160}},
      {"corner 24 inside its box", 1, quad(24, 0, 320, 0, 0, 240, 320, 240), {-21, 373, -53}},
      {"switch off", 0, quad(0, 0, 320, 0, 2, 240, 318, 240), {0, 320, 2}},
      {"63 tall", 1, quad(-80, 0, 400, 0, -80, 63, 400, 63), {-80, 400, -80}},
      {"corner 25 inside its box", 1, quad(25, 0, 320, 0, 0, 240, 320, 240), {25, 320, 0}},
      {"left edge at 25", 1, quad(25, 0, 320, 0, 25, 240, 320, 240), {25, 320, 25}},
      {"right edge at 295", 1, quad(0, 0, 295, 0, 0, 240, 295, 240), {0, 295, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows differ in this switch, so it is set afresh each time; TearDown turns it off
    // afterwards.
    gpu_ws_set_nw_backdrop(r.backdrop);
    g_calls.clear();
    for (u32 w : r.words) gpu_write_gp0(w);
    const auto d = draws();
    ASSERT_EQ(d.size(), 2u);
    ASSERT_EQ(d[0].op, "gouraud_tri");
    // A gouraud_tri call holds x, y and colour for each vertex, so the x values sit at 0, 3 and 6.
    EXPECT_EQ((Args{d[0].args[0], d[0].args[3], d[0].args[6]}), r.first);
  }
}

TEST_F(Gp0Execute, EnvironmentCommandsSetRegistersAndTheRenderer) {
  // 0x3A5 splits into page x 5 (bits 0-3), page y 0 (bit 4), blend mode 1 (bits 5-6), colour depth
  // 3 (bits 7-8) and dithering on (bit 9).
  send({0xE1000000 | 0x3A5, 0xE2012345, 0xE6000002});
  EXPECT_EQ(g_gpu.texpage_x, 5u);
  EXPECT_EQ(g_gpu.texpage_y, 0u);
  EXPECT_EQ(g_gpu.semi_transparency, 1u);
  EXPECT_EQ(g_gpu.texpage_colors, 3u);
  EXPECT_EQ(g_gpu.dither_enabled, 1u);
  EXPECT_EQ(g_gpu.texture_window_value, 0x12345u);
  // The whole list is compared, so the draw-mode command must reach the renderer with no call of
  // its own at this point. Mask value 2 has bit 0 clear and bit 1 set, hence {0, 1}.
  EXPECT_EQ(g_calls, (std::vector<RecordedCall>{{"texture_window", {0x12345}}, {"mask", {0, 1}}}));
  // A textured polygon's page attribute lands in the draw-mode registers.
  send({0x24808080, vtx(0, 0), uv(0, 0), vtx(4, 0), uv(4, 0, 0x01B2), vtx(0, 4), uv(0, 4)});
  // The page word 0x01B2 rides on the second vertex: x 2, y bit set, blend mode 1 and depth 3, in
  // the same bit layout as the draw-mode command.
  EXPECT_EQ(g_gpu.texpage_x, 2u);
  EXPECT_EQ(g_gpu.texpage_y, 1u);
  EXPECT_EQ(g_gpu.semi_transparency, 1u);
  EXPECT_EQ(g_gpu.texpage_colors, 3u);
  const auto mod = calls_named("modulation");
  ASSERT_FALSE(mod.empty());
  EXPECT_EQ(mod.back().args, (Args{0x80, 0x80, 0x80, 0}));
}

TEST_F(Gp0Execute, TransfersSetUpTheirStreams) {
  send({0xA0000000, 0x01FF03FF, 0x00020002});
  EXPECT_EQ(g_gpu.gp0_state, GP0_CPU_TO_VRAM);
  EXPECT_EQ(g_gpu.vram_write_x, 0x3FF);
  EXPECT_EQ(g_gpu.vram_write_y, 0x1FF);
  // The count is in words: 2 x 2 pixels at two pixels a word. The two data words sent next
  // therefore finish the transfer.
  EXPECT_EQ(g_gpu.vram_write_remaining, 2u);
  send({1, 2});
  EXPECT_EQ(g_gpu.gp0_state, GP0_IDLE);
  // Sizes of 0 stand for the full width and height, here on the read side.
  send({0xC0000000, 0, 0x00000000});
  EXPECT_EQ(g_gpu.vram_read_active, 1u);
  EXPECT_EQ(g_gpu.vram_read_w, 1024);
  EXPECT_EQ(g_gpu.vram_read_h, 512);
}

// Uses the software backend so that the results can be read straight from VRAM. The draw offset
// (4, 2) moves the green rectangle from (0, 14) to (4, 16) but neither the fill nor the copy,
// whose coordinates are absolute.
TEST(Gp0Software, CommandStreamDrawsIntoVram) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  const u16* vram = gpu_get_vram();
  for (u32 w : {0xE3000000u, 0xE4000000u | 1023 | 511 << 10, 0xE5000000u | 4 | 2 << 11,
                0x020000F8u, 0x00100010u, 0x00020010u,         // red fill (16, 16) 16 x 2
                0x6000F800u, vtx(0, 14), 0x00010003u,          // green 3 x 1 at (4, 16)
                0x80000000u, 0x00100010u, 0x00400040u, 0x00020008u})  // copy 8 x 2 to (64, 64)
    gpu_write_gp0(w);
  // The probes sit on and just past the edges. The fill covers x 16 to 31, the green pixels x 4 to
  // 6, and the copied block ends at (71, 65).
  const struct {
    int x, y;
    u16 want;
  } probes[] = {{16, 16, 0x001F}, {31, 17, 0x001F}, {32, 16, 0}, {15, 16, 0}, {4, 16, 0x03E0},
                {6, 16, 0x03E0},  {7, 16, 0},       {64, 64, 0x001F}, {71, 65, 0x001F}, {72, 64, 0}};
  for (const auto& p : probes) EXPECT_EQ(vram[p.y * 1024 + p.x], p.want) << p.x << "," << p.y;
}

TEST(OrderingTableHints, AcceptOnlyTheirAddressRange) {
  psx_kx_note_wood_batch_ot(0x800F0002);
  psx_kx_note_wood_batch_ot(0x80100000);
  // The test doesn't clear the hint first, so this holds as long as nothing was noted earlier in
  // the process. Of the two addresses turned away, 0x800F0002 isn't a multiple of four and
  // 0x80100000 is too high.
  EXPECT_EQ(psx_kx_wood_batch_ot(), 0u);
  psx_kx_note_wood_batch_ot(0x800F0004);
  EXPECT_EQ(psx_kx_wood_batch_ot(), 0x800F0004u);
  psx_kx_note_wood_batch_ot_tagged(0x800F0010, 0x5F584F42);  // "BOX_"
  psx_kx_note_wood_batch_ot_tagged(0x800F0020, 0x574F4C47);  // "GLOW"
  EXPECT_EQ(psx_kx_wood_batch_ot(), 0x800F0020u);
  psx_kx_note_wood_batch_ot_tagged(0x800F0030, 0x45444F43);  // "CODE"
  psx_kx_note_wood_batch_ot_tagged(0x800F0040, 0x12345678);  // other tag: last only
  // The \"CODE\" note replaced the hint, and the unrecognised tag after it didn't.
  EXPECT_EQ(psx_kx_wood_batch_ot(), 0x800F0030u);
  psx_kx_note_sibling_ot_hint(0x800F7FFC);
  psx_kx_note_sibling_ot_hint(0x800F8000);
  // The sibling hint has its own upper bound: 0x800F7FFC is taken, and the next word address,
  // 0x800F8000, leaves it as it was.
  EXPECT_EQ(psx_kx_sibling_ot_hint(), 0x800F7FFCu);
}

}  // namespace
