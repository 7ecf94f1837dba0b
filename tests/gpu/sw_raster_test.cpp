// Software rasteriser: triangle coverage and fill convention, Gouraud and
// texture interpolation, texture formats, blending, mask bits, lines,
// rectangles and the one-shot precise/perspective inputs, with expected
// pixels worked out by hand from the integer rules.
#include "sw_test_util.h"

namespace {

// Small primitives are drawn into test VRAM and checked against pixels worked out by hand, either
// as text pictures from coverage() or pixel by pixel; a few tests read the renderer's fields in
// g_sw or call its helpers directly. Rule families are tables: a case struct, a fixture derived
// from SwTest, one test body and a list of cases. A test first writes background, texels and
// palette straight into VRAM, then sets state, then draws, since a draw uses whatever is in force
// at that moment. Texture tests put their texels at column 64, which is page 1, and palettes in
// row 480, away from the pixels they draw. Perspective and precise inputs serve one triangle only,
// so they are set just before the draw they are meant for.
struct CoverageCase {
  const char* name;
  int x[3], y[3];
  std::vector<std::string> rows;  // 8 x 8 window at the origin
};

class SwTriangleCoverage : public SwTest, public ::testing::WithParamInterface<CoverageCase> {};

TEST_P(SwTriangleCoverage, FlatTriangleCoversExactlyTheExpectedPixels) {
  const CoverageCase& c = GetParam();
  sw_draw_flat_triangle(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], rgb(31, 0, 0));
  // The whole window is compared, so a stray pixel fails the case just as a missing one does.
  EXPECT_EQ(coverage(8, 8), c.rows);
}

// Eight blank rows, the expected picture wherever a draw must leave the 8 x 8 window untouched.
const std::vector<std::string> kEmpty(8, "........");

