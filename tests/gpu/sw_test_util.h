// Shared fixture of the software backend tests: a private VRAM bound to the
// backend, every setting back at its start value between tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/sw_raster_internal.h"
#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"

inline u16 g_test_vram[1024 * 512];

class SwTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::memset(g_test_vram, 0, sizeof(g_test_vram));
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
    sw_set_faithful_authority(0);
    sw_renderer_init(g_test_vram);
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(0, 0, 0, 0);
    gpu_vram_dirty_set_tracking(0);
  }
  void TearDown() override {
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
  }

  static u16& px(int x, int y) { return g_test_vram[(y & 511) * 1024 + (x & 1023)]; }
  static u16 rgb(int r, int g, int b) { return (u16)(r | (g << 5) | (b << 10)); }

  // Coverage of a w x h window at the origin as text rows ('#' written, '.' not),
  // for readable failure output.
  static std::vector<std::string> coverage(int w, int h) {
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
      std::string r;
      for (int x = 0; x < w; ++x) r += px(x, y) ? '#' : '.';
      rows.push_back(r);
    }
    return rows;
  }
};
