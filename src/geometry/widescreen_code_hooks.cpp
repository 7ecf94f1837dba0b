// The widescreen hooks that compiled game code and native overlays call at
// widescreen sites. The cull-widening hooks move a 4:3 screen edge outward by
// the widening margin M (or scale a width, a depth bound or a plane normal by
// the aspect) so that objects in the margin pass the guest's own visibility
// tests; with M = 0 each answers the guest's own result. Hooks whose rules are
// not built yet answer the vanilla value.
#include <algorithm>
#include <climits>

#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"

namespace {
// num / den rounded to nearest, halves away from zero; den > 0.
s64 div_round_away(s64 num, s64 den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }
s32 saturate_s32(s64 v) { return static_cast<s32>(std::clamp<s64>(v, INT_MIN, INT_MAX)); }
}  // namespace

int psx_ws_backdrop_x(int x) { return x; }
int psx_ws_backdrop_value(int value, int, int) { return value; }
int psx_ws_player_x_bound(int v) { return v; }
int psx_ws_aspect_cone_result(u32, int guest, u32, int, int, int) { return guest; }
int psx_ws_angle_widen(int angle) { return angle; }
int psx_ws_screen_x_bound(int edge) { return edge; }
int psx_ws_nclip_branch(u32, u32, int, int decision) { return decision; }

int psx_ws_cull_bgez(int v) { return v >= -std::max(psx_ws_x_margin(), 0); }
int psx_ws_cull_bltz(int v) { return static_cast<s64>(v) < -static_cast<s64>(psx_ws_x_margin()); }
int psx_ws_cull_bltz_hi(int v) {
  return static_cast<s64>(v) < -static_cast<s64>(std::max(psx_ws_x_margin(), 0)) * 65536;
}

u32 psx_ws_cull_lui_hi(u32 u) {
  const int m = psx_ws_x_margin();
  const s16 s = static_cast<s16>(u & 0xFFFFu);
  u32 widened = u & 0xFFFFu;
  if (m > 0 && s != 0) widened = static_cast<u32>(s > 0 ? s + m : s - m);
  return widened << 16;
}

u32 psx_ws_xclip_bound(u32 v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }

int psx_ws_clip_edge_x(int v, int width) {
  const int m = psx_ws_x_margin();
  if (m <= 0) return v;
  if (v == 0) return -m;
  if (v == width) return saturate_s32(static_cast<s64>(width) + m);
  return v;
}

int psx_ws_depth_bound(int bound) {
  if (psx_ws_x_margin() <= 0 || g_ws.aspect_h <= 0) return bound;
  return saturate_s32(div_round_away(static_cast<s64>(bound) * g_ws.aspect_w * 3, static_cast<s64>(g_ws.aspect_h) * 4));
}

int psx_ws_plane_nx(int n) {
  if (psx_ws_x_margin() <= 0) return n;
  WsLocalViewport l;
  s64 num, den;
  if (ws_local_viewport_layout(&l)) {
    num = static_cast<s64>(n) * l.half_width;
    den = l.present_width;
  } else {
    num = static_cast<s64>(n) * g_ws.aspect_h * 4;
    den = static_cast<s64>(g_ws.aspect_w) * 3;
  }
  return den > 0 ? saturate_s32(div_round_away(num, den)) : n;
}

int psx_ws_masked_reject(u32 flags, u32 mask) { return psx_ws_x_margin() > 0 ? (flags & mask) != 0 : flags != 0; }

int psx_ws_cull_keep_result(int guest, int keep) { return psx_ws_x_margin() > 0 ? keep != 0 : guest; }

int psx_ws_cull_scale(int v, int half_extent) {
  const int m = psx_ws_x_margin();
  if (m <= 0 || half_extent <= 0) return v;
  return saturate_s32(static_cast<s64>(v) * (static_cast<s64>(half_extent) + m) / half_extent);
}
