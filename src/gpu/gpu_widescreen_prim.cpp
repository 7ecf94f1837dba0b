// Per-primitive widescreen transforms run while GP0 executes a packet: the
// packet's view window and margin clears, the widened drawing-area test, HUD
// deltas and shifts, tagged and automatic UI squeezes, sprite squeezes,
// screen masks, fill margins, repeated rectangles and the recovery of
// oversize native-wide triangles. Every transform reads the one widescreen
// model record and the tag tables; with the model off each returns 0 and
// leaves its primitive alone.
#include <algorithm>
#include <cmath>

#include "core/bus.h"
#include "core/memory.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_bg2d_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_diagnostics.h"

s32 g_ws_dup_pass = -1;
WsTransformCounters g_ws_xform;
// Packets started; the explicit-delta lookup is made once per packet (its
// hits, stale and changed lookups are counted once).
u32 g_ws_packet_serial = 0;
// Stays false until ws_packet_view_begin has reset the view once, so the first packet takes the
// full call and not the inline shortcut.
bool g_ws_packet_view_idle = false;
u32 g_ws_clear_frame[kWsClearRows];
u32 g_ws_clear_generation[kWsClearRows];

namespace {

// Source value of a packet without a guest address, such as one written through the CPU's port.
// Address-keyed lookups must test for it first, because masking it would give an ordinary-looking
// key.
constexpr u32 kNoSource = 0xFFFFFFFFu;
// Keeps bits 2 to 22, a word-aligned offset within 8 MB.
constexpr u32 kKeyMask = 0x7FFFFCu;
constexpr u32 kMaxTagWords = 12;
constexpr int kRepeatMaxPieces = 128;

// View of the packet being executed. ws_packet_view hands out a reference to this one object, so
// what a caller sees through it changes when the next packet begins.
WsViewWindow s_view{};
// One-entry memo of the explicit-delta lookup, valid while serial equals g_ws_packet_serial. A
// miss is remembered as well as a hit.
struct DeltaLookup {
  u32 serial;
  int applies, delta;
};
// The packet counter starts at 0, so this serial cannot match at first and the first query does a
// real lookup.
DeltaLookup s_delta = {0xFFFFFFFFu, 0, 0};

const u32* buf() { return g_gpu.gp0_cmd_buf; }
u32 src() { return g_gpu.gp0_cmd_source_addr; }
u32 packet_words() { return g_gpu.gp0_words_needed; }
// Tag tables and roles are keyed by RAM offset, so the segment bits drop out: 0x80012344 and
// 0x00012344 both give 0x012344 with a 2 MB RAM mask.
u32 key_of(u32 address) { return address & g_psx_ram_mask & kKeyMask; }

// A packet that came from guest RAM (not the CPU's port writes) and is word aligned.
bool packet_in_ram() {
  const u32 e = src();
  // Clearing the top three bits gives the physical address, which must lie in the first 8 MB. A
  // misaligned source is refused because key_of would silently round it down to another word's
  // key.
  return e != kNoSource && (e & 3) == 0 && (e & 0x1FFFFFFFu) < 0x00800000u;
}

// The world flag of the packet's live role; only read with a host arena.
bool world_primitive() {
  if (g_ws_bg2d.arena_size == 0 || src() == kNoSource) return false;
  // Roles are filed under the word before the command word, which is the node's header when the
  // packet comes first in its linked-list node.
  const WsPrimitiveRole* r = ws_primitive_role_lookup(key_of(src() - 4));
  return r != nullptr && r->world;
}

bool in_left_hud_range() {
  // An empty or reversed range turns the test off. The range is half-open and holds physical
  // addresses, hence the masking below.
  if (!ws_native_wide_active() || g_ws_nw.left_hud_lo >= g_ws_nw.left_hud_hi || src() == kNoSource) return false;
  const u32 e = src() & 0x1FFFFFFFu;
  return e >= g_ws_nw.left_hud_lo && e < g_ws_nw.left_hud_hi;
}

// Pass offset of the split-screen duplication: the packet's copy for the
// left (pass 0) or right (pass 1) half.
int pass_offset(int W) {
  if (g_ws_dup_pass < 0) return 0;
  // Moves the screen centre to the centre of one half. With W = 320, pass 0 gives 80 - 160 = -80
  // and pass 1 gives 240 - 160 = 80.
  return (g_ws_dup_pass == 1 ? 3 * W : W) / 4 - W / 2;
}

// Explicit tags outrank the automatic squeeze: a packet that has either kind must not be moved a
// second time by the pre-pass result.
bool auto_ui_excluded() {
  int delta = 0;
  return psx_ws_prim_is_tagged() || ws_nw_explicit_hud_delta(&delta);
}

// A box that covers the screen or is large keeps its place.
bool box_stays(s64 lx, s64 ly, s64 hx, s64 hy) {
  const int W = ws_disp_w(), B = ws_disp_x(), H = ws_display_h();
  const bool covers = lx <= B && hx >= B + W && ly <= 0 && hy >= H;
  // Both dimensions must be exceeded. On a 320 x 240 screen a box wider than 160 and taller than
  // 60 stays, while a 320 x 20 strip can still be squeezed.
  const bool large = hx - lx > W / 2 && hy - ly > H / 4;
  return covers || large;
}

}  // namespace

