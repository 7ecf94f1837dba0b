// Streamed 2D background layers in native-wide mode. The extra columns are
// derived from the view window of the layer being drawn, so a layer whose
// map ends inside the wide picture never streams past its ends; the refill
// writes through host stores, which always reach RAM and count as host
// writes for code-write tracking.
#include "geometry/ws_bg2d_hooks.h"

#include <algorithm>

#include "core/bus.h"
#include "core/memory.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_site_list.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"

namespace {

constexpr u32 kDefaultLayerBase = 0x800971F8u;
constexpr u32 kDefaultColumnBase = 0x800A21B8u;
constexpr u32 kDefaultMapWidthAddr = 0x800CD338u;
constexpr u32 kDefaultMapOffsetAddr = 0x8008EC10u;
constexpr u32 kDefaultRingColumns = 64;
constexpr u32 kDefaultLayerCount = 3;
constexpr u32 kDefaultLayerStride = 84;
constexpr u32 kDefaultCap = 1000;
constexpr s32 kDefaultGameColumns = 21;

// Layer record fields.
constexpr u32 kRecScrollX = 10;     // signed halfword
constexpr u32 kRecScrollY = 14;     // signed halfword
constexpr u32 kRecFirstPage = 77;   // byte
constexpr u32 kRecLastPage = 78;    // byte
constexpr u32 kRecParent = 82;      // signed byte; negative: none, bounded by its map

// Map layout: 256-pixel pages of 16 x 16 tiles of 16 pixels.
constexpr int kPageShift = 8;
constexpr int kPagePixels = 1 << kPageShift;
constexpr int kTileShift = 4;
constexpr int kTilePixels = 1 << kTileShift;
constexpr int kTilesPerPage = 16;
constexpr u32 kPageBytes = 512;
constexpr u32 kTileRowBytes = 32;
constexpr u32 kScratchMapBase = 0x1F800104u;   // word: page-map base
constexpr u32 kScratchTileBase = 0x1F800108u;  // word: tile base
// The column ring: 32 rows of halfword entries per column.
constexpr int kRingRows = 32;
constexpr u32 kRingColumnBytes = kRingRows * 2;
constexpr int kFillRows = 18;
constexpr u32 kArenaAlign = 32;
constexpr u32 kArenaMinSize = 32;
constexpr int kVantorRingMask = 0x3F;
constexpr int kVantorGuestCap = 1000;
// gr_wide_clear_margins: rows 0..512 of both sides.
constexpr int kStageClearRows = 512;
constexpr int kBothMargins = 3;

WsBg2dState& st() { return g_ws_bg2d; }

u32 layer_record(int layer) { return st().layer_base + static_cast<u32>(layer) * st().layer_stride; }
int rec_scroll_x(u32 rec) { return static_cast<s16>(psx_read_half(rec + kRecScrollX)); }
int rec_scroll_y(u32 rec) { return static_cast<s16>(psx_read_half(rec + kRecScrollY)); }
int rec_parent(u32 rec) { return static_cast<s8>(psx_read_byte(rec + kRecParent)); }

bool view_layer(int layer) { return layer >= 0 && layer < kWsBg2dViewLayers; }

// Extra columns are streamed only while the native-wide view applies and
// the layers are not drawn from a host arena.
bool streaming_widened() { return st().arena_size == 0 && ws_nw_view_applies(); }

struct RevealColumns {
  int left, right;
};

// A view's reveals rounded out to whole 16-pixel columns.
RevealColumns reveal_columns(const WsViewWindow& v) {
  if (!streaming_widened()) return {0, 0};
  const int left = v.left > 0 ? (v.left + kTilePixels - 1) / kTilePixels : 0;
  const int right = v.right < -15 ? (v.right + 30) >> kTileShift : (v.right + 15) >> kTileShift;
  return {left, right};
}

// Guest values wrap at 32 bits as the guest's own adds do.
int wrap_add(int a, s64 b) { return static_cast<int>(static_cast<u32>(a) + static_cast<u32>(b)); }

RevealColumns current_columns() { return reveal_columns(ws_bg2d_layer_view(st().current_layer)); }

// Ring column of pixel x (negative x wraps like the guest's masked column).
u32 ring_column(s64 x) {
  const s64 span = static_cast<s64>(st().ring_columns) * kTilePixels;
  return static_cast<u32>((x % span + span) % span / kTilePixels);
}

u32 ring_entry_addr(int layer, u32 column, int row) {
  const WsBg2dState& s = st();
  return s.column_base + static_cast<u32>(layer) * s.ring_columns * kRingColumnBytes +
         (column + s.ring_columns * static_cast<u32>(row)) * 2;
}

void clear_column(int layer, int x) {
  if (st().ring_columns == 0) return;
  const u32 column = ring_column(x);
  for (int r = 0; r < kRingRows; r++) psx_host_write_half(ring_entry_addr(layer, column, r), 0);
}

// The first count or first-column call of a host frame samples the view and
// refills the layers.
void frame_start() {
  const s32 now = ws_host_frame();
  if (st().refill_frame == now) return;
  st().refill_frame = now;
  ws_view_sample();
  psx_ws_vantor_bg_refill_all();
}

// Walks every layer's streamed columns, -L' .. R' + n - 1 of its own view:
// fills (or compares) them; fill mode also clears the columns left of pixel
// 0. Returns the columns filled.
int walk_layers(int mode, WsBg2dTally* tally) {
  const WsBg2dState& s = st();
  if (s.ring_columns == 0) return 0;
  int filled = 0;
  const int layers = static_cast<int>(std::min<u32>(s.layer_count, kWsBg2dMaxLayers));
  for (int layer = 0; layer < layers; layer++) {
    const u32 rec = layer_record(layer);
    int x = rec_scroll_x(rec), y = rec_scroll_y(rec);
    const int parent = rec_parent(rec);
    if (s.parent_links && parent >= 0 && static_cast<u32>(parent) < s.layer_count) {
      const u32 prec = layer_record(parent);
      x += rec_scroll_x(prec);
      y += rec_scroll_y(prec);
    }
    const RevealColumns c = reveal_columns(ws_bg2d_layer_view(layer));
    s64 first = -c.left;
    const s64 end = static_cast<s64>(c.right) + s.game_cols;
    // The guest's column count is its own: past one ring's worth, earlier
    // columns would only be overwritten by later ones on the same slots.
    first = std::max(first, end - static_cast<s64>(s.ring_columns));
    for (s64 j = first; j < end; j++) {
      const s64 px = x + kTilePixels * j;
      if (px < 0) {
        if (mode == kWsBg2dFill) clear_column(layer, static_cast<int>(px));
        continue;
      }
      if (px > 0x7FFFFFFF) break;
      if (bg2d_fill_column(layer, static_cast<int>(px), y - kTilePixels, x, mode, tally) == 1) filled++;
    }
  }
  return filled;
}

}  // namespace

