// The software backend's state record, its setters, and the SW_BACKEND table
// through which the renderer facade reaches every software operation.
#include <algorithm>

#include "gpu/gr_backend.h"
#include "gpu/sw_raster_internal.h"

// State before the first init: the draw area spans all of VRAM and the texture limits span 0..255.
// A wide key of -1 marks an empty slot. The book's drawn and shown start at kGrWideNever because 0
// is a real frame number, and gr_wide_book_victim would take it for recent use while the frame
// counter is 0 or 1.
SwRenderState g_sw = {
    .tw_mask_x = 0, .tw_mask_y = 0, .tw_off_x = 0, .tw_off_y = 0,
    .mod_r = kSwModNeutral, .mod_g = kSwModNeutral, .mod_b = kSwModNeutral,
    .raw_texture = 0,
    .draw_left = 0, .draw_top = 0, .draw_right = 1023, .draw_bottom = 511,
    .semi_enabled = 0, .semi_mode = 0,
    .mask_set = 0, .mask_check = 0,
    .filter_requested = 0, .filter_effective = 0,
    .faithful = 0,
    .precise_active = 0, .precise_x = {0, 0, 0}, .precise_y = {0, 0, 0},
    .perspective_active = 0, .persp_q = {0, 0, 0},
    .perspective_count = 0,
    .uv_u_min = 0, .uv_u_max = 255, .uv_v_min = 0, .uv_v_max = 255,
    .vram = nullptr,
    .scale = 1, .scaled = nullptr, .scaled_w = 1024, .scaled_h = 512,
    .wide_width = 0, .wide_margin = 0, .wide_display_x = 0,
    .wide_key = {-1, -1, -1, -1},
    .wide_surface = {nullptr, nullptr, nullptr, nullptr},
    .wide_active = nullptr,
    .view_enabled = 0, .view_shift = 0, .view_left_inset = 0, .view_right_inset = 0,
    .wide_active_slot = -1,
    .wide_book = {.drawn = {kGrWideNever, kGrWideNever, kGrWideNever, kGrWideNever},
                  .shown = {kGrWideNever, kGrWideNever, kGrWideNever, kGrWideNever},
                  .epoch = {},
                  .row_drawn = {},
                  .row_shown = {},
                  .shown_stamp = {},
                  .shown_lo = {},
                  .shown_hi = {},
                  .noted_stamp = {},
                  .noted_lo = {},
                  .noted_hi = {}},
};

// Runs on every GPU reset, so it touches only the VRAM pointer and draw state. The scale, the
// scaled and wide surfaces, the wide view and book, the faithful flag and the perspective count
// keep their values. The texture filter does go off, and stays off until it is set again.
void sw_renderer_init(u16* vram) {
  g_sw.vram = vram;
  g_sw.tw_mask_x = g_sw.tw_mask_y = g_sw.tw_off_x = g_sw.tw_off_y = 0;
  g_sw.mod_r = g_sw.mod_g = g_sw.mod_b = kSwModNeutral;
  g_sw.raw_texture = 0;
  g_sw.draw_left = 0;
  g_sw.draw_top = 0;
  g_sw.draw_right = 1023;
  g_sw.draw_bottom = 511;
  g_sw.semi_enabled = 0;
  g_sw.semi_mode = 0;
  g_sw.mask_set = 0;
  g_sw.mask_check = 0;
  g_sw.filter_requested = 0;
  g_sw.filter_effective = 0;
}

void sw_set_semi_transparency(int enabled, int mode) {
  g_sw.semi_enabled = enabled;
  // Keeps the mode within 0..3 whatever the caller passes.
  g_sw.semi_mode = mode & 3;
}

void sw_set_mask_bits(int set, int check) {
  g_sw.mask_set = set;
  g_sw.mask_check = check;
}

// Splits the word into four 5-bit fields, lowest first: mask x, mask y, offset x, offset y.
// 0x28C63 gives masks 3 and 3 and offsets 3 and 5. The fields are stored as raw values 0..31, and
// bits 20 and up are ignored.
void sw_set_texture_window(u32 v) {
  g_sw.tw_mask_x = (int)(v & 0x1F);
  g_sw.tw_mask_y = (int)((v >> 5) & 0x1F);
  g_sw.tw_off_x = (int)((v >> 10) & 0x1F);
  g_sw.tw_off_y = (int)((v >> 15) & 0x1F);
}

// Components wrap to 8 bits instead of saturating, so 256 becomes 0.
void sw_set_color_modulation(int r, int g, int b, int raw) {
  g_sw.mod_r = r & 0xFF;
  g_sw.mod_g = g & 0xFF;
  g_sw.mod_b = b & 0xFF;
  g_sw.raw_texture = raw;
}

