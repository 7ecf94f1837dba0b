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
#include "gpu/gpu_state.h"
#include "gpu/gr_wide_book.h"

namespace native_wide_case {

// GP0 colours whose 5-bit channels (3) read back alike from both renderers
// (widened by replication or by a shift).
constexpr u32 kBlue = 0x180000, kRed = 0x000018, kGreen = 0x001800;
constexpr int kWide169 = 426, kWide219 = 560;  // 320 plus both margins

inline u32 argb(u32 bgr) {
  return 0xFF000000u | (bgr & 0xF8) << 16 | (bgr & 0xF800) | (bgr & 0xF80000) >> 16;
}

// Fresh model, full 2D, 16:9 native-wide, the display on at (0, 0), no
// display start remembered from before.
inline void start() {
  g_ws = ws_model_initial();
  g_display_start_count = 0;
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

// The draw environment set to the buffer at (0, 0) and the buffer filled
// (a primitive, so it reaches the wide surface).
inline void fill_buffer(u32 bgr) {
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
  for (u32 w : {0x60000000u | bgr, 0u, (240u << 16) | 320u}) gpu_write_gp0(w);
}

// One game frame: with a colour, the buffer filled (while the display still
// starts where the frame before left it); then, as at a vertical blank, the
// display start moved to x and the present.
inline void game_frame(int x, u32 bgr) {
  if (bgr) fill_buffer(bgr);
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
// The wide picture drawn, then redrawn by ten native 4:3 frames before it
// was ever shown wide.
inline void drawn_then_native_43() {
  fill_buffer(kBlue);
  native_43_ten_frames();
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
    {"drawn, then redrawn by native 4:3 frames before it was shown: the 4:3 picture", drawn_then_native_43, 0,
     false, 320, kRed},
    {"after a state load, not yet drawn: the loaded 4:3 picture", state_load, 0, false, 320, kGreen},
    {"drawn after the load", nullptr, kBlue, true, kWide219, kBlue},
};

inline PresentRingRecord last_present() {
  PresentRingRecord r{};
  EXPECT_EQ(present_ring_get(present_ring_total() - 1, &r), 1);
  return r;
}

// How a game paces its pictures: the buffers it draws into (one buffer is
// the same position twice), the vertical blanks each picture is shown for,
// a picture that misses its vertical blank every ten, and a shake of the
// display start (through 0, 2, .. 10, or 0, -2, .. -10, which wraps left of
// x = 0 to 1022 .. 1014) while the buffers stay put.
struct Pacing {
  const char* what;
  int x[2], y[2];
  int vblanks;      // 1 at 60 pictures a second, 2 at 30, 3 at 20
  bool late;        // the picture drawn at 10k + 4 is shown from 10k + 6
  int shake_step;   // 0 none, 2 to the right, -2 to the left
  int frames;
  // Presents before it may show 4:3 (and, when wide, must still show the
  // picture). A pacing judged from its first present goes on from the
  // picture the one before left; the others start the game afresh, and no
  // picture exists before the first the game draws and flips to.
  int first_judged;
  int shake_phase = 0;  // frames the shake is ahead: 1 shakes the very first start
};

inline const Pacing kPacings[] = {
    {"one buffer drawn and shown each frame, shaken", {0, 0}, {0, 0}, 1, false, 2, 60, 0},
    {"buffers above each other, each shown the frame after it is drawn, shaken", {0, 0}, {0, 240}, 1, false,
     2, 60, 0},
    {"buffers side by side, shaken from the first frame", {0, 320}, {0, 0}, 1, false, 2, 40, 2},
    {"30 fps drawing right after the flip, buffers above each other", {0, 0}, {0, 240}, 2, false, 0, 40, 4},
    {"30 fps drawing right after the flip, buffers side by side", {0, 320}, {0, 0}, 2, false, 0, 40, 2},
    {"20 fps drawing right after the flip, buffers above each other", {0, 0}, {0, 240}, 3, false, 0, 42, 6},
    {"20 fps drawing right after the flip, buffers side by side", {0, 320}, {0, 0}, 3, false, 0, 42, 3},
    {"buffers side by side, a vertical blank missed every ten frames", {0, 320}, {0, 0}, 1, true, 0, 40, 2},
    {"buffers side by side, shaken into the neighbour never shown from the first frame", {0, 320}, {0, 0}, 1,
     false, 2, 40, 2, 1},
    {"buffers side by side, shaken left of x = 0 from the first frame", {0, 320}, {0, 0}, 1, false, -2, 40, 2, 1},
    {"buffers above each other, shaken left of x = 0", {0, 0}, {0, 240}, 1, false, -2, 60, 0},
};

// What a present showed: the frame, the display start (wrapped as GP1(05)
// keeps it), how far the shake moved it from its buffer, and whether the
// frame is judged (before that a 4:3 picture may stand).
struct Shown {
  int frame, x, y, shake;
  bool judged;
};

// Each pacing played as a game plays it: at a picture's vertical blank the
// display is flipped to the buffer drawn last, the other buffer is drawn
// (the draw environment set, the buffer filled), then the present.
// check(shown) judges each present from the pacing's first judged one.
template <class Check>
void shake(Check check) {
  for (const Pacing& p : kPacings) {
    SCOPED_TRACE(p.what);
    // The game starts at this pacing, out of a native 4:3 menu, with none of
    // its buffers shown before.
    if (p.first_judged > 0) {
      native_43_ten_frames();
      g_display_start_count = 0;
    }
    int front = 0;
    bool drawn = false;
    for (int f = 0; f < p.frames; ++f) {
      const bool picture = f % p.vblanks == 0 && !(p.late && f % 10 == 5);
      if (picture && drawn) front = 1 - front;
      const int shake = ((f + p.shake_phase) % 6) * p.shake_step;
      const Shown shown{f, (p.x[front] + shake) & 0x3FF, p.y[front], shake, f >= p.first_judged};
      gpu_write_gp1(0x05000000u | static_cast<u32>(shown.x) | static_cast<u32>(shown.y) << 10);
      if (picture) {
        drawn = true;
        const u32 left = static_cast<u32>(p.x[1 - front]), top = static_cast<u32>(p.y[1 - front]);
        gpu_write_gp0(0xE3000000u | top << 10 | left);
        gpu_write_gp0(0xE4000000u | (top + 239u) << 10 | (left + 319u));
        for (u32 w : {0x60000000u | kBlue, top << 16 | left, (240u << 16) | 320u}) gpu_write_gp0(w);
      }
      psx_present_frame();
      check(shown);
    }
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
