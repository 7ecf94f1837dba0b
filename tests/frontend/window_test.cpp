// Window helpers on SDL's dummy video driver (one 1024 x 768 display, the
// software renderer) and an OpenGL context under the offscreen driver.
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/png_writer.h"
#include "frontend/present.h"
#include "frontend/window.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/startup_settings.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// These tests drive the window helpers from plain sizing arithmetic up to real SDL windows. Tables
// of inputs and expected results go through functions that need no display; where SDL video is
// needed, a test holds a VideoDriver, which starts the named driver and shuts it down when the
// test's scope ends. Windows therefore have to be destroyed before that scope closes. The adaptive
// aspect test works on shared globals (window, renderer, display aspect, backend scale) and puts
// them back for the tests after it.
struct VideoDriver {
  explicit VideoDriver(const char* name) {
    // SDL reads this variable when video starts, so it is set before the init call. The last
    // argument replaces a value already in the environment, including one left by an earlier test.
    setenv("SDL_VIDEODRIVER", name, 1);
    ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  // An ASSERT that fails returns from the test, and this still runs. Were video left up, the next
  // init would just add a reference and the newly named driver would not be picked.
  ~VideoDriver() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
  bool ok = false;
};

TEST(Window, CoreGlContextUnderOffscreenDriver) {
  VideoDriver video("offscreen");
  ASSERT_TRUE(video.ok) << SDL_GetError();
  // SDL takes the GL attributes into account when it creates the window and the context, so they
  // are set before both.
  configure_core_gl_context_attributes();
  SDL_Window* w = SDL_CreateWindow("gl", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  SDL_GLContext ctx = SDL_GL_CreateContext(w);
  ASSERT_NE(ctx, nullptr) << SDL_GetError();
  using GetIntegerv = void (*)(unsigned, int*);
  // The entry point is looked up at run time, after SDL_GL_CreateContext has made the context
  // current, so the test needs no link to a GL library.
  auto get = reinterpret_cast<GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"));
  ASSERT_NE(get, nullptr);
  int major = 0, minor = 0, profile = 0, stencil = 0;
  get(0x821B /* GL_MAJOR_VERSION */, &major);
  get(0x821C /* GL_MINOR_VERSION */, &minor);
  get(0x9126 /* GL_CONTEXT_PROFILE_MASK */, &profile);
  // Asked through SDL because a core profile no longer has the old GL query for stencil bits.
  SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
  // Version 3.3 gives 33 and 4.1 gives 41, so a newer context than 3.3 passes too.
  EXPECT_GE(major * 10 + minor, 33);
  EXPECT_TRUE(profile & 1) << "core profile bit";
  EXPECT_EQ(stencil, 8);
  SDL_GL_DeleteContext(ctx);
  SDL_DestroyWindow(w);
}

TEST(Window, ClampWindowAspectOverUsableBounds) {
  struct Case {
    const char* name;
    int known, uw, uh, requested, num, den, want_w, want_h;
  };
  // With no width asked and a usable height, the rows fit k = uh / 360 rounded down and a height
  // of 240 * k: 1050 gives 2 and 480, 1080 gives 3 and 720. Asking 1000 on 1920 x 600 would need
  // 750 lines, so the height rules and 600 * 4 / 3 = 800. A missing height lifts the width limit
  // as well: 3000 stays 3000 on a 1920 wide display. In the last row 480 * 16 / 9 is cut to 853,
  // and the height taken back from that is 479.
  const Case cases[] = {
      {"dummy display, none asked", 1, 1024, 768, 0, 4, 3, 640, 480},
      {"1050 lines: k 2", 1, 1680, 1050, 0, 4, 3, 640, 480},
      {"1080 lines: k 3 fits", 1, 1920, 1080, 0, 4, 3, 960, 720},
      {"1410 lines: k 3", 1, 2560, 1410, 0, 4, 3, 960, 720},
      {"1440 lines: k 4", 1, 2560, 1440, 0, 4, 3, 1280, 960},
      {"16:9 on 1080 lines", 1, 1920, 1080, 0, 16, 9, 1280, 720},
      {"asked 500: at least 640", 1, 1920, 1080, 500, 4, 3, 640, 480},
      {"asked wider than the display", 1, 1024, 768, 2000, 4, 3, 1024, 768},
      {"asked taller than the display", 1, 1920, 600, 1000, 4, 3, 800, 600},
      {"known width, no height", 1, 1920, 0, 0, 4, 3, 640, 480},
      {"known width, no height, asked", 1, 1920, 0, 3000, 4, 3, 3000, 2250},
      {"unknown, asked 500", 0, 0, 0, 500, 4, 3, 640, 480},
      {"unknown, none asked, 16:9", 0, 0, 0, 0, 16, 9, 853, 479},
  };
  for (const Case& c : cases) {
    // The width goes in as the request, 0 for none, and comes out as the result. The height starts
    // at -1 so that a call which never writes it fails the check.
    int w = c.requested, h = -1;
    clamp_window_aspect_in(c.known, c.uw, c.uh, &w, &h, c.num, c.den);
    EXPECT_EQ(w, c.want_w) << c.name;
    EXPECT_EQ(h, c.want_h) << c.name;
  }
  VideoDriver video("dummy");
  ASSERT_TRUE(video.ok);
  int w = 0, h = 0;
  // The same rule with bounds asked from the live display: 1024 x 768 has to give the result of
  // the table's first row.
  EXPECT_EQ(clamp_window_aspect(&w, &h, 4, 3), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST(Window, FullscreenRoundTripRestoresWindowedGeometry) {
  VideoDriver video("dummy");
  ASSERT_TRUE(video.ok);
  // The position differs from the zeros of the initial state, so the checks below can tell saved
  // geometry from geometry never saved.
  SDL_Window* w = SDL_CreateWindow("fs", 40, 30, 640, 480, SDL_WINDOW_RESIZABLE);
  ASSERT_NE(w, nullptr);
  PsxWindowFullscreen st = psx_window_fullscreen_initial();
  // Asking for the mode already in force succeeds without saving anything: st.x stays 0 although
  // the window is at 40.
  EXPECT_EQ(psx_window_fullscreen_set(w, &st, 0), 0) << "already windowed";
  EXPECT_EQ(st.x, 0) << "untouched";
  // A null window and modes outside 0 to 2 are refused with -1. Mode 0 is windowed, 1 desktop
  // fullscreen and 2 fullscreen with its own mode.
  EXPECT_EQ(psx_window_fullscreen_set(nullptr, &st, 1), -1);
  EXPECT_EQ(psx_window_fullscreen_set(w, &st, 3), -1);
  EXPECT_EQ(psx_window_fullscreen_set(w, &st, -1), -1);

  ASSERT_EQ(psx_window_fullscreen_set(w, &st, 2), 0) << SDL_GetError();
  EXPECT_EQ(st.mode, 2);
  EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN);
  // The windowed geometry and flags are saved on the way in, because the way back has nothing else
  // to restore them from.
  EXPECT_EQ(st.x, 40);
  EXPECT_EQ(st.y, 30);
  EXPECT_EQ(st.w, 640);
  EXPECT_EQ(st.h, 480);
  EXPECT_EQ(st.bordered, 1);
  EXPECT_EQ(st.resizable, 1);
  EXPECT_EQ(st.was_maximized, 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

  ASSERT_EQ(psx_window_fullscreen_set(w, &st, 0), 0) << SDL_GetError();
  EXPECT_EQ(st.mode, 0);
  EXPECT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN);
  int x = 0, y = 0, ww = 0, hh = 0;
  // Read back from SDL rather than from st, so this proves the window itself moved back and not
  // just that the record is intact.
  SDL_GetWindowPosition(w, &x, &y);
  SDL_GetWindowSize(w, &ww, &hh);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 30);
  EXPECT_EQ(ww, 640);
  EXPECT_EQ(hh, 480);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

  SDL_DestroyWindow(w);

  // Desktop fullscreen, then back: a borderless, fixed-size window keeps
  // those flags as the window reported them.
  w = SDL_CreateWindow("fs", 10, 20, 800, 600, SDL_WINDOW_BORDERLESS);
  // A fresh state, so that the flags saved from the first window cannot pass for those of this
  // one.
  st = psx_window_fullscreen_initial();
  ASSERT_EQ(psx_window_fullscreen_set(w, &st, 1), 0);
  // The desktop flag contains the plain fullscreen bit, so the masked value is compared whole; a
  // mere non-zero test would also pass for mode 2.
  EXPECT_EQ((SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP), SDL_WINDOW_FULLSCREEN_DESKTOP);
  EXPECT_EQ(st.bordered, 0);
  EXPECT_EQ(st.resizable, 0);
  ASSERT_EQ(psx_window_fullscreen_set(w, &st, 0), 0);
  EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS);
  EXPECT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE);
  SDL_DestroyWindow(w);
}

