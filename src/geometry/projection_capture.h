// Projection capture and replay: for one real frame every RTPS and RTPT
// (who issued it, with which input vertices, under which rotation and
// translation) is recorded and paired with the same command of the previous
// frame; during a render pass the geometry engine is handed a transform
// blended between the two frames in place of the loaded one, so the game's
// own code draws the in-between image. Also the two drivers of render passes
// at a chosen presentation rate. Main thread only.
#pragma once
#include <cstddef>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "geometry/motion_matrix.h"
#include "geometry/render_pass_transaction.h"

// Most records one capture object holds.
constexpr u32 PSX_PROJECTION_MAX_RECORDS = 0x40000;
// Rotations further apart than this (radians) are not blended.
constexpr double PSX_PROJECTION_MAX_ANGLE = 1.2;

struct PSXProjectionStats {
  u32 records;   // captured in the last frame
  u32 paired;    // matched with a blendable transform
  u32 moving;    // paired and the transform changed
  u32 unmatched;
  u32 rejected;  // matched but moved too far or not blendable
  u32 overflow;  // commands refused because the capture was full
  u32 replayed;  // substitutions in the current replay
};
static_assert(sizeof(PSXProjectionStats) == 28, "projection statistics layout");

struct PSXProjectionCapture;

struct PSXRenderPassFrameRequest {
  u32 struct_size;  // at least 20
  u32 period;       // 1..8 frames per present
  u32 lead;         // 0..8
  u16 x, y, w, h;   // VRAM rectangle (w and h non-zero)
};
static_assert(sizeof(PSXRenderPassFrameRequest) == 20, "frame request layout");
static_assert(offsetof(PSXRenderPassFrameRequest, x) == 12, "frame request layout");

extern "C" {
PSX_EXPORT PSXProjectionCapture* psx_projection_create(u32 capacity);
PSX_EXPORT void psx_projection_destroy(PSXProjectionCapture* capture);
PSX_EXPORT void psx_projection_invalidate(PSXProjectionCapture* capture);
PSX_EXPORT int psx_projection_capture_begin(PSXProjectionCapture* capture);
PSX_EXPORT void psx_projection_capture_end(PSXProjectionCapture* capture, u32 frame_delta, double max_step);
PSX_EXPORT int psx_projection_replay_begin(PSXProjectionCapture* capture, u32 fraction_q16);
PSX_EXPORT void psx_projection_replay_end(PSXProjectionCapture* capture);
PSX_EXPORT void psx_projection_stats(const PSXProjectionCapture* capture, PSXProjectionStats* out);
// Drops the session's projection-capture state: every capture object
// invalidated and the projection hook cleared (after a state load, and when
// mod plugins activate).
PSX_EXPORT void psx_projection_reset_session(void);
// The geometry engine's projection hook (installed only by this file).
PSX_EXPORT int psx_projection_command(CPUState* cpu, u32 command);
PSX_EXPORT int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id,
                                                 const char* option_id, u32 flip);
// Plans and runs the passes of a frame; the number that kept their image.
PSX_EXPORT int psx_mod_render_pass_frame(CPUState* cpu, const PSXRenderPassFrameRequest* request,
                                         PSXRenderPassCallback callback, void* user);
}

// The rate an option value selects: an unsigned decimal that fits 32 bits,
// else 0 (the display's refresh rate), as "display" is.
PSX_EXPORT u32 render_pass_rate_of(const char* value);
