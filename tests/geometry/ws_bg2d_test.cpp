// Streamed 2D background layers over a synthetic level in guest RAM: three
// layer records at the default stride, a page map two pages wide and two
// high per layer, tile pages whose entries name their page, row and column,
// and the two scratchpad words. Covers the streaming hooks, the per-frame
// refill and its validation, the layer views, the host arena and the stage
// start's margin clear read back from the software renderer.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/bus.h"
#include "core/guest_memory_fixture.h"
#include "frontend/frontend_hooks.h"
#include "geometry/session_geometry_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "geometry/ws_bg2d_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_state.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"

namespace {

constexpr u32 kLayerBase = 0x800971F8u, kStride = 84;
constexpr u32 kColumnBase = 0x800A21B8u;
constexpr u32 kMapWidthAddr = 0x800CD338u, kMapOffsetAddr = 0x8008EC10u;
constexpr u32 kMapBase = 0x80120000u, kTileBase = 0x80130000u;
constexpr u32 kMapOffset = 0x40;  // bytes between the layers' page maps
constexpr int kMapWidth = 2, kMapRows = 2, kLayers = 3, kRing = 64;
constexpr u32 kGateAddr = 0x80010000u, kGameplay = 7;
constexpr u32 kCamAddr = 0x80010010u, kLeftAddr = 0x80010012u, kRightAddr = 0x80010014u, kEnableAddr = 0x80010016u;
constexpr u32 kArena = 0x80100000u;
constexpr u16 kStale = 0xDEAD;
constexpr u64 kStartFrame = 7000;

u32 record(int layer) { return kLayerBase + static_cast<u32>(layer) * kStride; }

// Page number at (layer, page column, page row): distinct across the level.
u32 page_at(int layer, int pcol, int prow) { return 1 + layer * 4 + prow * 2 + pcol; }
u16 tile_entry(u32 page, int row, int col) { return static_cast<u16>(page << 8 | row << 4 | col); }

struct LayerSetup {
  int scroll_x, scroll_y, first, last, parent;
};

void write_layer(int layer, const LayerSetup& l) {
  const u32 r = record(layer);
  psx_write_half(r + 10, static_cast<u16>(l.scroll_x));
  psx_write_half(r + 14, static_cast<u16>(l.scroll_y));
  psx_write_byte(r + 77, static_cast<u32>(l.first));
  psx_write_byte(r + 78, static_cast<u32>(l.last));
  psx_write_byte(r + 82, static_cast<u8>(static_cast<s8>(l.parent)));
}

void write_level() {
  psx_write_word(0x1F800104u, kMapBase);
  psx_write_word(0x1F800108u, kTileBase);
  psx_write_byte(kMapWidthAddr, kMapWidth);
  psx_write_half(kMapOffsetAddr, kMapOffset);
  for (int l = 0; l < kLayers; l++)
    for (int pr = 0; pr < kMapRows; pr++)
      for (int pc = 0; pc < kMapWidth; pc++)
        psx_write_byte(kMapBase + l * kMapOffset + pc + kMapWidth * pr, page_at(l, pc, pr));
  for (u32 p = 1; p <= page_at(kLayers - 1, kMapWidth - 1, kMapRows - 1); p++)
    for (int r = 0; r < 16; r++)
      for (int c = 0; c < 16; c++) psx_write_half(kTileBase + p * 512 + r * 32 + c * 2, tile_entry(p, r, c));
}

u32 ring_slot(int layer, int col, int row) {
  return kColumnBase + static_cast<u32>(layer) * kRing * 64 + static_cast<u32>(col + kRing * row) * 2;
}
u16 ring_at(int layer, int col, int row) { return static_cast<u16>(psx_read_half(ring_slot(layer, col, row))); }

void fill_rings(u16 value) {
  for (int l = 0; l < kLayers; l++)
    for (int c = 0; c < kRing; c++)
      for (int r = 0; r < 32; r++) psx_write_half(ring_slot(l, c, r), value);
}

// What the ring should hold for the column of pixel x filled from pixel row
// y (the fill's own y: scroll y - 16), written independently of the fill:
// tile row t (counted from the map's top) lands on ring row t mod 32.
struct Expected {
  int ring_col;
  std::vector<std::pair<int, u16>> rows;  // ring row, entry
};
Expected expected_column(int layer, int x, int y, int first, int last) {
  Expected e;
  e.ring_col = (x / 16) % kRing;
  int pcol = x >> 8;
  if (pcol > last) pcol = first;
  const int y0 = y < 0 ? 0 : y;
  const int count = y < 0 ? 17 : 18;
  for (int i = 0; i < count; i++) {
    const int t = (y0 >> 4) + i;
    e.rows.push_back({t & 31, tile_entry(page_at(layer, pcol, t >> 4), t & 15, e.ring_col & 15)});
  }
  return e;
}

void set_frame(u64 f) { s_frame_count = f; }

class Bg2dStreaming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot_guest_memory(); }
  void SetUp() override {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    set_frame(kStartFrame);
    gpu_init();
    sw_wide_configure(0, 0);
    g_display_start_count = 0;
    reset_state();
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
    gpu_write_gp1(0x05000000u);  // display start (0, 0)
    gpu_write_gp0(0xE3000000u);  // draw area (0, 0) - (319, 239)
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    psx_write_word(kGateAddr, kGameplay);
    write_level();
    fill_rings(kStale);
  }
  void TearDown() override {
    reset_state();
    set_frame(0);
    gpu_init();
    sw_wide_configure(0, 0);
    g_display_start_count = 0;
  }
  static void reset_state() {
    g_ws = ws_model_initial();
    g_ws_bg2d = ws_bg2d_initial();
    gpu_ws_set_native_scene_predicate(nullptr);
  }
  // Widening gameplay at 16:9 in the given mode (native 4:3 when not gameplay).
  static void widen(int mode, bool gameplay = true) {
    const u32 v = gameplay ? kGameplay : kGameplay + 1;
    gpu_ws_set_gameplay_state_gate(kGateAddr, &v, 1);
    gpu_ws_set_full_2d(1);  // gameplay widens at once
    gpu_ws_configure(16, 9, 0, 0, mode);
  }
  static void anchor(int cam, int lo, int hi) {
    psx_write_half(kCamAddr, static_cast<u16>(cam));
    psx_write_half(kLeftAddr, static_cast<u16>(lo));
    psx_write_half(kRightAddr, static_cast<u16>(hi));
    psx_write_byte(kEnableAddr, 1);
    gpu_ws_set_view_anchor(kCamAddr, kLeftAddr, kRightAddr, kEnableAddr);
  }
};

