// The launcher window on real SDL2 (offscreen driver, Mesa llvmpipe): sizing
// against a forced usable area and the offscreen display, the forced content
// scale, failures of SDL start-up, the icon handed to SDL, and whether closing
// leaves SDL up. SDL_CreateWindow, SDL_MaximizeWindow and SDL_SetWindowIcon
// are observed through link-time wraps (tests/launcher/CMakeLists.txt).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/png_writer.h"
#include "frontend/sdl_startup.h"
#include "launcher/launcher_platform.h"
#include "launcher_window_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Sizes start at -1, so a test that expects a created size also fails when SDL_CreateWindow was
// never called. Tests assign a fresh Seen{} before the step they measure, because the wraps add to
// the counts and nothing else resets them.
struct Seen {
  int created_w = -1, created_h = -1;
  int maximised = 0;
  int icons = 0;
  int icon_w = 0, icon_h = 0;
  std::vector<u8> icon_bytes;  // RGBA of the icon, as SDL got it
};
Seen g_seen;

}  // namespace

extern "C" {
SDL_Window* __real_SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags);
// With the linker's --wrap option, calls to SDL_CreateWindow land here and the __real_ name
// reaches SDL itself. The size is noted before SDL sees it, so it is the size asked for at
// creation, which can differ from the final one: the first sizing row creates 820 x 636 and ends
// at 968 x 668.
SDL_Window* __wrap_SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
  g_seen.created_w = w;
  g_seen.created_h = h;
  return __real_SDL_CreateWindow(title, x, y, w, h, flags);
}
void __real_SDL_MaximizeWindow(SDL_Window* window);
void __wrap_SDL_MaximizeWindow(SDL_Window* window) {
  ++g_seen.maximised;
  __real_SDL_MaximizeWindow(window);
}
void __real_SDL_SetWindowIcon(SDL_Window* window, SDL_Surface* icon);
// The count goes up before the null check, so handing SDL a null icon would be noticed too. The
// pixels are copied out during the call, so the record does not depend on how long the caller
// keeps its surface.
void __wrap_SDL_SetWindowIcon(SDL_Window* window, SDL_Surface* icon) {
  ++g_seen.icons;
  if (icon) {
    // RGBA32 means the bytes R, G, B, A in memory order on either endianness, so the result can be
    // compared with a plain byte list whatever format the icon surface had.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(icon, SDL_PIXELFORMAT_RGBA32, 0);
    g_seen.icon_w = icon->w;
    g_seen.icon_h = icon->h;
    g_seen.icon_bytes.clear();
    // A failed conversion gives a null surface: the loop is then skipped, icon_bytes stays empty
    // and SDL_FreeSurface ignores the null. Rows are found by pitch and cut to 4 * w bytes, which
    // leaves out any padding at their ends; a 3 x 2 icon gives 24 bytes.
    for (int y = 0; rgba && y < rgba->h; ++y) {
      const u8* row = static_cast<const u8*>(rgba->pixels) + y * rgba->pitch;
      g_seen.icon_bytes.insert(g_seen.icon_bytes.end(), row, row + 4 * rgba->w);
    }
    SDL_FreeSurface(rgba);
  }
  __real_SDL_SetWindowIcon(window, icon);
}
}

