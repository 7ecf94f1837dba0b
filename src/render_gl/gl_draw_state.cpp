// Target binding, mask-bit stencil and the state every VRAM draw leaves.
#include "render_gl/gl_draw_state.h"

// Supplies the common steps around a VRAM draw: target and viewport, mask-bit stencil, a
// two-triangle quad for the current program, and the reset to shared defaults.
void gl_bind_hr_target(void) {
  glx::BindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
  glViewport(0, 0, 1024 * g_gl.full_scale, 512 * g_gl.full_scale);
}

void gl_clear_framebuffer(GLuint fbo) {
  glx::BindFramebuffer(GL_FRAMEBUFFER, fbo);
  // glClear obeys the scissor box, so an enabled test would leave part of the buffer uncleared.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClearStencil(0);
  // The stencil write mask limits glClear too, and gl_stencil_for_mask leaves it at 1.
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_stencil_for_mask(int set, int check) {
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (check) {
    glStencilFunc(GL_EQUAL, 0, 1);
    // Passing pixels hold 0 in this bit, so inverting gives 1; GL_REPLACE would write the
    // reference, 0.
    glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
  } else {
    glStencilFunc(GL_ALWAYS, set ? 1 : 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
}

void gl_restore_common_state(void) {
  glDisable(GL_BLEND);
  glx::BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glx::BindVertexArray(0);
  glx::UseProgram(0);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_draw_vram_quad(float x0, float y0, float x1, float y1) {
  const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
  glx::BindVertexArray(g_gl.quad_vao);
  glx::BindBuffer(GL_ARRAY_BUFFER, g_gl.quad_vbo);
  glx::BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}
