// The GL backend table on a real driver: every scene is drawn once through
// the software table into the oracle VRAM and once through the GL table into
// the CPU copy, which is then read back; the words must match exactly where
// the console's rules are integer rules, and nearly everywhere for triangles
// and lines, whose edges GL rasterises by its own rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "content/content_hooks.h"
#include "gl_vram_fixture.h"
#include "gpu/gpu_core.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_backend_slots.h"
#include "render_gl/gl_batch.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_prim_marks.h"

// The HD texture session as these tests want it: a queue of images handed
// to the next draws, and a record of what the renderer asked.
namespace hd_stub {
std::vector<GpuHdImage> images;
int acquired = 0, leased = 0, released = 0, applied = 0;
// Called at acquisition, so a test can look at VRAM while the draw runs.
std::function<void()> on_acquire;
}  // namespace hd_stub

int gpu_hd_textures_acquire_draw(u16, u16, u16, const int*, u32, int, GpuHdImage* image) {
  ++hd_stub::acquired;
  if (hd_stub::on_acquire) hd_stub::on_acquire();
  if (hd_stub::images.empty()) {
    std::memset(image, 0, sizeof(*image));
    return 0;
  }
  ++hd_stub::leased;
  *image = hd_stub::images.front();
  hd_stub::images.erase(hd_stub::images.begin());
  return 1;
}
void gpu_hd_textures_release_image(GpuHdImage* image) {
  ++hd_stub::released;
  std::memset(image, 0, sizeof(*image));
}
void gpu_hd_textures_note_applied(void) { ++hd_stub::applied; }

namespace {

using gl_test::ScopedEnv;
using gl_test::VramSession;
using gl_test::vram_differences;

constexpr int kTexX = 512;  // texture pages 8 (4-bit), 9 (8-bit), 10 (15-bit)
constexpr int kClut4Y = 500, kClut8Y = 501;
constexpr u16 kPg4 = 8, kPg8 = 9 | (1 << 7), kPg15 = 10 | (2 << 7);

u16 rgb(int r, int g, int b) { return static_cast<u16>(r | (g << 5) | (b << 10)); }

// Textures in the three depths, CLUTs with a transparent entry 0 and an
// opaque black 0x8000, and semi-transparent (bit 15) texels.
std::vector<u16> texture_vram() {
  std::vector<u16> v(1024 * 512, 0);
  auto px = [&](int x, int y) -> u16& { return v[static_cast<size_t>(y) * 1024 + x]; };
  for (int i = 0; i < 16; ++i) {
    u16 c = i == 0 ? 0 : rgb((i * 2) & 31, (31 - i * 2) & 31, (i * 5) & 31);
    if (i >= 12) c |= 0x8000;
    if (i == 7) c = 0x8000;
    px(kTexX + i, kClut4Y) = c;
  }
  for (int i = 0; i < 256; ++i) {
    u16 c = i == 0 ? 0 : rgb(i & 31, (i >> 3) & 31, (255 - i) & 31);
    if ((i & 0xF0) == 0xA0) c |= 0x8000;
    px(kTexX + i, kClut8Y) = c;
  }
  for (int t = 0; t < 64; ++t) {
    for (int s = 0; s < 64; ++s) {
      const int d = ((s - 32) * (s - 32) + (t - 32) * (t - 32)) / 48;
      const int idx4 = (s < 6 && t < 6) ? 0 : (d + s / 8) & 15;
      const int idx8 = (s < 6 && t < 6) ? 0 : (d * 7 + s + t) & 255;
      u16& w4 = px(kTexX + s / 4, t);
      w4 = static_cast<u16>((w4 & ~(0xF << ((s & 3) * 4))) | (idx4 << ((s & 3) * 4)));
      u16& w8 = px(kTexX + 64 + s / 2, t);
      w8 = static_cast<u16>((w8 & ~(0xFF << ((s & 1) * 8))) | (idx8 << ((s & 1) * 8)));
      u16 c15 = rgb(s / 2, t / 2, (s ^ t) & 31);
      if ((s / 8 + t / 8) % 5 == 4) c15 |= 0x8000;
      if (s >= 58 && t >= 58) c15 = 0;
      if (s == 10 && t < 32) c15 = 0x8000;
      px(kTexX + 128 + s, t) = c15;
    }
  }
  return v;
}

using SceneFn = void (*)(const GrBackend*);

// Words that differ by more than one 5-bit step in a channel, or in bit 15.
bool far_apart(u16 a, u16 b) {
  if ((a ^ b) & 0x8000) return true;
  for (int sh = 0; sh < 15; sh += 5) {
    const int d = static_cast<int>((a >> sh) & 31) - static_cast<int>((b >> sh) & 31);
    if (d > 1 || d < -1) return true;
  }
  return false;
}

// Draws the scene with both tables from the same start; returns the number
// of differing words after the GL side is read back (and in *far those far
// apart).
int run_scene(VramSession& v, SceneFn scene, std::string* report, int* far = nullptr) {
  const std::vector<u16> start = texture_vram();
  SW_BACKEND.init(v.oracle.data());
  SW_BACKEND.vram_transfer_in(0, 0, 1024, 512, start.data());
  scene(&SW_BACKEND);
  GL_BACKEND.init(v.cpu.data());
  GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, start.data());
  scene(&GL_BACKEND);
  gl_renderer_sync_cpu();
  *report = vram_differences(v.cpu, v.oracle);
  int n = 0;
  int nf = 0;
  for (size_t i = 0; i < v.cpu.size(); ++i) {
    n += v.cpu[i] != v.oracle[i];
    nf += far_apart(v.cpu[i], v.oracle[i]);
  }
  if (far) *far = nf;
  sw_renderer_init(v.cpu.data());
  return n;
}

