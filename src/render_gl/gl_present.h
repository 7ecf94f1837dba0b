// The GL presenter's present paths and the steps they share with the held
// frame and the blended presents.
#pragma once
#include "render_gl/gl_api.h"

// Draws source rectangle (sx, sy, sw, sh) of a tex_w x tex_h texture (1x
// units, stored at `scale` pixels per unit) into viewport (vx, vy, vw, vh) of
// the default framebuffer with the present program. vram_source: rows in VRAM
// order and scanlines apply; gamma: the output gamma applies.
void present_target_quad(GLuint tex, int tex_w, int tex_h, int sx, int sy, int sw, int sh, int linear,
                         int vx, int vy, int vw, int vh, int vram_source, int gamma, int scale);
// Bezel artwork over a W x H window whose picture leaves a margin.
void present_bezel(int window_w, int window_h, int x, int y, int w, int h);
// One present-ring record: kind, source rectangle, viewport (y from the bottom).
void pres_record(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh);
// Copies the 4:3 centre of the displayed frame at display x from the
// high-resolution surface into the native-wide surface `fbo`, at scale S.
// Afterwards no framebuffer is bound.
void wide_blit_center(GLuint fbo, int display_x);
