// Gouraud spans: plain spans are stepped with integer quotients, spans that
// test or set the mask bit keep the per-pixel float rule. Both must give the
// same colours, so each triangle is drawn once plain and once with the mask
// bit set (which only adds bit 15), over random triangles on the 1x VRAM and
// on the 4x scaled surface, and over the rows whose float rule falls one short
// of the integer quotient.
#include <cstdint>

#include "sw_test_util.h"

namespace {

class SwGouraudSpans : public SwTest {
 protected:
  // The surface a triangle is read back from: the 1x VRAM or the scaled one.
  struct Surface {
    u16* pixels;
    int width, height;
  };

  static Surface surface() {
    if (g_sw.scaled) return Surface{g_sw.scaled, g_sw.scaled_w, g_sw.scaled_h};
    return Surface{g_test_vram, 1024, 512};
  }

  // Draws the triangle plain and again with the mask bit set, each over the
  // same background in its bounding box, and returns the first pixel where the
  // colours differ (-1 when none).
  static long first_difference(const int x[3], const int y[3], const u16 c[3]) {
    const Surface s = surface();
    const int scale = g_sw.scale;
    const int bx0 = std::max(0, std::min({x[0], x[1], x[2]}) * scale);
    const int bx1 = std::min(s.width - 1, (std::max({x[0], x[1], x[2]}) + 1) * scale);
    const int by0 = std::max(0, std::min({y[0], y[1], y[2]}) * scale);
    const int by1 = std::min(s.height - 1, (std::max({y[0], y[1], y[2]}) + 1) * scale);
    if (bx0 > bx1 || by0 > by1) return -1;
    auto background = [&] {
      for (int yy = by0; yy <= by1; ++yy)
        for (int xx = bx0; xx <= bx1; ++xx) s.pixels[(size_t)yy * s.width + xx] = (u16)(xx ^ yy);
    };
    std::vector<u16> plain;
    background();
    sw_set_mask_bits(0, 0);
    sw_draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
    for (int yy = by0; yy <= by1; ++yy)
      for (int xx = bx0; xx <= bx1; ++xx) plain.push_back(s.pixels[(size_t)yy * s.width + xx]);
    background();
    sw_set_mask_bits(1, 0);
    sw_draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
    sw_set_mask_bits(0, 0);
    size_t i = 0;
    for (int yy = by0; yy <= by1; ++yy) {
      for (int xx = bx0; xx <= bx1; ++xx, ++i) {
        // The background has bit 15 clear, so only drawn pixels lose it here.
        const u16 expected = s.pixels[(size_t)yy * s.width + xx] & 0x7FFF;
        if (plain[i] != expected) return (long)yy * s.width + xx;
      }
    }
    return -1;
  }
};

struct Rng {
  std::uint32_t state;
  int in(int lo, int hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (int)((state >> 8) % (std::uint32_t)(hi - lo + 1));
  }
};

struct RandomCase {
  int scale, count, extent;  // extent: largest triangle size in 1x pixels
};

TEST_F(SwGouraudSpans, SteppedSpansEqualThePerPixelRuleOverRandomTriangles) {
  // Sizes from a few pixels (spans under the stepped minimum, tails of every
  // length) to the widest span a triangle may have, some clipped by the draw
  // area so spans start inside the triangle.
  const RandomCase cases[] = {{1, 150, 1023}, {1, 2000, 48}, {4, 100, 120}};
  for (const RandomCase& rc : cases) {
    sw_renderer_set_scale(rc.scale);
    Rng rng{(std::uint32_t)(rc.scale * 7919 + rc.extent)};
    for (int n = 0; n < rc.count; ++n) {
      const int left = rng.in(-20, 1000), top = rng.in(-20, 480);
      int x[3], y[3];
      for (int k = 0; k < 3; ++k) {
        x[k] = left + rng.in(0, rc.extent);
        y[k] = top + rng.in(0, std::min(rc.extent, 511));
      }
      const u16 c[3] = {(u16)rng.in(0, 0xFFFF), (u16)rng.in(0, 0xFFFF), (u16)rng.in(0, 0xFFFF)};
      if (rng.in(0, 3) == 0)
        sw_set_draw_area(rng.in(0, 600), rng.in(0, 300), rng.in(400, 1023), rng.in(200, 511));
      else
        sw_set_draw_area(0, 0, 1023, 511);
      ASSERT_EQ(first_difference(x, y, c), -1)
          << "scale " << rc.scale << " triangle " << n << ": (" << x[0] << "," << y[0] << ") ("
          << x[1] << "," << y[1] << ") (" << x[2] << "," << y[2] << ") colours " << std::hex
          << c[0] << " " << c[1] << " " << c[2];
    }
  }
}

// A channel rising (or falling) by a across a top row of width a * m: pixel
// j = k * m has the exact ratio k / a, where the float rule may give k - 1.
struct ExactRatioCase {
  int a, m, channel;
  bool falling;
};

TEST_F(SwGouraudSpans, ExactRatiosTakeTheFloatRuleResult) {
  std::vector<ExactRatioCase> cases;
  for (int a : {22, 23, 29, 31})
    for (int m : {2, 3, 17})
      for (int channel = 0; channel < 3; ++channel)
        for (bool falling : {false, true}) cases.push_back({a, m, channel, falling});
  for (int scale : {1, 4}) {
    sw_renderer_set_scale(scale);
    const Surface s = surface();
    for (const ExactRatioCase& e : cases) {
      // At scale s the row is s times wider: the same ratios, s times apart.
      const int w = e.a * e.m;
      const int x[3] = {10, 10 + w, 10}, y[3] = {5, 5, 25};
      const int lo = e.falling ? e.a : 0, hi = e.falling ? 0 : e.a;
      const u16 c[3] = {(u16)(lo << (5 * e.channel)), (u16)(hi << (5 * e.channel)),
                        (u16)(lo << (5 * e.channel))};
      ASSERT_EQ(first_difference(x, y, c), -1) << "a " << e.a << " m " << e.m;
      sw_draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
      const int den = w * scale;
      const u16* row = s.pixels + (size_t)(5 * scale) * s.width + 10 * scale;
      for (int j = 0; j < den; ++j) {
        const int step = (int)((float)j / (float)den * (float)(hi - lo));
        ASSERT_EQ((row[j] >> (5 * e.channel)) & 31, lo + step)
            << "scale " << scale << " a " << e.a << " m " << e.m << " pixel " << j;
      }
    }
  }
}

}  // namespace
