// game.toml's widescreen description handed to the widescreen engine, the
// renderer and the draw-distance clamp, in the order the engine expects:
// switches and layout first, then the site lists (each as parallel arrays of
// its record's fields, then the count).
#include <vector>

#include "config/game_config.h"
#include "geometry/draw_distance_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "render_gl/gl_diagnostics.h"

namespace TrelvanV4 {

namespace {

constexpr int kDefaultClipEdgeWidth = 320;

// The hooks take their counts as int, so a container's size_t is narrowed here, with no range
// check.
int count_of(size_t n) { return static_cast<int>(n); }

// One PC list: its addresses and its count.
#define WS_LIST(list) (list).data(), count_of((list).size())

// The configured width, else the first screen-width immediate, else 320.
int clip_edge_width(const GameConfig& game) {
  // Zero means not configured, so the choice falls through. With clip_edge_width 0 and
  // screen_w_imms {384, 320} the result is 384; with both unset it is 320.
  if (game.clip_edge_width != 0) return static_cast<int>(game.clip_edge_width);
  if (!game.screen_w_imms.empty()) return static_cast<int>(game.screen_w_imms[0]);
  return kDefaultClipEdgeWidth;
}

// Copies one member out of every record, chosen by a pointer to member, and keeps the record
// order. Arrays built from the same list therefore line up: index i is the same site in each. The
// element type is the member's own, so it has to match what the hook's pointer parameter accepts.
template <typename Record, typename Field>
std::vector<Field> field_of(const std::vector<Record>& records, Field Record::*field) {
  std::vector<Field> out;
  out.reserve(records.size());
  for (const Record& r : records) out.push_back(r.*field);
  return out;
}

// As field_of, but for hooks that take bytes. The cast keeps the low eight bits of each value, so
// 258 would arrive as 2.
template <typename Record, typename Field>
std::vector<u8> byte_field_of(const std::vector<Record>& records, Field Record::*field) {
  std::vector<u8> out;
  out.reserve(records.size());
  for (const Record& r : records) out.push_back(static_cast<u8>(r.*field));
  return out;
}

// Splits each record list into parallel arrays and passes them with one shared count. The arrays
// are temporaries or locals: a temporary dies at the end of the statement that makes the call, so
// its pointer must not be used after the hook returns. An empty list still makes its call, with
// count 0 and a pointer that may be null.
void hand_off_record_sites(const GameConfig& game) {
  const auto& keep = game.cull_keep_sites;
  gpu_ws_set_cull_keep_sites(field_of(keep, &WidescreenCullKeepSite::address).data(),
                             field_of(keep, &WidescreenCullKeepSite::expected).data(),
                             field_of(keep, &WidescreenCullKeepSite::result).data(), count_of(keep.size()));
  const auto& masked = game.masked_reject_sites;
  gpu_ws_set_masked_reject_sites(field_of(masked, &WidescreenMaskedRejectSite::address).data(),
                                 field_of(masked, &WidescreenMaskedRejectSite::expected).data(),
                                 field_of(masked, &WidescreenMaskedRejectSite::reject_mask).data(),
                                 count_of(masked.size()));
  const auto& scale = game.cull_scale_sites;
  std::vector<s32> half_extents;
  // field_of would keep the record's own type; this array is built by hand so that its elements
  // are s32.
  for (const auto& s : scale) half_extents.push_back(static_cast<s32>(s.half_extent));
  gpu_ws_set_cull_scale_sites(field_of(scale, &WidescreenCullScaleSite::address).data(),
                              field_of(scale, &WidescreenCullScaleSite::expected).data(),
                              field_of(scale, &WidescreenCullScaleSite::operand).data(), half_extents.data(),
                              count_of(scale.size()));
  const auto& angle = game.cull_angle_sites;
  gpu_ws_set_angle_sites(field_of(angle, &WidescreenAngleSite::address).data(),
                         field_of(angle, &WidescreenAngleSite::expected).data(), count_of(angle.size()));
  std::vector<PsxDrawDistanceClamp> clamps;
  // This hook takes whole structs instead of parallel arrays. The braces fill PsxDrawDistanceClamp
  // by position, so the order here must follow its declaration.
  for (const auto& c : game.draw_distance_clamps) clamps.push_back({c.address, c.expected, c.reg, c.max});
  psx_draw_distance_set_clamp_sites(clamps.data(), count_of(clamps.size()));
  const auto& cone = game.aspect_cone_sites;
  // Only the arguments up to the count are per site. Those after it are single values for the
  // whole game, and the last three are arrays passed without a length, so their size must already
  // suit what the hook reads.
  gpu_ws_set_aspect_cone(
      field_of(cone, &WidescreenAspectConeSite::address).data(),
      field_of(cone, &WidescreenAspectConeSite::expected).data(),
      field_of(cone, &WidescreenAspectConeSite::cosine_threshold).data(),
      byte_field_of(cone, &WidescreenAspectConeSite::object_reg).data(),
      byte_field_of(cone, &WidescreenAspectConeSite::x_reg).data(),
      byte_field_of(cone, &WidescreenAspectConeSite::y_reg).data(),
      byte_field_of(cone, &WidescreenAspectConeSite::z_reg).data(),
      field_of(cone, &WidescreenAspectConeSite::queue_guard).data(), count_of(cone.size()), game.forward_addr,
      game.object_type_offset, game.hysteresis_pixels, game.queue_reserve, game.queue_count_addrs.data(),
      game.queue_capacities.data(), game.queue_type_masks.data());
}

}  // namespace

// Each hook is called whatever the configuration holds, so switches that are off and lists that
// are empty are handed on too, not skipped.
void session_hand_off_widescreen(const GameConfig& game) {
  gpu_ws_set_auto_ui_squash(game.auto_ui_squash);
  gpu_ws_set_auto_ui_in_place(game.auto_ui_in_place);
  gpu_ws_set_full_2d(game.full_2d);
  gpu_ws_bg2d_configure(game.layer_base, game.ring_base, game.map_size_addr, game.layer_stride_addr, game.ring_cols,
                        game.layer_count, game.layer_struct_stride, game.packet_cap);
  gpu_ws_set_gte_game_mode(game.gte_game_mode);
  gpu_ws_set_precise_nclip(game.precise_nclip);
  // WS_LIST expands to two arguments, pointer and count, so this call passes three. The pointer
  // leads into the game's own storage, not a temporary, and stays valid while that list is neither
  // changed nor destroyed.
  gpu_ws_set_gameplay_state_gate(game.gameplay_state_addr, WS_LIST(game.gameplay_state_values));
  // Written to the host's startup settings directly, so a later host_startup_settings_reset would
  // put it back to 0; the reset has to come before this hand-off.
  g_startup_settings.native_wide = game.native_wide;
  gpu_ws_set_nw_hud_corners(game.nw_hud_corners);
  gpu_ws_set_nw_left_hud_packet_range(game.nw_left_hud_packet_lo, game.nw_left_hud_packet_hi);
  gpu_ws_set_nw_backdrop(game.nw_backdrop);
  gpu_ws_set_nw_flat_backdrop(game.nw_flat_backdrop);
  gpu_ws_set_nw_phase_backdrop(game.nw_phase_backdrop);
  gpu_ws_set_nw_textured_edges(game.nw_textured_edges, game.nw_textured_edge_scale);
  // The full mirror is the slow path; without it the renderer may copy the centre.
  gl_renderer_set_wide_fast(game.nw_full_mirror ? 0 : 1);
  const auto& bounds = game.signed_x_bound_sites;
  gpu_ws_set_signed_x_bound_sites(field_of(bounds, &WidescreenSignedBoundSite::address).data(),
                                  field_of(bounds, &WidescreenSignedBoundSite::expected).data(),
                                  count_of(bounds.size()));
  gpu_ws_set_clear_reveal(game.clear_reveal);
  gpu_ws_set_cull_guard_pixels(static_cast<int>(game.guard_pixels));
  gpu_ws_set_activation_guard_pixels(static_cast<int>(game.activation_guard_pixels));
  // Three pointer and count pairs in a row: position alone tells the hook which list is which.
  gpu_ws_set_explicit_cull_sites(WS_LIST(game.bias_sites), WS_LIST(game.slti_sites), WS_LIST(game.range_sites));
  gpu_ws_set_slti_lower_cull_sites(WS_LIST(game.slti_lower_sites));
  gpu_ws_set_bias_lower_cull_sites(WS_LIST(game.bias_lower_sites));
  gpu_ws_set_negsub_cull_sites(WS_LIST(game.negsub_sites));
  gpu_ws_set_vxrange_cull_sites(WS_LIST(game.vxrange_sites));
  gpu_ws_set_depth_cull_sites(WS_LIST(game.depth_sites));
  gpu_ws_set_plane_nx_sites(WS_LIST(game.plane_nx_sites));
  gpu_ws_set_xclip_load_sites(WS_LIST(game.xclip_load_sites));
  gpu_ws_set_branch_cull_sites(WS_LIST(game.bltz_sites), WS_LIST(game.bgez_sites), WS_LIST(game.branch_keep_sites));
  // The width is worked out from the configuration itself, so it does not depend on the
  // screen-width list being handed over further down.
  gpu_ws_set_clip_edge_x_load_sites(WS_LIST(game.clip_edge_x_load_sites), clip_edge_width(game));
  hand_off_record_sites(game);
  gte_ws_configure_dome_sites(WS_LIST(game.dome_call_sites));
  gpu_ws_set_auto_hooks(game.auto_screen_x, game.auto_backdrop);
  // The first entry of screen_w_imms also serves as the clip-edge width when none is configured,
  // so reordering that list can change the width passed above.
  gpu_ws_set_cull_imms(WS_LIST(game.screen_w_imms), WS_LIST(game.screen_h_imms));
  psx_ws_set_backdrop_sites(WS_LIST(game.backdrop_x_sites));
}

}  // namespace TrelvanV4
