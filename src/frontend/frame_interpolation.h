// Timing arithmetic of presentation-only frame interpolation, kept apart from
// any renderer so it can be tested alone: the schedule spreads the presents
// of one guest frame over wall-clock time with a blend weight each, and the
// flip tracker follows how many vertical blanks each guest picture stays, so
// weights follow the guest's real picture rate (30 FPS content shows each
// picture for two blanks). Every pointer argument may be null.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

extern "C" {

// All times in performance-counter ticks.
struct FrameInterpolationSchedule {
  double next_phase_start;  // end of the current phase, where the next begins (0 = none yet)
  double next_present;      // time of the next in-between present
  double phase_start;
  double phase_end;
  double present_interval;  // ticks between presents (0 = inactive)
  double weight_from;       // blend weight at the phase start, 0..1
  double weight_to;         // blend weight at the phase end, weight_from..1
};
static_assert(sizeof(FrameInterpolationSchedule) == 56);
static_assert(offsetof(FrameInterpolationSchedule, next_present) == 8);
static_assert(offsetof(FrameInterpolationSchedule, phase_start) == 16);
static_assert(offsetof(FrameInterpolationSchedule, phase_end) == 24);
static_assert(offsetof(FrameInterpolationSchedule, present_interval) == 32);
static_assert(offsetof(FrameInterpolationSchedule, weight_from) == 40);
static_assert(offsetof(FrameInterpolationSchedule, weight_to) == 48);

struct FrameFlipTracker {
  u32 vblanks_since_flip;  // saturates at 0xFFFF
  u32 cadence;             // vertical blanks per guest picture, 1..4 (1 after reset)
  u32 flips_seen;          // saturates at 0xFFFFFFFF
};
static_assert(sizeof(FrameFlipTracker) == 12);
static_assert(offsetof(FrameFlipTracker, cadence) == 4);
static_assert(offsetof(FrameFlipTracker, flips_seen) == 8);

PSX_EXPORT void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// Starts the phase of a new guest frame with weights 0 to 1. 1 when accepted;
// refused rates clear the schedule and return 0.
PSX_EXPORT int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, u64 now,
                                                  u64 ticks_per_second, double guest_hz,
                                                  double present_hz);
PSX_EXPORT int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, u64 now,
                                                        u64 ticks_per_second, double guest_hz,
                                                        double present_hz, double weight_from,
                                                        double weight_to);
// Hands out the next present of the phase and its weight; 0 when the phase
// has no more.
PSX_EXPORT int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, u64 now,
                                                 u64* present_time, float* weight);
// 1 with the present's time when one is due by now (and not after latest);
// missed presents are skipped, not made up.
PSX_EXPORT int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, u64 now,
                                                u64* present_time, double latest);
// The due present was made: the next one is one interval later.
PSX_EXPORT void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
// The phase end rounded to a tick; 0 when inactive.
PSX_EXPORT u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

PSX_EXPORT void frame_flip_tracker_reset(FrameFlipTracker* t);
// 1 when the display start moved or any of the three flags is set.
PSX_EXPORT int frame_flip_is_new_frame(int changed, int first, int forced, int x, int y, int previous_x,
                                       int previous_y);
// Called once per vertical blank; gives the blend weights of this blank and
// returns the vertical blanks since the last flip before this one.
PSX_EXPORT u32 frame_flip_tracker_vblank(FrameFlipTracker* t, int flipped, double* weight_from,
                                         double* weight_to);

}  // extern "C"
