// The OpenGL renderer's backend table, "opengl": every slot mirrors the
// software rasteriser, drawing on the GL surfaces at the internal scale and,
// whenever the CPU copy of VRAM must stay exact, also through the software
// slot at 1x. With the GL pipeline not live every slot is its software twin.
#pragma once
#include "gpu/gr_backend.h"
#include "render_gl/vk_presenter.h"

extern "C" {

extern const GrBackend GL_BACKEND;

// The GL table (always selectable; whether it draws on GL is decided when the
// context is created).
PSX_EXPORT const GrBackend* gl_backend_get(void);
// Mod texture banks need a live OpenGL pipeline.
PSX_EXPORT int gl_renderer_texture_banks_supported(void);
// Draws a textured triangle given in homogeneous screen coordinates (three
// vertices of X, Y, W, u, v, r, g, b), clipped against W >= 1 and the draw
// area widened by the native-wide view. semi: mode 0..3 or -1.
PSX_EXPORT int gl_renderer_draw_projected_triangle(const double* vertices, int texpage, int clut_x,
                                                   int clut_y, int raw, int semi, int perspective);

}  // extern "C"