// Each edge is clamped by itself so that the area stays inside VRAM: a right edge of 1100 becomes
// 1023. Edges are not reordered, so left 700 with right 100 stays inverted.
void sw_set_draw_area(int left, int top, int right, int bottom) {
  g_sw.draw_left = std::clamp(left, 0, 1023);
  g_sw.draw_top = std::clamp(top, 0, 511);
  g_sw.draw_right = std::clamp(right, 0, 1023);
  g_sw.draw_bottom = std::clamp(bottom, 0, 511);
}

// Reports the clamped edges, which can differ from those passed to the setter. A null pointer
// skips that edge.
void sw_get_draw_area(int* left, int* top, int* right, int* bottom) {
  if (left) *left = g_sw.draw_left;
  if (top) *top = g_sw.draw_top;
  if (right) *right = g_sw.draw_right;
  if (bottom) *bottom = g_sw.draw_bottom;
}

// Both backends place vertices with the offset already applied by the GPU.
void sw_set_draw_offset(int, int) {}

void sw_set_texture_filter(int on) {
  g_sw.filter_requested = on != 0;
  // Faithful mode holds the filter off while the request is still remembered. The effective flag
  // is worked out only here, so a later change of faithful does not alter it by itself.
  g_sw.filter_effective = g_sw.filter_requested && !g_sw.faithful;
}

int sw_texture_filter() { return g_sw.filter_effective; }

// The positions are stored even when disabled; precise_active alone decides whether they count.
// The flag is cleared at the end of each triangle draw, so this must be called again before every
// triangle that needs it. In 16.16, 1.5 pixels is 98304.
void sw_set_precise_triangle(int enable, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
  g_sw.precise_x[0] = x0;
  g_sw.precise_y[0] = y0;
  g_sw.precise_x[1] = x1;
  g_sw.precise_y[1] = y1;
  g_sw.precise_x[2] = x2;
  g_sw.precise_y[2] = y2;
  g_sw.precise_active = enable && !g_sw.faithful;
}

void sw_set_perspective_triangle(int enable, float q0, float q1, float q2) {
  g_sw.persp_q[0] = q0;
  g_sw.persp_q[1] = q1;
  g_sw.persp_q[2] = q2;
  // One weight that is zero, negative or NaN disables perspective for the whole triangle.
  const bool valid = enable && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
  g_sw.perspective_active = valid && !g_sw.faithful;
  // Counts valid requests rather than triangles drawn, so it also advances in faithful mode, where
  // perspective_active stays 0.
  if (valid) ++g_sw.perspective_count;
}

u32 sw_perspective_triangle_count() { return g_sw.perspective_count; }

// Designated initialisers must follow the member order of GrBackend, so a misplaced entry does not
// compile. A left-out entry would compile as null, which only the optional slots allow. This table
// fills the optional ones too.
const GrBackend SW_BACKEND = {
    .name = "software",
    .init = sw_renderer_init,
    .set_scale = sw_renderer_set_scale,
    .scale = sw_renderer_scale,
    .set_texture_filter = sw_set_texture_filter,
    .texture_filter = sw_texture_filter,
    .set_semi_transparency = sw_set_semi_transparency,
    .set_mask_bits = sw_set_mask_bits,
    .set_texture_window = sw_set_texture_window,
    .set_color_modulation = sw_set_color_modulation,
    .set_precise_triangle = sw_set_precise_triangle,
    .set_perspective_triangle = sw_set_perspective_triangle,
    .fill_rect = sw_fill_rect,
    .copy_rect = sw_copy_rect,
    .draw_flat_triangle = sw_draw_flat_triangle,
    .draw_gouraud_triangle = sw_draw_gouraud_triangle,
    .draw_textured_triangle = sw_draw_textured_triangle,
    .draw_shaded_textured_triangle = sw_draw_shaded_textured_triangle,
    .draw_flat_rect = sw_draw_flat_rect,
    .draw_textured_rect = sw_draw_textured_rect,
    .draw_textured_rect_scaled = sw_draw_textured_rect_scaled,
    .draw_line = sw_draw_line,
    .draw_shaded_line = sw_draw_shaded_line,
    .render_display = sw_render_display,
    .render_display_hires = sw_render_display_hires,
    .vram_write = sw_vram_write,
    .vram_read = sw_vram_read,
    .vram_transfer_in = sw_vram_transfer_in,
    .vram_transfer_out = sw_vram_transfer_out,
    .set_draw_area = sw_set_draw_area,
    .get_draw_area = sw_get_draw_area,
    .set_draw_offset = sw_set_draw_offset,
    .wide_configure = sw_wide_configure,
    .wide_set_view = sw_wide_set_view,
    .wide_set_target = sw_wide_set_target,
    .wide_disable_target = sw_wide_disable_target,
    .wide_clear = sw_wide_clear,
    .wide_clear_margins = sw_wide_clear_margins,
    .render_wide_display = sw_render_wide_display,
    .wide_dump_full = sw_wide_dump_full,
};