TEST_F(Bg2dStreaming, VanillaFramesKeepTheGuestsValues) {
  struct Row {
    const char* name;
    int mode;
    bool gameplay;
  };
  const Row rows[] = {{"mode 1", 1, true}, {"mode 2 at native 4:3", 2, false}, {"mode 0", 0, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_state();
    widen(r.mode, r.gameplay);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    EXPECT_EQ(g_ws_bg2d.game_cols, 21);
    EXPECT_EQ(psx_ws_bg2d_startcol(70, 63), 70 & 63);
    EXPECT_EQ(psx_ws_bg2d_startcol(-3, 31), -3 & 31);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
    EXPECT_EQ(psx_ws_bg2d_stream_left(-40), -40);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100);
    EXPECT_EQ(psx_ws_bg2d_undercap(4, 5), 1);
    EXPECT_EQ(psx_ws_bg2d_undercap(5, 5), 0);
    EXPECT_EQ(psx_ws_vantor_bg_cols(19), 19);
    EXPECT_EQ(psx_ws_vantor_bg_startcol(70), 70 & 0x3F);
    EXPECT_EQ(psx_ws_vantor_bg_startx(8), 8);
    EXPECT_EQ(psx_ws_vantor_bg_stream_left(8), 8);
    EXPECT_EQ(psx_ws_vantor_bg_stream_right(8), 8);
    EXPECT_EQ(psx_ws_vantor_bg_undercap(999), 1);
    EXPECT_EQ(psx_ws_vantor_bg_undercap(1000), 0);
    EXPECT_EQ(psx_ws_vantor_bg_bufbase(0x800A21B8u), 0x800A21B8u);
    // No refill outside native-wide: the rings keep their stale entries.
    EXPECT_EQ(ring_at(0, 0, 0), kStale);
  }
}

