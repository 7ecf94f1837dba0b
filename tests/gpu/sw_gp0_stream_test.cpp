// GP0 command streams drawn end to end (GPU port, packet decoding, renderer
// facade, software backend) with the expected VRAM pixels worked out by hand.
#include <gtest/gtest.h>

#include <initializer_list>

#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"

namespace {

class SwGp0Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    send({0xE3000000u, 0xE407FFFFu, 0xE500A00Au});  // whole VRAM, offset (10, 20)
  }
  static void send(std::initializer_list<u32> words) {
    for (u32 w : words) gpu_write_gp0(w);
  }
  static u16 px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};

TEST_F(SwGp0Stream, FlatTriangleTakesTheDrawOffsetAndTheFillConvention) {
  send({0x200000FFu, 0x00000000u, 0x00000004u, 0x00040000u});
  EXPECT_EQ(px(10, 20), 0x001F);
  EXPECT_EQ(px(13, 20), 0x001F);
  EXPECT_EQ(px(14, 20), 0) << "right edge excluded";
  EXPECT_EQ(px(10, 23), 0x001F);
  EXPECT_EQ(px(11, 23), 0);
  EXPECT_EQ(px(10, 24), 0) << "bottom row excluded";
}

TEST_F(SwGp0Stream, FillRoundsPositionAndWidthAndCopyMovesIt) {
  send({0x0200FF00u, 0x0064000Du, 0x00020001u});  // x 13 -> 0, w 1 -> 16
  EXPECT_EQ(px(0, 100), 0x03E0);
  EXPECT_EQ(px(15, 101), 0x03E0);
  EXPECT_EQ(px(16, 100), 0);
  EXPECT_EQ(px(0, 102), 0);
  send({0x80000000u, 0x00640000u, 0x006400C8u, 0x00010004u});
  for (int x = 200; x < 204; ++x) EXPECT_EQ(px(x, 100), 0x03E0) << x;
  EXPECT_EQ(px(204, 100), 0);
}

TEST_F(SwGp0Stream, LineWalksBothEnds) {
  send({0x40FF0000u, 0x00320000u, 0x00330003u});  // (0,50)-(3,51) + offset
  EXPECT_EQ(px(10, 70), 0x7C00);
  EXPECT_EQ(px(11, 70), 0x7C00);
  EXPECT_EQ(px(12, 71), 0x7C00);
  EXPECT_EQ(px(13, 71), 0x7C00);
  EXPECT_EQ(px(12, 70), 0);
}

TEST_F(SwGp0Stream, UploadedTexelsDrawRawAndReadBack) {
  send({0xA0000000u, 0x00030202u, 0x00010002u, 0x84211234u});  // texels at (514, 3)
  send({0xE1000108u});                                        // page x 512, 15-bit
  send({0x65000000u, 0x00C80064u, 0x00000302u, 0x00010002u});  // 2 x 1 at (100, 200), uv (2, 3)
  EXPECT_EQ(px(110, 220), 0x1234);
  EXPECT_EQ(px(111, 220), 0x8421) << "texel bit 15 is kept";
  send({0xC0000000u, 0x00030202u, 0x00010002u});
  EXPECT_EQ(gpu_read_gpuread(), 0x84211234u);
}

TEST_F(SwGp0Stream, SemiTransparentRectangleAddsAndMaskSetMarksPixels) {
  send({0x02000040u, 0x012C0020u, 0x00010010u});  // red 8 at (32..47, 300)
  send({0xE1000020u});                           // blending mode 1 (add)
  send({0x62000050u, 0x01180016u, 0x00010001u});  // red 10, 1 x 1 at (22, 280) + offset
  EXPECT_EQ(px(32, 300), 18);
  EXPECT_EQ(px(33, 300), 8);
  send({0xE6000001u, 0x68FFFFFFu, 0x000A012Cu});  // mask set; white dot at (300, 10)
  EXPECT_EQ(px(310, 30), 0xFFFF);
}

}  // namespace