WsBg2dState ws_bg2d_initial(void) {
  WsBg2dState s{};
  s.layer_base = kDefaultLayerBase;
  s.column_base = kDefaultColumnBase;
  s.map_width_addr = kDefaultMapWidthAddr;
  s.map_offset_addr = kDefaultMapOffsetAddr;
  s.ring_columns = kDefaultRingColumns;
  s.layer_count = kDefaultLayerCount;
  s.layer_stride = kDefaultLayerStride;
  s.cap = kDefaultCap;
  s.parent_links = 1;
  s.freshfix = 1;
  s.game_cols = kDefaultGameColumns;
  s.current_layer = -1;
  s.refill_frame = -1;
  s.stage_frame = -1;
  s.stage_count = 1;
  return s;
}

WsBg2dState g_ws_bg2d = ws_bg2d_initial();

// --- Switches and the host arena ---

void gpu_ws_bg2d_set_parent_links(int on) { st().parent_links = on != 0; }
void gpu_ws_vantor_set_freshfix(int on) { st().freshfix = on != 0; }
int gpu_ws_vantor_freshfix_get(void) { return st().freshfix; }

void gpu_ws_bg2d_set_host_arena(u32 address, u32 size) {
  const u32 base = address & kWsSitePcMask;
  const bool kept = base % kArenaAlign == 0 && size >= kArenaMinSize;
  st().arena_base = base;
  st().arena_size = kept ? size : 0;
}

