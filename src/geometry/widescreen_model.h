// The widescreen model's state: one record for the whole process, written by
// the configuration setters (widescreen_config_hooks.cpp, session_geometry_
// hooks.cpp) and read by the model (widescreen_hooks.cpp), the site hooks and
// primitive tagging. Nothing here is saved in save states.
#pragma once
#include "core/psx_types.h"
#include "geometry/session_geometry_hooks.h"
#include "geometry/widescreen_hooks.h"

constexpr int kWsGateValues = 16;         // values per guest-RAM state gate
constexpr int kWsLocalViewportSites = 16;  // local-viewport width sites
// Scene stamps start this far in the past, so every within-n-frames test fails.
constexpr s32 kWsLongAgo = 1000;

// Angle, aspect-cone, bound and backdrop site hooks (widescreen_code_hooks.cpp).
constexpr int kWsAngleSites = 256;
constexpr int kWsAspectConeSites = 256;
constexpr int kWsSignedBoundSites = 64;
constexpr int kWsBackdropSites = 16;
constexpr int kWsCullImms = 8;  // screen-width and screen-height immediates each
constexpr int kWsConeQueues = 3;
constexpr int kWsConeCounters = 8;
constexpr int kWsConeStateEntries = 512;  // power of two
// Order of the aspect-cone counters, per site and global.
enum : int {
  kWsConeCalls = 0,
  kWsConeVanilla,
  kWsConeGuestKept,
  kWsConeKeptUnguarded,
  kWsConeKeptWidened,
  kWsConeKeptHysteresis,
  kWsConeCulledOutside,
  kWsConeCulledQueue,
};

// A site matched on its masked PC and the fetched instruction word.
struct WsExpectedSite {
  u32 pc, expected;
};
struct WsAspectConeSite {
  u32 pc, expected;
  s32 cosine;  // Q10, 0 when none given
  u8 object_reg, x_reg, y_reg, z_reg, queue_guard;
  u64 counters[kWsConeCounters];
};
// One remembered (site, object) of the aspect-cone hysteresis.
struct WsAspectConeEntry {
  u32 pc, object;  // object 0: empty
  u32 frame;       // host frame last seen
  u8 inside;
};
static_assert(sizeof(WsAspectConeEntry) == 16);
struct WsSiteHooks {
  WsExpectedSite angle[kWsAngleSites];
  s32 angle_count;
  u64 angle_seen, angle_vanilla;
  u32 angle_imm_max, angle_widened_max;
  WsAspectConeSite cone[kWsAspectConeSites];
  s32 cone_count;
  u32 cone_forward_addr, cone_type_offset, cone_hysteresis, cone_reserve;
  u32 cone_queue_addr[kWsConeQueues], cone_queue_capacity[kWsConeQueues], cone_queue_mask[kWsConeQueues];
  u64 cone_counters[kWsConeCounters];
  u32 cone_queue_max[kWsConeQueues];
  u8 cone_active;
  WsAspectConeEntry cone_state[kWsConeStateEntries];
  WsExpectedSite signed_bound[kWsSignedBoundSites];
  s32 signed_bound_count;
  u32 backdrop[kWsBackdropSites];
  s32 backdrop_count;
  u32 w_imms[kWsCullImms], h_imms[kWsCullImms];
  s32 w_imm_count, h_imm_count;
  s32 auto_cull, auto_preload;
};

// A guest-RAM word compared against a list of values.
struct WsGate {
  u32 address;
  s32 count;
  u32 values[kWsGateValues];
};

// The native-wide view window: extra pixels revealed on each side, the shift
// of the picture and the padding on each side.
struct WsViewWindow {
  s32 left, right, shift, pad_left, pad_right;
};

struct WsModel {
  // Core configuration.
  s32 mode;  // 0 off, 1 projection widening, 2 native-wide
  s32 aspect_w, aspect_h;
  s32 num, den;  // projection ratio (mode 1), else 1:1
  s32 projection_margin;  // ((num - den) x 160 + den / 2) / den, derived with num:den
  // Native-wide side offset of the last display width asked (-1: none since
  // the aspect changed); the hooks ask it at every site instruction.
  s32 nw_offset_width, nw_offset;
  s32 margin_override;  // < 0: automatic
  s32 cull_guard, activation_guard;
  u32 sprite_anchor_addr;
  s32 sprite_squash;
  // Switches, each 0 or 1.
  s32 full_2d, auto_ui_in_place, auto_ui_squash, clear_reveal, gte_game_mode, precise_nclip;
  s32 netplay_local_viewport, second_viewport, local_viewport_native_wide;
  // Gates and the local-viewport width sites.
  WsGate gameplay_gate, local_viewport_gate;
  u32 width_sites[kWsLocalViewportSites];
  s32 width_site_count;
  // Scene predicates of the host and mods (null: none).
  PsxScenePredicate native_scene, world_scene, retained_scene;
  // Retained decision of the retained-scene predicate.
  u8 retained_valid, retained_key_valid;
  s32 retained_decision;
  u32 retained_key;
  // Scene-detection stamps (host frames); the wide-geometry frame is GP0
  // execution's g_ws_wide_geometry_frame.
  s32 gte3d_frame, dense_frame, dense_consecutive_frame, sprite_tag_frame, bg_phase_frame;
  s32 projection_count, projection_frame, projection_prev_total;
  // 3D hold.
  u8 hold_initialised, hold;
  s32 hold_last_seen, hold_refresh_frame;
  // Per-frame video check.
  s32 video_frame, video_result;
  // View anchor (native-wide) and its sampled window.
  u32 view_cam_addr, view_left_addr, view_right_addr, view_enable_addr;
  s32 view_override_on, view_override_lo, view_override_hi;
  WsViewWindow view;
  s32 view_frame;  // host frame of the sample, -1 for none
  s32 force_2d_env;  // PSX_WS_FORCE_2D: -1 unread, else 0/1
  WsSiteHooks sites;
};

// The values a fresh process has.
WsModel ws_model_initial(void);
extern WsModel g_ws;

// Whether the projection is widened now: a squeeze ratio other than 1:1 while
// the picture is not presented at native 4:3.
inline bool ws_projection_widened(void) { return g_ws.num != g_ws.den && !gpu_ws_present_native_43(); }

// Host frame number, the clock of every within-n-frames test.
s32 ws_host_frame(void);
// 1 when the gate has no address or no values, or its word equals one of them.
int ws_gate_matches(const WsGate* gate);
// Stores a gate: count clamped to 0..16, values copied.
void ws_gate_store(WsGate* gate, u32 address, const u32* values, int count);
// Sites configured in the cull-widening lists and records, and NCLIP sites
// (the interpreter's test whether any site can apply).
int ws_cull_site_total(void);
int ws_nclip_site_count(void);
// Empties the aspect-cone state table and clears its active flag.
void ws_aspect_cone_wipe(void);
// Forgets the retained decision (a new retained-scene predicate).
void ws_retained_reset(void);
