// The widescreen model. Every hook of the site-hook families asks it for the
// margin and the native 4:3 decision at each executed site instruction, so
// those two stay allocation-free: a few loads, divisions and at most two
// guest word reads; only the video check is cached per frame.
#include "geometry/widescreen_hooks.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <numeric>

#include "core/bus.h"
#include "devices/mdec.h"
#include "frontend/frontend_hooks.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/session_geometry_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_bg2d_hooks.h"
#include "geometry/ws_site_list.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gr_backend.h"
#include "gpu/gr_wide_book.h"

namespace {

constexpr int kDefaultDisplayWidth = 320;
constexpr u32 kGte3dHoldFrames = 46;
constexpr u32 kSpriteTagFrames = 3;
constexpr s32 kGte3dProjections = 3;
constexpr s32 kDenseProjections = 48;
constexpr u32 kWideGeometryFrames = 7;
constexpr u32 kHoldDenseFrames = 2;
constexpr u32 kHoldFrames = 7;
constexpr u32 kVideoDecodeWindows = 30;  // x 10 ms of guest time
constexpr u32 kViewSampleFrames = 2;
constexpr int kViewAnchorMaxWidth = 384;

// Frames from stamp to now, unsigned: a stamp in the future is long ago.
u32 frames_since(s32 stamp) { return static_cast<u32>(ws_host_frame()) - static_cast<u32>(stamp); }

bool aspect_wider(void) {
  return static_cast<s64>(g_ws.aspect_h) * 4 < static_cast<s64>(g_ws.aspect_w) * 3;
}

int force_2d(void) {
  if (g_ws.force_2d_env < 0) {
    const char* v = std::getenv("PSX_WS_FORCE_2D");
    g_ws.force_2d_env = v != nullptr && v[0] == '1' ? 1 : 0;
  }
  return g_ws.force_2d_env;
}

int display_width_or_default(void) {
  const s32 w = gpu_display_width();
  return w != 0 ? w : kDefaultDisplayWidth;
}

int game_mode_now(void);
inline int native_43_now(void);

// A mod's world-scene predicate says this frame is the game world (native-wide mode only).
bool world_scene_now(void) { return g_ws.mode == 2 && g_ws.world_scene != nullptr && g_ws.world_scene() != 0; }

// The netplay local viewport drawn native-wide: its switches first, the
// split-screen test (a GPU query and a gate read) only when they are on.
[[gnu::always_inline]] inline bool local_viewport_native_wide_now(void) {
  return g_ws.netplay_local_viewport && g_ws.local_viewport_native_wide && ws_vertical_split_active();
}

// A frame the game world or the netplay local viewport claims is a game
// frame, and one that always widens.
[[gnu::always_inline]] inline bool claimed_wide(void) { return world_scene_now() || local_viewport_native_wide_now(); }

// The native 4:3 decision past the claims: the 2D switches and the
// GTE game mode widen a game frame.
[[gnu::always_inline]] inline bool switched_wide(void) { return g_ws.full_2d || force_2d() || g_ws.gte_game_mode; }

// The 3D hold keeps widening a while after the last wide geometry.
int hold_decide(void) {
  const s32 f = ws_host_frame();
  if (g_ws.hold_initialised && f < g_ws.hold_last_seen) g_ws.hold = 0;
  g_ws.hold_initialised = 1;
  g_ws.hold_last_seen = f;
  if (frames_since(g_ws_wide_geometry_frame) < kWideGeometryFrames) {
    g_ws.hold = 1;
    g_ws.hold_refresh_frame = f;
    return 0;
  }
  if (g_ws.hold && frames_since(g_ws.dense_frame) <= kHoldDenseFrames) {
    g_ws.hold_refresh_frame = f;
    return 0;
  }
  if (!g_ws.hold) return 1;
  if (frames_since(g_ws.hold_refresh_frame) < kHoldFrames) return 0;
  g_ws.hold = 0;
  return 1;
}

// Movies and 24-bit pictures are never widened; asked once per host frame.
int video_check(void) {
  const s32 f = ws_host_frame();
  if (g_ws.video_frame != f) {
    g_ws.video_frame = f;
    g_ws.video_result = gpu_display_is_depth24() || mdec_recently_active(kVideoDecodeWindows) ? 1 : 0;
  }
  return g_ws.video_result;
}

int store_retained(int result) {
  g_ws.retained_valid = 1;
  g_ws.retained_decision = result;
  return result;
}

// A mod's retained-scene predicate keeps a decision across frames.
int retained_decide(PsxScenePredicate predicate, int result) {
  const int video = video_check();
  const int r = predicate();
  if (video) {
    g_ws.retained_key_valid = 0;
    return store_retained(1);
  }
  const u32 key = g_gpu.display_area_x | (g_gpu.display_area_y << 10);
  bool retain = false;
  if (r == 1) {
    g_ws.retained_key = key;
    g_ws.retained_key_valid = 1;
    retain = true;
  } else if (r == 2 && g_ws.retained_key_valid && g_ws.retained_key == key) {
    retain = true;
  } else {
    g_ws.retained_key_valid = 0;
  }
  if (retain && g_ws.retained_valid) return g_ws.retained_decision;
  return store_retained(result);
}

WsViewWindow symmetric_window(int side) { return WsViewWindow{side, side, 0, 0, 0}; }

bool spans_overlap(s64 lo_a, s64 hi_a, s64 lo_b, s64 width_b) { return hi_a >= lo_b && lo_a < lo_b + width_b; }

}  // namespace

