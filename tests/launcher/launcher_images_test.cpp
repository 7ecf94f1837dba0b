// The launcher's pictures: PNG and TGA files drawn by python3-pil decode to
// the RGBA bytes drawn, files without pixels or that do not decode give
// nothing, and textures keep those bytes on the GPU (read back with
// glGetTexImage on the offscreen llvmpipe context) with the colour key's
// tolerance applied to the top-left pixel's colour.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/png_writer.h"
#include "launcher/launcher_images.h"
#include "launcher_window_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace TrelvanV4;
using test_support::LauncherWindow;
using test_support::LauncherWindowEnv;
using test_support::TempDir;

// Top-left is the key colour (10, 20, 30); then exact copies of it with
// other alphas, colours 5 away on one channel or all, 6 away, and others.
const std::vector<u8> kPixels = {
    10, 20, 30, 255,  10, 20, 30, 200,  15, 20, 30, 255,  5,  15, 25, 255,   // row 0
    16, 20, 30, 255,  10, 26, 30, 255,  10, 20, 36, 128,  15, 25, 35, 77,    // row 1
    200, 100, 50, 0,  10, 20, 30, 0,    4,  20, 30, 255,  0,  0,  0,  255,   // row 2
};
constexpr int kW = 4, kH = 3;

// Draws kPixels into `path` in the format PIL picks from the suffix.
void draw(const TempDir& dir, const std::string& path) {
  std::string data = "[";
  for (size_t i = 0; i < kPixels.size(); i += 4)
    data += "(" + std::to_string(kPixels[i]) + "," + std::to_string(kPixels[i + 1]) + "," +
            std::to_string(kPixels[i + 2]) + "," + std::to_string(kPixels[i + 3]) + "),";
  data += "]";
  const std::string code = "import sys\nfrom PIL import Image\nim = Image.new('RGBA', (" + std::to_string(kW) + "," +
                           std::to_string(kH) + "))\nim.putdata(" + data + ")\nim.save(sys.argv[1])\n";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", code, path}, dir.path() / "py.txt"), 0)
      << test_files::read_text(dir.path() / "py.txt");
}

