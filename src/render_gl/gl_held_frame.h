// The held frame: a copy of the last presented picture, shown again while
// the host keeps the window alive without a new guest picture (netplay
// hold, rewind pause). Every present captures it, as the window before the
// on-screen images (already filtered, scanlined and gamma-corrected) or, when
// frame blending took the frame, as the source rectangle at internal scale.
#pragma once
#include "core/psx_types.h"
#include "render_gl/gl_api.h"

enum GlHoldState {
  kGlHoldNone = 0,
  kGlHoldWindow = 1,  // window pixels, stored bottom-up, ready to show
  kGlHoldSource = 2,  // source rectangle at scale, VRAM orientation
};

struct GlHeldFrame {
  GLuint tex, fbo;  // made on first use
  int w, h;         // texture size, 0 before the first use
  int state;        // GlHoldState
  int aspect43;     // source capture: shown at 4:3
  int linear;       // source capture: filtered linearly (24-bit pictures)
};
extern GlHeldFrame g_gl_hold;

// Size a capture of a src_w x src_h source takes under the high-resolution
// window: the picture rectangle a W x H window shows (4:3 or the display
// aspect) when it has fewer pixels than the source, else the source size.
void gl_window_capture_size(int window_w, int window_h, int aspect43, int src_w, int src_h, int* out_w,
                            int* out_h);
// Where a held w x h window capture lands in a W x H window, keeping its
// shape; GL convention (y from the bottom).
void hold_fit_window_capture(int w, int h, int window_w, int window_h, int* x, int* y, int* fit_w,
                             int* fit_h);

void hold_ensure_tex(int w, int h);
// The back buffer becomes the held frame (state 1).
void hold_capture_drawable(void);
// The VRAM rectangle (x, y, w, h) of `fbo` at scale S, moved by `shift`
// columns (a shaken native-wide surface), becomes the held frame (state 2).
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int aspect43, int depth24, int shift = 0);
// Nothing held any more; the texture stays for the next capture.
void hold_drop(void);
// Context end: the names die with the context (deleted here when it still
// exists).
void hold_release(int have_context);

extern "C" {
// Shows the held frame again with fresh on-screen images: 1 presented, 0
// nothing held (the caller presents another way).
PSX_EXPORT int gl_renderer_present_hold_last(void);
}