void scene_fill_copy(const GrBackend* b) {
  b->fill_rect(0, 0, 128, 128, rgb(4, 4, 8));
  b->fill_rect(16, 16, 48, 32, rgb(31, 20, 0));
  b->fill_rect(1016, 500, 16, 20, rgb(3, 30, 9));  // wraps both ways
  b->copy_rect(16, 16, 70, 10, 40, 20);
  b->set_mask_bits(1, 0);
  b->copy_rect(48, 40, 90, 90, 30, 30);
  b->set_mask_bits(0, 1);
  b->fill_rect(96, 0, 32, 128, rgb(10, 0, 10));  // fills ignore the mask check
  b->copy_rect(0, 0, 100, 100, 20, 20);          // copies honour it
  b->set_mask_bits(0, 0);
}

void scene_sprites(const GrBackend* b) {
  b->set_color_modulation(128, 128, 128, 0);
  b->draw_textured_rect(0, 0, 64, 64, 0, 0, kTexX, kClut4Y, kPg4);
  b->draw_textured_rect(64, 0, 64, 64, 0, 0, kTexX, kClut8Y, kPg8);
  b->draw_textured_rect(128, 0, 64, 64, 0, 0, 0, 0, kPg15);
  b->set_color_modulation(200, 60, 255, 1);  // raw: the factors do not apply
  b->draw_textured_rect(0, 64, 40, 40, 8, 8, kTexX, kClut4Y, kPg4);
  b->draw_textured_rect(40, 64, 40, 40, 8, 8, kTexX, kClut8Y, kPg8);
  b->draw_textured_rect(80, 64, 40, 40, 8, 8, 0, 0, kPg15);
  b->set_color_modulation(128, 128, 128, 0);
  b->set_texture_window(3u | (3u << 5) | (1u << 10) | (2u << 15));
  b->draw_textured_rect(0, 110, 60, 30, 0, 0, 0, 0, kPg15);
  b->draw_textured_rect(60, 110, 60, 30, 0, 0, kTexX, kClut4Y, kPg4);
  b->set_texture_window(0);
  b->draw_textured_rect_scaled(130, 70, 58, 20, 0, 0, 64, 64, 0, 0, kPg15);
  b->draw_textured_rect_scaled(130, 100, 40, 30, 16, 0, 0, 16, kTexX, kClut8Y, kPg8);  // flipped
  b->draw_flat_rect(200, 0, 30, 30, rgb(1, 2, 3));
  b->draw_textured_rect(220, 10, 30, 30, 0, 0, kTexX, kClut4Y, kPg4);  // over a flat one
}

void scene_semi_sprites(const GrBackend* b) {
  b->fill_rect(0, 0, 256, 128, rgb(12, 20, 28));
  b->set_color_modulation(128, 128, 128, 0);
  for (int mode = 0; mode < 4; ++mode) {
    b->set_semi_transparency(1, mode);
    b->draw_textured_rect(mode * 64, 0, 64, 64, 0, 0, 0, 0, kPg15);
    b->draw_textured_rect(mode * 64, 64, 64, 64, 0, 0, kTexX, kClut4Y, kPg4);
  }
  b->set_semi_transparency(0, 0);
}

// Every destination and source colour pair of each mode, with mask set on
// the lower half and mask check protecting a row band.
void scene_flat_semi(const GrBackend* b) {
  std::vector<u16> dst(32 * 32 * 4);
  for (int m = 0; m < 4; ++m) {
    for (int d = 0; d < 32; ++d) {
      for (int s = 0; s < 32; ++s) dst[(m * 32 + d) * 32 + s] = rgb(d, 31 - d, d / 2) | ((d == 5) ? 0x8000 : 0);
    }
  }
  b->vram_transfer_in(0, 200, 32, 128, dst.data());
  for (int m = 0; m < 4; ++m) {
    b->set_semi_transparency(1, m);
    b->set_mask_bits(m >= 2, m == 3);
    for (int s = 0; s < 32; ++s) b->draw_flat_rect(s, 200 + m * 32, 1, 32, rgb(s, s / 3, 31 - s));
  }
  b->set_semi_transparency(0, 0);
  b->set_mask_bits(0, 0);
}

void scene_mask_after_textured(const GrBackend* b) {
  b->set_color_modulation(128, 128, 128, 0);
  b->draw_textured_rect(0, 0, 64, 64, 0, 0, 0, 0, kPg15);  // bit-15 texels, mask set off
  b->set_mask_bits(0, 1);
  b->draw_flat_rect(0, 0, 64, 64, rgb(31, 0, 0));
  b->set_mask_bits(0, 0);
}