namespace {

using namespace TrelvanV4;
using test_support::LauncherWindow;
using test_support::LauncherWindowEnv;
using test_support::ScopedEnv;
using test_support::TempDir;

// One row: the forced area and the requested size, then the size passed to SDL_CreateWindow, then
// the final size and position. The expected numbers leave 64 for creation and 32 for the maximised
// window. For 1000x700 and a request of 1100 x 1300, the height becomes 700 - 64 = 636, the width
// by aspect would be 538 and is raised to 820, and the end size is 968 x 668. A request that fits
// is centred: (1000 - 800) / 2 = 100 and (700 - 600) / 2 = 50.
struct SizingCase {
  const char* bounds;  // LQX_FORCE_USABLE_BOUNDS, null: unset
  int req_w, req_h;
  int created_w, created_h;
  int w, h, x, y;
  bool maximised;
};

// The offscreen driver's one display is 1024 x 768; a refused forced area
// falls back to it.
TEST(LauncherPlatformTest, SizesAndPlacesTheWindowInTheUsableArea) {
  const SizingCase cases[] = {
      // Shrunk with its aspect, the width raised to the layout floor; then the
      // room less the margin, centred, and maximised.
      {"1000x700", 1100, 1300, 820, 636, 968, 668, 16, 16, true},
      {"1000x700", 800, 600, 800, 600, 800, 600, 100, 50, false},
      {"0x700", 800, 600, 800, 600, 800, 600, 112, 84, false},
      {"abc", 800, 600, 800, 600, 800, 600, 112, 84, false},
      {"", 800, 600, 800, 600, 800, 600, 112, 84, false},
      {nullptr, 800, 600, 800, 600, 800, 600, 112, 84, false},
      {"1x1", 800, 600, 800, 600, 800, 600, 0, 0, false},
      // The floors apply only on areas wider than 883 and taller than 663.
      {"884x664", 1200, 1200, 820, 600, 852, 632, 16, 16, true},
      {"883x663", 1198, 1198, 599, 599, 851, 631, 16, 16, true},
      // Below 65 x 65 the request is created as it is.
      {"64x64", 800, 600, 800, 600, 32, 32, 16, 16, true},
      {"65x65", 800, 600, 1, 600, 33, 33, 16, 16, true},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(c.bounds ? c.bounds : "(unset)");
    LauncherWindowEnv env;
    ScopedEnv bounds("LQX_FORCE_USABLE_BOUNDS", c.bounds);
    // Without this reset the maximise count of an earlier row would carry over, and the check for
    // exactly 0 or 1 calls would fail on later rows.
    g_seen = Seen{};
    LauncherPlatform p{};
    ASSERT_EQ(launcher_platform_open(&p, "sizing", c.req_w, c.req_h), 1) << SDL_GetError();
    EXPECT_EQ(g_seen.created_w, c.created_w);
    EXPECT_EQ(g_seen.created_h, c.created_h);
    int w = 0, h = 0, x = 0, y = 0;
    SDL_GetWindowSize(p.window, &w, &h);
    SDL_GetWindowPosition(p.window, &x, &y);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(g_seen.maximised, c.maximised ? 1 : 0);
    // At scale 1 the window, logical and pixel sizes are the same number, so one expected width
    // serves for all three. ForcedScaleOnlyBetweenOneAndFour covers the cases where they differ.
    EXPECT_EQ(p.logical_width, c.w);
    EXPECT_EQ(p.logical_height, c.h);
    EXPECT_EQ(p.pixel_width, c.w);
    EXPECT_EQ(p.content_scale, 1.0f);
    EXPECT_EQ(p.window_scale, 1.0f);
    launcher_platform_close(&p);
  }
}

// One zero dimension is enough: the height of 600 is valid, yet the window is not maximised. The
// null title also shows the fallback to "Launcher".
TEST(LauncherPlatformTest, ZeroRequestKeepsTheCreatedSize) {
  LauncherWindowEnv env;
  ScopedEnv bounds("LQX_FORCE_USABLE_BOUNDS", "1000x700");
  g_seen = Seen{};
  LauncherPlatform p{};
  ASSERT_EQ(launcher_platform_open(&p, nullptr, 0, 600), 1) << SDL_GetError();
  EXPECT_EQ(g_seen.maximised, 0);
  EXPECT_STREQ(SDL_GetWindowTitle(p.window), "Launcher");
  launcher_platform_close(&p);
}

// The request is in layout units and the window size is the request times the accepted scale: 600
// x 400 at 1.5 opens 900 x 600, and dividing by 1.5 gives the logical 600 x 400 back. A refused
// value behaves as scale 1, so those rows expect the request unchanged.
struct ScaleCase {
  const char* value;
  int req_w, req_h;
  float content_scale, window_scale;
  int logical_w, logical_h;
  int window_w, window_h;
};

TEST(LauncherPlatformTest, ForcedScaleOnlyBetweenOneAndFour) {
  const ScaleCase cases[] = {
      {"1", 900, 600, 1.0f, 1.0f, 900, 600, 900, 600},
      {"0", 900, 600, 1.0f, 1.0f, 900, 600, 900, 600},
      {"5", 900, 600, 1.0f, 1.0f, 900, 600, 900, 600},
      {"4.01", 900, 600, 1.0f, 1.0f, 900, 600, 900, 600},
      {"x", 900, 600, 1.0f, 1.0f, 900, 600, 900, 600},
      {"", 900, 600, 1.0f, 1.0f, 900, 600, 900, 600},
      // The window is opened at the request times the scale, and the UI lays
      // out in the request again.
      {"4", 300, 200, 4.0f, 4.0f, 300, 200, 1200, 800},
      {"1.5", 600, 400, 1.5f, 1.5f, 600, 400, 900, 600},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.value);
    LauncherWindowEnv env;
    ScopedEnv scale("LQX_FORCE_SCALE", c.value);
    LauncherWindow win(c.req_w, c.req_h);
    ASSERT_TRUE(win.opened()) << SDL_GetError();
    LauncherPlatform* p = win.platform();
    int w = 0, h = 0;
    SDL_GetWindowSize(p->window, &w, &h);
    EXPECT_EQ(w, c.window_w);
    EXPECT_EQ(h, c.window_h);
    EXPECT_EQ(p->pixel_width, c.window_w);
    EXPECT_EQ(p->pixel_height, c.window_h);
    EXPECT_FLOAT_EQ(p->content_scale, c.content_scale);
    EXPECT_FLOAT_EQ(p->window_scale, c.window_scale);
    EXPECT_EQ(p->logical_width, c.logical_w);
    EXPECT_EQ(p->logical_height, c.logical_h);
  }
}

