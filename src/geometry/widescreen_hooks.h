// The widescreen model: mode, aspect and widening margin, the per-frame
// decision whether a frame is widenable gameplay or shown at native 4:3, the
// split-screen local viewport of netplay, the native-wide view window and the
// shared rules of the guest-PC site lists. Main thread only.
#pragma once
#include "core/psx_types.h"

// The geometry engine reports each projection command: n = 1 per RTPS, 3 per
// RTPT (feeds the per-frame scene detection).
PSX_EXPORT void psx_ws_note_gte_project(int n);
// 1 when mode is native-wide (2) and the frame is not shown at native 4:3.
PSX_EXPORT int ws_native_wide_active(void);
// 1 when the current frame is shown unwidened at native 4:3; 0 in mode 0.
// Evaluated on every call; only the video check is cached per frame.
PSX_EXPORT int gpu_ws_present_native_43(void);
// Widescreen display width: the local viewport's half width when a layout
// applies, else the GPU display width, 320 when that is 0.
PSX_EXPORT int ws_disp_w(void);
PSX_EXPORT int gpu_ws_display_width(void);
// Widescreen display base x: the local viewport's base x, 0 without a layout.
PSX_EXPORT int ws_disp_x(void);
// Re-derives whether precision geometry runs (texture correction, GTE
// geometry correction or precise NCLIP; else the native-wide projection
// correction switch).
PSX_EXPORT void gpu_pgxp_rederive_enable(void);
// Points the renderer's native-wide target at the surface being drawn.
PSX_EXPORT void ws_nw_sync_target(void);
// Which displayed buffer the drawing area draws into, and its base x: the
// local viewport, the enabled 15-bit display, or a remembered display start.
// With netplay_exclusive, netplay's local viewport being on rules out the
// other two.
enum WsDisplayedBuffer { kWsNotDisplayed = 0, kWsLocalViewportBuffer, kWsDisplayBuffer, kWsRememberedBuffer };
int ws_nw_displayed_buffer(int netplay_exclusive, int* base_x);
// Extra width of the native-wide picture (2 x side offset); 0 unless native-
// wide and not at native 4:3.
PSX_EXPORT int ws_nw_extra(void);
// Width of the presented native-wide picture.
PSX_EXPORT int ws_nw_present_width(void);
// The local player's split-screen viewport (0 / 0 without a layout).
PSX_EXPORT int gpu_ws_netplay_local_viewport_width(void);
PSX_EXPORT int gpu_ws_netplay_local_viewport_base_x(void);
// Switches the split-screen local viewport on or off; viewport 1 is the
// right-hand half.
PSX_EXPORT void gpu_ws_set_netplay_local_viewport(int on, int local_port);
// Publishes the per-frame widescreen gate counters for the debug server and
// zeroes them; no counters are kept yet.
PSX_EXPORT void psx_ws_dbg_gate_frame_snapshot(void);

// Configures the widescreen engine: the display aspect (terms below 1 give
// 4:3), the sprite anchor address, the sprite squash switch and the mode (0
// off, 1 projection widening, 2 native-wide); resynchronises the native-wide
// target.
PSX_EXPORT void gpu_ws_configure(int aspect_w, int aspect_h, u32 sprite_anchor_addr, int sprite_squash, int mode);
// 1 when both halves of a vertical split screen were drawn within the last 8
// frames and the local-viewport gate matches.
PSX_EXPORT int gpu_last_frame_vertical_split_screen(void);
// Fills each non-null out-pointer: the split flag above and the two half ages.
PSX_EXPORT void gpu_vertical_split_debug(int* active, int* age_left, int* age_right);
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

