// The resampler ring alone: configuration refusals, capacity, pre-buffer,
// overflow, the fill controller's dead band, limit and slew, underrun fades,
// and resampling quality on sox tones checked by a least-squares sine fit.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "audio_test_tools.h"
#include "frontend/audio_ring.h"
#include "support/test_paths.h"

namespace {

RabConfig config44(double in = 44100.0, double out = 44100.0) {
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = in;
  c.output_rate = out;
  return c;
}

struct Ring {
  RabRing r{};
  explicit Ring(const RabConfig& c) { EXPECT_EQ(rab_init(&r, &c), RAB_OK); }
  ~Ring() { rab_free(&r); }
  void push_dc(int frames, s16 v) {
    std::vector<s16> buf(size_t(frames) * 2, v);
    rab_push(&r, buf.data(), frames);
  }
  std::vector<s16> pull(int frames) {
    std::vector<s16> out(size_t(frames) * 2, 0x5555);
    rab_pull(&r, out.data(), frames);
    return out;
  }
  // Tops the ring up to fill_ms (equal rates) without pulling.
  void fill_to(double fill_ms) {
    while (rab_fill_ms(&r) < fill_ms - 1e-9) push_dc(1, 1000);
  }
};

TEST(AudioRing, DefaultsAndCarriedValues) {
  RabConfig c;
  rab_config_defaults(&c);
  EXPECT_EQ(c.channels, 2);
  EXPECT_EQ(c.input_rate, 48000.0);
  EXPECT_EQ(c.output_rate, 48000.0);
  EXPECT_EQ(c.taps, 32);
  EXPECT_EQ(c.phases, 512);
  EXPECT_EQ(c.target_fill_ms, 180.0);
  EXPECT_EQ(c.capacity_ms, 280.0);
  EXPECT_EQ(c.proportional_gain, 0.02);
  EXPECT_EQ(c.integral_gain, 0.0);
  EXPECT_EQ(c.max_adjust, 0.005);
  EXPECT_EQ(c.error_smoothing_ms, 75.0);
  EXPECT_EQ(c.slew_percent_per_sec, 0.75);
  EXPECT_EQ(c.dead_band_ms, 1.0);
  EXPECT_EQ(c.carried_low_ms, 12.0);
  EXPECT_EQ(c.carried_high_ms, 235.0);
}

TEST(AudioRing, InitRefusesBadConfigurationsAndLeavesNothingAllocated) {
  struct Row {
    const char* name;
    void (*edit)(RabConfig&);
    int expect;
  };
  const Row rows[] = {
      {"defaults", [](RabConfig&) {}, RAB_OK},
      {"channels 1", [](RabConfig& c) { c.channels = 1; }, RAB_OK},
      {"channels 0", [](RabConfig& c) { c.channels = 0; }, RAB_ERR_CHANNELS},
      {"channels 3", [](RabConfig& c) { c.channels = 3; }, RAB_ERR_CHANNELS},
      {"taps 4", [](RabConfig& c) { c.taps = 4; }, RAB_OK},
      {"taps 3", [](RabConfig& c) { c.taps = 3; }, RAB_ERR_TAPS},
      {"taps 2", [](RabConfig& c) { c.taps = 2; }, RAB_ERR_TAPS},
      {"taps 31", [](RabConfig& c) { c.taps = 31; }, RAB_ERR_TAPS},
      {"taps -32", [](RabConfig& c) { c.taps = -32; }, RAB_ERR_TAPS},
      {"phases 16", [](RabConfig& c) { c.phases = 16; }, RAB_OK},
      {"phases 15", [](RabConfig& c) { c.phases = 15; }, RAB_ERR_PHASES},
      {"phases 8", [](RabConfig& c) { c.phases = 8; }, RAB_ERR_PHASES},
      {"input 0", [](RabConfig& c) { c.input_rate = 0; }, RAB_ERR_RATE},
      {"input -1", [](RabConfig& c) { c.input_rate = -1; }, RAB_ERR_RATE},
      {"input NaN", [](RabConfig& c) { c.input_rate = NAN; }, RAB_ERR_RATE},
      {"output 0", [](RabConfig& c) { c.output_rate = 0; }, RAB_ERR_RATE},
      {"output tiny", [](RabConfig& c) { c.output_rate = DBL_MIN; }, RAB_OK},
      {"filter too large", [](RabConfig& c) { c.taps = INT_MAX - 1, c.phases = INT_MAX; }, RAB_ERR_FILTER_ALLOC},
      {"ring too large", [](RabConfig& c) { c.capacity_ms = 1e300; }, RAB_ERR_RING_ALLOC},
      {"ring size NaN", [](RabConfig& c) { c.capacity_ms = NAN, c.target_fill_ms = NAN; }, RAB_ERR_RING_ALLOC},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RabConfig c = config44();
    row.edit(c);
    RabRing r;
    std::memset(&r, 0xAB, sizeof r);
    EXPECT_EQ(rab_init(&r, &c), row.expect);
    if (row.expect != RAB_OK) {
      EXPECT_EQ(r.filter, nullptr);
      EXPECT_EQ(r.ring, nullptr);
    }
    rab_free(&r);
    EXPECT_EQ(r.filter, nullptr);
  }
  RabRing r;
  RabConfig c = config44();
  EXPECT_EQ(rab_init(nullptr, &c), RAB_ERR_NULL);
  EXPECT_EQ(rab_init(&r, nullptr), RAB_ERR_NULL);
  rab_free(nullptr);
}

TEST(AudioRing, InitialStateCapacityAndNormalisedFilter) {
  Ring ring(config44());
  const RabRing& r = ring.r;
  EXPECT_EQ(r.capacity, 12382);  // floor(44100 x 280 / 1000) + 32 + 2
  EXPECT_EQ(r.half, 16);
  EXPECT_EQ(r.read_pos, 15.0);
  EXPECT_EQ(r.write_pos, 0u);
  EXPECT_EQ(r.step, 1.0);
  EXPECT_EQ(r.gain, 0.0);
  EXPECT_EQ(r.started, 0);
  // A short target still leaves 40 ms of head room above it.
  RabConfig c = config44();
  c.capacity_ms = 10.0;
  c.target_fill_ms = 100.0;
  Ring small(c);
  EXPECT_EQ(small.r.capacity, 6174 + 34);
  for (int p : {0, 1, 255, 511}) {
    double sum = 0;
    for (int j = 0; j < 32; ++j) sum += r.filter[p * 32 + j];
    EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
  }
}

TEST(AudioRing, PullBeforeThePreBufferIsSilentAndNoUnderrun) {
  Ring ring(config44());
  ring.push_dc(7000, 12000);  // about 158 ms
  const std::vector<s16> out = ring.pull(512);
  for (s16 s : out) ASSERT_EQ(s, 0);
  RabStats st;
  rab_get_stats(&ring.r, &st);
  EXPECT_EQ(st.underrun_frames, 0u);
  EXPECT_EQ(st.frames_pulled, 512u);
  EXPECT_EQ(st.frames_pushed, 7000u);
  EXPECT_EQ(ring.r.started, 0);
  EXPECT_EQ(ring.r.read_pos, 15.0);  // nothing consumed while waiting
}

TEST(AudioRing, PushingPastCapacityDropsTheOldestFrames) {
  Ring ring(config44());
  const s64 cap = ring.r.capacity;
  // Frames numbered by their value: the oldest ones must be the ones lost.
  std::vector<s16> frames;
  for (s64 i = 0; i < cap + 100; ++i) {
    frames.push_back(s16(i % 30000));
    frames.push_back(s16(i % 30000));
  }
  rab_push(&ring.r, frames.data(), int(cap + 100));
  RabStats st;
  rab_get_stats(&ring.r, &st);
  // The first drop happens once write - read (15 at the start) reaches cap - 1.
  EXPECT_EQ(st.overflow_frames, 86u);
  EXPECT_EQ(double(ring.r.write_pos) - ring.r.read_pos, double(cap - 1));
  EXPECT_EQ(st.frames_pushed, u64(cap + 100));
  // The newest frame is still stored where it was written.
  const s64 last = cap + 99;
  EXPECT_FLOAT_EQ(ring.r.ring[(last % cap) * 2], float(last % 30000) / 32768.0f);
}

TEST(AudioRing, DeadBandKeepsTheAdjustmentAtZero) {
  struct Row {
    double fill_ms;
    bool moves;
  };
  // Dead band 1 ms around 180, both ends exclusive. At 1000 Hz one frame is
  // one millisecond, so the fills are exact.
  const Row rows[] = {{180.0, false}, {179.5, false}, {180.5, false}, {181.0, true}, {179.0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fill_ms);
    Ring ring(config44(1000.0, 1000.0));
    ring.push_dc(200, 1000);
    ring.r.read_pos = double(ring.r.write_pos) - row.fill_ms;
    ring.r.started = 1;
    for (int i = 0; i < 50; ++i) {
      ring.pull(1);
      ring.push_dc(1, 1000);  // equal rates: the fill seen by each pull stays put
    }
    if (!row.moves) {
      EXPECT_EQ(ring.r.stats.last_fill_ms, row.fill_ms);
    }
    EXPECT_EQ(ring.r.step, 1.0 + ring.r.adjust);
    if (row.moves) {
      EXPECT_NE(ring.r.adjust, 0.0);
      EXPECT_NE(ring.r.smoothed_error, 0.0);
    } else {
      EXPECT_EQ(ring.r.adjust, 0.0);
      EXPECT_EQ(ring.r.smoothed_error, 0.0);
    }
  }
}

TEST(AudioRing, SteadyHighFillSettlesSlewedAndLimited) {
  struct Row {
    double above;   // fraction above the 180 ms target
    double settle;  // adjustment asked for, after the limit
  };
  const Row rows[] = {{0.10, 0.002}, {0.50, 0.005}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.above);
    Ring ring(config44());
    const double fill = 180.0 * (1.0 + row.above);
    ring.fill_to(fill);
    double prev = 0.0;
    const double max_step = 0.01 * 0.0075;  // 10 ms pulls at 0.75 % per second
    for (int i = 0; i < 600; ++i) {  // six seconds
      ring.pull(441);
      ring.fill_to(fill);
      EXPECT_LE(std::fabs(ring.r.adjust - prev), max_step + 1e-12);
      EXPECT_LE(ring.r.adjust, 0.005);
      prev = ring.r.adjust;
      if (i == 99) {
        EXPECT_LE(ring.r.adjust, 0.0075 + 1e-12);  // after one second
      }
      EXPECT_EQ(ring.r.step, 1.0 + ring.r.adjust);
    }
    EXPECT_NEAR(ring.r.adjust, row.settle, 2e-5);
    RabStats st;
    rab_get_stats(&ring.r, &st);
    EXPECT_EQ(st.current_adjust, ring.r.adjust);
    EXPECT_NEAR(st.last_fill_ms, fill, 0.05);
  }
}

