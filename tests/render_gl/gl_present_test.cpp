// Present paths on a real driver (Mesa llvmpipe under SDL's offscreen
// driver): where the picture lands in windows of several sizes, what the
// pixels are, when a present is skipped, what the present ring records, the
// side-by-side stereo pair, the native-wide centre copy and the full
// invalidation when a 24-bit display ends.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "frontend/frame_pacing.h"
#include "frontend/host_osd.h"
#include "frontend/sdl_video.h"
#include "frontend/skarvo_overlay.h"
#include "gl_vram_fixture.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_wide_book.h"
#include "host/startup_settings.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_frame_blend.h"
#include "render_gl/gl_held_frame.h"
#include "render_gl/gl_osd.h"
#include "render_gl/gl_pass_journal.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/gl_wide.h"
#include "render_gl/openxr_bridge.h"
#include "core/cycles.h"
#include "core/interrupts.h"

namespace {

using gl_test::fill_both;
using gl_test::VramSession;

// What the swap would have shown: the back buffer just before it, row 0 at
// the top.
struct Shown {
  int swaps = 0;
  int w = 0, h = 0;
  std::vector<u8> rgb;
  std::array<int, 3> at(int x, int y_top) const {
    const u8* p = &rgb[(static_cast<size_t>(y_top) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
};
Shown s_shown;

// Rows (from the top) read at each swap; empty: all of them.
std::vector<int> s_rows_read;

void grab(int w, int h) {
  ++s_shown.swaps;
  s_shown.w = w, s_shown.h = h;
  if (s_rows_read.empty()) {
    gl_back_buffer_rgb(w, h, &s_shown.rgb);
    return;
  }
  s_shown.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int row : s_rows_read) {
    glReadPixels(0, h - 1 - row, w, 1, GL_RGB, GL_UNSIGNED_BYTE, &s_shown.rgb[static_cast<size_t>(row) * w * 3]);
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// A millisecond clock that moves one tick per reading.
u64 s_fake_ms = 0;
u64 ms_per_reading() { return ++s_fake_ms; }

// Watches the swaps for one test and leaves the presenter settings as found.
struct SwapWatch {
  SwapWatch() {
    s_shown = Shown{};
    g_gl_before_swap = grab;
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_fmv_filter(0);
  }
  ~SwapWatch() {
    g_gl_before_swap = nullptr;
    s_rows_read.clear();
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_post_gamma(1.0f);
  }
};

GlPresRecord last_record() {
  GlPresRecord r{};
  EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  return r;
}

void expect_viewport(const GlPresRecord& r, int x, int y, int w, int h, const char* what) {
  EXPECT_EQ(r.vp_x, x) << what;
  EXPECT_EQ(r.vp_y, y) << what;
  EXPECT_EQ(r.vp_w, w) << what;
  EXPECT_EQ(r.vp_h, h) << what;
}

// 15-bit colour from 5-bit channels, and the byte a channel shows.
u16 bgr(int r, int g, int b) { return static_cast<u16>(r | g << 5 | b << 10); }
int shown(int channel) { return channel << 3; }

// Loads the CPU copy into the GL surfaces.
void upload_all() {
  up_add_transfer(0, 0, 1024, 512);
  gl_renderer_flush_cpu_uploads();
}

TEST(GlPresentVram, PillarboxWithTheBezelOnlyInTheBars) {
  VramSession v(1, 2560, 1440);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  s_rows_read = {0, 720, 1439};
  fill_both(0, 0, 320, 240, bgr(31, 0, 0));
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(s_shown.swaps, 1);
  const GlPresRecord r = last_record();
  EXPECT_EQ(r.kind, kGlPresentVram);
  EXPECT_EQ(r.src_x, 0);
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.src_h, 240);
  expect_viewport(r, 320, 0, 1920, 1440, "4:3 in 2560 x 1440");
  EXPECT_EQ(r.centre_rgb[0], 0);  // probe off: no samples
  EXPECT_EQ(r.src_sampled, 0);
  const std::array<int, 3> black{0, 0, 0}, red{shown(31), 0, 0}, green{0, 255, 0};
  EXPECT_EQ(s_shown.at(319, 720), black);
  EXPECT_EQ(s_shown.at(320, 720), red);
  EXPECT_EQ(s_shown.at(2239, 720), red);
  EXPECT_EQ(s_shown.at(2240, 720), black);

  const u8 artwork[4] = {0, 255, 0, 255};
  ASSERT_EQ(gl_renderer_set_bezel(artwork, 1, 1), 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(s_shown.swaps, 1) << "nothing changed: skipped";
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(s_shown.swaps, 2);
  EXPECT_EQ(s_shown.at(0, 0), green);
  EXPECT_EQ(s_shown.at(319, 1439), green);
  EXPECT_EQ(s_shown.at(320, 720), red);
  EXPECT_EQ(s_shown.at(2239, 0), red);
  EXPECT_EQ(s_shown.at(2240, 720), green);
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
}

// A 320 x 240 area at 4x (1280 x 960, nearest): every output pixel is one
// word's colour << 3 exactly (gamma 1.0 is exact), words keep their order and
// each covers a block about four pixels wide and high; scanlines darken at
// 4x and change nothing at 1x.
TEST(GlPresentVram, NearestBlocksExactGammaAndScanlines) {
  VramSession v(1, 1280, 960);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  // Red and green hold the low five bits of x and y, blue the high bits.
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) v.at(v.cpu, x, y) = bgr(x & 31, y & 31, x >> 5);
  }
  upload_all();
  gl_renderer_set_post_gamma(1.004f);  // stored as exactly 1.0
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  ASSERT_EQ(s_shown.swaps, 1);
  const Shown flat = s_shown;
  for (int row : {0, 1, 2, 3, 401, 959}) {
    int last = -1, run = 0;
    for (int X = 0; X < 1280; ++X) {
      const std::array<int, 3> p = flat.at(X, row);
      ASSERT_EQ(p[0] % 8 + p[1] % 8 + p[2] % 8, 0) << "filtered or gamma-shifted at " << X << "," << row;
      const int vx = p[0] / 8 + 32 * (p[2] / 8);
      ASSERT_LE(std::abs(vx - X / 4), 1) << X;
      if (vx != last) {
        ASSERT_EQ(vx, last + 1) << "word skipped at " << X;
        if (last > 0) {
          EXPECT_TRUE(run >= 3 && run <= 5) << "block of " << run << " at " << X;
        }
        last = vx, run = 0;
      }
      ++run;
    }
    EXPECT_EQ(last, 319);
  }
  for (int X : {0, 5, 640, 1279}) {
    int last = -1;
    for (int Y = 0; Y < 960; ++Y) {
      const int vy = flat.at(X, Y)[1] / 8;
      if (vy != last) {
        ASSERT_EQ(vy, (last + 1) & 31) << "row skipped at " << Y;
        last = vy;
      }
    }
  }

  // Scanlines at 4x: some rows darker than the plain picture, none brighter.
  gl_renderer_set_scanlines(1, 1.0f);
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  ASSERT_EQ(s_shown.swaps, 2);
  int darker = 0;
  for (int Y = 0; Y < 960; ++Y) {
    const int plain = flat.at(1000, Y)[0], lit = s_shown.at(1000, Y)[0];
    EXPECT_LE(lit, plain) << Y;
    darker += lit < plain;
  }
  EXPECT_GT(darker, 480);
}

// At 1x scanlines do nothing.
TEST(GlPresentVram, ScanlinesDoNothingAtOneX) {
  VramSession v(1, 640, 480);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) v.at(v.cpu, x, y) = bgr((x * 3 + y) & 31, y & 31, 9);
  }
  upload_all();
  gl_renderer_present_vram(0, 0, 640, 480, 0, 1);
  const Shown plain = s_shown;
  gl_renderer_set_scanlines(1, 1.0f);
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 640, 480, 0, 1);
  ASSERT_EQ(s_shown.swaps, 2);
  EXPECT_EQ(s_shown.rgb, plain.rgb);
}

