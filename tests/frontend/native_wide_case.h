// A native-wide game for the present tests: full 2D at 16:9 on a 320 x 240
// display, each game frame setting its display start and draw environment
// and filling its buffer at (0, 0); and the steps that change the picture
// under it (a screen shake, a new width, a native 4:3 period, a state load).
#pragma once
#include <gtest/gtest.h>

#include "frontend/present.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "host/present_ring.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_wide_book.h"

namespace native_wide_case {

// GP0 colours whose 5-bit channels (3) read back alike from both renderers
// (widened by replication or by a shift).
constexpr u32 kBlue = 0x180000, kRed = 0x000018, kGreen = 0x001800;
constexpr int kWide169 = 426, kWide219 = 560;  // 320 plus both margins

inline u32 argb(u32 bgr) {
  return 0xFF000000u | (bgr & 0xF8) << 16 | (bgr & 0xF800) | (bgr & 0xF80000) >> 16;
}

// Fresh model, full 2D, 16:9 native-wide, the display on at (0, 0).
inline void start() {
  g_ws = ws_model_initial();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_write_gp1(0x03000000u);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x07000000u | 16 | (16u + 240u) << 10);
}

inline void finish() {
  gpu_ws_set_full_2d(0);
  g_ws = ws_model_initial();
}

// One game frame: with a colour, the draw environment set (while the
// display still starts where the frame before left it) and the buffer
// filled (a primitive, so it reaches the wide surface); then, as at a
// vertical blank, the display start moved to x and the present.
inline void game_frame(int x, u32 bgr) {
  if (bgr) {
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    for (u32 w : {0x60000000u | bgr, 0u, (240u << 16) | 320u}) gpu_write_gp0(w);
  }
  gpu_write_gp1(0x05000000u | static_cast<u32>(x));
  psx_present_frame();
}

// The steps after a shake, each presented once: wide is the picture asked
// to be the wide one, colour the one the centre shows (never black, never
// the one from before the change).
struct Step {
  const char* what;
  void (*change)();
  u32 draw;  // colour drawn this frame; 0 none
  bool wide;
  int width;
  u32 centre;
};

inline void to_21_9() { gpu_ws_configure(21, 9, 0, 0, 2); }
inline void native_43_ten_frames() {
  gpu_ws_set_full_2d(0);
  for (int i = 0; i < 10; ++i) game_frame(0, kRed);
  gpu_ws_set_full_2d(1);
}
// The loaded VRAM arrives as a CPU transfer: it never reaches the wide
// surfaces, which still hold the picture from before the load.
inline void state_load() {
  gr_wide_invalidate();
  for (u32 w : {0xA0000000u, 0u, (240u << 16) | 320u}) gpu_write_gp0(w);
  const u32 green15 = 3u << 5;
  for (int i = 0; i < 320 * 240 / 2; ++i) gpu_write_gp0(green15 | green15 << 16);
}

inline const Step kSteps[] = {
    {"a new width, not yet drawn: the 4:3 picture", to_21_9, 0, false, 320, kBlue},
    {"the new width drawn", nullptr, kBlue, true, kWide219, kBlue},
    {"after ten native 4:3 frames, not yet drawn: the 4:3 picture", native_43_ten_frames, 0, false, 320, kRed},
    {"wide again, drawn", nullptr, kRed, true, kWide219, kRed},
    {"untouched the frame after: still the wide picture", nullptr, 0, true, kWide219, kRed},
    {"after a state load, not yet drawn: the loaded 4:3 picture", state_load, 0, false, 320, kGreen},
    {"drawn after the load", nullptr, kBlue, true, kWide219, kBlue},
};

inline PresentRingRecord last_present() {
  PresentRingRecord r{};
  EXPECT_EQ(present_ring_get(present_ring_total() - 1, &r), 1);
  return r;
}

// A double-buffered game frame as most games run it: the display moved to
// the buffer drawn the frame before (rows `shown_y`, start x), the other
// buffer (rows 240 - shown_y) drawn, then the present.
inline void double_buffered_frame(int x, int shown_y) {
  gpu_write_gp1(0x05000000u | static_cast<u32>(x) | static_cast<u32>(shown_y) << 10);
  const u32 top = 240u - static_cast<u32>(shown_y);
  gpu_write_gp0(0xE3000000u | top << 10);
  gpu_write_gp0(0xE4000000u | (top + 239u) << 10 | 319u);
  for (u32 w : {0x60000000u | kBlue, top << 16, (240u << 16) | 320u}) gpu_write_gp0(w);
  psx_present_frame();
}

// Sixty frames with the display start jittered through 0, 2, .. 10 while
// the buffers stay at x 0: one buffer drawn and shown each frame, then two
// buffers at y 0 and 240, each shown the frame after it is drawn.
// check(frame, x, shown_y) judges each present.
template <class Check>
void shake(Check check) {
  for (int f = 0; f < 60; ++f) {
    const int x = (f % 6) * 2;
    game_frame(x, kBlue);
    check(f, x, 0);
  }
  for (int f = 0; f < 60; ++f) {
    const int x = (f % 6) * 2, shown_y = f % 2 ? 240 : 0;
    double_buffered_frame(x, shown_y);
    check(f, x, shown_y);
  }
  gpu_write_gp1(0x05000000u);
}

// Each step taken and presented once: the record says whether the wide
// picture was shown, a 4:3 picture shows the current centre; check(step)
// judges what the renderer presented.
template <class Check>
void take_steps(Check check) {
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    if (step.change) step.change();
    game_frame(0, step.draw);
    const PresentRingRecord r = last_present();
    EXPECT_EQ(r.wide_fallback, step.wide ? 0 : 1);
    EXPECT_EQ(r.output_width, step.width);
    if (!step.wide) {
      EXPECT_EQ(g_present_pixels[static_cast<size_t>(120) * 320 + 160], argb(step.centre));
    }
    check(step);
  }
}

}  // namespace native_wide_case