// The hooks compiled game code and native overlays call at widescreen sites
// (widescreen_code_hooks.cpp); while the widening margin M is 0 or less each
// returns what the unwidened game would use.
struct CPUState;
PSX_EXPORT int psx_ws_backdrop_x(int x);
PSX_EXPORT int psx_ws_backdrop_value(int value, int direction, int delta);
PSX_EXPORT int psx_ws_player_x_bound(int v);
PSX_EXPORT int psx_ws_depth_bound(int bound);
PSX_EXPORT int psx_ws_plane_nx(int n);
PSX_EXPORT u32 psx_ws_xclip_bound(u32 v);
PSX_EXPORT int psx_ws_cull_keep_result(int guest, int keep);
PSX_EXPORT int psx_ws_aspect_cone_result(u32 pc, int guest, u32 object, int x, int y, int z);
PSX_EXPORT int psx_ws_angle_widen(int angle);
PSX_EXPORT int psx_ws_screen_x_bound(int edge);
// Activation margin of object spawning: M + activation guard when M > 0.
PSX_EXPORT int psx_ws_activation_margin(void);
// Angle sites: 1 when (pc, word) is one, out (when given) receiving the
// widened angle of the word's immediate.
PSX_EXPORT int psx_ws_angle_site(u32 pc, u32 word, int* out);
// Aspect-cone sites: 0 when (pc, word) is none (word 0 matches any word at
// the pc); else 1, out (when given) receiving the compare result to use for
// the object and position in the site's registers.
PSX_EXPORT int psx_ws_aspect_cone_site(const u32* regs, u32 pc, u32 word, int guest, int* out);
// A site's counters for the debug server: the PC with bit 31 set, then
// calls, vanilla, guest kept, kept unguarded, kept widened, kept by
// hysteresis, culled outside, culled by the queue guard.
struct GpuWsAspectConeSiteDebug {
  u32 pc;
  u32 reserved;
  u64 counters[8];
};
static_assert(sizeof(GpuWsAspectConeSiteDebug) == 72);
static_assert(offsetof(GpuWsAspectConeSiteDebug, counters) == 8);
PSX_EXPORT int gpu_ws_get_aspect_cone_site_debug(u32 pc, GpuWsAspectConeSiteDebug* out);
// Signed x-bound sites (LUI, or ADDIU/ORI from $zero) at (pc, word).
PSX_EXPORT int psx_ws_is_signed_x_bound_site(u32 pc, u32 word);
// Screen-edge compares moved by M: SLTI against the right edge, SLTI
// against the left edge, SLTIU on an offset 16-bit x, SLTIU range on a
// 16-bit screen x.
PSX_EXPORT int psx_ws_cull_slti(int v, int imm);
PSX_EXPORT int psx_ws_cull_slti_lower(int v, int imm);
PSX_EXPORT int psx_ws_cull_sltiu(int v, int imm);
PSX_EXPORT int psx_ws_cull_vxrange(int v, int imm);
// Automatic screen-cull detection for code without site lists.
PSX_EXPORT int psx_ws_is_cull_w_imm(u32 imm);
PSX_EXPORT int psx_ws_auto_cull_on(void);
PSX_EXPORT int psx_ws_func_has_screen_cull(const u32* words, int count);
PSX_EXPORT int psx_ws_cull_bltz_at(const u32* words, int count, int n);
// Backdrop x sites and the backdrop preload.
PSX_EXPORT int psx_ws_is_backdrop_site(u32 pc);
PSX_EXPORT int psx_ws_backdrop_preload(void);
PSX_EXPORT void psx_ws_backdrop_ring_note(u32 pc, int kind, int width_count, int input, int result, int ext, int cam,
                                          int cnt, u64 base, u64 display_list);
// Writes the backdrop ring as JSON members (the caller adds the braces);
// bounded by size, NUL-terminated inside the buffer; the length written.
PSX_EXPORT int psx_ws_backdrop_ring_json(char* buffer, int size);
// Backdrop margin: 0.. fixed pixels, kWsBackdropMarginAdaptive adaptive.
constexpr int kWsBackdropMarginAdaptive = -2;
PSX_EXPORT int g_ws_bd_margin;
// Set by the interpreter before it calls psx_ws_backdrop_value, which clears
// it and leaves the ring note to the interpreter.
PSX_EXPORT int g_ws_bd_from_interp;
// Guest address window of the backdrop data the interpreter last recorded.
PSX_EXPORT u32 g_ws_backdrop_lo;
PSX_EXPORT u32 g_ws_backdrop_hi;
PSX_EXPORT int psx_ws_masked_reject(u32 flags, u32 mask);
PSX_EXPORT int psx_ws_nclip_branch(u32 pc, u32 insn, int value, int decision);
// A mod's native-wide NCLIP branches (BLTZ, BGEZ, BLEZ or BGTZ): replaces the
// list and resets the rescue count; anything else ends the process.
PSX_EXPORT void psx_mod_set_native_wide_nclip_sites(const u32* pcs, const u32* insns, int count);
// The listed branch reads the NCLIP before the last; unknown ones end the process.
PSX_EXPORT void psx_mod_set_native_wide_nclip_previous_site(u32 pc, u32 insn);
// Branch decisions the exact sign overturned.
PSX_EXPORT u64 gpu_ws_native_wide_nclip_rescues(void);
// 1 when (pc, branch word) is a native-wide NCLIP site.
PSX_EXPORT int psx_ws_is_nclip_site(u32 pc, u32 insn);
PSX_EXPORT int psx_ws_cull_scale(int v, int half_extent);
// Branch conditions at screen-x cull branches: BGEZ and BLTZ on v, BLTZ on a
// screen x held in the upper 16 bits.
PSX_EXPORT int psx_ws_cull_bgez(int v);
PSX_EXPORT int psx_ws_cull_bltz(int v);
PSX_EXPORT int psx_ws_cull_bltz_hi(int v);
// The result of LUI with the 16-bit immediate u, a screen edge moved by M.
PSX_EXPORT u32 psx_ws_cull_lui_hi(u32 u);
// A loaded clip-edge x: 0 and the clip-edge width move out by M.
PSX_EXPORT int psx_ws_clip_edge_x(int v, int width);