// A host-arena background packet: its slot in the arena, a nonzero node
// address and the marker word 24 bytes on.
int ws_host_arena_marker(u32* marker) {
  const WsBg2dState& a = g_ws_bg2d;
  const u32 e = src();
  // A masked address below 4 would wrap when the header's 4 bytes are subtracted.
  if (a.arena_size == 0 || e == kNoSource || (e & 0x1FFFFFFFu) < 4) return 0;
  const u32 at = (e & 0x1FFFFFFFu) - 4;
  // The packet must start exactly at a 32-byte slot. Testing at against the base first keeps the
  // unsigned subtraction from wrapping.
  if (at < a.arena_base || at - a.arena_base >= a.arena_size || (at - a.arena_base) % 32 != 0) return 0;
  if (at == 0 || static_cast<u64>(at) + 32 > g_psx_ram_size) return 0;
  // The 28 is the 4-byte header plus the 24 bytes to the marker, the slot's last word. The 64-bit
  // bound above covers this read.
  const u32 m = psx_read_word(at + 28);
  // The top bit is ignored in the comparison but kept in *marker, so callers have to mask it again
  // before comparing.
  if ((m & 0x7FFFFFFFu) != kWsArenaMarker && (m & 0x7FFFFFFFu) != kWsArenaMarkerBank) return 0;
  *marker = m;
  return 1;
}

// Checks the slot again on each call, so it can be used without calling ws_host_arena_marker
// first. Offset 24 is the marker itself; a larger one would leave the slot. A result of 0 can be a
// stored zero as well as a refusal.
u32 ws_host_arena_word(u32 offset) {
  u32 marker = 0;
  if (offset > 24 || !ws_host_arena_marker(&marker)) return 0;
  return psx_read_word((src() & 0x1FFFFFFFu) + offset);
}

int ws_packet_wide_x(void) {
  u32 marker = 0;
  if (ws_host_arena_marker(&marker)) return 1;
  return ws_native_wide_active() && world_primitive() ? 1 : 0;
}

// ---- quantities -------------------------------------------------------------

int ws_squeeze_x(int x, int anchor) {
  const s64 num = g_ws.num, den = g_ws.den;
  if (num <= 0 || den <= 0) return x;
  // Division truncates toward zero, so the half added must have the sign of the distance. With
  // den/num = 3/4 and anchor 160, x = 218 gives (174 + 2) / 4 = 44, so 204, and x = 102 gives -44,
  // so 116: both sides move alike.
  const s64 s = x >= anchor ? num / 2 : -(num / 2);
  return static_cast<int>(anchor + (den * (static_cast<s64>(x) - anchor) + s) / num);
}

int ws_squeeze_w(int w) {
  const s64 num = g_ws.num, den = g_ws.den;
  if (num <= 0 || den <= 0) return w;
  // The floor of 1 keeps thin elements visible, and also turns width 0 into 1. At 3/4, a width of
  // 10 becomes (30 + 2) / 4 = 8. Without a valid ratio the width comes back as it was, zero
  // included.
  return static_cast<int>(std::max<s64>(1, (den * w + num / 2) / num));
}

const WsViewWindow& ws_packet_view(void) { return s_view; }

// ---- 1. packet view ----------------------------------------------------------

// Replaces *view with the packet's own view when it has one.
static void ws_view_packet(WsViewWindow* view) {
  u32 marker = 0;
  // An arena slot carries its own view and takes precedence over the address-range records below.
  if (ws_host_arena_marker(&marker)) {
    const u32 shift_word = ws_host_arena_word(12);
    s32 x = static_cast<s32>(shift_word);
    // With the bank marker only the low half-word is the shift, and it is signed: 0x0001FFF0 gives
    // -16.
    if ((marker & 0x7FFFFFFFu) == kWsArenaMarkerBank) x = static_cast<s16>(shift_word & 0xFFFF);
    view->shift = x;
    view->pad_left = static_cast<s32>(ws_host_arena_word(16));
    view->pad_right = static_cast<s32>(ws_host_arena_word(20));
    const s64 O = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
    // Shift moves room from one side to the other and each pad takes some away. With O = 53, x =
    // 10 and no pads, left is 63 and right is 43, together 2 * O.
    view->left = static_cast<s32>(x + O - view->pad_left);
    view->right = static_cast<s32>(2 * O - view->pad_right - (x + O));
    return;
  }
  // Leaves *view as the caller filled it, so a packet without a record keeps the current view.
  if (!ws_view_anchored() || src() == kNoSource) return;
  const u32 e = src() & 0x1FFFFFFFu;
  const s32 now = ws_host_frame();
  for (const WsBg2dViewRecord& r : g_ws_bg2d.views) {
    if (r.begin_addr >= r.end_addr || e < r.begin_addr || e >= r.end_addr) continue;
    // A record counts in the frame it began and the next one. The second test refuses records
    // stamped later than now, for example after the frame counter has gone back. The first
    // matching record wins.
    if (now - r.begin_frame > 1 || now < r.begin_frame) continue;
    *view = r.view;
    return;
  }
}

