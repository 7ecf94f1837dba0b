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
#include "render_gl/gl_prim_marks.h"

// The HD texture session as these tests want it: a queue of images handed
// to the next draws, and a record of what the renderer asked.
namespace hd_stub {
std::vector<GpuHdImage> images;
int acquired = 0, released = 0, applied = 0;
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
                    SceneCase{"flat_triangles", scene_flat_triangles, 8, 8},
                    SceneCase{"gouraud", scene_gouraud, 5000, 40},
                    SceneCase{"textured_triangles", scene_textured_triangles, 2000, 700},
                    SceneCase{"lines", scene_lines, 520, 40}),
    [](const testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

}  // namespace