WsModel ws_model_initial(void) {
  WsModel m{};
  m.aspect_w = 4;
  m.aspect_h = 3;
  m.num = m.den = 1;
  m.nw_offset_width = -1;
  m.margin_override = -1;
  m.retained_decision = 1;
  m.gte3d_frame = m.dense_frame = m.dense_consecutive_frame = -kWsLongAgo;
  m.sprite_tag_frame = m.bg_phase_frame = -kWsLongAgo;
  m.projection_frame = -1;
  m.video_frame = -1;
  m.view_frame = -1;
  m.force_2d_env = -1;
  const u32 widths[] = {320, 321}, heights[] = {224, 241};
  std::copy(std::begin(widths), std::end(widths), m.sites.w_imms);
  std::copy(std::begin(heights), std::end(heights), m.sites.h_imms);
  m.sites.w_imm_count = m.sites.h_imm_count = 2;
  ws_site_gen_bump();
  return m;
}

WsModel g_ws = ws_model_initial();

s32 ws_host_frame(void) { return static_cast<s32>(s_frame_count); }

int ws_gate_matches(const WsGate* gate) {
  if (gate->address == 0 || gate->count == 0) return 1;
  const u32 word = psx_read_word(gate->address);
  for (int i = 0; i < gate->count; i++)
    if (gate->values[i] == word) return 1;
  return 0;
}

void ws_gate_store(WsGate* gate, u32 address, const u32* values, int count) {
  gate->address = address;
  gate->count = values != nullptr ? std::clamp(count, 0, kWsGateValues) : 0;
  std::copy(values, values + gate->count, gate->values);
}

void ws_retained_reset(void) {
  g_ws.retained_valid = 0;
  g_ws.retained_key_valid = 0;
  g_ws.retained_decision = 1;
  g_ws.retained_key = 0;
}

void ws_scene_reset(void) {
  const s32 long_ago = ws_host_frame() - kWsLongAgo;
  g_ws.gte3d_frame = g_ws.dense_frame = g_ws.dense_consecutive_frame = long_ago;
  g_ws.sprite_tag_frame = g_ws.bg_phase_frame = long_ago;
  g_ws.hold = 0;
  g_ws.hold_initialised = 0;
}

// --- Scene detection ---

void psx_ws_note_gte_project(int n) {
  const s32 f = ws_host_frame();
  if (g_ws.projection_frame != f) {
    g_ws.projection_prev_total = g_ws.projection_frame == f - 1 ? g_ws.projection_count : 0;
    g_ws.projection_count = 0;
    g_ws.projection_frame = f;
  }
  g_ws.projection_count += n;
  if (g_ws.gte_game_mode && g_ws.projection_count >= kGte3dProjections) g_ws.gte3d_frame = f;
  if (g_ws.projection_count >= kDenseProjections && g_ws.dense_frame != f) {
    if (g_ws.dense_frame == f - 1) g_ws.dense_consecutive_frame = f;
    g_ws.dense_frame = f;
  }
}