// Once per frame and drawing-area row, a displayed buffer's VRAM margins are
// cleared before anything is drawn into them.
static void ws_clear_margins_once(void) {
  const bool arena = g_ws_bg2d.arena_size != 0;
  if (!ws_nw_view_applies() || !(ws_view_anchored() || arena)) return;
  // Without padding there is nothing to clear for an anchored view, but an arena needs the clear
  // in either case.
  if (!(s_view.pad_left != 0 || s_view.pad_right != 0 || arena)) return;
  const u32 top = g_gpu.draw_area_top;
  if (top >= kWsClearRows) return;
  // The background generation is the stage-start count (1 at start, so it
  // differs from a row never cleared, as the frame stamp does).
  const u32 generation = static_cast<u32>(g_ws_bg2d.stage_count);
  // With an arena the margins are cleared once per background generation; otherwise once per host
  // frame.
  const u32 stamp = arena ? generation : static_cast<u32>(ws_host_frame() + 1);
  u32& row = arena ? g_ws_clear_generation[top] : g_ws_clear_frame[top];
  // A refused display-start test returns before stamping, so a later packet with this top row can
  // still trigger the clear.
  if (row == stamp || !gpu_display_start_known(static_cast<int>(g_gpu.draw_area_left))) return;
  // Both stamps are written whichever one was tested, so a switch between arena and frame stamping
  // does not by itself clear the row again.
  g_ws_clear_frame[top] = static_cast<u32>(ws_host_frame() + 1);
  g_ws_clear_generation[top] = generation;
  // The drawing area's bottom row is inclusive, hence the + 1. An inverted area gives h <= 0 and
  // clears nothing, though its row is already stamped.
  const int h = static_cast<int>(g_gpu.draw_area_bottom) - static_cast<int>(top) + 1;
  if (h > 0) gr_wide_clear_margins(static_cast<int>(g_gpu.draw_area_left), static_cast<int>(top), h, 0, 3);
}

// The order matters: the serial advances first because the explicit-delta memo depends on it,
// margins are cleared under the current view, and only then may the packet's own view replace it.
// The renderer gets the result last.
void ws_packet_view_begin(u8 cmd) {
  g_ws_packet_serial++;
  if (!ws_view_anchored() && g_ws_bg2d.arena_size == 0) {
    s_view = WsViewWindow{};
    g_ws_packet_view_idle = true;
    return;
  }
  g_ws_packet_view_idle = false;
  ws_view_current(&s_view);
  // Commands 0x20 to 0x7F are the polygons, lines and rectangles; fills, copies and state commands
  // do not start a margin clear.
  if (cmd >= 0x20 && cmd < 0x80) ws_clear_margins_once();
  ws_view_packet(&s_view);
  int delta = 0;
  // HUD packets must not scroll with the background, so their shift and pads become zero. An
  // explicit delta on a world primitive does not count as HUD here.
  if (in_left_hud_range() || (ws_nw_explicit_hud_delta(&delta) && !world_primitive())) {
    s_view.shift = 0;
    s_view.pad_left = s_view.pad_right = 0;
  }
  gr_wide_set_view(ws_view_anchored(), s_view.shift, s_view.pad_left, s_view.pad_right);
}

void ws_packet_view_reset(void) { s_view = WsViewWindow{}; }

// ---- 2. wide x margin ------------------------------------------------------------

int draw_area_wide_x_margin(void) {
  if (!ws_native_wide_active()) return 0;
  int base = 0;
  // Only drawing into a displayed buffer gets the margin; an off-screen target keeps its exact
  // drawing area. The base is not needed here.
  return ws_nw_displayed_buffer(0, &base) != kWsNotDisplayed ? ws_nw_configured_offset() : 0;
}

// ---- 3. explicit HUD delta -----------------------------------------------------