// A PNG whose header declares no pixels: the signature, IHDR, an empty
// IDAT and IEND written with the program's own chunk writer.
void write_empty_png(const std::string& path, u32 w, u32 h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  static const u8 sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::fwrite(sig, 1, sizeof sig, f);
  const u8 ihdr[13] = {u8(w >> 24), u8(w >> 16), u8(w >> 8), u8(w), u8(h >> 24), u8(h >> 16), u8(h >> 8), u8(h),
                       8, 6, 0, 0, 0};
  png_chunk(f, "IHDR", ihdr, sizeof ihdr);
  static const u8 idat[] = {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  png_chunk(f, "IDAT", idat, sizeof idat);
  png_chunk(f, "IEND", nullptr, 0);
  std::fclose(f);
}

TEST(LauncherImagesTest, PngAndTgaDecodeToTheBytesDrawn) {
  TempDir dir;
  for (const char* name : {"pic.png", "pic.tga"}) {
    const std::string path = dir.str(name);
    draw(dir, path);
    int w = -1, h = -1;
    u8* px = launcher_image_load_rgba(path.c_str(), &w, &h);
    ASSERT_NE(px, nullptr) << name;
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_EQ(std::vector<u8>(px, px + kW * kH * 4), kPixels) << name;
    launcher_image_free(px);
    // The size outputs are optional.
    px = launcher_image_load_rgba(path.c_str(), nullptr, nullptr);
    EXPECT_NE(px, nullptr);
    launcher_image_free(px);
  }
  launcher_image_free(nullptr);
}

TEST(LauncherImagesTest, NothingForPathsAndFilesWithoutPixels) {
  TempDir dir;
  write_empty_png(dir.str("zero.png"), 0, 0);
  write_empty_png(dir.str("zero-wide.png"), 5, 0);
  std::FILE* f = std::fopen(dir.str("text.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a picture", f);
  std::fclose(f);
  draw(dir, dir.str("pic.png"));
  std::vector<char> head(40);
  {
    std::FILE* in = std::fopen(dir.str("pic.png").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    head.resize(std::fread(head.data(), 1, head.size(), in));
    std::fclose(in);
    std::FILE* out = std::fopen(dir.str("cut.png").c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), out);
    std::fclose(out);
  }
  // A pipe would hold the launcher waiting for a writer.
  ASSERT_EQ(mkfifo(dir.str("pipe.png").c_str(), 0600), 0);
  const std::string paths[] = {dir.str("zero.png"), dir.str("zero-wide.png"), dir.str("text.png"),
                               dir.str("cut.png"),  dir.str("missing.png"),   dir.str(),
                               dir.str("pipe.png"), ""};
  for (const std::string& p : paths) {
    int w = 77, h = 77;
    EXPECT_EQ(launcher_image_load_rgba(p.c_str(), &w, &h), nullptr) << p;
    EXPECT_EQ(w, 77) << p;
  }
  EXPECT_EQ(launcher_image_load_rgba(nullptr, nullptr, nullptr), nullptr);
}

// A side of 16384 pixels is the most the launcher takes; one more is refused
// from the header.
TEST(LauncherImagesTest, SidesUpTo16384) {
  TempDir dir;
  struct Row {
    int w, h;
    bool decodes;
  } rows[] = {{16384, 1, true}, {16385, 1, false}, {1, 16384, true}, {1, 16385, false}};
  for (const Row& r : rows) {
    const std::string path = dir.str("side.png");
    const std::string code = "import sys\nfrom PIL import Image\nImage.new('RGBA', (" + std::to_string(r.w) + "," +
                             std::to_string(r.h) + "), (1, 2, 3, 4)).save(sys.argv[1])\n";
    ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", code, path}, dir.path() / "py.txt"), 0);
    int w = 0, h = 0;
    u8* px = launcher_image_load_rgba(path.c_str(), &w, &h);
    EXPECT_EQ(px != nullptr, r.decodes) << r.w << "x" << r.h;
    if (px) {
      EXPECT_EQ(px[size_t(w) * h * 4 - 2], 3);
    }
    launcher_image_free(px);
  }
}

std::vector<u8> texture_bytes(const LauncherTexture& t) {
  std::vector<u8> out(size_t(t.width) * size_t(t.height) * 4);
  glBindTexture(GL_TEXTURE_2D, t.id);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

TEST(LauncherImagesTest, ColourKeyClearsAlphaWithinTheTolerance) {
  LauncherWindowEnv env;
  TempDir dir;
  const std::string path = dir.str("key.png");
  draw(dir, path);
  LauncherWindow win(64, 48);
  ASSERT_TRUE(win.opened()) << SDL_GetError();

  // Which pixels lose their alpha, by tolerance (-1: the plain load).
  const struct {
    int tolerance;
    std::vector<int> cleared;
  } cases[] = {
      {-1, {}},
      {0, {0, 1, 9}},
      {-5, {0, 1, 9}},
      {4, {0, 1, 9}},
      {5, {0, 1, 2, 3, 7, 9}},
      {6, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tolerance);
    LauncherTexture t = c.tolerance == -1 ? launcher_texture_load(path.c_str())
                                          : launcher_texture_load_colorkey(path.c_str(), c.tolerance);
    ASSERT_NE(t.id, 0u);
    EXPECT_EQ(t.width, kW);
    EXPECT_EQ(t.height, kH);
    std::vector<u8> want = kPixels;
    for (int i : c.cleared) want[size_t(i) * 4 + 3] = 0;
    EXPECT_EQ(texture_bytes(t), want);
    const u32 id = t.id;
    launcher_texture_free(&t);
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(glIsTexture(id), GL_FALSE);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(LauncherImagesTest, FailedTextureLoadIsIdZero) {
  LauncherWindowEnv env;
  TempDir dir;
  LauncherWindow win(64, 48);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  for (const LauncherTexture& t : {launcher_texture_load(dir.str("missing.png").c_str()),
                                   launcher_texture_load_colorkey(dir.str("missing.tga").c_str(), 3),
                                   launcher_texture_load(nullptr), launcher_texture_load("")}) {
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
  }
  LauncherTexture none{0, 5, 5};
  launcher_texture_free(&none);
  launcher_texture_free(nullptr);
  EXPECT_EQ(none.width, 5);
}

}  // namespace