TEST_F(Bg2dStreaming, WideningAddsRoundedRevealColumns) {
  struct Row {
    const char* name;
    bool anchored;
    int cam, lo, hi;
    int left, right;  // reveals
    int l, r;         // columns
  };
  const Row rows[] = {
      {"centred, no anchor", false, 0, 0, 0, 53, 53, 4, 4},
      {"centred anchored view", true, 1000, 0, 2000, 53, 53, 4, 4},
      {"20 pixels of room on the left", true, 20, 0, 2000, 20, 86, 2, 6},
      {"16 pixels of room on the left", true, 16, 0, 2000, 16, 90, 1, 6},
      {"17 pixels of room on the left", true, 17, 0, 2000, 17, 89, 2, 6},
      {"10 pixels of room on the left", true, 10, 0, 2000, 10, 96, 1, 6},
      {"1 pixel of room on the left", true, 1, 0, 2000, 1, 105, 1, 7},
      {"at the left bound", true, 0, 0, 2000, 0, 106, 0, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_state();
    if (r.anchored) anchor(r.cam, r.lo, r.hi);
    widen(2);
    set_frame(s_frame_count + 1);
    const int n = 21;
    EXPECT_EQ(psx_ws_bg2d_cols(n), n + r.l + r.r);
    WsViewWindow v;
    ws_view_current(&v);
    EXPECT_EQ(v.left, r.left);
    EXPECT_EQ(v.right, r.right);
    EXPECT_EQ(psx_ws_bg2d_startcol(10, 63), (10 - r.l) & 63);
    EXPECT_EQ(psx_ws_vantor_bg_startcol(2), (2 - r.l) & 0x3F);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100 - 16 * r.l);
    EXPECT_EQ(psx_ws_vantor_bg_stream_left(100), 100 - 16 * r.l);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100 + 16 * r.r);
    EXPECT_EQ(psx_ws_vantor_bg_cols(n), n + r.l + r.r);
  }
  // Widening: the configured cap (1000) replaces the guest's.
  reset_state();
  widen(2);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
  EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);
  EXPECT_EQ(psx_ws_bg2d_undercap(999, 5), 1);
  EXPECT_EQ(psx_ws_bg2d_undercap(1000, 5000), 0);
  EXPECT_EQ(psx_ws_vantor_bg_undercap(999), 1);
  gpu_ws_bg2d_configure(kLayerBase, kColumnBase, kMapWidthAddr, kMapOffsetAddr, kRing, kLayers, kStride, 40);
  EXPECT_EQ(psx_ws_bg2d_undercap(39, 5), 1);
  EXPECT_EQ(psx_ws_bg2d_undercap(40, 5000), 0);
}

// Layer 0 plain, layer 1 near pixel 0 (two columns left of it), layer 2 a
// child of layer 0 whose right end runs onto page 2 (past the last page).
const LayerSetup kLevel[kLayers] = {{300, 20, 0, 1, -1}, {40, 0, 0, 1, -1}, {10, 5, 0, 1, 0}};

