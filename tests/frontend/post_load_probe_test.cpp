// The post-load probe: armed by the load notification when its switch begins
// with "1", then 300 frames of lines: the first 32, every 15th, every stalled
// frame (GPU command count unchanged), the stall's end with the distinct live
// functions seen, and the summary.
#include "frontend/post_load_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/dispatch.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"
#include "host/session_hooks.h"

namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void run_frames_to_end() {
  while (post_load_probe_frames_left() > 0) post_load_probe_frame();
}

TEST(PostLoadProbe, ArmedOnlyWhenTheSwitchBeginsWithOne) {
  struct Case {
    const char* value;  // null: unset
    bool armed;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1", true}, {"10", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv("PSX_POST_LOAD_PROBE", c.value, 1);
    else unsetenv("PSX_POST_LOAD_PROBE");
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(post_load_probe_frames_left(), c.armed ? kPostLoadProbeFrames : 0);
    run_frames_to_end();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "post_load_probe DONE: n=300 "), c.armed ? 1 : 0) << err;
  }
  unsetenv("PSX_POST_LOAD_PROBE");
}

TEST(PostLoadProbe, LinesStallsAndSummary) {
  gpu_init();
  setenv("PSX_POST_LOAD_PROBE", "1", 1);
  post_load_probe_arm();
  unsetenv("PSX_POST_LOAD_PROBE");
  testing::internal::CaptureStderr();
  // Frames 41..50 draw nothing while the guest moves through ten functions;
  // the last three frames stall again.
  int drawn = 0;
  for (int frame = 1; frame <= kPostLoadProbeFrames; ++frame) {
    const bool stalled = (frame >= 41 && frame <= 50) || frame >= 298;
    g_debug_current_func_addr = stalled ? 0x80010000u + 0x10u * static_cast<u32>(frame % 10) : 0x80020000u;
    if (!stalled) {
      gpu_write_gp0(0);  // a NOP command word
      ++drawn;
    }
    post_load_probe_frame();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // 32 first frames, 18 fifteenths (45..300), 13 stalled frames, 45 and 300 counted once.
  EXPECT_EQ(count_of(err, "post_load_probe #"), 32 + 18 + 13 - 2) << err;
  for (const char* line : {"post_load_probe #1: live=0x80020000 ", "post_load_probe #32: ",
                           "post_load_probe #41: live=0x80010010 ", "post_load_probe #45: ", "post_load_probe #60: ",
                           "post_load_probe #299: "})
    EXPECT_NE(err.find(line), std::string::npos) << line;
  for (const char* line : {"post_load_probe #33: ", "post_load_probe #51: ", "post_load_probe #59: "})
    EXPECT_EQ(err.find(line), std::string::npos) << line;
  EXPECT_EQ(count_of(err, " STALL "), 13);
  // Eight distinct functions kept, in the order seen.
  EXPECT_NE(err.find("post_load_probe STALL_END at #51 after 10 vblanks (from #41, live=0x80010010,0x80010020,"
                     "0x80010030,0x80010040,0x80010050,0x80010060,0x80010070,0x80010080)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("post_load_probe done-still-stalled after 3 vblanks (from #298, live=0x80010080,0x80010090,"
                     "0x80010000)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=300 dirty_tot=0 gp0_tot=" +
                     std::to_string(drawn) + "\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(post_load_probe_frames_left(), 0);
}

}  // namespace
