// Inert ordering-table tagging: keeps the rank the way the finished form
// counts it so the DMA walker and the GPU agree on it, and tags nothing.
#include "geometry/ws_tagging_hooks.h"

static u16 s_gp0_ot_rank = 0xFFFF;

void gpu_ws_begin_linked_list(void) { s_gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { s_gp0_ot_rank = 0xFFFF; }
void gpu_ws_prepass_linked_list(u32) {}
void gpu_ws_restore_linked_list_rank(s32 rank) { s_gp0_ot_rank = static_cast<u16>(rank); }
void gpu_set_gp0_linked_list_node(u32, u32 word_count) {
  if (word_count == 0) s_gp0_ot_rank = static_cast<u16>(s_gp0_ot_rank + 1);
}
// Weak so a test can classify primitives before tagging exists.
__attribute__((weak)) int psx_ws_prim_in_backdrop(void) { return 0; }

int psx_ws_prim_is_tagged(void) { return 0; }
void ws_bg_phase_note(u32) {}
void gpu_ws_tag_hud_primitive(u32, int) {}
void gpu_ws_tag_hud_prim(u32, int) {}
void gpu_ws_tag_screen_mask_quad(u32) {}
void gpu_ws_tag_radial_screen_mask_quad(u32, float) {}
void gpu_ws_tag_world_primitive(u32) {}