// Widths follow from the edge equations with the right end excluded. For flat_top the right edge
// goes from x 6 at row 0 to x 0 at row 3, giving 6, 4 and 2 pixels; for clipped_left it is x = 6 -
// y, so row 1 has 5.
INSTANTIATE_TEST_SUITE_P(
    Rules, SwTriangleCoverage,
    ::testing::Values(
        // Right edge and bottom row excluded: 4 + 3 + 2 + 1 pixels.
        CoverageCase{"right_angle", {0, 4, 0}, {0, 0, 4},
                     {"####....", "###.....", "##......", "#.......", "........", "........",
                      "........", "........"}},
        // Same triangle with the vertices in another order.
        CoverageCase{"right_angle_rotated", {4, 0, 0}, {0, 4, 0},
                     {"####....", "###.....", "##......", "#.......", "........", "........",
                      "........", "........"}},
        // Apex on the left: nothing on row 0, x 0..3 on row 4.
        CoverageCase{"apex_right", {0, 4, 0}, {0, 4, 8},
                     {"........", "#.......", "##......", "###.....", "####....", "###.....",
                      "##......", "#......."}},
        CoverageCase{"all_on_one_row", {0, 5, 7}, {2, 2, 2}, kEmpty},
        // Two vertices on the top row: rows top .. bottom - 1.
        CoverageCase{"flat_top", {0, 6, 0}, {0, 0, 3},
                     {"######..", "####....", "##......", "........", "........", "........",
                      "........", "........"}},
        // Left of column 0 is cut, not shifted.
        CoverageCase{"clipped_left", {-2, 6, -2}, {0, 0, 8},
                     {"######..", "#####...", "####....", "###.....", "##......", "#.......",
                      "........", "........"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwTest, DrawAreaClipsTriangles) {
  // The limits are inclusive: x 1 to 3 and y 1 to 2 leave 3 x 2 pixels of a triangle that covers
  // the whole window.
  sw_set_draw_area(1, 1, 3, 2);
  sw_draw_flat_triangle(-10, -10, 50, -10, -10, 50, rgb(1, 1, 1));
  EXPECT_EQ(coverage(6, 4), (std::vector<std::string>{"......", ".###..", ".###..", "......"}));
}

TEST_F(SwTest, InvertedDrawAreaDrawsNothing) {
  // Left 10 lies beyond right 5. The limits are not swapped, so the area is empty for triangles
  // and rectangles alike.
  sw_set_draw_area(10, 0, 5, 511);
  sw_draw_flat_triangle(0, 0, 40, 0, 0, 40, rgb(1, 1, 1));
  sw_draw_flat_rect(0, 0, 40, 40, rgb(1, 1, 1));
  EXPECT_EQ(coverage(8, 8), kEmpty);
}

// --- Blending and mask bits -------------------------------------------------

struct BlendCase {
  // Blend rule, 0 to 3; the cases below give the arithmetic of each.
  int mode;
  u16 back, front, expected;
};

class SwBlend : public SwTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(SwBlend, FlatPixelsBlendPerChannel) {
  const BlendCase& c = GetParam();
  // The background goes straight into VRAM, so the blend has a known value to read, mask bit
  // included.
  px(10, 10) = c.back;
  sw_set_semi_transparency(1, c.mode);
  sw_draw_flat_rect(10, 10, 1, 1, c.front);
  EXPECT_EQ(px(10, 10), c.expected) << "mode " << c.mode;
  // Lines and triangles follow the same rule.
  px(20, 10) = c.back;
  // Equal ends make a line of exactly one pixel.
  sw_draw_line(20, 10, 20, 10, c.front);
  EXPECT_EQ(px(20, 10), c.expected);
}

// Mode 0 averages, (10 + 20) / 2 = 15. Mode 1 adds and stops at 31, so 20 + 20 gives 31. Mode 2
// subtracts the front and stops at 0, so 3 - 10 gives 0 and 20 - 5 gives 15. Mode 3 adds a quarter
// of the front: 0 + 31 / 4 = 7, and 30 + 2 stops at 31.
INSTANTIATE_TEST_SUITE_P(
    Modes, SwBlend,
    ::testing::Values(
        BlendCase{0, SwTest::rgb(10, 20, 30), SwTest::rgb(20, 10, 0), SwTest::rgb(15, 15, 15)},
        BlendCase{1, SwTest::rgb(20, 30, 5), SwTest::rgb(20, 1, 5), SwTest::rgb(31, 31, 10)},
        BlendCase{2, SwTest::rgb(3, 20, 10), SwTest::rgb(10, 5, 10), SwTest::rgb(0, 15, 0)},
        BlendCase{3, SwTest::rgb(30, 0, 4), SwTest::rgb(8, 31, 3), SwTest::rgb(31, 7, 4)},
        // The blend result never keeps the background's mask bit.
        BlendCase{0, (u16)(0x8000 | SwTest::rgb(2, 2, 2)), SwTest::rgb(4, 4, 4),
                  SwTest::rgb(3, 3, 3)}));

struct MaskCase {
  // The first flag sets bit 15 on written pixels, the second refuses to write where bit 15 is
  // already set.
  int set, check;
  u16 back, expected;
};

class SwMask : public SwTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(SwMask, MaskCheckAndSetApplyToEveryPrimitive) {
  const MaskCase& c = GetParam();
  sw_set_mask_bits(c.set, c.check);
  const u16 f = rgb(5, 5, 5);
  px(0, 0) = c.back;
  sw_draw_flat_rect(0, 0, 1, 1, f);
  EXPECT_EQ(px(0, 0), c.expected) << "rect";
  px(1, 0) = c.back;
  // Under the fill convention this triangle covers the single pixel (1, 0), so it can be compared
  // like the rectangle and the line.
  sw_draw_flat_triangle(1, 0, 2, 0, 1, 1, f);
  EXPECT_EQ(px(1, 0), c.expected) << "triangle";
  px(2, 0) = c.back;
  sw_draw_line(2, 0, 2, 0, f);
  EXPECT_EQ(px(2, 0), c.expected) << "line";
}

// The colour rgb(5, 5, 5) is 0x14A5, or 0x94A5 once the mask bit is set. A background with bit 15
// survives only while the check is on, and in the last case the check wins over setting: 0x8000
// stays.
INSTANTIATE_TEST_SUITE_P(
    Flags, SwMask,
    ::testing::Values(MaskCase{0, 0, 0x8421, 0x14A5}, MaskCase{0, 1, 0x8421, 0x8421},
                      MaskCase{0, 1, 0x0421, 0x14A5}, MaskCase{1, 0, 0x0000, 0x94A5},
                      MaskCase{1, 1, 0x8000, 0x8000}));

// --- Gouraud -----------------------------------------------------------------

TEST_F(SwTest, GouraudInterpolatesWithTruncationAtEdgesAndPixels) {
  // Red 0 at (0,0) and (0,8), red 16 at (8,0).
  sw_draw_gouraud_triangle(0, 0, rgb(0, 0, 0), 8, 0, rgb(16, 0, 0), 0, 8, rgb(0, 0, 0));
  EXPECT_EQ(px(4, 0), rgb(8, 0, 0));
  EXPECT_EQ(px(7, 0), rgb(14, 0, 0));
  // Row 4 is halfway down: its right end is at x 4 with red 8, so red grows by 2 per pixel and x 2
  // has 4.
  EXPECT_EQ(px(2, 4), rgb(4, 0, 0));
  EXPECT_EQ(px(0, 4), rgb(0, 0, 0));
  EXPECT_EQ(px(4, 4), 0) << "right edge excluded";
}

TEST_F(SwTest, GouraudNeverCarriesIntoTheNextChannel) {
  sw_draw_gouraud_triangle(0, 0, rgb(0, 0, 0), 200, 3, rgb(31, 0, 0), 7, 150,
                           rgb(31, 0, 0));
  int written = 0;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 210; ++x) {
      // Skips undrawn pixels and also drawn ones whose red truncates to 0, as both read as zero.
      if (!px(x, y)) continue;
      ++written;
      // Only red is interpolated, so a value stepping past 31 would show up as bit 5, the lowest
      // bit of green.
      ASSERT_EQ(px(x, y) & ~0x1F, 0) << x << "," << y;
    }
  // Guards against passing on an empty picture; the triangle's area is about 14990 pixels.
  EXPECT_GT(written, 10000);
}

// --- Textures ----------------------------------------------------------------

constexpr int kClutX = 0, kClutY = 480;

// Four palette entries shared by the indexed texture tests, one for each way a texel can act. They
// must be in VRAM before the draw or fetch that looks them up.
void put_clut() {
  SwTest::px(kClutX + 0, kClutY) = 0x0000;  // transparent
  SwTest::px(kClutX + 1, kClutY) = 0x8000;  // black, drawn
  SwTest::px(kClutX + 2, kClutY) = 0x801F;  // red with the semi-transparency bit
  SwTest::px(kClutX + 3, kClutY) = SwTest::rgb(1, 2, 3);
}

struct DepthCase {
  const char* name;
  u16 page;
  int row;  // texture row in VRAM
  std::vector<u16> words;  // from column 64
};

class SwTextureDepth : public SwTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(SwTextureDepth, RawRectangleReadsTexelsThroughTheClut) {
  const DepthCase& c = GetParam();
  put_clut();
  // Column 64 is where page 1 begins, so word 0 holds texel u = 0.
  for (size_t i = 0; i < c.words.size(); ++i) px(64 + (int)i, c.row) = c.words[i];
  // A non-zero background tells a skipped texel (0x1111 stays) from one drawn as zero.
  for (int x = 100; x < 104; ++x) px(x, 100) = 0x1111;
  sw_set_color_modulation(255, 0, 0, 1);  // raw: modulation ignored
  sw_draw_textured_rect(100, 100, 4, 1, 0, 0, kClutX, kClutY, c.page);
  EXPECT_EQ(px(100, 100), 0x1111) << "texel 0x0000 is transparent";
  EXPECT_EQ(px(101, 100), 0x8000) << "texel 0x8000 is drawn with its bit 15";
  EXPECT_EQ(px(102, 100), 0x801F);
  EXPECT_EQ(px(103, 100), rgb(1, 2, 3));
}

// Packed texels are read from the low bits up: 0x3210 gives indices 0, 1, 2, 3, and so do the
// bytes of 0x0100 and 0x0302. Page bit 4 moves the page down to row 256. Depth 3 is read like
// depth 2, so the words are colours and the palette is not used.
INSTANTIATE_TEST_SUITE_P(
    Depths, SwTextureDepth,
    ::testing::Values(DepthCase{"clut4", 0x001, 0, {0x3210}},
                      DepthCase{"clut8", 0x081, 0, {0x0100, 0x0302}},
                      DepthCase{"direct15", 0x101, 0, {0x0000, 0x8000, 0x801F, 0x0C41}},
                      DepthCase{"direct15_lower_page", 0x111, 256,
                                {0x0000, 0x8000, 0x801F, 0x0C41}},
                      DepthCase{"reserved_depth_reads_direct", 0x181, 0,
                                {0x0000, 0x8000, 0x801F, 0x0C41}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwTest, TexelsWithBit15BlendOthersDoNot) {
  put_clut();
  px(64, 0) = 0x3232;  // indices 2, 3, 2, 3
  sw_set_semi_transparency(1, 1);
  for (int x = 0; x < 4; ++x) px(x, 50) = rgb(1, 1, 1);
  sw_set_color_modulation(128, 128, 128, 0);
  // Index 2 is 0x801F and blends: red 1 + 31 stops at 31 while green and blue stay 1. Index 3 has
  // bit 15 clear and replaces the background.
  sw_draw_textured_rect(0, 50, 2, 1, 0, 0, kClutX, kClutY, 0x001);
  EXPECT_EQ(px(0, 50), 0x8000 | rgb(31, 1, 1))
      << "0x801F added to the background, keeping its bit 15";
  EXPECT_EQ(px(1, 50), rgb(1, 2, 3)) << "opaque texel replaces";
  sw_set_mask_bits(1, 0);
  // Repeats the draw with mask setting on: index 3 now gains bit 15, but whether it blends is
  // still decided by the texel's own bit, so its colour is unchanged.
  sw_draw_textured_rect(2, 50, 2, 1, 0, 0, kClutX, kClutY, 0x001);
  EXPECT_EQ(px(2, 50), 0x8000 | rgb(31, 1, 1));
  EXPECT_EQ(px(3, 50), 0x8000 | rgb(1, 2, 3));
}

struct ModCase {
  int r, g, b, raw;
  u16 texel;
  u16 expected;
};

class SwModulation : public SwTest, public ::testing::WithParamInterface<ModCase> {};

// The console's (texel x colour) >> 7 per channel, saturating at 31, with the
// texel's bit 15 kept; rectangles and triangles, flat and shaded, agree.
TEST_P(SwModulation, TexelChannelsScaleByTheEightBitColourOver128) {
  const ModCase& c = GetParam();
  px(64, 0) = c.texel;
  sw_set_color_modulation(c.r, c.g, c.b, c.raw);
  sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, 0x101);
  EXPECT_EQ(px(0, 0), c.expected) << "rectangle";
  // The three vertices share texel (0, 0), so interpolation cannot change the sampled texel and
  // only the modulation is tested.
  sw_draw_textured_triangle(0, 1, 0, 0, 4, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0x101);
  EXPECT_EQ(px(0, 1), c.expected) << "flat textured triangle";
  // The shaded call takes its own raw flag and is given 0 below, so it has no counterpart for a
  // raw case.
  if (c.raw) return;
  // Vertex colours are packed with red in the low byte and blue in the third.
  const u32 c24 = (u32)c.r | ((u32)c.g << 8) | ((u32)c.b << 16);
  sw_draw_shaded_textured_triangle(0, 2, 0, 0, c24, 4, 2, 0, 0, c24, 0, 6, 0, 0, c24, 0, 0, 0x101,
                                   0);
  EXPECT_EQ(px(0, 2), c.expected) << "shaded textured triangle";
}

// Worked values: 31 * 127 = 3937, >> 7 = 30; 10 * 255 = 2550, >> 7 = 19; 31 * 15 = 465, >> 7 = 3;
// 10 * 64 = 640, >> 7 = 5. With factor 255, 31 would become 61 and is held at 31.
INSTANTIATE_TEST_SUITE_P(
    Factors, SwModulation,
    ::testing::Values(
        // Neutral 128 leaves every channel exact.
        ModCase{128, 128, 128, 0, u16(0x8000 | SwTest::rgb(10, 31, 16)),
                u16(0x8000 | SwTest::rgb(10, 31, 16))},
        // 127 is the last factor below neutral: 31 drops to 30 (all 8 bits count).
        ModCase{127, 127, 127, 0, SwTest::rgb(31, 1, 16), SwTest::rgb(30, 0, 15)},
        // 129 is the first above: 31 saturates, 1 stays 1.
        ModCase{129, 129, 129, 0, SwTest::rgb(31, 1, 16), SwTest::rgb(31, 1, 16)},
        ModCase{255, 255, 255, 0, u16(0x8000 | SwTest::rgb(10, 31, 16)),
                u16(0x8000 | SwTest::rgb(19, 31, 31))},
        // Factors that differ only in their low three bits give different pixels.
        ModCase{7, 8, 15, 0, SwTest::rgb(31, 31, 31), SwTest::rgb(1, 1, 3)},
        ModCase{64, 0, 255, 0, SwTest::rgb(10, 31, 16), SwTest::rgb(5, 0, 31)},
        ModCase{255, 255, 255, 1, u16(0x8000 | SwTest::rgb(10, 31, 16)),
                u16(0x8000 | SwTest::rgb(10, 31, 16))}));

TEST_F(SwTest, TextureWindowRedirectsCoordinates) {
  // Red is u + 1, so each pixel tells which column it was read from, and column 0 is not
  // transparent.
  for (int u = 0; u < 16; ++u) px(64 + u, 0) = rgb(u + 1, 0, 0);
  // Mask x 1 and offset x 1 (8-texel units): u 0..3 sample 8..11.
  sw_set_texture_window(1u | (1u << 10));
  // The masked bit of u is replaced by the offset's: (u & ~8) | 8, so u 0 reads column 8, whose
  // red is 9.
  sw_draw_textured_rect(0, 0, 4, 1, 0, 0, 0, 0, 0x101);
  EXPECT_EQ(px(0, 0), rgb(9, 0, 0));
  EXPECT_EQ(px(3, 0), rgb(12, 0, 0));
  // A texel column is read again once u passes the window: u 8 reads 8 too.
  sw_draw_textured_rect(0, 1, 1, 1, 8, 0, 0, 0, 0x101);
  EXPECT_EQ(px(0, 1), rgb(9, 0, 0));
}

TEST_F(SwTest, ScaledRectangleStepsTexelsByTheRatio) {
  for (int u = 0; u < 8; ++u) px(64 + u, 0) = rgb(u + 1, 0, 0);
  // Four texels spread over eight pixels, half a texel per pixel: x 5 reads texel 2, whose red is
  // 3.
  sw_draw_textured_rect_scaled(0, 10, 8, 1, 0, 0, 4, 1, 0, 0, 0x101);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 10), rgb(x / 2 + 1, 0, 0)) << x;
  // A zero width has no ratio to step by, so the call has to leave the row untouched.
  sw_draw_textured_rect_scaled(0, 11, 0, 1, 0, 0, 4, 1, 0, 0, 0x101);
  EXPECT_EQ(px(0, 11), 0) << "zero width draws nothing";
}

// The constant blue of 1 keeps texel (0, 0) from being 0x0000, which would be skipped instead of
// drawn.
void put_uv_texture() {
  // 15-bit texel (u, v) = rgb(u, v, 1), never transparent.
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) SwTest::px(64 + u, v) = SwTest::rgb(u, v, 1);
}

