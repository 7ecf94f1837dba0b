// Widescreen transforms of single primitives while GP0 packets execute: HUD
// shifts and squeezes, backdrop stretching, full-screen rectangles, radial
// screen masks and projective drawing into the native-wide surface. With the
// widescreen model off (mode 0) every transform leaves the primitive
// unchanged and reports that it did not apply. The full-screen flat quad's
// rectangle form, which applies in every mode, is drawn by GP0 execution.
#pragma once
#include "core/psx_types.h"

// Extra x margin the drawing-area test accepts on each side (native-wide).
int draw_area_wide_x_margin(void);
// Explicit per-packet HUD delta: 1 and *delta when the packet has one.
int ws_nw_explicit_hud_delta(int* delta);
// HUD shift for an element at x, w wide (0 when none).
int ws_nw_hud_shift(int x, int w);
// Anchor x for squeezing a tagged textured quad or rectangle: 1 when tagged.
int ws_tagged_anchor(int* anchor);
// Auto-UI transforms; each returns 1 when it changed the primitive.
int ws_auto_ui_transform_part(int* x, int n);
int ws_auto_ui_transform_quad(int* x, int* y);
int ws_auto_ui_transform_rect(int* x, int y, int* w, int h);
// Fixed-size sprite transform: the new width, or 0 when nothing applied.
int ws_sprt_fixed_transform(int* x, int y, int size);
int ws_nw_backdrop_stretch_quad(int* x, int* y);
// The display height the transforms test against: 240 when none is set.
int ws_display_h(void);
// A screen-covering rectangle widened over the native-wide margins: 1 when
// it was (x moves left by the side offset, w grows by twice it).
int ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h);
int ws_nw_radial_mask_transform(int* x, int* y);
// Textured polygon drawn projectively into the native-wide surface: 1 when
// the packet was drawn that way.
int native_wide_projective_draw(u8 cmd);

// One UI pre-pass item as the group step sees it: key, box, and the anchor x
// and group root the step fills in.
struct WsUiGroupItem {
  u32 key;
  s32 x, w, y, h;
  s32 anchor;
  u32 group;
};
static_assert(sizeof(WsUiGroupItem) == 28);

extern "C" {
// Joins pre-pass items into UI groups and gives each its anchor x (0, W / 2
// or W by screen third, or the group's centre with in_place); dense gives
// every item anchor W / 2. Nothing for no items or W <= 0.
PSX_EXPORT void ws_ui_group_assign(WsUiGroupItem* items, int count, int W, int dense, int in_place);
// Thirds anchor of an element [x, x + w) on a screen W wide: 0, W / 2 or W.
PSX_EXPORT int ws_ui_anchor_for_bounds(int x, int w, int W);
// A 12-bit view angle (4096 = full turn) widened for a horizontal margin of
// margin pixels beyond the 320-wide picture; 0 stays 0, >= 1024 gives 1023.
PSX_EXPORT int psx_ws_widen_angle_q12(int angle, int margin);
// 1 when view-space point p lies inside the cone along d whose cosine is
// f / 1024, its horizontal half-width widened for margin g.
PSX_EXPORT int psx_ws_aspect_cone_contains(int px, int py, int pz, int dx, int dy, int dz, int f,
                                           int g);
// Pre-pass validation called by the linked-list DMA walker.
PSX_EXPORT void gpu_ws_validate_linked_list_header(u32 node_addr, u32 header_word);
PSX_EXPORT void gpu_ws_validate_linked_list_node(u32 node_addr, u32 word_count);
}