// Minified pictures (source pixels per window pixel above 1.25 at S >= 2)
// are resolved by area with linear sampling: a one-pixel checker turns grey.
// At 1x, or at exactly 1.25 (1280 source pixels into 1024), the checker stays
// black and white.
TEST(GlPresentVram, AreaResolveWhenMinifiedPastTheLimit) {
  struct Row {
    int scale, window_w, window_h;
    bool resolved;
  };
  for (const Row& r : {Row{2, 1280, 720, true}, Row{1, 1280, 720, false}, Row{2, 1024, 768, false},
                       Row{2, 1023, 767, true}}) {
    VramSession v(r.scale, r.window_w, r.window_h);
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(g_gl.scale, r.scale);
    SwapWatch watch;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) v.at(v.cpu, x, y) = (x + y) & 1 ? 0x7FFF : 0;
    }
    upload_all();
    gl_renderer_present_vram(0, 0, 640, 480, 0, 1);
    ASSERT_EQ(s_shown.swaps, 1);
    const GlPresRecord rec = last_record();
    int grey = 0, total = 0;
    for (int Y = rec.vp_y + 2; Y < rec.vp_y + rec.vp_h - 2; Y += 7) {
      for (int X = rec.vp_x + 2; X < rec.vp_x + rec.vp_w - 2; X += 5) {
        const int c = s_shown.at(X, s_shown.h - 1 - Y)[0];
        grey += c != 0 && c != shown(31);
        ++total;
      }
    }
    if (r.resolved) {
      EXPECT_GT(grey, total / 2) << r.scale << " " << r.window_w;
    } else {
      EXPECT_EQ(grey, 0) << r.scale << " " << r.window_w;
    }
  }
}

