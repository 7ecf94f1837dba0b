// A picture under the OpenGL renderer for the picture commands' tests: a
// 320 x 240 15-bit display at (0, 0) holding a red fill, and native-wide
// drawing engaged on demand. The caller owns the GL session.
#pragma once
#include "core/bus.h"
#include "core/guest_memory_fixture.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_coherence.h"
#include "support/ws_test_model.h"

#include <gtest/gtest.h>

namespace gl_picture_case {

constexpr u32 kGateAddr = 0x80010000u;
constexpr u32 kGameplay = 7;

// A red 64 x 100 fill at (0, 0).
inline void red_fill() {
  for (u32 word : {0x020000FFu, 0u, (100u << 16) | 64u}) gpu_write_gp0(word);
}

// The OpenGL renderer over fresh guest memory with the display and the
// drawing area set and the fill drawn.
inline void start_display() {
  boot_guest_memory();
  testing::internal::CaptureStdout();
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  gl_restage_whole_vram();
  g_ws = ws_model_initial();
  ws_test_picture_320();
  red_fill();
  testing::internal::GetCapturedStdout();
}

// Gameplay state, full 2D and a 16:9 native-wide mode; the fill drawn again
// into the wide surface.
inline void engage_native_wide() {
  testing::internal::CaptureStdout();
  psx_write_word(kGateAddr, kGameplay);
  static const u32 gameplay = kGameplay;
  gpu_ws_set_gameplay_state_gate(kGateAddr, &gameplay, 1);
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  ws_nw_sync_target();
  red_fill();
  testing::internal::GetCapturedStdout();
}

// Back to the software renderer and the initial widescreen model.
inline void finish() {
  g_ws = ws_model_initial();
  testing::internal::CaptureStdout();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  testing::internal::GetCapturedStdout();
}

}  // namespace gl_picture_case
