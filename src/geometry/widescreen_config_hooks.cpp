// Widescreen configuration from start-up, netplay, mods and the debug server.
// The model's switches, guards, gates and view anchor are stored in the
// widescreen model's record, the 2D background layout in the background
// streaming record, the cull-widening PC lists here, the angle, aspect-cone,
// bound and backdrop sites in the model's record.
#include "geometry/widescreen_config_hooks.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <cstdio>
#include <cstdlib>

#include "geometry/gte_enhancement_state.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_bg2d_hooks.h"
#include "geometry/ws_site_list.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gr_backend.h"

namespace {
// Upper limit for both guards. psx_ws_x_margin adds the cull guard to each automatic margin it
// returns after its 4:3 test, so the clamp also bounds how far a setting can push that sum.
constexpr int kMaxGuardPixels = 256;
}

void gpu_ws_set_auto_ui_squash(int on) {
  g_ws.auto_ui_squash = on != 0;
  // The UI prepass is dropped on each call, even when the switch keeps its value.
  ws_ui_prepass_drop();
}
void gpu_ws_set_auto_ui_in_place(int on) { g_ws.auto_ui_in_place = on != 0; }
void gpu_ws_set_full_2d(int on) { g_ws.full_2d = on != 0; }
void gpu_ws_set_gte_game_mode(int on) { g_ws.gte_game_mode = on != 0; }
void gpu_ws_set_precise_nclip(int on) {
  // Store the switch before the call below, which reads it. With it off, precision tracking still
  // stays on if texture correction, geometry correction or the native-wide projection correction
  // asks for it.
  g_ws.precise_nclip = on != 0;
  gpu_pgxp_rederive_enable();
}
void gpu_ws_set_clear_reveal(int on) { g_ws.clear_reveal = on != 0; }
void gpu_ws_set_local_viewport_native_wide(int on) { g_ws.local_viewport_native_wide = on != 0; }
// Out-of-range values are pulled in, not refused: -5 becomes 0 and 300 becomes 256.
void gpu_ws_set_cull_guard_pixels(int pixels) { g_ws.cull_guard = std::clamp(pixels, 0, kMaxGuardPixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) {
  g_ws.activation_guard = std::clamp(pixels, 0, kMaxGuardPixels);
}
// Kept unclamped because the sign carries meaning. psx_ws_x_margin returns a value of 0 or more
// before it looks at the mode, the aspect or the native 4:3 decision, and without the cull guard,
// so 0 forces no margin at all.
void gpu_ws_set_margin_override(int pixels) { g_ws.margin_override = pixels; }

// The view is anchored only when all four addresses are non-zero, but the camera address alone
// already doubles the side offset in psx_ws_x_margin for a wider native-wide picture.
void gpu_ws_set_view_anchor(u32 camera_x_addr, u32 left_addr, u32 right_addr, u32 enable_addr) {
  g_ws.view_cam_addr = camera_x_addr;
  g_ws.view_left_addr = left_addr;
  g_ws.view_right_addr = right_addr;
  g_ws.view_enable_addr = enable_addr;
  // An override set earlier is lost here, so set the anchor first and the override after it.
  g_ws.view_override_on = 0;
  // With -1, ws_view_current refuses the stored window and hands out a symmetric one until
  // ws_view_sample has run with the new addresses.
  g_ws.view_frame = -1;
  g_ws.view = WsViewWindow{};
  gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_bounds_override(int enable, int lo, int hi) {
  // A reversed range counts as off: enable 1 with lo 100 and hi 50 leaves the guest's own bounds
  // in use, while lo equal to hi is accepted. The change shows at the next ws_view_sample, as the
  // window already sampled is not recomputed.
  g_ws.view_override_on = enable != 0 && hi >= lo;
  g_ws.view_override_lo = lo;
  g_ws.view_override_hi = hi;
}

// The values are stored as given, without a check or clamp, so the caller must keep the rule that
// ring_columns is a power of two. Counters in the same record, such as layer0_begins, are not
// reset.
void gpu_ws_bg2d_configure(u32 layer_base, u32 column_base, u32 map_width_addr, u32 map_offset_addr,
                           u32 ring_columns, u32 layer_count, u32 layer_stride, u32 cap) {
  WsBg2dState& s = g_ws_bg2d;
  s.layer_base = layer_base;
  s.column_base = column_base;
  s.map_width_addr = map_width_addr;
  s.map_offset_addr = map_offset_addr;
  s.ring_columns = ring_columns;
  s.layer_count = layer_count;
  s.layer_stride = layer_stride;
  s.cap = cap;
}

// Once address and list are both set, this gate alone decides game mode for frames that no claim
// covers, and the 2D switches and scene stamps are no longer asked. A zero address or an empty
// list hands the decision back to them.
void gpu_ws_set_gameplay_state_gate(u32 address, const u32* values, int count) {
  ws_gate_store(&g_ws.gameplay_gate, address, values, count);
}
void gpu_ws_set_local_viewport_state_gate(u32 address, const u32* values, int count) {
  // Without a usable list the address is zeroed too. ws_gate_matches then answers yes, and the
  // split-screen test rests on gpu_split_screen_active alone.
  const bool kept = count > 0 && values != nullptr;
  ws_gate_store(&g_ws.local_viewport_gate, kept ? address : 0, values, count);
}
void gpu_ws_set_local_viewport_width_sites(const u32* pcs, int count) {
  // A null list or a negative count empties the table, and a longer list is cut to its size, so
  // the copy below stays inside both arrays.
  g_ws.width_site_count = pcs != nullptr ? std::clamp(count, 0, kWsLocalViewportSites) : 0;
  for (int i = 0; i < g_ws.width_site_count; i++) g_ws.width_sites[i] = pcs[i] & kWsSitePcMask;
  ws_site_gen_bump();  // the interpreter's site cache and its site check
}

void gpu_ws_set_nw_hud_corners(int on) { g_ws_nw.hud_corners = on != 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { g_ws_nw.hud_tag_rects = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi) {
  // The mask drops the PlayStation's segment bits, so a packet range can be given in either form:
  // 0x80100000 and 0xA0100000 both become 0x00100000.
  g_ws_nw.left_hud_lo = lo & 0x1FFFFFFFu;
  g_ws_nw.left_hud_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { g_ws_nw.backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { g_ws_nw.flat_backdrop = on != 0; }
void gpu_ws_set_nw_phase_backdrop(int on) { g_ws_nw.phase_backdrop = on != 0; }
void gpu_ws_set_nw_textured_edges(int on, int percent) {
  g_ws_nw.textured_edges = on != 0;
  // The percentage is kept outside g_ws_nw and stored unclamped, also when the switch is turned
  // off.
  g_ws_tex_edge_pct = percent;
}

// The cull-widening PC lists, each under its game.toml key.
namespace {
// These lists are private to this unit: the setters fill them, the psx_ws_is_cull_ lookups read
// them and ws_cull_site_total adds them up. A new family needs all three.
WsSiteList s_bias, s_slti, s_range, s_bias_lower, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx, s_xclip_load,
    s_bltz, s_bgez, s_branch_keep, s_clip_edge_x_load;
constexpr int kDefaultClipEdgeWidth = 320;
s32 ws_clip_edge_width = kDefaultClipEdgeWidth;
}  // namespace

// One call sets all three lists, so a caller that wants to change one must pass the other two
// again.
void gpu_ws_set_explicit_cull_sites(const u32* bias, int bias_count, const u32* slti, int slti_count, const u32* range,
                                    int range_count) {
  ws_site_list_set(&s_bias, "bias_sites", bias, bias_count);
  ws_site_list_set(&s_slti, "slti_sites", slti, slti_count);
  ws_site_list_set(&s_range, "range_sites", range, range_count);
}
void gpu_ws_set_slti_lower_cull_sites(const u32* pcs, int count) {
  ws_site_list_set(&s_slti_lower, "slti_lower_sites", pcs, count);
}
// This family uses the quiet setter, which is given no key name.
void gpu_ws_set_bias_lower_cull_sites(const u32* pcs, int count) { ws_site_list_set_quiet(&s_bias_lower, pcs, count); }
void gpu_ws_set_negsub_cull_sites(const u32* pcs, int count) { ws_site_list_set(&s_negsub, "negsub_sites", pcs, count); }
void gpu_ws_set_vxrange_cull_sites(const u32* pcs, int count) {
  ws_site_list_set(&s_vxrange, "vxrange_sites", pcs, count);
}
void gpu_ws_set_depth_cull_sites(const u32* pcs, int count) { ws_site_list_set(&s_depth, "depth_sites", pcs, count); }
void gpu_ws_set_plane_nx_sites(const u32* pcs, int count) {
  ws_site_list_set(&s_plane_nx, "plane_nx_sites", pcs, count);
}
void gpu_ws_set_xclip_load_sites(const u32* pcs, int count) {
  ws_site_list_set(&s_xclip_load, "xclip_load_sites", pcs, count);
}
void gpu_ws_set_branch_cull_sites(const u32* bltz, int bltz_count, const u32* bgez, int bgez_count, const u32* keep,
                                  int keep_count) {
  ws_site_list_set(&s_bltz, "bltz_sites", bltz, bltz_count);
  ws_site_list_set(&s_bgez, "bgez_sites", bgez, bgez_count);
  ws_site_list_set(&s_branch_keep, "branch_keep_sites", keep, keep_count);
}
void gpu_ws_set_clip_edge_x_load_sites(const u32* pcs, int count, int clip_edge_width) {
  ws_site_list_set(&s_clip_edge_x_load, "clip_edge_x_load_sites", pcs, count);
  // Each call decides the width along with the list: 0 goes back to 320 even after another width
  // was set.
  ws_clip_edge_width = clip_edge_width != 0 ? clip_edge_width : kDefaultClipEdgeWidth;
}
int psx_ws_clip_edge_width(void) { return ws_clip_edge_width; }

// These lookups go by the PC alone. Unlike the record lists below, they do not compare the
// instruction word, so an entry matches whatever code is loaded at that address.
int psx_ws_is_cull_bias_site(u32 pc) { return ws_site_list_contains(&s_bias, pc); }
int psx_ws_is_cull_slti_site(u32 pc) { return ws_site_list_contains(&s_slti, pc); }
int psx_ws_is_cull_range_site(u32 pc) { return ws_site_list_contains(&s_range, pc); }
int psx_ws_is_cull_bias_lower_site(u32 pc) { return ws_site_list_contains(&s_bias_lower, pc); }
int psx_ws_is_cull_slti_lower_site(u32 pc) { return ws_site_list_contains(&s_slti_lower, pc); }
int psx_ws_is_cull_negsub_site(u32 pc) { return ws_site_list_contains(&s_negsub, pc); }
int psx_ws_is_cull_vxrange_site(u32 pc) { return ws_site_list_contains(&s_vxrange, pc); }
int psx_ws_is_cull_depth_site(u32 pc) { return ws_site_list_contains(&s_depth, pc); }
int psx_ws_is_cull_plane_nx_site(u32 pc) { return ws_site_list_contains(&s_plane_nx, pc); }
int psx_ws_is_cull_xclip_load_site(u32 pc) { return ws_site_list_contains(&s_xclip_load, pc); }
int psx_ws_is_cull_bltz_site(u32 pc) { return ws_site_list_contains(&s_bltz, pc); }
int psx_ws_is_cull_bgez_site(u32 pc) { return ws_site_list_contains(&s_bgez, pc); }
int psx_ws_is_cull_branch_keep_site(u32 pc) { return ws_site_list_contains(&s_branch_keep, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc) { return ws_site_list_contains(&s_clip_edge_x_load, pc); }

// The cull-widening record lists, kept in the given order and matched on the
// masked PC and the fetched instruction word.
namespace {
struct WsMaskedRejectSite {
  u32 pc, expected, mask;
};
struct WsCullKeepSite {
  u32 pc, expected, result;
};
struct WsCullScaleSite {
  u32 pc, expected, operand;  // operand 0: rs, 1: rt
  s32 half_extent;
};
WsMaskedRejectSite ws_masked_reject_sites[kWsSiteListCap];
WsCullKeepSite ws_cull_keep_sites[kWsSiteListCap];
WsCullScaleSite ws_cull_scale_sites[kWsSiteListCap];
// Only the first count entries of each table are valid. Shrinking a list leaves old records behind
// the count, where no lookup reaches them.
int s_masked_reject_count = 0, s_cull_keep_count = 0, s_cull_scale_count = 0;

// A record count cut to 0..cap; 0 when any array is missing. Every record
// list is replaced through here.
int record_count(int count, bool arrays, int cap = kWsSiteListCap) {
  // The bump also happens when the result is 0, since emptying a list changes the answer for the
  // sites that were in it.
  ws_site_gen_bump();
  return arrays ? std::clamp(count, 0, cap) : 0;
}
}  // namespace

// A count above the table size stops the program here, whereas the other record setters cut the
// list. A negative count or a missing array still just empties it.
void gpu_ws_set_masked_reject_sites(const u32* pcs, const u32* expected, const u32* masks, int count) {
  // The configuration reader refuses more first; a caller past the table
  // breaks the contract.
  if (count > kWsSiteListCap) {
    std::fprintf(stderr, "trelvan: invalid masked reject site count %d\n", count);
    std::abort();
  }
  s_masked_reject_count = record_count(count, pcs && expected && masks);
  for (int i = 0; i < s_masked_reject_count; i++)
    ws_masked_reject_sites[i] = {pcs[i] & kWsSitePcMask, expected[i], masks[i]};
}
void gpu_ws_set_cull_keep_sites(const u32* pcs, const u32* expected, const u32* results, int count) {
  s_cull_keep_count = record_count(count, pcs && expected && results);
  for (int i = 0; i < s_cull_keep_count; i++)
    ws_cull_keep_sites[i] = {pcs[i] & kWsSitePcMask, expected[i], results[i] != 0 ? 1u : 0u};
}
void gpu_ws_set_cull_scale_sites(const u32* pcs, const u32* expected, const u32* operands, const s32* half_extents,
                                 int count) {
  s_cull_scale_count = record_count(count, pcs && expected && operands && half_extents);
  for (int i = 0; i < s_cull_scale_count; i++)
    ws_cull_scale_sites[i] = {pcs[i] & kWsSitePcMask, expected[i], operands[i] != 0 ? 1u : 0u, half_extents[i]};
}

// If other code now lies at a listed address, the word differs from the record and the caller's
// fallback is returned unchanged.
int psx_ws_masked_reject_site(u32 pc, u32 word, u32 flags, int fallback) {
  const WsMaskedRejectSite* r = ws_record_find(ws_masked_reject_sites, s_masked_reject_count, pc, word);
  return r ? psx_ws_masked_reject(flags, r->mask) : fallback;
}
int psx_ws_cull_keep_site(u32 pc, u32 word, int guest, int* out) {
  const WsCullKeepSite* r = ws_record_find(ws_cull_keep_sites, s_cull_keep_count, pc, word);
  // Without a match, out is left untouched, so the caller must test the return value before
  // reading it.
  if (!r) return 0;
  if (out) *out = psx_ws_cull_keep_result(guest, static_cast<int>(r->result));
  return 1;
}
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, int* out) {
  const WsCullScaleSite* r = ws_record_find(ws_cull_scale_sites, s_cull_scale_count, pc, word);
  if (!r) return 0;
  // rs and rt are by-value parameters, so scaling through this reference changes the local copy
  // and never the guest register.
  u32& operand = r->operand ? rt : rs;
  operand = static_cast<u32>(psx_ws_cull_scale(static_cast<s32>(operand), r->half_extent));
  constexpr u32 kFunctSlt = 0x2A;
  // The function field picks the comparison, and anything other than SLT is compared unsigned. If
  // the operands after scaling are 0xFFFFFFF6 and 5, SLT sees -10 < 5 and gives 1, while the
  // unsigned test gives 0.
  if (out) *out = (word & 0x3Fu) == kFunctSlt ? static_cast<s32>(rs) < static_cast<s32>(rt) : rs < rt;
  return 1;
}

// A PC present in several lists is counted once for each. The local-viewport width, signed-bound,
// angle, cone, dome and backdrop sites are not part of the total.
int ws_cull_site_total(void) {
  int n = s_masked_reject_count + s_cull_keep_count + s_cull_scale_count;
  for (const WsSiteList* l : {&s_bias, &s_slti, &s_range, &s_bias_lower, &s_slti_lower, &s_negsub, &s_vxrange,
                              &s_depth, &s_plane_nx, &s_xclip_load, &s_bltz, &s_bgez, &s_branch_keep,
                              &s_clip_edge_x_load})
    n += l->count;
  return n;
}

// The angle, aspect-cone, bound and backdrop sites and the automatic hooks'
// switches; their hooks are in widescreen_code_hooks.cpp.
namespace {
// Copies count (pc, expected) pairs, PCs masked, into a record list.
int store_expected_sites(WsExpectedSite* out, int cap, const u32* pcs, const u32* expected, int count) {
  // The count is settled before the loop, so a null array gives n = 0 and is never read. cap must
  // be the size of the array behind out.
  const int n = record_count(count, pcs && expected, cap);
  for (int i = 0; i < n; i++) out[i] = {pcs[i] & kWsSitePcMask, expected[i]};
  return n;
}
// A register index field: the given one masked to 0..31, 0 without a list.
u8 reg_field(const u8* regs, int i) { return regs ? static_cast<u8>(regs[i] & 31u) : 0; }
}  // namespace

void gpu_ws_set_signed_x_bound_sites(const u32* pcs, const u32* expected, int count) {
  WsSiteHooks& h = g_ws.sites;
  h.signed_bound_count = store_expected_sites(h.signed_bound, kWsSignedBoundSites, pcs, expected, count);
}
void gpu_ws_set_angle_sites(const u32* pcs, const u32* expected, int count) {
  WsSiteHooks& h = g_ws.sites;
  h.angle_count = store_expected_sites(h.angle, kWsAngleSites, pcs, expected, count);
  // These figures, reported by gpu_ws_get_debug, start again with each new list so that they do
  // not mix two sets of sites.
  h.angle_seen = h.angle_vanilla = 0;
  h.angle_imm_max = h.angle_widened_max = 0;
}
void gpu_ws_set_aspect_cone(const u32* pcs, const u32* expected, const s32* cosines, const u8* object_regs,
                            const u8* x_regs, const u8* y_regs, const u8* z_regs, const u8* queue_guards, int count,
                            u32 forward_addr, u32 object_type_offset, u32 hysteresis_pixels, u32 queue_reserve,
                            const u32* queue_count_addrs, const u32* queue_capacities, const u32* queue_type_masks) {
  WsSiteHooks& h = g_ws.sites;
  // All slots are cleared first, so those past the new count hold no record of the earlier list.
  std::fill(std::begin(h.cone), std::end(h.cone), WsAspectConeSite{});
  h.cone_count = record_count(count, pcs && expected, kWsAspectConeSites);
  for (int i = 0; i < h.cone_count; i++) {
    WsAspectConeSite& c = h.cone[i];
    c.pc = pcs[i] & kWsSitePcMask;
    c.expected = expected[i];
    c.cosine = cosines ? cosines[i] : 0;
    c.object_reg = reg_field(object_regs, i);
    c.x_reg = reg_field(x_regs, i);
    c.y_reg = reg_field(y_regs, i);
    c.z_reg = reg_field(z_regs, i);
    // The queue guard is on unless a list says otherwise, whereas the other optional fields fall
    // back to 0.
    c.queue_guard = queue_guards ? queue_guards[i] : 1;
  }
  h.cone_forward_addr = forward_addr;
  h.cone_type_offset = object_type_offset;
  h.cone_hysteresis = hysteresis_pixels;
  h.cone_reserve = queue_reserve;
  // Each queue array that is given is read for its full fixed length, whatever count says, because
  // count covers the cone sites only.
  for (int q = 0; q < kWsConeQueues; q++) {
    h.cone_queue_addr[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
    h.cone_queue_capacity[q] = queue_capacities ? queue_capacities[q] : 0;
    h.cone_queue_mask[q] = queue_type_masks ? queue_type_masks[q] : 0;
    h.cone_queue_max[q] = 0;
  }
  std::fill(std::begin(h.cone_counters), std::end(h.cone_counters), 0);
  ws_aspect_cone_wipe();
}
// Dome sites live in the GTE enhancement record with their own capacity and address mask. They are
// followed by gte_enh_refresh_any instead of the site generation bump.
void gte_ws_configure_dome_sites(const u32* sites, int count) {
  GteEnhancement& e = g_gte_enh;
  e.dome_site_count = sites ? std::clamp(count, 0, GTE_DOME_SITE_CAPACITY) : 0;
  for (int i = 0; i < e.dome_site_count; ++i) e.dome_sites[i] = sites[i] & GTE_GUEST_ADDR_MASK;
  gte_enh_refresh_any();
}
void gpu_ws_set_auto_hooks(int cull, int preload) {
  g_ws.sites.auto_cull = cull != 0;
  g_ws.sites.auto_preload = preload != 0;
  // Flipping a switch bumps the site generation just as replacing a list does.
  ws_site_gen_bump();
}
// The model starts with widths 320 and 321 and heights 224 and 241. Passing widths {368} and null
// heights leaves 368 as the sole width and keeps both heights, so defaults that are still wanted
// must be repeated. A list cannot be emptied through this call.
void gpu_ws_set_cull_imms(const u32* widths, int width_count, const u32* heights, int height_count) {
  WsSiteHooks& h = g_ws.sites;
  // A list is replaced only when it is given with a positive count.
  if (widths && width_count > 0) {
    h.w_imm_count = std::min(width_count, kWsCullImms);
    std::copy(widths, widths + h.w_imm_count, h.w_imms);
  }
  if (heights && height_count > 0) {
    h.h_imm_count = std::min(height_count, kWsCullImms);
    std::copy(heights, heights + h.h_imm_count, h.h_imms);
  }
  ws_site_gen_bump();
}
void psx_ws_set_backdrop_sites(const u32* pcs, int count) {
  WsSiteHooks& h = g_ws.sites;
  // Backdrop sites are bare PCs without an expected instruction word, so the array of PCs is the
  // one input that must be present.
  h.backdrop_count = record_count(count, pcs != nullptr, kWsBackdropSites);
  for (int i = 0; i < h.backdrop_count; i++) h.backdrop[i] = pcs[i] & kWsSitePcMask;
}
