// The netplay software presenter on real SDL2 (dummy video driver, software
// renderer): what ensure_sw_sdl_present builds from nothing and keeps, and
// the hold tick's redraw of the last SDL picture, read back from the target.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frontend/frame_pacing.h"
#include "frontend/host_osd.h"
#include "frontend/present.h"
#include "frontend/sdl_present.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/session_bringup.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"

namespace {

u32 g_now = 0;
u32 fake_ticks() { return g_now; }

class NetplaySwPresenter : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    reset_state();
    psx_sdl_set_tick_source(fake_ticks);
    g_now += 100000;  // past every hold stamp an earlier test left
  }
  void TearDown() override {
    close_window();
    reset_state();
    psx_sdl_set_tick_source(nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  static void reset_state() {
    psx_present_teardown();
    host_startup_settings_reset();
    host_display_aspect_reset();
    host_osd_reset();
    frame_cadence_reset();
    TrelvanV4::g_session = TrelvanV4::SessionState{};
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_set_scale(1);
  }
  void open_window() {
    sdl_window = SDL_CreateWindow("netplay", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  }
  void close_window() {
    psx_present_teardown();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
  }
  static void texture_size(int* w, int* h) {
    *w = *h = 0;
    ASSERT_EQ(SDL_QueryTexture(g_sdl_present_texture, nullptr, nullptr, w, h), 0);
  }
  static std::vector<u8> read_target() {
    u8* px = nullptr;
    int w = 0, h = 0;
    if (!psx_sdl_read_target_rgb24(g_sdl_renderer, &px, &w, &h)) return {};
    std::vector<u8> out(px, px + static_cast<size_t>(w) * h * 3);
    std::free(px);
    return out;
  }
  static std::vector<u8> magenta_target() {
    SDL_SetRenderDrawColor(g_sdl_renderer, 255, 0, 255, 255);
    SDL_RenderClear(g_sdl_renderer);
    return read_target();
  }
};

TEST_F(NetplaySwPresenter, WithoutAWindowNothingIsBuilt) {
  EXPECT_EQ(ensure_sw_sdl_present(), -1);
  EXPECT_EQ(g_sdl_renderer, nullptr);
  EXPECT_EQ(g_sdl_present_texture, nullptr);
  EXPECT_EQ(g_present_pixels, nullptr);
}

// In the CPU-present modes the software picture is presented at 1x whatever
// the scale asked; the logical width follows the display aspect.
TEST_F(NetplaySwPresenter, BuildsRendererTextureAndStagingFromNothing) {
  enum Mode { kSim, kDual, kCpuPresent, kNone };
  struct Case {
    const char* name;
    Mode mode;
    int scale;
    HostDisplayAspect aspect;
    int logical_w, logical_h;
    int tex_w, tex_h;
    u64 staging;
  } cases[] = {
      {"simulation 4:3", kSim, 6, {4, 3, 0, 16, 9}, 640, 480, 640, 576, 368640},
      {"dual raster 16:9", kDual, 6, {16, 9, 0, 16, 9}, 853, 480, 640, 576, 368640},
      {"CPU present 16:9", kCpuPresent, 3, {16, 9, 0, 16, 9}, 853, 480, 640, 576, 368640},
      {"aspect without height", kSim, 1, {16, 0, 0, 16, 9}, 640, 480, 640, 576, 368640},
      {"aspect without width", kSim, 1, {0, 3, 0, 16, 9}, 640, 480, 640, 576, 368640},
      // The software renderer holds 4x at most: 6 asked is 4 in force.
      {"outside, scale 6", kNone, 6, {4, 3, 0, 16, 9}, 2560, 1920, 2560, 2304, 16 * 368640},
      {"outside, scale 4", kNone, 4, {4, 3, 0, 16, 9}, 2560, 1920, 2560, 2304, 16 * 368640},
      {"outside, scale 3", kNone, 3, {21, 9, 0, 16, 9}, 3360, 1440, 1920, 1728, 9 * 368640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    close_window();
    reset_state();
    open_window();
    gr_set_scale(c.scale);
    g_startup_settings.netplay_sw_sim = c.mode == kSim;
    g_startup_settings.netplay_dual_raster = c.mode == kDual;
    TrelvanV4::g_session.cpu_present = c.mode == kCpuPresent;
    g_display_aspect = c.aspect;
    ASSERT_EQ(ensure_sw_sdl_present(), 0) << SDL_GetError();
    ASSERT_NE(g_sdl_renderer, nullptr);
    ASSERT_NE(g_sdl_present_texture, nullptr);
    ASSERT_NE(g_present_pixels, nullptr);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(g_sdl_renderer, &lw, &lh);
    EXPECT_EQ(lw, c.logical_w);
    EXPECT_EQ(lh, c.logical_h);
    EXPECT_EQ(g_sdl_logical_width, c.logical_w);
    int tw = 0, th = 0;
    texture_size(&tw, &th);
    EXPECT_EQ(tw, c.tex_w);
    EXPECT_EQ(th, c.tex_h);
    EXPECT_EQ(g_present_pixels_capacity, c.staging);
  }
}

TEST_F(NetplaySwPresenter, ExistingObjectsAreKeptAsTheyAre) {
  open_window();
  g_startup_settings.netplay_sw_sim = 1;
  ASSERT_EQ(ensure_sw_sdl_present(), 0);
  SDL_Renderer* renderer = g_sdl_renderer;
  SDL_Texture* texture = g_sdl_present_texture;
  u32* pixels = g_present_pixels;
  // Leaving the CPU-present modes at a higher scale rebuilds nothing.
  g_startup_settings.netplay_sw_sim = 0;
  gr_set_scale(4);
  g_display_aspect.num = 16;
  g_display_aspect.den = 9;
  EXPECT_EQ(ensure_sw_sdl_present(), 0);
  EXPECT_EQ(g_sdl_renderer, renderer);
  EXPECT_EQ(g_sdl_present_texture, texture);
  EXPECT_EQ(g_present_pixels, pixels);
  EXPECT_EQ(g_present_pixels_capacity, 368640u);
  int lw = 0, lh = 0;
  SDL_RenderGetLogicalSize(g_sdl_renderer, &lw, &lh);
  EXPECT_EQ(lw, 640);
  EXPECT_EQ(lh, 480);
  int tw = 0, th = 0;
  texture_size(&tw, &th);
  EXPECT_EQ(tw, 640);
  EXPECT_EQ(th, 576);
}

// The hold tick draws the last picture again at its old place, at most once
// per frame period; without an earlier picture it draws nothing.
TEST_F(NetplaySwPresenter, HoldRedrawsTheLastPictureOncePerPeriod) {
  open_window();
  g_startup_settings.netplay_sw_sim = 1;
  ASSERT_EQ(ensure_sw_sdl_present(), 0);
  const std::vector<u8> blank = magenta_target();
  netplay_hold_last_present_tick();
  EXPECT_EQ(read_target(), blank) << "no earlier picture: nothing drawn";

  // A picture with a distinct colour in each quarter, pillarboxed so the
  // bars differ from the picture too.
  constexpr u32 kW = 320, kH = 240;
  std::vector<u32> picture(kW * kH);
  for (u32 y = 0; y < kH; ++y)
    for (u32 x = 0; x < kW; ++x)
      picture[y * kW + x] = 0xFF000000u | (x < kW / 2 ? 0xE02000u : 0x20E000u) | (y < kH / 2 ? 0x40u : 0xC0u);
  GpuDisplayInfo info{};
  info.width = kW;
  info.height = kH;
  info.frame_height = kH;
  sdl_present_picture(picture.data(), kW, kH, &info, kH, true);
  const std::vector<u8> first = read_target();
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, blank);

  g_frame_cadence.guest_period_ms = kNtscFramePeriodMs;  // 17 ms
  const u32 start = g_now;
  magenta_target();
  netplay_hold_last_present_tick();
  EXPECT_EQ(read_target(), first) << "the last picture drawn again";
  g_now = start + 16;
  const std::vector<u8> cleared = magenta_target();
  netplay_hold_last_present_tick();
  EXPECT_EQ(read_target(), cleared) << "within the period nothing is drawn";
  g_now = start + 17;
  netplay_hold_last_present_tick();
  EXPECT_EQ(read_target(), first);
}

}  // namespace