TEST_F(SwTest, TexturedTriangleInterpolatesCoordinatesAffinely) {
  put_uv_texture();
  // Eight texels over eight pixels on both axes, so pixel (x, y) reads texel (x, y) and a rounding
  // slip shows as a wrong red or green.
  sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, 0x101);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(x, 0), rgb(x, 0, 1)) << x;
  for (int x = 0; x < 4; ++x) EXPECT_EQ(px(x, 4), rgb(x, 4, 1)) << x;
  // The slanted edge crosses row 4 at x 4, and that pixel is excluded.
  EXPECT_EQ(px(4, 4), 0);
}

TEST_F(SwTest, ShadedTexturedTriangleModulatesPerPixel) {
  put_uv_texture();
  // Factor 128 everywhere except red 255 at (8,0).
  sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 8, 0, 8, 0, 0x8080FF, 0, 8, 0, 8,
                                   0x808080, 0, 0, 0x101, 0);
  EXPECT_EQ(px(0, 0), rgb(0, 0, 1));
  // At (4,0): factor 128 + trunc(0.5 * 127) = 191; texel red 4 -> (4 * 191) >> 7 = 5.
  EXPECT_EQ(px(4, 0), rgb(5, 0, 1));
  // At (7,0): factor 128 + trunc(0.875 * 127) = 239; texel red 7 -> (7 * 239) >> 7 = 13.
  EXPECT_EQ(px(7, 0), rgb(13, 0, 1));
  // Raw flag from the call: texels unchanged.
  std::memset(g_test_vram, 0, 1024 * 2 * 8);
  // The clear above wipes the first eight rows, and the texture starts in those rows too, so it
  // has to be written again.
  put_uv_texture();
  // The vertex colours are zero, so modulated texels would turn black; unchanged texels prove the
  // raw flag is honoured.
  sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 8, 0, 8, 0, 0, 0, 0x101, 1);
  EXPECT_EQ(px(4, 0), rgb(4, 0, 1));
}

