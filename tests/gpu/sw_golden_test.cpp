// Golden pictures of the software rasteriser: one small scene per primitive
// family drawn through the backend and compared pixel for pixel (mask bit
// included) with a reviewed PNG under tests/gpu/golden/. Set
// SKARVEL_UPDATE_GOLDENS=1 to rewrite them after a reviewed rule change.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "sw_test_util.h"
#include "support/test_paths.h"

namespace {

// Six scene functions draw through the sw_ entry points into g_test_vram, and one parameterised
// test turns the top-left 128 x 128 pixels into RGBA and compares them with a stored PNG or
// rewrites that PNG. A scene is a plain function reached through a table, so what it draws depends
// on the order of its own calls: modulation, window, blending, mask and draw area stay in force
// until set again. Scenes that sample textures call put_textures first. The comparison runs on
// 16-bit pixels decoded from both pictures, which lets a failure be reported in VRAM values.
constexpr int kSceneW = 128, kSceneH = 128;
// Textures and CLUTs live right of the scene so drawing never overwrites them.
constexpr int kTexX = 512;  // page x 8 (512 / 64)
// Both palettes sit in rows far below the 64 texture rows that start at the same column, so
// neither overwrites the other.
constexpr int kClut4Y = 500, kClut8Y = 501;
// The low four bits count 64-column steps (8 gives column 512) and bits 7 and 8 choose the format:
// 0 for 4-bit, 1 for 8-bit, 2 for 15-bit.
constexpr u16 kPage4 = 8, kPage8 = 8 | (1 << 7), kPage15 = 8 | (2 << 7);

u16 rgb(int r, int g, int b) { return SwTest::rgb(r, g, b); }

// A 64 x 64 texel picture in each format: rings and stripes, with index 0
// (transparent) in a corner and a semi-transparent band.
void put_textures() {
  for (int i = 0; i < 16; ++i) {
    u16 c = i == 0 ? 0 : rgb((i * 2) & 31, (31 - i * 2) & 31, (i * 5) & 31);
    // Bit 15 on entries 12 to 15 marks them as blending texels; with semi-transparency off they
    // only carry the bit into the picture.
    if (i >= 12) c |= 0x8000;
    SwTest::px(kTexX + i, kClut4Y) = c;
  }
  for (int i = 0; i < 256; ++i) {
    u16 c = i == 0 ? 0 : rgb(i & 31, (i >> 3) & 31, (255 - i) & 31);
    if ((i & 0xF0) == 0xA0) c |= 0x8000;
    SwTest::px(kTexX + i, kClut8Y) = c;
  }
  for (int v = 0; v < 64; ++v) {
    for (int u = 0; u < 64; ++u) {
      // Squared distance from the centre (32, 32), which makes the rings; it peaks at 2048 / 48 =
      // 42 in the corner (0, 0), so the 4-bit index has to wrap with & 15.
      const int d = ((u - 32) * (u - 32) + (v - 32) * (v - 32)) / 48;
      const int idx4 = (u < 6 && v < 6) ? 0 : (d + (u / 8)) & 15;
      const int idx8 = (u < 6 && v < 6) ? 0 : (d * 7 + u + v) & 255;
      // A word holds four 4-bit texels, lowest bits first, so only one nibble may change per step:
      // u = 6 lands in word 1 at shift 8.
      u16& w4 = SwTest::px(kTexX + u / 4, v);
      w4 = (u16)((w4 & ~(0xF << ((u & 3) * 4))) | (idx4 << ((u & 3) * 4)));
      // Two 8-bit texels share a word, so this picture takes 32 columns, starting 64 to the right
      // of the 4-bit one.
      u16& w8 = SwTest::px(kTexX + 64 + u / 2, v);
      w8 = (u16)((w8 & ~(0xFF << ((u & 1) * 8))) | (idx8 << ((u & 1) * 8)));
      u16 c15 = rgb(u / 2, v / 2, (u ^ v) & 31);
      if ((u / 8 + v / 8) % 5 == 4) c15 |= 0x8000;
      // Must come after bit 15 is set: only 0x0000 is transparent, while 0x8000 would be drawn as
      // black. The hole is in the corner opposite to the one used by the indexed formats.
      if (u >= 58 && v >= 58) c15 = 0;
      SwTest::px(kTexX + 128 + u, v) = c15;
    }
  }
}

constexpr int kClutX = kTexX;
// Page bases for the three formats (the 8-bit data starts 64 columns in, the
// 15-bit data 128 columns in: pages 9 and 10).
constexpr u16 kPg4 = kPage4, kPg8 = (kPage8 & ~15) | 9, kPg15 = (kPage15 & ~15) | 10;

void scene_gouraud() {
  sw_draw_gouraud_triangle(2, 2, rgb(31, 0, 0), 120, 10, rgb(0, 31, 0), 20, 100, rgb(0, 0, 31));
  // Shares the edge (120, 10) to (20, 100) with the triangle above, with equal end colours, so a
  // gap or a colour step along the seam shows in the picture.
  sw_draw_gouraud_triangle(120, 10, rgb(0, 31, 0), 20, 100, rgb(0, 0, 31), 125, 125,
                           rgb(31, 31, 31));
  sw_draw_gouraud_triangle(60, 40, rgb(31, 31, 0), 90, 45, rgb(0, 0, 0), 70, 80, rgb(0, 31, 31));
  sw_draw_gouraud_triangle(5, 110, rgb(0, 0, 0), 50, 126, rgb(31, 0, 31), -10, 127,
                           rgb(31, 31, 31));
  // Cuts the next triangle, which spans x 20 to 70, on both sides. The area is not restored, so
  // anything added after it is clipped as well.
  sw_set_draw_area(30, 100, 60, 127);
  sw_draw_gouraud_triangle(20, 90, rgb(31, 16, 0), 70, 95, rgb(0, 16, 31), 40, 127,
                           rgb(16, 31, 16));
}

void scene_textured() {
  put_textures();
  // Flat-modulated textured quads as two triangles, one per format.
  sw_set_color_modulation(128, 128, 128, 0);
  // Two triangles meet along the edge from (x + s, y + 4) to (x + 2, y + s) with the same texel
  // coordinates there, so the texture must run on across the seam.
  auto quad = [](int x, int y, int s, u16 page, int cy) {
    sw_draw_textured_triangle(x, y, 0, 0, x + s, y + 4, 63, 0, x + 2, y + s, 0, 63, kClutX, cy,
                              page);
    sw_draw_textured_triangle(x + 2, y + s, 0, 63, x + s, y + 4, 63, 0, x + s + 3, y + s + 2, 63,
                              63, kClutX, cy, page);
  };
  quad(0, 0, 40, kPg4, kClut4Y);
  quad(44, 0, 40, kPg8, kClut8Y);
  quad(86, 0, 40, kPg15, 0);
  // Modulated and raw rectangles, a scaled one, and a texture window.
  sw_set_color_modulation(255, 96, 200, 0);
  sw_draw_textured_rect(0, 48, 32, 32, 8, 8, kClutX, kClut4Y, kPg4);
  // Same factors as the call before but with the raw flag, so this rectangle must show its texels
  // unmodulated.
  sw_set_color_modulation(255, 96, 200, 1);
  sw_draw_textured_rect(34, 48, 32, 32, 8, 8, kClutX, kClut8Y, kPg8);
  sw_set_color_modulation(128, 128, 128, 0);
  sw_draw_textured_rect_scaled(68, 48, 58, 20, 0, 0, 64, 64, kClutX, 0, kPg15);
  // Fields of five bits: mask x 3, mask y 3, offset x 1, offset y 2, in 8-texel units. Columns 0
  // to 31 therefore fold onto 8 to 15 and rows 0 to 19 onto 16 to 23.
  sw_set_texture_window(3u | (3u << 5) | (1u << 10) | (2u << 15));
  sw_draw_textured_rect(68, 70, 40, 20, 0, 0, kClutX, 0, kPg15);
  sw_set_texture_window(0);
  // Shaded textured triangles, one raw.
  sw_draw_shaded_textured_triangle(0, 84, 0, 0, 0xFFFFFF, 60, 90, 63, 0, 0x2020FF, 10, 127, 0, 63,
                                   0x00FF20, kClutX, kClut8Y, kPg8, 0);
  // Vertex colours are black on purpose: if the raw flag were ignored, the triangle would come out
  // black.
  sw_draw_shaded_textured_triangle(64, 92, 0, 0, 0x000000, 127, 96, 63, 10, 0x000000, 80, 127, 10,
                                   63, 0, kClutX, 0, kPg15, 1);
}

void scene_blend() {
  put_textures();
  // This triangle and the next cover the whole scene; their corners lie at 128 because the right
  // edge and bottom row are excluded.
  sw_draw_gouraud_triangle(0, 0, rgb(0, 0, 0), 128, 0, rgb(31, 0, 31), 0, 128, rgb(0, 31, 0));
  sw_draw_gouraud_triangle(128, 0, rgb(31, 0, 31), 0, 128, rgb(0, 31, 0), 128, 128,
                           rgb(31, 31, 31));
  const u16 f = rgb(20, 12, 6);
  // One column per blend mode, 30 pixels apart and 26 wide, so x runs from 4 to 119.
  for (int mode = 0; mode < 4; ++mode) {
    sw_set_semi_transparency(1, mode);
    sw_draw_flat_rect(4 + mode * 30, 4, 26, 26, f);
    sw_draw_flat_triangle(4 + mode * 30, 34, 30 + mode * 30, 40, 10 + mode * 30, 60,
                          rgb(8, 24, 31));
    sw_draw_gouraud_triangle(4 + mode * 30, 64, rgb(31, 0, 0), 30 + mode * 30, 64, rgb(0, 31, 0),
                             17 + mode * 30, 90, rgb(0, 0, 31));
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_rect(4 + mode * 30, 94, 26, 14, 20, 20, kClutX, kClut4Y, kPg4);
  }
  // Mask set on one band, then mask check protects it from a later rectangle.
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(1, 0);
  sw_draw_flat_rect(0, 110, 64, 8, rgb(31, 31, 0));
  sw_set_mask_bits(0, 1);
  // Overlaps the yellow band at x 32 to 63, rows 112 to 117, where the yellow has to survive.
  sw_draw_flat_rect(32, 112, 96, 16, rgb(0, 10, 31));
}

void scene_lines() {
  sw_set_draw_area(2, 2, 125, 125);
  for (int k = 0; k < 16; ++k) {
    // The fan ends outside the draw area: the first eight lines go above it at x -8 to 118, the
    // rest below it at x 136 back to 10.
    const int ex = (k < 8) ? k * 18 - 8 : 128 + 8 - (k - 8) * 18;
    const int ey = (k < 8) ? -6 : 134;
    sw_draw_line(64, 64, ex, ey, rgb(31, k * 2, 31 - k * 2));
  }
  for (int k = 0; k < 8; ++k) {
    sw_draw_shaded_line(0, 10 + k * 14, rgb(31, 0, 0), 127, 20 + k * 12, rgb(0, 31, 31));
  }
  sw_set_semi_transparency(1, 1);
  sw_draw_line(10, 120, 120, 5, rgb(16, 16, 0));
  sw_draw_line(10, 121, 120, 6, rgb(16, 16, 0));
}

void scene_fill_copy() {
  sw_fill_rect(0, 0, 128, 128, rgb(4, 4, 8));
  sw_fill_rect(16, 16, 48, 32, rgb(31, 20, 0));
  sw_fill_rect(48, 40, 32, 40, rgb(0, 20, 31));
  sw_draw_gouraud_triangle(10, 60, rgb(31, 0, 0), 60, 70, rgb(0, 31, 0), 20, 110, rgb(0, 0, 31));
  // Overlapping copies in both directions, one with mask set.
  sw_copy_rect(10, 60, 30, 64, 50, 50);
  // Moves 8 columns left and 6 rows up, where the copy above moved right and down, so each needs
  // its own safe order of reading and writing.
  sw_copy_rect(16, 16, 8, 10, 40, 20);
  sw_set_mask_bits(1, 0);
  sw_copy_rect(48, 40, 90, 90, 30, 30);
  sw_set_mask_bits(0, 1);
  // Columns 96 to 127 cross the masked copy at x 90 to 119, so only its columns 90 to 95 remain.
  sw_fill_rect(96, 0, 32, 128, rgb(10, 0, 10));  // fills ignore the mask check
  sw_copy_rect(0, 0, 100, 100, 20, 20);          // copies do not
}

void scene_filter_perspective() {
  put_textures();
  sw_set_texture_filter(1);
  sw_set_color_modulation(128, 128, 128, 0);
  sw_draw_textured_rect(0, 0, 48, 48, 8, 8, kClutX, 0, kPg15);
  sw_draw_textured_rect_scaled(50, 0, 78, 48, 0, 0, 32, 32, kClutX, kClut4Y, kPg4);
  sw_draw_textured_triangle(0, 50, 0, 0, 60, 52, 63, 0, 4, 110, 0, 63, kClutX, kClut8Y, kPg8);
  sw_set_texture_filter(0);
  // A receding floor: far edge narrow and light, near edge wide.
  sw_set_perspective_triangle(1, 0.25f, 0.25f, 1.0f);
  sw_draw_textured_triangle(80, 52, 0, 0, 110, 52, 63, 0, 64, 127, 0, 63, kClutX, 0, kPg15);
  // The weights serve a single triangle and follow its vertex order, so they are set again here;
  // the shared edge keeps 0.25 and 1.0 at its ends.
  sw_set_perspective_triangle(1, 0.25f, 1.0f, 1.0f);
  sw_draw_textured_triangle(110, 52, 63, 0, 64, 127, 0, 63, 127, 127, 63, 63, kClutX, 0, kPg15);
}

struct Scene {
  // Names the golden file, the test and the picture saved on failure, so it must be valid in a
  // test name: letters, digits and underscores.
  const char* name;
  void (*draw)();
};

class SwGolden : public SwTest, public ::testing::WithParamInterface<Scene> {};

std::string golden_path(const std::string& name) {
  return test_paths::source_dir() + "/gpu/golden/" + name + ".png";
}

// RGB widened by bit replication; alpha 255, or 160 where the mask bit is set.
std::vector<u8> encode(const u16* vram) {
  std::vector<u8> out((size_t)kSceneW * kSceneH * 4);
  for (int y = 0; y < kSceneH; ++y)
    for (int x = 0; x < kSceneW; ++x) {
      const u16 p = vram[y * 1024 + x];
      u8* o = &out[((size_t)y * kSceneW + x) * 4];
      const int r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
      // Copying the top bits into the low ones maps 31 to 255 and 16 to 132; decode gets 16 back
      // from 132 >> 3.
      o[0] = (u8)((r << 3) | (r >> 2));
      o[1] = (u8)((g << 3) | (g >> 2));
      o[2] = (u8)((b << 3) | (b >> 2));
      o[3] = (p & 0x8000) ? 160 : 255;
    }
  return out;
}

u16 decode(const u8* o) {
  return (u16)((o[0] >> 3) | ((o[1] >> 3) << 5) | ((o[2] >> 3) << 10) | (o[3] != 255 ? 0x8000 : 0));
}

TEST_P(SwGolden, SceneMatchesReviewedPicture) {
  const Scene& s = GetParam();
  s.draw();
  const std::vector<u8> got = encode(g_test_vram);
  const std::string path = golden_path(s.name);
  const char* update = std::getenv("SKARVEL_UPDATE_GOLDENS");
  if (update && update[0] == '1') {
    // Rewriting ends in a skip, so such a run is not reported as a passed comparison.
    ASSERT_TRUE(stbi_write_png(path.c_str(), kSceneW, kSceneH, 4, got.data(), kSceneW * 4));
    GTEST_SKIP() << "golden rewritten: " << path;
  }
  int w = 0, h = 0, n = 0;
  u8* want = stbi_load(path.c_str(), &w, &h, &n, 4);
  ASSERT_NE(want, nullptr) << "missing golden " << path;
  // The loop below indexes the loaded picture with the scene's size, so a different size must stop
  // the test first.
  ASSERT_EQ(w, kSceneW);
  ASSERT_EQ(h, kSceneH);
  int diffs = 0;
  std::string first;
  for (int y = 0; y < kSceneH; ++y)
    for (int x = 0; x < kSceneW; ++x) {
      const size_t i = ((size_t)y * kSceneW + x) * 4;
      const u16 a = decode(&got[i]), b = decode(&want[i]);
      if (a != b) {
        // Differences are counted to the end, but only the first eight are spelled out.
        if (++diffs <= 8) {
          char buf[80];
          std::snprintf(buf, sizeof(buf), " (%d,%d) got %04X want %04X", x, y, a, b);
          first += buf;
        }
      }
    }
  stbi_image_free(want);
  if (diffs) {
    const std::string actual =
        test_paths::binary_dir() + "/golden_" + s.name + ".actual.png";
    stbi_write_png(actual.c_str(), kSceneW, kSceneH, 4, got.data(), kSceneW * 4);
  }
  EXPECT_EQ(diffs, 0) << s.name << ":" << first;
}

INSTANTIATE_TEST_SUITE_P(Scenes, SwGolden,
                         ::testing::Values(Scene{"gouraud", scene_gouraud},
                                           Scene{"textured", scene_textured},
                                           Scene{"blend_mask", scene_blend},
                                           Scene{"lines", scene_lines},
                                           Scene{"fill_copy", scene_fill_copy},
                                           Scene{"filter_perspective", scene_filter_perspective}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
