// Inert widescreen note: without the widescreen model there is no scene
// detection to feed.
#include "geometry/widescreen_hooks.h"
#include "gpu/gpu_core.h"

void psx_ws_note_gte_project(int) {}

int ws_native_wide_active(void) { return 0; }
int gpu_ws_present_native_43(void) { return 0; }
int ws_disp_w(void) {
  const s32 width = gpu_display_width();
  return width != 0 ? width : 320;
}
int ws_disp_x(void) { return 0; }
void gpu_pgxp_rederive_enable(void) {}
void ws_nw_sync_target(void) {}

int ws_nw_extra(void) { return 0; }
int gpu_ws_netplay_local_viewport_width(void) { return 0; }
int gpu_ws_netplay_local_viewport_base_x(void) { return 0; }
void gpu_ws_set_netplay_local_viewport(int, int) {}
void psx_ws_dbg_gate_frame_snapshot(void) {}

void gpu_ws_configure(int, int, u32, int, int) {}
int gpu_last_frame_vertical_split_screen(void) { return 0; }
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
int gpu_ws_nw_flat_backdrop_enabled(void) { return 0; }
int g_ws_tex_edge_pct = 0;
int gpu_ws_background_requires_full_composite(void) { return 0; }

int psx_ws_x_margin(void) { return 0; }
int gpu_ws_configured_x_reveal(void) { return 0; }
namespace {
int s_adaptive_backdrop_preload = 0;
}
void gpu_ws_set_adaptive_backdrop_preload(int on) { s_adaptive_backdrop_preload = on != 0; }
int gpu_ws_adaptive_backdrop_preload(void) { return s_adaptive_backdrop_preload; }