// CPU pictures: short frames keep the scale of 240 lines, crops keep the
// left columns, row 0 is the top.
TEST(GlPresentCpu, ShortFramesCropsAndOrientation) {
  gl_test::Session s(1600, 960);
  ASSERT_EQ(s.init(1), 1) << s.output();
  SwapWatch watch;
  struct Row {
    int w, h, crop;
    int vx, vy, vw, vh;
  };
  const Row rows[] = {
      {320, 176, 0, 160, 128, 1280, 704},  // short: 960 * 176 / 240
      {320, 191, 0, 160, 98, 1280, 764},   // last short height
      {320, 192, 0, 160, 0, 1280, 960},    // first full height
      {320, 1, 0, 160, 478, 1280, 4},
      {320, 240, 160, 160, 0, 640, 960},   // left half
      {320, 240, 320, 160, 0, 1280, 960},  // crop = width: no crop
      {320, 240, 1, 160, 0, 4, 960},
  };
  for (const Row& r : rows) {
    // Top half red, bottom half blue; left half green over the red.
    std::vector<u32> px(static_cast<size_t>(r.w) * r.h);
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        u32 c = y < (r.h + 1) / 2 ? 0xFFFF0000u : 0xFF0000FFu;
        if (x < r.w / 2 && y < (r.h + 1) / 2) c = 0xFF00FF00u;
        px[static_cast<size_t>(y) * r.w + x] = c;
      }
    }
    const int swaps = s_shown.swaps;
    gl_renderer_present(px.data(), r.w, r.h, 0, 1, r.crop);
    ASSERT_EQ(s_shown.swaps, swaps + 1);
    const GlPresRecord rec = last_record();
    EXPECT_EQ(rec.kind, kGlPresentCpu);
    EXPECT_EQ(rec.src_w, r.w);
    EXPECT_EQ(rec.src_h, r.h);
    expect_viewport(rec, r.vx, r.vy, r.vw, r.vh, "cpu frame");
    const int top = 960 - r.vy - r.vh;  // first picture row from the top
    EXPECT_EQ(s_shown.at(r.vx + 1, top)[1], 255) << r.h << " top left is green";
    if (r.vy > 0) {
      EXPECT_EQ(s_shown.at(r.vx + 1, top - 1)[1], 0) << r.h << " letterbox";
    }
    EXPECT_EQ(s_shown.at(r.vx - 1, top)[1], 0) << "pillarbox";
    if (r.h > 1) {
      EXPECT_EQ(s_shown.at(r.vx + 1, top + r.vh - 1)[2], 255) << r.h << " bottom is blue";
    }
    if (r.crop == 160) {
      EXPECT_EQ(s_shown.at(r.vx + r.vw - 1, top)[1], 255) << "the crop shows the left columns only";
      EXPECT_EQ(s_shown.at(r.vx + r.vw + 1, top)[0], 0) << "right of the crop is black";
    }
  }
  // An empty frame still presents (black picture).
  gl_renderer_present(nullptr, 0, 0, 0, 1, 0);
  EXPECT_EQ(last_record().kind, kGlPresentCpu);
}