static int ws_explicit_delta_lookup(int* delta) {
  if (!ws_native_wide_active() || !packet_in_ram()) return 0;
  // A shaded textured quad, the longest polygon packet, has 12 words; longer packets such as
  // polylines are not looked up.
  const u32 n = packet_words();
  if (n < 1 || n > kMaxTagWords) return 0;
  int anchor = 0;
  // The lookup gets the packet's words as well as its address, so reused memory can be told apart
  // from the tagged packet. Result 1 is a hit, -1 and -2 are counted separately, and other results
  // are plain misses.
  const int r = ws_hud_anchor_lookup_result(ws_hud_anchor_tags, key_of(src()), buf(), n, &anchor);
  if (r == -1) g_ws_hud_tag_stats[3]++;
  if (r == -2) g_ws_hud_tag_stats[4]++;
  if (r != 1) return 0;
  g_ws_hud_tag_stats[2]++;
  // The high half of this counter holds the host frame of the last hit; the low half is kept.
  g_ws_hud_tag_stats[5] = (g_ws_hud_tag_stats[5] & 0xFFFFFFFFull) | (static_cast<u64>(ws_host_frame()) << 32);
  const int O = ws_nw_configured_offset();
  *delta = O > 0 ? O * anchor : 0;
  return 1;
}

// The caller's *delta is written only on a hit. A hit may carry delta 0, which still counts as
// explicit and stops the automatic rules from placing the element.
int ws_nw_explicit_hud_delta(int* delta) {
  if (s_delta.serial != g_ws_packet_serial) {
    s_delta.serial = g_ws_packet_serial;
    s_delta.delta = 0;
    s_delta.applies = ws_explicit_delta_lookup(&s_delta.delta);
  }
  if (s_delta.applies) *delta = s_delta.delta;
  return s_delta.applies;
}

// ---- 4. HUD shift -----------------------------------------------------------------

