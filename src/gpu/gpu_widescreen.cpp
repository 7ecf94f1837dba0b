// Widescreen helpers beside the primitive transforms: full-screen and
// backdrop widening, pre-pass validation, UI grouping and the exported
// angle and cone rules.
#include "gpu/gpu_widescreen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "core/bus.h"
#include "core/memory.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "gpu/gpu_core.h"


int ws_display_h(void) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  return d.height != 0 ? d.height : 240;
}

int ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h) {
  if (!ws_native_wide_active()) return 0;
  const int W = ws_disp_w(), B = ws_disp_x();
  if (*x > B || *y > 0 || *x + *w < B + W || *y + *h < ws_display_h()) return 0;
  const int O = ws_nw_configured_offset();
  *x -= O;
  *w += 2 * O;
  return 1;
}

// n / d rounded half away from zero (d > 0).
static s64 ws_div_round_away(s64 n, s64 d) { return n >= 0 ? (2 * n + d) / (2 * d) : -((2 * -n + d) / (2 * d)); }

// A quad filling the screen (every corner within kEdge of its box, reaching
// both sides and at least 64 tall) is a backdrop: stretched about the screen
// centre so it also covers the native-wide margins.
int ws_nw_backdrop_stretch_quad(int* x, int* y) {
  constexpr int kEdge = 24;
  if (!g_ws_nw.backdrop || !ws_native_wide_active()) return 0;
  const int O = ws_nw_configured_offset();
  int delta = 0;
  if (O <= 0 || ws_nw_explicit_hud_delta(&delta)) return 0;
  const int W = ws_disp_w(), B = ws_disp_x();
  if (W <= 0) return 0;
  const int lx = *std::min_element(x, x + 4), hx = *std::max_element(x, x + 4);
  const int ly = *std::min_element(y, y + 4), hy = *std::max_element(y, y + 4);
  if (lx > B + kEdge || hx < B + W - kEdge || hy - ly < 64) return 0;
  for (int i = 0; i < 4; i++) {
    if (x[i] - lx > kEdge && hx - x[i] > kEdge) return 0;
    if (y[i] - ly > kEdge && hy - y[i] > kEdge) return 0;
  }
  const s64 c = B + W / 2;
  for (int i = 0; i < 4; i++) x[i] = static_cast<int>(c + ws_div_round_away((x[i] - c) * (W + 2LL * O), W));
  return 1;
}

// The DMA walker visits the nodes in the order the pre-pass recorded them,
// so the search starts just after the last node found.
static u32 s_prepass_cursor = 0;

// Index of the pre-pass node record for a list address, or -1.
static int ws_prepass_find_node(u32 node_addr) {
  const WsPrepassState& p = ws_ui_prepass;
  const u32 n = std::min<u32>(p.node_count, kWsPrepassNodes);
  const u32 key = ws_prepass_node_address(psx_mod_gpu_dma_resolve_address(node_addr));
  for (u32 k = 0; k < n; k++) {
    const u32 i = (s_prepass_cursor + k) % n;
    if (ws_ui_prepass_nodes[i].address != key) continue;
    s_prepass_cursor = i + 1;
    return static_cast<int>(i);
  }
  return -1;
}

// The list changed since the pre-pass walked it: its groups no longer
// describe what the GPU is about to draw.
void ws_prepass_drop_stale(void) {
  ws_ui_prepass_drop();
  ws_ui_prepass.rej_stale++;
  s_prepass_cursor = 0;
}

void gpu_ws_validate_linked_list_header(u32 node_addr, u32 header_word) {
  if (ws_ui_prepass.node_count == 0) return;
  const int i = ws_prepass_find_node(node_addr);
  if (i < 0 || ws_ui_prepass_nodes[i].header != header_word) ws_prepass_drop_stale();
}

void gpu_ws_validate_linked_list_node(u32 node_addr, u32 word_count) {
  if (ws_ui_prepass.node_count == 0) return;
  const int i = ws_prepass_find_node(node_addr);
  // A node holds at most 255 words (the header's top byte); a recorded
  // count never exceeds that, so the re-read stays inside the buffer.
  if (i < 0 || ws_ui_prepass_nodes[i].word_count != word_count || word_count > 255) {
    ws_prepass_drop_stale();
    return;
  }
  u32 words[255];
  for (u32 k = 0; k < word_count; k++) {
    words[k] = psx_read_word(psx_mod_gpu_dma_resolve_address(node_addr + 4 + 4 * k));
  }
  if (ws_packet_hash(words, word_count) != ws_ui_prepass_nodes[i].hash) ws_prepass_drop_stale();
}

// Thirds anchor from an element's doubled-and-tripled centre c = 3l + 3r:
// the screen third holding the centre picks the left edge, the centre or the
// right edge.
static s32 ws_thirds_anchor(s64 c, int W) {
  return c < 2LL * W ? 0 : (c <= 4LL * W ? W / 2 : W);
}

