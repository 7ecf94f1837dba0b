// Checks a text of the overlay font in an ARGB picture: the rasteriser draws
// the same text into a blank image of the same size, and the picture must
// have the text's colour exactly where that has ink, and nowhere else in the
// text's cells.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "state/overlay_raster.h"

namespace overlay_text {

inline ::testing::AssertionResult has_text(const std::vector<u32>& img, int width, int height, int x, int y,
                                           const char* text, u32 colour, int scale = 1) {
  std::vector<u32> blank(size_t(width) * size_t(height), 0);
  overlay_draw_text(OverlayImage{blank.data(), width, height}, x, y, text, colour, scale);
  const int s = scale == 1 ? 1 : 2;
  const int w = int(std::strlen(text)) * 8 * s;
  for (int yy = y; yy < y + 8 * s && yy < height; ++yy)
    for (int xx = x; xx < x + w && xx < width; ++xx) {
      const size_t at = size_t(yy) * size_t(width) + size_t(xx);
      if ((blank[at] == colour) != (img[at] == colour))
        return ::testing::AssertionFailure() << '"' << text << "\" differs at (" << xx << ", " << yy << ")";
    }
  return ::testing::AssertionSuccess();
}

}  // namespace overlay_text