TEST(AudioRing, UnderrunFadesOutAndRampsBackInOver3ms) {
  Ring ring(config44());
  ring.push_dc(8000, 16384);
  ring.pull(7000);  // started, mostly drained
  ring.pull(2000);  // runs dry and fades to silence
  RabStats st;
  rab_get_stats(&ring.r, &st);
  EXPECT_GT(st.underrun_frames, 0u);
  EXPECT_EQ(ring.r.gain, 0.0);
  EXPECT_EQ(ring.r.started, 1);  // never back to the pre-buffer state
  const u64 before = st.underrun_frames;
  ring.push_dc(2000, 16384);
  const std::vector<s16> out = ring.pull(200);
  rab_get_stats(&ring.r, &st);
  EXPECT_EQ(st.underrun_frames, before);
  // 3 ms at 44100 Hz: 132.3 frames of ramp; frame 132 is the first at full level.
  for (int i = 0; i < 132; ++i) {
    const double g = (i + 1) / 132.3;
    ASSERT_NEAR(out[size_t(i) * 2], g * 16384.0, 1.0) << i;
    ASSERT_LT(out[size_t(i) * 2], 16384) << i;
  }
  EXPECT_EQ(out[132 * 2], 16384);
  EXPECT_EQ(out[199 * 2 + 1], 16384);
}

