// What the geometry engine tells the widescreen model: how many vertices each
// projection command projected (it feeds the per-frame scene detection).
// Inert until the widescreen model exists.
#pragma once
#include "core/psx_types.h"

PSX_EXPORT void psx_ws_note_gte_project(int n);
// Widescreen model as the GPU reads it. Mode 0 (off): never native-wide,
// never presented at native 4:3, no local viewport.
PSX_EXPORT int ws_native_wide_active(void);
PSX_EXPORT int gpu_ws_present_native_43(void);
// Widescreen display width: the GPU display width, 320 when that is 0.
PSX_EXPORT int ws_disp_w(void);
// Widescreen display base x: 0 without a local viewport layout.
PSX_EXPORT int ws_disp_x(void);
// Re-derives whether precision tracking runs; nothing to switch yet.
PSX_EXPORT void gpu_pgxp_rederive_enable(void);
// Points the renderer's native-wide target at the drawn buffer; off: nothing.
PSX_EXPORT void ws_nw_sync_target(void);
// Extra width of the native-wide picture; 0 while presenting 4:3.
PSX_EXPORT int ws_nw_extra(void);
// The local player's split-screen viewport (0 / 0 without a layout).
PSX_EXPORT int gpu_ws_netplay_local_viewport_width(void);
PSX_EXPORT int gpu_ws_netplay_local_viewport_base_x(void);
// Switches the split-screen local viewport on or off for the local player's
// port; nothing to switch until the widescreen engine exists.
PSX_EXPORT void gpu_ws_set_netplay_local_viewport(int on, int local_port);
// Publishes the per-frame widescreen gate counters for the debug server and
// zeroes them; no counters are kept yet.
PSX_EXPORT void psx_ws_dbg_gate_frame_snapshot(void);

// Configures the widescreen engine: the display aspect (terms below 1 give
// 4:3), the sprite-tag function and its flag, and the mode (0 off, 1
// projection widening, 2 native-wide). Nothing to configure until the
// widescreen engine exists.
PSX_EXPORT void gpu_ws_configure(int aspect_w, int aspect_h, u32 sprite_tag_func, int sprite_tag_flag, int mode);
// 1 when the last frames drew a vertically split screen; never without the
// widescreen engine's scene detection.
PSX_EXPORT int gpu_last_frame_vertical_split_screen(void);
// Backdrop classification of native-wide drawing: whether primitives are
// classed by the background phase (1) or by their span (0), the span slack
// in pixels, and the flat-backdrop switch (every flat primitive a backdrop).
PSX_EXPORT int g_ws_bd_phase_mode;
PSX_EXPORT int g_ws_bd_phase_thresh;
PSX_EXPORT int gpu_ws_nw_flat_backdrop_enabled(void);
// Stretch percentage of textured edge primitives in native-wide mode: 0
// (stretch like backdrops) or 100..400.
PSX_EXPORT int g_ws_tex_edge_pct;
// 1 when a background was tagged this frame in native-wide mode at an aspect
// wider than 4:3; never without the widescreen engine's tagging.
PSX_EXPORT int gpu_ws_background_requires_full_composite(void);

// Horizontal widening margin in 320-wide screen pixels per side, and the
// configured native-wide extra pixels revealed per side: 0 while the
// widescreen engine does not widen.
PSX_EXPORT int psx_ws_x_margin(void);
PSX_EXPORT int gpu_ws_configured_x_reveal(void);
// The adaptive backdrop margin switch (a mod's; off at each session reset).
PSX_EXPORT void gpu_ws_set_adaptive_backdrop_preload(int on);
PSX_EXPORT int gpu_ws_adaptive_backdrop_preload(void);