// The record holds computed sizes that do not change with SDL_SetWindowSize until refresh is
// called: 450 x 300 at scale 1.5 then becomes 300 x 200. For a record without a window, refresh
// must return before writing, which the marker value 7 shows.
TEST(LauncherPlatformTest, RefreshFollowsAResizedWindowAndIgnoresAClosedRecord) {
  LauncherWindowEnv env;
  ScopedEnv scale("LQX_FORCE_SCALE", "1.5");
  LauncherWindow win(600, 400);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  LauncherPlatform* p = win.platform();
  SDL_SetWindowSize(p->window, 450, 300);
  launcher_platform_refresh_metrics(p);
  EXPECT_EQ(p->logical_width, 300);
  EXPECT_EQ(p->logical_height, 200);
  EXPECT_FLOAT_EQ(p->window_scale, 1.5f);

  LauncherPlatform closed{};
  closed.logical_width = 7;
  launcher_platform_refresh_metrics(&closed);
  launcher_platform_refresh_metrics(nullptr);
  launcher_platform_present(&closed);
  launcher_platform_present(nullptr);
  EXPECT_EQ(closed.logical_width, 7);
}

TEST(LauncherPlatformTest, UnknownVideoDriverFailsWithNullHandles) {
  LauncherWindowEnv env;
  ScopedEnv driver("SDL_VIDEODRIVER", "no-such-driver");
  LauncherPlatform p{};
  // The pointer is not null and is no SDL window, so open has to overwrite it without using or
  // destroying it.
  p.window = reinterpret_cast<SDL_Window*>(&p);  // zeroed first, whatever it held
  p.close_requested = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_platform_open(&p, "x", 800, 600), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 matches only at the start of the text, so the failure has to be the
  // first thing printed. The runtime line belongs to a successful start and must be missing here.
  EXPECT_EQ(err.rfind("[launcher] SDL_Init failed: ", 0), 0u) << err;
  EXPECT_EQ(err.find("SDL runtime"), std::string::npos);
  EXPECT_EQ(p.window, nullptr);
  EXPECT_EQ(p.gl_context, nullptr);
  EXPECT_EQ(p.close_requested, 0);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  // Closing after a failed open is allowed: the handles are already null and stay so.
  launcher_platform_close(&p);
  EXPECT_EQ(p.window, nullptr);
}

// With no display and no driver named, SDL falls back to a driver that draws
// nowhere: the window is not opened for no one, and the start says why as
// the program's no-display check does (the caller then ends the run).
TEST(LauncherPlatformTest, AStartWithoutADisplayIsSaidAndOpensNothing) {
  LauncherWindowEnv env;
  ScopedEnv driver("SDL_VIDEODRIVER", nullptr);
  ScopedEnv no_x("DISPLAY", nullptr);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  LauncherPlatform p{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_platform_open(&p, "x", 800, 600), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("trelvan: no display was found (SDL fell back to its \"offscreen\" video driver"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("SDL runtime"), std::string::npos) << err;
  EXPECT_EQ(psx_sdl_no_display_met(), 1);
  EXPECT_EQ(p.window, nullptr);
  // The fallback driver does start, so refusing the window is not enough; open must also shut the
  // video subsystem down again before it returns 0.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(LauncherPlatformTest, OpenReportsTheSdlRuntime) {
  LauncherWindowEnv env;
  // Capture has to begin before the LauncherWindow is built, because its constructor opens the
  // window and prints the line. It ends before the ASSERT, so the text can be shown when opening
  // failed.
  testing::internal::CaptureStderr();
  LauncherWindow win(640, 480);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(win.opened()) << err;
  SDL_version v{};
  // SDL_GetVersion reports the library loaded at run time, unlike the version macros of the
  // headers, so the expected line stays right when the two differ.
  SDL_GetVersion(&v);
  const std::string want = "[launcher] SDL runtime " + std::to_string(v.major) + "." + std::to_string(v.minor) +
                           "." + std::to_string(v.patch) + " (" + SDL_GetRevision() + "), video driver " +
                           SDL_GetCurrentVideoDriver() + "\n";
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_NE(win.platform()->gl_context, nullptr);
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
}

// Both variables must be present, and the mere presence of LQX_TEST_HIDDEN counts: an empty value
// hides the window as "1" does. With either one unset the window is shown.
TEST(LauncherPlatformTest, HiddenOnlyForAScriptedTestRun) {
  const struct {
    const char* script;
    const char* hidden;
    bool want_hidden;
  } cases[] = {{"quit", "1", true}, {"quit", "", true}, {nullptr, "1", false}, {"quit", nullptr, false}};
  for (const auto& c : cases) {
    LauncherWindowEnv env;
    ScopedEnv script("LQX_SCRIPT", c.script);
    ScopedEnv hidden("LQX_TEST_HIDDEN", c.hidden);
    LauncherWindow win(640, 480);
    ASSERT_TRUE(win.opened()) << SDL_GetError();
    EXPECT_EQ((SDL_GetWindowFlags(win.platform()->window) & SDL_WINDOW_HIDDEN) != 0, c.want_hidden)
        << (c.script ? c.script : "-") << " " << (c.hidden ? c.hidden : "-");
  }
}

// The quit setting belongs to the process, not to a record. SDL_Quit at the end of each pass
// clears what the pass with 0 left running, so the next one starts from nothing, and the last line
// turns quitting on again for later tests.
TEST(LauncherPlatformTest, CloseQuitsSdlOnlyWhenAskedTo) {
  for (int quit : {0, 1}) {
    LauncherWindowEnv env;
    launcher_platform_set_quit_sdl(quit);
    LauncherPlatform p{};
    ASSERT_EQ(launcher_platform_open(&p, "close", 640, 480), 1) << SDL_GetError();
    launcher_platform_close(&p);
    EXPECT_EQ(p.window, nullptr);
    EXPECT_EQ(p.gl_context, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO) != 0, quit == 0) << quit;
    // A second close of the same record only repeats the conditional quit.
    launcher_platform_close(&p);
    SDL_Quit();
  }
  launcher_platform_set_quit_sdl(1);
}

