// Resampler ring: filter design, push with overflow drop, and the pull with
// its fill controller, pre-buffer and underrun fades.
#include "frontend/audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Converts 16-bit frames to another sample rate as they are pulled. Pushing stores floats at a
// whole-number write position; pulling filters the frames around a fractional read position, then
// advances it by a step that the controller nudges to hold the fill near its target. Both
// positions count frames and are wrapped only when indexing, so their difference is the fill.
// Nothing here locks, so callers on different threads must serialise their access to a ring.
constexpr double kPi = 3.14159265358979323846;
constexpr double kFadeSeconds = 0.003;  // gain ramps on start, underrun and recovery

double clampd(double v, double lim) { return std::min(lim, std::max(-lim, v)); }

// Blackman-windowed sinc, each phase normalised to unity gain so a steady
// signal passes at its level whatever the fractional position.
void design_filter(float* filter, int taps, int phases, int half, double h) {
  for (int p = 0; p < phases; ++p) {
    float* row = filter + size_t(p) * size_t(taps);
    double sum = 0.0;
    for (int j = 0; j < taps; ++j) {
      // Distance in input frames from the read point to tap j. With 32 taps, phase 0 runs from -15
      // to 16 and tap 15 lands exactly on the read point.
      const double x = double(j + 1 - half) - double(p) / double(phases);
      const double r = x / double(half);
      double w = 0.0;
      if (std::fabs(r) < 1.0)
        w = 0.42 - 0.5 * std::cos(kPi * (r + 1.0)) + 0.08 * std::cos(2.0 * kPi * (r + 1.0));
      const double hx = h * x;
      // At the centre the quotient would be 0/0, so its limit of 1 is used.
      const double s = std::fabs(hx) < 1e-9 ? 1.0 : std::sin(kPi * hx) / (kPi * hx);
      const double c = w * h * s;
      row[j] = float(c);
      sum += c;
    }
    if (sum > 1e-12)
      for (int j = 0; j < taps; ++j) row[j] = float(double(row[j]) / sum);
  }
}

s16 to_s16(double v) {
  const double r = std::nearbyint(v);  // default rounding: half to even
  // Limits are tested before the cast, since converting an out-of-range double is undefined. A
  // full-scale 32768 becomes 32767.
  if (r <= -32768.0) return -32768;
  if (r >= 32767.0) return 32767;
  return s16(r);
}

}  // namespace

void rab_config_defaults(RabConfig* out) {
  if (!out) return;
  *out = RabConfig{};
  out->channels = 2;
  out->input_rate = 48000.0;
  out->output_rate = 48000.0;
  out->taps = 32;
  out->phases = 512;
  out->target_fill_ms = 180.0;
  out->capacity_ms = 280.0;
  out->proportional_gain = 0.02;
  out->integral_gain = 0.0;
  out->max_adjust = 0.005;
  out->error_smoothing_ms = 75.0;
  out->slew_percent_per_sec = 0.75;
  out->dead_band_ms = 1.0;
  out->carried_low_ms = 12.0;
  out->carried_high_ms = 235.0;
}

