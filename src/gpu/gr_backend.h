// Renderer facade and backend table: every draw, VRAM transfer and display
// read-out of the GPU goes through the gr_ functions, which forward to the one
// active backend table and keep the HD-texture session told what changed.
#pragma once
#include "core/psx_types.h"

extern "C" {

// A renderer backend: a name and 39 operations in a fixed order. Coordinates
// are VRAM pixels (x 0..1023, y 0..511) unless a slot says otherwise. 15-bit
// colours hold red in bits 0-4, green 5-9, blue 10-14; 24-bit colours red in
// bits 0-7, green 8-15, blue 16-23. A texture page is the 9 low bits of the
// GP0 texture-page attribute (x base in 64-pixel units bits 0-3, y base 256
// bit 4, blending mode bits 5-6, colour depth bits 7-8); CLUT x and y are the
// palette's VRAM position in pixels, already decoded by the caller. Vertex
// positions of slots 14 to 22 already include the GP0 draw offset. Read-out
// slots (23, 24, 38, 39) write pixels as 0xFFRRGGBB.
//
// Slots 10, 11 and 32 to 39 are optional (null allowed; the facade tests them
// before calling); every other slot is required.
struct GrBackend {
  const char* name;  // slot 0: NUL-terminated backend name ("software", "opengl")

  // 1 init: binds the 1024 x 512 16-bit VRAM array and resets draw state.
  void (*init)(u16* vram);
  // 2 set_scale: requested internal resolution scale.
  void (*set_scale)(int scale);
  // 3 scale: the effective internal scale.
  int (*scale)(void);
  // 4 set_texture_filter: bilinear filtering on (nonzero) or off.
  void (*set_texture_filter)(int on);
  // 5 texture_filter: the effective filter state.
  int (*texture_filter)(void);
  // 6 set_semi_transparency: enabled flag and blending mode 0..3.
  void (*set_semi_transparency)(int enabled, int mode);
  // 7 set_mask_bits: set bit 15 on drawn pixels; skip pixels whose bit 15 is set.
  void (*set_mask_bits)(int set, int check);
  // 8 set_texture_window: the raw 20-bit texture-window word of GP0(E2h).
  void (*set_texture_window)(u32 value);
  // 9 set_color_modulation: 8-bit r, g, b and the raw-texture flag.
  void (*set_color_modulation)(int r, int g, int b, int raw);
  // 10 set_precise_triangle (optional): sub-pixel positions in 16.16 for the
  // next triangle, or disable.
  void (*set_precise_triangle)(int enable, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
  // 11 set_perspective_triangle (optional): one perspective weight per vertex
  // for the next triangle, or disable.
  void (*set_perspective_triangle)(int enable, float q0, float q1, float q2);
  // 12 fill_rect: GP0(02h) fill, no draw area clip, no mask test.
  void (*fill_rect)(int x, int y, int w, int h, u16 color);
  // 13 copy_rect: VRAM to VRAM copy.
  void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
  // 14 draw_flat_triangle: one 15-bit colour.
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, u16 color);
  // 15 draw_gouraud_triangle: a 15-bit colour per vertex.
  void (*draw_gouraud_triangle)(int x0, int y0, u16 c0, int x1, int y1, u16 c1,
                                int x2, int y2, u16 c2);
  // 16 draw_textured_triangle: modulation comes from slot 9.
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1,
                                 int v1, int x2, int y2, int u2, int v2, u16 clut_x,
                                 u16 clut_y, u16 texpage);
  // 17 draw_shaded_textured_triangle: a 24-bit colour per vertex and the raw flag.
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, u32 c0, int x1,
                                        int y1, int u1, int v1, u32 c1, int x2, int y2,
                                        int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                        u16 texpage, int raw);
  // 18 draw_flat_rect: a 15-bit colour; w or h below 1 draws nothing.
  void (*draw_flat_rect)(int x, int y, int w, int h, u16 color);
  // 19 draw_textured_rect: texel (u, v) at the top-left, one texel per pixel.
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x,
                             int clut_y, u16 texpage);
  // 20 draw_textured_rect_scaled: texels u0..u1, v0..v1 stretched over w x h.
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1,
                                    int v1, u16 clut_x, u16 clut_y, u16 texpage);
  // 21 draw_line: a 15-bit colour.
  void (*draw_line)(int x0, int y0, int x1, int y1, u16 color);
  // 22 draw_shaded_line: a 15-bit colour at each end.
  void (*draw_shaded_line)(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
  // 23 render_display: converts the VRAM rectangle to 0xFFRRGGBB rows at dst
  // (stride in bytes); returns w * h, 0 for an empty rectangle.
  int (*render_display)(u32* dst, int stride, int x, int y, int w, int h);
  // 24 render_display_hires: as 23 at the internal scale; returns pixels written.
  int (*render_display_hires)(u32* dst, int stride, int x, int y, int w, int h);
  // 25 vram_write: one pixel.
  void (*vram_write)(int x, int y, u16 pixel);
  // 26 vram_read: one pixel.
  u16 (*vram_read)(int x, int y);
  // 27 vram_transfer_in: w x h pixels, rows packed, already written into VRAM
  // by the GPU core's stream; the backend mirrors them.
  void (*vram_transfer_in)(int x, int y, int w, int h, const u16* pixels);
  // 28 vram_transfer_out: reads w x h pixels into a packed buffer.
  void (*vram_transfer_out)(int x, int y, int w, int h, u16* out);
  // 29 set_draw_area: inclusive drawing area.
  void (*set_draw_area)(int left, int top, int right, int bottom);
  // 30 get_draw_area: the drawing area the backend clips to.
  void (*get_draw_area)(int* left, int* top, int* right, int* bottom);
  // 31 set_draw_offset: lets a backend react to offset changes (values unused).
  void (*set_draw_offset)(int x, int y);
  // 32 wide_configure (optional): wide surface width in 1x pixels, margin per side.
  void (*wide_configure)(int width, int margin);
  // 33 wide_set_view (optional): enabled, shift, left inset, right inset.
  void (*wide_set_view)(int enabled, int shift, int left_inset, int right_inset);
  // 34 wide_set_target (optional): the display start x whose wide surface is drawn.
  void (*wide_set_target)(int display_x);
  // 35 wide_disable_target (optional).
  void (*wide_disable_target)(void);
  // 36 wide_clear (optional): display start x, y, height, 15-bit colour.
  void (*wide_clear)(int display_x, int y, int h, u16 color);
  // 37 wide_clear_margins (optional): as 36 with flags 1 left, 2 right.
  void (*wide_clear_margins)(int display_x, int y, int h, u16 color, int flags);
  // 38 render_wide_display (optional): returns pixels written, 0 when no wide
  // surface is held for that display.
  int (*render_wide_display)(u32* dst, int stride, int display_x, int y, int h);
  // 39 wide_dump_full (optional): whole wide surface; returns pixels, 0 on failure.
  int (*wide_dump_full)(u32* dst, int capacity, int* width_out, int* height_out,
                        int display_x);
};