TEST_F(SwTest, PerspectiveWeightsDivideTheInterpolatedCoordinates) {
  put_uv_texture();
  // The counter is compared with its value before the call, so the test does not depend on where
  // it starts.
  const u32 before = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.5f);
  // At (4,0): q = 0.75, u*q = 2, so u = 2.67 -> texel 2 (affine would give 4).
  sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, 0x101);
  EXPECT_EQ(px(4, 0), rgb(2, 0, 1));
  // It is the setter that counts, not the draw: the next test sees the count rise without drawing
  // a triangle.
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
  EXPECT_EQ(g_sw.perspective_active, 0) << "one triangle only";
  // The next triangle is affine again.
  sw_draw_textured_triangle(0, 20, 0, 0, 8, 20, 8, 0, 0, 28, 0, 8, 0, 0, 0x101);
  EXPECT_EQ(px(4, 20), rgb(4, 0, 1));
}

TEST_F(SwTest, InvalidOrFaithfulPerspectiveIsIgnored) {
  const u32 before = sw_perspective_triangle_count();
  // A weight of 0 has no usable inverse, so the whole call is refused: nothing becomes active and
  // nothing is counted.
  sw_set_perspective_triangle(1, 0.5f, 0.0f, 1.0f);
  EXPECT_EQ(g_sw.perspective_active, 0);
  EXPECT_EQ(sw_perspective_triangle_count(), before);
  sw_set_faithful_authority(1);
  sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.5f);
  EXPECT_EQ(g_sw.perspective_active, 0);
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1) << "counted even when faithful";
  // Faithful authority is still on here, so precise vertices are turned down just like the
  // weights.
  sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_sw.precise_active, 0);
}

