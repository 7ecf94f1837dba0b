// The five entry points a game module exports, over the test module, and a
// table naming every runtime entry point and global that generated code
// reaches. The product loads its module with immediate binding, so loading
// this library proves the executable exports each of them.
#include "core/bus.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/syscall.h"
#include "core/traps.h"
#include "core/unknown_dispatch.h"
#include "geometry/draw_distance_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_bg2d_hooks.h"
#include "gpu/gpu_widescreen.h"
#include "support/test_game_module.h"

PSX_EXPORT u32 psx_dispatch_game_compiled(CPUState* ctx, u32 address) {
  return test_game_module_entries()->dispatch_game_compiled(ctx, address);
}
PSX_EXPORT u32 psx_game_address_in_text(u32 address) { return test_game_module_entries()->address_in_text(address); }
PSX_EXPORT u32 psx_game_is_function_entry(u32 address) {
  return test_game_module_entries()->is_function_entry(address);
}
#ifndef TEST_GAME_OMIT_TEXT_NATIVE_OK
PSX_EXPORT u32 psx_game_text_native_ok(u32 address) { return test_game_module_entries()->text_native_ok(address); }
#endif
PSX_EXPORT u32 psx_game_text_native_ok_full(u32 address) {
  return test_game_module_entries()->text_native_ok_full(address);
}

#ifdef TEST_GAME_NEEDS_ABSENT_SYMBOL
// A runtime entry point no executable provides.
PSX_EXPORT void psx_no_such_runtime_entry(void);
#endif