TEST(AudioRing, OutputIsClampedToSixteenBits) {
  Ring ring(config44());
  ring.r.started = 1;
  ring.r.last_frame[0] = 2.0f;
  ring.r.last_frame[1] = -2.0f;
  // Empty ring: the last frame is held while the gain steps down to exactly 1.
  ring.r.gain = 1.0 + 1.0 / (0.003 * 44100.0);
  const std::vector<s16> out = ring.pull(1);
  EXPECT_EQ(ring.r.gain, 1.0);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(ring.r.stats.underrun_frames, 1u);
}

// A settled ring fed a sox sine at 44100 Hz and pulled at 48000 Hz: the
// residual of a least-squares sine fit shows the resampler's own noise.
TEST(AudioRing, ResamplingQualityOnSoxTones) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Row {
    int hz;
    double min_db;
  };
  const Row rows[] = {{1000, 70.0}, {10000, 55.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hz);
    const std::vector<s16> tone = audio_test::sox_tone(dir.path(), row.hz, 2.0);
    ASSERT_EQ(tone.size(), 88200u * 2);
    Ring ring(config44(44100.0, 48000.0));
    // Pre-fill to the target, then push exactly what each pull consumes, so
    // every pull sees the same fill and the ratio stays exact.
    size_t pos = 0;
    const int prefill = 7938 + 15;
    rab_push(&ring.r, tone.data(), prefill);
    pos += prefill;
    std::vector<s16> out;
    while (pos + 441 <= tone.size() / 2) {
      const std::vector<s16> part = ring.pull(480);
      out.insert(out.end(), part.begin(), part.end());
      rab_push(&ring.r, tone.data() + pos * 2, 441);
      pos += 441;
    }
    EXPECT_EQ(ring.r.adjust, 0.0);
    // Skip the start-up ramp; one second of settled output.
    ASSERT_GE(out.size(), size_t(24000 + 48000) * 2);
    const std::filesystem::path raw = dir.path() / "out.raw";
    audio_test::write_raw(raw, out.data() + 24000 * 2, 48000 * 2);
    const std::filesystem::path log = dir.path() / "fit.txt";
    ASSERT_EQ(audio_test::run({SKARVEL_PYTHON3, test_paths::source_dir() + "/frontend/sine_fit.py",
                               raw.string(), "48000"},
                              log),
              0)
        << test_files::read_text(log);
    std::istringstream in(test_files::read_text(log));
    double f = 0, db = 0;
    in >> f >> db;
    EXPECT_NEAR(f, row.hz, row.hz * 1e-4);
    EXPECT_GE(db, row.min_db);
    std::printf("%d Hz: residual %.1f dB below the tone\n", row.hz, db);
  }
}

}  // namespace
