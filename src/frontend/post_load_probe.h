// PSX_POST_LOAD_PROBE (first character "1"): for 300 host frames after a
// save-state load, one standard-error line per frame for the first 32, then
// every 15th, and every frame whose GPU command count did not move (a stall,
// with up to 8 distinct live guest functions collected until the commands
// resume), then a summary. It tells where a restored game sits when it shows
// nothing.
#pragma once
#include "core/psx_types.h"

extern "C" {

constexpr int kPostLoadProbeFrames = 300;
constexpr int kPostLoadProbeFirstFrames = 32;
constexpr int kPostLoadProbeEvery = 15;
constexpr int kPostLoadProbeStallPcs = 8;

// The load notification: arms the probe (when the switch is on) and takes the
// counters' baselines.
PSX_EXPORT void post_load_probe_arm(void);
// Frames of the probe still to come (0: not armed).
PSX_EXPORT int post_load_probe_frames_left(void);
// One host frame's end.
PSX_EXPORT void post_load_probe_frame(void);

}  // extern "C"

// Runs the probe's frame when the host frame body ends, on every way out.
struct PostLoadProbeScope {
  PostLoadProbeScope() = default;
  PostLoadProbeScope(const PostLoadProbeScope&) = delete;
  PostLoadProbeScope& operator=(const PostLoadProbeScope&) = delete;
  ~PostLoadProbeScope() {
    if (post_load_probe_frames_left() > 0) post_load_probe_frame();
  }
};
