// Frame-interpolation schedule and flip tracker: pure arithmetic over
// caller-owned records, shared by every presenter that interpolates.
#include "frontend/frame_interpolation.h"

#include <cmath>

namespace {

// Works out when in-between pictures are shown and how far each is blended. A begin call lays a
// phase of one guest period on the clock, joined to the preceding phase where possible; presents
// are then taken either with next, which advances by itself, or with due followed by consume. The
// flip tracker separately measures how many blanks a guest picture lasts and yields a weight range
// that fits the phase form of begin.
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Outputs are whole ticks: t + 0.5 truncated.
u64 round_tick(double t) { return t <= 0.0 ? 0 : static_cast<u64>(t + 0.5); }

// Rejects NaN and infinity; zero and negative rates pass here and are refused by the lower bounds
// in begin.
bool rate_ok(double hz) { return std::isfinite(hz) && hz <= 1000.0; }

// Moves `next` forward by whole intervals to the last value not after bound.
double skip_to(double next, double interval, double bound) {
  // From 100 with interval 10 and bound 137 this gives 100 + 3 x 10 = 130. The bound must not lie
  // before next, or the floor would step backwards.
  return next + std::floor((bound - next) / interval) * interval;
}

}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, u64 now, u64 ticks_per_second,
                                       double guest_hz, double present_hz) {
  return frame_interpolation_schedule_begin_phase(s, now, ticks_per_second, guest_hz, present_hz, 0.0,
                                                  1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, u64 now, u64 ticks_per_second,
                                             double guest_hz, double present_hz, double weight_from,
                                             double weight_to) {
  if (!s) return 0;
  const double ticks = static_cast<double>(ticks_per_second);
  // The last two tests demand at least one tick per period, so a coarse counter cannot produce
  // periods below its own resolution.
  const bool accepted = ticks_per_second != 0 && rate_ok(guest_hz) && rate_ok(present_hz) &&
                        guest_hz >= 1.0 && present_hz >= guest_hz && ticks / guest_hz >= 1.0 &&
                        ticks / present_hz >= 1.0;
  if (!accepted) {
    frame_interpolation_schedule_reset(s);
    return 0;
  }
  const double guest_period = ticks / guest_hz;
  const double present_period = ticks / present_hz;
  const double t = static_cast<double>(now);
  // The old phase end is 0 after a reset, which forces a fresh start at now.
  const double e = s->next_phase_start;
  // Continue seamlessly from the old phase end unless it lies more than one
  // guest period ahead or more than four behind: then restart at now.
  if (e <= 0.0 || t + guest_period < e || e + 4.0 * guest_period < t) {
    s->phase_start = t;
    s->next_present = t + present_period;
  } else {
    // The next present is kept too, so the present rhythm runs on across the phase boundary even
    // when the two rates do not divide evenly.
    s->phase_start = e;
  }
  s->phase_end = s->phase_start + guest_period;
  s->next_phase_start = s->phase_end;
  s->present_interval = present_period;
  s->weight_from = clamp01(weight_from);
  const double to = clamp01(weight_to);
  // A reversed range collapses to a constant weight, so blending never runs backwards within a
  // phase.
  s->weight_to = to < s->weight_from ? s->weight_from : to;
  if (t >= s->next_present + present_period) s->next_present = skip_to(s->next_present, present_period, t);
  return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, u64 now, u64* present_time,
                                      float* weight) {
  // Half a tick of slack keeps a present that rounding has pushed just past the phase end.
  if (!s || !(s->present_interval > 0.0) || s->next_present > s->phase_end + 0.5) return 0;
  double t = s->next_present;
  // Advances from the planned time, not from the clamped one below, so a late call does not shift
  // the rhythm.
  s->next_present += s->present_interval;
  const double n = static_cast<double>(now);
  if (t < n) t = n;
  // A call after the phase has ended gets the phase end as its time and the final weight.
  if (t > s->phase_end) t = s->phase_end;
  const double span = s->phase_end - s->phase_start;
  const double f = span > 0.0 ? clamp01((t - s->phase_start) / span) : 1.0;
  if (present_time) *present_time = round_tick(t);
  if (weight) *weight = static_cast<float>(s->weight_from + f * (s->weight_to - s->weight_from));
  return 1;
}

int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, u64 now, u64* present_time,
                                     double latest) {
  if (!s || !(s->present_interval > 0.0) || !(s->next_present > 0.0)) return 0;
  const double n = static_cast<double>(now);
  // Skipping stops at the earlier of now and latest, so it cannot jump over a present the caller
  // may still make.
  const double bound = latest < n ? latest : n;
  if (s->next_present + s->present_interval <= bound)
    s->next_present = skip_to(s->next_present, s->present_interval, bound);
  if (s->next_present > n || s->next_present > latest) return 0;
  // The present is not used up here: asking again gives the same slot until consume moves on or a
  // later one falls due.
  if (present_time) *present_time = round_tick(s->next_present);
  return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
  if (s && s->present_interval > 0.0) s->next_present += s->present_interval;
}

u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
  if (!s || !(s->present_interval > 0.0)) return 0;
  return round_tick(s->phase_end);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
  if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int changed, int first, int forced, int x, int y, int previous_x,
                            int previous_y) {
  return (changed || first || forced || x != previous_x || y != previous_y) ? 1 : 0;
}

u32 frame_flip_tracker_vblank(FrameFlipTracker* t, int flipped, double* weight_from, double* weight_to) {
  if (!t) {
    if (weight_from) *weight_from = 0.0;
    if (weight_to) *weight_to = 1.0;
    return 0;
  }
  if (t->cadence == 0) t->cadence = 1;
  u32 n;
  if (flipped) {
    // The first flip has no earlier flip to measure from, so the cadence keeps its old value.
    if (t->flips_seen != 0) {
      const u32 v = t->vblanks_since_flip;
      t->cadence = v < 1 ? 1 : (v > 4 ? 4 : v);
    }
    if (t->flips_seen != 0xFFFFFFFFu) t->flips_seen += 1;
    n = 0;
  } else {
    n = t->vblanks_since_flip;
  }
  const double cadence = static_cast<double>(t->cadence);
  // At cadence 2 the flip blank gets 0 to 0.5 and the next blank 0.5 to 1. A picture that outlasts
  // its cadence is held at weight 1 by the clamp.
  if (weight_from) *weight_from = clamp01(n / cadence);
  if (weight_to) *weight_to = clamp01((n + 1.0) / cadence);
  // The flip blank itself stores 1, so a flip two blanks later reads 2 and sets the cadence to 2.
  t->vblanks_since_flip = n <= 0xFFFEu ? n + 1 : n;
  return n;
}
