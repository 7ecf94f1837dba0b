// The HD texture session end to end: the real GPU fed through its GP0 port,
// the real OpenGL renderer on SDL's offscreen driver, and packs of both
// formats. A 4-bit texture drawn as a sprite shows its replacement's colour
// in the renderer's picture once the pack's worker has decoded it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "content/hd_texture_session.h"
#include "gl_test_session.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_batch.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_renderer.h"
#include "support/png_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_text;
using test_files::run_program;
using test_support::TempDir;

constexpr u32 kTexX = 640, kClutY = 480;

// 16 x 16 texels of index 1 (4 x 16 halfwords) and a CLUT whose entry 1 is
// red; uploaded through GP0(A0h).
std::vector<u16> texture_words() { return std::vector<u16>(4 * 16, 0x1111); }
std::vector<u16> clut_words() {
  std::vector<u16> c(16, 0);
  c[1] = 0x001F;
  return c;
}

void upload(u32 x, u32 y, u32 w, u32 h, const std::vector<u16>& words) {
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0((y << 16) | x);
  gpu_write_gp0((h << 16) | w);
  for (size_t i = 0; i < words.size(); i += 2)
    gpu_write_gp0(u32(words[i]) | (i + 1 < words.size() ? u32(words[i + 1]) << 16 : 0u));
}

void setup_scene() {
  for (u32 w : {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u}) gpu_write_gp0(w);
  upload(kTexX, 0, 4, 16, texture_words());
  upload(0, kClutY, 16, 1, clut_words());
}

// A raw 16 x 16 sprite of the texture at (100, 100).
void draw_sprite() {
  gpu_write_gp0(0xE1000000u | (kTexX / 64));  // 4-bit page at x 640
  gpu_write_gp0(0x65000000u);
  gpu_write_gp0((100u << 16) | 100u);
  gpu_write_gp0((kClutY << 6) << 16);
  gpu_write_gp0((16u << 16) | 16u);
  gl_flush_batches();
}

// The picture's RGBA pixels of a block, row by row from its top.
std::vector<u8> picture_block(int x, int y, int w, int h) {
  std::vector<u8> rgba(size_t(w) * size_t(h) * 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return rgba;
}

void picture_pixel(int x, int y, u8 rgba[4]) {
  const std::vector<u8> px = picture_block(x, y, 1, 1);
  std::copy(px.begin(), px.end(), rgba);
}

// Draws until the picture shows the colour at (x, y) (the worker decodes
// meanwhile).
bool draws_until(u8 r, u8 g, u8 b, int x = 108, int y = 108) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    draw_sprite();
    u8 px[4];
    picture_pixel(x, y, px);
    if (px[0] == r && px[1] == g && px[2] == b) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

int configure(const std::string& root, int replacements, int dump) {
  char error[256] = "";
  testing::internal::CaptureStdout();
  const int r = gpu_hd_textures_configure(root.c_str(), replacements, dump, error, sizeof error);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 1) << error;
  return r;
}

std::string le_bytes(const std::vector<u16>& words) {
  std::string s;
  for (u16 w : words) s += char(w & 0xFF), s += char(w >> 8);
  return s;
}

// The Hashes.ini name of the scene's texture: zlib's CRC-32 of the bytes the
// game uploaded, as an outside tool computes it.
std::string hashes_name(const TempDir& dir) {
  std::ofstream(dir.path() / "texture.bin", std::ios::binary) << le_bytes(texture_words());
  std::ofstream(dir.path() / "clut.bin", std::ios::binary) << le_bytes(clut_words());
  EXPECT_EQ(run_program({SKARVEL_PYTHON3, "-c",
                         "import sys, zlib\n"
                         "crc = [zlib.crc32(open(p, 'rb').read()) for p in sys.argv[1:]]\n"
                         "print('%08x-%08x.png' % (crc[0], crc[1]), end='')",
                         dir.str("texture.bin"), dir.str("clut.bin")},
                        dir.path() / "name.txt"),
            0);
  return read_text(dir.path() / "name.txt");
}

// The dump the XXH3-keyed pack writes of the sprite; empty when none came.
fs::path dumped_sprite(const fs::path& root) {
  draw_sprite();
  fs::path dump;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dump.empty() && std::chrono::steady_clock::now() < until) {
    for (const auto& e : fs::directory_iterator(root / "dumps"))
      if (e.path().extension() == ".png") dump = e.path();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return dump;
}

class GlHdTextures : public testing::Test {
 protected:
  // The renderer's internal scale.
  virtual int scale() const { return 1; }
  void SetUp() override {
    ASSERT_EQ(session_.init(scale()), 1) << session_.output();
    testing::internal::CaptureStdout();
    gr_set_backend(GR_BACKEND_OPENGL);
    testing::internal::GetCapturedStdout();
    gpu_init();
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    gpu_hd_textures_shutdown();
    testing::internal::GetCapturedStdout();
    gr_set_backend(GR_BACKEND_SOFTWARE);
  }
  gl_test::Session session_{640, 480};
};