int ws_game_mode(void) { return game_mode_now(); }

namespace {

// Game mode past the claims of claimed_wide: the gameplay gate alone when it
// is set, else the switches and the recent scene stamps.
[[gnu::always_inline]] inline int game_mode_unclaimed(void) {
  const WsGate& gate = g_ws.gameplay_gate;
  if (gate.address != 0 && gate.count > 0) return ws_gate_matches(&gate);
  if (force_2d() || g_ws.full_2d) return 1;
  if (g_ws.gte_game_mode && frames_since(g_ws.gte3d_frame) < kGte3dHoldFrames) return 1;
  return frames_since(g_ws.sprite_tag_frame) < kSpriteTagFrames ? 1 : 0;
}

int game_mode_now(void) { return claimed_wide() || game_mode_unclaimed() ? 1 : 0; }

// The native 4:3 decision; the site hooks' margin asks it without going
// through the exported symbol. Site hooks ask it at every executed site
// instruction, so it is inlined into them and each claim is asked once: a
// claimed frame is a game frame that always widens.
[[gnu::always_inline]] inline int native_43_now(void) {
  if (g_ws.mode == 0) return 0;
  if (g_ws.native_scene != nullptr && g_ws.native_scene() != 0) return 1;
  int result;
  if (claimed_wide()) {
    result = 0;
  } else if (!game_mode_unclaimed()) {
    g_ws.hold = 0;
    result = 1;
  } else if (switched_wide()) {
    result = 0;
  } else {
    result = hold_decide();
  }
  if (g_ws.mode == 2 && g_ws.retained_scene != nullptr) return retained_decide(g_ws.retained_scene, result);
  return result == 1 ? 1 : video_check();
}

}  // namespace

int gpu_ws_present_native_43(void) { return native_43_now(); }

int ws_native_wide_active(void) { return g_ws.mode == 2 && !native_43_now() ? 1 : 0; }

// --- Split screen and the local viewport ---

int ws_vertical_split_active(void) {
  return gpu_split_screen_active() && ws_gate_matches(&g_ws.local_viewport_gate) ? 1 : 0;
}

int ws_local_viewport_native_wide(void) { return local_viewport_native_wide_now() ? 1 : 0; }
int gpu_last_frame_vertical_split_screen(void) { return ws_vertical_split_active(); }

void gpu_vertical_split_debug(int* active, int* age_left, int* age_right) {
  int left = 0, right = 0;
  gpu_split_ages(&left, &right);
  if (active) *active = ws_vertical_split_active();
  if (age_left) *age_left = left;
  if (age_right) *age_right = right;
}

int ws_local_viewport_layout(WsLocalViewport* out) {
  if (!g_ws.netplay_local_viewport || g_ws.mode != 2 || !aspect_wider() || !ws_vertical_split_active()) return 0;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.depth24 || d.disabled || d.width < 2 || d.height == 0 || (d.width & 1) != 0) return 0;
  const s64 w = d.width;
  const s64 half = w / 2;
  s64 target = (w * g_ws.aspect_w * 3 + g_ws.aspect_h * 2) / (static_cast<s64>(g_ws.aspect_h) * 4);
  target = std::max(target, half);
  const s64 extra = target - half;
  if (extra <= 1) return 0;
  out->base_x = d.display_x + (g_ws.second_viewport ? static_cast<s32>(half) : 0);
  out->half_width = static_cast<s32>(half);
  out->present_width = static_cast<s32>(half + 2 * (extra / 2));
  out->side_offset = static_cast<s32>(extra / 2);
  return 1;
}

int gpu_ws_display_width(void) {
  WsLocalViewport l;
  if (ws_local_viewport_layout(&l)) return l.half_width;
  return display_width_or_default();
}

int ws_disp_w(void) { return gpu_ws_display_width(); }

int ws_disp_x(void) {
  WsLocalViewport l;
  return ws_local_viewport_layout(&l) ? l.base_x : 0;
}

int gpu_ws_netplay_local_viewport_base_x(void) { return ws_disp_x(); }

int gpu_ws_netplay_local_viewport_width(void) {
  WsLocalViewport l;
  return ws_local_viewport_layout(&l) ? l.present_width : 0;
}

