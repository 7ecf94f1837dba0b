// The capture mark under the OpenGL renderer (SDL's offscreen driver on Mesa
// llvmpipe) with native-wide drawing engaged: the wide picture of the current
// frame is written beside the working directory's other files, (display
// width + extra width) x scale wide, and decodes as a PNG.
#include "debug/capture_mark.h"
#include "debug/debug_rings.h"
#include "debug/debug_server.h"
#include "debug/native_wide_gl_case.h"
#include "frontend/frontend_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "gpu/gpu_core.h"
#include "render_gl/gl_test_session.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(CaptureMarkGl, WidePictureOfTheMarkedFrame) {
  gl_test::Session session;
  ASSERT_EQ(session.init(2), 1) << session.output();
  gl_picture_case::start_display();
  gl_picture_case::engage_native_wide();
  const int extra = ws_nw_extra();
  ASSERT_GE(extra, 1);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);

  const u64 saved_frame = s_frame_count;
  s_frame_count = 77;
  debug_server_capture_mark();
  const CaptureMarkState& m = *debug_capture_mark_state();
  EXPECT_EQ(m.wide_ok, 1);
  EXPECT_STREQ(m.wide_path, "capture_mark_77_wide.png");
  EXPECT_EQ(present_image_ring_frozen(), 1);
  debug_capture_release();
  s_frame_count = saved_frame;

  const std::filesystem::path out = std::filesystem::current_path() / "pil.txt";
  ASSERT_TRUE(std::filesystem::exists("capture_mark_77_wide.png"));
  EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "from PIL import Image\n"
                                     "im=Image.open('capture_mark_77_wide.png')\n"
                                     "im.load()\n"
                                     "print(im.size[0],im.size[1],im.mode)\n"
                                     "print(im.getpixel((" + std::to_string((extra / 2 + 10) * 2) + ",20)))"},
                                    out),
            0);
  EXPECT_EQ(test_files::read_text(out), std::to_string((info.width + extra) * 2) + " " +
                                            std::to_string(info.height * 2) + " RGB\n(248, 0, 0)\n")
      << "the fill sits in the centre, right of the left extra";
  int w = 0, h = 0;
  EXPECT_EQ(write_wide_png("again.png", &w, &h), nullptr);
  EXPECT_EQ(w, (info.width + extra) * 2);
  EXPECT_STREQ(write_wide_png("../outside.png", &w, &h), "cannot open file");

  gl_picture_case::finish();
}

}  // namespace