// Texels with bit 15 mark their pixels whether drawn opaque or blended (in
// one pass and in two); under mask check the marked pixels of each sprite of
// one batch refuse the later ones, and everything marked refuses a flat
// cover. Mask set marks every texel drawn.
void scene_textured_bit15(const GrBackend* b) {
  b->fill_rect(0, 0, 256, 192, rgb(12, 20, 28));
  b->set_color_modulation(128, 128, 128, 0);
  b->draw_textured_rect(0, 0, 64, 64, 0, 0, 0, 0, kPg15);
  b->set_semi_transparency(1, 1);
  b->draw_textured_rect(64, 0, 64, 64, 0, 0, kTexX, kClut4Y, kPg4);
  b->set_semi_transparency(1, 2);
  b->draw_textured_rect(128, 0, 64, 64, 0, 0, kTexX, kClut8Y, kPg8);
  b->set_semi_transparency(0, 0);
  b->set_mask_bits(0, 1);
  b->draw_textured_rect(0, 64, 64, 64, 0, 0, kTexX, kClut4Y, kPg4);
  b->draw_textured_rect(16, 72, 64, 64, 8, 4, 0, 0, kPg15);
  b->draw_textured_rect(8, 80, 64, 64, 3, 9, kTexX, kClut8Y, kPg8);
  b->set_semi_transparency(1, 0);
  b->draw_textured_rect(100, 64, 64, 64, 0, 0, 0, 0, kPg15);
  b->set_semi_transparency(0, 0);
  b->draw_flat_rect(0, 0, 200, 160, rgb(31, 0, 0));
  b->set_mask_bits(1, 1);
  b->draw_textured_rect(180, 100, 64, 64, 0, 0, kTexX, kClut4Y, kPg4);
  b->set_mask_bits(0, 0);
  b->draw_textured_rect(192, 0, 64, 64, 0, 0, 0, 0, kPg15);  // over marked pixels, check off
}

// Every 5-bit channel value lit by the factors at the edges of the
// modulation range: 0, 1, 7 and 8 (low bits count), 127 (31 gives 30), 128
// (neutral), 129 and 255 (saturating); opaque and blended texels.
void scene_modulation(const GrBackend* b) {
  constexpr u16 kPgRamp = 12 | (2 << 7);  // 15-bit page at x 768
  std::vector<u16> ramp(32 * 2);
  for (int c = 0; c < 32; ++c) {
    ramp[c] = rgb(c, 31 - c, c | 1);
    ramp[32 + c] = static_cast<u16>(0x8000 | rgb(31 - c, c, c));
  }
  b->vram_transfer_in(768, 0, 32, 2, ramp.data());
  b->fill_rect(0, 100, 64, 64, rgb(9, 18, 27));
  const int factors[][3] = {{0, 0, 0},       {1, 1, 1},       {7, 8, 15},  {127, 127, 127},
                            {128, 128, 128}, {129, 129, 129}, {255, 255, 255}, {200, 96, 33}};
  int row = 100;
  for (const auto& f : factors) {
    b->set_color_modulation(f[0], f[1], f[2], 0);
    b->draw_textured_rect(0, row, 32, 2, 0, 0, 0, 0, kPgRamp);
    b->set_semi_transparency(1, 1);
    b->draw_textured_rect(32, row, 32, 2, 0, 0, 0, 0, kPgRamp);
    b->set_semi_transparency(0, 0);
    row += 2;
  }
  b->set_color_modulation(128, 128, 128, 0);
}

// Copies whose destination overlaps below the source run row by row, top to
// bottom, so rows already copied are copied again (one row below: the first
// row fills the whole rectangle); wrapping at the bottom edge counts as
// below. Destinations above the source, beside it on the same rows, and just
// clear of it read the old pixels.
void scene_overlapping_copies(const GrBackend* b) {
  b->copy_rect(512, 0, 512, 1, 64, 64);
  b->copy_rect(640, 0, 643, 5, 40, 40);
  b->copy_rect(576, 10, 574, 7, 30, 30);
  b->copy_rect(600, 20, 605, 20, 50, 10);
  b->copy_rect(520, 500, 520, 4, 20, 40);
  b->copy_rect(700, 0, 700, 39, 10, 40);  // the last overlapping offset: two bands
  b->copy_rect(712, 0, 712, 40, 10, 40);  // the first clear one
  b->copy_rect(1020, 0, 1020, 1, 8, 512);  // whole height, wrapping both ways
  b->set_mask_bits(1, 0);
  b->copy_rect(730, 0, 730, 3, 20, 30);
  b->set_mask_bits(0, 1);
  b->copy_rect(512, 0, 512, 2, 30, 30);
  b->set_mask_bits(0, 0);
}

void scene_flat_triangles(const GrBackend* b) {
  b->draw_flat_triangle(2, 2, 120, 10, 20, 100, rgb(31, 5, 0));
  b->set_draw_area(30, 100, 60, 127);
  b->draw_flat_triangle(20, 90, 70, 95, 40, 127, rgb(16, 31, 16));
  b->set_draw_area(0, 0, 1023, 511);
  b->set_semi_transparency(1, 1);
  b->draw_flat_triangle(0, 0, 100, 0, 0, 100, rgb(3, 3, 3));
  b->set_semi_transparency(0, 0);
}

void scene_gouraud(const GrBackend* b) {
  b->draw_gouraud_triangle(120, 10, rgb(0, 31, 0), 20, 100, rgb(0, 0, 31), 125, 125, rgb(31, 31, 31));
}

void scene_textured_triangles(const GrBackend* b) {
  b->set_color_modulation(128, 128, 128, 0);
  b->draw_textured_triangle(140, 0, 0, 0, 200, 4, 63, 0, 142, 60, 0, 63, 0, 0, kPg15);
  b->draw_textured_triangle(142, 60, 0, 63, 200, 4, 63, 0, 203, 62, 63, 63, 0, 0, kPg15);
  b->draw_shaded_textured_triangle(0, 130, 0, 0, 0x808080, 60, 130, 63, 0, 0x808080, 0, 190, 0, 63,
                                   0x808080, kTexX, kClut8Y, kPg8, 0);
}

