// Least forms until the present paths land: nothing is drawn; the record
// keeps its kind and rectangles.
#include "render_gl/gl_present.h"

#include <algorithm>

#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_state.h"

void present_target_quad(GLuint, int, int, int, int, int, int, int, int, int, int, int, int, int, int) {}

void present_bezel(int, int, int, int, int, int) {}

void pres_record(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh) {
  GlPresRecord r{};
  r.kind = static_cast<u8>(kind);
  r.src_x = static_cast<s16>(sx), r.src_y = static_cast<s16>(sy);
  r.src_w = static_cast<s16>(sw), r.src_h = static_cast<s16>(sh);
  r.vp_x = static_cast<s16>(vx), r.vp_y = static_cast<s16>(vy);
  r.vp_w = static_cast<s16>(vw), r.vp_h = static_cast<s16>(vh);
  gl_pres_append(r);
}

// Least form of the centre copy: from the full-VRAM surface only.
void wide_blit_center(GLuint fbo, int display_x) {
  const int inner = g_gl.wide_width - 2 * g_gl.wide_margin;
  const int x0 = std::max(display_x, 0), x1 = std::min(display_x + inner, 1024);
  if (!fbo || inner < 1 || x1 <= x0) return;
  const int f = g_gl.full_scale, s = g_gl.scale;
  const int to = g_gl.wide_margin + (x0 - display_x);
  glDisable(GL_SCISSOR_TEST);
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glx::BlitFramebuffer(x0 * f, 0, x1 * f, 512 * f, to * s, 0, (to + x1 - x0) * s, 512 * s,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
}