// Movie filters change only 24-bit frames: nearest keeps hard edges, the
// filtered modes blend a two-colour edge.
TEST(GlPresentCpu, MovieFiltersApplyToTwentyFourBitFramesOnly) {
  gl_test::Session s(1280, 960);
  ASSERT_EQ(s.init(1), 1) << s.output();
  SwapWatch watch;
  std::vector<u32> px(64 * 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) px[static_cast<size_t>(y) * 64 + x] = x < 32 ? 0xFF000000u : 0xFFFFFFFFu;
  }
  // Pixels between black and white across the edge at x 640 (20 per texel).
  const auto edge_pixels = [&](int filter, int depth24) {
    gl_renderer_set_fmv_filter(filter);
    gl_renderer_present(px.data(), 64, 48, depth24, 1, 0);
    int mid = 0;
    for (int X = 600; X < 680; ++X) {
      const int c = s_shown.at(X, 480)[0];
      mid += c > 8 && c < 247;
    }
    return mid;
  };
  const int nearest = edge_pixels(0, 1), bilinear = edge_pixels(1, 1), sharp = edge_pixels(2, 1),
            bicubic = edge_pixels(3, 1), not_movie = edge_pixels(3, 0);
  EXPECT_EQ(nearest, 0);
  EXPECT_GE(bilinear, 10);
  EXPECT_LT(sharp, bilinear) << "sharp bilinear keeps the edge narrower";
  EXPECT_GE(bicubic, 10);
  EXPECT_EQ(not_movie, 0);
  gl_renderer_set_fmv_filter(9);  // ignored
  gl_renderer_set_fmv_filter(0);
}