// Every runtime name generated code reaches, in one list. A name added to the
// generated-code contract is added here; loading this module then proves the
// executable exports it.
#define FN(name) reinterpret_cast<const void*>(&name)
PSX_EXPORT const void* const test_game_runtime_surface[] = {
    // Calls of the function template and the per-instruction sequence.
    FN(psx_icache_fetch),
    FN(psx_cyc_charge),
    FN(psx_cyc_step),
    FN(psx_cyc_batch_flush),
    FN(psx_check_interrupts_at),
    FN(psx_cyc_load_word),
    FN(psx_cyc_load_half),
    FN(psx_cyc_load_byte),
    FN(psx_muldiv_set),
    FN(psx_mult_latency_s),
    FN(psx_muldiv_stall),
    FN(psx_advance_cycles_slow),
    FN(psx_devices_service_to_now),
    FN(psx_pgxp_alu),
    FN(psx_pgxp_load),
    FN(psx_pgxp_store),
    FN(psx_pgxp_muldiv),
    FN(psx_unaligned_access),
    FN(psx_syscall),
    FN(psx_break),
    FN(psx_arith_overflow),
    FN(psx_rfe_mark_escape),
    FN(psx_restore_state_escape),
    FN(psx_unknown_dispatch),
    // Globals generated code reads or writes directly.
    &g_psx_cyc_bb_defer,
    &g_psx_last_fn_entry,
    &g_debug_last_store_pc,
    &g_psx_ram,
    &g_psx_ram_mask,
    // The geometry coprocessor, in the order its instructions use it.
    FN(psx_gte_read),
    FN(psx_gte_stall),
    FN(gte_read_data),
    FN(gte_read_ctrl),
    FN(gte_write_data),
    FN(gte_write_ctrl),
    FN(gte_execute),
    FN(gte_precision_load_word),
    FN(gte_precision_store_word),
    // The geometry engine's enhancements: exact NCLIP signs, the precision
    // timeline around speculative and checkpointed runs, and their settings.
    FN(gte_nclip_exact_sign),
    FN(gte_nclip_native_wide_sign),
    FN(gte_nclip_native_wide_previous_sign),
    FN(gte_nclip_exact_set_enabled),
    FN(gte_nclip_exact_enabled),
    FN(gte_nclip_precise_stats),
    FN(gte_nclip_func_stats),
    FN(gte_nclip_site_stats),
    FN(gte_nclip_stats_reset),
    FN(gte_precision_timeline_invalidate),
    FN(gte_precision_speculative_begin),
    FN(gte_precision_speculative_end),
    FN(gte_precision_checkpoint_begin),
    FN(gte_precision_checkpoint_rollback),
    FN(gte_precision_tracking_set),
    FN(gte_precision_invalidate_word),
    FN(gte_geometry_correction_set),
    FN(gte_geometry_correction_enabled),
    FN(gte_geometry_correction_hits),
    FN(gte_geometry_correction_stats),
    FN(gte_geometry_correction_lookup),
    FN(gte_geometry_correction_lookup_probe),
    FN(gte_set_display_aspect),
    FN(gte_set_fov_scale),
    FN(gte_ws_set_dome_expand),
    FN(gte_ws_set_far_threshold),
    FN(gte_ws_get_far_threshold),
    FN(gte_ws_set_suppress),
    FN(gte_ws_get_sz_stats),
    FN(gte_dome_probe),
    FN(gte_dome_probe_dump),
    FN(gte_render_pose_set),
    FN(gte_render_pose_get),
    FN(gte_render_view_set),
    FN(gte_render_view_get),
    // The draw-distance clamp: its table, the mod switch and the exported
    // switches the game module may read.
    FN(psx_draw_distance_set_clamp_sites),
    FN(psx_draw_distance_clamp_site_count),
    FN(psx_draw_distance_clamp_find),
    FN(psx_draw_distance_clamp_apply),
    FN(psx_mod_set_draw_distance_clamp),
    FN(psx_mod_draw_distance_clamp_enabled),
    &g_psx_draw_distance_clamp,
    &g_psx_draw_distance_clamp_live,
    // The cull-widening value hooks generated code calls at its sites.
    FN(psx_ws_cull_bgez),
    FN(psx_ws_cull_bltz),
    FN(psx_ws_cull_bltz_hi),
    FN(psx_ws_cull_lui_hi),
    FN(psx_ws_xclip_bound),
    FN(psx_ws_clip_edge_x),
    FN(psx_ws_clip_edge_width),
    FN(psx_ws_depth_bound),
    FN(psx_ws_plane_nx),
    FN(psx_ws_masked_reject),
    FN(psx_ws_cull_keep_result),
    FN(psx_ws_cull_scale),
    FN(psx_ws_nclip_branch),
    FN(gpu_ws_native_wide_nclip_rescues),
    // The angle, aspect-cone, bound, screen-x and backdrop hooks.
    FN(psx_ws_activation_margin),
    FN(psx_ws_angle_widen),
    FN(psx_ws_angle_site),
    FN(psx_ws_aspect_cone_result),
    FN(psx_ws_aspect_cone_site),
    FN(gpu_ws_get_aspect_cone_site_debug),
    FN(psx_ws_player_x_bound),
    FN(psx_ws_is_signed_x_bound_site),
    FN(psx_ws_screen_x_bound),
    FN(psx_ws_cull_slti),
    FN(psx_ws_cull_slti_lower),
    FN(psx_ws_cull_sltiu),
    FN(psx_ws_cull_vxrange),
    FN(psx_ws_is_cull_w_imm),
    FN(psx_ws_auto_cull_on),
    FN(psx_ws_func_has_screen_cull),
    FN(psx_ws_cull_bltz_at),
    FN(psx_ws_backdrop_x),
    FN(psx_ws_is_backdrop_site),
    FN(psx_ws_backdrop_preload),
    FN(psx_ws_backdrop_value),
    FN(psx_ws_backdrop_ring_note),
    FN(psx_ws_backdrop_ring_json),
    &g_ws_bd_margin,
    &g_ws_bd_from_interp,
    &g_ws_backdrop_lo,
    &g_ws_backdrop_hi,
    // Other forms generators emit: the called interrupt checks, the load
    // helpers under their second names, LWC2 timing, the dispatcher and its
    // state, and the BIOS unit's mode word.
    FN(psx_check_interrupts),
    FN(psx_check_interrupts_dispatch_entry),
    FN(psx_cyc_load_word_slow),
    FN(psx_cyc_load_half_slow),
    FN(psx_cyc_load_word_timing_only),
    FN(psx_cyc_lwc2_read),
    FN(psx_mult_latency_u),
    FN(psx_gte_set),
    FN(psx_advance_cycles),
    FN(psx_pgxp_cop2),
    FN(psx_dispatch),
    FN(psx_dispatch_call),
    FN(psx_read_word),
    FN(psx_write_word),
    &g_psx_cyc_batch,
    &psx_cycle_count,
    &g_psx_dispatch_depth,
    &g_psx_call_bail,
    &g_psx_cps_mode,
    // 2D background streaming: the layer brackets, the streaming-site hooks
    // and the switches and checks of the title-specific column refill.
    FN(gpu_ws_bg2d_configure),
    FN(gpu_ws_bg2d_set_parent_links),
    FN(gpu_ws_bg2d_set_host_arena),
    FN(gpu_ws_bg2d_begin_view_layer),
    FN(gpu_ws_bg2d_end_view_layer),
    FN(gpu_ws_bg2d_get_view),
    FN(psx_ws_bg2d_cols),
    FN(psx_ws_bg2d_startcol),
    FN(psx_ws_bg2d_startx),
    FN(psx_ws_bg2d_stream_left),
    FN(psx_ws_bg2d_stream_right),
    FN(psx_ws_bg2d_undercap),
    FN(psx_ws_vantor_bg_cols),
    FN(psx_ws_vantor_bg_startx),
    FN(psx_ws_vantor_bg_stream_left),
    FN(psx_ws_vantor_bg_stream_right),
    FN(psx_ws_vantor_bg_startcol),
    FN(psx_ws_vantor_bg_undercap),
    FN(psx_ws_vantor_bg_bufbase),
    FN(psx_ws_vantor_bg_stage_init),
    FN(psx_ws_vantor_bg_refill_all),
    FN(gpu_ws_vantor_set_freshfix),
    FN(gpu_ws_vantor_freshfix_get),
    FN(gpu_ws_vantor_validate),
    FN(gpu_ws_vantor_refill_cols),
    // Widescreen helpers beside the primitive transforms: UI anchors and
    // grouping, the widened view angle and the widened view cone.
    FN(ws_ui_anchor_for_bounds),
    FN(ws_ui_group_assign),
    FN(psx_ws_widen_angle_q12),
    FN(psx_ws_aspect_cone_contains),
    // The module's own entry points, which the executable binds.
    FN(psx_dispatch_game_compiled),
    FN(psx_game_address_in_text),
    FN(psx_game_is_function_entry),
#ifndef TEST_GAME_OMIT_TEXT_NATIVE_OK
    FN(psx_game_text_native_ok),
#endif
    FN(psx_game_text_native_ok_full),
#ifdef TEST_GAME_NEEDS_ABSENT_SYMBOL
    FN(psx_no_such_runtime_entry),
#endif
};
#undef FN