// --- Layer views ---

WsViewWindow ws_bg2d_layer_view(int layer) {
  WsViewWindow v;
  ws_view_current(&v);
  const WsBg2dState& s = st();
  if (!ws_view_anchored() || !view_layer(layer) || ((s.layer_mask >> layer) & 1) == 0) return v;
  const u32 rec = layer_record(layer);
  if (rec_parent(rec) >= 0) return v;
  const int first = static_cast<int>(psx_read_byte(rec + kRecFirstPage));
  const int last = static_cast<int>(psx_read_byte(rec + kRecLastPage));
  const int o = ws_nw_configured_offset();
  const int x = rec_scroll_x(rec);
  const int map_left = first * kPagePixels, map_right = (last + 1) * kPagePixels;
  const int w = ws_disp_w();
  const int wide = w + 2 * o, screen_right = w + x;
  const int map_span = map_right - map_left;
  if (map_span >= wide && x >= map_left && map_right >= screen_right) {
    const int e = std::max(x + wide - map_right, std::min(o + v.shift, x - map_left));
    v.shift = e - o;
    v.left = e;
    v.right = 2 * o - e;
  } else if (map_span < wide && s.arena_size != 0 && last >= first) {
    const int g = (wide - map_span) / 2;
    v.pad_left = g;
    v.pad_right = wide - map_span - g;
    v.shift = x - map_left + g - o;
    v.left = map_left < x ? x - map_left : 0;
    v.right = screen_right < map_right ? map_right - screen_right : 0;
  }
  return v;
}

void gpu_ws_bg2d_begin_view_layer(int layer, u32 record_addr, u32 layer_mask) {
  WsBg2dState& s = st();
  if (s.arena_size != 0) {
    ws_view_sample();
    if (layer == 0) s.layer0_begins++;
  }
  if (!ws_view_anchored() || !view_layer(layer)) return;
  s.layer_mask = layer_mask;
  s.current_layer = layer;
  WsBg2dViewRecord& r = s.views[layer];
  r.begin_addr = r.end_addr = record_addr & kWsSitePcMask;
  r.begin_frame = ws_host_frame();
}

void gpu_ws_bg2d_end_view_layer(int layer, u32 record_addr) {
  WsBg2dState& s = st();
  if (!ws_view_anchored() || !view_layer(layer)) return;
  WsBg2dViewRecord& r = s.views[layer];
  r.end_addr = record_addr & kWsSitePcMask;
  r.view = ws_bg2d_layer_view(layer);
  s.current_layer = -1;
}

int gpu_ws_bg2d_get_view(int layer, WsViewWindow* out) {
  if (out == nullptr || !ws_nw_view_applies()) return 0;
  *out = ws_bg2d_layer_view(layer);
  return ws_disp_w();
}

// --- Streaming hooks ---

int psx_ws_bg2d_cols(int n) {
  st().game_cols = n;
  frame_start();
  const RevealColumns c = current_columns();
  return wrap_add(n, static_cast<s64>(c.left) + c.right);
}

int psx_ws_bg2d_startcol(int column, int mask) {
  frame_start();
  return wrap_add(column, -static_cast<s64>(current_columns().left)) & mask;
}

int psx_ws_bg2d_startx(int x) { return wrap_add(x, -static_cast<s64>(kTilePixels) * current_columns().left); }
int psx_ws_bg2d_stream_left(int x) { return psx_ws_bg2d_startx(x); }
int psx_ws_bg2d_stream_right(int x) { return wrap_add(x, static_cast<s64>(kTilePixels) * current_columns().right); }

int psx_ws_bg2d_undercap(int value, int guest_cap) {
  const RevealColumns c = current_columns();
  const s64 cap = c.left + c.right > 0 ? static_cast<s64>(st().cap) : guest_cap;
  return value < cap ? 1 : 0;
}