TEST_F(Bg2dStreaming, RefillWritesEveryStreamedColumnFromTheMap) {
  for (int l = 0; l < kLayers; l++) write_layer(l, kLevel[l]);
  widen(2);
  set_frame(s_frame_count + 1);
  const int n = 21;
  ASSERT_EQ(psx_ws_bg2d_cols(n), n + 8);
  int filled = 0, compared = 0;
  for (int l = 0; l < kLayers; l++) {
    SCOPED_TRACE(l);
    int x = kLevel[l].scroll_x, y = kLevel[l].scroll_y;
    if (kLevel[l].parent >= 0) {
      x += kLevel[kLevel[l].parent].scroll_x;
      y += kLevel[kLevel[l].parent].scroll_y;
    }
    for (int j = -4; j <= 4 + n - 1; j++) {
      const int px = x + 16 * j;
      if (px < 0) {
        const int col = ((px % (kRing * 16) + kRing * 16) % (kRing * 16)) / 16;
        for (int r = 0; r < 32; r++) EXPECT_EQ(ring_at(l, col, r), 0) << "cleared column " << j;
        continue;
      }
      const Expected e = expected_column(l, px, y - 16, kLevel[l].first, kLevel[l].last);
      for (const auto& [row, entry] : e.rows)
        EXPECT_EQ(ring_at(l, e.ring_col, row), entry) << "column " << j << " row " << row;
      filled++;
      compared += static_cast<int>(e.rows.size());
    }
  }
  EXPECT_EQ(filled, 29 + 27 + 29);
  EXPECT_EQ(gpu_ws_vantor_refill_cols(), filled);
  int diff = -1;
  EXPECT_EQ(gpu_ws_vantor_validate(&diff, 0), compared);
  EXPECT_EQ(diff, 0);
  EXPECT_EQ(gpu_ws_vantor_validate(nullptr, 7), compared);
  // One changed ring entry is found; a second count or first-column call in
  // the same host frame does not refill it.
  const Expected e = expected_column(0, 300, 4, 0, 1);
  psx_write_half(ring_slot(0, e.ring_col, e.rows[3].first), 0x1234);
  EXPECT_EQ(gpu_ws_vantor_validate(&diff, 0), compared);
  EXPECT_EQ(diff, 1);
  psx_ws_bg2d_cols(n);
  psx_ws_vantor_bg_startcol(5);
  EXPECT_EQ(gpu_ws_vantor_validate(&diff, 0), compared);
  EXPECT_EQ(diff, 1);
  // The next frame's first-column call refills it.
  set_frame(s_frame_count + 1);
  psx_ws_bg2d_startcol(5, 63);
  EXPECT_EQ(gpu_ws_vantor_validate(&diff, 0), compared);
  EXPECT_EQ(diff, 0);
}

TEST_F(Bg2dStreaming, RefillWalksOneRingOfColumnsAtMost) {
  for (int l = 0; l < kLayers; l++) write_layer(l, kLevel[l]);
  widen(2);
  // More columns than the ring holds: only the last ring's worth is written,
  // so the ring matches the map for the columns the guest streams last.
  set_frame(s_frame_count + 1);
  EXPECT_EQ(psx_ws_bg2d_cols(100), 108);
  EXPECT_EQ(gpu_ws_vantor_refill_cols(), 3 * kRing);
  int diff = -1;
  EXPECT_EQ(gpu_ws_vantor_validate(&diff, 0), kRing * (18 + 17 + 18));
  EXPECT_EQ(diff, 0);
  // A guest count near the top of the 32-bit range wraps like the guest's
  // own add and the refill still ends.
  set_frame(s_frame_count + 1);
  EXPECT_EQ(psx_ws_bg2d_cols(INT_MAX), INT_MIN + 7);
  EXPECT_EQ(psx_ws_bg2d_startx(INT_MIN), INT_MAX - 63);
  EXPECT_EQ(psx_ws_bg2d_stream_right(INT_MAX), INT_MIN + 63);
  EXPECT_EQ(gpu_ws_vantor_refill_cols(), 0);  // every column past the pixel range
}

