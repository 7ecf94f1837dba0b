// The netplay split-screen viewport: the display aspect the game's split
// screen asks for, the local half and the crop of the staged picture. The
// netplay library, the widescreen engine's split detection and its viewport
// switch are wrapped by the linker (--wrap) so a session can be played here.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "host/display_aspect.h"
#include "host/session_settings.h"
#include "state/netplay_viewport.h"

namespace {

// The wrapped functions below answer from these variables. The starting values describe no
// session, no local port and no split screen.
int g_active = 0;
int g_port = -1;
int g_split = 0;
// One "on,port" entry for each viewport switch, such as "1,1", so a test can check both the number
// of calls and their arguments.
std::vector<std::string> g_switches;

}  // namespace

extern "C" {
// The linker redirects calls by symbol name, so these need C linkage: a mangled C++ name would not
// match.
int __wrap_psx_netplay_active(void) { return g_active; }
int __wrap_psx_netplay_local_port(void) { return g_port; }
int __wrap_gpu_last_frame_vertical_split_screen(void) { return g_split; }
void __wrap_gpu_ws_set_netplay_local_viewport(int on, int port) {
  g_switches.push_back(std::to_string(on) + "," + std::to_string(port));
}
}

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using TrelvanV4::g_session_settings;

class NetplayViewport : public ::testing::Test {
 protected:
  void SetUp() override {
    g_active = 0;
    g_port = -1;
    g_split = 0;
    g_switches.clear();
    g_session_settings = TrelvanV4::SessionSettings{};
    host_display_aspect_reset();
    netplay_viewport_aspect_reset();
  }
  // Leaves the shared settings and aspects at the same defaults a test starts from.
  void TearDown() override { SetUp(); }
};

