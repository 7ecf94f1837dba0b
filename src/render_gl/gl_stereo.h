// Stereo pairs: each eye's pass picture is copied into a texture of the pair
// being built; when both eyes are in, the pair is published with its frame
// number, guest cycle stamp and pose metadata, and optionally dumped as PNG
// files (left, right and side by side).
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct GlStereoPair {
  u32 left_tex, left_fbo, left_w, left_h;
  u32 right_tex, right_fbo, right_w, right_h;
  s32 x, y, w, h;  // the pass rectangle
  u32 stage;       // bit 0 left eye captured, bit 1 right eye
  u32 pad0;
  u64 frame;
  u64 cycle;
  u8 meta[24];  // six i32 eye views
};
static_assert(sizeof(GlStereoPair) == 96, "pair record layout");
static_assert(offsetof(GlStereoPair, stage) == 48, "pair record layout");
static_assert(offsetof(GlStereoPair, frame) == 56, "pair record layout");
static_assert(offsetof(GlStereoPair, meta) == 72, "pair record layout");

struct GlStereoCapture {
  u64 frame;
  u64 cycle;
  s32 w, h;
  u8 meta[24];
};
static_assert(sizeof(GlStereoCapture) == 48, "capture record layout");

struct GlStereoDiag {
  u64 front_frame;
  u64 front_cycle;
  u64 stereo_presents;
  u32 published;
  u32 building_stage;
  u32 presentation;
  u32 left_w, left_h;
  u32 pad0;
};
static_assert(sizeof(GlStereoDiag) == 48, "stereo diagnostics layout");

// Capture records kept while dumps are armed, and most dumps armed at once.
constexpr u32 kGlStereoCaptureRecords = 100;

// Two pairs of two RGBA8 eyes must stay within 256 MiB: (w·F)·(h·F)·16 <= 2^28.
int gl_stereo_eye_fits(int w, int h, int full_scale);
// The published pair's eye (0 left, 1 right): framebuffer and size; 0 when
// nothing is published.
int gl_stereo_front_eye(int eye, unsigned int* fbo, int* w, int* h);
// The published pair's frame number (and cycle stamp), 0 when none.
u64 gl_stereo_front_frame(u64* cycle_stamp = nullptr);
// The published pair while side-by-side presentation is selected, else null.
const GlStereoPair* gl_stereo_sbs_pair(void);
// Counts one side-by-side present.
void gl_stereo_count_present(void);
// Armed dump count (0..100).
u32 gl_stereo_dumps_armed(void);
// Forgets the published pair and both stage masks (a 24-bit display was left
// or the presentation was invalidated).
void gl_stereo_invalidate(void);
// Releases the eye surfaces.
void gl_stereo_release(int have_context);

extern "C" {
PSX_EXPORT int gl_renderer_stereo_unavailable(void);
// Opens a stereo eye's transaction over the rectangle; 1 or 0 (reason from
// gl_pass_transaction_reason).
PSX_EXPORT int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
// Captures the eye (0 left, 1 right) when ok, then restores in every case.
PSX_EXPORT int gl_renderer_stereo_end(int eye, int ok);
PSX_EXPORT int gl_renderer_stereo_publish(u64 frame, u64 cycle_stamp, const void* meta24);
PSX_EXPORT void gl_renderer_stereo_stage_reset(void);
PSX_EXPORT void gl_renderer_stereo_reset(void);
PSX_EXPORT int gl_renderer_stereo_set_presentation(int mode);
PSX_EXPORT void gl_renderer_stereo_dump_arm(const char* directory, int count);
PSX_EXPORT u32 gl_renderer_stereo_capture_records(GlStereoCapture* dst, u32 maximum);
PSX_EXPORT void gl_renderer_stereo_diag(GlStereoDiag* out);
}