TEST_F(SwTest, DegenerateTexturedTriangleDrawsNothingAndClearsOneShotInputs) {
  put_uv_texture();
  // Precise vertices are fixed-point numbers with 16 fraction bits, so 1 << 16 is one pixel.
  sw_set_precise_triangle(1, 0, 0, 1 << 16, 1 << 16, 2 << 16, 2 << 16);
  sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
  // The vertices lie on one diagonal, so the triangle has no area.
  sw_draw_textured_triangle(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 0, 0, 0x101);
  EXPECT_EQ(coverage(8, 8), kEmpty);
  // One-shot inputs must be dropped even when nothing is drawn; left active, they would bend the
  // next triangle, which they were not meant for.
  EXPECT_EQ(g_sw.precise_active, 0);
  EXPECT_EQ(g_sw.perspective_active, 0);
}

// --- Filtering -----------------------------------------------------------------

TEST_F(SwTest, BilinearRectangleWeighsNeighboursInsideTheTexelLimits) {
  // The two texels differ only in red, so red shows the filter weights while blue stays 31.
  px(64, 0) = rgb(0, 0, 31);
  px(65, 0) = rgb(31, 0, 31);
  sw_set_texture_filter(1);
  sw_draw_textured_rect(200, 200, 2, 1, 0, 0, 0, 0, 0x101);
  // Pixel 0 sits 4/256 left of texel 0's centre; its left neighbour wraps to
  // 255 and is clamped to texel 1, weighing 1/64 -> red trunc(0.48).
  // Pixel 1: 1/64 of texel 0 mixed in -> red trunc(30.5).
  EXPECT_EQ(px(200, 200), rgb(0, 0, 31));
  // 31 * 63 / 64 is about 30.5, truncated to 30.
  EXPECT_EQ(px(201, 200), rgb(30, 0, 31));
  // The draw itself leaves these limits behind: two texels from u 0 give 0 to 1, which is what
  // kept the wrapped neighbour out.
  EXPECT_EQ(g_sw.uv_u_min, 0);
  EXPECT_EQ(g_sw.uv_u_max, 1);
}

