// The high-resolution window: when the whole VRAM cannot be held at the
// requested scale, VRAM stays at 1x and the displayed columns are drawn a
// second time, at scale S, into window tiles (full-height column bands of
// VRAM). Primitives reach the tiles through the window queue, replayed into
// every tile before anything reads or changes tiles, VRAM or the native-wide
// surfaces.
#pragma once
#include "core/psx_types.h"
#include "render_gl/gl_api.h"

// Tiles kept at once; a tile is never evicted, only merged.
constexpr int kHiwMaxTiles = 4;
// Tile edges are multiples of this many 1x columns (or the VRAM edge).
constexpr int kHiwAlign = 64;
// First capacities of the window queue; both double when full.
constexpr int kHiwFirstCommands = 256;
constexpr u64 kHiwFirstPoolFloats = 65536;

// Command kinds.
enum : u8 { kHiwTextured = 1, kHiwUntextured = 2 };

struct HiwTile {
  s32 x_begin, x_end;  // 1x VRAM columns, end exclusive
  GLuint tex;          // RGBA8 (x_end - x_begin)·S x 512·S
  GLuint fbo;
  GLuint depth_stencil;
};

struct HiwCommand {
  u8 kind;                        // kHiwTextured or kHiwUntextured
  s8 semi;                        // -1 opaque, else the batch's blend key
  u8 mask_set;
  u8 mask_check;                  // the mask-bit state when queued
  u8 filter;                      // textured only
  u32 tex0, tex1, tex2;           // units 0..2, textured only; tex2 0: no HD texture
  s32 left, top, right, bottom;   // draw area when queued, inclusive
  u64 offset;                     // into the vertex pool, floats
  s32 count;                      // vertices
  u32 wide_fbo;                   // native-wide target, 0 none
  s32 wide_xoff;
  float wide_xscale, wide_xcenter;
};

struct HiwState {
  HiwTile tiles[kHiwMaxTiles];  // creation order
  int tile_count;
  int grows;                    // tiles ever created
  int display_x0, display_x1;   // columns of the last presented display
  u8 warned;                    // the two refusal messages print once
  HiwCommand* commands;
  int length, capacity;
  float* pool;
  u64 pool_used, pool_capacity;
  u64 enqueues, flushes;
};
extern HiwState g_hiw;

// Test seam: while nonzero, growing the window queue fails like a refused
// allocation.
SKARVEL_TEST_SEAM extern int g_hiw_refuse_growth;
// Test seam: while nonzero, creating a tile fails like a GL allocation error.
SKARVEL_TEST_SEAM extern int g_hiw_fail_tile_alloc;

// A tile covering 1x columns [x0, x1), made or merged when needed; null when
// the window is off, the range is empty or no candidate fits (that display
// then shows at 1x).
HiwTile* hiw_ensure(int x0, int x1);
// One new tile for [x0, x1) replacing the tiles whose index bits are set in
// `mask`, seeded from the 1x surface and from older tiles; null when refused.
HiwTile* hiw_alloc_tile(int x0, int x1, u32 mask);
// Appends a command of `kind` with `count` vertices of `floats` floats; null
// when the queue cannot grow (nothing changed).
HiwCommand* hiw_enqueue(int kind, const float* vertices, int count, int floats);
// Queues a flat batch. 1 when it was queued for a native-wide target (the
// caller then leaves the native-wide copy to the queue), else 0.
int hiw_enqueue_geo(const float* vertices, int count, int semi, int mask_set, int mirror,
                    int backdrop_class);
// Replays the queue into every tile (and native-wide target) and empties it.
void hiw_flush_queue(void);
// Clears [x, x + w) x [y, y + h) in every tile it touches to (r, g, b, 0),
// stencil 0. Leaves the scissor on and the last tile bound.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);

// 1 while the window is on and holds at least one tile.
int hiw_active(void);
// 1 when the current draw area meets a tile.
int hiw_draw_area_meets_tile(void);
// The first tile containing [x0, x1), or null.
const HiwTile* hiw_tile_containing(int x0, int x1);
// Records the columns of the display being presented (diagnostics).
void hiw_note_display(int x0, int x1);
// Bytes a tile of `columns` 1x columns takes at scale s (colour plus
// depth-stencil).
u64 hiw_tile_bytes(int columns, int s);
// Forgets tiles and queue without GL calls (context creation).
void hiw_reset(void);
// Deletes the tiles' GL objects when `with_context`, frees the queue and
// resets.
void hiw_release(bool with_context);
