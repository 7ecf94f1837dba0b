// Resampler ring between the guest's 44.1 kHz audio and the audio device:
// a polyphase windowed-sinc resampler whose ratio a small controller steers
// by up to half a percent so the buffered audio stays near a target latency.
// Knows nothing of SDL or the SPU; the caller serialises push and pull.
#pragma once
#include <cstddef>

#include "core/psx_types.h"

struct RabConfig {
  s32 channels;                // 1 or 2
  double input_rate;              // frames per second pushed
  double output_rate;             // frames per second pulled
  s32 taps;                    // filter length, even, at least 4
  s32 phases;                  // filter phases, at least 16
  double target_fill_ms;          // controller aim; also the pre-buffer before output starts
  double capacity_ms;             // ring size (at least target + 40 ms)
  double proportional_gain;       // adjustment per unit of relative fill error
  double integral_gain;           // per second per unit of error
  double max_adjust;              // limit of the ratio adjustment (0.005 = 0.5 %)
  double error_smoothing_ms;      // time constant of the error filter
  double slew_percent_per_sec;    // fastest change of the adjustment
  double dead_band_ms;            // fill error inside +-this counts as 0
  // Carried for the record's other users; the ring itself never reads them.
  double carried_low_ms;          // 12.0
  double carried_high_ms;         // 235.0
};
static_assert(sizeof(RabConfig) == 112);
static_assert(offsetof(RabConfig, taps) == 24 && offsetof(RabConfig, target_fill_ms) == 32);
static_assert(offsetof(RabConfig, carried_high_ms) == 104);

struct RabStats {
  u64 frames_pushed;
  u64 frames_pulled;
  u64 underrun_frames;
  u64 overflow_frames;
  double last_fill_ms;     // measured at the last pull
  double current_adjust;
};
static_assert(sizeof(RabStats) == 48);
static_assert(offsetof(RabStats, last_fill_ms) == 32 && offsetof(RabStats, current_adjust) == 40);

struct RabRing {
  RabConfig config;
  s32 half;              // taps / 2
  float* filter;           // phases rows of taps coefficients (owned)
  float* ring;             // capacity x channels samples (owned)
  s64 capacity;          // frames
  u64 write_pos;         // frames ever written
  double read_pos;          // absolute, fractional, in input frames
  double step;              // input frames per output frame
  double smoothed_error;
  double adjust;            // current ratio adjustment
  double integral;
  double gain;              // output gain 0..1
  s32 started;
  float last_frame[2];
  RabStats stats;
};

enum RabError {
  RAB_OK = 0,
  RAB_ERR_NULL = 1,
  RAB_ERR_CHANNELS = 2,
  RAB_ERR_TAPS = 3,
  RAB_ERR_PHASES = 4,
  RAB_ERR_RATE = 5,
  RAB_ERR_FILTER_ALLOC = 6,
  RAB_ERR_RING_ALLOC = 7,
};

PSX_EXPORT void rab_config_defaults(RabConfig* out);
// Zeroes the state, then builds the filter and the ring; on failure nothing
// stays allocated. Returns a RabError.
PSX_EXPORT int rab_init(RabRing* ring, const RabConfig* config);
PSX_EXPORT void rab_free(RabRing* ring);
// Appends count interleaved frames; past capacity the oldest are dropped.
PSX_EXPORT void rab_push(RabRing* ring, const s16* frames, int count);
// Produces count interleaved frames at the output rate. Allocates nothing.
PSX_EXPORT void rab_pull(RabRing* ring, s16* out, int count);
PSX_EXPORT double rab_fill_ms(const RabRing* ring);
PSX_EXPORT void rab_get_stats(const RabRing* ring, RabStats* out);