int rab_init(RabRing* ring, const RabConfig* config) {
  if (!ring || !config) return RAB_ERR_NULL;
  // Clears the ring without freeing, so one that still holds buffers must go through rab_free
  // first.
  std::memset(ring, 0, sizeof *ring);
  const RabConfig& c = *config;
  if (c.channels != 1 && c.channels != 2) return RAB_ERR_CHANNELS;
  if (c.taps < 4 || (c.taps & 1)) return RAB_ERR_TAPS;
  if (c.phases < 16) return RAB_ERR_PHASES;
  // Written as negated comparisons so that a NaN rate is rejected too.
  if (!(c.input_rate > 0.0) || !(c.output_rate > 0.0)) return RAB_ERR_RATE;
  ring->config = c;
  ring->half = c.taps / 2;
  // The cutoff is a fraction of the input's Nyquist limit. When the rate goes down it follows the
  // output rate to keep out aliasing: 48000 to 44100 gives about 0.845.
  const double h = c.input_rate > c.output_rate ? 0.92 * c.output_rate / c.input_rate : 0.92;

  // Sizes are checked before multiplying so a huge configuration fails the
  // allocation instead of wrapping to a small one.
  const size_t taps = size_t(c.taps), phases = size_t(c.phases);
  float* filter = nullptr;
  if (phases <= SIZE_MAX / sizeof(float) / taps)
    filter = static_cast<float*>(std::malloc(taps * phases * sizeof(float)));
  if (!filter) return RAB_ERR_FILTER_ALLOC;
  design_filter(filter, c.taps, c.phases, ring->half, h);

  // Room for at least 40 ms above the target, plus the filter's span. With the default times at
  // 44100 Hz that is 12348 + 32 + 2 = 12382 frames.
  const double frames =
      std::floor(c.input_rate * std::max(c.capacity_ms, c.target_fill_ms + 40.0) / 1000.0) +
      double(c.taps) + 2.0;
  float* data = nullptr;
  const double limit = double(SIZE_MAX / sizeof(float) / 2);
  if (std::isfinite(frames) && frames >= double(c.taps) + 2.0 && frames < limit &&
      frames < 9.0e18)
    data = static_cast<float*>(std::calloc(size_t(frames) * size_t(c.channels), sizeof(float)));
  if (!data) {
    std::free(filter);
    std::memset(ring, 0, sizeof *ring);
    return RAB_ERR_RING_ALLOC;
  }
  ring->filter = filter;
  ring->ring = data;
  ring->capacity = s64(frames);
  ring->write_pos = 0;
  // The earliest position whose first tap is frame 0: 15 for 32 taps. Until the writes pass it,
  // the fill reads as zero.
  ring->read_pos = double(ring->half - 1);
  ring->step = c.input_rate / c.output_rate;
  return RAB_OK;
}

void rab_free(RabRing* ring) {
  if (!ring) return;
  std::free(ring->filter);
  std::free(ring->ring);
  ring->filter = nullptr;
  ring->ring = nullptr;
}

void rab_push(RabRing* ring, const s16* frames, int count) {
  if (!ring || !ring->ring || !frames || count <= 0) return;
  const int ch = ring->config.channels;
  const double full = double(ring->capacity - 1);
  for (int i = 0; i < count; ++i) {
    // When full, the read position skips one whole frame, so the newest sound is kept and the
    // fraction that picks the filter phase does not change.
    if (double(ring->write_pos) - ring->read_pos >= full) {
      ring->read_pos += 1.0;
      ring->stats.overflow_frames++;
    }
    float* slot = ring->ring + size_t(ring->write_pos % u64(ring->capacity)) * size_t(ch);
    for (int s = 0; s < ch; ++s) slot[s] = float(frames[size_t(i) * size_t(ch) + size_t(s)]) / 32768.0f;
    ring->write_pos++;
  }
  ring->stats.frames_pushed += u64(count);
}

double rab_fill_ms(const RabRing* ring) {
  if (!ring || !(ring->config.input_rate > 0.0)) return 0.0;
  return std::max(0.0, double(ring->write_pos) - ring->read_pos) * 1000.0 / ring->config.input_rate;
}