// Name plus the 39 operations, all pointer-sized: a misordered or missing
// slot shows up here before it shows up as a wrong call.
constexpr int kGrBackendSlots = 39;
static_assert(sizeof(GrBackend) == sizeof(void*) * (1 + kGrBackendSlots));

// The software rasteriser's table, named "software" (defined beside the
// software rasteriser).
extern const GrBackend SW_BACKEND;

// Backend ids as gr_backend reports them.
enum GrBackendId { GR_BACKEND_SOFTWARE = 0, GR_BACKEND_OPENGL = 1, GR_BACKEND_VULKAN = 2 };

// Chooses the active table (0 software, 1 OpenGL, 2 Vulkan; anything
// unavailable or unknown falls back to software).
void gr_set_backend(int id);
int gr_backend(void);
// Rebinds the backend to VRAM; run on every GPU reset.
void gr_init(u16* vram);

void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int on);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set, int check);
void gr_set_texture_window(u32 value);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int enable, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void gr_set_perspective_triangle(int enable, float q0, float q1, float q2);
void gr_fill_rect(int x, int y, int w, int h, u16 color);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 color);
void gr_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                              u16 c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                      int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                      u32 c2, u16 clut_x, u16 clut_y, u16 texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, u16 color);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           u16 texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, u16 color);
void gr_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
int gr_render_display(u32* dst, int stride, int x, int y, int w, int h);
int gr_render_display_hires(u32* dst, int stride, int x, int y, int w, int h);
void gr_vram_write(int x, int y, u16 pixel);
u16 gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const u16* pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, u16* out);
// Announces a CPU-to-VRAM rectangle before its pixels arrive (HD-texture
// invalidation only; no backend slot).
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int width, int margin);
void gr_wide_set_view(int enabled, int shift, int left_inset, int right_inset);
void gr_wide_set_target(int display_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int display_x, int y, int h, u16 color);
void gr_wide_clear_margins(int display_x, int y, int h, u16 color, int flags);
int gr_render_wide_display(u32* dst, int stride, int display_x, int y, int h);
int gr_wide_dump_full(u32* dst, int capacity, int* width_out, int* height_out, int display_x);
// 1 when the active table has a wide read-out (slot 38).
int gr_wide_supported(void);

}  // extern "C"