int ws_ui_anchor_for_bounds(int x, int w, int W) {
  return ws_thirds_anchor(6LL * x + 3LL * w, W);
}

// Distance between two half-open ranges; 0 when they overlap or touch.
static s64 ws_range_gap(s64 l0, s64 r0, s64 l1, s64 r1) {
  const s64 g = std::max(l0, l1) - std::min(r0, r1);
  return g > 0 ? g : 0;
}

static s64 ws_item_right(const WsUiGroupItem& it) { return static_cast<s64>(it.x) + it.w; }
static s64 ws_item_bottom(const WsUiGroupItem& it) { return static_cast<s64>(it.y) + it.h; }

static bool ws_items_join(const WsUiGroupItem& a, const WsUiGroupItem& b, bool neighbours) {
  const bool x_overlap = std::max<s64>(a.x, b.x) < std::min(ws_item_right(a), ws_item_right(b));
  const s64 hgap = ws_range_gap(a.x, ws_item_right(a), b.x, ws_item_right(b));
  const s64 vgap = ws_range_gap(a.y, ws_item_bottom(a), b.y, ws_item_bottom(b));
  if (x_overlap && vgap <= 4) return true;
  if (a.key == b.key && hgap <= 24) return true;
  return neighbours && hgap <= 24 && vgap <= 4;
}

// Root of i with path halving; roots are always the smallest index of their
// group because unions hang the larger root under the smaller.
static int ws_uf_find(int* parent, int i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

static s32 ws_range_anchor(s64 l, s64 r, int W, int in_place) {
  if (in_place) return static_cast<s32>(l + (r - l) / 2);
  return ws_thirds_anchor(3 * r + 3 * l, W);
}

void ws_ui_group_assign(WsUiGroupItem* items, int count, int W, int dense, int in_place) {
  if (items == nullptr || count <= 0 || W <= 0) return;
  if (dense) {
    for (int i = 0; i < count; i++) {
      items[i].group = static_cast<u32>(i);
      items[i].anchor = W / 2;
    }
    return;
  }
  // Work array: parent links, then each root's x range.
  const size_t n = static_cast<size_t>(count);
  int* parent = new (std::nothrow) int[n];
  s64* lo = parent ? new (std::nothrow) s64[2 * n] : nullptr;
  if (lo == nullptr) {
    delete[] parent;
    for (int i = 0; i < count; i++) {
      items[i].group = static_cast<u32>(i);
      items[i].anchor = ws_range_anchor(items[i].x, ws_item_right(items[i]), W, in_place);
    }
    return;
  }
  s64* hi = lo + n;
  for (int i = 0; i < count; i++) parent[i] = i;
  for (int i = 0; i < count; i++) {
    for (int j = i + 1; j < count; j++) {
      if (!ws_items_join(items[i], items[j], j == i + 1)) continue;
      const int a = ws_uf_find(parent, i), b = ws_uf_find(parent, j);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  for (int i = 0; i < count; i++) {
    lo[i] = INT64_MAX;
    hi[i] = INT64_MIN;
  }
  for (int i = 0; i < count; i++) {
    const int r = ws_uf_find(parent, i);
    lo[r] = std::min<s64>(lo[r], items[i].x);
    hi[r] = std::max(hi[r], ws_item_right(items[i]));
  }
  for (int i = 0; i < count; i++) {
    const int r = ws_uf_find(parent, i);
    items[i].group = static_cast<u32>(r);
    items[i].anchor = ws_range_anchor(lo[r], hi[r], W, in_place);
  }
  delete[] lo;
  delete[] parent;
}

int psx_ws_widen_angle_q12(int angle, int margin) {
  if (margin <= 0 || angle == 0) return angle;
  if (angle >= 1024) return 1023;
  const double turn = 2.0 * M_PI;
  const double a = std::atan(std::tan(angle * turn / 4096.0) * (margin + 160.0) / 160.0);
  const long r = std::lround(a * 4096.0 / turn);
  return static_cast<int>(std::clamp<long>(r, 1, 1023));
}

int psx_ws_aspect_cone_contains(int px, int py, int pz, int dx, int dy, int dz, int f, int g) {
  if (f < 1 || f > 1023 || g < 0) return 0;
  const double m = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
  if (m < 1.0) return 0;
  const double u = (static_cast<double>(px) * dx + static_cast<double>(py) * dy +
                    static_cast<double>(pz) * dz) / 4096.0;
  if (u <= 0) return 0;
  const double v = f / 1024.0;
  const double t = u * std::sqrt(1.0 - v * v) / v;
  const double vert =
      (static_cast<double>(dz) * (static_cast<double>(dx) * px + static_cast<double>(dy) * py) -
       static_cast<double>(pz) * m * m) / (4096.0 * m);
  const double horiz = (static_cast<double>(dy) * px - static_cast<double>(py) * dx) / m;
  return std::fabs(vert) <= t && std::fabs(horiz) <= t * (g + 160.0) / 160.0 ? 1 : 0;
}