void scene_lines(const GrBackend* b) {
  b->set_draw_area(2, 2, 125, 125);
  for (int k = 0; k < 8; ++k) b->draw_line(64, 64, k * 18 - 8, -6, rgb(31, k * 2, 31 - k * 2));
  for (int k = 0; k < 4; ++k) b->draw_shaded_line(0, 10 + k * 14, rgb(31, 0, 0), 127, 20 + k * 12, rgb(0, 31, 31));
  b->set_draw_area(0, 0, 1023, 511);
}

struct SceneCase {
  const char* name;
  SceneFn draw;
  int max_differences;  // 0: exact
  int max_far;          // of those, more than one 5-bit step apart
};

class GlOracle : public testing::TestWithParam<SceneCase> {};

TEST_P(GlOracle, MatchesTheSoftwareRasteriser) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  std::string report;
  int far = 0;
  const int n = run_scene(v, GetParam().draw, &report, &far);
  EXPECT_LE(n, GetParam().max_differences) << report;
  EXPECT_LE(far, GetParam().max_far) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, GlOracle,
    testing::Values(SceneCase{"fill_copy", scene_fill_copy, 0, 0},
                    SceneCase{"sprites", scene_sprites, 0, 0},
                    SceneCase{"semi_sprites", scene_semi_sprites, 0, 0},
                    SceneCase{"flat_semi", scene_flat_semi, 0, 0},
                    SceneCase{"mask_after_textured", scene_mask_after_textured, 0, 0},
                    SceneCase{"textured_bit15", scene_textured_bit15, 0, 0},
                    SceneCase{"modulation", scene_modulation, 0, 0},
                    SceneCase{"overlapping_copies", scene_overlapping_copies, 0, 0},
                    SceneCase{"flat_triangles", scene_flat_triangles, 8, 8},
                    SceneCase{"gouraud", scene_gouraud, 5000, 40},
                    SceneCase{"textured_triangles", scene_textured_triangles, 2000, 700},
                    SceneCase{"lines", scene_lines, 520, 40}),
    [](const testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

// The exact scenes at internal scales above 1: the CPU copy packed from the
// scaled surface must still be the software rasteriser's VRAM, so copies run
// their row bands and textured pixels keep bit 15 at every scale.
class GlOracleScaled : public testing::TestWithParam<int> {};

TEST_P(GlOracleScaled, ExactScenesMatchTheSoftwareRasteriser) {
  VramSession v(GetParam());
  ASSERT_TRUE(v.ok);
  const SceneCase exact[] = {{"fill_copy", scene_fill_copy, 0, 0},
                             {"overlapping_copies", scene_overlapping_copies, 0, 0},
                             {"textured_bit15", scene_textured_bit15, 0, 0},
                             {"modulation", scene_modulation, 0, 0}};
  for (const SceneCase& c : exact) {
    std::string report;
    EXPECT_EQ(run_scene(v, c.draw, &report), 0) << c.name << "\n" << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlOracleScaled, testing::Values(2, 4));

}  // namespace

namespace {

TEST(GlSlots, SettersClampAndForward) {
  struct ScaleRow {
    int n, requested;
  };
  for (const ScaleRow& r : {ScaleRow{0, 1}, ScaleRow{-5, 1}, ScaleRow{1, 1}, ScaleRow{32, 32},
                            ScaleRow{33, 32}, ScaleRow{40, 32}}) {
    GL_BACKEND.set_scale(r.n);
    EXPECT_EQ(g_gl.requested_scale, r.requested) << r.n;
    EXPECT_EQ(sw_renderer_scale(), 1) << r.n;
  }
  g_gl.requested_scale = 1;
  struct FilterRow {
    int mode, stored, software;
  };
  for (const FilterRow& r : {FilterRow{0, 0, 0}, FilterRow{1, 1, 1}, FilterRow{2, 2, 1},
                             FilterRow{3, 0, 1}, FilterRow{7, 0, 1}, FilterRow{-1, 0, 1}}) {
    GL_BACKEND.set_texture_filter(r.mode);
    EXPECT_EQ(GL_BACKEND.texture_filter(), r.stored) << r.mode;
    EXPECT_EQ(sw_texture_filter(), r.software) << r.mode;
  }
  GL_BACKEND.set_texture_filter(0);
  struct PerspectiveRow {
    int enable;
    float w0, w1, w2;
    int on;
  };
  for (const PerspectiveRow& r :
       {PerspectiveRow{1, 1.0f, 0.0f, 2.0f, 0}, PerspectiveRow{1, 1.0f, 1.0f, 2.0f, 1},
        PerspectiveRow{0, 1.0f, 1.0f, 1.0f, 0}, PerspectiveRow{1, -1.0f, 1.0f, 1.0f, 0}}) {
    GL_BACKEND.set_perspective_triangle(r.enable, r.w0, r.w1, r.w2);
    EXPECT_EQ(g_gl_prim.perspective, r.on) << r.w0 << " " << r.w1 << " " << r.w2;
  }
  g_gl_prim.perspective = 0;
}

TEST(GlSlots, AuthorityDecidesWhoWritesTheCpuCopy) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  GL_BACKEND.init(v.cpu.data());
  gl_renderer_sync_cpu();
  // GL authoritative: the CPU copy waits for a readback.
  GL_BACKEND.draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x1F);
  EXPECT_EQ(v.at(v.cpu, 2, 2), 0);
  EXPECT_EQ(g_gl.cpu_stale, 1);
  gl_renderer_sync_cpu();
  EXPECT_EQ(v.at(v.cpu, 2, 2), 0x1F);
  // HD-texture mode: the faithful software draw reaches the CPU copy at once.
  gl_renderer_set_hd_texture_mode(1);
  GL_BACKEND.draw_flat_triangle(40, 0, 60, 0, 40, 20, 0x3E0);
  EXPECT_EQ(v.at(v.cpu, 42, 2), 0x3E0);
  EXPECT_EQ(sw_faithful_authority(), 0);
  // A textured primitive reaches GL (which asks for the replacement) before
  // the software side draws it.
  const std::vector<u16> tex = texture_vram();
  GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, tex.data());
  u16 seen = 0xFFFF;
  hd_stub::on_acquire = [&] { seen = v.at(v.cpu, 82, 2); };
  GL_BACKEND.set_color_modulation(128, 128, 128, 0);
  GL_BACKEND.draw_textured_rect(80, 0, 16, 16, 16, 16, 0, 0, kPg15);
  hd_stub::on_acquire = nullptr;
  EXPECT_EQ(seen, 0);
  EXPECT_NE(v.at(v.cpu, 82, 2), 0);
  EXPECT_EQ(sw_faithful_authority(), 0);
  gl_renderer_set_hd_texture_mode(0);
}

