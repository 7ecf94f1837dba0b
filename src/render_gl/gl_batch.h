// Geometry batching of the GL backend: flat and Gouraud triangles, lines and
// flat rectangles through one flat batch, textured triangles and rectangles
// through one textured batch, each drawn into the high-resolution surface in
// submission order. Also the drawing state the backend's setter slots record
// for them.
#pragma once
#include "core/psx_types.h"

// Vertices each batch holds (1365 line quads of six).
constexpr int kGlBatchVertices = 8190;
// Line records kept beside the flat batch while the window is on.
constexpr int kGlLineRecords = 1365;
// Floats per vertex of the flat and textured layouts.
constexpr int kGlFlatFloats = 6;
constexpr int kGlTexturedFloats = 26;
// HD replacement textures are kept up to this many bytes in total.
constexpr u64 kGlHdCacheBudget = 0x8000000;

// Flush reasons of the textured batch, counted for the batch diagnostics.
enum GlFlushReason : int {
  kGlFlushSource = 0,   // bank texture, live CLUT, HD texture, or not batchable
  kGlFlushSemi = 1,
  kGlFlushMaskSet = 2,
  kGlFlushFilter = 3,
  kGlFlushBackdrop = 4,
  kGlFlushWindow = 5,
  kGlFlushFull = 6,
};

// Per-primitive drawing state written by the setter slots.
struct GlPrimState {
  int filter;                 // 0 nearest, 1 bilinear, 2 stable
  int semi_enabled, semi_mode;
  u32 texture_window;         // mask x 0..4, mask y 5..9, offset x 10..14, offset y 15..19
  int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw;
  float precise_x[3], precise_y[3];  // valid while g_gl.precise is set
  u8 perspective;
  float persp_w[3];
  u8 uv_override;
  float uv_u[3], uv_v[3];
};
extern GlPrimState g_gl_prim;

// Batch diagnostics beyond the textured flush reasons of GlDrawStats.
struct GlBatchStats {
  u64 flat_flushes;    // non-empty flat batches drawn
  u64 flat_immediate;  // flat primitives drawn at once
  u64 tex_draw_calls;  // draw calls issued for textured batches
};
extern GlBatchStats g_gl_batch_stats;

enum GlGeometryKind { kGlLines = 2, kGlTriangles = 3 };

// The semi-transparency mode for a GL draw: the stored mode, or -1.
int gl_semi_for_draw(void);
// Binds the high-resolution target (viewport 1024F x 512F), scissor on and,
// when asked, clipped to the draw area.
void hr_begin(int scissor);
// Blending for a semi-transparency key (-1 none, 0..3 the console modes).
void gl_blend_for_semi(int key);

// Queues (or draws) one flat primitive: n = 3 triangle, n = 2 line.
void gpu_geometry(int kind, const s32* xs, const s32* ys, const u16* colours, int n, int semi);
// Queues one textured triangle. raw_semi: raw flag in the low 32 bits, the
// semi mode (or -1) in the high 32 bits. rgb: nine floats, 0.5 neutral.
// limits: null, or u min, v min, u max, v max.
void gpu_textured_triangle(const s32* xs, const s32* ys, const s32* us, const s32* vs,
                           const float* rgb, int page, int clut_x, int clut_y, s64 raw_semi,
                           const s32* limits);
// packed: CLUT x bits 0..15, CLUT y 16..31, texture page 32..47.
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u64 packed,
                       int semi);
// The margins' part of a flat rectangle that clears the background: one
// quad across the whole native-wide target, rows y..y+h.
void draw_wide_background(int y, int h, u16 colour, int semi);
void flush_flat_batch(void);
void flush_tex_batch(void);
// Draw calls of a bound textured batch (or a window replay).
void tex_draw_passes_ex(int n, int key, int set, int check, int textured);

// Vertex counts queued now (for tests and diagnostics).
int gl_flat_batch_count(void);
int gl_flat_batch_holds_lines(void);
int gl_tex_batch_count(void);
// Queued textured vertex i (kGlTexturedFloats floats); null past the count.
const float* gl_tex_batch_vertex(int i);