TEST(LauncherPlatformTest, IconIsTheDecodedPictureOrNothing) {
  LauncherWindowEnv env;
  TempDir dir;
  const std::string png = dir.str("icon.png");
  // Pillow writes the picture, so the expected bytes do not come from the project's own PNG code.
  // The pixels differ in each channel, which exposes swapped channels or rows, and (0,0,255,0)
  // shows that colour under zero alpha is kept and not multiplied away.
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "im = Image.new('RGBA', (3, 2))\n"
                                     "im.putdata([(255,0,0,255),(0,255,0,128),(0,0,255,0),"
                                     "(1,2,3,4),(250,251,252,253),(9,8,7,6)])\n"
                                     "im.save(sys.argv[1])\n",
                                     png},
                                    dir.path() / "py.txt"),
            0);
  const std::string empty = dir.str("empty.png");
  FILE* f = std::fopen(empty.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a picture", f);
  std::fclose(f);

  LauncherWindow win(640, 480);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  // Clearing after the window is open drops any icon call made while opening, so the count of 1
  // belongs to the call below.
  g_seen = Seen{};
  launcher_platform_set_icon(win.platform(), png.c_str());
  ASSERT_EQ(g_seen.icons, 1);
  EXPECT_EQ(g_seen.icon_w, 3);
  EXPECT_EQ(g_seen.icon_h, 2);
  const std::vector<u8> want = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                                1,   2, 3, 4,   250, 251, 252, 253, 9, 8, 7, 6};
  EXPECT_EQ(g_seen.icon_bytes, want);

  // None of the six calls may reach SDL_SetWindowIcon: four paths without a usable picture on an
  // open window, then a good picture with a closed record and with null.
  g_seen = Seen{};
  LauncherPlatform closed{};
  for (const char* path : {(const char*)nullptr, "", empty.c_str(), "/nonexistent/icon.png"})
    launcher_platform_set_icon(win.platform(), path);
  launcher_platform_set_icon(&closed, png.c_str());
  launcher_platform_set_icon(nullptr, png.c_str());
  EXPECT_EQ(g_seen.icons, 0);
}

// Text after the second number is ignored, so "800x600tail" is accepted, while a missing, zero,
// negative or overflowing number refuses the whole text. The outputs start at 0 and stay 0 on
// refusal, so "900x" must not leave 900 in w.
TEST(LauncherPlatformTest, SizeTextNeedsTwoNumbersOfAtLeastOne) {
  const struct {
    const char* text;
    bool ok;
    int w, h;
  } cases[] = {{"1000x700", true, 1000, 700}, {"1x1", true, 1, 1},     {"0x5", false, 0, 0},
               {"5x0", false, 0, 0},          {"-3x5", false, 0, 0},   {"abc", false, 0, 0},
               {"900x", false, 0, 0},         {"x700", false, 0, 0},   {"800x600tail", true, 800, 600},
               {"99999999999x5", false, 0, 0}, {"", false, 0, 0},      {nullptr, false, 0, 0}};
  for (const auto& c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(launcher_parse_size(c.text, &w, &h), c.ok) << (c.text ? c.text : "(null)");
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

}  // namespace