// Leaving HD-texture mode hands GL the CPU copy, which was the truth while
// the mode lasted: a CPU-side change made then reaches the surfaces.
TEST(GlSlots, LeavingHdTextureModeReuploadsTheCpuCopy) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  GL_BACKEND.init(v.cpu.data());
  GL_BACKEND.fill_rect(0, 0, 64, 64, rgb(3, 4, 5));
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(v.at(v.cpu, 10, 10), rgb(3, 4, 5)) << "entering reads GL's picture back once";
  GL_BACKEND.draw_flat_rect(100, 100, 8, 8, rgb(31, 0, 0));
  for (int x = 300; x < 340; ++x) v.at(v.cpu, x, 300) = 0x1234;  // known to the CPU copy only
  gl_renderer_set_hd_texture_mode(0);
  EXPECT_EQ(g_gl.upload_count, 0);
  EXPECT_EQ(vram_differences(v.raw(), v.cpu), "");
  EXPECT_EQ(g_gl.cpu_stale, 0);
}

// The end of the GL pipeline reads back what GL drew and had not yet handed
// to the CPU copy (a fill, and a batch still queued), before the surfaces go.
TEST(GlSlots, ShutdownLeavesTheCpuCopyWithWhatGlDrew) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  GL_BACKEND.init(v.cpu.data());
  gl_renderer_sync_cpu();
  GL_BACKEND.fill_rect(16, 16, 32, 16, rgb(0, 31, 0));
  GL_BACKEND.draw_flat_rect(200, 40, 12, 6, rgb(31, 0, 31));
  v.on_oracle([] {
    sw_fill_rect(16, 16, 32, 16, rgb(0, 31, 0));
    sw_draw_flat_rect(200, 40, 12, 6, rgb(31, 0, 31));
  });
  ASSERT_NE(vram_differences(v.cpu, v.oracle), "") << "nothing read back yet";
  gl_renderer_shutdown();
  EXPECT_EQ(vram_differences(v.cpu, v.oracle), "");
  EXPECT_EQ(gl_renderer_live(), 0);
}

TEST(GlSlots, OnlyTrianglesConsumeThePerTriangleFlags) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  GL_BACKEND.init(v.cpu.data());
  GL_BACKEND.set_precise_triangle(1, 10 << 16 | 0x8000, 0, 30 << 16, 0, 10 << 16, 20 << 16);
  GL_BACKEND.draw_line(0, 100, 10, 100, 0x7FFF);
  GL_BACKEND.draw_flat_rect(0, 110, 4, 4, 0x7FFF);
  EXPECT_EQ(g_gl.precise, 1);
  GL_BACKEND.draw_textured_triangle(10, 0, 0, 0, 30, 0, 20, 0, 10, 20, 0, 20, 0, 0, kPg15);
  EXPECT_EQ(g_gl.precise, 0);
  ASSERT_NE(gl_tex_batch_vertex(0), nullptr);
  EXPECT_FLOAT_EQ(gl_tex_batch_vertex(0)[0], 10.5f);
  gl_flush_batches();
}

// Textured triangle with u per vertex over (0, 0), (16, 0), (0, 16).
void queue_u_triangle(int u0, int u1, int u2) {
  GL_BACKEND.draw_textured_triangle(0, 0, u0, 0, 16, 0, u1, 0, 0, 16, u2, 16, 0, 0, kPg15);
}

TEST(GlBatches, CoordinatesAndLimitsFollowTheConsolesSampling) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  GL_BACKEND.init(v.cpu.data());
  struct Row {
    int u0, u1, u2;
    float q0, q1, q2;  // queued u
    float lo, hi;      // u limits
  };
  for (const Row& r : {Row{0, 16, 0, 0, 16, 0, 0, 15}, Row{16, 0, 16, 17, 1, 17, 1, 16},
                       Row{5, 5, 5, 5, 5, 5, 5, 5}, Row{0, 300, 0, 0, 300, 0, 0, 255}}) {
    gl_flush_batches();
    queue_u_triangle(r.u0, r.u1, r.u2);
    ASSERT_EQ(gl_tex_batch_count(), 3);
    const float q[3] = {r.q0, r.q1, r.q2};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gl_tex_batch_vertex(i)[2], q[i]) << r.u0 << "," << r.u1;
    EXPECT_EQ(gl_tex_batch_vertex(0)[14], r.lo) << r.u0 << "," << r.u1;
    EXPECT_EQ(gl_tex_batch_vertex(0)[16], r.hi) << r.u0 << "," << r.u1;
  }
  // A flipped rectangle samples 16 down to 1.
  gl_flush_batches();
  GL_BACKEND.draw_textured_rect_scaled(0, 0, 16, 16, 16, 0, 0, 16, 0, 0, kPg15);
  ASSERT_EQ(gl_tex_batch_count(), 6);
  EXPECT_EQ(gl_tex_batch_vertex(0)[2], 17.0f);
  EXPECT_EQ(gl_tex_batch_vertex(1)[2], 1.0f);
  EXPECT_EQ(gl_tex_batch_vertex(0)[14], 1.0f);
  EXPECT_EQ(gl_tex_batch_vertex(0)[16], 16.0f);
  gl_flush_batches();
}

