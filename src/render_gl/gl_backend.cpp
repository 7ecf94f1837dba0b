// The "opengl" table. Only the table and its getter live here, so a program
// that supplies its own getter (GPU core tests with a recording table) links
// without it.
#include "render_gl/gl_backend.h"

#include "render_gl/gl_backend_slots.h"
#include "render_gl/gl_vram_ops.h"
#include "render_gl/gl_wide.h"

// Binds each slot of the backend interface to the function that serves it and hands out the
// table's address. Most slots point straight at a glb_ function, but fill, copy and transfer-in go
// through glb_slot_ wrappers, which test whether GL is live before they reach the GL operation;
// the first two also handle pass refusals and the software draw. Designated initialisers have to
// follow the order in which GrBackend declares its members.
const GrBackend GL_BACKEND = {
    .name = "opengl",
    .init = glb_init,
    .set_scale = glb_set_scale,
    .scale = glb_scale,
    .set_texture_filter = glb_set_texture_filter,
    .texture_filter = glb_texture_filter,
    .set_semi_transparency = glb_set_semi_transparency,
    .set_mask_bits = glb_set_mask_bits,
    .set_texture_window = glb_set_texture_window,
    .set_color_modulation = glb_set_color_modulation,
    .set_precise_triangle = glb_set_precise_triangle,
    .set_perspective_triangle = glb_set_perspective_triangle,
    .fill_rect = glb_slot_fill_rect,
    .copy_rect = glb_slot_copy_rect,
    .draw_flat_triangle = glb_draw_flat_triangle,
    .draw_gouraud_triangle = glb_draw_gouraud_triangle,
    .draw_textured_triangle = glb_draw_textured_triangle,
    .draw_shaded_textured_triangle = glb_draw_shaded_textured_triangle,
    .draw_flat_rect = glb_draw_flat_rect,
    .draw_textured_rect = glb_draw_textured_rect,
    .draw_textured_rect_scaled = glb_draw_textured_rect_scaled,
    .draw_line = glb_draw_line,
    .draw_shaded_line = glb_draw_shaded_line,
    .render_display = glb_render_display,
    .render_display_hires = glb_render_display_hires,
    .vram_write = glb_vram_write,
    .vram_read = glb_vram_read,
    .vram_transfer_in = glb_slot_vram_transfer_in,
    .vram_transfer_out = glb_vram_transfer_out,
    .set_draw_area = glb_set_draw_area,
    .get_draw_area = glb_get_draw_area,
    .set_draw_offset = glb_set_draw_offset,
    .wide_configure = glb_wide_configure,
    .wide_set_view = glb_wide_set_view,
    .wide_set_target = glb_wide_set_target,
    .wide_disable_target = glb_wide_disable_target,
    .wide_clear = glb_wide_clear,
    .wide_clear_margins = glb_wide_clear_margins,
    .render_wide_display = glb_render_wide_display,
    .wide_dump_full = glb_wide_dump_full,
};

// The table is constant and has static storage, so the pointer holds for the whole run. It is
// returned whether or not GL is live, because the drawing slots test that at each call.
const GrBackend* gl_backend_get(void) { return &GL_BACKEND; }