// The skip rule: the same VRAM rectangle with nothing new in it is not
// presented again, unless something else needs the window.
TEST(GlPresentSkip, UnchangedRectanglesAreSkippedUntilSomethingNeedsAPresent) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  gl_renderer_present_probe_reset();
  const auto present_a = [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); };
  struct Step {
    const char* what;
    void (*before)();
    int x, y, w, h;
    bool presented;
  };
  const Step steps[] = {
      {"first", [] {}, 0, 0, 320, 240, true},
      {"again", [] {}, 0, 0, 320, 240, false},
      {"write outside", [] { fill_both(400, 0, 16, 16, 0x1234); }, 0, 0, 320, 240, false},
      {"write in the last tile", [] { fill_both(319, 239, 1, 1, 0x1234); }, 0, 0, 320, 240, true},
      {"write just past it", [] { fill_both(320, 240, 1, 1, 0x1234); }, 0, 0, 320, 240, false},
      {"another rectangle", [] {}, 0, 0, 320, 224, true},
      {"back", [] {}, 0, 0, 320, 240, true},
      {"blank between", [] { gl_renderer_present_blank(); }, 0, 0, 320, 240, true},
      {"gamma change", [] { gl_renderer_set_post_gamma(1.2f); }, 0, 0, 320, 240, true},
      {"second after gamma", [] {}, 0, 0, 320, 240, true},
      {"third after gamma", [] {}, 0, 0, 320, 240, false},
  };
  for (const Step& st : steps) {
    st.before();
    const int swaps = s_shown.swaps;
    gl_renderer_present_vram(st.x, st.y, st.w, st.h, 0, 0);
    const bool blank = std::string(st.what) == "blank between";
    EXPECT_EQ(s_shown.swaps - swaps, st.presented ? 1 : 0) << st.what;
    if (blank) {
      EXPECT_EQ(last_record().kind, kGlPresentVram);
    }
  }

  // After an invalidation the next eight are made, the ninth is skipped.
  gl_renderer_invalidate_present();
  u64 skipped = 0, presents = 0;
  gl_renderer_present_probe_take(&skipped, &presents, nullptr, nullptr);
  for (int i = 0; i < 9; ++i) present_a();
  s32 countdown = -1;
  gl_renderer_present_probe_take(&skipped, &presents, nullptr, &countdown);
  EXPECT_EQ(presents, 8u);
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(countdown, 0);

  // The display's vsync pacing forces presents.
  {
    const HostStartupSettings saved = g_startup_settings;
    const FrameCadence cadence = g_frame_cadence;
    g_startup_settings.vsync = 1;
    g_startup_settings.frame_interpolation = 0;
    g_frame_cadence.pacer_period_ms = 1000.0 / 60.0;
    g_frame_cadence.guest_period_ms = 1000.0 / 60.0;
    g_frame_cadence.host_refresh_hz = 60.0;
    gl_test::ScopedEnv trust("PSX_TRUST_DRIVER_VSYNC", "1");
    if (psx_present_vsync_owns_cadence()) {
      const int swaps = s_shown.swaps;
      present_a();
      EXPECT_EQ(s_shown.swaps, swaps + 1) << "vsync cadence";
    }
    g_startup_settings = saved;
    g_frame_cadence = cadence;
  }
  // So does an on-screen message, and the present that erases it; then
  // presents are skipped again.
  // The message's clock is a fake one, so a loaded machine cannot let it
  // expire before it is shown.
  static u32 s_fake_ms = 1000;
  psx_sdl_set_tick_source([] { return s_fake_ms; });
  present_a();
  const int swaps = s_shown.swaps;
  host_osd_push("saved", 40);
  present_a();
  EXPECT_EQ(s_shown.swaps, swaps + 1) << "message shown";
  s_fake_ms += 40;
  present_a();
  EXPECT_EQ(s_shown.swaps, swaps + 2) << "message erased";
  present_a();
  EXPECT_EQ(s_shown.swaps, swaps + 2) << "nothing left to show";
  psx_sdl_set_tick_source(nullptr);

  // And so does Escape asking for the pause menu: on this still picture the
  // menu opens at the very next present, whose swap runs it (closed here by
  // a second Escape once it is open).
  struct Watch {
    bool opened = false;
  } watch_menu;
  SDL_Thread* closer = SDL_CreateThread(
      [](void* w) -> int {
        for (int i = 0; i < 1000 && !skarvo_overlay_is_open(); ++i) SDL_Delay(2);
        static_cast<Watch*>(w)->opened = skarvo_overlay_is_open() != 0;
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_ESCAPE;
        SDL_PushEvent(&e);
        return 0;
      },
      "closer", &watch_menu);
  SDL_Event escape{};
  escape.type = SDL_KEYDOWN;
  escape.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&escape);
  present_a();
  SDL_WaitThread(closer, nullptr);
  EXPECT_TRUE(watch_menu.opened) << "the menu opened at the first present after Escape";
  EXPECT_EQ(s_shown.swaps, swaps + 3);
  EXPECT_EQ(skarvo_overlay_is_open(), 0);
  present_a();
  EXPECT_EQ(s_shown.swaps, swaps + 3) << "nothing left to show";
}

