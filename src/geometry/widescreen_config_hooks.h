// What start-up hands the widescreen engine from game.toml: switches, the
// 2D background layout, gates and the site lists of every cull and bound
// family, each list as parallel arrays of its record's fields followed by the
// count.
#pragma once
#include "core/psx_types.h"

// Switches (stored as 0/1 from non-zero).
PSX_EXPORT void gpu_ws_set_auto_ui_squash(int on);
PSX_EXPORT void gpu_ws_set_auto_ui_in_place(int on);
PSX_EXPORT void gpu_ws_set_full_2d(int on);
PSX_EXPORT void gpu_ws_set_gte_game_mode(int on);
PSX_EXPORT void gpu_ws_set_precise_nclip(int on);
PSX_EXPORT void gpu_ws_set_clear_reveal(int on);
PSX_EXPORT void gpu_ws_set_local_viewport_native_wide(int on);
// Extra pixels on every automatic margin / on the activation margin only (0..256).
PSX_EXPORT void gpu_ws_set_cull_guard_pixels(int pixels);
PSX_EXPORT void gpu_ws_set_activation_guard_pixels(int pixels);
// Widening margin per side when 0 or more; negative: automatic.
PSX_EXPORT void gpu_ws_set_margin_override(int pixels);
// Native-wide view anchor: guest addresses of the camera x, left-bound and
// right-bound halfwords and of the enable byte. Turns the bounds override off
// and forgets the sampled window. Not part of the game.toml hand-off (no
// setting names these addresses): exported for the game module and mod
// plugins that know where the camera lives; unset, no view is anchored.
PSX_EXPORT void gpu_ws_set_view_anchor(u32 camera_x_addr, u32 left_addr, u32 right_addr, u32 enable_addr);
// Bounds used instead of the guest's: on only when enable != 0 and hi >= lo.
// Exported for the same callers as the anchor.
PSX_EXPORT void gpu_ws_set_view_bounds_override(int enable, int lo, int hi);

// 2D background streaming layout: guest addresses of layer record 0, of
// layer 0's column ring, of the map-width byte and of the halfword distance
// between consecutive layers' page maps; columns per ring (a power of two),
// layers streamed, bytes between layer records and the under-cap value used
// while widening.
PSX_EXPORT void gpu_ws_bg2d_configure(u32 layer_base, u32 column_base, u32 map_width_addr, u32 map_offset_addr,
                                      u32 ring_columns, u32 layer_count, u32 layer_stride, u32 cap);

// Guest-RAM gates: a word at address compared against up to 16 values.
PSX_EXPORT void gpu_ws_set_gameplay_state_gate(u32 address, const u32* values, int count);
PSX_EXPORT void gpu_ws_set_local_viewport_state_gate(u32 address, const u32* values, int count);
// Split-screen local-viewport width sites (up to 16 PCs).
PSX_EXPORT void gpu_ws_set_local_viewport_width_sites(const u32* pcs, int count);

// Native-wide switches.
PSX_EXPORT void gpu_ws_set_nw_hud_corners(int on);
PSX_EXPORT void gpu_ws_set_nw_hud_tag_rects(int on);
PSX_EXPORT void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
PSX_EXPORT void gpu_ws_set_nw_backdrop(int on);
PSX_EXPORT void gpu_ws_set_nw_flat_backdrop(int on);
PSX_EXPORT void gpu_ws_set_nw_phase_backdrop(int on);
PSX_EXPORT void gpu_ws_set_nw_textured_edges(int on, int percent);

// Cull-widening PC lists.
PSX_EXPORT void gpu_ws_set_explicit_cull_sites(const u32* bias, int bias_count, const u32* slti, int slti_count,
                                               const u32* range, int range_count);
PSX_EXPORT void gpu_ws_set_slti_lower_cull_sites(const u32* pcs, int count);
PSX_EXPORT void gpu_ws_set_bias_lower_cull_sites(const u32* pcs, int count);
PSX_EXPORT void gpu_ws_set_negsub_cull_sites(const u32* pcs, int count);
PSX_EXPORT void gpu_ws_set_vxrange_cull_sites(const u32* pcs, int count);
PSX_EXPORT void gpu_ws_set_depth_cull_sites(const u32* pcs, int count);
PSX_EXPORT void gpu_ws_set_plane_nx_sites(const u32* pcs, int count);
PSX_EXPORT void gpu_ws_set_xclip_load_sites(const u32* pcs, int count);
PSX_EXPORT void gpu_ws_set_branch_cull_sites(const u32* bltz, int bltz_count, const u32* bgez, int bgez_count,
                                             const u32* keep, int keep_count);
PSX_EXPORT void gpu_ws_set_clip_edge_x_load_sites(const u32* pcs, int count, int clip_edge_width);
// The clip-edge width (320 until a non-zero width is set).
PSX_EXPORT int psx_ws_clip_edge_width(void);
// 1 when the masked pc is in that family's list.
PSX_EXPORT int psx_ws_is_cull_bias_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_slti_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_range_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_bias_lower_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_slti_lower_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_negsub_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_vxrange_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_depth_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_plane_nx_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_xclip_load_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_bltz_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_bgez_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_branch_keep_site(u32 pc);
PSX_EXPORT int psx_ws_is_cull_clip_edge_x_load_site(u32 pc);

// Cull-widening record lists.
PSX_EXPORT void gpu_ws_set_signed_x_bound_sites(const u32* pcs, const u32* expected, int count);
PSX_EXPORT void gpu_ws_set_cull_keep_sites(const u32* pcs, const u32* expected, const u32* results, int count);
PSX_EXPORT void gpu_ws_set_masked_reject_sites(const u32* pcs, const u32* expected, const u32* masks, int count);
PSX_EXPORT void gpu_ws_set_cull_scale_sites(const u32* pcs, const u32* expected, const u32* operands,
                                            const s32* half_extents, int count);
// The record lists as the interpreter asks them at (pc, fetched word).
// Masked reject: fallback without a record, else the widened BNE decision.
PSX_EXPORT int psx_ws_masked_reject_site(u32 pc, u32 word, u32 flags, int fallback);
// Cull keep: 1 when a record matches; out (when given) receives the result.
PSX_EXPORT int psx_ws_cull_keep_site(u32 pc, u32 word, int guest, int* out);
// Cull scale: 1 when a record matches; out (when given) receives SLT/SLTU
// of rs and rt with the record's operand scaled.
PSX_EXPORT int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, int* out);
PSX_EXPORT void gpu_ws_set_angle_sites(const u32* pcs, const u32* expected, int count);
// View-direction cone sites with their queue guard; the three queue arrays
// hold exactly three entries each.
PSX_EXPORT void gpu_ws_set_aspect_cone(const u32* pcs, const u32* expected, const s32* cosines,
                                       const u8* object_regs, const u8* x_regs, const u8* y_regs,
                                       const u8* z_regs, const u8* queue_guards, int count, u32 forward_addr,
                                       u32 object_type_offset, u32 hysteresis_pixels, u32 queue_reserve,
                                       const u32* queue_count_addrs, const u32* queue_capacities,
                                       const u32* queue_type_masks);
PSX_EXPORT void gte_ws_configure_dome_sites(const u32* sites, int count);
PSX_EXPORT void gpu_ws_set_auto_hooks(int cull, int preload);
// Screen-width and screen-height immediates (up to 8 each).
PSX_EXPORT void gpu_ws_set_cull_imms(const u32* widths, int width_count, const u32* heights, int height_count);
PSX_EXPORT void psx_ws_set_backdrop_sites(const u32* pcs, int count);