// Horizontal widening margin M in 320-wide screen pixels per side (0: the
// hooks stay vanilla), and the native-wide side offset.
PSX_EXPORT int psx_ws_x_margin(void);
PSX_EXPORT int gpu_ws_configured_x_reveal(void);
// 1 when precise NCLIP is on and M > 0.
PSX_EXPORT int gpu_ws_precise_nclip_enabled(void);
// Local-viewport width sites and the width hook run at them.
PSX_EXPORT int psx_ws_is_local_viewport_width_site(u32 pc);
PSX_EXPORT int psx_ws_local_viewport_width(int value);
// The adaptive backdrop margin switch (a mod's; off at each session reset).
PSX_EXPORT void gpu_ws_set_adaptive_backdrop_preload(int on);
PSX_EXPORT int gpu_ws_adaptive_backdrop_preload(void);

// Widescreen debug record for the debug server and the host overlay.
struct GpuWsDebugInfo {
  s32 projection_active;  // num differs from den
  s32 widening_now;       // projection active and not native 4:3
  s32 game_mode;
  s32 native_43;
  s32 margin;
  s32 activation_margin;  // M + activation guard when M >= 1, else 0
  s32 den, num, mode;
  s32 nw_extra;
  s32 view_anchored;
  s32 view_left, view_right, view_shift, view_pad_left, view_pad_right;
  u64 frame_count;
  s32 bg_layer_begins;
  s32 sprite_tag_frame;
  s32 bg_phase_frame;
  s32 prev_projection_count;
  s32 dense_consecutive_frame;
  s32 wide_geometry_prev_polygons;
  s32 wide_geometry_frame;
  s32 auto_ui_squash, auto_ui_in_place, dense;
  s32 selected_rank;  // -1 when none
  u64 auto_ui_candidates, auto_ui_transforms;
  u64 cone_counters[8];
  u32 cone_queue_max[3];
  u64 angle_sites_seen, angle_sites_vanilla;
  u32 angle_imm_max, angle_widened_max;
};
static_assert(offsetof(GpuWsDebugInfo, view_anchored) == 40);
static_assert(offsetof(GpuWsDebugInfo, view_pad_right) == 60);
static_assert(offsetof(GpuWsDebugInfo, frame_count) == 64);
static_assert(offsetof(GpuWsDebugInfo, bg_layer_begins) == 72);
static_assert(offsetof(GpuWsDebugInfo, selected_rank) == 112);
static_assert(offsetof(GpuWsDebugInfo, auto_ui_candidates) == 120);
static_assert(offsetof(GpuWsDebugInfo, cone_counters) == 136);
static_assert(offsetof(GpuWsDebugInfo, cone_queue_max) == 200);
static_assert(offsetof(GpuWsDebugInfo, angle_sites_seen) == 216);
static_assert(offsetof(GpuWsDebugInfo, angle_imm_max) == 232);
static_assert(sizeof(GpuWsDebugInfo) == 240);
// Fills the record (nothing for null); the second argument is ignored.
PSX_EXPORT void gpu_ws_get_debug(GpuWsDebugInfo* info, int unused);

// Internal to the model and its site hooks.
// Side offset of the native-wide picture (pixels added on each side).
int ws_nw_configured_offset(void);
// Split-screen local viewport of netplay: valid only when the call returns 1.
struct WsLocalViewport {
  s32 base_x, half_width, present_width, side_offset;
};
int ws_local_viewport_layout(WsLocalViewport* out);
// Both split halves fresh and the local-viewport gate matching.
int ws_vertical_split_active(void);
// Netplay's split local viewport is on, set to widen, and split now.
int ws_local_viewport_native_wide(void);
// The display aspect is wider than 4:3.
int ws_aspect_wider(void);
// This frame shows gameplay that may be widened.
int ws_game_mode(void);
// Samples the view window from guest RAM (once per frame, by the background
// layer hooks) and the window in force now.
struct WsViewWindow;
void ws_view_sample(void);
void ws_view_current(WsViewWindow* out);
// Mode 2, the frame not at native 4:3 and a widescreen display width of at
// most 384: the native-wide view rules apply.
int ws_nw_view_applies(void);
// They apply and all four view-anchor addresses are set.
int ws_view_anchored(void);
// A GPU reset or state restore: scene stamps long ago, 3D hold cleared.
void ws_scene_reset(void);