// Ring records carry kind, source and viewport; with the probe on, the
// window centre, the source texel and the GL error.
TEST(GlPresentRing, RecordsAndProbeSamples) {
  VramSession v(2, 640, 480);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  fill_both(0, 0, 320, 240, bgr(4, 20, 31));
  gl_test::ScopedEnv probe("PSX_GL_PRESENT_PROBE", "1");
  pres_probe_forget();
  const u64 before = gl_renderer_pres_total();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_blank();
  ASSERT_EQ(gl_renderer_pres_total(), before + 2);
  GlPresRecord vram{}, blank{};
  ASSERT_EQ(gl_renderer_pres_get(before, &vram), 1);
  ASSERT_EQ(gl_renderer_pres_get(before + 1, &blank), 1);
  EXPECT_EQ(vram.kind, kGlPresentVram);
  expect_viewport(vram, 0, 0, 640, 480, "vram");
  EXPECT_EQ(vram.src_sampled, 1);
  EXPECT_EQ(vram.src_rgb[0], shown(4));
  EXPECT_EQ(vram.src_rgb[1], shown(20));
  EXPECT_EQ(vram.src_rgb[2], shown(31));
  EXPECT_EQ(vram.centre_rgb[0], shown(4));
  EXPECT_EQ(vram.centre_rgb[2], shown(31));
  EXPECT_EQ(vram.gl_error, 0);
  EXPECT_EQ(blank.kind, kGlPresentBlank);
  expect_viewport(blank, 0, 0, 640, 480, "blank");
  EXPECT_EQ(blank.src_w, 0);
  EXPECT_EQ(blank.src_sampled, 0);
  EXPECT_EQ(blank.centre_rgb[2], 0);
  // Without the headset's native-surface mode no present leaves a native frame.
  EXPECT_EQ(openxr_native_pending(), 0u);
  EXPECT_EQ(s_shown.at(320, 240), (std::array<int, 3>{0, 0, 0}));
  pres_probe_forget();
}

// Backdrop diagnostics are published at every VRAM present, skipped or not.
TEST(GlPresentDiag, BackdropCountsPublishedPerFrame) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // starts the frame's counts
  g_gl_wide_stats.stretched_draws += 2;
  gl_backdrop_stretch_prims(3);
  gl_backdrop_stretch_prims(2);
  gl_renderer_invalidate_present();
  g_gl.wide_width = 432, g_gl.wide_margin = 56;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(g_bdg_applied, 2);
  EXPECT_EQ(g_bdg_prims, 5);
  EXPECT_EQ(g_bdg_clearx, -999999);
  EXPECT_EQ(g_bdg_cur, 0);
  EXPECT_EQ(g_bdg_w, 432);
  EXPECT_EQ(g_bdg_off, 56);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // skipped, still published
  EXPECT_EQ(g_bdg_applied, 0);
  EXPECT_EQ(g_bdg_prims, 0);
  g_gl.wide_width = 0, g_gl.wide_margin = 0;
}

// Two eyes of different colours, published fresh, shown side by side at
// twice the aspect's width; stale or unselected pairs present normally.
TEST(GlPresentStereo, FreshPairsAreShownSideBySide) {
  VramSession v(2, 1280, 480);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  gl_renderer_stereo_reset();
  fill_both(0, 0, 320, 240, bgr(0, 31, 0));
  const auto eye = [](int which, u16 colour) {
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    fill_both(0, 0, 320, 240, colour);
    ASSERT_EQ(gl_renderer_stereo_end(which, 1), 1);
  };
  eye(0, bgr(31, 0, 0));
  eye(1, bgr(0, 0, 31));
  const u32 saved_vblank = g_psx_vblank_cycles;
  const u64 saved_cycles = psx_cycle_count;
  g_psx_vblank_cycles = 1000;
  psx_cycle_count = 50000;
  ASSERT_EQ(gl_renderer_stereo_publish(7, 40000, nullptr), 1);
  const std::array<int, 3> red{shown(31), 0, 0}, blue{0, 0, shown(31)}, green{0, shown(31), 0};

  // Presentation not selected: the VRAM picture (green).
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(last_record().kind, kGlPresentVram);
  EXPECT_EQ(s_shown.at(640, 240), green);

  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  const GlPresRecord r = last_record();
  EXPECT_EQ(r.kind, kGlPresentStereo);
  EXPECT_EQ(r.src_w, 320);
  expect_viewport(r, 0, 0, 1280, 480, "8:3 in 1280 x 480");
  EXPECT_EQ(s_shown.at(10, 240), red);
  EXPECT_EQ(s_shown.at(639, 240), red);
  EXPECT_EQ(s_shown.at(640, 240), blue);
  EXPECT_EQ(s_shown.at(1279, 240), blue);
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.stereo_presents, 1u);
  EXPECT_EQ(g_gl.last_present_kind, kGlPresentStereo);

  struct Row {
    const char* what;
    u64 now;
    int w;
    int kind;
  };
  for (const Row& row : {Row{"24 frames old", 40000 + 24 * 1000, 320, kGlPresentStereo},
                         Row{"25 frames old", 40000 + 24 * 1000 + 1, 320, kGlPresentVram},
                         Row{"other rectangle", 50000, 256, kGlPresentVram},
                         Row{"before the stamp", 39999, 320, kGlPresentVram}}) {
    psx_cycle_count = row.now;
    gl_renderer_invalidate_present();
    // Invalidation forgets the pair: publish it again.
    eye(0, bgr(31, 0, 0));
    eye(1, bgr(0, 0, 31));
    ASSERT_EQ(gl_renderer_stereo_publish(8, 40000, nullptr), 1);
    gl_renderer_present_vram(0, 0, row.w, 240, 0, 0);
    EXPECT_EQ(last_record().kind, row.kind) << row.what;
  }
  g_psx_vblank_cycles = saved_vblank;
  psx_cycle_count = saved_cycles;
  gl_renderer_stereo_reset();
}

