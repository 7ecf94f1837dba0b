// Present paths on SDL's software renderer (dummy video driver), pictures
// drawn through GP0 and read back from the render target.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/mdec.h"
#include "core/cycles.h"
#include "frontend/frontend_hooks.h"
#include "frontend/host_clock.h"
#include "frontend/host_osd.h"
#include "frontend/present.h"
#include "frontend/sdl_present.h"
#include "frontend/sdl_video.h"
#include "frontend/window.h"
#include "frontend/native_wide_case.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/present_shot.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// 15-bit colour of a GP0 fill (24-bit command colour).
void gp0_fill(int x, int y, int w, int h, u32 bgr24) {
  gpu_write_gp0(0x02000000 | bgr24);
  gpu_write_gp0(static_cast<u32>(y) << 16 | static_cast<u32>(x));
  gpu_write_gp0(static_cast<u32>(h) << 16 | static_cast<u32>(w));
}

// 320-wide display at (0, 0) showing `lines` lines from NTSC line 16.
void display_320(int lines) {
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x05000000);
  gpu_write_gp1(0x07000000 | 16 | static_cast<u32>(16 + lines) << 10);
  gpu_write_gp1(0x03000000);
}

class Present : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    host_startup_settings_reset();
    host_display_aspect_reset();
    g_startup_settings.antialiasing = 0;
    g_present_vsync_disabled = 0;
    g_present_slow_count = 0;
    host_osd_reset();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
  }
  void TearDown() override {
    psx_present_teardown();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    gr_set_scale(1);
    psx_host_clock_set(nullptr);
    host_startup_settings_reset();
  }
  void open_window(int scale) {
    gr_set_scale(scale);
    sdl_window = SDL_CreateWindow("p", 0, 0, 640 * scale, 480 * scale, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
  }
  // Presents a full 320 x 240 red picture and reads the window back.
  std::vector<u8> present_red(int* w, int* h) {
    display_320(240);
    gp0_fill(0, 0, 320, 240, 0x0000F8);
    psx_present_frame();
    return read(w, h);
  }
  std::vector<u8> read(int* w, int* h) {
    u8* px = nullptr;
    if (!psx_sdl_read_target_rgb24(g_sdl_renderer, &px, w, h)) return {};
    std::vector<u8> out(px, px + static_cast<size_t>(*w) * *h * 3);
    free(px);
    return out;
  }
  static u32 rgb_at(const std::vector<u8>& t, int w, int x, int y) {
    const u8* p = &t[(static_cast<size_t>(y) * w + x) * 3];
    return static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2];
  }
  // Rows [y0, y1) of column x whose colour is c.
  static int run_of(const std::vector<u8>& t, int w, int h, int x, u32 c, int* first) {
    int n = 0;
    *first = -1;
    for (int y = 0; y < h; ++y)
      if (rgb_at(t, w, x, y) == c) {
        if (*first < 0) *first = y;
        ++n;
      }
    return n;
  }
};

TEST_F(Present, FullPictureAtScaleTwoWithBlackRowBelow) {
  open_window(2);
  int w = 0, h = 0;
  const std::vector<u8> t = present_red(&w, &h);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 960);
  // The scaled read-out widens 5-bit colour by replication (31 -> 255).
  for (int y : {0, 480, 959})
    for (int x : {0, 640, 1279}) EXPECT_EQ(rgb_at(t, w, x, y), 0xFF0000u) << x << "," << y;
  PresentRingRecord rec{};
  ASSERT_EQ(present_ring_get(present_ring_total() - 1, &rec), 1);
  EXPECT_EQ(rec.kind, 3);
  EXPECT_EQ(rec.display_width, 320);
  EXPECT_EQ(rec.rows, 240);
  EXPECT_EQ(rec.output_width, 320);

  // The texture holds the 640 x 480 picture and a black row at 480.
  SDL_RenderSetLogicalSize(g_sdl_renderer, 0, 0);
  const SDL_Rect src{0, 478, 4, 4}, dst{0, 0, 4, 4};
  SDL_RenderCopy(g_sdl_renderer, g_sdl_present_texture, &src, &dst);
  const std::vector<u8> tex = read(&w, &h);
  EXPECT_EQ(rgb_at(tex, w, 0, 0), 0xFF0000u);
  EXPECT_EQ(rgb_at(tex, w, 0, 1), 0xFF0000u);
  EXPECT_EQ(rgb_at(tex, w, 0, 2), 0x000000u) << "texture row 480";
}

