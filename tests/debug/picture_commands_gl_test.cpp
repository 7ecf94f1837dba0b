// The picture commands under the OpenGL renderer (SDL's offscreen driver on
// Mesa llvmpipe) at scale 2: the high-resolution screenshot is read back at
// twice the size, screenshot becomes the native-wide shot once native-wide
// drawing is engaged, and a present shot appears after the next present.
#include "debug/debug_command_reply.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/native_wide_gl_case.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gpu_core.h"
#include "host/present_shot.h"
#include "host/startup_settings.h"
#include "render_gl/gl_osd.h"
#include "render_gl/gl_test_session.h"
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

using debug_test::run;

// "width height (r, g, b)" of the picture and its pixel (x, y), as an
// outside reader decodes it.
std::string png_probe(const std::string& path, int x, int y) {
  const fs::path out = fs::current_path() / "pil.txt";
  const int rc = test_files::run_program(
      {SKARVEL_PYTHON3, "-c",
       "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGB')\n"
       "print(im.size[0],im.size[1],im.getpixel((int(sys.argv[2]),int(sys.argv[3]))))",
       path, std::to_string(x), std::to_string(y)},
      out);
  return rc == 0 ? test_files::read_text(out) : "<unreadable>";
}

TEST(PictureCommandsGl, HiresWideAndPresentShots) {
  gl_test::Session session;
  ASSERT_EQ(session.init(2), 1) << session.output();
  ASSERT_TRUE(debug_reply_create());
  gl_picture_case::start_display();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(gr_scale(), 2);

  // Native-wide not engaged: screenshot is the native screenshot.
  EXPECT_EQ(run(R"({"cmd":"screenshot","id":1})")["path"], "psx_screenshot.png");
  EXPECT_EQ(png_probe("psx_screenshot.png", 10, 10),
            std::to_string(info.width) + " " + std::to_string(info.height) + " (248, 0, 0)\n");
  const ordered_json hires = run(R"({"cmd":"screenshot_hires","id":2,"path":"hires.png"})");
  EXPECT_EQ(hires.dump(), R"({"id":2,"ok":true,"path":"hires.png","width":)" + std::to_string(info.width * 2) +
                              R"(,"height":)" + std::to_string(info.height * 2) + R"(,"scale":2})");
  EXPECT_EQ(png_probe("hires.png", 20, 20),
            std::to_string(info.width * 2) + " " + std::to_string(info.height * 2) + " (248, 0, 0)\n");

  // Native-wide engaged: screenshot runs the wide shot.
  gl_picture_case::engage_native_wide();
  const int extra = ws_nw_extra();
  ASSERT_GE(extra, 1);
  const ordered_json wide = run(R"({"cmd":"screenshot","id":3})");
  EXPECT_EQ(wide.dump(), R"({"id":3,"ok":true,"path":"psx_wide.png","width":)" +
                             std::to_string((info.width + extra) * 2) + R"(,"height":)" +
                             std::to_string(info.height * 2) + "}");
  EXPECT_TRUE(fs::exists("psx_wide.png"));
  const ordered_json band = run(R"({"cmd":"screenshot_wide_hires","id":4,"path":"band.png"})");
  EXPECT_EQ(band["scale"], 2) << band.dump();
  EXPECT_EQ(band["height"], info.height * 2) << band.dump();
  const ordered_json full = run(R"({"cmd":"wide_full","id":5,"path":"full.png"})");
  EXPECT_EQ(full["ok"], true) << full.dump();
  EXPECT_EQ(png_probe("full.png", 0, 0).rfind(std::to_string(full["width"].get<int>()) + " ", 0), 0u);

  // The present shot is written by the next present.
  g_startup_settings.headless = 0;
  const u32 seq = present_shot_seq();
  const ordered_json staged = run(R"({"cmd":"present_shot","id":6,"path":"present.png"})");
  EXPECT_EQ(staged.dump(), R"({"id":6,"ok":true,"path":"present.png","staged":true,"seq":)" + std::to_string(seq) + "}");
  EXPECT_FALSE(fs::exists("present.png"));
  gl_swap_with_osd();
  EXPECT_TRUE(fs::exists("present.png"));
  EXPECT_EQ(run(R"({"cmd":"present_shot_seq","id":7})").dump(),
            R"({"id":7,"ok":true,"seq":)" + std::to_string(seq + 1) + R"(,"wrote":1})");

  gl_picture_case::finish();
}

}  // namespace