// The viewport is switched on only with a request, the split setting and a nonzero mode. Otherwise
// it is switched off as "0,0", even though the local port is 1. Either way there is exactly one
// switch call.
TEST_F(NetplayViewport, AspectModesSetTheDisplayAspectAndSwitchTheLocalViewport) {
  struct Case {
    const char* name;
    int requested;
    bool split;
    int mode;
    HostDisplayAspect before;
    std::string switched;
    HostDisplayAspect after;
    NetplayViewportAspect chosen;
    std::string out;
  };
  const HostDisplayAspect start{4, 3, 0, 16, 9};
  // Mode 4 turns the current aspect into a fixed one: 42:18 equals 21:9 (42 * 9 = 21 * 18) and
  // becomes 21:9, while 43:18 becomes 16:9. It also clears the adaptive flag. The adaptive mode
  // logs two lines, the fixed 16:9 first. An unknown mode still switches the viewport on but
  // leaves the aspect alone.
  const Case cases[] = {
      {"not requested", 0, true, 2, start, "0,0", start, {1, 1}, ""},
      {"no split", 1, false, 2, start, "0,0", start, {1, 1}, ""},
      {"no aspect mode", 1, true, 0, start, "0,0", start, {1, 1}, ""},
      {"16:9", 1, true, 1, start, "1,1", {16, 9, 0, 16, 9}, {16, 9},
       "trelvan: mod selected fixed display aspect 16:9\n"},
      {"21:9", 1, true, 2, start, "1,1", {21, 9, 0, 16, 9}, {21, 9},
       "trelvan: mod selected fixed display aspect 21:9\n"},
      {"adaptive", 1, true, 3, start, "1,1", {16, 9, 1, 21, 9}, {16, 9},
       "trelvan: mod selected fixed display aspect 16:9\n"
       "trelvan: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"},
      {"fixed from 42:18", 1, true, 4, {42, 18, 1, 16, 9}, "1,1", {21, 9, 0, 16, 9}, {21, 9},
       "trelvan: mod selected fixed display aspect 21:9\n"},
      {"fixed from 43:18", 1, true, 4, {43, 18, 0, 16, 9}, "1,1", {16, 9, 0, 16, 9}, {16, 9},
       "trelvan: mod selected fixed display aspect 16:9\n"},
      {"unknown mode", 1, true, 5, start, "1,1", start, {1, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run again for each row, so the switch list holds only this row's call.
    SetUp();
    g_port = 1;
    g_session_settings.netplay_vertical_split = c.split;
    g_session_settings.netplay_viewport_aspect = c.mode;
    g_display_aspect = c.before;
    g_netplay_viewport_aspect = {1, 1};  // shows whether the viewport chose an aspect
    CaptureStdout();
    apply_netplay_local_viewport_aspect(c.requested);
    EXPECT_EQ(GetCapturedStdout(), c.out);
    // Stops before the index below could read an empty list.
    ASSERT_EQ(g_switches.size(), 1u);
    EXPECT_EQ(g_switches[0], c.switched);
    EXPECT_EQ(g_display_aspect.num, c.after.num);
    EXPECT_EQ(g_display_aspect.den, c.after.den);
    EXPECT_EQ(g_display_aspect.adaptive, c.after.adaptive);
    EXPECT_EQ(g_display_aspect.limit_num, c.after.limit_num);
    EXPECT_EQ(g_display_aspect.limit_den, c.after.limit_den);
    EXPECT_EQ(g_netplay_viewport_aspect.w, c.chosen.w);
    EXPECT_EQ(g_netplay_viewport_aspect.h, c.chosen.h);
  }
}

// The slot is the local port itself, and only 0 and 1 name a half. Each of the last three rows
// takes away one condition, the setting, the session or the detected split, and gets -1.
TEST_F(NetplayViewport, LocalHalfNeedsSplitSessionAndAPort) {
  struct Case {
    bool split_mode;
    int active, split, port, slot;
  } cases[] = {
      {true, 1, 1, 0, 0},   {true, 1, 1, 1, 1},  {true, 1, 1, 2, -1}, {true, 1, 1, -1, -1},
      {false, 1, 1, 0, -1}, {true, 0, 1, 0, -1}, {true, 1, 0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.split_mode << c.active << c.split << " port " << c.port);
    g_session_settings.netplay_vertical_split = c.split_mode;
    g_active = c.active;
    g_split = c.split;
    g_port = c.port;
    EXPECT_EQ(netplay_local_viewport_slot(), c.slot);
  }
}

// The inert library has no session and no local port: never a half.
TEST_F(NetplayViewport, InertLibraryNeverSelectsAHalf) {
  // Setting and split are both on, so only the missing session and port from SetUp can refuse the
  // half.
  g_session_settings.netplay_vertical_split = true;
  g_split = 1;
  EXPECT_EQ(netplay_local_viewport_slot(), -1);
  std::vector<u32> pic(8, 7);
  u32 width = 4;
  EXPECT_EQ(crop_present_to_netplay_local_viewport(pic.data(), &width, 2), 0);
  EXPECT_EQ(width, 4u);
}

// The kept width is half the picture rounded down, and port 1 starts at width minus kept: 641
// keeps 320 columns, from 321 on the right or 0 on the left, so column 320 belongs to neither.
TEST_F(NetplayViewport, CropPacksTheLocalHalfInPlace) {
  struct Case {
    int port;
    u32 width, rows;
    int result;
    u32 first_column, kept;
  } cases[] = {
      {1, 641, 3, 1, 321, 320},  // odd width: the middle column is dropped
      {0, 641, 3, 1, 0, 320},
      {1, 2, 1, 1, 1, 1},        // the narrowest picture that splits
      {0, 1, 3, 0, 0, 1},        // too narrow: untouched
      {0, 640, 0, 0, 0, 640},    // no rows: untouched
  };
  g_session_settings.netplay_vertical_split = true;
  g_active = 1;
  g_split = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " width " << c.width << " rows " << c.rows);
    g_port = c.port;
    // At least one row is stored, so the case without rows still has pixels to compare with the
    // copy.
    const u32 rows_stored = std::max<u32>(c.rows, 1);
    std::vector<u32> pic(static_cast<size_t>(c.width) * rows_stored);
    std::iota(pic.begin(), pic.end(), 0u);  // pixel value = row * width + column
    const std::vector<u32> before = pic;
    u32 width = c.width;
    EXPECT_EQ(crop_present_to_netplay_local_viewport(pic.data(), &width, c.rows), c.result);
    EXPECT_EQ(width, c.kept);
    if (!c.result) {
      EXPECT_EQ(pic, before);
      continue;
    }
    // The kept rows must lie end to end with the new width as their stride. For port 1 and width
    // 641, row 1 starts at pic[320] and holds 641 + 321 = 962.
    for (u32 r = 0; r < c.rows; ++r)
      for (u32 x = 0; x < c.kept; ++x)
        ASSERT_EQ(pic[r * c.kept + x], r * c.width + c.first_column + x) << "row " << r << " x " << x;
  }
  // A null picture is refused and the caller's width stays as it was.
  u32 width = 4;
  EXPECT_EQ(crop_present_to_netplay_local_viewport(nullptr, &width, 2), 0);
  EXPECT_EQ(width, 4u);
}

}  // namespace