// The software renderer above 1x: the picture fills the window at the scale
// the start put in force and after each of the game's resolution switches,
// with the renderer's scale, the present's and the logical size in step.
TEST_F(Present, TheWholePictureFillsTheWindowAtEveryScaleInForce) {
  struct Case {
    int lines;  // the game's switch; the first row is the start's
    int scale;  // in force afterwards
    u32 red;    // 1x reads 5-bit colour shifted, the scaled read-out replicated
  } cases[] = {{1080, 4, 0xFF0000}, {720, 3, 0xFF0000}, {0, 1, 0xF80000}, {2160, 4, 0xFF0000}, {1080, 4, 0xFF0000}};
  const int before = psx_engine_get_resolution();
  psx_engine_set_resolution(cases[0].lines);
  sdl_window = SDL_CreateWindow("p", 0, 0, 1920, 1440, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr);
  ASSERT_EQ(ensure_sw_sdl_present(), 0);
  u32 shown = 0;  // the last picture's red
  const auto fills = [&](const std::vector<u8>& t, int w, int h, u32 red) {
    ASSERT_EQ(w, 1920);
    ASSERT_EQ(h, 1440);
    for (int y : {0, 720, 1439})
      for (int x : {0, 960, 1919}) EXPECT_EQ(rgb_at(t, w, x, y), red) << x << "," << y;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    psx_engine_set_resolution(c.lines);
    ASSERT_EQ(gr_scale(), c.scale);
    int w = 0, h = 0;
    if (shown) {
      // Drawn again before the next frame (a rewind pause): still the whole window.
      ASSERT_EQ(sdl_present_repeat_last(), 1);
      const std::vector<u8> again = read(&w, &h);
      fills(again, w, h, shown);
    }
    const std::vector<u8> t = present_red(&w, &h);
    fills(t, w, h, c.red);
    shown = c.red;
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(g_sdl_renderer, &lw, &lh);
    EXPECT_EQ(lh, 480 * c.scale);
    EXPECT_EQ(lw, g_sdl_logical_width);
    EXPECT_EQ(lw, 640 * c.scale);
  }
  psx_engine_set_resolution(before);
}

TEST_F(Present, ShortDisplayIsLetterboxedWhenPillarboxed) {
  open_window(1);
  g_startup_settings.native_wide = 1;
  display_320(224);
  gp0_fill(0, 0, 320, 240, 0x00F800);  // green
  psx_present_frame();
  int w = 0, h = 0;
  const std::vector<u8> t = read(&w, &h);
  int first = -1;
  EXPECT_EQ(run_of(t, w, h, 320, 0x00F800u, &first), 448);
  EXPECT_EQ(first, 16);
  // Not pillarboxed: stretched over the whole height.
  g_startup_settings.native_wide = 0;
  psx_present_frame();
  const std::vector<u8> s = read(&w, &h);
  EXPECT_EQ(run_of(s, w, h, 320, 0x00F800u, &first), 480);
}