// The configured layer count comes from a game file: the walk stops at its
// capacity, so a count up to 2^32 - 1 still ends every frame.
TEST_F(Bg2dStreaming, RefillWalksAtMostTheLayerCapacity) {
  widen(2);
  auto refill_with = [](u32 count) {
    gpu_ws_bg2d_configure(kLayerBase, kColumnBase, kMapWidthAddr, kMapOffsetAddr, kRing, count, kStride, 1000);
    set_frame(s_frame_count + 1);
    psx_ws_bg2d_cols(21);
    return gpu_ws_vantor_refill_cols();
  };
  const int below = refill_with(kWsBg2dMaxLayers - 1);
  const int at = refill_with(kWsBg2dMaxLayers);
  EXPECT_GT(at, below);
  EXPECT_EQ(refill_with(kWsBg2dMaxLayers + 1), at);
  EXPECT_EQ(refill_with(0xFFFFFFFFu), at);
}

TEST_F(Bg2dStreaming, RefillSwitchesAndParentLinks) {
  for (int l = 0; l < kLayers; l++) write_layer(l, kLevel[l]);
  widen(2);
  // Refill switch off: nothing refilled.
  gpu_ws_vantor_set_freshfix(0);
  EXPECT_EQ(gpu_ws_vantor_freshfix_get(), 0);
  set_frame(s_frame_count + 1);
  psx_ws_bg2d_cols(21);
  EXPECT_EQ(ring_at(0, 18, 1), kStale);
  gpu_ws_vantor_set_freshfix(5);
  EXPECT_EQ(gpu_ws_vantor_freshfix_get(), 1);
  // Parent links off: layer 2 streams from its own scroll only.
  gpu_ws_bg2d_set_parent_links(0);
  set_frame(s_frame_count + 1);
  psx_ws_bg2d_cols(21);
  const Expected own = expected_column(2, 10, 5 - 16, 0, 1);
  for (const auto& [row, entry] : own.rows) EXPECT_EQ(ring_at(2, own.ring_col, row), entry);
  EXPECT_EQ(gpu_ws_vantor_refill_cols(), 29 + 27 + 25);
}

TEST_F(Bg2dStreaming, MissingMapPointersMakeFillsDoNothing) {
  for (int l = 0; l < kLayers; l++) write_layer(l, kLevel[l]);
  widen(2);
  const struct {
    const char* name;
    u32 address;
  } zeroed[] = {{"page-map base", 0x1F800104u}, {"tile base", 0x1F800108u}, {"map width", kMapWidthAddr}};
  for (const auto& z : zeroed) {
    SCOPED_TRACE(z.name);
    write_level();
    fill_rings(kStale);
    if (z.address == kMapWidthAddr)
      psx_write_byte(z.address, 0);
    else
      psx_write_word(z.address, 0);
    set_frame(s_frame_count + 1);
    psx_ws_bg2d_cols(21);
    EXPECT_EQ(gpu_ws_vantor_refill_cols(), 0);
    EXPECT_EQ(ring_at(0, 300 / 16, 1), kStale);
    EXPECT_EQ(bg2d_fill_column(0, 300, 4, 300, kWsBg2dFill, nullptr), 0);
  }
}

