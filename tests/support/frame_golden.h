// Reads the display area out at the next vertical blank and compares it with
// a reviewed golden PNG. A mismatch writes the picture it got into a private
// temporary folder that is kept for inspection. The including test program
// defines STB_IMAGE_IMPLEMENTATION and STB_IMAGE_WRITE_IMPLEMENTATION once.
#pragma once
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "support/test_paths.h"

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
  const std::string golden = test_paths::source_dir() + "/" + golden_relative;
  int w = 0, h = 0, channels = 0;
  u8* want = stbi_load(golden.c_str(), &w, &h, &channels, 3);
  ASSERT_NE(want, nullptr) << golden;
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  std::vector<u8> got;
  for (u32 p : c.argb) {
    got.push_back(static_cast<u8>(p >> 16));
    got.push_back(static_cast<u8>(p >> 8));
    got.push_back(static_cast<u8>(p));
  }
  int mismatches = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    if (got[3 * i] == want[3 * i] && got[3 * i + 1] == want[3 * i + 1] && got[3 * i + 2] == want[3 * i + 2]) continue;
    if (++mismatches <= 10) {
      ADD_FAILURE() << "pixel (" << i % kWidth << ", " << i / kWidth << "): got " << int(got[3 * i]) << ","
                    << int(got[3 * i + 1]) << "," << int(got[3 * i + 2]) << " want " << int(want[3 * i]) << ","
                    << int(want[3 * i + 1]) << "," << int(want[3 * i + 2]);
    }
  }
  stbi_image_free(want);
  if (mismatches) {
    std::string dir = (std::filesystem::temp_directory_path() / "skarvel-frame-XXXXXX").string();
    if (mkdtemp(dir.data())) {
      const std::string actual = dir + "/actual.png";
      stbi_write_png(actual.c_str(), kWidth, kHeight, 3, got.data(), kWidth * 3);
      ADD_FAILURE() << mismatches << " pixels differ; picture written to " << actual;
    }
  }
}

}  // namespace frame_golden
