// Temporal frame blending: the host presents more often than the guest
// draws, each present a crossfade between the two newest captured guest
// frames with a weight that moves across the guest frame interval. No
// motion vectors; the display runs one guest frame behind. Main thread only.
#pragma once
#include "core/psx_types.h"
#include "frontend/frame_interpolation.h"
#include "render_gl/gl_api.h"

struct GlFrameBlend {
  // Configuration.
  int enabled;
  double host_hz, present_hz, guest_hz;  // present and guest 0 while disabled
  int adaptive, hold_style;              // blend style 1 and 2; both 0 is the linear crossfade
  int suspended, flip_aware, diag;

  // Capture state. The history textures are g_gl.blend_history.
  int cap_w, cap_h;   // history texture size
  int src_w, src_h;   // captured VRAM area times S
  int last_43, last_linear, last_wide;  // flags of the newest capture; wide -1 after a reset
  int state;          // 0 no capture, 1 one, 2 a pair
  int newest, previous;
  int xr_active;      // OpenXR session state seen last
  GLuint scratch_fbo;  // draw target of scaled captures
  u8 back_gen_match;  // the back render-pass generation belongs to the newest capture
  FrameInterpolationSchedule schedule;
  FrameFlipTracker flips;
  double weight_from, weight_to;
  int prev_x, prev_y;  // display origin of the previous capture

  // Counters.
  u64 captures, skipped_vblanks, blended;
  u32 phases_begun;  // read and zeroed by the render-pass planner
  u64 wait_ticks, present_ticks;
  double present_ema;
  u64 report_ticks, report_captures, report_blended;  // cadence report base, ticks 0 before the first
};
extern GlFrameBlend g_gl_blend;

// Test seams: the OpenXR session query and the clock (performance counter
// and its frequency) of the source interval.
SKARVEL_TEST_SEAM extern int (*g_interp_xr_session_active)(void);
SKARVEL_TEST_SEAM extern u64 (*g_interp_counter)(void);
SKARVEL_TEST_SEAM extern u64 (*g_interp_frequency)(void);

// Forgets every capture and the schedule; both render-pass generations go.
void interp_reset_history(void);
// Context end: the scratch framebuffer dies with the context.
void interp_release(int have_context);

// The presenter offers the frame it is about to show: the (x, y, w, h) VRAM
// area of `fbo` at scale S, moved by `shift` columns (a shaken native-wide
// surface, gl_blit_shifted). 1 when blending handles this vertical blank.
int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int aspect43, int source_wide,
                   int display_x, int display_y, int display_changed, int shift = 0);
// Presents the blended frames of one guest frame interval, waiting for each
// present time; the performance counter at its end.
u64 interp_present_source_interval(void);
// Draws and swaps one frame mixing two history textures at `weight`; 1 done.
int interp_present_pair(GLuint previous, GLuint newest, int adaptive, float weight);
// Phases begun since the last call.
u32 interp_take_phases_begun(void);

extern "C" {
// style: 0 linear crossfade, 1 change-adaptive, 2 hold (render passes supply
// in-between frames). Rates in Hz; a present rate of 0 or less means the host's.
PSX_EXPORT void gl_renderer_set_interpolation(int enabled, int style, double host_hz, double present_hz,
                                              double guest_hz);
PSX_EXPORT void gl_renderer_set_interpolation_blend(u32 style);
PSX_EXPORT void gl_renderer_set_interpolation_suspended(int flag);
// 1: capture only when the guest flips to a new frame; else every vertical blank.
PSX_EXPORT void gl_renderer_set_interpolation_source(int source);
// 1 while blending paces presentation itself.
PSX_EXPORT int gl_renderer_interpolation_owns_cadence(void);
PSX_EXPORT void gl_renderer_interpolation_diag(int* enabled, int* suspended, u32* state, double* host_hz,
                                               double* present_hz, u64* blended);
PSX_EXPORT void gl_renderer_interpolation_source_diag(int* flip_aware, u32* cadence, u64* captures,
                                                      u64* skipped_vblanks);
}