int ws_nw_hud_shift(int x, int w) {
  if (!ws_native_wide_active()) return 0;
  const int O = ws_nw_configured_offset();
  if (O <= 0) return 0;
  // Rules run from most to least specific: world primitives stay put, then the role's side, the
  // explicit delta, and finally the position on screen.
  if (world_primitive()) return 0;
  if (src() != kNoSource) {
    const WsPrimitiveRole* r = ws_primitive_role_lookup(key_of(src() - 4));
    // The side is a signed byte, so a stored 0xFF means -1 and shifts left by O.
    if (r != nullptr && r->hud_side != 0) return O * static_cast<s8>(r->hud_side);
  }
  int delta = 0;
  if (ws_nw_explicit_hud_delta(&delta)) return delta;
  if (!in_left_hud_range() && !g_ws_nw.hud_corners) return 0;
  if (g_ws.sprite_anchor_addr != 0 && !g_ws_nw.hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
  const s64 X = ws_disp_x(), D = ws_disp_w();
  // Six times the element's centre, which avoids fractions when comparing with the thirds. With D
  // = 320 the limits are 640 and 1920: x = 20, w = 40 gives 240 and shifts by -O, while a centre
  // exactly on a limit stays.
  const s64 c6 = 6 * (static_cast<s64>(x) - X) + 3LL * w;
  return c6 < 2 * D ? -O : (c6 > 4 * D ? O : 0);
}

// ---- 5. tagged anchor ---------------------------------------------------------------

int ws_tagged_anchor(int* anchor) {
  if (g_ws.mode != 1 || !ws_projection_widened() || src() == kNoSource) return 0;
  const WsSpriteTag* t = ws_sprite_tag_lookup(key_of(src() - 4));
  // A tag may be filed under the word before the packet or under the packet itself; the first has
  // precedence.
  if (t == nullptr) t = ws_sprite_tag_lookup(key_of(src()));
  if (t == nullptr) return 0;
  *anchor = t->value;
  return 1;
}

// ---- 6. auto-UI ---------------------------------------------------------------------

// The pre-pass item of the packet being executed, or null.
static const WsPrepassItem* ws_prepass_item(void) {
  const WsPrepassState& p = ws_ui_prepass;
  if (!g_ws.auto_ui_squash || p.group_count == 0 || src() == kNoSource) return nullptr;
  const u32 key = key_of(src());
  // The count is clamped to the table size, so the scan stays inside items even if more groups
  // were counted than stored.
  const u32 n = std::min<u32>(p.group_count, kWsPrepassItems);
  for (u32 i = 0; i < n; i++)
    if (p.items[i].source == key) return &p.items[i];
  return nullptr;
}

// The auto-UI anchor of the packet from the pre-pass result: 1 when found.
static int ws_auto_ui_anchor(int* anchor) {
  const WsPrepassItem* it = ws_prepass_item();
  if (it == nullptr || !ws_projection_widened()) return 0;
  const u32 count = packet_words();
  // The packet may have been rewritten since the pre-pass. A different length or hash drops the
  // whole result, not just this item, and leaves the primitive alone.
  if (it->word_count != count || it->hash != ws_packet_hash(buf(), count)) {
    ws_prepass_drop_stale();
    return 0;
  }
  g_ws_xform.auto_ui_candidates++;
  *anchor = it->anchor;
  return 1;
}

static int ws_auto_ui_squeeze(int* x, int n) {
  int a = 0;
  // Packets without a pre-pass item skip the exclusion lookups.
  if (ws_prepass_item() == nullptr) return 0;
  // Exclusion is tested first, so a tagged packet is neither counted as a candidate nor able to
  // drop the pre-pass result through a hash mismatch.
  if (auto_ui_excluded() || !ws_auto_ui_anchor(&a)) return 0;
  const int off = pass_offset(ws_disp_w());
  // The half-screen offset is added after the squeeze so that it is not scaled itself. Outside a
  // duplication pass it is 0.
  for (int i = 0; i < n; i++) x[i] = ws_squeeze_x(x[i], a) + off;
  g_ws_xform.auto_ui_transforms++;
  return 1;
}

int ws_auto_ui_transform_part(int* x, int n) { return ws_auto_ui_squeeze(x, n); }

// The size test needs a real box, so only axis-aligned quads can be kept in place by it; a rotated
// or skewed quad goes straight to the squeeze.
int ws_auto_ui_transform_quad(int* x, int* y) {
  if (ws_axis_aligned_quad(x, y)) {
    const int lx = *std::min_element(x, x + 4), hx = *std::max_element(x, x + 4);
    const int ly = *std::min_element(y, y + 4), hy = *std::max_element(y, y + 4);
    if (box_stays(lx, ly, hx, hy)) return 0;
  }
  return ws_auto_ui_squeeze(x, 4);
}

int ws_auto_ui_transform_rect(int* x, int y, int* w, int h) {
  if (box_stays(*x, y, static_cast<s64>(*x) + *w, static_cast<s64>(y) + h)) return 0;
  // The width changes only after x has been accepted, so a rectangle is either squeezed as a whole
  // or left untouched.
  if (!ws_auto_ui_squeeze(x, 1)) return 0;
  *w = ws_squeeze_w(*w);
  return 1;
}

// ---- 7. sprites -------------------------------------------------------------------------

int ws_sprt_transform(int* x, int y, int w, int h) {
  if (g_ws.mode != 1 || !ws_projection_widened()) return 0;
  int a = 0;
  // Three sources of an anchor in order of precedence: the sprite tag, the pre-pass group, and
  // last the screen third when sprite_squash is on. Only one of them is applied.
  if (ws_tagged_anchor(&a)) {
    *x = ws_squeeze_x(*x, a);
    return ws_squeeze_w(w);
  }
  int nw = w;
  if (ws_auto_ui_transform_rect(x, y, &nw, h)) return nw;
  if (!g_ws.sprite_squash) return 0;
  // The thirds rule expects x relative to the display, so B is taken off for the query and added
  // back to the anchor.
  const int B = ws_disp_x();
  *x = ws_squeeze_x(*x, B + ws_ui_anchor_for_bounds(*x - B, w, ws_disp_w()));
  return ws_squeeze_w(w);
}

int ws_sprt_fixed_transform(int* x, int y, int size) { return ws_sprt_transform(x, y, size, size); }

// ---- 10. screen masks ---------------------------------------------------------------------

int ws_screen_mask_strips(const int* x, const int* y, int semi) {
  if (!ws_native_wide_active() || !packet_in_ram()) return 0;
  // Five words are a flat quad: the colour word and four vertices.
  if (ws_hud_anchor_lookup_result(ws_screen_mask_tags, key_of(src()), buf(), 5, nullptr) != 1) return 0;
  const int m = draw_area_wide_x_margin(), W = ws_disp_w(), H = ws_display_h();
  // The packet is already known to be a mask here, so this and the later refusals return 1 without
  // drawing. Returning 0 would let the other quad transforms move it.
  if (m <= 0 || W <= 0 || H < 0) return 1;
  const u16 colour = rgb15(buf()[0]);
  const int ox = g_gpu.draw_offset_x, oy = g_gpu.draw_offset_y;
  // Takes half-open edges before the draw offset and ignores empty strips, so callers need not
  // check the order of the edges.
  auto strip = [&](int l, int r, int t, int b) {
    if (r <= l || b <= t) return;
    gr_set_semi_transparency(semi, static_cast<int>(g_gpu.semi_transparency));
    gr_draw_flat_rect(l + ox, t + oy, r - l, b - t, colour);
  };
  const bool bar = x[0] == x[2] && x[0] <= 0 && x[1] == x[3] && x[1] >= W && y[0] == y[1] && y[2] == y[3] &&
                   y[2] > y[0];
  if (bar) {
    // Continues only for a bar touching exactly one of the top and bottom edges. With H = 240,
    // rows 0 to 20 or 220 to 240 are extended; 0 to 240 and 100 to 120 are not.
    if ((y[0] <= 0) != (y[2] < H)) return 1;
    // Only the part the quad does not reach is added, so a semi-transparent mask is not blended
    // twice: with m = 53 and x[0] = -10 the strip is [-53, -10).
    if (x[0] > -m) strip(-m, x[0], y[0], y[2]);
    if (x[1] < W + m) strip(x[1], W + m, y[0], y[2]);
    return 1;
  }
  if (y[0] != 0 || y[1] != 0 || y[2] != H || y[3] != H) return 1;
  // Side masks must span the full height and have a straight outer edge; the inner edge may slant.
  // Only the margin beyond that outer edge is filled.
  if (x[0] == x[2] && x[0] <= 0 && x[0] > -m && x[0] < x[1] && x[0] < x[3])
    strip(-m, x[0], 0, H);
  else if (x[0] < x[1] && x[2] < x[1] && x[1] == x[3] && x[1] >= W && x[1] < W + m)
    strip(x[1], W + m, 0, H);
  return 1;
}

int ws_nw_radial_mask_transform(int* x, int* y) {
  if (!ws_native_wide_active() || psx_ws_x_margin() <= 0 || !packet_in_ram()) return 0;
  float s = 0.0f;
  if (ws_radial_mask_lookup(key_of(src()), buf(), packet_words(), &s) != 1) return 0;
  const int W = ws_disp_w(), H = ws_display_h();
  // An unusable scale still returns 1, with the vertices unchanged, because the packet was
  // recognised as a mask.
  if (W <= 0 || H < 0 || !std::isfinite(s) || s < 1.0f || s > 64.0f) return 1;
  // Vertices are scaled about the screen centre. With W = 320 and s = 1.5, x = 0 becomes -160 *
  // 1.5 + 160 = -80, which reaches into the left margin.
  const double cx = W / 2.0, cy = H / 2.0;
  for (int i = 0; i < 4; i++) {
    x[i] = static_cast<int>(std::lround((x[i] - cx) * s + cx));
    y[i] = static_cast<int>(std::lround((y[i] - cy) * s + cy));
  }
  return 1;
}

// ---- 11. split-screen bar ---------------------------------------------------------------

int ws_split_bar_draw(int left, int top, int right, int bottom, u16 colour, int semi, int solid, int line) {
  WsLocalViewport l;
  if (!ws_native_wide_active() || !ws_local_viewport_layout(&l) || colour != 0 || semi || !solid) return 0;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  const int width = d.width != 0 ? d.width : 320;
  const int centre = d.display_x + width / 2;
  // With a 320-wide display at x = 0 the centre is 160, so the bar must lie within [159, 161) and
  // span the full display height. Otherwise 0 is returned before any renderer state has changed.
  if (left < centre - 1 || right > centre + 1 || top > g_gpu.draw_offset_y || bottom < ws_display_h() + g_gpu.draw_offset_y)
    return 0;
  // The wide target is off only for this one draw. The sync below must follow on every path from
  // here, or later packets would draw without it.
  gr_wide_disable_target();
  gr_set_semi_transparency(0, static_cast<int>(g_gpu.semi_transparency));
  if (line)
    gr_draw_line(left, top, left, bottom - 1, colour);
  else
    gr_draw_flat_rect(left, top, right - left, bottom - top, colour);
  ws_nw_sync_target();
  return 1;
}

// ---- 12. margin fills and reveal clears -------------------------------------------------

void ws_fill_margin_clear(int x, int y, int h, u16 colour) {
  if (!ws_native_wide_active() || h <= 0) return;
  bool ours = gpu_display_start_known(x) != 0;
  WsLocalViewport l;
  // In a local split viewport the fill may start at the viewport's base instead of a display
  // start. It then counts only if the drawing area overlaps that half, [base_x, base_x +
  // half_width).
  if (!ours && ws_local_viewport_layout(&l) && x == l.base_x) {
    const int left = static_cast<int>(g_gpu.draw_area_left), right = static_cast<int>(g_gpu.draw_area_right);
    ours = left < l.base_x + l.half_width && right >= l.base_x;
  }
  if (ours) gr_wide_clear(x, y, h, colour);
}

void ws_reveal_clear(int y, int h) {
  if (!ws_native_wide_active() || !packet_in_ram()) return;
  if (ws_hud_anchor_lookup_result(ws_reveal_clear_tags, key_of(src()), buf(), packet_words(), nullptr) != 1) return;
  int base = 0;
  if (ws_nw_displayed_buffer(1, &base) == kWsNotDisplayed) return;
  // Rows are clipped to the drawing area, whose bottom is inclusive. For y = 100, h = 50 and an
  // area of rows 0 to 119, end is 120 and 20 rows are cleared.
  const int top = std::max(static_cast<int>(g_gpu.draw_area_top), y);
  const int end = std::min(y + h, static_cast<int>(g_gpu.draw_area_bottom) + 1);
  if (end > top) gr_wide_clear_margins(base, top, end - top, 0, 3);
}

// ---- 15. repeated rectangles ------------------------------------------------------------

int ws_repeat_rect_pieces(const WsRepeatRect& r, int margin, int W, WsRepeatPiece* out) {
  const int left = r.area_left;
  // The texture span must fit in 256 columns, because the pieces advance u without wrapping.
  if (r.period < 1 || r.period > 4096 || r.w < 1 || r.w > 256 || r.u + r.w > 256) return 0;
  if (r.x < -8192 || r.x > 8192 || left < 0 || left > 1023 || W - 1 < 0 || W - 1 > 1023) return 0;
  if (margin <= 0 || margin > 2048) return 0;
  const s64 strips[2][2] = {{left - margin, left}, {static_cast<s64>(left) + W, static_cast<s64>(left) + W + margin}};
  int n = 0;
  for (const auto& s : strips) {
    // Copies x + k p that meet [s0, s1): k from ceil((s0 - x - w + 1) / p) up.
    const s64 lo = s[0] - r.x - r.w + 1, p = r.period;
    // Ceiling division for either sign. With left = 0, margin = 53, x = 0 and w = period = 32, lo
    // is -84 and k starts at -2: that copy covers [-64, -32) and is the first to reach the strip
    // at -53.
    s64 k = lo >= 0 ? (lo + p - 1) / p : -((-lo) / p);
    for (;; k++) {
      const s64 cx = r.x + k * p;
      if (cx >= s[1]) break;
      const s64 l = std::max<s64>(cx, s[0]), rr = std::min<s64>(cx + r.w, s[1]);
      if (rr <= l) continue;
      // Overflow refuses the whole set, so the caller draws nothing instead of a partial row.
      // Period 1, width 1 and margin 65 would need 130 pieces. Entries already written to out are
      // then meaningless.
      if (n >= kRepeatMaxPieces) return 0;
      // u advances by the columns cut off on the left: the copy at -64 clipped to -53 is 21 wide
      // and starts at u + 11.
      out[n++] = WsRepeatPiece{static_cast<s32>(l), static_cast<s32>(rr - l), static_cast<s32>(r.u + (l - cx))};
    }
  }
  return n;
}

void ws_repeat_rect_draw(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page) {
  const int m = draw_area_wide_x_margin(), W = ws_disp_w();
  const int left = static_cast<int>(g_gpu.draw_area_left);
  // The drawing area must be exactly one display wide, since the right strip is placed W pixels
  // from its left edge.
  if (m <= 0 || !packet_in_ram() || static_cast<int>(g_gpu.draw_area_right) - left + 1 != W) return;
  u32 period = 0;
  if (ws_repeat_rect_lookup(key_of(src()), buf(), packet_words(), &period) != 1) return;
  WsRepeatPiece pieces[kRepeatMaxPieces];
  const WsRepeatRect r{x, w, u, static_cast<s32>(period), left};
  const int n = ws_repeat_rect_pieces(r, m, W, pieces);
  for (int i = 0; i < n; i++)
    gr_draw_textured_rect(pieces[i].x, y, pieces[i].w, h, pieces[i].u, v, clut_x, clut_y, page);
}

// Native-wide projection correction in force for the packet being executed.
static bool nw_correction_applies(void) {
  // Precise positions are found by guest address, so a packet without a source cannot be
  // corrected.
  return gpu_ws_native_wide_projection_correction(nullptr) && ws_native_wide_active() &&
         ws_nw_configured_offset() > 0 && gr_backend() == GR_BACKEND_OPENGL && src() != kNoSource;
}

// Key of one packet word, assuming the packet's words lie one after another in RAM from src().
static u32 word_key(int index) { return (src() + 4u * static_cast<u32>(index)) & g_psx_ram_mask & kKeyMask; }

// ---- 16. oversize triangles ----------------------------------------------------------------

int ws_wide_triangle_accepted(const int* idx) {
  if (!nw_correction_applies()) return 0;
  for (int i = 0; i < 3; i++) {
    const u32 word = buf()[idx[i]];
    s32 wx, wy;
    parse_vertex(word, &wx, &wy);
    int px = 0, py = 0;
    u16 pz = 0;
    if (!gte_precision_load_word(word_key(idx[i]), word, &px, &py, &pz)) return 0;
    // Precise positions are 16.16 fixed point.
    const double fx = px / 65536.0;
    const s32 iy = static_cast<s32>(std::floor(py / 65536.0));
    // Only x may lie outside the packed range. The y value must match exactly, and a y at either
    // limit is refused because it may have been clamped.
    if (iy != wy || wy == -1024 || wy == 1023) return 0;
    if (!(fx > -4096.0 && fx < 4096.0)) return 0;
    // At a limit the packed x may stand for anything beyond it: a precise 1500.25 agrees with
    // 1023. Elsewhere the floor must match, so 100.75 agrees only with 100. This rejects precise
    // data left over from another vertex.
    const bool agrees = wx == 1023 ? fx >= 1023.0 : wx == -1024 ? fx < -1023.0 : std::floor(fx) == wx;
    if (!agrees) return 0;
  }
  // Reached only when all three vertices passed, so a recovery is counted once per triangle.
  gpu_ws_note_projection_recovered();
  return 1;
}

// ---- 17. projective path -------------------------------------------------------------------

int native_wide_projective_draw(u8 cmd) {
  if (!pgxp_projection_tracking() || !nw_correction_applies() || !gl_renderer_projective_supported()) return 0;
  const bool shaded = cmd & 0x10;
  int idx[4];
  const int n = polygon_vertex_words(cmd, idx);
  PGXPProjection p[4];
  bool needed = false;
  for (int i = 0; i < n; i++) {
    const u32 word = buf()[idx[i]];
    // One vertex without a projection sends the whole polygon back to the normal path. Nothing has
    // been drawn or stored at this point, so returning 0 is free of side effects.
    if (!pgxp_load_projection(word_key(idx[i]), word, &p[i])) return 0;
    s32 x, y;
    parse_vertex(word, &x, &y);
    // Only a vertex the 11-bit words could not hold, or one behind the
    // near plane, needs the homogeneous form.
    if (x == -1024 || x == 1023 || y == -1024 || y == 1023 || p[i].w < p[i].near) needed = true;
  }
  if (!needed) return 0;
  // In a textured polygon the word after each position holds the texture coordinates; its high
  // half is the texture page for the second vertex and the palette position for the first.
  const u32 page = (buf()[idx[1] + 1] >> 16) & 0x1FF;
  gp0_store_texpage_attribute(page);
  const u32 clut = buf()[idx[0] + 1] >> 16;
  // Palette x counts in steps of 16 pixels: 0x3C05 gives x = 5 * 16 = 80 and y = 240.
  const int clut_x = static_cast<int>((clut & 0x3F) * 16), clut_y = static_cast<int>((clut >> 6) & 0x1FF);
  const int semi = (cmd & 0x02) ? static_cast<int>(g_gpu.semi_transparency) : -1;
  // A quad becomes two triangles sharing the edge between vertices 1 and 2, as its corners come in
  // Z order.
  static constexpr int kTri[2][3] = {{0, 1, 2}, {2, 1, 3}};
  for (int t = 0; t < (n == 4 ? 2 : 1); t++) {
    double v[3 * 8];
    for (int k = 0; k < 3; k++) {
      const int i = kTri[t][k];
      const u32 texel = buf()[idx[i] + 1];
      // The first vertex's colour is in the command word; in a shaded packet the others have
      // theirs just before the position.
      const u32 colour = shaded && i > 0 ? buf()[idx[i] - 1] : buf()[0];
      double* o = v + 8 * k;
      // The coordinates are still undivided, so the offset is multiplied by w to survive the
      // division: x = 200, w = 2 and offset 10 give 220 / 2 = 110, the same as 100 + 10.
      o[0] = p[i].x + static_cast<double>(g_gpu.draw_offset_x) * p[i].w;
      o[1] = p[i].y + static_cast<double>(g_gpu.draw_offset_y) * p[i].w;
      o[2] = p[i].w;
      o[3] = texel & 0xFF;
      o[4] = (texel >> 8) & 0xFF;
      o[5] = (colour & 0xFF) / 255.0;
      o[6] = ((colour >> 8) & 0xFF) / 255.0;
      o[7] = ((colour >> 16) & 0xFF) / 255.0;
    }
    gl_renderer_draw_projected_triangle(v, static_cast<int>(page), clut_x, clut_y, cmd & 1, semi,
                                        gpu_texture_correction_enabled());
  }
  return 1;
}

// ---- 14. split duplication -----------------------------------------------------------------

int ws_split_duplicate(u8 cmd) {
  // Bit 3 marks a four-vertex polygon, so triangles and lines are not duplicated; rectangles are
  // commands 0x60 to 0x7F.
  const bool quad_or_rect = (cmd >= 0x20 && cmd < 0x40 && (cmd & 0x08)) || (cmd >= 0x60 && cmd < 0x80);
  if (!quad_or_rect || !g_ws.netplay_local_viewport || g_ws.mode == 2 || !ws_vertical_split_active()) return 0;
  if (psx_ws_prim_is_tagged()) return 0;
  int a = 0;
  // Called for its check of length and hash; the anchor is not used here. The item is fetched
  // afterwards because a mismatch drops the pre-pass result.
  if (!ws_auto_ui_anchor(&a)) return 0;
  const WsPrepassItem* it = ws_prepass_item();
  if (it == nullptr || !it->split_centre) return 0;
  for (int pass = 0; pass < 2; pass++) {
    // Must be set before the dispatch, since pass_offset reads it while the copy is being squeezed
    // into its half.
    g_ws_dup_pass = pass;
    gp0_dispatch_command(cmd);
  }
  // Back to -1, or the packets that follow would keep the right half's offset.
  g_ws_dup_pass = -1;
  return 1;
}
