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

// Least form of the group step: each item is its own group, anchored on its
// own x range.
void ws_ui_group_assign(WsUiGroupItem* items, int count, int W, int dense, int in_place) {
  if (items == nullptr || count <= 0 || W <= 0) return;
  for (int i = 0; i < count; i++) {
    WsUiGroupItem& it = items[i];
    it.group = static_cast<u32>(i);
    if (dense) {
      it.anchor = W / 2;
      continue;
    }
    const s64 l = it.x, r = static_cast<s64>(it.x) + it.w;
    if (in_place) {
      it.anchor = static_cast<s32>(l + (r - l) / 2);
    } else {
      const s64 c = 3 * r + 3 * l;
      it.anchor = c < 2LL * W ? 0 : (c <= 4LL * W ? W / 2 : W);
    }
  }
}
