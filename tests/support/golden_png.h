// Compares an ARGB picture with a reviewed golden PNG under tests/. A
// mismatch reports the first differing pixels and writes the picture it got
// into a private temporary folder that is kept for inspection (copy it over
// the golden to regenerate it on purpose). stb_image and stb_image_write
// come from the system's library, which the runtime links.
#pragma once
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "support/test_paths.h"

namespace golden_png {

// The picture as RGB bytes, top row first.
inline std::vector<u8> rgb_of(const std::vector<u32>& argb) {
  std::vector<u8> rgb;
  rgb.reserve(argb.size() * 3);
  for (u32 p : argb) {
    rgb.push_back(static_cast<u8>(p >> 16));
    rgb.push_back(static_cast<u8>(p >> 8));
    rgb.push_back(static_cast<u8>(p));
  }
  return rgb;
}

// Compares the w x h ARGB picture (alpha ignored) with tests/<relative path>.
inline void expect_matches(const std::vector<u32>& argb, int width, int height, const std::string& golden_relative) {
  ASSERT_EQ(argb.size(), static_cast<size_t>(width) * static_cast<size_t>(height));
  const std::string golden = test_paths::source_dir() + "/" + golden_relative;
  const std::vector<u8> got = rgb_of(argb);
  int w = 0, h = 0, channels = 0;
  u8* want = stbi_load(golden.c_str(), &w, &h, &channels, 3);
  int mismatches = 0;
  if (!want || w != width || h != height) {
    ADD_FAILURE() << golden << ": missing or not " << width << "x" << height;
    mismatches = 1;
  } else {
    for (int i = 0; i < width * height; ++i) {
      if (got[3 * i] == want[3 * i] && got[3 * i + 1] == want[3 * i + 1] && got[3 * i + 2] == want[3 * i + 2])
        continue;
      if (++mismatches <= 10) {
        ADD_FAILURE() << "pixel (" << i % width << ", " << i / width << "): got " << int(got[3 * i]) << ","
                      << int(got[3 * i + 1]) << "," << int(got[3 * i + 2]) << " want " << int(want[3 * i]) << ","
                      << int(want[3 * i + 1]) << "," << int(want[3 * i + 2]);
      }
    }
  }
  if (want) stbi_image_free(want);
  if (mismatches) {
    std::string dir = (std::filesystem::temp_directory_path() / "skarvel-golden-XXXXXX").string();
    if (mkdtemp(dir.data())) {
      const std::string actual = dir + "/actual.png";
      stbi_write_png(actual.c_str(), width, height, 3, got.data(), width * 3);
      ADD_FAILURE() << mismatches << " pixels differ; picture written to " << actual;
    }
  }
}

}  // namespace golden_png
