// The widescreen hooks that compiled game code and native overlays call at
// widescreen sites. The cull-widening hooks move a 4:3 screen edge outward by
// the widening margin M (or scale a width, a depth bound or a plane normal by
// the aspect) so that objects in the margin pass the guest's own visibility
// tests; with M = 0 each answers the guest's own result. Hooks whose rules are
// not built yet answer the vanilla value.
#include <algorithm>
#include <climits>

#include <cstdio>
#include <cstdlib>

#include "geometry/gte_enhancement_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_site_list.h"
#include "geometry/widescreen_model.h"

namespace {
// num / den rounded to nearest, halves away from zero; den > 0.
s64 div_round_away(s64 num, s64 den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }
s32 saturate_s32(s64 v) { return static_cast<s32>(std::clamp<s64>(v, INT_MIN, INT_MAX)); }

// Native-wide NCLIP sites: branches on an NCLIP result whose decision the
// exact winding sign may overturn.
struct WsNclipSite {
  u32 pc, insn;
  u8 use_previous;
};
WsNclipSite ws_nclip_sites[kWsSiteListCap];
int s_nclip_count = 0;
u64 s_nclip_rescues = 0;

constexpr u32 kOpRegimm = 1, kOpBlez = 6, kOpBgtz = 7;
u32 op_of(u32 insn) { return insn >> 26; }
u32 rt_of(u32 insn) { return (insn >> 16) & 31u; }
// BLTZ/BGEZ (REGIMM with rt 0 or 1) or BLEZ/BGTZ (rt 0).
bool nclip_branch_valid(u32 insn) {
  const u32 op = op_of(insn), rt = rt_of(insn);
  return (op == kOpRegimm && rt <= 1) || ((op == kOpBlez || op == kOpBgtz) && rt == 0);
}
// The branch decision for the exact sign s.
int nclip_decision(u32 insn, int s) {
  switch (op_of(insn)) {
    case kOpBgtz: return s > 0;
    case kOpBlez: return s <= 0;
    default: return rt_of(insn) == 1 ? s >= 0 : s < 0;  // BGEZ, BLTZ
  }
}
}  // namespace

int psx_ws_backdrop_x(int x) { return x; }
int psx_ws_backdrop_value(int value, int, int) { return value; }
int psx_ws_player_x_bound(int v) { return v; }
int psx_ws_aspect_cone_result(u32, int guest, u32, int, int, int) { return guest; }
int psx_ws_angle_widen(int angle) { return angle; }
int psx_ws_screen_x_bound(int edge) { return edge; }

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

void psx_mod_set_native_wide_nclip_sites(const u32* pcs, const u32* insns, int count) {
  // Mods must pass valid branches; a broken contract ends the process.
  if (count > kWsSiteListCap) {
    std::fprintf(stderr, "trelvan: invalid native-wide NCLIP site count %d\n", count);
    std::abort();
  }
  const int n = pcs && insns ? std::max(count, 0) : 0;
  for (int i = 0; i < n; i++) {
    if (!nclip_branch_valid(insns[i])) {
      std::fprintf(stderr, "trelvan: native-wide NCLIP site 0x%08X is not BLTZ, BGEZ, BLEZ or BGTZ (0x%08X)\n", pcs[i],
                   insns[i]);
      std::abort();
    }
  }
  for (int i = 0; i < n; i++) ws_nclip_sites[i] = {pcs[i] & kWsSitePcMask, insns[i], 0};
  s_nclip_count = n;
  s_nclip_rescues = 0;
}

void psx_mod_set_native_wide_nclip_previous_site(u32 pc, u32 insn) {
  const u32 key = pc & kWsSitePcMask;
  for (int i = 0; i < s_nclip_count; i++) {
    if (ws_nclip_sites[i].pc == key && ws_nclip_sites[i].insn == insn) {
      ws_nclip_sites[i].use_previous = 1;
      return;
    }
  }
  std::fprintf(stderr, "trelvan: unknown native-wide NCLIP site 0x%08X (0x%08X)\n", pc, insn);
  std::abort();
}

u64 gpu_ws_native_wide_nclip_rescues(void) { return s_nclip_rescues; }

int psx_ws_nclip_branch(u32 pc, u32 insn, int value, int decision) {
  if (!gpu_ws_precise_nclip_enabled()) return decision;  // needs M > 0 and precise NCLIP
  const u32 key = pc & kWsSitePcMask;
  for (int i = 0; i < s_nclip_count; i++) {
    const WsNclipSite& r = ws_nclip_sites[i];
    if (r.pc != key || r.insn != insn) continue;
    int sign = 0;
    const int have = r.use_previous ? gte_nclip_native_wide_previous_sign(value, &sign)
                                    : gte_nclip_native_wide_sign(value, &sign);
    if (!have) return decision;
    const int precise = nclip_decision(insn, sign);
    if (precise != (decision != 0)) {
      s_nclip_rescues++;
      return precise;
    }
    return decision;
  }
  return decision;
}