TEST_F(SwTest, FaithfulAuthorityTurnsFilteringOff) {
  sw_set_texture_filter(1);
  EXPECT_EQ(sw_texture_filter(), 1);
  // The authority masks the filter setting without erasing it, so the setting is back as soon as
  // the authority is turned off.
  sw_set_faithful_authority(1);
  EXPECT_EQ(sw_texture_filter(), 0);
  sw_set_faithful_authority(0);
  EXPECT_EQ(sw_texture_filter(), 1);
}

struct LimitCase {
  const char* name;
  int x[3], y[3], u[3], v[3];
  bool perspective;
  // Expected inclusive limits, outside which filtering may not take a neighbour.
  int u_min, u_max, v_min, v_max;
};

class SwUvLimits : public SwTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SwUvLimits, TriangleLimitsFollowTheGradientSign) {
  const LimitCase& c = GetParam();
  // No triangle is drawn: the flag is written directly because the limit computation reads it from
  // g_sw.
  g_sw.perspective_active = c.perspective;
  sw_tri_uv_limits(c.x, c.y, c.u, c.v);
  EXPECT_EQ(g_sw.uv_u_min, c.u_min);
  EXPECT_EQ(g_sw.uv_u_max, c.u_max);
  EXPECT_EQ(g_sw.uv_v_min, c.v_min);
  EXPECT_EQ(g_sw.uv_v_max, c.v_max);
}

