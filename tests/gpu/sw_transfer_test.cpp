// Software backend fills, copies, CPU transfers, read-out and the
// presentation surfaces (scaled copy, native-wide slots).
#include "sw_test_util.h"

namespace {

// Drives the software backend through its direct entry points on the fixture's private VRAM and
// compares single pixels, since px wraps coordinates just as the VRAM does. The tests at 1x scale
// check wrapping, mask bits and dirty rows of fills, copies and CPU transfers. Later ones switch
// on the scaled or wide surfaces, draw with the same calls and read the result back as 0xFFRRGGBB
// words. A wide test has to configure the surfaces first, then pick a target, then draw, because a
// draw reaches only the wide surface that is active at that moment.
TEST_F(SwTest, FillWrapsAndIgnoresDrawAreaAndMaskBits) {
  sw_set_draw_area(100, 100, 101, 101);
  sw_set_mask_bits(1, 1);
  px(1021, 510) = 0x8000;
  sw_fill_rect(1020, 510, 8, 4, rgb(3, 4, 5));
  const int cols[] = {1020, 1023, 0, 3}, rows[] = {510, 511, 0, 1};
  for (int y : rows)
    for (int x : cols) EXPECT_EQ(px(x, y), rgb(3, 4, 5)) << x << "," << y;
  EXPECT_EQ(px(1021, 510), rgb(3, 4, 5)) << "mask check ignored, mask set not applied";
  EXPECT_EQ(px(4, 0), 0);
  EXPECT_EQ(px(1019, 510), 0);
  EXPECT_EQ(px(0, 2), 0);
}

TEST_F(SwTest, CopyHonoursMaskBitsAndReadsTheWholeRowFirst) {
  for (int x = 0; x < 4; ++x) px(x, 0) = rgb(x + 1, 0, 0);
  // Overlapping copy one pixel right: no smearing.
  sw_copy_rect(0, 0, 1, 0, 4, 1);
  EXPECT_EQ(px(0, 0), rgb(1, 0, 0));
  // A copy that stored each pixel before loading the next would spread red 1 along the row. Here x
  // 4 holds red 4, the value x 3 had before the copy.
  for (int x = 1; x < 5; ++x) EXPECT_EQ(px(x, 0), rgb(x, 0, 0)) << x;

  for (int x = 0; x < 4; ++x) px(x, 10) = rgb(9, 9, 9);
  // This destination pixel already has bit 15 set, so with the mask check on the copy must skip
  // it, while its neighbours are written and gain bit 15 themselves.
  px(1, 20) = 0x8000 | rgb(1, 1, 1);
  sw_set_mask_bits(1, 1);
  sw_set_draw_area(500, 500, 500, 500);  // copies ignore the draw area
  sw_copy_rect(0, 10, 0, 20, 4, 1);
  EXPECT_EQ(px(0, 20), 0x8000 | rgb(9, 9, 9));
  EXPECT_EQ(px(1, 20), 0x8000 | rgb(1, 1, 1)) << "masked destination kept";
  EXPECT_EQ(px(3, 20), 0x8000 | rgb(9, 9, 9));
}

TEST_F(SwTest, CopyWrapsSourceAndDestination) {
  px(1023, 511) = rgb(1, 0, 0);
  px(0, 511) = rgb(2, 0, 0);
  px(1023, 0) = rgb(3, 0, 0);
  px(0, 0) = rgb(4, 0, 0);
  // The 2 x 2 source crosses the VRAM corner, taking columns 1023 and 0 from rows 511 and 0, and
  // the reds 1 to 4 number its pixels in reading order. The last destination pixel is (1023, 511),
  // the first source pixel, so that one must be read before it is overwritten with 4.
  sw_copy_rect(1023, 511, 1022, 510, 2, 2);
  EXPECT_EQ(px(1022, 510), rgb(1, 0, 0));
  EXPECT_EQ(px(1023, 510), rgb(2, 0, 0));
  EXPECT_EQ(px(1022, 511), rgb(3, 0, 0));
  EXPECT_EQ(px(1023, 511), rgb(4, 0, 0));
}

TEST_F(SwTest, CopyMarksDestinationRowsEvenWhenEmpty) {
  gpu_vram_dirty_set_tracking(1);
  // Switching tracking on marks all 512 rows, so without this clear the counts below could not
  // grow.
  gpu_vram_dirty_clear();
  // Width 0 moves no pixels but still marks rows 100 and 101. The counts then add up: 2, plus 1
  // for the next copy, plus 4 for the fill, makes 7.
  sw_copy_rect(0, 0, 0, 100, 0, 2);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
  sw_copy_rect(0, 0, 0, 200, 3, 1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
  sw_fill_rect(0, 300, 16, 4, 1);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 7);
  gpu_vram_dirty_set_tracking(0);
}

TEST_F(SwTest, TransfersWrapAndRoundTrip) {
  const u16 in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  sw_vram_transfer_in(1022, 511, 4, 2, in);
  EXPECT_EQ(px(1022, 511), 1);
  EXPECT_EQ(px(1023, 511), 2);
  EXPECT_EQ(px(0, 511), 3);
  EXPECT_EQ(px(1, 511), 4);
  EXPECT_EQ(px(1022, 0), 5);
  EXPECT_EQ(px(1, 0), 8);
  u16 out[8] = {};
  // The start column 2046 wraps to 1022, so this reads back the block written above.
  sw_vram_transfer_out(1022 + 1024, 511, 4, 2, out);
  EXPECT_EQ(0, std::memcmp(in, out, sizeof(in)));
  // Empty or null requests touch nothing.
  sw_vram_transfer_in(0, 100, 0, 5, in);
  sw_vram_transfer_in(0, 100, 4, 2, nullptr);
  sw_vram_transfer_out(0, 100, 4, 2, nullptr);
  EXPECT_EQ(px(0, 100), 0);
}

TEST_F(SwTest, WholeVramTransferCopiesEverythingAndMarksAllRows) {
  std::vector<u16> all(1024 * 512);
  // As 7 is odd, the 16-bit values repeat only after 65536 pixels, or 64 rows, so a row landing a
  // few rows off would fail the comparison.
  for (size_t i = 0; i < all.size(); ++i) all[i] = (u16)(i * 7);
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  sw_vram_transfer_in(0, 0, 1024, 512, all.data());
  EXPECT_EQ(0, std::memcmp(all.data(), g_test_vram, sizeof(g_test_vram)));
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
  gpu_vram_dirty_set_tracking(0);
}

TEST_F(SwTest, SinglePixelWriteAndReadWrap) {
  sw_vram_write(1024 + 5, 512 + 3, 0x8123);
  EXPECT_EQ(px(5, 3), 0x8123) << "no mask rule on CPU writes";
  EXPECT_EQ(sw_vram_read(5 - 1024, 3 + 512), 0x8123);
}

TEST_F(SwTest, ReadOutWidensChannelsAndWraps) {
  px(1020, 7) = 0x7FFF;
  px(1021, 7) = 0x8000;
  px(1022, 7) = 0x001F;
  px(0, 7) = rgb(0, 16, 1);
  u32 out[2][10] = {};
  // The pitch is in bytes and spans ten words while only eight are asked for, so words 8 and 9
  // must stay 0. The result counts pixels, 8 x 2 = 16. Word 4 is column 1024, which wraps to 0.
  EXPECT_EQ(sw_render_display(&out[0][0], sizeof(out[0]), 1020, 7, 8, 2), 16);
  EXPECT_EQ(out[0][0], 0xFFFFFFFFu);
  EXPECT_EQ(out[0][1], 0xFF000000u);
  // Red sits in the low five bits of a VRAM pixel but in the third byte of the output; bit 15 is
  // dropped, as the black word before this one shows.
  EXPECT_EQ(out[0][2], 0xFFFF0000u);
  EXPECT_EQ(out[0][4], 0xFF008408u) << "green 16 -> 132, blue 1 -> 8";
  EXPECT_EQ(out[0][8], 0u) << "nothing beyond w";
  EXPECT_EQ(out[1][0], 0xFF000000u);
  EXPECT_EQ(sw_render_display(&out[0][0], 40, 0, 0, 0, 5), 0);
  EXPECT_EQ(sw_render_display_hires(&out[0][0], 40, 1020, 7, 2, 1), 2) << "no scaled surface";
}

// --- Scaled and native-wide surfaces --------------------------------------------

TEST_F(SwTest, ScaleIsClampedAndSurfaceSized) {
  sw_renderer_set_scale(0);
  EXPECT_EQ(sw_renderer_scale(), 1);
  EXPECT_EQ(g_sw.scaled, nullptr);
  sw_renderer_set_scale(9);
  EXPECT_EQ(sw_renderer_scale(), 4);
  ASSERT_NE(g_sw.scaled, nullptr);
  EXPECT_EQ(g_sw.scaled_w, 4096);
  EXPECT_EQ(g_sw.scaled_h, 2048);
}

TEST_F(SwTest, ScaledSurfaceFollowsPrimitivesFillsCopiesAndWrites) {
  sw_renderer_set_scale(2);
  sw_draw_flat_rect(1, 1, 1, 1, 0x7FFF);
  sw_fill_rect(16, 0, 16, 1, 0x001F);
  sw_copy_rect(16, 0, 40, 3, 2, 1);
  sw_vram_write(5, 5, 0x03E0);
  u32 out[12][12] = {};
  // Size and position are given in 1x pixels, but the result counts scaled ones: 12 x 12 = 144.
  // VRAM pixel (5, 5) therefore appears at 10 and 11 in both directions.
  EXPECT_EQ(sw_render_display_hires(&out[0][0], sizeof(out[0]), 0, 0, 6, 6), 144);
  EXPECT_EQ(out[2][2], 0xFFFFFFFFu);
  EXPECT_EQ(out[3][3], 0xFFFFFFFFu);
  EXPECT_EQ(out[1][1], 0xFF000000u);
  EXPECT_EQ(out[4][4], 0xFF000000u);
  EXPECT_EQ(out[10][10], 0xFF00FF00u);
  EXPECT_EQ(out[11][11], 0xFF00FF00u);
  ASSERT_EQ(sw_render_display_hires(&out[0][0], sizeof(out[0]), 40, 3, 1, 1), 4);
  EXPECT_EQ(out[0][0], 0xFFFF0000u) << "copied block";
  EXPECT_EQ(out[1][1], 0xFFFF0000u);
}

TEST_F(SwTest, PrecisePositionsPlaceOnlyTheScaledCopy) {
  sw_renderer_set_scale(2);
  // 1x triangle at x 0..; precise copy half a pixel right (rounds to +1 at 2x).
  sw_set_precise_triangle(1, 0x8000, 0, (8 << 16) + 0x8000, 0, 0x8000, 8 << 16);
  // The precise corners are 16.16 fixed point, so 0x8000 is 0.5 and becomes 1 at scale 2. That
  // leaves scaled column 0 black and starts the triangle at column 1.
  sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
  EXPECT_EQ(px(0, 0), 0x7FFF) << "1x keeps the integer vertices";
  // The draw uses up the precise positions, so they have to be set again before each triangle that
  // needs them.
  EXPECT_EQ(g_sw.precise_active, 0);
  u32 out[2][4] = {};  // 2x1 pixels at scale 2: two rows of four
  sw_render_display_hires(&out[0][0], sizeof(out[0]), 0, 0, 2, 1);
  EXPECT_EQ(out[0][0], 0xFF000000u);
  EXPECT_EQ(out[0][1], 0xFFFFFFFFu);
}

TEST_F(SwTest, WideSlotsAreKeyedAndThoseInUseKept) {
  sw_wide_configure(400, 40);
  for (int i = 0; i < 4; ++i) {
    sw_wide_set_target(i * 320);
    EXPECT_NE(g_sw.wide_active, nullptr) << i;
    sw_draw_flat_rect(0, 8, 1, 1, 0x7FFF);  // in use this frame
  }
  sw_wide_set_target(900);
  EXPECT_EQ(g_sw.wide_active, nullptr) << "fifth display finds no slot while four are in use";
  sw_draw_flat_rect(0, 0, 4, 4, 0x7FFF);
  u32 line[400] = {};
  EXPECT_EQ(sw_render_wide_display(line, sizeof(line), 900, 0, 1), 0);

  // Display 0: a 1x rectangle at x 0 lands at margin 40 of its wide surface.
  sw_wide_set_target(0);
  sw_draw_flat_rect(0, 0, 4, 1, 0x7FFF);
  // Column 39 is the last one of the left margin, so the four pixels land on 40 to 43.
  ASSERT_EQ(sw_render_wide_display(line, sizeof(line), 0, 0, 1), 400);
  EXPECT_EQ(line[39], 0xFF000000u);
  EXPECT_EQ(line[40], 0xFFFFFFFFu);
  EXPECT_EQ(line[43], 0xFFFFFFFFu);
  // Same width, new margin: the surfaces and their contents stay.
  sw_wide_configure(400, 20);
  EXPECT_EQ(sw_render_wide_display(line, sizeof(line), 0, 0, 1), 400);
  // The stored picture is not moved to suit the new margin: the pixel stays at column 40 although
  // x 0 now belongs at 20.
  EXPECT_EQ(line[40], 0xFFFFFFFFu);
  // A full 4:3-covering rectangle fills the whole wide width.
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  // 400 minus two margins of 40 leaves 320, so this rectangle spans the whole picture and is
  // widened to columns 0 to 399.
  sw_draw_flat_rect(0, 2, 320, 1, 0x001F);
  sw_render_wide_display(line, sizeof(line), 0, 2, 1);
  EXPECT_EQ(line[0], 0xFFFF0000u);
  EXPECT_EQ(line[399], 0xFFFF0000u);
}

TEST_F(SwTest, WideMarginClearsNeedARealMargin) {
  sw_wide_configure(100, 0);
  sw_wide_clear_margins(0, 0, 10, 0x7FFF, 3);
  u32 line[100] = {};
  sw_render_wide_display(line, sizeof(line), 0, 0, 1);
  // The buffer started as zeros, so the opaque black proves that a surface was read out.
  EXPECT_EQ(line[0], 0xFF000000u);
  sw_wide_configure(100, 50);
  sw_wide_clear_margins(0, 0, 10, 0x7FFF, 3);
  sw_render_wide_display(line, sizeof(line), 0, 0, 1);
  EXPECT_EQ(line[0], 0xFF000000u) << "2 margins = width";
  sw_wide_configure(100, 10);
  // With 2 as the last argument only the right margin, columns 90 to 99, is filled.
  sw_wide_clear_margins(0, 0, 10, 0x7FFF, 2);
  sw_render_wide_display(line, sizeof(line), 0, 0, 1);
  EXPECT_EQ(line[9], 0xFF000000u);
  EXPECT_EQ(line[90], 0xFFFFFFFFu);
  int w = 0, h = 0;
  std::vector<u32> full(100 * 512);
  EXPECT_EQ(sw_wide_dump_full(full.data(), (int)full.size(), &w, &h, 0), 100 * 512);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 512);
  EXPECT_EQ(sw_wide_dump_full(full.data(), 100, &w, &h, 0), 0) << "capacity too small";
}

}  // namespace