TEST_F(GlHdTextures, HashesPackReplacementIsDrawn) {
  TempDir dir("gl-hd");
  const fs::path pack = dir.path() / "e2e-texture-replacements";
  fs::create_directories(pack);
  const std::string name = hashes_name(dir);
  ASSERT_EQ(run_program({test_files::kConvert, "-size", "16x16", "xc:blue", "PNG32:" + (pack / name).string()},
                        dir.path() / "convert.log"),
            0);
  // Before the session: the native texture, red.
  setup_scene();
  draw_sprite();
  u8 px[4];
  picture_pixel(108, 108, px);
  EXPECT_EQ(px[0], 248);  // 31 << 3
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], 0);

  const u64 generation = g_hd_generation;
  ASSERT_EQ(configure(pack.string(), 1, 0), 1);
  EXPECT_EQ(g_hd_generation, generation + 1);
  EXPECT_EQ(gl_renderer_hd_texture_mode(), 1);
  setup_scene();  // uploads the session tracks
  ASSERT_TRUE(draws_until(0, 0, 255));
  GpuHdTexturesDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.format, 1u);
  EXPECT_GE(d.applied_draws, 1u);
  EXPECT_EQ(d.applied_draws, d.ready_draws);
  EXPECT_GE(d.matched_draws, d.ready_draws);

  // Dumping alone, then switched off: the renderer leaves its HD mode and
  // both packs forget what they tracked.
  ASSERT_EQ(configure(pack.string(), 0, 1), 1);
  EXPECT_EQ(g_hd_generation, generation + 2);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(g_hd_session->hashes_pack), 2u);
  EXPECT_EQ(g_hd_session->duck_pack->uploads.size(), 2u);
  gpu_hd_textures_set_dump_enabled(0);
  EXPECT_EQ(gl_renderer_hd_texture_mode(), 0);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(g_hd_session->hashes_pack), 0u);
  EXPECT_EQ(g_hd_session->duck_pack->uploads.size(), 0u);
}

// The artist's way with the XXH3-keyed pack: the session dumps the sprite,
// the dump is recoloured and moved into replacements/, and the same draw
// then shows it.
TEST_F(GlHdTextures, DumpedSpriteRecolouredReplacesIt) {
  TempDir dir("gl-hd");
  const fs::path root = dir.path() / "pack";
  fs::create_directories(root / "replacements");  // the pack folder as the artist set it up
  ASSERT_EQ(configure(root.string(), 0, 1), 1);
  setup_scene();
  const fs::path dump = dumped_sprite(root);
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump.filename().string().rfind("texupload-P4-", 0), 0u) << dump;
  ASSERT_EQ(run_program({test_files::kConvert, dump.string(), "-channel", "R", "-evaluate", "set", "0", "-channel",
                         "G", "-evaluate", "set", "100%", "+channel",
                         "PNG32:" + (root / "replacements" / dump.filename()).string()},
                        dir.path() / "convert.log"),
            0);
  fs::remove(dump);
  const u64 generation = g_hd_generation;
  ASSERT_EQ(configure(root.string(), 1, 0), 1);  // same root: the uploads are kept
  EXPECT_EQ(g_hd_generation, generation + 1);
  ASSERT_TRUE(draws_until(0, 255, 0));
  GpuHdTexturesDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.format, 2u);
  EXPECT_EQ(d.replacement_count, 1u);
  EXPECT_GE(d.applied_draws, 1u);
}

// At four times the resolution a 4x replacement lands texel for pixel: every
// image column and row is drawn once, the last native texel's three beyond
// its first included. Red counts the image's columns and green its rows in
// steps of 4, so a texel drawn in another's place shows.
class GlHdTexturesFine : public GlHdTextures, public testing::WithParamInterface<bool> {
 protected:
  int scale() const override { return 4; }
};

TEST_P(GlHdTexturesFine, ReplacementIsDrawnToItsLastTexel) {
  const bool hashes = GetParam();
  TempDir dir("gl-hd");
  const fs::path root = dir.path() / (hashes ? "e2e-texture-replacements" : "pack");
  fs::path image;
  if (hashes) {
    fs::create_directories(root);
    image = root / hashes_name(dir);
  } else {
    fs::create_directories(root / "replacements");
    ASSERT_EQ(configure(root.string(), 0, 1), 1);
    setup_scene();
    const fs::path dump = dumped_sprite(root);
    ASSERT_FALSE(dump.empty());
    image = root / "replacements" / dump.filename();
    fs::remove(dump);
  }
  ASSERT_EQ(run_program({test_files::kConvert, "-size", "64x64", "xc:blue", "-channel", "R", "-fx", "i*4/255",
                         "-channel", "G", "-fx", "j*4/255", "+channel", "PNG32:" + image.string()},
                        dir.path() / "convert.log"),
            0);
  ASSERT_EQ(configure(root.string(), 1, 0), 1);
  setup_scene();
  constexpr int kSide = 64, kAt = 400;  // the sprite at (100, 100), four times over
  ASSERT_TRUE(draws_until(0, 0, 255, kAt, kAt));
  const std::vector<u8> px = picture_block(kAt, kAt, kSide, kSide);
  int wrong = 0;
  for (int row = 0; row < kSide; ++row) {
    for (int col = 0; col < kSide; ++col) {
      const u8* p = &px[(size_t(row) * kSide + size_t(col)) * 4];
      if (p[0] == col * 4 && p[1] == row * 4 && p[2] == 255) continue;
      if (++wrong <= 8)
        ADD_FAILURE() << "image texel (" << col << ", " << row << ") drawn as (" << int(p[0]) << ", " << int(p[1])
                      << ", " << int(p[2]) << ")";
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPackFormats, GlHdTexturesFine, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Hashes" : "Xxh3Keyed"; });

}  // namespace
