// Screenshot step of the SDL present on the software renderer: the file is
// what the render target holds (on-screen display and letterbox bars
// included), and every taken request is answered.
#include <gtest/gtest.h>

#include <string>

#include "frontend/host_osd.h"
#include "frontend/present_screenshot.h"
#include "host/present_shot.h"
#include "sdl_test_window.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using TempFolder = test_support::TempDir;
namespace fs = std::filesystem;

// Draws a gradient over the logical area and a message over it.
void draw_scene(sdl_test::Window& win, int w, int h) {
  std::vector<u32> pic(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pic[y * w + x] = 0xFF000000u | (x * 255 / w) << 16 | (y * 255 / h) << 8 | 0x40;
  SdlTextureSlot slot{};
  win.clear(0, 0, 0);
  sdl_blit_argb(win.renderer, &slot, pic.data(), w, h, 0, 0, 0, 0);
  host_osd_push("Screenshot", 2000);
  host_osd_draw_sdl(win.renderer);
  sdl_texture_slot_release(&slot);
}

TEST(PresentScreenshot, FileHoldsTheRenderTarget) {
  struct Case {
    const char* name;
    int out_w, out_h, logical_w, logical_h;
  };
  const Case cases[] = {{"plain", 320, 240, 0, 0}, {"letterboxed", 640, 480, 640, 400}};
  TempFolder dir;
  for (const Case& c : cases) {
    sdl_test::Window win(c.out_w, c.out_h);
    ASSERT_NE(win.renderer, nullptr) << SDL_GetError();
    psx_sdl_set_logical_size(win.renderer, c.logical_w, c.logical_h);
    draw_scene(win, c.logical_w ? c.logical_w : c.out_w, c.logical_h ? c.logical_h : c.out_h);
    const fs::path png = dir.path() / (std::string(c.name) + ".png");
    const u32 seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(png.c_str()), 1);
    sdl_present_screenshot(win.renderer);
    EXPECT_EQ(present_shot_ok(), 1) << c.name;
    EXPECT_EQ(present_shot_seq(), seq + 1) << c.name;

    int w = 0, h = 0;
    const std::vector<u8> target = win.read(&w, &h);
    ASSERT_EQ(w, c.out_w);
    ASSERT_EQ(h, c.out_h);
    const fs::path raw = dir.path() / (std::string(c.name) + ".rgb");
    FILE* f = std::fopen(raw.c_str(), "wb");
    std::fwrite(target.data(), 1, target.size(), f);
    std::fclose(f);
    const fs::path out = dir.path() / "check.txt";
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/frontend/png_check.py",
                                       png.string(), raw.string(), std::to_string(w), std::to_string(h)},
                                      out),
              0)
        << c.name << ": " << test_files::read_text(out);
    // The message is in the picture: its background at the top-left margin.
    const size_t at = (static_cast<size_t>(c.logical_h ? 40 + 8 : 8) * w + 8) * 3;
    EXPECT_EQ(target[at], 0x20) << c.name;
    // The scene was not disturbed by the read: the logical size still holds.
    int lw = 0, lh = 0;
    psx_sdl_draw_size(win.renderer, &lw, &lh);
    EXPECT_EQ(lw, c.logical_w ? c.logical_w : c.out_w) << c.name;
    host_osd_reset();
  }
}

TEST(PresentScreenshot, FailuresStillAnswerTheRequest) {
  TempFolder dir;
  sdl_test::Window win(64, 48);
  ASSERT_NE(win.renderer, nullptr);
  win.clear(10, 20, 30);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing folder", (dir.path() / "missing" / "shot.png").string()},
      {"full disk", "/dev/full"},
  };
  for (const Case& c : cases) {
    const u32 seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(c.path.c_str()), 1);
    sdl_present_screenshot(win.renderer);
    EXPECT_EQ(present_shot_ok(), 0) << c.name;
    EXPECT_EQ(present_shot_seq(), seq + 1) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  // Without a request nothing is answered.
  const u32 seq = present_shot_seq();
  sdl_present_screenshot(win.renderer);
  EXPECT_EQ(present_shot_seq(), seq);
}

}  // namespace