// The fill controller: smoothed relative error, optional integral with
// anti-windup, and an adjustment that is both limited and slewed so a
// correction never becomes an audible pitch jump.
static void steer(RabRing* r, double fill, int count) {
  const RabConfig& c = r->config;
  // Time covered by this pull, about 23.2 ms for 1024 frames at 44100 Hz, bounded so that an odd
  // request size cannot jolt the controller.
  const double dt = std::min(100.0, std::max(0.1, double(count) * 1000.0 / c.output_rate));
  double e = 0.0;
  if (!(fill > c.target_fill_ms - c.dead_band_ms && fill < c.target_fill_ms + c.dead_band_ms))
    e = (fill - c.target_fill_ms) / c.target_fill_ms;
  r->smoothed_error += dt / (dt + c.error_smoothing_ms) * (e - r->smoothed_error);
  const double u = r->integral + c.proportional_gain * r->smoothed_error;
  // While the output is past its limit and the error pushes it further, the integral is held; an
  // error of the other sign can still unwind it.
  const bool saturated = (u > c.max_adjust && r->smoothed_error >= 0.0) ||
                         (u < -c.max_adjust && r->smoothed_error <= 0.0);
  if (!saturated)
    r->integral = clampd(r->integral + c.integral_gain * (dt / 1000.0) * r->smoothed_error,
                         c.max_adjust);
  const double goal = clampd(u, c.max_adjust);
  // At the default 0.75 percent per second, reaching the 0.5 percent limit from zero takes about
  // 0.67 seconds.
  const double slew = (dt / 1000.0) * (c.slew_percent_per_sec / 100.0);
  r->adjust += std::min(slew, std::max(-slew, goal - r->adjust));
  // Too much fill gives a larger step, which uses up input faster. A lasting fill of 198 ms
  // against a 180 ms target is an error of 0.1, and a gain of 0.02 makes that 0.2 percent.
  r->step = (c.input_rate / c.output_rate) * (1.0 + r->adjust);
}

void rab_pull(RabRing* ring, s16* out, int count) {
  if (!ring || !out || count <= 0) return;
  RabRing& r = *ring;
  const int ch = r.config.channels;
  // rab_free keeps the config, so a freed ring still knows its channel count and can fill the
  // request with silence.
  if (!r.ring || !r.filter) {
    std::memset(out, 0, size_t(count) * size_t(ch) * sizeof(s16));
    return;
  }
  const double fill = rab_fill_ms(&r);
  r.stats.last_fill_ms = fill;
  // Pulling never clears this flag, so after an underrun sound returns once the filter has enough
  // frames, without waiting for the full target again.
  if (!r.started && fill >= r.config.target_fill_ms) r.started = 1;
  steer(&r, fill, count);
  r.stats.current_adjust = r.adjust;

  const int taps = r.config.taps, phases = r.config.phases, half = r.half;
  const s64 cap = r.capacity;
  const double ramp = 1.0 / (kFadeSeconds * r.config.output_rate);
  for (int i = 0; i < count; ++i) {
    const double fl = std::floor(r.read_pos);
    const s64 n = s64(fl);
    double goal = 0.0;
    // The taps span n - half + 1 to n + half, so the last must already be written and the first
    // must not be negative.
    if (r.started && double(n + half) < double(r.write_pos) && n - half >= -1) {
      // A fraction of 0.75 with 512 phases picks row 384.
      const int phase = std::min(int((r.read_pos - fl) * double(phases)), phases - 1);
      const float* row = r.filter + size_t(phase) * size_t(taps);
      const s64 first = n - half + 1;  // >= 0 by the check above
      for (int s = 0; s < ch; ++s) {
        float acc = 0.0f;
        s64 idx = first % cap;
        for (int j = 0; j < taps; ++j) {
          acc += row[j] * r.ring[size_t(idx) * size_t(ch) + size_t(s)];
          if (++idx == cap) idx = 0;
        }
        r.last_frame[s] = acc;
      }
      r.read_pos += r.step;
      goal = 1.0;
    } else if (r.started && double(n + half) >= double(r.write_pos)) {
      // The read position stays put here, so no input is skipped. Waiting for the first fill is
      // not counted as an underrun.
      r.stats.underrun_frames++;
    }
    // In an underrun the last frame is held while the gain falls to zero, which avoids a click. A
    // full ramp takes about 133 frames at 44100 Hz.
    if (r.gain < goal) r.gain = std::min(goal, r.gain + ramp);
    else if (r.gain > goal) r.gain = std::max(goal, r.gain - ramp);
    for (int s = 0; s < ch; ++s)
      out[size_t(i) * size_t(ch) + size_t(s)] = to_s16(r.gain * double(r.last_frame[s]) * 32768.0);
  }
  r.stats.frames_pulled += u64(count);
}

void rab_get_stats(const RabRing* ring, RabStats* out) {
  if (!ring || !out) return;
  std::memcpy(out, &ring->stats, sizeof *out);
}