// A native-wide surface: the 4:3 centre comes from the high-resolution
// surface, the margins from the surface itself; unchanged frames skip.
TEST(GlPresentWide, CentreCopiedMarginsKeptAndSkips) {
  VramSession v(2, 1280, 720);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no native-wide width";
  const int s = g_gl.scale, ww = 432, margin = 56;
  g_gl.wide_width = ww, g_gl.wide_margin = margin;
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no surface for display x 0";
  GLuint tex = gl_make_texture(GL_RGBA8, ww * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
  GLuint fbo = 0;
  glx::GenFramebuffers(1, &fbo);
  glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glx::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);  // margins: blue
  glClear(GL_COLOR_BUFFER_BIT);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  g_gl.wide_keys[1] = 0, g_gl.wide_tex[1] = tex, g_gl.wide_fbo[1] = fbo;
  gr_wide_book_take(&g_gl.wide_book, 1);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "a surface never drawn";
  gr_wide_book_note_draw(&g_gl.wide_book, 1, 0, 239);  // drawn this frame
  fill_both(0, 0, 320, 240, bgr(31, 0, 0));
  gl_renderer_set_display_aspect(16, 9);

  EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 0) << "another display x";
  ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  ASSERT_EQ(s_shown.swaps, 1);
  const GlPresRecord r = last_record();
  EXPECT_EQ(r.kind, kGlPresentWide);
  EXPECT_EQ(r.src_w, ww);
  EXPECT_EQ(r.src_h, 240);
  expect_viewport(r, 0, 0, 1280, 720, "16:9");
  // Surface column c shows picture x = c * 1280 / 432.
  const std::array<int, 3> red{shown(31), 0, 0}, blue{0, 0, 255};
  EXPECT_EQ(s_shown.at(1280 * (margin - 1) / ww, 360), blue);
  EXPECT_EQ(s_shown.at(1280 * (margin + 1) / ww, 360), red);
  EXPECT_EQ(s_shown.at(1280 * (ww - margin - 1) / ww, 360), red);
  EXPECT_EQ(s_shown.at(1280 * (ww - margin + 1) / ww, 360), blue);

  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_EQ(s_shown.swaps, 1) << "unchanged: skipped";
  fill_both(1000, 300, 4, 4, 0x1234);  // outside the rows shown
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_EQ(s_shown.swaps, 1) << "rows 300.. are not shown";
  fill_both(1000, 200, 4, 4, 0x1234);  // any column of a shown row counts
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_EQ(s_shown.swaps, 2);

  // Without the fast path the centre is not copied: the surface as it is.
  glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_renderer_set_wide_fast(0);
  gl_renderer_invalidate_present();
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_EQ(s_shown.at(640, 360), blue);
  gl_renderer_set_wide_fast(1);

  // A display start shaken by 8 shows the same surface moved left by 8
  // columns; the columns moved in from beyond it are black. Frame
  // interpolation presents its blended frames moved the same way (on a clock
  // that moves a millisecond per reading, so that it never waits).
  u64 (*const real_counter)(void) = g_interp_counter;
  u64 (*const real_frequency)(void) = g_interp_frequency;
  g_interp_counter = ms_per_reading;
  g_interp_frequency = [] { return u64{1000}; };
  for (const int interpolated : {0, 1}) {
    SCOPED_TRACE(interpolated ? "frame interpolation on" : "frame interpolation off");
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(interpolated, 0, 60.0, 60.0, 60.0);
    testing::internal::GetCapturedStdout();
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_invalidate_present();
    const int swaps = s_shown.swaps;
    ASSERT_EQ(gl_renderer_present_wide_fbo(8, 0, 240, 0), 1);
    ASSERT_GT(s_shown.swaps, swaps);
    EXPECT_EQ(g_gl_blend.captures > 0, interpolated == 1);
    if (!interpolated) {
      EXPECT_EQ(last_record().src_x, 8);
    }
    // The frame held for a pause is shown again as it was.
    for (const bool held : {false, true}) {
      SCOPED_TRACE(held ? "the held frame shown again" : "the present");
      if (held) {
        ASSERT_EQ(gl_renderer_present_hold_last(), 1);
      }
      EXPECT_EQ(s_shown.at(1280 * (margin - 9) / ww, 360), blue);
      EXPECT_EQ(s_shown.at(1280 * (margin - 7) / ww, 360), red);
      EXPECT_EQ(s_shown.at(1279, 360), (std::array<int, 3>{0, 0, 0}));
    }
  }
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(0, 0, 60.0, 60.0, 60.0);
  testing::internal::GetCapturedStdout();
  g_interp_counter = real_counter;
  g_interp_frequency = real_frequency;
  // Shown the frame before and untouched: still current; two frames on
  // without a draw, or after a state load, it is not presented.
  gr_wide_frame_end();
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  gr_wide_frame_end();
  gr_wide_frame_end();
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "neither drawn nor shown the frame before";
  gr_wide_book_note_draw(&g_gl.wide_book, 1, 256, 495);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "drawn this frame only in the buffer below";
  gr_wide_book_note_draw(&g_gl.wide_book, 1, 0, 239);
  gr_wide_invalidate();
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "drawn before a state load";

  g_gl.wide_keys[1] = -1, g_gl.wide_tex[1] = 0, g_gl.wide_fbo[1] = 0;
  g_gl.wide_width = g_gl.wide_margin = 0;
  glx::DeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
}