// A native 4:3 picture (a menu, a movie) under a wide aspect fills a 4:3
// window as under OpenGL: boxed neither by its pillarbox nor by the window.
TEST_F(Present, ANative43PictureFillsTheWindowUnderEveryAspect) {
  open_window(1);
  g_startup_settings.native_wide = 1;
  for (const auto& [num, den] : {std::pair{16, 9}, std::pair{21, 9}, std::pair{4, 3}}) {
    SCOPED_TRACE(std::to_string(num) + ":" + std::to_string(den));
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_mod_set_fixed_display_aspect(num, den), 1);
    testing::internal::GetCapturedStdout();
    int w = 0, h = 0;
    const std::vector<u8> t = present_red(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    for (int y : {0, 240, 479})
      for (int x : {0, 320, 639}) EXPECT_EQ(rgb_at(t, w, x, y), 0xF80000u) << x << "," << y;
  }
  host_display_aspect_reset();
}

TEST_F(Present, DisabledDisplayPresentsOneBlank) {
  open_window(1);
  display_320(240);
  gpu_write_gp1(0x03000001);  // display off
  const u64 before = present_ring_total();
  psx_present_frame();
  int w = 0, h = 0;
  EXPECT_EQ(rgb_at(read(&w, &h), w, 10, 10), 0u);
  // Paint the target; a second blank frame must not present over it.
  SDL_SetRenderDrawColor(g_sdl_renderer, 0, 0, 255, 255);
  SDL_RenderClear(g_sdl_renderer);
  psx_present_frame();
  EXPECT_EQ(rgb_at(read(&w, &h), w, 10, 10), 0x0000FFu) << "second blank not presented";
  EXPECT_EQ(present_ring_total(), before + 2) << "both recorded";
  PresentRingRecord rec{};
  ASSERT_EQ(present_ring_get(before + 1, &rec), 1);
  EXPECT_EQ(rec.kind, 0);
  // A load forces the next blank.
  psx_present_on_savestate_loaded();
  psx_present_frame();
  EXPECT_EQ(rgb_at(read(&w, &h), w, 10, 10), 0u);
}

TEST_F(Present, ScreenshotMatchesTheReadBack) {
  open_window(1);
  display_320(240);
  gp0_fill(0, 0, 160, 240, 0x3080F0);
  gp0_fill(160, 0, 160, 240, 0xF00810);
  host_osd_push("Shot", 2000);
  test_support::TempDir dir;
  const std::string png = dir.str("shot.png");
  const u32 seq = present_shot_seq();
  ASSERT_EQ(present_shot_request(png.c_str()), 1);
  psx_present_frame();
  EXPECT_EQ(present_shot_seq(), seq + 1);
  ASSERT_EQ(present_shot_ok(), 1);
  int w = 0, h = 0;
  const std::vector<u8> t = read(&w, &h);
  const fs::path raw = dir.path() / "decoded.rgb";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "im = Image.open(sys.argv[1]).convert('RGB')\n"
                                     "open(sys.argv[2], 'wb').write(im.tobytes())\n"
                                     "print(im.size[0], im.size[1])",
                                     png, raw.string()},
                                    dir.path() / "size.txt"),
            0);
  EXPECT_EQ(test_files::read_text(dir.path() / "size.txt"), std::to_string(w) + " " + std::to_string(h) + "\n");
  const std::string decoded = test_files::read_text(raw);
  ASSERT_EQ(decoded.size(), t.size());
  EXPECT_EQ(std::memcmp(decoded.data(), t.data(), t.size()), 0);
}

u64 g_ticks = 0;
u64 g_step = 0;
u64 step_counter() { return g_ticks += g_step; }
u64 ms_frequency() { return 1000; }

TEST_F(Present, ThirdSlowPresentTurnsVsyncOff) {
  open_window(1);
  display_320(240);
  const PsxHostClock clock{step_counter, ms_frequency, nullptr};
  psx_host_clock_set(&clock);
  struct Step {
    u64 ms;
    u32 want_count;
    int want_disabled;
  };
  const Step steps[] = {{250, 0, 0}, {251, 1, 0}, {400, 2, 0}, {10, 2, 0}, {251, 3, 1}, {900, 3, 1}};
  for (const Step& s : steps) {
    g_step = s.ms;
    psx_present_frame();
    EXPECT_EQ(g_present_slow_count, s.want_count) << s.ms;
    EXPECT_EQ(g_present_vsync_disabled, s.want_disabled) << s.ms;
  }
}