TEST(GlBatches, OrderKeysPassesAndFullBatches) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  GL_BACKEND.init(v.cpu.data());
  GL_BACKEND.set_color_modulation(128, 128, 128, 0);
  // Textured, then flat: the textured batch goes first.
  const u64 tex_flushes = g_gl_draw_stats.tex_flushes;
  queue_u_triangle(0, 16, 0);
  GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
  EXPECT_EQ(gl_tex_batch_count(), 0);
  EXPECT_EQ(g_gl_draw_stats.tex_flushes, tex_flushes + 1);
  EXPECT_EQ(gl_flat_batch_count(), 3);
  // Two semi modes: two flat batches.
  const u64 flat = g_gl_batch_stats.flat_flushes;
  GL_BACKEND.set_semi_transparency(1, 1);
  GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
  gl_flush_batches();
  EXPECT_EQ(g_gl_batch_stats.flat_flushes, flat + 2);
  // Mode 2 without mask check: two passes; mode 0: one dual-source pass.
  struct PassRow {
    int mode, check, calls;
  };
  for (const PassRow& r : {PassRow{2, 0, 2}, PassRow{0, 0, 1}, PassRow{0, 1, 2}, PassRow{3, 0, 1}}) {
    GL_BACKEND.set_semi_transparency(1, r.mode);
    GL_BACKEND.set_mask_bits(0, r.check);
    const u64 calls = g_gl_batch_stats.tex_draw_calls;
    queue_u_triangle(0, 16, 0);
    gl_flush_batches();
    EXPECT_EQ(g_gl_batch_stats.tex_draw_calls, calls + r.calls) << r.mode << " " << r.check;
  }
  GL_BACKEND.set_semi_transparency(0, 0);
  GL_BACKEND.set_mask_bits(0, 0);
  // Each key change ends the batch with its reason.
  struct KeyRow {
    int reason;
    std::function<void()> change;
  };
  const KeyRow rows[] = {
      // Semi-transparent primitives share a batch only through bank batching.
      {kGlFlushSource, [] { GL_BACKEND.set_semi_transparency(1, 1); }},
      {kGlFlushMaskSet, [] { GL_BACKEND.set_mask_bits(1, 0); }},
      {kGlFlushFilter, [] { GL_BACKEND.set_texture_filter(1); }},
      {kGlFlushWindow, [] { GL_BACKEND.set_texture_window(0x421); }},
  };
  for (const KeyRow& r : rows) {
    const u64 before = g_gl_draw_stats.flush_reasons[r.reason];
    queue_u_triangle(0, 16, 0);
    r.change();
    queue_u_triangle(0, 16, 0);
    EXPECT_EQ(g_gl_draw_stats.flush_reasons[r.reason], before + 1) << r.reason;
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.set_texture_filter(0);
    GL_BACKEND.set_texture_window(0);
    gl_flush_batches();
  }
  // 2730 triangles fill the batch to 8190 vertices; the 2731st flushes it.
  const u64 full = g_gl_draw_stats.flush_reasons[kGlFlushFull];
  for (int i = 0; i < 2730; ++i) queue_u_triangle(0, 16, 0);
  EXPECT_EQ(gl_tex_batch_count(), 8190);
  EXPECT_EQ(g_gl_draw_stats.flush_reasons[kGlFlushFull], full);
  queue_u_triangle(0, 16, 0);
  EXPECT_EQ(gl_tex_batch_count(), 3);
  EXPECT_EQ(g_gl_draw_stats.flush_reasons[kGlFlushFull], full + 1);
  gl_flush_batches();
}

// The high-resolution surface's coloured pixels (alpha ignored) inside a
// window, as a bounding box; valid 0 when none.
GlRect coloured_box(const VramSession&, int x0, int y0, int x1, int y1) {
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  std::vector<u8> px(static_cast<size_t>(w) * h * 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  GlRect box{};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const u8* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      if (!(p[0] | p[1] | p[2])) continue;
      if (!box.valid) box = GlRect{1, x0 + x, y0 + y, x0 + x, y0 + y};
      box.x0 = std::min(box.x0, x0 + x), box.y0 = std::min(box.y0, y0 + y);
      box.x1 = std::max(box.x1, x0 + x), box.y1 = std::max(box.y1, y0 + y);
    }
  }
  return box;
}

class GlScaled : public testing::TestWithParam<int> {};