TEST(Window, DisplayPixelHeightAndRefresh) {
  VideoDriver video("dummy");
  ASSERT_TRUE(video.ok);
  EXPECT_EQ(psx_sdl_display_pixel_height(nullptr), 768);
  SDL_Window* w = SDL_CreateWindow("h", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(psx_sdl_display_pixel_height(w), 768);
  EXPECT_EQ(psx_display_refresh_hz(psx_window_display_index(w)), 0) << "the dummy driver reports no refresh";
  // A null window has display index -1, and -1 has refresh 0, so the two calls can be chained
  // without a check between them.
  EXPECT_EQ(psx_display_refresh_hz(-1), 0);
  EXPECT_EQ(psx_window_display_index(nullptr), -1);
  SDL_DestroyWindow(w);
}

TEST(Window, AdaptiveAspectFollowsTheWindow) {
  struct Case {
    int w, h, ln, ld, want_n, want_d;
  };
  // ln:ld is the widest shape allowed: 1920 x 800 is 12:5 and is held to 16:9, while a limit with
  // a zero in it holds nothing back. At 600 lines exact 4:3 is 800 wide; 801 still counts as 4:3,
  // but 802 is reduced to 401:300. A window with no width falls back to 4:3.
  const Case cases[] = {
      {1600, 1000, 16, 9, 8, 5},  {1920, 800, 16, 9, 16, 9}, {800, 600, 16, 9, 4, 3},
      {801, 600, 16, 9, 4, 3},    {802, 600, 16, 9, 401, 300}, {1920, 800, 0, 0, 12, 5},
      {2000, 800, 16, 0, 5, 2},   {0, 600, 16, 9, 4, 3},
  };
  for (const Case& c : cases) {
    int n = 0, d = 0;
    psx_window_adaptive_aspect(c.w, c.h, c.ln, c.ld, &n, &d);
    EXPECT_EQ(n, c.want_n) << c.w << "x" << c.h;
    EXPECT_EQ(d, c.want_d) << c.w << "x" << c.h;
  }

  VideoDriver video("dummy");
  ASSERT_TRUE(video.ok);
  host_display_aspect_reset();
  host_startup_settings_reset();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gr_set_scale(2);
  // The step takes no arguments and works on the global window and renderer, so both globals are
  // filled in before it is called.
  sdl_window = SDL_CreateWindow("a", 0, 0, 1600, 1000, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr);
  g_sdl_renderer = psx_sdl_create_renderer(sdl_window, 1, 0);
  ASSERT_NE(g_sdl_renderer, nullptr);
  psx_window_adaptive_aspect_step();
  EXPECT_EQ(g_display_aspect.num, 4) << "adaptive off: nothing changes";
  ASSERT_EQ(psx_mod_set_adaptive_display_aspect(16, 9), 1);
  psx_window_adaptive_aspect_step();
  EXPECT_EQ(g_display_aspect.num, 8);
  EXPECT_EQ(g_display_aspect.den, 5);
  // The logical height is 480 lines times scale 2, or 960, and the width follows from 8:5: 960 * 8
  // / 5 = 1536.
  EXPECT_EQ(g_sdl_logical_width, 8 * 2 * 480 / 5);
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(g_sdl_renderer, &lw, &lh);
  EXPECT_EQ(lw, 1536);
  EXPECT_EQ(lh, 960);
  // The renderer was made on this window, so presentation is torn down while the window still
  // exists.
  psx_present_teardown();
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  host_display_aspect_reset();
  host_startup_settings_reset();
  gr_set_scale(1);
}

TEST(Window, DisplayAspectSettersRefuseOutsideValues) {
  struct Case {
    int fixed, n, d, ok;
  };
  // Terms run from 1 to 99, and a shape narrower than 4:3 is refused, hence no 5:4 and no 99:99.
  // The adaptive setter also takes 0:0, meaning no limit, but not a single zero as in 16:0.
  const Case cases[] = {
      {1, 4, 3, 1},   {1, 99, 1, 1}, {1, 100, 1, 0}, {1, 0, 3, 0}, {1, 4, 0, 0}, {1, 5, 4, 0},
      {1, 16, 9, 1},  {0, 0, 0, 1},  {0, 16, 0, 0}, {0, 99, 99, 0}, {0, 21, 9, 1}, {0, -4, 3, 0},
  };
  for (const Case& c : cases) {
    host_display_aspect_reset();
    const int r = c.fixed ? psx_mod_set_fixed_display_aspect(c.n, c.d) : psx_mod_set_adaptive_display_aspect(c.n, c.d);
    EXPECT_EQ(r, c.ok) << c.fixed << " " << c.n << ":" << c.d;
    // A refused call must leave the state as the reset made it: 4:3 and not adaptive.
    if (!r) {
      EXPECT_EQ(g_display_aspect.num, 4);
      EXPECT_EQ(g_display_aspect.adaptive, 0);
    }
  }
  host_display_aspect_reset();
}

TEST(Window, IconFoundAsThirdCandidateAndTruncatedIgnored) {
  test_support::TempDir dir;
  const fs::path app = dir.path() / "app";
  fs::create_directories(app / "bin");
  fs::create_directories(app / "assets");
  const fs::path icon = app / "assets" / "trelvan.png";
  const fs::path out = dir.path() / "py.txt";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "im = Image.new('RGBA', (16, 8), (200, 30, 10, 255))\n"
                                     "im.save(sys.argv[1])",
                                     icon.string()},
                                    out),
            0);
  // A value inherited from the environment would move the search away from the executable's
  // folder.
  unsetenv("APPIMAGE");
  const std::string exe = (app / "bin" / "skarvel").string();
  char found[4096];
  ASSERT_EQ(psx_window_icon_find(exe.c_str(), found, sizeof found), 1);
  // The icon is reached through the parent of bin, so the path may be spelled differently; both
  // sides are normalised before comparing.
  EXPECT_EQ(fs::weakly_canonical(found), fs::weakly_canonical(icon));
  EXPECT_EQ(psx_window_icon_find(exe.c_str(), found, 8), 0) << "a path that does not fit is not cut";

  // Beside the executable wins over the parent's assets folder.
  fs::copy_file(icon, app / "bin" / "trelvan.png");
  ASSERT_EQ(psx_window_icon_find(exe.c_str(), found, sizeof found), 1);
  EXPECT_EQ(fs::path(found), app / "bin" / "trelvan.png");
  // APPIMAGE names the base folder first.
  setenv("APPIMAGE", (dir.path() / "nowhere" / "x.AppImage").c_str(), 1);
  // The APPIMAGE folder replaces the executable's folder as the base: nothing is found although an
  // icon now lies right beside the executable.
  EXPECT_EQ(psx_window_icon_find(exe.c_str(), found, sizeof found), 0);
  unsetenv("APPIMAGE");

  int w = 0, h = 0;
  u8* px = psx_window_icon_load(icon.c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  // Pixels come as four bytes each, red first and alpha last, in a block the caller releases with
  // free.
  EXPECT_EQ(px[0], 200);
  EXPECT_EQ(px[3], 255);
  free(px);
  // The icon is read as a PNG only: the same picture as a BMP, which the
  // decoder itself would take, gives nothing.
  const fs::path bmp = dir.path() / "trelvan.bmp";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'BMP')",
                                     icon.string(), bmp.string()},
                                    out),
            0);
  EXPECT_EQ(psx_window_icon_load(bmp.c_str(), &w, &h), nullptr);
  const std::uintmax_t size = fs::file_size(icon);
  fs::resize_file(icon, size / 2);
  EXPECT_EQ(psx_window_icon_load(icon.c_str(), &w, &h), nullptr);
  // A failed load leaves the width at 0, not at the 16 of the good load.
  EXPECT_EQ(w, 0);
  fs::resize_file(icon, 0);
  EXPECT_EQ(psx_window_icon_load(icon.c_str(), &w, &h), nullptr);
  EXPECT_EQ(psx_window_icon_load((dir.path() / "missing.png").c_str(), &w, &h), nullptr);
  // Sides up to the limit are decoded; one more is refused from the header.
  struct Side {
    u32 w, h;
    bool loads;
  };
  const Side sides[] = {{kWindowIconMaxSide, 1, true},
                        {kWindowIconMaxSide + 1, 1, false},
                        {1, kWindowIconMaxSide, true},
                        {1, kWindowIconMaxSide + 1, false}};
  for (const Side& sd : sides) {
    const fs::path big = dir.path() / "side.png";
    // One side is always 1, so even the widest case needs just three bytes per pixel along the
    // other side.
    const std::vector<u8> rgb(size_t(sd.w) * sd.h * 3, 7);
    ASSERT_EQ(png_save_rgb(big.c_str(), rgb.data(), sd.w, sd.h), 1);
    u8* p = psx_window_icon_load(big.c_str(), &w, &h);
    EXPECT_EQ(p != nullptr, sd.loads) << sd.w << "x" << sd.h;
    if (p) {
      EXPECT_EQ(w, int(sd.w));
    }
    free(p);
  }

  // Finding and loading icons ran without SDL video; it is started here because applying one needs
  // a window.
  VideoDriver video("dummy");
  ASSERT_TRUE(video.ok);
  SDL_Window* win = SDL_CreateWindow("i", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  psx_apply_window_icon(win, exe.c_str());  // the cached path now names a broken file: silently nothing
  psx_apply_window_icon(nullptr, exe.c_str());
  SDL_DestroyWindow(win);
}