// A screen shake in native-wide (the display start jittered through 0..10
// while the buffers stay put), and every pacing of a game (30 pictures a
// second, a late picture, buffers above each other or side by side), shows
// the wide picture on every frame; after each change the first frame shows
// the current 4:3 picture until the game draws the wide one: never black,
// never the picture from before.
TEST_F(Present, NativeWideHoldsThroughAShakeAndEveryChange) {
  namespace nw = native_wide_case;
  open_window(1);
  g_startup_settings.native_wide = 1;
  nw::start();
  auto centre = [](int w) { return g_present_pixels[static_cast<size_t>(120) * w + w / 2]; };
  nw::shake([&](const nw::Shown& s) {
    const PresentRingRecord r = nw::last_present();
    if (!s.judged && r.kind != 2) return;  // a 4:3 picture before the game's first; a wide one is whole
    ASSERT_EQ(r.kind, 2) << "frame " << s.frame << " at x " << s.x << " y " << s.y;
    ASSERT_EQ(r.output_width, nw::kWide169) << s.frame;
    // The left margin holds the fill; the last columns moved in are black.
    ASSERT_EQ(g_present_pixels[20], nw::argb(nw::kBlue)) << s.frame;
    ASSERT_EQ(centre(nw::kWide169), nw::argb(nw::kBlue)) << s.frame;
    if (s.shake > 0) {
      ASSERT_EQ(g_present_pixels[nw::kWide169 - 1], 0xFF000000u) << s.frame;
    }
    if (s.shake < 0) {
      ASSERT_EQ(g_present_pixels[0], 0xFF000000u) << s.frame;
      ASSERT_EQ(g_present_pixels[nw::kWide169 - 1], nw::argb(nw::kBlue)) << s.frame;
    }
  });
  nw::take_steps([&](const nw::Step& step) {
    EXPECT_EQ(nw::last_present().kind, step.wide ? 2 : 3);
    EXPECT_EQ(centre(step.width), nw::argb(step.centre));
  });
  nw::finish();
}

TEST_F(Present, NoWindowPresentsNothing) {
  display_320(240);
  psx_present_frame();
  EXPECT_EQ(g_sdl_renderer, nullptr);
  EXPECT_EQ(ensure_sw_sdl_present(), -1);
}

