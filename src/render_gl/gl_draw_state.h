// GL state shared by everything that draws into the VRAM surfaces: the
// target binding, the mask-bit stencil set-up and the state every draw
// leaves behind.
#pragma once
#include "render_gl/gl_state.h"

// Binds the high-resolution framebuffer with its 1024F x 512F viewport.
void gl_bind_hr_target(void);
// Clears a whole framebuffer to transparent black with stencil 0 and binds
// the default framebuffer again.
void gl_clear_framebuffer(GLuint fbo);
// Stencil test on with write mask 1, emulating the mask bits: with check,
// only pixels whose stencil bit is 0 pass (set inverts it); without, the bit
// is replaced by `set`.
void gl_stencil_for_mask(int set, int check);
// Blending off, add/add, stencil and scissor off, no vertex array, no
// program, default framebuffer.
void gl_restore_common_state(void);
// Streams two triangles covering (x0, y0)..(x1, y1) in VRAM pixels into the
// quad buffer and draws them with the current program.
void gl_draw_vram_quad(float x0, float y0, float x1, float y1);
// Flat, then textured batch drawn now, then the window queue replayed
// (gl_batch.cpp).
void gl_flush_batches(void);