// What the icon path may name: a regular file of at most the icon limit. A
// FIFO there is refused at once, never waited on for a writer.
TEST(Window, IconFileKindsAndSizeLimit) {
  test_support::TempDir dir;
  const fs::path small = dir.path() / "small.png";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "Image.new('RGBA', (4, 2), (1, 2, 3, 255)).save(sys.argv[1])",
                                     small.string()},
                                    dir.path() / "py.txt"),
            0);
  // The same PNG with bytes after its end, to a chosen file size.
  const auto padded = [&](const char* name, std::uintmax_t size) {
    const fs::path p = dir.path() / name;
    fs::copy_file(small, p);
    // Growing the file appends zeros after the PNG's end marker, so the picture stays valid and
    // the size alone decides the outcome.
    fs::resize_file(p, size);
    return p;
  };
  struct Case {
    const char* name;
    // A function rather than a path, so each file is made when its case runs.
    std::function<fs::path()> make;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"small icon", [&] { return small; }, true},
      {"at the limit", [&] { return padded("limit.png", kWindowIconMaxFileBytes); }, true},
      {"one byte over", [&] { return padded("over.png", kWindowIconMaxFileBytes + 1); }, false},
      {"folder", [&] { fs::create_directories(dir.path() / "folder.png"); return dir.path() / "folder.png"; }, false},
      {"fifo", [&] {
         const fs::path p = dir.path() / "fifo.png";
         // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda has to
         // return a path.
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make();
    // The load runs on its own thread so that one stuck on the FIFO shows up as a timeout here
    // instead of hanging the whole test program.
    std::future<std::pair<u8*, int>> load = std::async(std::launch::async, [path] {
      int w = 0, h = 0;
      u8* px = psx_window_icon_load(path.c_str(), &w, &h);
      // Both sizes are packed into one number: 4 x 2 gives 4002, and a failed load must give 0, so
      // both sizes are zeroed.
      return std::make_pair(px, w * 1000 + h);
    });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the load waited";
      // A writer lets a load stuck in opening the FIFO go on.
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    const auto [px, size] = load.get();
    EXPECT_EQ(px != nullptr, c.loads);
    EXPECT_EQ(size, c.loads ? 4002 : 0);
    if (px) {
      EXPECT_EQ(px[0], 1);
      EXPECT_EQ(px[3], 255);
    }
    free(px);
  }
}

}  // namespace