void gpu_ws_set_netplay_local_viewport(int on, int local_port) {
  g_ws.netplay_local_viewport = on != 0;
  g_ws.second_viewport = local_port == 1;
  ws_nw_sync_target();
}

int psx_ws_is_local_viewport_width_site(u32 pc) {
  return ws_linear_contains(g_ws.width_sites, g_ws.width_site_count, pc);
}

int psx_ws_local_viewport_width(int value) {
  if (!g_ws.netplay_local_viewport || g_ws.mode != 1 || !ws_vertical_split_active()) return value;
  if (value <= 0 || static_cast<s64>(value) * 2 != gpu_display_width()) return value;
  return static_cast<int>((static_cast<s64>(value) * g_ws.num + g_ws.den - 1) / g_ws.den);
}

// --- Configuration, margin and native-wide geometry ---

void gpu_ws_configure(int aspect_w, int aspect_h, u32 sprite_anchor_addr, int sprite_squash, int mode) {
  g_ws.aspect_w = aspect_w >= 1 ? aspect_w : 4;
  g_ws.aspect_h = aspect_h >= 1 ? aspect_h : 3;
  g_ws.mode = mode;
  g_ws.num = g_ws.den = 1;
  if (mode == 1) {
    const s64 n = static_cast<s64>(g_ws.aspect_w) * 3, d = static_cast<s64>(g_ws.aspect_h) * 4;
    const s64 g = std::gcd(n, d);
    g_ws.num = static_cast<s32>(n / g);
    g_ws.den = static_cast<s32>(d / g);
  }
  // 64-bit: the aspect terms come from settings and may be large.
  g_ws.projection_margin = static_cast<s32>(
      ((static_cast<s64>(g_ws.num) - g_ws.den) * 160 + g_ws.den / 2) / g_ws.den);
  g_ws.nw_offset_width = -1;
  g_ws.sprite_anchor_addr = sprite_anchor_addr;
  g_ws.sprite_squash = sprite_squash;
  ws_nw_sync_target();
}

namespace {

// The native-wide side offset of a wider aspect (the caller tested mode 2 and
// the aspect): the local viewport's, else that of the display width, whose
// division is redone only when the width changes. Inlined into the margin.
[[gnu::always_inline]] inline int nw_wider_offset(void) {
  WsLocalViewport l;
  if (g_ws.netplay_local_viewport && ws_local_viewport_layout(&l)) return l.side_offset;
  const int width = display_width_or_default();
  if (width != g_ws.nw_offset_width) {
    const s64 ah4 = static_cast<s64>(g_ws.aspect_h) * 4;
    g_ws.nw_offset = static_cast<s32>(((static_cast<s64>(g_ws.aspect_w) * 3 - ah4) * width + ah4) / (ah4 * 2));
    g_ws.nw_offset_width = width;
  }
  return g_ws.nw_offset;
}

}  // namespace

int ws_nw_configured_offset(void) { return g_ws.mode == 2 && aspect_wider() ? nw_wider_offset() : 0; }

int gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }

int ws_nw_extra(void) {
  if (g_ws.mode != 2 || native_43_now()) return 0;
  return 2 * ws_nw_configured_offset();
}

int ws_nw_present_width(void) {
  WsLocalViewport l;
  if (ws_local_viewport_layout(&l)) return l.present_width;
  return display_width_or_default() + ws_nw_extra();
}

int psx_ws_x_margin(void) {
  if (g_ws.margin_override >= 0) return g_ws.margin_override;
  if (g_ws.mode == 2 && aspect_wider()) {
    const int side = nw_wider_offset();
    return (g_ws.view_cam_addr != 0 ? 2 * side : side) + g_ws.cull_guard;
  }
  if (g_ws.num == g_ws.den || native_43_now()) return 0;
  return g_ws.projection_margin + g_ws.cull_guard;
}

int gpu_ws_precise_nclip_enabled(void) { return g_ws.precise_nclip && psx_ws_x_margin() > 0 ? 1 : 0; }