// With u rising to 8 at x 8, that column is excluded by the fill convention, so the largest u
// sampled is 7. Falling from 8 to 0, the excluded end is the 0, so the range is 1 to 8. With
// perspective the plain vertex range is kept. A coordinate of 300 goes past the 8-bit range, so
// the limits open to 0 to 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwUvLimits,
    ::testing::Values(
        LimitCase{"rising", {0, 8, 0}, {0, 0, 8}, {0, 8, 0}, {0, 0, 8}, false, 0, 7, 0, 7},
        LimitCase{"falling_u", {0, 8, 0}, {0, 0, 8}, {8, 0, 8}, {0, 0, 8}, false, 1, 8, 0, 7},
        // Opposite winding negates the sign.
        LimitCase{"other_winding", {0, 0, 8}, {0, 8, 0}, {0, 0, 8}, {0, 8, 0}, false, 0, 7, 0,
                  7},
        // Gradient along both axes: no narrowing.
        LimitCase{"diagonal", {0, 8, 0}, {0, 0, 8}, {0, 8, 8}, {0, 0, 0}, false, 0, 8, 0, 0},
        LimitCase{"perspective_plain", {0, 8, 0}, {0, 0, 8}, {0, 8, 0}, {0, 0, 8}, true, 0, 8,
                  0, 8},
        LimitCase{"crossing_256", {0, 8, 0}, {0, 0, 8}, {0, 300, 0}, {0, 0, 8}, false, 0, 255,
                  0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwTest, RectangleLimitsSpanTheTexelRectangle) {
  // Arguments are start and signed extent for u, then for v. Sixteen texels from 16 end at 31; an
  // extent of -4 from 8 walks 8, 7, 6, 5, so the limits are 5 to 8.
  sw_rect_uv_limits(16, 16, 8, -4);
  EXPECT_EQ(g_sw.uv_u_min, 16);
  EXPECT_EQ(g_sw.uv_u_max, 31);
  EXPECT_EQ(g_sw.uv_v_min, 5);
  EXPECT_EQ(g_sw.uv_v_max, 8);
  // 250 + 10 - 1 = 259 wraps past 255, so no narrower range would hold both ends and the limits
  // open fully.
  sw_rect_uv_limits(250, 10, 0, 1);
  EXPECT_EQ(g_sw.uv_u_min, 0);
  EXPECT_EQ(g_sw.uv_u_max, 255);
}

// --- Lines -------------------------------------------------------------------

struct LineCase {
  const char* name;
  int x0, y0, x1, y1;
  std::vector<std::string> rows;  // 8 x 3 window
};

class SwLines : public SwTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SwLines, BothEndsAndTheTieRule) {
  const LineCase& c = GetParam();
  sw_draw_line(c.x0, c.y0, c.x1, c.y1, rgb(31, 31, 31));
  std::vector<std::string> got = coverage(8, 3);
  EXPECT_EQ(got, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwLines,
    ::testing::Values(LineCase{"point", 5, 1, 5, 1, {"........", ".....#..", "........"}},
                      LineCase{"shallow", 0, 0, 2, 1, {"#.......", ".##.....", "........"}},
                      LineCase{"leftward", 3, 0, 0, 1, {"..##....", "##......", "........"}},
                      LineCase{"steep", 1, 0, 2, 2, {".#......", "..#.....", "..#....."}},
                      LineCase{"off_left_edge", -3, 1, 2, 1, {"........", "###.....", "........"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwTest, ShadedLineStepsColourWithTruncatingDivision) {
  sw_draw_shaded_line(0, 0, rgb(0, 31, 0), 4, 0, rgb(31, 0, 0));
  // The change from the start colour is what gets truncated, toward zero: red at k 3 is 93 / 4 =
  // 23, and green is 31 - 23 = 8, where truncating the value 7.75 itself would give 7.
  const int r[5] = {0, 7, 15, 23, 31}, g[5] = {31, 24, 16, 8, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(px(k, 0), rgb(r[k], g[k], 0)) << k;
}

TEST_F(SwTest, LinesStayInsideTheDrawArea) {
  // Both limits are inclusive, so columns 2, 3 and 4 are drawn of a line reaching from 0 to 7.
  sw_set_draw_area(2, 0, 4, 511);
  sw_draw_line(0, 0, 7, 0, rgb(31, 0, 0));
  EXPECT_EQ(coverage(8, 1), (std::vector<std::string>{"..###..."}));
}

// --- Setters -----------------------------------------------------------------

TEST_F(SwTest, DrawAreaIsClampedNotOrdered) {
  // Each limit is clamped alone, x to 0 to 1023 and y to 0 to 511. Top 511 and bottom 0 stay
  // inverted, which is how an empty area can be expressed.
  sw_set_draw_area(-5, 600, 2000, -1);
  int l, t, r, b;
  sw_get_draw_area(&l, &t, &r, &b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 511);
  EXPECT_EQ(r, 1023);
  EXPECT_EQ(b, 0);
}

TEST_F(SwTest, TextureWindowAndModulationDecode) {
  // Four fields of five bits, mask x in the lowest. The twelve bits above them are set here and
  // must not leak into a field.
  sw_set_texture_window(3u | (5u << 5) | (7u << 10) | (9u << 15) | 0xFFF00000u);
  EXPECT_EQ(g_sw.tw_mask_x, 3);
  EXPECT_EQ(g_sw.tw_mask_y, 5);
  EXPECT_EQ(g_sw.tw_off_x, 7);
  EXPECT_EQ(g_sw.tw_off_y, 9);
  sw_set_color_modulation(255, 8, 7, 1);
  EXPECT_EQ(g_sw.mod_r, 255);
  EXPECT_EQ(g_sw.mod_g, 8);
  EXPECT_EQ(g_sw.mod_b, 7);
  EXPECT_EQ(g_sw.raw_texture, 1);
  // A mode outside 0 to 3 is brought into range by the setter; 7 is stored as 3.
  sw_set_semi_transparency(1, 7);
  EXPECT_EQ(g_sw.semi_mode, 3);
  // Initialising again must undo the settings above: neutral modulation of 128, no texture window,
  // no blending.
  sw_renderer_init(g_test_vram);
  EXPECT_EQ(g_sw.mod_r, 128);
  EXPECT_EQ(g_sw.tw_mask_x, 0);
  EXPECT_EQ(g_sw.semi_enabled, 0);
}

// --- Plain runs ----------------------------------------------------------------

// Runs of every length a span takes on its way through the whole, half,
// quarter and single-pixel stores (and the overlapping last store): exactly
// the run's pixels get the colour, the neighbours on both sides keep theirs.
TEST(SwFillPixels, WritesExactlyTheRunForEveryLength) {
  // The two values are bitwise complements, so a pixel that is only partly written matches
  // neither.
  constexpr u16 kOld = 0x7C1F, kColour = 0x83E0;
  for (int n = 0; n <= 40; ++n) {
    // Starting at an odd and at an even index gives the wide stores two different alignments.
    for (int at = 1; at <= 2; ++at) {
      // The longest run ends at index 41, which leaves untouched pixels on both sides to catch a
      // store that is too wide.
      u16 buf[64];
      for (u16& p : buf) p = kOld;
      sw_fill_pixels(buf + at, n, kColour);
      for (int i = 0; i < 64; ++i) {
        const bool inside = i >= at && i < at + n;
        ASSERT_EQ(buf[i], inside ? kColour : kOld) << "length " << n << " from " << at << ", pixel " << i;
      }
    }
  }
}

// --- Dirty rows ----------------------------------------------------------------

TEST_F(SwTest, PrimitivesMarkOnlyTheRowsTheyWrite) {
  gpu_vram_dirty_set_tracking(1);
  // Cleared after tracking is on and before the first draw, so the rows counted come from this
  // test alone.
  gpu_vram_dirty_clear();
  sw_draw_flat_rect(0, 10, 4, 3, rgb(1, 0, 0));
  sw_set_mask_bits(0, 1);
  // Bit 15 is planted directly in VRAM; such a write goes past the renderer and marks no row.
  px(0, 40) = 0x8000;
  sw_draw_flat_rect(0, 40, 1, 1, rgb(1, 0, 0));  // refused by the mask: not written
  EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
  // One bit per row, row 0 lowest: rows 10 to 12 are 0x7 shifted by 10. Row 40 would be bit 40 of
  // this same word.
  EXPECT_EQ(gpu_vram_dirty_mask()[0], 0x7ull << 10);
  // Tracking is shared state, so it is turned off again for the tests that follow.
  gpu_vram_dirty_set_tracking(0);
}

}  // namespace

namespace {

TEST_F(SwTest, TexelFetchAppliesTheWindowBeforeTheClut) {
  put_clut();
  // Entry 5 is used only here, and its colour differs from the four set by put_clut, so a wrong
  // index cannot pass by chance.
  px(kClutX + 5, kClutY) = rgb(5, 5, 5);
  px(64 + 2, 0) = 0x0005;   // 4-bit: texel 8 is nibble 0 of word 2
  px(64 + 4, 0) = 0x0005;   // 8-bit: texel 8 is byte 0 of word 4
  sw_set_texture_window(1u | (1u << 10));
  // The window turns u 0 into 8 before the word and nibble are picked; the same holds for the
  // 8-bit page below, where texel 8 is in another word.
  EXPECT_EQ(texel_fetch(0, 0, 0x001, kClutX, kClutY), rgb(5, 5, 5));
  EXPECT_EQ(texel_fetch(0, 0, 0x081, kClutX, kClutY), rgb(5, 5, 5));
  sw_set_texture_window(0);
  // Without the window, u 8 reaches the same texel directly, which shows that the redirection
  // above and not the palette gave the result.
  EXPECT_EQ(texel_fetch(8, 0, 0x001, kClutX, kClutY), rgb(5, 5, 5));
  EXPECT_EQ(texel_fetch(0, 0, 0x001, kClutX, kClutY), 0) << "word 0 nibble 0 is index 0";
}

TEST_F(SwTest, BilinearTapsWeighMaskBitsAndSkipTransparentNeighbours) {
  px(64, 0) = 0x8000 | rgb(31, 0, 0);
  px(65, 0) = rgb(0, 0, 31);
  // No draw sets the limits here, so they are written by hand: u may use both texels, and v stays
  // in row 0, so the vertical neighbour is the same row.
  g_sw.uv_u_min = 0;
  g_sw.uv_u_max = 1;
  g_sw.uv_v_min = 0;
  g_sw.uv_v_max = 0;
  // A quarter texel right of texel 0's centre: weights 3/4 and 1/4.
  EXPECT_EQ(texel_fetch_bilinear(0x101, 0, 0, 0.75f, 0.5f), 0x8000 | rgb(23, 0, 7));
  // The weights swap: red 31 / 4 = 7 and blue 31 * 3 / 4 = 23. The mask bit now has a weight of
  // only 1/4 and is dropped, while 3/4 kept it above.
  EXPECT_EQ(texel_fetch_bilinear(0x101, 0, 0, 1.25f, 0.5f), rgb(7, 0, 23));
  px(65, 0) = 0;
  // With the transparent neighbour left out, the remaining weight is scaled back to one: red stays
  // 31 and is not darkened to 23.
  EXPECT_EQ(texel_fetch_bilinear(0x101, 0, 0, 0.75f, 0.5f), 0x801F) << "transparent tap weighs 0";
  px(64, 0) = 0;
  EXPECT_EQ(texel_fetch_bilinear(0x101, 0, 0, 0.75f, 0.5f), 0) << "transparent base";
}

}  // namespace
