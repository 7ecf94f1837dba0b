// The OpenXR host layer a head-mounted display would be driven through. This
// build has no OpenXR runtime: the layer is inert (no session starts, nothing
// is submitted, snapshots are zero) and says so in its status record.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct PsxOpenXrInput {
  u32 struct_size;  // 96
  u32 focused;
  u32 active[2];  // per hand
  u32 synthetic;
  float stick[2][2];  // x, y per hand
  u32 pad0;
  u64 sequence;
  float trigger[2];
  float squeeze[2];
  u32 trigger_active[2];
  u32 squeeze_active[2];
  u32 buttons[2];
  u32 buttons_active[2];
};
static_assert(sizeof(PsxOpenXrInput) == 96, "input record layout");
static_assert(offsetof(PsxOpenXrInput, stick) == 20, "input record layout");
static_assert(offsetof(PsxOpenXrInput, sequence) == 40, "input record layout");
static_assert(offsetof(PsxOpenXrInput, trigger) == 48, "input record layout");
static_assert(offsetof(PsxOpenXrInput, buttons_active) == 88, "input record layout");

struct PsxOpenXrPose {
  u32 active;
  u32 flags;
  float position[3];     // metres
  float orientation[4];  // x, y, z, w
};
static_assert(sizeof(PsxOpenXrPose) == 36, "hand pose layout");

struct PsxOpenXrHands {
  u32 struct_size;  // 240
  u32 focused;
  u32 synthetic;
  u32 origin_valid;
  u64 sequence;
  u64 predicted_time;
  u32 age_ms;  // 0xFFFFFFFF: never tracked
  u32 pad0;
  double origin_position[3];     // metres
  double origin_orientation[4];  // x, y, z, w
  PsxOpenXrPose pose[2][2];   // two hands, two poses each
};
static_assert(sizeof(PsxOpenXrHands) == 240, "hands record layout");
static_assert(offsetof(PsxOpenXrHands, sequence) == 16, "hands record layout");
static_assert(offsetof(PsxOpenXrHands, age_ms) == 32, "hands record layout");
static_assert(offsetof(PsxOpenXrHands, origin_position) == 40, "hands record layout");
static_assert(offsetof(PsxOpenXrHands, pose) == 96, "hands record layout");

// One eye of the last submitted view, as the debug server reports it.
struct PsxOpenXrEyeView {
  double position_m[3];
  double orientation_xyzw[4];
  double fov_lrud[4];
  s32 rotation_q12[9];
  s32 translation[3];
  s32 projection_q16[4];
};
static_assert(sizeof(PsxOpenXrEyeView) == 152, "eye view layout");

// The layer's status record: the debug server's "openxr_stats" and
// "openxr_views" fields in their order, padded to 616 bytes.
struct PsxOpenXrStats {
  u32 compiled, enabled, initialized, running, state, tracking, frame_open;
  s32 result;
  const char* stage;  // null reads as "off"
  const char* runtime;
  const char* last_failure;
  s32 last_failure_result;
  u32 view_flags;
  u64 waits, submitted, empty, failures, predicted_time;
  double ipd_m, units_per_meter;
  u64 gl_version, min_gl_version, max_gl_version;
  s64 swapchain_format;
  u32 submitted_layer, quad_submitted, submitted_source, native_submitted;
  u64 submitted_native_frame;
  double quad_distance_m, quad_width_m, quad_height_m;
  u64 losses;
  u64 submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  PsxOpenXrEyeView eyes[2];
  u8 reserved[80];
};
static_assert(sizeof(PsxOpenXrStats) == 616, "status record layout");
static_assert(offsetof(PsxOpenXrStats, stage) == 32, "status record layout");
static_assert(offsetof(PsxOpenXrStats, swapchain_format) == 144, "status record layout");
static_assert(offsetof(PsxOpenXrStats, losses) == 200, "status record layout");
static_assert(offsetof(PsxOpenXrStats, eyes) == 232, "status record layout");

// Fills a swapchain image: eye (or ignored), GL texture, width, height; 1 on success.
typedef int (*PsxOpenXrCopyFn)(int eye, unsigned int texture, int width, int height);

extern "C" {
// Resets the layer and notes the attempt; 1 for flag 0 (off), 0 for on: no
// runtime exists in this build.
PSX_EXPORT int psx_openxr_enable(int flag);
PSX_EXPORT void psx_openxr_shutdown(void);
PSX_EXPORT int psx_openxr_session_active(void);
PSX_EXPORT void psx_openxr_stats(PsxOpenXrStats* out);
PSX_EXPORT int psx_openxr_input(PsxOpenXrInput* out);
PSX_EXPORT void psx_openxr_input_snapshot(PsxOpenXrInput* out);
PSX_EXPORT int psx_openxr_hands(PsxOpenXrHands* io);
PSX_EXPORT void psx_openxr_recenter(void);
PSX_EXPORT int psx_openxr_begin(int width, int height, u64 predicted_time);
PSX_EXPORT int psx_openxr_view(void);
PSX_EXPORT int psx_openxr_quad(double distance_m, double width_m);
PSX_EXPORT int psx_openxr_end(int submit, PsxOpenXrCopyFn copy);
PSX_EXPORT void psx_openxr_pair_metadata(u64 frame, u64 cycle_stamp);
PSX_EXPORT void psx_openxr_native_metadata(u64 frame, u64 other);
// 1 only when all four flags are non-zero.
PSX_EXPORT int psx_openxr_interp_gate(int a, int b, int c, int d);
}