void ws_nw_sync_target(void) {
  if (g_ws.mode != 2 || native_43_now()) {
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_disable_target();
    return;
  }
  gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
  int x = 0;
  if (ws_nw_displayed_buffer(1, &x) != kWsNotDisplayed)
    gr_wide_set_target(x);
  else
    gr_wide_disable_target();
}

int ws_nw_displayed_buffer(int netplay_exclusive, int* base_x) {
  const GpuState& s = g_gpu;
  const s64 left = s.draw_area_left, right = s.draw_area_right, top = s.draw_area_top, bottom = s.draw_area_bottom;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  WsLocalViewport l;
  if (ws_local_viewport_layout(&l) && l.half_width >= 1 && d.height >= 1 &&
      spans_overlap(left, right, l.base_x, l.half_width) && bottom >= top) {
    *base_x = l.base_x;
    return kWsLocalViewportBuffer;
  }
  if (netplay_exclusive && g_ws.netplay_local_viewport) return kWsNotDisplayed;
  const bool shown = !d.depth24 && !d.disabled && d.width >= 1 && d.height >= 1;
  // A draw area starting within the shake span of the display start is that
  // buffer's, across VRAM's wrap too: a start shaken left of a buffer at
  // x = 0 wraps to 1014..1023, and the buffer keeps x = 0 as its origin.
  const int start_offset = gr_wide_start_offset(static_cast<int>(left), d.display_x);
  const bool near_start = std::abs(start_offset) <= kGrWideShakeSpan;
  const s64 display_left = near_start ? left - start_offset : d.display_x;
  // A draw area is the displayed buffer's only when it lies in it: one
  // starting elsewhere is another buffer when that one is remembered, or when
  // it reaches past a display it does not cover (a shaken display overlaps a
  // neighbour buffer by a few columns).
  const bool remembered = gpu_display_start_known(static_cast<int>(left)) != 0;
  const s64 display_right = display_left + d.width - 1;
  const bool covers = left <= display_left && right >= display_right;
  const bool reaches_past = left < display_left - kGrWideShakeSpan || right > display_right + kGrWideShakeSpan;
  const bool other_buffer = !near_start && (remembered || (reaches_past && !covers));
  if (shown && spans_overlap(left, right, display_left, d.width) && spans_overlap(top, bottom, d.display_y, d.height) &&
      !other_buffer) {
    *base_x = static_cast<int>(std::clamp<s64>(display_left, 0, 1023));
    return kWsDisplayBuffer;
  }
  // A draw area of the display's size is a buffer drawn for display too, the
  // one the game flips to next (buffers side by side), shown or not before.
  if (remembered || (shown && right - left + 1 == d.width && bottom - top + 1 == d.height)) {
    *base_x = static_cast<int>(left);
    return kWsRememberedBuffer;
  }
  return kWsNotDisplayed;
}

// --- View window ---

int ws_nw_view_applies(void) {
  return g_ws.mode == 2 && !native_43_now() && ws_disp_w() <= kViewAnchorMaxWidth ? 1 : 0;
}

int ws_view_anchored(void) {
  return g_ws.view_cam_addr != 0 && g_ws.view_left_addr != 0 && g_ws.view_right_addr != 0 &&
         g_ws.view_enable_addr != 0 && ws_nw_view_applies();
}

void ws_view_sample(void) {
  const int o = ws_nw_configured_offset();
  const int cam = static_cast<s16>(psx_read_half(g_ws.view_cam_addr));
  const int lo = g_ws.view_override_on ? g_ws.view_override_lo : static_cast<s16>(psx_read_half(g_ws.view_left_addr));
  const int hi =
      g_ws.view_override_on ? g_ws.view_override_hi : static_cast<s16>(psx_read_half(g_ws.view_right_addr));
  WsViewWindow v = symmetric_window(o);
  if (lo <= cam && cam <= hi && o > 0) {
    const int room_left = cam - lo, room_right = hi - cam;
    v.right = std::min(room_right, 2 * o - std::min(room_left, o));
    const int e = 2 * o - v.right;
    v.left = std::min(room_left, e);
    v.pad_left = (e - v.left) / 2;
    v.pad_right = e - v.left - v.pad_left;
    v.shift = v.left + v.pad_left - o;
  }
  if ((psx_read_byte(g_ws.view_enable_addr) & 0xFF) == 0)
    v = symmetric_window(native_43_now() ? 0 : o);
  g_ws.view = v;
  g_ws.view_frame = ws_host_frame();
}

