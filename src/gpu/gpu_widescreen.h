// Widescreen transforms of single primitives while GP0 packets execute: HUD
// shifts and squeezes, backdrop stretching, full-screen rectangles, radial
// screen masks and projective drawing into the native-wide surface. With the
// widescreen model off (mode 0) every transform leaves the primitive
// unchanged and reports that it did not apply. The full-screen flat quad's
// rectangle form, which applies in every mode, is drawn by GP0 execution.
#pragma once
#include "core/psx_types.h"

struct WsViewWindow;

// Markers (low 31 bits of the word 24 bytes after the packet) of a packet in
// the background host arena; the second also carries a texture bank and a
// half-word shift.
constexpr u32 kWsArenaMarker = 0x58364247u;
constexpr u32 kWsArenaMarkerBank = 0x58364248u;
// VRAM rows with a margin-clear stamp.
constexpr u32 kWsClearRows = 512;

// Split-screen duplication pass: -1 normally, 0 or 1 while a packet is
// dispatched twice (left and right half).
extern s32 g_ws_dup_pass;
// Counters of the widescreen debug record. Explicit-delta hits and stale or
// changed lookups live in g_ws_hud_tag_stats; wide-triangle recoveries in
// the projection-correction counter.
struct WsTransformCounters {
  u64 auto_ui_transforms, auto_ui_candidates;
};
extern WsTransformCounters g_ws_xform;
// Per VRAM row: host frame + 1 and background-layer generation of the last
// margin clear. A GPU reset keeps them.
extern u32 g_ws_clear_frame[kWsClearRows];
extern u32 g_ws_clear_generation[kWsClearRows];

// x squeezed about anchor by the projection ratio (den / num), rounding half
// away from zero; a width scaled the same way, at least 1.
int ws_squeeze_x(int x, int anchor);
int ws_squeeze_w(int w);
// Start of packet execution (every packet): a new packet for the per-packet
// lookups; then, with a view anchor or a host arena configured, takes the
// view window (the packet's own when it has one), clears a displayed
// buffer's margins once per frame and row, and hands the view to the
// renderer.
void ws_packet_view_begin(u8 cmd);
// Packets started (the per-packet lookups' clock), and whether the last
// ws_packet_view_begin left the view reset. With that flag set, mode 0 and
// no host arena, a packet's widescreen hooks reduce to advancing the serial,
// which GP0 execution then does inline.
extern u32 g_ws_packet_serial;
extern bool g_ws_packet_view_idle;
// The view window of the packet being executed (all zero before any).
const WsViewWindow& ws_packet_view(void);
SKARVEL_TEST_SEAM void ws_packet_view_reset(void);
// Sprite squeeze of a w x h rectangle: the new width, or 0 when nothing applied.
int ws_sprt_transform(int* x, int y, int w, int h);
// Margin strips of a tagged screen-mask flat quad (raw vertices): 1 when the
// packet is a screen mask (the other quad transforms are then skipped).
int ws_screen_mask_strips(const int* x, const int* y, int semi);
// Split-screen bar: the pixel edges it covers, [left, right) x [top, bottom),
// after the draw offset (a quad's corner coordinates, a rectangle's x + w, a
// line's column + 1 and last row + 1), so one band two pixels wide around the
// display centre counts for every primitive kind; solid: opaque black colour
// requested; line: drawn as the one-column line it was. Drawn past the wide
// surface, 1 when it was.
int ws_split_bar_draw(int left, int top, int right, int bottom, u16 colour, int semi, int solid, int line);
// Fill at x (rows y..y+h-1): the wide margins of a displayed buffer too.
void ws_fill_margin_clear(int x, int y, int h, u16 colour);
// A tagged reveal rectangle (rows y..y+h-1, draw offset included) clears its
// buffer's margins first.
void ws_reveal_clear(int y, int h);
// Repeated rectangles: the copies of a rectangle at x + k period clipped to
// the two margin strips of a drawing area starting at area_left.
struct WsRepeatRect {
  s32 x, w, u, period, area_left;
};
struct WsRepeatPiece {
  s32 x, w, u;
};
// Pieces into out (room for 128); 0 when refused or more than 128 needed.
int ws_repeat_rect_pieces(const WsRepeatRect& r, int margin, int W, WsRepeatPiece* out);
void ws_repeat_rect_draw(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page);
// Oversize triangle (vertex word indices) recovered from precise positions.
int ws_wide_triangle_accepted(const int* idx);
// The packet lies in the background host arena: 1 with its marker word.
int ws_host_arena_marker(u32* marker);
// The word offset bytes after such a packet's address (0..24), else 0.
u32 ws_host_arena_word(u32 offset);
// Vertex x is the packet's whole signed low half-word (host-arena packets,
// and native-wide world primitives while an arena is configured).
int ws_packet_wide_x(void);
// Split-screen duplication of the packet: 1 when it was dispatched twice.
int ws_split_duplicate(u8 cmd);
// The pre-pass result no longer matches the list: dropped and counted stale.
void ws_prepass_drop_stale(void);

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