// Pictures of 4 x 2 pixels of one colour.
std::vector<u32> pic(u32 c) { return std::vector<u32>(8, c); }
u32 avg(u32 a, u32 b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

TEST(Smooth60, ThirtyFpsContentGetsInBetweenFrames) {
  psx_smooth_60fps_set(1);
  smooth_60_reset();
  const u32 p1 = 0xFF102030, p2 = 0xFF405060, p3 = 0xFF7080A0;
  const u32 seq[] = {p1, p1, p2, p2, p3, p3};
  const u32 want[] = {p1, p1, avg(p1, p2), p2, avg(p2, p3), p3};
  for (int i = 0; i < 6; ++i) {
    std::vector<u32> px = pic(seq[i]);
    smooth_60_present(px.data(), 4, 2, true);
    EXPECT_EQ(px[5], want[i]) << "frame " << i;
  }
  // A cut from bright to black shows directly.
  const u32 bright = 0xFFF0F0F0, black = 0xFF000000;
  for (u32 c : {bright, bright}) {
    std::vector<u32> px = pic(c);
    smooth_60_present(px.data(), 4, 2, true);
  }
  std::vector<u32> cut = pic(black);
  smooth_60_present(cut.data(), 4, 2, true);
  EXPECT_EQ(cut[0], black);
  EXPECT_EQ(cut[7], black);
  // Not allowed, or switched off: untouched and forgotten.
  for (u32 c : {p1, p1}) {
    std::vector<u32> px = pic(c);
    smooth_60_present(px.data(), 4, 2, true);
  }
  std::vector<u32> px = pic(p2);
  smooth_60_present(px.data(), 4, 2, false);
  EXPECT_EQ(px[0], p2);
  EXPECT_FALSE(g_smooth60.valid);
  psx_smooth_60fps_set(0);
  smooth_60_present(px.data(), 4, 2, true);
  EXPECT_EQ(px[0], p2);
  smooth_60_present(nullptr, 4, 2, true);
}

TEST(Depth24, MovieStartBlanksTwoPicturesOncePerMovie) {
  host_startup_settings_reset();
  depth24_cutover_reset();
  const u64 unit = MDEC_CYCLES_10MS;
  psx_cycle_count = 1000 * unit;
  mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
  EXPECT_EQ(depth24_cutover_tick(1), 0);
  mdec_last_color_decode_cycle = static_cast<s64>(psx_cycle_count);  // the movie starts
  EXPECT_EQ(depth24_cutover_tick(1), 1);
  EXPECT_EQ(depth24_blank_countdown(), 2);

  GpuDisplayInfo info{};
  info.width = 320;
  info.height = 240;
  info.frame_height = 240;
  info.depth24 = 1;
  std::vector<u32> px(320 * 240, 0x12345678);
  int blanked = 0;
  for (int i = 0; i < 4; ++i) {
    const int before = depth24_blank_countdown();
    depth24_stage_scanout(&info, px.data(), 320);
    if (before > depth24_blank_countdown()) ++blanked;
  }
  EXPECT_EQ(blanked, 2);

  // Idle for 10 units, a second movie: not blanked again.
  psx_cycle_count += 10 * unit;
  depth24_cutover_tick(1);
  mdec_last_color_decode_cycle = static_cast<s64>(psx_cycle_count);
  depth24_cutover_tick(1);
  EXPECT_EQ(depth24_blank_countdown(), 0);
  // Idle for 31 units re-arms it.
  psx_cycle_count += 31 * unit;
  EXPECT_EQ(depth24_cutover_tick(1), 0);
  mdec_last_color_decode_cycle = static_cast<s64>(psx_cycle_count);
  depth24_cutover_tick(1);
  EXPECT_EQ(depth24_blank_countdown(), 2);
  // Leaving 24-bit mode forgets it.
  EXPECT_EQ(depth24_cutover_tick(0), 0);
  EXPECT_EQ(depth24_blank_countdown(), 0);
  mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
}

TEST(Depth24, TrailingMarginBlanksTheLastColumns) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
  gpu_write_gp1(0x05000000);
  u8* vram = reinterpret_cast<u8*>(gpu_get_vram());
  for (int i = 0; i < 2048 * 240; ++i) vram[i] = 0xC0;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.depth24, 1);
  host_startup_settings_reset();
  depth24_cutover_reset();
  gpu_depth24_upload_span_reset();
  struct Case {
    int margin, first_black;
  };
  const Case cases[] = {{8, 312}, {0, 320}, {64, 256}, {65, 256}, {-3, 320}};
  for (const Case& c : cases) {
    g_startup_settings.depth24_trailing_margin = c.margin;
    std::vector<u32> px(static_cast<size_t>(info.frame_height) * 320, 0);
    depth24_stage_scanout(&info, px.data(), 320);
    const u32* row = px.data() + static_cast<size_t>(info.top_offset) * 320;
    EXPECT_EQ(row[c.first_black - 1], 0xFFC0C0C0u) << c.margin;
    if (c.first_black < 320) {
      EXPECT_EQ(row[c.first_black], 0xFF000000u) << c.margin;
    }
    EXPECT_EQ(row[319], c.first_black < 320 ? 0xFF000000u : 0xFFC0C0C0u) << c.margin;
  }
  depth24_stage_scanout(&info, nullptr, 320);
  depth24_stage_scanout(nullptr, nullptr, 0);
  host_startup_settings_reset();
}

}  // namespace
