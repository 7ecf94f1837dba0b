// Widescreen primitive transforms with the widescreen model off: nothing is
// tagged, no view is anchored and no pre-pass result exists, so every
// transform leaves its primitive alone.
#include "gpu/gpu_widescreen.h"

int draw_area_wide_x_margin(void) { return 0; }
int ws_nw_explicit_hud_delta(int*) { return 0; }
int ws_nw_hud_shift(int, int) { return 0; }
int ws_tagged_anchor(int*) { return 0; }
int ws_auto_ui_transform_part(int*, int) { return 0; }
int ws_auto_ui_transform_quad(int*, int*) { return 0; }
int ws_auto_ui_transform_rect(int*, int, int*, int) { return 0; }
int ws_sprt_fixed_transform(int*, int, int) { return 0; }
int ws_nw_backdrop_stretch_quad(int*, int*) { return 0; }
int ws_expand_fullscreen_rect(int*, int*, int*, int*) { return 0; }
int ws_nw_radial_mask_transform(int*, int*) { return 0; }
int native_wide_projective_draw(u8) { return 0; }

void gpu_ws_validate_linked_list_header(u32, u32) {}
void gpu_ws_validate_linked_list_node(u32, u32) {}