int psx_ws_vantor_bg_cols(int n) { return psx_ws_bg2d_cols(n); }
int psx_ws_vantor_bg_startcol(int column) { return psx_ws_bg2d_startcol(column, kVantorRingMask); }
int psx_ws_vantor_bg_startx(int x) { return psx_ws_bg2d_startx(x); }
int psx_ws_vantor_bg_stream_left(int x) { return psx_ws_bg2d_stream_left(x); }
int psx_ws_vantor_bg_stream_right(int x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_vantor_bg_undercap(int value) { return psx_ws_bg2d_undercap(value, kVantorGuestCap); }
u32 psx_ws_vantor_bg_bufbase(u32 address) { return address; }

void psx_ws_vantor_bg_stage_init(void) {
  WsBg2dState& s = st();
  const s32 now = ws_host_frame();
  if (!g_ws.clear_reveal || g_ws.mode != 2 || s.stage_frame == now) return;
  s.stage_frame = now;
  s.stage_count++;
  if (s.arena_size != 0) return;
  for (int i = 0; i < g_display_start_count; i++)
    gr_wide_clear_margins(g_display_start_x[i], 0, kStageClearRows, 0, kBothMargins);
}

// --- Refill and validation ---

int bg2d_fill_column(int layer, int x, int y, int scroll_x, int mode, WsBg2dTally* tally) {
  const WsBg2dState& s = st();
  if (x < 0 || s.ring_columns == 0) return 0;
  const u32 rec = layer_record(layer);
  const int first = static_cast<int>(psx_read_byte(rec + kRecFirstPage));
  const int last = static_cast<int>(psx_read_byte(rec + kRecLastPage));
  int page = x >> kPageShift;
  if (page < first) return 2;
  if (page > last) {
    // A looping map: the page past the end shows the first page again while
    // the scroll has not left the map.
    if (scroll_x >= (last + 1) * kPagePixels) return 2;
    page = first;
  }
  const u32 map_width = psx_read_byte(s.map_width_addr);
  const u32 map_base = psx_read_word(kScratchMapBase);
  const u32 tile_base = psx_read_word(kScratchTileBase);
  if (map_width == 0 || map_base == 0 || tile_base == 0) return 0;
  const int y0 = std::max(y, 0);
  const int rows = y < 0 ? kFillRows - 1 : kFillRows;
  int ring_row = (y0 >> kTileShift) & (kRingRows - 1);
  int tile_row = (y0 >> kTileShift) & (kTilesPerPage - 1);
  u32 page_row = static_cast<u32>(y0 >> kPageShift);
  const u32 column = ring_column(x);
  const u32 tile_col = column & (kTilesPerPage - 1);
  const u32 layer_map = map_base + static_cast<u32>(layer) * psx_read_half(s.map_offset_addr) + static_cast<u32>(page);
  u32 page_no = psx_read_byte(layer_map + map_width * page_row);
  for (int i = 0; i < rows; i++) {
    const u16 entry = static_cast<u16>(psx_read_half(tile_base + page_no * kPageBytes + tile_row * kTileRowBytes + tile_col * 2));
    const u32 slot = ring_entry_addr(layer, column, ring_row);
    if (mode == kWsBg2dFill) {
      psx_host_write_half(slot, entry);
    } else if (tally != nullptr) {
      tally->compared++;
      if (psx_read_half(slot) != entry) tally->differ++;
    }
    if (++tile_row == kTilesPerPage) {
      tile_row = 0;
      page_row++;
      page_no = psx_read_byte(layer_map + map_width * page_row);
    }
    ring_row = (ring_row + 1) & (kRingRows - 1);
  }
  return 1;
}

void psx_ws_vantor_bg_refill_all(void) {
  WsBg2dState& s = st();
  if (s.arena_size != 0 || !s.freshfix || !ws_nw_view_applies() || ws_nw_configured_offset() <= 0) return;
  s.refill_cols = walk_layers(kWsBg2dFill, nullptr);
}

int gpu_ws_vantor_validate(int* out_diff, int) {
  WsBg2dTally tally{};
  walk_layers(kWsBg2dCompare, &tally);
  if (out_diff != nullptr) *out_diff = tally.differ;
  return tally.compared;
}

int gpu_ws_vantor_refill_cols(void) { return st().refill_cols; }
