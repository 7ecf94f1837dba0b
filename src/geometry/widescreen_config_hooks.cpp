// Inert widescreen configuration: the engine these calls configure does not
// exist yet, so nothing is kept.
#include "geometry/widescreen_config_hooks.h"

void gpu_ws_set_auto_ui_squash(int) {}
void gpu_ws_set_auto_ui_in_place(int) {}
void gpu_ws_set_full_2d(int) {}
void gpu_ws_set_gte_game_mode(int) {}
void gpu_ws_set_precise_nclip(int) {}
void gpu_ws_set_clear_reveal(int) {}
void gpu_ws_set_local_viewport_native_wide(int) {}
void gpu_ws_set_cull_guard_pixels(int) {}
void gpu_ws_set_activation_guard_pixels(int) {}

void gpu_ws_bg2d_configure(u32, u32, u32, u32, u32, u32, u32, u32) {}

void gpu_ws_set_gameplay_state_gate(u32, const u32*, int) {}
void gpu_ws_set_local_viewport_state_gate(u32, const u32*, int) {}
void gpu_ws_set_local_viewport_width_sites(const u32*, int) {}

void gpu_ws_set_nw_hud_corners(int) {}
void gpu_ws_set_nw_left_hud_packet_range(u32, u32) {}
void gpu_ws_set_nw_backdrop(int) {}
void gpu_ws_set_nw_flat_backdrop(int) {}
void gpu_ws_set_nw_phase_backdrop(int) {}
void gpu_ws_set_nw_textured_edges(int, int) {}

void gpu_ws_set_explicit_cull_sites(const u32*, int, const u32*, int, const u32*, int) {}
void gpu_ws_set_slti_lower_cull_sites(const u32*, int) {}
void gpu_ws_set_bias_lower_cull_sites(const u32*, int) {}
void gpu_ws_set_negsub_cull_sites(const u32*, int) {}
void gpu_ws_set_vxrange_cull_sites(const u32*, int) {}
void gpu_ws_set_depth_cull_sites(const u32*, int) {}
void gpu_ws_set_plane_nx_sites(const u32*, int) {}
void gpu_ws_set_xclip_load_sites(const u32*, int) {}
void gpu_ws_set_branch_cull_sites(const u32*, int, const u32*, int, const u32*, int) {}
void gpu_ws_set_clip_edge_x_load_sites(const u32*, int, int) {}

void gpu_ws_set_signed_x_bound_sites(const u32*, const u32*, int) {}
void gpu_ws_set_cull_keep_sites(const u32*, const u32*, const u32*, int) {}
void gpu_ws_set_masked_reject_sites(const u32*, const u32*, const u32*, int) {}
void gpu_ws_set_cull_scale_sites(const u32*, const u32*, const u32*, const s32*, int) {}
void gpu_ws_set_angle_sites(const u32*, const u32*, int) {}
void gpu_ws_set_aspect_cone(const u32*, const u32*, const s32*, const u8*, const u8*, const u8*, const u8*,
                            const u8*, int, u32, u32, u32, u32, const u32*, const u32*, const u32*) {}
void gte_ws_configure_dome_sites(const u32*, int) {}
void gpu_ws_set_auto_hooks(int, int) {}
void gpu_ws_set_cull_imms(const u32*, int, const u32*, int) {}
void psx_ws_set_backdrop_sites(const u32*, int) {}
