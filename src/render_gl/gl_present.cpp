// Least forms until the present paths land: nothing is drawn; the record
// keeps its kind and rectangles.
#include "render_gl/gl_present.h"

#include "render_gl/gl_diagnostics.h"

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
