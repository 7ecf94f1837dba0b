// The GL presenter's present paths: the displayed VRAM rectangle at internal
// scale, the native-wide surface, a picture the host assembled on the CPU and
// the blank window. Each fits its picture into the window, records the
// present in the present ring and swaps with the on-screen images; the VRAM
// and native-wide paths skip the whole present when nothing shown changed.
#pragma once
#include "core/psx_types.h"

// Present kinds, as the present ring and the last-present bookkeeping keep them.
enum GlPresentKind : int {
  kGlPresentVram = 0,
  kGlPresentWide = 1,
  kGlPresentCpu = 2,
  kGlPresentBlank = 3,
  kGlPresentBlended = 4,
  kGlPresentStereo = 5,
};

// Draws source rectangle (sx, sy, sw, sh) of a texture into the window
// viewport (vx, vy, vw, vh; y from the bottom) with the present program.
// Texture size and source are in 1x units of content stored at `scale`
// pixels per unit. vram_source: row sy is the top of the picture (else the
// texture holds a bottom-up window copy) and scanlines apply; use_gamma: the
// output gamma, else 1.0. Minified pictures (past 1.25) use the area
// resolve.
void present_target_quad(unsigned int tex, int tex_w, int tex_h, int sx, int sy, int sw, int sh, int linear,
                         int vx, int vy, int vw, int vh, int vram_source, int use_gamma, int scale);
// Stretches the bezel artwork over a W x H window when the picture at
// (x, y, w, h) leaves a margin; the picture is drawn over it afterwards.
void present_bezel(int window_w, int window_h, int x, int y, int w, int h);
// Draws the texture bound to unit 0 over the whole viewport with the present
// program in its plain form (no filter, gamma 1.0, no scanlines).
void present_plain_draw(void);
// Appends a present-ring record (probe samples when PSX_GL_PRESENT_PROBE
// begins with "1") and remembers the viewport.
void pres_record(int kind, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh);
// Test seam: PSX_GL_PRESENT_PROBE is read again at the next record.
SKARVEL_TEST_SEAM void pres_probe_forget(void);
// Publishes the backdrop-stretch diagnostics of the frame and starts the
// next frame's counts.
void gl_perf_present_enter(void);
// Counts stretched backdrop primitives of this frame (the stretched draws
// come from the native-wide statistics).
void gl_backdrop_stretch_prims(int prims);
// Copies the 4:3 centre of the displayed frame from the VRAM surfaces into
// a native-wide surface framebuffer, when the fast path allows it.
void wide_blit_center(unsigned int fbo, int display_x);
// Blits the (x, y, w, h) VRAM area of `src` at scale S over the whole of
// `dst` (dst_w x dst_h pixels) moved by `shift` columns, as a shaken display
// start moves a native-wide surface: column c shows column x + c + shift,
// and the columns moved in from beyond [x, x + w) are black.
void gl_blit_shifted(unsigned int src, unsigned int dst, int x, int y, int w, int h, int shift, int dst_w,
                     int dst_h, unsigned int filter);
// The window viewport of the last ring record (x, y, w, h).
void gl_present_last_viewport(int out[4]);
// The presenter's change detection: what decides whether the next present
// may be skipped. A render pass saves it with the VRAM it backs up.
struct GlPresentChange {
  int countdown;
  int last_kind;
  int last_x, last_y, last_w, last_h;
};
GlPresentChange gl_present_change_get(void);
void gl_present_change_set(const GlPresentChange& c);

extern "C" {
// Presents the displayed VRAM rectangle; depth24 selects bilinear movie
// filtering, force_43 fits at 4:3 instead of the display aspect.
PSX_EXPORT void gl_renderer_present_vram(int x, int y, int w, int h, int depth24, int force_43);
// Presents the native-wide surface of a display x; 1 presented or skipped,
// 0 without one (the host presents another way).
PSX_EXPORT int gl_renderer_present_wide_fbo(int display_x, int y, int h, int depth24);
// Presents w x h 0xFFRRGGBB pixels (row 0 at the top); crop > 0 shows only
// the left crop columns.
PSX_EXPORT void gl_renderer_present(const u32* pixels, int w, int h, int depth24, int force_43, int crop);
PSX_EXPORT void gl_renderer_present_blank(void);
}

// Backdrop-stretch diagnostics of the last frame, read by the widescreen
// debug command.
PSX_EXPORT s32 g_bdg_applied;
PSX_EXPORT s32 g_bdg_prims;
PSX_EXPORT s32 g_bdg_clearx;
PSX_EXPORT s32 g_bdg_cur;
PSX_EXPORT s32 g_bdg_base;
PSX_EXPORT s32 g_bdg_w;
PSX_EXPORT s32 g_bdg_off;
