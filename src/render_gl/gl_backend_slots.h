// The slots of the GL backend table (gl_backend.cpp) apart from the
// native-wide ones (gl_wide.h). Each runs the entry protocol (movie-band
// policy; the refusal check first for writing slots), then the software slot
// when the CPU copy must stay exact, then the GL side.
#pragma once
#include "core/psx_types.h"

// 1 when the software rasteriser must draw too: pipeline not live, 24-bit
// display, or dual-raster / HD-texture mode outside a render pass.
int glb_software_required(void);

void glb_init(u16* vram);
void glb_set_scale(int n);
int glb_scale(void);
void glb_set_texture_filter(int mode);
int glb_texture_filter(void);
void glb_set_semi_transparency(int enabled, int mode);
void glb_set_texture_window(u32 value);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int enable, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void glb_set_perspective_triangle(int enable, float w0, float w1, float w2);
void glb_slot_fill_rect(int x, int y, int w, int h, u16 colour);
void glb_slot_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                               u16 c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y, u16 page);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                       int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                       u32 c2, u16 clut_x, u16 clut_y, u16 page, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                            u16 page);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                   u16 clut_x, u16 clut_y, u16 page);
void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
int glb_render_display(u32* dst, int stride, int x, int y, int w, int h);
int glb_render_display_hires(u32* dst, int stride, int x, int y, int w, int h);
u16 glb_vram_read(int x, int y);
void glb_slot_vram_transfer_in(int x, int y, int w, int h, const u16* pixels);
void glb_vram_transfer_out(int x, int y, int w, int h, u16* out);
void glb_set_draw_area(int left, int top, int right, int bottom);
void glb_get_draw_area(int* left, int* top, int* right, int* bottom);
void glb_set_draw_offset(int x, int y);
