// Streamed 2D background layers in native-wide mode. A side-scroller keeps
// each scrolling layer in a ring of 16-pixel tile columns in guest RAM and
// streams only the columns its 4:3 screen needs; the hooks here widen that
// streaming (generated code calls them at the streaming routine's sites),
// refill the off-screen columns of every layer from the level map once per
// host frame, and clamp each layer's native-wide view to its map. The layout
// (layer records, page map, tile pages, column ring) is set by
// gpu_ws_bg2d_configure; the "vantor" hooks have fixed parameters matching
// one title's layer format. Main thread only; nothing here is saved.
#pragma once
#include "core/psx_types.h"
#include "geometry/widescreen_model.h"

// Layers that keep a view record (0..7).
constexpr int kWsBg2dViewLayers = 8;
// Layers the per-frame walk visits at most, whatever the configured count:
// a layer names its parent in a signed byte, so a level has at most 128, and
// a count from a game file must not make every frame walk billions of them.
constexpr u32 kWsBg2dMaxLayers = 128;

// One layer's view for the frame: the layer record address given at begin
// and at end (masked to 29 bits), the host frame of the begin, and the view
// window computed at end.
struct WsBg2dViewRecord {
  u32 begin_addr, end_addr;
  s32 begin_frame;
  WsViewWindow view;
};

struct WsBg2dState {
  // Layout (gpu_ws_bg2d_configure).
  u32 layer_base, column_base, map_width_addr, map_offset_addr;
  u32 ring_columns, layer_count, layer_stride, cap;
  s32 parent_links, freshfix;  // switches, 0 or 1
  // Host arena of background packets: masked base, size (0: no arena).
  u32 arena_base, arena_size;
  s32 game_cols;      // the guest's column count, from the count hook
  s32 current_layer;  // -1 outside a layer
  u32 layer_mask;     // layers drawn this frame (begin call)
  WsBg2dViewRecord views[kWsBg2dViewLayers];
  s32 refill_frame;  // host frame of the last per-frame refill, -1 none
  s32 refill_cols;   // columns refilled then
  s32 stage_frame;   // host frame of the last stage start, -1 none
  s32 stage_count;
  s32 layer0_begins;  // begin calls for layer 0 (widescreen debug record)
};

// The values a fresh process has.
WsBg2dState ws_bg2d_initial(void);
extern WsBg2dState g_ws_bg2d;

// Switches: parent scroll added to a child layer's refill; the per-frame
// column refill.
PSX_EXPORT void gpu_ws_bg2d_set_parent_links(int on);
PSX_EXPORT void gpu_ws_vantor_set_freshfix(int on);
PSX_EXPORT int gpu_ws_vantor_freshfix_get(void);
// The host arena: kept only when the address is 32-byte aligned and the size
// at least 32, else no arena.
PSX_EXPORT void gpu_ws_bg2d_set_host_arena(u32 address, u32 size);

// The game module's layer code brackets each layer it draws. Indexes outside
// 0..7 leave the view records alone.
PSX_EXPORT void gpu_ws_bg2d_begin_view_layer(int layer, u32 record_addr, u32 layer_mask);
PSX_EXPORT void gpu_ws_bg2d_end_view_layer(int layer, u32 record_addr);
// The layer's view window into out; returns the display width W, or 0 (out
// untouched) when out is null or the native-wide view does not apply.
PSX_EXPORT int gpu_ws_bg2d_get_view(int layer, WsViewWindow* out);

// Streaming hooks. L and R are the extra columns on each side (0 unless
// native-wide applies and no host arena is set). The count and first-column
// hooks run the frame's view sample and refill at their first call of a
// host frame.
PSX_EXPORT int psx_ws_bg2d_cols(int n);                   // n + L + R
PSX_EXPORT int psx_ws_bg2d_startcol(int column, int mask);  // (c - L) & m
PSX_EXPORT int psx_ws_bg2d_startx(int x);                   // x - 16 L
PSX_EXPORT int psx_ws_bg2d_stream_left(int x);              // x - 16 L
PSX_EXPORT int psx_ws_bg2d_stream_right(int x);             // x + 16 R
// 1 when value is below the configured cap while widening, else the guest's.
PSX_EXPORT int psx_ws_bg2d_undercap(int value, int guest_cap);
PSX_EXPORT int psx_ws_vantor_bg_cols(int n);
PSX_EXPORT int psx_ws_vantor_bg_startcol(int column);  // ring of 64 columns
PSX_EXPORT int psx_ws_vantor_bg_startx(int x);
PSX_EXPORT int psx_ws_vantor_bg_stream_left(int x);
PSX_EXPORT int psx_ws_vantor_bg_stream_right(int x);
PSX_EXPORT int psx_ws_vantor_bg_undercap(int value);  // guest cap 1000
PSX_EXPORT u32 psx_ws_vantor_bg_bufbase(u32 address);
// Stage start: with clear reveal on in mode 2, once per host frame, clears
// both native-wide margins at every remembered display start (no host arena).
PSX_EXPORT void psx_ws_vantor_bg_stage_init(void);
// Refills every layer's streamed columns from the map (native-wide, no host
// arena, refill switch on).
PSX_EXPORT void psx_ws_vantor_bg_refill_all(void);
// Compares every layer's streamed columns with the map without writing:
// returns the halfwords compared and stores those that differ in out_diff
// when given. The second argument is ignored (the debug server passes one).
PSX_EXPORT int gpu_ws_vantor_validate(int* out_diff, int ignored);
// Columns refilled by the last refill.
PSX_EXPORT int gpu_ws_vantor_refill_cols(void);

// Internal to the streaming and the GPU's primitive transforms.
enum WsBg2dColumnMode { kWsBg2dFill = 0, kWsBg2dCompare = 1 };
struct WsBg2dTally {
  s32 compared, differ;
};
// Fills (or, in compare mode, compares into tally) the ring column of pixel
// x for layer from the map: 0 nothing (x < 0, no map), 2 outside the map,
// 1 processed.
int bg2d_fill_column(int layer, int x, int y, int scroll_x, int mode, WsBg2dTally* tally);
// The layer's native-wide view: the current window, clamped to the layer's
// map for a bounded layer drawn this frame.
WsViewWindow ws_bg2d_layer_view(int layer);