TEST_P(GlScaled, RectanglesAndLinesCoverWholeScaledPixels) {
  const int s = GetParam();
  VramSession v(s);
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(g_gl.full_scale, s);
  GL_BACKEND.init(v.cpu.data());
  GL_BACKEND.draw_flat_rect(5, 7, 3, 2, 0x7FFF);
  gl_flush_batches();
  GlRect box = coloured_box(v, 4 * s - 2, 6 * s - 2, 9 * s + 2, 10 * s + 2);
  EXPECT_EQ(box.valid, 1);
  EXPECT_EQ(box.x0, 5 * s);
  EXPECT_EQ(box.x1, 8 * s - 1);
  EXPECT_EQ(box.y0, 7 * s);
  EXPECT_EQ(box.y1, 9 * s - 1);
  if (s > 1) {
    // A one-pixel line is a band covering both end pixels.
    GL_BACKEND.draw_line(10, 20, 14, 20, 0x7FFF);
    gl_flush_batches();
    box = coloured_box(v, 9 * s, 19 * s, 16 * s, 22 * s);
    EXPECT_EQ(box.x0, 10 * s);
    EXPECT_EQ(box.x1, 15 * s - 1);
    EXPECT_EQ(box.y0, 20 * s);
    EXPECT_EQ(box.y1, 21 * s - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlScaled, testing::Values(1, 2, 4));

GlProjectedVertex pv(double x, double y, double w, double u, double v) {
  return {x * w, y * w, w, u, v, 0.5, 0.5, 0.5};
}

TEST(GlProjected, ClipsAgainstTheNearPlaneAndMatchesOrdinaryTriangles) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  GL_BACKEND.init(v.cpu.data());
  const std::vector<u16> tex = texture_vram();
  GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, tex.data());
  GlProjectedVertex behind[3] = {pv(0, 0, 0.5, 0, 0), pv(20, 0, 0.9, 20, 0), pv(0, 20, 0.2, 0, 20)};
  EXPECT_EQ(gl_renderer_draw_projected_triangle(&behind[0].x, kPg15, 0, 0, 0, -1, 1), 0);
  EXPECT_EQ(gl_tex_batch_count(), 0);
  GlProjectedVertex one_behind[3] = {pv(0, 0, 2, 0, 0), pv(20, 0, 0.5, 20, 0), pv(0, 20, 2, 0, 20)};
  EXPECT_EQ(gl_renderer_draw_projected_triangle(&one_behind[0].x, kPg15, 0, 0, 0, -1, 1), 4);
  EXPECT_EQ(gl_tex_batch_count(), 6);
  EXPECT_EQ(g_gl.precise, 0);
  EXPECT_EQ(g_gl_prim.uv_override, 0);
  gl_flush_batches();
  // At W = 1 the words equal those of the ordinary triangle.
  GL_BACKEND.set_color_modulation(128, 128, 128, 0);
  GL_BACKEND.draw_textured_triangle(300, 0, 0, 0, 340, 0, 40, 0, 300, 40, 0, 40, 0, 0, kPg15);
  GlProjectedVertex flat[3] = {pv(400, 0, 1, 0, 0), pv(440, 0, 1, 40, 0), pv(400, 40, 1, 0, 40)};
  for (GlProjectedVertex& p : flat) p.r = p.g = p.b = 128.0 / 255.0;
  gl_renderer_draw_projected_triangle(&flat[0].x, kPg15, 0, 0, 0, -1, 0);
  gl_renderer_sync_cpu();
  int differ = 0;
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 41; ++x) differ += v.at(v.cpu, 300 + x, y) != v.at(v.cpu, 400 + x, y);
  }
  EXPECT_EQ(differ, 0);
  EXPECT_NE(v.at(v.cpu, 305, 5), 0);
  EXPECT_EQ(gl_renderer_draw_projected_triangle(nullptr, kPg15, 0, 0, 0, -1, 0), 0);
}

// A replacement image of one colour.
struct HdPicture {
  std::vector<u8> pixels;
  GpuHdImage image{};
  HdPicture(int w, int h, u8 r, u8 g, u8 b, u8 a, int mode, u64 key) : pixels(static_cast<size_t>(w) * h * 4) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = r, pixels[i + 1] = g, pixels[i + 2] = b, pixels[i + 3] = a;
    }
    image = GpuHdImage{pixels.data(), w, h, w * 4, key, ~key, 0, 0, 64, 64, mode, nullptr};
  }
};