namespace {

TEST_F(SwTest, WideTileDrawsOnlyIntoTheActiveWideSurface) {
  for (int u = 0; u < 16; ++u)
    for (int v = 0; v < 16; ++v) px(640 + u, v) = rgb(31, 0, 0);
  // No byte of this colour is 128, so an unchanged mod_r shows that the call returned before
  // applying its tile settings.
  sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, 0x10A, 0x204060, 0, 0, 0);
  EXPECT_EQ(g_sw.mod_r, 128) << "nothing happens without an active surface";
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  // Tile at 1x x = -30: 10 columns left of the 4:3 picture, inside the margin.
  sw_wide_emit_tile(0, -30, 4, 0, 0, 0, 0, 0x10A, 0x808080, 0, 0, 1);
  u32 line[400] = {};
  ASSERT_EQ(sw_render_wide_display(line, sizeof(line), 0, 4, 1), 400);
  EXPECT_EQ(line[9], 0xFF000000u);
  // Column 10 is -30 plus the margin of 40, and the tile's 16 columns end at 25.
  EXPECT_EQ(line[10], 0xFFFF0000u);
  EXPECT_EQ(line[25], 0xFFFF0000u);
  EXPECT_EQ(line[26], 0xFF000000u);
  EXPECT_EQ(g_sw.raw_texture, 1) << "tile settings stay set";
  for (int x = 0; x < 16; ++x) EXPECT_EQ(px(x, 4), 0) << "1x VRAM untouched";
}

}  // namespace
