// The end of every GL present: the host's on-screen images composed over the
// picture, a requested present shot of the result, the pause overlay last,
// then the swap.
#pragma once
#include <vector>

#include "core/psx_types.h"

// Where one on-screen image lands in the window (top-left origin).
struct GlOsdPlace {
  int x, y, w, h;
};

// OSD scale for a window height: clamp(H / 240, 1, 8).
int gl_osd_scale(int window_h);
// Placements of the message line, the volume bar (an image of w x h) and the
// rewind strip (h rows at slide f) in a W x H window.
GlOsdPlace gl_osd_message_place(int w, int h, int window_w, int window_h);
GlOsdPlace gl_osd_volume_place(int w, int h, int window_w, int window_h);
GlOsdPlace gl_osd_rewind_place(int h, float slide, int window_w, int window_h);

// Draws w x h pixels (0xAARRGGBB, row 0 at the top, drawn opaque) scaled into
// dw x dh at (x, y) of a W x H window; overhanging images are squeezed into
// what is left of the window.
void gl_draw_osd_image(const u32* pixels, int w, int h, int dw, int dh, int x, int y, int window_w,
                       int window_h);
void gl_swap_with_osd(void);
// The back buffer (w x h) as RGB rows, row 0 at the top; 0 when empty or
// the buffer cannot be allocated.
int gl_back_buffer_rgb(int w, int h, std::vector<u8>* out);

// Test seam: called with the back buffer complete, just before the swap.
SKARVEL_TEST_SEAM extern void (*g_gl_before_swap)(int window_w, int window_h);
