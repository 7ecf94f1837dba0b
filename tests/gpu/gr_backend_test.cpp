// Renderer facade: backend choice and fallbacks, optional slots, and what the
// facade reports to the HD texture session (drawn areas, uploads, sampled
// texels). The session is replaced here by a recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/recording_backend.h"

namespace {

struct HdEvent {
  std::string op;
  std::vector<int> args;
  bool operator==(const HdEvent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const HdEvent& e) {
  os << e.op << "(";
  for (size_t i = 0; i < e.args.size(); i++) os << (i ? ", " : "") << e.args[i];
  return os << ")";
}
std::vector<HdEvent> g_hd;
int g_hd_active = 0;
int g_hd_dump = 0;

}  // namespace

// The HD texture session as this test sees it.
void gpu_hd_textures_set_vram(u16*) { g_hd.push_back({"set_vram", {}}); }
int gpu_hd_textures_active(void) { return g_hd_active; }
int gpu_hd_textures_dump_enabled(void) { return g_hd_dump; }
void gpu_hd_textures_invalidate(int x, int y, int w, int h) { g_hd.push_back({"invalidate", {x, y, w, h}}); }
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const u16*) {
  g_hd.push_back({"upload", {x, y, w, h}});
}
void gpu_hd_textures_observe_draw(u16 page, u16 cx, u16 cy, const int r[4], u32 tw, int semi) {
  g_hd.push_back({"observe", {page, cx, cy, r[0], r[1], r[2], r[3], static_cast<int>(tw), semi}});
}
// Every hook of the inert session object is stood in for, so the linker never
// pulls that object in beside these. The GPU's translation upload hook is the
// real one: without tables it returns at once.

