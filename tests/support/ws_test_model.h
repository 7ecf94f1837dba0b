// The widescreen model set up for the site-hook tests: a fresh model, a
// 320-wide 15-bit display and a gameplay gate word in guest RAM, so the
// margin M comes from the real model (53 at 16:9).
#pragma once
#include "core/bus.h"
#include "frontend/frontend_hooks.h"
#include "geometry/session_geometry_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"

constexpr u32 kWsTestGateAddr = 0x80010000u;
constexpr u32 kWsTestGameplay = 7;

// A fresh model without scene predicates.
inline void ws_test_reset_model() {
  g_ws = ws_model_initial();
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_mod_set_world_scene_predicate(nullptr);
  psx_mod_set_retained_scene_predicate(nullptr);
}
// Guest memory must be up. Host frame 5000, the display on, 320 wide,
// 15-bit, at (0, 0), and the gameplay word written.
inline void ws_test_display_up() {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  s_frame_count = 5000;
  gpu_init();
  ws_test_reset_model();
  gpu_write_gp1(0x03000000u);  // display on
  gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
  gpu_write_gp1(0x05000000u);  // display start (0, 0)
  psx_write_word(kWsTestGateAddr, kWsTestGameplay);
}
// A 320 x 240 15-bit picture at (0, 0), on, with the drawing area on it: the
// native-wide target's display buffer.
inline void ws_test_picture_320() {
  gpu_write_gp1(0x03000000u);  // display on
  gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
  gpu_write_gp1(0x05000000u);  // display start (0, 0)
  gpu_write_gp0(0xE3000000u);  // drawing area (0, 0) to (319, 239)
  gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
}
inline void ws_test_display_down() {
  ws_test_reset_model();
  s_frame_count = 0;
  gpu_init();
}
// Gameplay frames (the gate matches, full 2D) at 16:9 in mode.
inline void ws_test_gameplay_16_9(int mode) {
  const u32 v = kWsTestGameplay;
  gpu_ws_set_gameplay_state_gate(kWsTestGateAddr, &v, 1);
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, mode);
}
// Empties every cull-widening list and record list.
inline void ws_test_clear_cull_sites() {
  gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
  gpu_ws_set_slti_lower_cull_sites(nullptr, 0);
  gpu_ws_set_negsub_cull_sites(nullptr, 0);
  gpu_ws_set_vxrange_cull_sites(nullptr, 0);
  gpu_ws_set_depth_cull_sites(nullptr, 0);
  gpu_ws_set_plane_nx_sites(nullptr, 0);
  gpu_ws_set_xclip_load_sites(nullptr, 0);
  gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
  gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
}
