// The UI pre-pass: before a linked-list transfer starts, the whole list is
// walked once and the 2D primitives drawn at the last ordering-table rank
// (the HUD, menus, panels) become UI items, grouped so that the auto-UI
// transforms can keep each group together when the picture is widened. The
// walk is bounded by the node and item tables; either overflowing leaves no
// result. Also the debug server's JSON dump of that result.
#include <algorithm>

#include "core/bus.h"
#include "core/memory.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_json_pieces.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gp0_execute.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"

namespace {

// Value of a header's low 24 bits that ends the walk. It is tested after the node carrying it has
// been recorded and scanned, so the last node's packet still counts.
constexpr u32 kListEnd = 0xFFFFFF;
// The count is the header's top byte, so it can't exceed 255 and one buffer of this size holds the
// packet of any node.
constexpr int kMaxNodeWords = 255;
constexpr int kDenseItems = 32;
constexpr int kPanelGap = 5;  // vertical gap below this joins a small panel

// Screen terms of one pre-pass.
struct Frame {
  // X and W are the left edge and width items are measured against, Q is a quarter of the display
  // height, and edge is the slack allowed when testing whether something spans the screen.
  s32 X, W, Q, edge, display_w;
};

// Without a local viewport layout the terms cover the whole display, with 320 and 60 standing in
// for a zero width or height. A 320 by 240 display gives W 320, Q 60 and edge 5.
Frame frame_terms(void) {
  Frame f{};
  WsLocalViewport lv{};
  const bool layout = ws_local_viewport_layout(&lv) != 0;
  const s32 dw = gpu_display_width();
  f.display_w = dw != 0 ? dw : 320;
  f.X = layout ? lv.base_x : 0;
  f.W = layout ? lv.half_width : f.display_w;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  f.Q = info.height != 0 ? info.height / 4 : 60;
  f.edge = f.W / 64;
  return f;
}

struct Box {
  s32 x0, y0, x1, y1;
};

// Edges are inclusive, so two identical boxes enclose each other.
bool encloses(const WsPrepassItem& a, const WsPrepassItem& b) {
  return a.x <= b.x && a.x + a.w >= b.x + b.w && a.y <= b.y && a.y + a.h >= b.y + b.h;
}
// The comparisons are strict: boxes that merely touch do not overlap.
bool overlap_x(const WsPrepassItem& a, const WsPrepassItem& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
bool overlap_y(const WsPrepassItem& a, const WsPrepassItem& b) { return a.y < b.y + b.h && b.y < a.y + a.h; }
s32 gap_y(const WsPrepassItem& a, const WsPrepassItem& b) {
  return std::max(a.y, b.y) - std::min(a.y + a.h, b.y + b.h);
}

bool is_polygon(u8 c) { return c >= 0x20 && c < 0x40; }

// The appearance-and-place key of an item (never 0).
u32 item_key(const u32* w, int len, u8 c, s32 y, s32 h) {
  const bool textured = (c & 0x04) != 0;
  const bool rect = c >= 0x60;
  u32 tex = 0;
  if (is_polygon(c) && textured) {
    int idx[4];
    polygon_vertex_words(c, idx);
    const int page_word = idx[1] + 1;  // the second vertex's texture word
    if (page_word < len) tex = ((w[page_word] >> 16) & 0x1FF) << 11;
  }
  // Word 2 carries the palette in its top half for textured polygons and textured rectangles
  // alike. The multiplier spreads those 16 bits over the whole key.
  const u32 clut = (rect || textured) && len > 2 ? (w[2] >> 16) * 0x9E3779B1u : 0;
  const s32 centre = y + h / 2;
  // Bands are 24 lines high and stored in steps of 8: centre 100 gives 33, masked to 32. The low
  // three bits stay clear, which leaves room for the family number.
  const u32 band = centre < 0 ? 0 : static_cast<u32>(centre / 3) & 0xF8;
  const u32 family = rect ? 2 : 1;
  const u32 mix = tex ^ clut ^ band;
  // Equal values would XOR to 0, so that case returns 1 to keep the key nonzero.
  return mix == family ? 1 : mix ^ family;
}

// One candidate command: an item, or a counted rejection.
void candidate(const u32* w, int len, u32 source, u16 rank, u32 area_width, const Frame& f) {
  WsPrepassState& p = ws_ui_prepass;
  const u8 c = static_cast<u8>(w[0] >> 24);
  // A full table only counts the command and keeps the items already made; the walk itself goes on
  // and can still raise the top rank.
  if (p.group_count >= static_cast<u32>(kWsPrepassItems)) {
    p.rej_cap++;
    return;
  }
  s32 lx, hx, ly, hy;
  bool not_axis = false;
  if ((w[0] & 0xE0000000u) == 0x20000000u) {
    int idx[4];
    const int n = polygon_vertex_words(c, idx);
    int x[4], y[4];
    for (int i = 0; i < n; i++) {
      parse_vertex(w[idx[i]], &x[i], &y[i]);
      // Vertices are relative to the drawing offset. The offset used is the one the GPU holds
      // before the transfer, because the walk follows only the drawing area commands.
      x[i] += g_gpu.draw_offset_x;
      y[i] += g_gpu.draw_offset_y;
    }
    // Triangles count as not axis-aligned without calling the quad test. The counter is no
    // rejection here: the shape still becomes an item, and keep_enclosed_parts decides its fate.
    not_axis = n != 4 || !ws_axis_aligned_quad(x, y);
    if (not_axis) p.rej_not_axis++;
    lx = *std::min_element(x, x + n), hx = *std::max_element(x, x + n);
    ly = *std::min_element(y, y + n), hy = *std::max_element(y, y + n);
  } else if (c >= 0x60 && c < 0x80) {
    const bool textured = (c & 0x04) != 0;
    static constexpr s32 kFixed[4] = {0, 1, 8, 16};
    // Bits 3 and 4 of the command pick the size; 0 means the packet carries its own size word,
    // which sits one word later when a texture word precedes it.
    s32 rw = kFixed[(c >> 3) & 3], rh = rw;
    if (rw == 0) {
      const u32 size = w[textured ? 3 : 2];
      // Textured sizes wrap by masking while plain ones saturate: a width of 0x400 becomes 0 with
      // a texture and 1023 without.
      rw = textured ? static_cast<s32>(size & 0x3FF) : std::min<s32>(static_cast<s32>(size & 0xFFFF), 1023);
      rh = textured ? static_cast<s32>((size >> 16) & 0x1FF) : std::min<s32>(static_cast<s32>(size >> 16), 511);
    }
    if (rw == 0 || rh == 0) {
      p.rej_degenerate++;
      return;
    }
    s32 x, y;
    parse_vertex(w[1], &x, &y);
    lx = x + g_gpu.draw_offset_x, ly = y + g_gpu.draw_offset_y;
    hx = lx + rw, hy = ly + rh;
  } else {
    // Lines, fills and state commands such as the drawing area ones also land here, so this
    // counter is not limited to drawing commands.
    p.rej_opcode++;
    return;
  }
  const s32 bw = hx - lx, bh = hy - ly;
  // Rejects what reaches both side edges within the slack, or is both wider than half the width
  // and taller than Q. With W 320 and Q 60, a 200 by 50 panel passes and a 200 by 70 one does not.
  if ((lx <= f.X + f.edge && hx >= f.X + f.W - f.edge) || (bw > f.W / 2 && bh > f.Q)) {
    p.rej_too_big++;
    return;
  }
  // The slot is claimed only after the last rejection, so the items stay contiguous.
  const u32 i = p.group_count++;
  WsPrepassItem& it = p.items[i];
  it = WsPrepassItem{};
  // Only x is made relative to the viewport; y stays in screen lines. assign_groups adds f.X back
  // when it stores the anchor.
  it.x = lx - f.X;
  it.w = bw;
  it.y = it.y0 = ly;
  it.h = it.h0 = bh;
  it.anchor = 0;
  it.root = i;
  it.source = source & g_psx_ram_mask & 0x7FFFFCu;
  it.rank = rank;
  it.command = c;
  it.full_width_area = area_width >= static_cast<u32>(f.display_w) ? 1 : 0;
  it.not_axis = not_axis ? 1 : 0;
  it.word_count = static_cast<u64>(len);
  it.hash = ws_packet_hash(w, static_cast<u32>(len));
  it.key = item_key(w, len, c, ly, bh);
}

// Node records survive this. A zero item count makes gpu_ws_prepass_linked_list return before it
// selects a rank.
void drop_items(void) { ws_ui_prepass.group_count = 0; }

// Walk of the list: node records, ranks and candidate items. Returns the
// top rank (kWsNoRank when no drawing command follows an empty node).
u16 walk(u32 start, const Frame& f) {
  WsPrepassState& p = ws_ui_prepass;
  u16 rank = kWsNoRank;
  s32 top = -1;
  // Starts from the GPU's current drawing area, since the list may draw before it sets one of its
  // own.
  u32 area_left = g_gpu.draw_area_left, area_right = g_gpu.draw_area_right;
  u32 words[kMaxNodeWords];
  u32 address = start;
  for (u32 walked = 0;; walked++) {
    if (walked >= kWsPrepassWalkLimit) {
      drop_items();
      break;
    }
    // A list linked into a loop never meets the end marker, so this cap is what ends it. Items
    // gathered so far are dropped rather than judged from a partial list.
    if (p.node_count >= static_cast<u32>(kWsPrepassNodes)) {
      p.rej_cap++;
      drop_items();
      break;
    }
    const u32 node = psx_mod_gpu_dma_resolve_address(address);
    const u32 header = psx_read_word(node);
    const u32 count = header >> 24;
    // Each word's address is resolved separately instead of assuming the packet is contiguous
    // after resolving.
    for (u32 i = 0; i < count; i++) words[i] = psx_read_word(psx_mod_gpu_dma_resolve_address(address + 4 + 4 * i));
    WsPrepassNode& rec = ws_ui_prepass_nodes[p.node_count++];
    rec.address = ws_prepass_node_address(node);
    rec.header = header;
    rec.word_count = count;
    rec.hash = ws_packet_hash(words, count);
    if (count == 0) {
      // The first empty node wraps 0xFFFF to 0, the next gives 1, and so on.
      rank = static_cast<u16>(rank + 1);
    } else {
      for (u32 i = 0; i < count;) {
        const u32 w0 = words[i];
        const u8 c = static_cast<u8>(w0 >> 24);
        const int len = gp0_command_word_count(c);
        // Stops scanning this packet, not the list, at a command of no known length, at an image
        // upload (0xA0 to 0xBF) whose pixel data would otherwise be read as commands, or at a
        // command running past the node's end.
        if (len < 1 || (w0 >> 29) == 5 || i + static_cast<u32>(len) > count) break;
        if (c == 0xE3) area_left = w0 & 0x3FF;
        if (c == 0xE4) area_right = w0 & 0x3FF;
        const bool drawing = w0 >= 0x20000000u && w0 <= 0x7FFFFFFFu;
        // Packets ahead of the first empty node yield no items, yet their drawing area commands
        // above have already taken effect.
        if (rank != kWsNoRank) {
          // Any drawing command raises the top rank, including lines and shapes that candidate
          // rejects. The top rank can therefore hold no items at all.
          if (drawing) top = std::max<s32>(top, rank);
          // Both edges are inclusive, so 0 to 319 is 320 wide; reversed edges give 0.
          const u32 width = area_right >= area_left ? area_right - area_left + 1 : 0;
          candidate(&words[i], len, psx_mod_gpu_dma_resolve_address(address + 4 + 4 * i), rank, width, f);
        }
        i += static_cast<u32>(len);
      }
    }
    const u32 next = header & 0xFFFFFF;
    if (next == kListEnd) break;
    address = next;
  }
  return top < 0 ? kWsNoRank : static_cast<u16>(top);
}

// On a 320 by 240 display this means at most 80 by 60.
bool small_panel(const WsPrepassItem& it, const Frame& f) { return it.w <= f.W / 4 && it.h <= f.Q; }
// Matches untextured quads, flat or shaded (0x28 to 0x2B and 0x38 to 0x3B), and untextured
// variable-size rectangles (0x60 to 0x63).
bool large_panel_kind(u8 c) { return (c & 0xEC) == 0x28 || (c & 0xFC) == 0x60; }

// Keeps axis-aligned items of one lower rank that lie behind something already kept. A panel kept
// in one pass can justify another, so passes repeat until one adds nothing; each repeat needs a
// new keep, which bounds the loop.
void keep_backing_panels(u16 panel_rank, const Frame& f) {
  WsPrepassState& p = ws_ui_prepass;
  const u32 n = p.group_count;
  for (bool again = true; again;) {
    again = false;
    for (u32 i = 0; i < n; i++) {
      const WsPrepassItem& a = p.items[i];
      if (p.keep[i] || a.not_axis || a.rank != panel_rank) continue;
      const bool small = small_panel(a, f);
      if (!small && !large_panel_kind(a.command)) continue;
      for (u32 j = 0; j < n; j++) {
        if (!p.keep[j] || j == i) continue;
        const WsPrepassItem& b = p.items[j];
        // A large panel must enclose a kept item. A small one may also sit above or below it,
        // sharing some columns: a gap of 4 lines joins, 5 does not.
        if (encloses(a, b) || (small && overlap_x(a, b) && gap_y(a, b) < kPanelGap)) {
          p.keep[i] = 1;
          p.backing_panels++;
          again = true;
          break;
        }
      }
    }
  }
}

// Rescues triangles and tilted quads of the top rank that lie within the kept axis-aligned items
// they overlap. Parts kept here are skipped as supports, so the order of items does not affect the
// result.
void keep_enclosed_parts(u16 top) {
  WsPrepassState& p = ws_ui_prepass;
  const u32 n = p.group_count;
  for (u32 i = 0; i < n; i++) {
    const WsPrepassItem& a = p.items[i];
    if (p.keep[i] || a.rank != top || !a.not_axis) continue;
    bool any = false;
    Box u{};
    for (u32 j = 0; j < n; j++) {
      const WsPrepassItem& b = p.items[j];
      if (!p.keep[j] || b.not_axis || !overlap_x(a, b) || !overlap_y(a, b)) continue;
      const Box bb{b.x, b.y, b.x + b.w, b.y + b.h};
      // This is a bounding box, not an exact union: supports at x 0 to 10 and 20 to 30 cover a
      // part at 5 to 25 despite the hole between them.
      u = any ? Box{std::min(u.x0, bb.x0), std::min(u.y0, bb.y0), std::max(u.x1, bb.x1), std::max(u.y1, bb.y1)} : bb;
      any = true;
    }
    if (any && u.x0 <= a.x && u.x1 >= a.x + a.w && u.y0 <= a.y && u.y1 >= a.y + a.h) {
      p.keep[i] = 1;
      p.enclosed_parts++;
    }
  }
}

// Packs kept items to the front in list order; the write index never passes the read index, so
// this works in place. The keep flags are not moved and no longer match the items afterwards.
void compact(void) {
  WsPrepassState& p = ws_ui_prepass;
  u32 kept = 0, dropped = 0;
  for (u32 i = 0; i < p.group_count; i++) {
    const WsPrepassItem& it = p.items[i];
    if (p.keep[i]) {
      p.items[kept] = it;
      // Roots are item indices, so they must be renumbered when items move.
      p.items[kept].root = kept;
      kept++;
      continue;
    }
    if (p.dropped_count < static_cast<u32>(kWsPrepassDroppedLog))
      p.dropped[p.dropped_count++] = WsPrepassDropped{it.command, it.rank, it.x, it.w, it.y0, it.h0};
    dropped++;
  }
  p.rej_rank = dropped;
  p.group_count = kept;
}

// Hands copies to the grouping routine and reads back anchor and group by position, so the array
// order must survive the call. The static scratch array makes this function non-reentrant.
void assign_groups(const Frame& f) {
  WsPrepassState& p = ws_ui_prepass;
  static WsUiGroupItem s_groups[kWsPrepassItems];
  const int n = static_cast<int>(p.group_count);
  for (int i = 0; i < n; i++) {
    const WsPrepassItem& it = p.items[i];
    s_groups[i] = WsUiGroupItem{it.key, it.x, it.w, it.y, it.h, 0, static_cast<u32>(i)};
  }
  ws_ui_group_assign(s_groups, n, f.W, p.dense, g_ws.auto_ui_in_place);
  for (int i = 0; i < n; i++) {
    p.items[i].anchor = s_groups[i].anchor + f.X;
    // A group number outside the table falls back to the item itself, so root can be used as an
    // index.
    p.items[i].root = s_groups[i].group < static_cast<u32>(n) ? s_groups[i].group : static_cast<u32>(i);
  }
}

// Pins small groups straddling the middle to the centre line. With a 320 by 240 display, a group
// from x 100 to 220 and at most 60 lines high gets anchor f.X + 160. The bounds cover the whole
// group, so its members get the same decision.
void mark_split_centre(const Frame& f) {
  WsPrepassState& p = ws_ui_prepass;
  const s32 wd = ws_disp_w();
  const s32 hd = ws_display_h();
  const u32 n = p.group_count;
  for (u32 i = 0; i < n; i++) {
    const u32 root = p.items[i].root;
    s32 l = 0x7FFFFFFF, r = -0x7FFFFFFF, t = 0x7FFFFFFF, b = -0x7FFFFFFF;
    for (u32 j = 0; j < n; j++) {
      const WsPrepassItem& g = p.items[j];
      if (g.root != root) continue;
      l = std::min(l, g.x), r = std::max(r, g.x + g.w);
      t = std::min(t, g.y), b = std::max(b, g.y + g.h);
    }
    if (l < wd / 2 && wd / 2 < r && r - l <= wd / 2 && b - t <= hd / 4) {
      p.items[i].split_centre = 1;
      p.items[i].anchor = f.X + wd / 2;
    }
  }
}

// Old items and node records stay in memory; the zeroed counts are what make them invisible.
void reset_result(void) {
  WsPrepassState& p = ws_ui_prepass;
  p.group_count = p.node_count = 0;
  p.dense = 0;
  p.rej_opcode = p.rej_not_axis = p.rej_degenerate = p.rej_too_big = p.rej_cap = p.rej_rank = p.rej_stale = 0;
  p.backing_panels = p.enclosed_parts = 0;
  p.dropped_count = 0;
  p.selected_rank = kWsNoRank;
}

}  // namespace

// Masked the same way as an item's source, so both are word-aligned guest RAM addresses that can
// be compared directly.
u32 ws_prepass_node_address(u32 resolved) { return resolved & g_psx_ram_mask & 0x7FFFFCu; }

// Unlike reset_result, this leaves the rejection counters and the dropped log in place.
void ws_ui_prepass_drop(void) {
  WsPrepassState& p = ws_ui_prepass;
  p.group_count = p.node_count = 0;
  p.selected_rank = kWsNoRank;
  p.dense = 0;
}

void gpu_ws_prepass_linked_list(u32 start) {
  reset_result();
  // Comes after the reset, so a disabled or unneeded pre-pass also clears the previous list's
  // result.
  if (!g_ws.auto_ui_squash || !ws_projection_widened()) return;
  WsPrepassState& p = ws_ui_prepass;
  const Frame f = frame_terms();
  const u16 top = walk(start, f);
  const u32 n = p.group_count;
  if (n == 0) return;
  if (top == kWsNoRank) {
    p.rej_rank = n;
    p.group_count = 0;
    return;
  }
  p.selected_rank = top;
  s32 panel_rank = -1;
  for (u32 i = 0; i < n; i++) {
    const WsPrepassItem& it = p.items[i];
    // Writes the flag for every item, so none left over from an earlier list is read.
    p.keep[i] = it.rank == top && !it.not_axis ? 1 : 0;
    // Finds the nearest lower rank with an axis-aligned item; only that rank is searched for
    // backing panels.
    if (!it.not_axis && it.rank < top) panel_rank = std::max<s32>(panel_rank, it.rank);
  }
  if (panel_rank >= 0) keep_backing_panels(static_cast<u16>(panel_rank), f);
  // Runs after the backing panels because a panel kept there can help enclose a part, and before
  // compact, which discards whatever is still unmarked.
  keep_enclosed_parts(top);
  compact();
  const bool split_gate = ws_local_viewport_native_wide() != 0;
  // Counts only the items that survived compact, so 32 or more must be kept.
  p.dense = p.group_count >= static_cast<u32>(kDenseItems) && !g_ws.gte_game_mode && !split_gate ? 1 : 0;
  assign_groups(f);
  // Needs the roots from assign_groups and overrides its anchors, so it has to come last.
  if (g_ws.netplay_local_viewport && g_ws.mode != 2 && ws_vertical_split_active()) mark_split_centre(f);
}

// ---- dump ---------------------------------------------------------------------

int psx_ws_ui_groups_json(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const WsPrepassState& p = ws_ui_prepass;
  WsJsonPieces w{buffer, size, 0};
  // The fixed pieces still to come are reserved at every step, so once the
  // head is written the two lists are always closed.
  constexpr int kItemsOpen = 11;  // "],\"items\":["
  constexpr int kClose = 1;       // "]"
  const int rank = p.selected_rank == kWsNoRank ? -1 : p.selected_rank;
  if (!w.put(kItemsOpen + kClose,
             "\"active\":{},\"squash\":{},\"dense\":{},\"rank\":{},\"disp_x\":{},\"disp_w\":{},\"join_gap\":{},"
             "\"rejected\":{{\"opcode\":{},\"not_axis\":{},\"degenerate\":{},\"too_big\":{},\"cap\":{},\"rank\":{},"
             "\"stale\":{}}},\"backing_panels\":{},\"enclosed_parts\":{},\"n\":{},\"rank_dropped\":[",
             ws_projection_widened() ? 1 : 0, g_ws.auto_ui_squash, p.dense, rank, ws_disp_x(), ws_disp_w(), 24,
             p.rej_opcode, p.rej_not_axis, p.rej_degenerate, p.rej_too_big, p.rej_cap, p.rej_rank, p.rej_stale,
             p.backing_panels, p.enclosed_parts, p.group_count))
    return 0;
  // Leaves the loop early when fewer than about 120 characters remain, so a small buffer shortens
  // the list instead of losing the closing pieces.
  for (u32 i = 0; i < p.dropped_count && w.len < size - 120; i++) {
    const WsPrepassDropped& d = p.dropped[i];
    if (!w.put(kItemsOpen + kClose, "{}{{\"op\":\"{:02x}\",\"rank\":{},\"x\":{},\"w\":{},\"y\":{},\"h\":{}}}",
               i ? "," : "", static_cast<unsigned>(d.op), d.rank, d.x, d.w, d.y, d.h))
      break;
  }
  w.put(kClose, "],\"items\":[");
  for (u32 i = 0; i < p.group_count && w.len < size - 220; i++) {
    const WsPrepassItem& it = p.items[i];
    const s32 centre = it.y0 + it.h0 / 2;
    // The same 24-line band as in item_key, without its factor of 8: centre 100 gives 4 here and
    // 32 in the key.
    const u32 band = centre < 0 ? 0 : static_cast<u32>(centre / 24) & 31;
    if (!w.put(kClose,
               "{}{{\"i\":{},\"op\":\"{:02x}\",\"key\":\"{:08x}\",\"root\":{},\"x\":{},\"w\":{},\"y\":{},"
               "\"h\":{},\"band\":{},\"family\":{},\"anchor\":{},\"src\":\"{:08x}\"}}",
               i ? "," : "", i, static_cast<unsigned>(it.command), it.key, it.root, it.x, it.w, it.y0, it.h0, band,
               it.command < 0x60 ? 1u : 2u, it.anchor, it.source))
      break;
  }
  w.put(0, "]");
  return w.len;
}