void ws_view_current(WsViewWindow* out) {
  if (ws_view_anchored() && g_ws.view_frame >= 0 && frames_since(g_ws.view_frame) < kViewSampleFrames) {
    *out = g_ws.view;
    return;
  }
  *out = symmetric_window(ws_nw_configured_offset());
}

// --- Precision tracking ---

void gpu_pgxp_rederive_enable(void) {
  if (gpu_texture_correction_enabled() || gte_geometry_correction_enabled() || g_ws.precise_nclip)
    pgxp_set_enabled(1);
  else
    pgxp_set_enabled(gpu_ws_native_wide_projection_correction(nullptr));
}

// --- Debug record ---

void gpu_ws_get_debug(GpuWsDebugInfo* info, int) {
  if (info == nullptr) return;
  GpuWsDebugInfo r{};
  r.projection_active = g_ws.num != g_ws.den;
  r.native_43 = native_43_now();
  r.widening_now = r.projection_active && !r.native_43;
  r.game_mode = game_mode_now();
  r.margin = psx_ws_x_margin();
  r.activation_margin = psx_ws_activation_margin();
  r.den = g_ws.den;
  r.num = g_ws.num;
  r.mode = g_ws.mode;
  r.nw_extra = ws_nw_extra();
  r.view_anchored = ws_view_anchored();
  WsViewWindow v;
  ws_view_current(&v);
  r.view_left = v.left;
  r.view_right = v.right;
  r.view_shift = v.shift;
  r.view_pad_left = v.pad_left;
  r.view_pad_right = v.pad_right;
  r.frame_count = s_frame_count;
  r.auto_ui_candidates = g_ws_xform.auto_ui_candidates;
  r.auto_ui_transforms = g_ws_xform.auto_ui_transforms;
  r.bg_layer_begins = g_ws_bg2d.layer0_begins;
  r.sprite_tag_frame = g_ws.sprite_tag_frame;
  r.bg_phase_frame = g_ws.bg_phase_frame;
  r.prev_projection_count = g_ws.projection_prev_total;
  r.dense_consecutive_frame = g_ws.dense_consecutive_frame;
  r.wide_geometry_prev_polygons = gp0_wide_geometry_prev_total();
  r.wide_geometry_frame = g_ws_wide_geometry_frame;
  r.auto_ui_squash = g_ws.auto_ui_squash;
  r.auto_ui_in_place = g_ws.auto_ui_in_place;
  r.dense = ws_ui_prepass.dense;
  r.selected_rank = ws_ui_prepass.selected_rank == kWsNoRank ? -1 : ws_ui_prepass.selected_rank;
  const WsSiteHooks& h = g_ws.sites;
  std::copy(std::begin(h.cone_counters), std::end(h.cone_counters), r.cone_counters);
  std::copy(std::begin(h.cone_queue_max), std::end(h.cone_queue_max), r.cone_queue_max);
  r.angle_sites_seen = h.angle_seen;
  r.angle_sites_vanilla = h.angle_vanilla;
  r.angle_imm_max = h.angle_imm_max;
  r.angle_widened_max = h.angle_widened_max;
  *info = r;
}

// --- Backdrop classification's switches and per-frame latch ---

void psx_ws_dbg_gate_frame_snapshot(void) {
  g_dbg_match_n = g_ws_dbg_gate_n;
  g_dbg_match_tagged = g_ws_dbg_gate_tagged;
  g_ws_dbg_gate_n = g_ws_dbg_gate_tagged = 0;
}
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
int gpu_ws_nw_flat_backdrop_enabled(void) { return g_ws_nw.flat_backdrop; }
int g_ws_tex_edge_pct = 0;
int gpu_ws_background_requires_full_composite(void) {
  return ws_background_tagged() && g_ws.mode == 2 && aspect_wider() ? 1 : 0;
}
int ws_aspect_wider(void) { return aspect_wider() ? 1 : 0; }

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? kWsBackdropMarginAdaptive : 0; }
int gpu_ws_adaptive_backdrop_preload(void) { return g_ws_bd_margin == kWsBackdropMarginAdaptive; }
