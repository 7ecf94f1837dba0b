// The FPS readout's texts: the display rate only while the GL presenter
// interpolates, the title and status forms with and without it, and the
// netplay timing tail with its 95th-percentile present gap.
#include "frontend/fps_readout.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

TEST(FpsReadout, DisplayRate) {
  struct Case {
    int interpolation, gl, rate;
    double refresh, want;
  } cases[] = {
      {1, 1, 120, 60.0, 120.0},  // the interpolation rate first
      {1, 1, 0, 144.0, 144.0},   // else the host refresh
      {1, 1, 0, 0.0, 0.0},       // no rate known
      {1, 0, 120, 60.0, 0.0},    // the software presenter does not interpolate
      {0, 1, 120, 60.0, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(fps_display_rate(c.interpolation, c.gl, c.rate, c.refresh), c.want)
        << c.interpolation << c.gl << " " << c.rate << " " << c.refresh;
}

TEST(FpsReadout, TitleAndStatus) {
  char text[256];
  fps_format_title(text, sizeof text, "Skarvel", 59.94, 1.0, 120.0);
  EXPECT_STREQ(text, "Skarvel  [Game 60 fps 1.00x | Display 120 fps]");
  fps_format_title(text, sizeof text, "Skarvel", 29.6, 0.4938, 0.0);
  EXPECT_STREQ(text, "Skarvel  [Game 30 fps 0.49x]");
  fps_format_status(text, sizeof text, 59.94, 1.0, 144.0);
  EXPECT_STREQ(text, "Game 60 FPS  1.00x | Display 144 FPS");
  fps_format_status(text, sizeof text, 50.0, 1.0, 0.0);
  EXPECT_STREQ(text, "Game 50 FPS  1.00x");
}

TEST(FpsReadout, LineWithAndWithoutNetplayTiming) {
  char text[512];
  fps_format_line(text, sizeof text, 59.94, 1.0, 1234, nullptr);
  EXPECT_STREQ(text, "[FPS] game: 59.9 fps (1.00x) | frames: 1234\n");
  FpsNetplayTiming none{};  // timing on, but no netplay frame recorded
  fps_format_line(text, sizeof text, 59.94, 1.0, 1234, &none);
  EXPECT_STREQ(text, "[FPS] game: 59.9 fps (1.00x) | frames: 1234\n");

  // Gaps given in reverse; the 95th percentile is sorted sample (n x 95 - 95) / 100.
  struct Case {
    u32 n;
    u32 p95, max;
  } cases[] = {{1, 1, 1}, {2, 1, 2}, {20, 19, 20}, {128, 121, 128}, {0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<u32> gaps(c.n);
    std::iota(gaps.rbegin(), gaps.rend(), 1u);
    FpsNetplayTiming t{60, 12.345, 3.5, 25.0, gaps.data(), c.n};
    fps_format_line(text, sizeof text, 60.0, 1.001, 99, &t);
    const std::string want = "[FPS] game: 60.0 fps (1.00x) | frames: 99 | guest=12.35 ms/f admit=3.50 ms/f replay=25% "
                             "present_gap_p95=" + std::to_string(c.p95) + " ms max=" + std::to_string(c.max) +
                             " ms (n=" + std::to_string(c.n) + ")\n";
    EXPECT_EQ(text, want) << c.n;
  }
}

}  // namespace
