// Native-wide slots: the software rasteriser keeps the native-wide surfaces;
// the GL side draws none yet, so these are the software twins.
#include "render_gl/gl_wide.h"

#include "gpu/sw_renderer.h"
#include "render_gl/gl_draw_state.h"

void glb_wide_configure(int width, int margin) {
  gl_flush_batches();
  sw_wide_configure(width, margin);
}

void glb_wide_set_view(int enabled, int shift, int left_extent, int right_extent) {
  gl_flush_batches();
  sw_wide_set_view(enabled, shift, left_extent, right_extent);
}

void glb_wide_set_target(int display_x) {
  gl_flush_batches();
  sw_wide_set_target(display_x);
}

void glb_wide_disable_target(void) {
  gl_flush_batches();
  sw_wide_disable_target();
}

void glb_wide_clear(int display_x, int y, int h, u16 colour) {
  sw_wide_clear(display_x, y, h, colour);
}

void glb_wide_clear_margins(int display_x, int y, int h, u16 colour, int flags) {
  sw_wide_clear_margins(display_x, y, h, colour, flags);
}

int glb_render_wide_display(u32* dst, int stride, int display_x, int y, int h) {
  return sw_render_wide_display(dst, stride, display_x, y, h);
}

int glb_wide_dump_full(u32* dst, int capacity, int* width_out, int* height_out, int display_x) {
  return sw_wide_dump_full(dst, capacity, width_out, height_out, display_x);
}

unsigned int wide_mirror_target(int cls, int* xoff, float* xscale, float* xcenter) {
  (void)cls, (void)xoff, (void)xscale, (void)xcenter;
  return 0;
}