TEST_F(Bg2dStreaming, FillColumnEdges) {
  // First page 1, last page 2 on a map three pages wide and two high.
  psx_write_byte(kMapWidthAddr, 3);
  for (int i = 0; i < 6; i++) psx_write_byte(kMapBase + i, 1 + i);
  write_layer(0, {300, 0, 1, 2, -1});
  struct Row {
    const char* name;
    int x, y, scroll_x, result, page_col;  // page column the fill reads
  };
  const Row rows[] = {
      {"negative x", -1, 0, 300, 0, 0},
      {"left of the first page", 255, 0, 300, 2, 0},
      {"first pixel of the first page", 256, 0, 300, 1, 1},
      {"last pixel of the last page", 767, 0, 300, 1, 2},
      {"past the last page wraps", 768, 0, 767, 1, 1},
      {"past the last page, scrolled off the map", 768, 0, 768, 2, 0},
      {"row 0 above the map", 300, -5, 300, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fill_rings(kStale);
    EXPECT_EQ(bg2d_fill_column(0, r.x, r.y, r.scroll_x, kWsBg2dFill, nullptr), r.result);
    if (r.result != 1) {
      for (int c = 0; c < kRing; c++) EXPECT_EQ(ring_at(0, c, 0), kStale);
      continue;
    }
    const int col = (r.x / 16) % kRing;
    const int y0 = r.y < 0 ? 0 : r.y;
    const int count = r.y < 0 ? 17 : 18;
    for (int i = 0; i < 32; i++) {
      const int t = (y0 >> 4) + i;
      const u32 page = psx_read_byte(kMapBase + r.page_col + 3 * (t >> 4));
      const u16 want = i < count ? tile_entry(page, t & 15, col & 15) : kStale;
      EXPECT_EQ(ring_at(0, col, t & 31), want) << "row " << i;
    }
    WsBg2dTally tally{};
    EXPECT_EQ(bg2d_fill_column(0, r.x, r.y, r.scroll_x, kWsBg2dCompare, &tally), 1);
    EXPECT_EQ(tally.compared, count);
    EXPECT_EQ(tally.differ, 0);
  }
}

TEST_F(Bg2dStreaming, LayerViewsClampToTheMap) {
  anchor(1000, 0, 2000);
  widen(2);
  gpu_ws_bg2d_set_host_arena(kArena, 0x1000);
  struct Row {
    const char* name;
    int scroll_x, last, parent;
    u32 mask;
    int layer;
    WsViewWindow want;
  };
  const WsViewWindow centred{53, 53, 0, 0, 0};
  const Row rows[] = {
      {"one-page map at its left end", 0, 0, -1, 1, 0, {0, 0, 32, 85, 85}},
      {"two-page map at its left end", 0, 1, -1, 1, 0, {0, 106, -53, 0, 0}},
      {"two-page map at its right end", 192, 1, -1, 1, 0, {106, 0, 53, 0, 0}},
      {"two-page map in the middle", 100, 1, -1, 1, 0, {53, 53, 0, 0, 0}},
      {"layer 7", 0, 1, -1, 0x80, 7, {0, 106, -53, 0, 0}},
      {"layer bit not set", 0, 1, -1, 2, 0, centred},
      {"layer with a parent", 0, 1, 1, 1, 0, centred},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write_layer(r.layer, {r.scroll_x, 0, 0, r.last, r.parent});
    const u32 rec = 0xA0000000u | (record(r.layer) & 0x1FFFFFFFu);
    gpu_ws_bg2d_begin_view_layer(r.layer, rec, r.mask);
    EXPECT_EQ(g_ws_bg2d.current_layer, r.layer);
    EXPECT_EQ(g_ws_bg2d.views[r.layer].begin_addr, rec & 0x1FFFFFFFu);
    EXPECT_EQ(g_ws_bg2d.views[r.layer].begin_frame, static_cast<s32>(s_frame_count));
    WsViewWindow v{};
    EXPECT_EQ(gpu_ws_bg2d_get_view(r.layer, &v), 320);
    EXPECT_EQ(v.left, r.want.left);
    EXPECT_EQ(v.right, r.want.right);
    EXPECT_EQ(v.shift, r.want.shift);
    EXPECT_EQ(v.pad_left, r.want.pad_left);
    EXPECT_EQ(v.pad_right, r.want.pad_right);
    gpu_ws_bg2d_end_view_layer(r.layer, record(r.layer) + 4);
    EXPECT_EQ(g_ws_bg2d.current_layer, -1);
    const WsBg2dViewRecord& rv = g_ws_bg2d.views[r.layer];
    EXPECT_EQ(rv.end_addr, (record(r.layer) + 4) & 0x1FFFFFFFu);
    EXPECT_EQ(rv.view.left, r.want.left);
    EXPECT_EQ(rv.view.shift, r.want.shift);
    EXPECT_EQ(rv.view.pad_right, r.want.pad_right);
  }
  // A narrow map without a host arena keeps the current window.
  gpu_ws_bg2d_set_host_arena(0, 0);
  write_layer(0, {0, 0, 0, 0, -1});
  gpu_ws_bg2d_begin_view_layer(0, record(0), 1);
  WsViewWindow v{};
  gpu_ws_bg2d_get_view(0, &v);
  EXPECT_EQ(v.left, 53);
  EXPECT_EQ(v.pad_left, 0);
  EXPECT_EQ(gpu_ws_bg2d_get_view(0, nullptr), 0);
}

TEST_F(Bg2dStreaming, LayerIndexesOutsideTheRecordsLeaveThemAlone) {
  anchor(1000, 0, 2000);
  widen(2);
  gpu_ws_bg2d_set_host_arena(kArena, 0x1000);
  write_layer(0, {0, 0, 0, 0, -1});
  gpu_ws_bg2d_begin_view_layer(0, record(0), 0xFFFFFFFFu);
  const WsBg2dState before = g_ws_bg2d;
  for (int layer : {-1, -8, INT_MIN, 8, 9, INT_MAX}) {
    SCOPED_TRACE(layer);
    gpu_ws_bg2d_begin_view_layer(layer, 0x80001000u, 0xFFFFFFFFu);
    gpu_ws_bg2d_end_view_layer(layer, 0x80001000u);
    EXPECT_EQ(g_ws_bg2d.current_layer, 0);
    EXPECT_EQ(g_ws_bg2d.layer_mask, 0xFFFFFFFFu);
    for (int i = 0; i < kWsBg2dViewLayers; i++) {
      EXPECT_EQ(g_ws_bg2d.views[i].begin_addr, before.views[i].begin_addr);
      EXPECT_EQ(g_ws_bg2d.views[i].end_addr, before.views[i].end_addr);
      EXPECT_EQ(g_ws_bg2d.views[i].view.shift, before.views[i].view.shift);
    }
    WsViewWindow v{};
    EXPECT_EQ(gpu_ws_bg2d_get_view(layer, &v), 320);
    EXPECT_EQ(v.left, 53);
    EXPECT_EQ(v.right, 53);
    EXPECT_EQ(v.shift, 0);
    EXPECT_EQ(v.pad_left, 0);
  }
  // Outside mode 2 there is no layer view.
  widen(1);
  WsViewWindow v{};
  EXPECT_EQ(gpu_ws_bg2d_get_view(0, &v), 0);
}

TEST_F(Bg2dStreaming, HostArenaStopsExtraColumnsAndTheRefill) {
  for (int l = 0; l < kLayers; l++) write_layer(l, kLevel[l]);
  widen(2);
  struct Row {
    const char* name;
    u32 address, size;
    bool kept;
  };
  const Row rows[] = {
      {"aligned, 32 bytes", kArena, 32, true},
      {"aligned through KSEG1", 0xA0100020u, 0x1000, true},
      {"16-byte aligned", kArena + 16, 0x1000, false},
      {"one byte off", kArena + 1, 0x1000, false},
      {"31 bytes", kArena, 31, false},
      {"zero size", kArena, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fill_rings(kStale);
    gpu_ws_bg2d_set_host_arena(r.address, r.size);
    EXPECT_EQ(g_ws_bg2d.arena_base, r.address & 0x1FFFFFFFu);
    EXPECT_EQ(g_ws_bg2d.arena_size, r.kept ? r.size : 0u);
    set_frame(s_frame_count + 1);
    EXPECT_EQ(psx_ws_bg2d_cols(21), r.kept ? 21 : 29);
    EXPECT_EQ(psx_ws_bg2d_startx(100), r.kept ? 100 : 36);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 5), r.kept ? 0 : 1);
    EXPECT_EQ(ring_at(0, 300 / 16, 1), r.kept ? kStale : expected_column(0, 300, 4, 0, 1).rows[1].second);
    psx_ws_vantor_bg_refill_all();
    EXPECT_EQ(ring_at(0, 300 / 16, 1) == kStale, r.kept);
  }
}

