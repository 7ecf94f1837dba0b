// GP0 command execution: decoding a complete GP0 packet and drawing it
// through the renderer facade, plus the switches and hints that live beside
// it (perspective texture correction, ordering-table hints of the game).
#pragma once
#include "core/psx_types.h"

// Nonzero when the triangle of vertices a, 1 and b must not be drawn (its
// bounding box is 1024 or more wide or 512 or more tall).
int gpu_triangle_rejected(const int* x, const int* y, int a, int b);
// Nonzero when the primitive (2, 3 or 4 vertices) lies wholly outside the
// drawing area.
int draw_area_out_bbox(const int* x, const int* y, int count);
// Native-wide widening of the drawing area's x range over margin pixels on
// each side of a display display_width wide; margin 0 leaves it as set.
void draw_area_widen_x(int* left, int* right, int margin, int display_width);
// True when the four vertices are the four distinct corners of an
// axis-aligned rectangle.
bool ws_axis_aligned_quad(const int* x, const int* y);
// Word indices of a polygon command's vertices into idx; the vertex count.
int polygon_vertex_words(u8 cmd, int* idx);
// A polygon's texture-page attribute into the draw-mode registers.
void gp0_store_texpage_attribute(u32 attr);
void prepare_precise_triangle(int i0, int i1, int i2, const int* fx, const int* fy);
void prepare_texture_triangle(int i0, int i1, int i2);
void gp0_exec_fill_rect(void);
void gp0_exec_draw_mode(u32 word);
void gp0_exec_draw_area_tl(u32 word);
void gp0_exec_draw_area_br(u32 word);
void gp0_exec_draw_offset(u32 word);

// Frame (host frame count) in which at least 4 polygons reached outside the
// screen, the sign of wide geometry; -1000 relative to a reset means none.
extern s32 g_ws_wide_geometry_frame;
// Wide polygons counted in the frame before the last counted one.
s32 gp0_wide_geometry_prev_total(void);

extern "C" {
// Perspective-correct texturing from remembered depths.
PSX_EXPORT void gpu_texture_correction_set(int on);
PSX_EXPORT int gpu_texture_correction_enabled(void);
// Counters of the texture preparation: calls, set, off, no source, failed.
PSX_EXPORT void gpu_texture_correction_stats(u64* calls, u64* set, u64* off, u64* no_source,
                                             u64* failed);

// Ordering-table hints the game module leaves for its own tools.
PSX_EXPORT void psx_kx_note_wood_batch_ot(u32 addr);
PSX_EXPORT void psx_kx_note_wood_batch_ot_tagged(u32 addr, u32 tag);
PSX_EXPORT u32 psx_kx_wood_batch_ot(void);
PSX_EXPORT void psx_kx_note_sibling_ot_hint(u32 addr);
PSX_EXPORT u32 psx_kx_sibling_ot_hint(void);
}
