// Reads the display area out at the next vertical blank and compares it with
// a reviewed golden PNG (support/golden_png.h).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "support/golden_png.h"

namespace frame_golden {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct Capture {
  std::vector<u32> argb;  // empty until a 320x240 display was read
  int vblanks = 0;
};

inline Capture& capture() {
  static Capture c;
  return c;
}

inline void read_display_at_vblank(void) {
  Capture& c = capture();
  if (c.vblanks++ > 0) return;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.width != kWidth || info.height != kHeight) return;
  c.argb.assign(kWidth * kHeight, 0);
  gr_render_display(c.argb.data(), kWidth * 4, info.display_x, info.display_y, kWidth, kHeight);
}

// Clears the capture and reads the display at the next vertical blank.
inline void arm() {
  capture() = Capture{};
  gpu_set_vblank_callback(read_display_at_vblank);
}
inline void disarm() { gpu_set_vblank_callback(nullptr); }

// Compares the captured frame with tests/<relative golden path>.
inline void expect_matches(const std::string& golden_relative) {
  const Capture& c = capture();
  ASSERT_GT(c.vblanks, 0) << "no vertical blank";
  ASSERT_EQ(c.argb.size(), static_cast<size_t>(kWidth * kHeight)) << "display is not 320x240";
  golden_png::expect_matches(c.argb, kWidth, kHeight, golden_relative);
}

}  // namespace frame_golden
