#include "render_gl/gl_present_settings.h"

void gl_renderer_set_display_aspect(int, int) {}
void gl_renderer_set_scanlines(int, float) {}
void gl_renderer_set_interpolation_blend(u32) {}
void gl_renderer_invalidate_present(void) {}
