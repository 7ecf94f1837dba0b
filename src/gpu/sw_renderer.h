// Software renderer backend: draws every GP0 primitive into the 1x VRAM with
// fixed integer rules (so guest-visible VRAM follows from the command stream
// alone), then again into the presentation-only scaled and native-wide surfaces.
//
// Files: sw_raster.cpp (pixel write, triangles, rectangles, lines),
// sw_transfer.cpp (fills, copies, CPU transfers), sw_surfaces.cpp (scale,
// native-wide surfaces, faithful switch), sw_readout.cpp (32-bit read-out),
// sw_backend.cpp (setters and the SW_BACKEND table).
#pragma once
#include "core/psx_types.h"
#include "gpu/gr_wide_book.h"

// One draw pass's destination: the 1x VRAM, the scaled surface or the active
// native-wide surface. Clip edges are inclusive pixel positions in the target.
struct SwRasterTarget {
  u16* pixels;
  int width;   // pixels per row
  int height;  // rows
  int scale;   // 1 for the 1x VRAM
  int clip_left, clip_top, clip_right, clip_bottom;
};

// Native-wide surface slots kept at once (one per buffer).
constexpr int kSwWideSlots = kGrWideSlots;
constexpr int kSwMaxScale = 4;

// The backend's one state record. Setters are plain stores; draws read it.
struct SwRenderState {
  // Texture window, in 8-texel units (GP0 E2h fields).
  int tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
  // Modulation factors: the 8-bit colour components (128 leaves a texel
  // unchanged).
  int mod_r, mod_g, mod_b;
  int raw_texture;  // 1: textures are not modulated
  int draw_left, draw_top, draw_right, draw_bottom;  // inclusive clip in VRAM
  int semi_enabled, semi_mode;
  int mask_set, mask_check;
  int filter_requested, filter_effective;
  int faithful;
  // One-shot sub-pixel placement for the next triangle (16.16).
  int precise_active;
  s32 precise_x[3], precise_y[3];
  // One-shot perspective weights for the next triangle.
  int perspective_active;
  float persp_q[3];
  u32 perspective_count;
  // Clamp range for filtered taps.
  int uv_u_min, uv_u_max, uv_v_min, uv_v_max;
  u16* vram;  // 1024 x 512, bound by sw_renderer_init

  // Scaled surface: (1024 s) x (512 s), or null.
  int scale;
  u16* scaled;
  int scaled_w, scaled_h;
  // Native-wide surfaces: width in 1x pixels (0 = off), margin per side.
  int wide_width, wide_margin;
  int wide_display_x;  // layout origin (key) of the current target
  int wide_key[kSwWideSlots];  // display start x it was made for, -1 = empty slot
  u16* wide_surface[kSwWideSlots];
  u16* wide_active;
  int view_enabled, view_shift, view_left_inset, view_right_inset;
  int wide_active_slot;  // slot of wide_active, -1 with it
  GrWideBook wide_book;
};

extern SwRenderState g_sw;

// Backdrop stretch tuning of native-wide drawing, g_ws_bd_stretch_on and
// g_ws_bd_stretch_pct, belongs to the debug server, whose commands adjust it.

// --- State (plain stores; none draws) ---
void sw_renderer_init(u16* vram);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set, int check);
void sw_set_texture_window(u32 v);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_draw_area(int left, int top, int right, int bottom);
void sw_get_draw_area(int* left, int* top, int* right, int* bottom);
void sw_set_draw_offset(int x, int y);
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_precise_triangle(int enable, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void sw_set_perspective_triangle(int enable, float q0, float q1, float q2);
u32 sw_perspective_triangle_count();

// --- Draws (vertex positions already include the draw offset) ---
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                              u16 c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 page);
// Colours are 24-bit (red bits 0-7); raw skips modulation.
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                      int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                      u32 c2, u16 clut_x, u16 clut_y, u16 page, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           u16 page);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 page);
void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);

// --- VRAM fills, copies and CPU transfers (no draw area, wrap at the edges) ---
void sw_fill_rect(int x, int y, int w, int h, u16 colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, u16 pixel);
u16 sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const u16* src);
void sw_vram_transfer_out(int x, int y, int w, int h, u16* dst);

// --- Scaled and native-wide surfaces ---
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_faithful_authority(int on);
int sw_faithful_authority();
void sw_wide_configure(int width, int margin);
void sw_wide_set_view(int enabled, int shift, int left_inset, int right_inset);
void sw_wide_set_target(int display_x);
void sw_wide_disable_target();
void sw_wide_clear(int display_x, int y, int h, u16 colour);
void sw_wide_clear_margins(int display_x, int y, int h, u16 colour, int flags);
PSX_EXPORT int sw_wide_width();
PSX_EXPORT void sw_wide_emit_tile(int y0, int x, int y, int u, int v, int clut_x, int clut_y,
                                  int page, u32 colour, int semi_enabled, int semi_mode, int raw);

// --- Read-out as 0xFFRRGGBB (5-bit channels widened by bit replication) ---
int sw_render_display(u32* dst, int stride_bytes, int x, int y, int w, int h);
int sw_render_display_hires(u32* dst, int stride_bytes, int x, int y, int w, int h);
int sw_render_wide_display(u32* dst, int stride_bytes, int display_x, int y, int h);
int sw_wide_dump_full(u32* dst, int capacity, int* w_out, int* h_out, int display_x);