namespace {

class Facade : public ::testing::Test {
 protected:
  void SetUp() override {
    g_offer_recording_table = true;
    g_rec_wide_slots = true;
    g_hd_active = g_hd_dump = 0;
  }
  void use(int id) {
    gr_set_backend(id);
    gpu_init();
    g_hd.clear();
    g_calls.clear();
  }
};

TEST_F(Facade, BackendChoiceAndFallbacks) {
  struct Case {
    int id;
    bool offer;
    int expect_id;
    const char* printed;
  } const cases[] = {
      {1, true, 1, "trelvan: renderer = opengl (recording)\n"},
      {1, false, 0, "trelvan: renderer = opengl requested but unavailable \u2014 falling back to software\n"},
      {2, true, 0, "trelvan: renderer = vulkan requested but unavailable \u2014 falling back to software\n"},
      {0, true, 0, ""},
      {7, true, 0, ""},
      {-1, true, 0, ""},
  };
  for (const auto& c : cases) {
    g_offer_recording_table = c.offer;
    testing::internal::CaptureStdout();
    gr_set_backend(c.id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.id;
    EXPECT_EQ(gr_backend(), c.expect_id) << c.id;
  }
  gpu_init();
  EXPECT_STREQ(SW_BACKEND.name, "software");
}

TEST_F(Facade, OptionalWideSlots) {
  use(1);
  u32 dst[4];
  EXPECT_EQ(gr_wide_supported(), 1);
  EXPECT_EQ(gr_render_wide_display(dst, 16, 0, 0, 3), 7);
  EXPECT_EQ(calls_named("render_wide").size(), 1u);
  g_rec_wide_slots = false;
  use(1);
  EXPECT_EQ(gr_wide_supported(), 0);
  EXPECT_EQ(gr_render_wide_display(dst, 16, 0, 0, 3), 0);
  int w = -1, h = -1;
  EXPECT_EQ(gr_wide_dump_full(dst, 4, &w, &h, 0), 0);
  gr_wide_clear_margins(0, 0, 10, 0, 3);  // empty slots are skipped, not called
  gr_wide_configure(400, 40);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Facade, InitBindsVramAndTellsTheSession) {
  use(1);
  gr_init(gpu_get_vram());
  EXPECT_EQ(g_hd, (std::vector<HdEvent>{{"set_vram", {}}}));
  EXPECT_EQ(g_rec_vram, gpu_get_vram());
}

TEST_F(Facade, UploadsFillsAndCopiesAreReported) {
  use(1);
  u16 px[6] = {};
  gr_fill_rect(16, 2, 32, 4, 0);
  gr_copy_rect(0, 0, 100, 200, 8, 9);
  gr_vram_write(5, 6, 1);
  gr_vram_upload_begin(1, 2, 3, 2);
  gr_vram_transfer_in(1, 2, 3, 2, px);
  const std::vector<HdEvent> want = {{"invalidate", {16, 2, 32, 4}}, {"invalidate", {100, 200, 8, 9}},
                                     {"invalidate", {5, 6, 1, 1}},   {"invalidate", {1, 2, 3, 2}},
                                     {"upload", {1, 2, 3, 2}}};
  EXPECT_EQ(g_hd, want);
}

TEST_F(Facade, DrawnAreaIsInvalidatedClippedToTheDrawArea) {
  use(1);
  gr_set_draw_area(10, 10, 100, 100);
  g_hd_active = 1;
  g_hd.clear();
  gr_draw_flat_triangle(0, 0, 50, 20, 20, 60, 0);   // clipped to 10..50, 10..60
  gr_draw_flat_triangle(200, 0, 250, 20, 220, 60, 0);  // outside: nothing
  gr_draw_flat_rect(20, 20, 0, 5, 0);               // w 0: slot called, nothing invalidated
  gr_draw_flat_rect(95, 95, 10, 10, 0);             // clipped to 95..100
  gr_draw_line(30, 40, 20, 15, 0);
  const std::vector<HdEvent> want = {{"invalidate", {10, 10, 41, 51}},
                                     {"invalidate", {95, 95, 6, 6}},
                                     {"invalidate", {20, 15, 11, 26}}};
  EXPECT_EQ(g_hd, want);
  EXPECT_EQ(calls_named("flat_rect").size(), 2u);
  g_hd_active = 0;
  g_hd.clear();
  gr_draw_flat_rect(20, 20, 5, 5, 0);
  EXPECT_TRUE(g_hd.empty());
}

TEST_F(Facade, SampledTexelsAreObservedForSoftwareDraws) {
  use(0);
  gr_set_texture_window(0x12);
  gr_set_semi_transparency(1, 2);
  g_hd_dump = 1;
  g_hd.clear();
  // Gradient-narrowed: u and v both grow along their axes, so the far texel
  // is never sampled.
  gr_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 16, 1, 0x85);
  // Perspective hand-over with a zero weight does not count as pending.
  gr_set_perspective_triangle(1, 0.5f, 0.0f, 1.0f);
  gr_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 16, 1, 0x85);
  // A valid hand-over: plain extent; it ends with the triangle.
  gr_set_perspective_triangle(1, 0.5f, 0.5f, 1.0f);
  gr_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 16, 1, 0x85);
  gr_draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 16, 1, 0x85);
  gr_draw_textured_rect(0, 0, 10, 4, 250, 3, 0, 0, 0x05);  // u crosses 256
  gr_draw_textured_rect_scaled(0, 0, 8, 8, 20, 30, 4, 38, 0, 0, 0x05);  // mirrored in u
  const std::vector<HdEvent> want = {
      {"observe", {0x85, 16, 1, 0, 0, 9, 9, 0x12, 1}},   {"observe", {0x85, 16, 1, 0, 0, 9, 9, 0x12, 1}},
      {"observe", {0x85, 16, 1, 0, 0, 10, 10, 0x12, 1}}, {"observe", {0x85, 16, 1, 0, 0, 9, 9, 0x12, 1}},
      {"observe", {0x05, 0, 0, 0, 3, 255, 6, 0x12, 1}},  {"observe", {0x05, 0, 0, 5, 30, 20, 37, 0x12, 1}},
  };
  EXPECT_EQ(g_hd, want);
  // The OpenGL table handles replacements itself: nothing is observed.
  use(1);
  g_hd_dump = 1;
  gr_draw_textured_rect(0, 0, 10, 4, 0, 0, 0, 0, 0x05);
  EXPECT_TRUE(g_hd.empty());
}

}  // namespace