// Leaving a 24-bit display forgets everything the presenter kept: the next
// eight presents are made, and a published stereo pair is gone.
TEST(GlPresentInvalidate, LeavingTwentyFourBitDisplayInvalidatesInFull) {
  VramSession v(1);
  ASSERT_TRUE(v.ok);
  SwapWatch watch;
  gpu_init();
  sw_renderer_init(v.cpu.data());  // the GPU reset bound its own VRAM
  gpu_write_gp1(0x08000001);  // 320 wide, 15-bit
  gpu_write_gp1(0x05000000);
  gpu_write_gp1(0x07000000 | 16 | 256 << 10);
  depth24_upload_policy();
  gl_renderer_stereo_reset();
  for (int which = 0; which < 2; ++which) {
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 1);
    ASSERT_EQ(gl_renderer_stereo_end(which, 1), 1);
  }
  ASSERT_EQ(gl_renderer_stereo_publish(1, 0, nullptr), 1);
  for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(g_gl_draw_stats.present_countdown, 0);
  ASSERT_EQ(g_gl.last_present_kind, kGlPresentVram);
  gpu_write_gp1(0x08000011);  // a movie starts
  depth24_upload_policy();
  ASSERT_EQ(g_gl.depth24, 1);
  gpu_write_gp1(0x08000001);  // and ends
  depth24_upload_policy();
  EXPECT_EQ(g_gl.depth24, 0);
  EXPECT_EQ(g_gl.last_present_kind, -1);
  EXPECT_EQ(g_gl_draw_stats.present_countdown, 8);
  EXPECT_EQ(gl_renderer_present_rect_dirty(1008, 496, 16, 16), 1);
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.published, 0u);
  EXPECT_EQ(d.building_stage, 0u);
  const int swaps = s_shown.swaps;
  for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(s_shown.swaps, swaps + 8);
  gl_renderer_stereo_reset();
}

}  // namespace