TEST_F(Bg2dStreaming, BeginCountsLayerZeroWithAHostArena) {
  anchor(1000, 0, 2000);
  widen(2);
  gpu_ws_bg2d_begin_view_layer(0, record(0), 1);  // no arena: not counted
  gpu_ws_bg2d_set_host_arena(kArena, 64);
  gpu_ws_bg2d_begin_view_layer(0, record(0), 1);
  gpu_ws_bg2d_begin_view_layer(1, record(1), 3);
  gpu_ws_bg2d_begin_view_layer(0, record(0), 1);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.bg_layer_begins, 2);
  // The begin call sampled this frame's view: the camera moved to the left bound.
  psx_write_half(kCamAddr, 0);
  set_frame(s_frame_count + 1);
  gpu_ws_bg2d_begin_view_layer(2, record(2), 4);
  gpu_ws_get_debug(&d, 0);
  EXPECT_EQ(d.view_left, 0);
  EXPECT_EQ(d.view_right, 106);
}

TEST_F(Bg2dStreaming, StageStartClearsBothMarginsOncePerFrame) {
  gpu_write_gp1(0x05000000u | 320u);  // a second display start
  ASSERT_EQ(g_display_start_count, 2);
  gpu_ws_set_clear_reveal(1);
  widen(2);
  const int starts[] = {0, 320};
  auto paint = [&] {
    for (int x : starts) gr_wide_clear(x, 0, 512, 0x7FFF);
  };
  std::vector<u32> pixels(static_cast<size_t>(1024) * 1024);
  // 1 when both margins of every remembered start are cleared and the
  // picture between them is left alone; 0 when all is still painted.
  auto margins_cleared = [&]() -> int {
    int cleared = -1;
    for (int x : starts) {
      int w = 0, h = 0;
      EXPECT_GT(sw_wide_dump_full(pixels.data(), static_cast<int>(pixels.size()), &w, &h, x), 0);
      EXPECT_EQ(w, 426);
      const u32 white = 0xFFFFFFFFu;
      EXPECT_EQ(pixels[static_cast<size_t>(100) * w + 200], white);
      for (int row : {0, 239, 511}) {
        for (int col : {0, 52, 426 - 53, 425}) {
          const int c = pixels[static_cast<size_t>(row) * w + col] != white ? 1 : 0;
          if (cleared < 0) cleared = c;
          EXPECT_EQ(c, cleared) << "start " << x << " row " << row << " col " << col;
        }
        EXPECT_EQ(pixels[static_cast<size_t>(row) * w + 53], white);
        EXPECT_EQ(pixels[static_cast<size_t>(row) * w + 426 - 54], white);
      }
    }
    return cleared;
  };
  paint();
  const s32 count0 = g_ws_bg2d.stage_count;
  EXPECT_EQ(count0, 1);
  psx_ws_vantor_bg_stage_init();
  EXPECT_EQ(margins_cleared(), 1);
  EXPECT_EQ(g_ws_bg2d.stage_count, 2);
  paint();
  psx_ws_vantor_bg_stage_init();  // same frame: nothing
  EXPECT_EQ(margins_cleared(), 0);
  EXPECT_EQ(g_ws_bg2d.stage_count, 2);
  set_frame(s_frame_count + 1);
  psx_ws_vantor_bg_stage_init();
  EXPECT_EQ(margins_cleared(), 1);
  EXPECT_EQ(g_ws_bg2d.stage_count, 3);
  // With a host arena the start is counted and nothing is cleared.
  paint();
  gpu_ws_bg2d_set_host_arena(kArena, 64);
  set_frame(s_frame_count + 1);
  psx_ws_vantor_bg_stage_init();
  EXPECT_EQ(margins_cleared(), 0);
  EXPECT_EQ(g_ws_bg2d.stage_count, 4);
  gpu_ws_bg2d_set_host_arena(0, 0);
  // Clear reveal off, or outside mode 2: nothing.
  gpu_ws_set_clear_reveal(0);
  set_frame(s_frame_count + 1);
  psx_ws_vantor_bg_stage_init();
  EXPECT_EQ(margins_cleared(), 0);
  EXPECT_EQ(g_ws_bg2d.stage_count, 4);
}

}  // namespace