TEST(GlHdReplacement, ModesDiscardAsWrittenAndLimitsHold) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  GL_BACKEND.init(v.cpu.data());
  const std::vector<u16> tex = texture_vram();
  GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, tex.data());
  gl_renderer_set_hd_texture_mode(1);
  GL_BACKEND.set_color_modulation(128, 128, 128, 1);
  struct Row {
    int mode;
    u8 r, a;
    int u;  // native texel column (58..63 at v 58.. is transparent)
    bool drawn;
  };
  const Row rows[] = {
      {1, 200, 255, 20, true},  {1, 200, 0, 20, false},   {1, 200, 255, 60, false},
      {2, 200, 127, 20, false}, {2, 200, 128, 20, true},  {3, 0, 255, 20, false},
      {3, 0, 242, 20, true},    {3, 200, 255, 20, true},  {3, 0, 0, 20, false},
  };
  GL_BACKEND.fill_rect(600, 300, 80, 40, rgb(5, 5, 5));
  u8 background[4], st;
  v.hr_pixel(600, 300, background, &st);
  int k = 0;
  for (const Row& r : rows) {
    const int x = 600 + (k % 8) * 8, y = 300 + (k / 8) * 8;
    ++k;
    HdPicture pic(4, 4, r.r, 0, 0, r.a, r.mode, 1000 + k);
    hd_stub::images = {pic.image};
    const int applied = hd_stub::applied;
    GL_BACKEND.draw_textured_rect(x, y, 2, 2, r.u, 60, 0, 0, kPg15);
    gl_flush_batches();
    EXPECT_EQ(hd_stub::applied, applied + 1) << k;
    u8 rgba[4];
    v.hr_pixel(x, y, rgba, &st);
    const bool drawn = std::memcmp(rgba, background, 4) != 0;
    EXPECT_EQ(drawn, r.drawn) << "row " << k;
  }
  // Beyond the GPU limit: not used.
  {
    ScopedEnv env("PSX_GL_MAX_DIM", nullptr);
    const int keep = g_gl.max_dim;
    g_gl.max_dim = 4096;
    u8 dummy[16] = {};
    GpuHdImage huge{dummy, 5000, 5000, 20000, 7, 7, 0, 0, 64, 64, 2, nullptr};
    hd_stub::images = {huge};
    const int applied = hd_stub::applied;
    GL_BACKEND.draw_textured_rect(700, 300, 2, 2, 0, 0, 0, 0, kPg15);
    EXPECT_EQ(hd_stub::applied, applied);
    ASSERT_EQ(gl_tex_batch_count(), 6);
    EXPECT_EQ(gl_tex_batch_vertex(0)[25], 0.0f);
    gl_flush_batches();
    g_gl.max_dim = keep;
  }
  // The cache keeps at most 64 entries and 128 MiB.
  for (int i = 0; i < 70; ++i) {
    HdPicture pic(2, 2, 9, 9, 9, 255, 2, 5000 + i);
    hd_stub::images = {pic.image};
    GL_BACKEND.draw_textured_rect(700, 320, 2, 2, 0, 0, 0, 0, kPg15);
  }
  int entries = 0;
  for (const GlHdCacheEntry& e : g_gl_hd_cache) entries += e.tex != 0;
  EXPECT_EQ(entries, 64);
  // Bytes: a stand-in entry holding 120 MiB plus an 8 MiB image is exactly
  // the budget (kept); four more bytes evict the oldest entry.
  gl_renderer_clear_hd_texture_cache();
  g_gl_hd_cache[0] = GlHdCacheEntry{1, 1, 0xFFFFF0u, 1, 1, 120ull << 20, 0};
  g_gl_hd_cache_bytes = 120ull << 20;
  {
    HdPicture pic(1024, 2048, 9, 9, 9, 255, 2, 7000);
    hd_stub::images = {pic.image};
    GL_BACKEND.draw_textured_rect(700, 320, 2, 2, 0, 0, 0, 0, kPg15);
    EXPECT_EQ(g_gl_hd_cache_bytes, kGlHdCacheBudget);
    EXPECT_EQ(g_gl_hd_cache[0].tex, 0xFFFFF0u);
  }
  {
    HdPicture pic(1, 1, 9, 9, 9, 255, 2, 7001);
    hd_stub::images = {pic.image};
    GL_BACKEND.draw_textured_rect(700, 320, 2, 2, 0, 0, 0, 0, kPg15);
    EXPECT_EQ(g_gl_hd_cache_bytes, (8ull << 20) + 4);
  }
  u64 total = 0;
  for (const GlHdCacheEntry& e : g_gl_hd_cache) total += e.tex ? e.bytes : 0;
  EXPECT_EQ(total, g_gl_hd_cache_bytes);
  EXPECT_EQ(hd_stub::leased, hd_stub::released);
  gl_renderer_set_hd_texture_mode(0);
}

}  // namespace

namespace {

// One scene as GP0 words: draw area, a texture upload, a fill, a flat
// rectangle, textured sprites (modulated and raw) and a flat triangle.
std::vector<u32> gp0_scene() {
  std::vector<u32> w = {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u};
  w.insert(w.end(), {0xA0000000u, (0u << 16) | 640u, (16u << 16) | 16u});
  for (int i = 0; i < 16 * 16 / 2; ++i) {
    const u32 a = static_cast<u32>((i * 37) & 0x7FFF) | (i % 7 == 0 ? 0x8000u : 0u);
    const u32 b = i % 5 == 0 ? 0u : static_cast<u32>((i * 91) & 0x7FFF);
    w.push_back(a | (b << 16));
  }
  w.insert(w.end(), {0x02102030u, (0u << 16) | 0u, (64u << 16) | 64u});
  w.insert(w.end(), {0x600000F8u, (4u << 16) | 4u, (8u << 16) | 20u});
  w.push_back(0xE1000000u | 10u | (2u << 7));
  w.insert(w.end(), {0x64808080u, (20u << 16) | 20u, 0u, (16u << 16) | 16u});
  w.insert(w.end(), {0x65406080u, (20u << 16) | 40u, 0u, (16u << 16) | 16u});
  w.insert(w.end(), {0x2000F800u, (40u << 16) | 0u, (40u << 16) | 30u, (60u << 16) | 0u});
  return w;
}

TEST(GlThroughGp0, PortScenesMatchTheSoftwareBackend) {
  gl_test::Session s;
  ASSERT_EQ(s.init(1), 1) << s.output();
  testing::internal::CaptureStdout();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  for (u32 word : gp0_scene()) gpu_write_gp0(word);
  const std::vector<u16> oracle(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  gr_set_backend(GR_BACKEND_OPENGL);
  testing::internal::GetCapturedStdout();
  gpu_init();
  gl_restage_whole_vram();
  for (u32 word : gp0_scene()) gpu_write_gp0(word);
  gl_renderer_sync_cpu();
  const std::vector<u16> drawn(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  gr_set_backend(GR_BACKEND_SOFTWARE);
  EXPECT_EQ(vram_differences(drawn, oracle), "");
  EXPECT_NE(oracle[25 * 1024 + 25], oracle[0]);  // the sprite was drawn
}

}  // namespace
