// The audio pump with the guest cycle counter set by the test: frames owed,
// remainder, the per-pump cap, fade-in, host volume, discard, resync, the
// legacy queue limit, pump modes, the mode switch and the statistics. The
// device is SDL's dummy driver, left paused so nothing drains it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/cycles.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/host_osd.h"
#include "frontend/sdl_audio.h"

namespace {

// These tests move the guest cycle counter by hand, run the pump, and check what it made and where
// the sound went: the ring, the SDL queue, the discard sink or nowhere. The pump, ring, SPU and
// trace are shared globals, so the fixture resets them before each fixture test, and a test that
// wants output opens a device itself. A first pump after a reset only records the cycle base,
// which is why most tests begin with a pump of zero cycles. Results are read back from the trace
// taps and events, the last rendered buffer and the pump's own state.
constexpr u32 kSpuBase = 0x1F801C00;
// 33868800 / 44100 = 768 guest cycles per audio frame, the factor used for the cycle counts in the
// tests below.
constexpr u64 kCyclesPerSecond = 33868800;

std::vector<AudioTraceEvent> events() {
  std::vector<AudioTraceEvent> ev(4096);
  // Shrinks the list to the number of events actually copied. It can come back empty, so callers
  // using back() must first have caused an event.
  ev.resize(size_t(audio_trace_events_get(ev.data(), u32(ev.size()))));
  return ev;
}

// Kinds are the trace's bare numbers. The tests expect kind 2 once for a pump that made frames,
// kind 4 for underruns or a starved queue, and kind 10 for a discarding pump.
int count_kind(int kind) {
  int n = 0;
  for (const AudioTraceEvent& e : events()) n += e.kind == kind;
  return n;
}

class AudioPump : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The legacy switch is cached until a reset, so it takes both this and the reset below to keep
    // an earlier test's mode from carrying over.
    unsetenv("TRELVAN_AUDIO_LEGACY");
    sdl_audio_pump_reset();
    spu_init();
    audio_trace_init();
    host_osd_reset();
    // A nonzero start matters: counted from a base of zero, 1000 cycles would already owe one
    // frame, so a first pump that makes none shows that the base came from the counter.
    psx_cycle_count = 1000;
  }
  void TearDown() override { sdl_audio_pump_reset(); }

  // CD input on at full volume: the SPU's output is the CD frames.
  static void cd_on(s16 value, int frames) {
    spu_write(kSpuBase + 0x180, 0x3FFF);
    spu_write(kSpuBase + 0x182, 0x3FFF);
    spu_write(kSpuBase + 0x1B0, 0x7FFF);
    spu_write(kSpuBase + 0x1B2, 0x7FFF);
    // Bit 15 turns the SPU on and bit 0 lets the CD input through; without them the pushed frames
    // would not be heard.
    spu_write(kSpuBase + 0x1AA, 0x8001);
    // Both channels carry one constant, so any output sample shows directly which gain was
    // applied. Push at least as many frames as the test will pump.
    std::vector<s16> cd(size_t(frames) * 2, value);
    spu_cd_audio_push(cd.data(), frames);
  }
  // Opens the dummy device paused, in ring mode with an active ring or in
  // queue mode.
  static void open_device(bool ring) {
    // With a callback SDL pulls from the ring; with a null callback the device takes queued bytes
    // instead, which is what legacy mode uses.
    PsxSdlAudioSpec want{44100, kPsxAudioFormatS16LE, 2, 1024, ring ? sdl_drc_callback : nullptr, nullptr};
    g_audio_pump.output = psx_sdl_audio_open(&want, nullptr);
    ASSERT_NE(g_audio_pump.output, 0u);
    if (ring) {
      RabConfig c;
      rab_config_defaults(&c);
      c.input_rate = c.output_rate = 44100;
      ASSERT_EQ(rab_init(&g_audio_ring, &c), RAB_OK);
      // Set only once the ring is initialised, because from here on the pump pushes into it.
      g_audio_pump.ring_active = 1;
    }
  }
  // One pump after `cycles` more guest cycles; returns the frames the SPU made.
  static u64 pump_after(u64 cycles, bool discard = false) {
    // Counts at the SPU tap, so frames that are later discarded or dropped for want of a device
    // still count as made.
    const u64 before = audio_trace_tap_total(AUDIO_TAP_SPU_OUT);
    psx_cycle_count += cycles;
    sdl_audio_pump(discard);
    return audio_trace_tap_total(AUDIO_TAP_SPU_OUT) - before;
  }
};

TEST_F(AudioPump, FramesOwedPerGuestCyclesWithTheRemainderKept) {
  struct Row {
    const char* name;
    u64 cycles;
    u64 frames;
    u64 remainder;
  };
  // 1535 cycles make one frame and keep 767. The cap is 2048 frames per pump: 2049 * 768 cycles
  // make 2048 and leave a remainder of 0, so the time beyond the cap is dropped, not paid back
  // later.
  const Row rows[] = {
      {"one frame short", 767, 0, 767},
      {"one frame", 768, 1, 0},
      {"just under two", 1535, 1, 767},
      {"two frames", 1536, 2, 0},
      {"last uncapped", 2048 * 768 + 767, 2048, 767},
      {"first capped", 2049 * 768, 2048, 0},
      {"ten seconds", 10 * kCyclesPerSecond, 2048, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh pump, or the previous row's remainder would add to its cycles.
    sdl_audio_pump_reset();
    audio_trace_init();
    EXPECT_EQ(pump_after(0), 0u);  // the first pump only sets the base
    EXPECT_EQ(g_audio_pump.cycle_base, psx_cycle_count);
    EXPECT_EQ(pump_after(row.cycles), row.frames);
    EXPECT_EQ(g_audio_pump.cycle_remainder, row.remainder);
    EXPECT_EQ(count_kind(2), row.frames ? 1 : 0);
    if (row.frames) {
      EXPECT_EQ(events().back().value, row.frames);
    }
  }
  // The kept remainder completes a frame with the next cycle.
  sdl_audio_pump_reset();
  pump_after(0);
  // 1535 cycles give one frame and keep 767; the single cycle of the next pump brings that to 768,
  // a second frame with nothing left over.
  EXPECT_EQ(pump_after(1535), 1u);
  EXPECT_EQ(pump_after(1), 1u);
  EXPECT_EQ(g_audio_pump.cycle_remainder, 0u);
}

TEST_F(AudioPump, ClosedOutputStillRendersAndDrops) {
  cd_on(1000, 2000);
  pump_after(0);
  // 735 frames is one guest video frame's worth of sound. With no device open the SPU must still
  // advance by all of it.
  EXPECT_EQ(pump_after(735 * 768), 735u);
  EXPECT_EQ(g_audio_ring.stats.frames_pushed, 0u);
  EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST_OUT), 0u);
  EXPECT_EQ(events().back().level, 0u);
}

TEST_F(AudioPump, FadeInRisesLinearlyAcrossPumps) {
  open_device(true);
  cd_on(10000, 8000);
  pump_after(0);
  pump_after(10 * 768);
  const s16 full = sdl_audio_buf[0];  // the level with no fade
  ASSERT_GT(full, 9000);
  // Started by hand after the full level is known, so the fade begins exactly at the first frame
  // of the next pump.
  g_audio_pump.fade_in_frames = kAudioFadeInFrames;
  u32 done = 0;
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(pump_after(735 * 768), 735u);
    for (int i = 0; i < 735; ++i) {
      // Unsigned on purpose to watch: once done + i passes the fade length this wraps to a huge
      // number, which the first test below catches, giving a gain of 1.
      const u32 left = kAudioFadeInFrames - done - u32(i);
      const float g = left > kAudioFadeInFrames || done + u32(i) >= kAudioFadeInFrames
                          ? 1.0f
                          : 1.0f - float(left) / float(kAudioFadeInFrames);
      // The comparison is exact, so the expected value must keep float arithmetic and the
      // truncating cast; doubles or rounding could differ by one.
      ASSERT_EQ(sdl_audio_buf[i * 2], s16(float(full) * g)) << i;
      ASSERT_EQ(sdl_audio_buf[i * 2 + 1], s16(float(full) * g)) << i;
    }
    if (p == 0) {
      EXPECT_EQ(sdl_audio_buf[0], 0);
      // A gain of 0.42 at frame 734 puts the fade's length near 1750 frames, so it crosses two
      // pump boundaries and ends within the third pump of 735.
      EXPECT_NEAR(double(sdl_audio_buf[734 * 2]) / full, 0.42, 0.01);
    }
    done += 735;
  }
  EXPECT_EQ(g_audio_pump.fade_in_frames, 0u);
  EXPECT_EQ(sdl_audio_buf[734 * 2], full);
  EXPECT_EQ(g_audio_ring.stats.frames_pushed, 10u + 3 * 735);
}

TEST_F(AudioPump, HostVolumeScalesWithTruncationTowardZero) {
  open_device(true);
  for (int volume : {100, 99, 50, 1, 0}) {
    SCOPED_TRACE(volume);
    // Both signs are needed: truncation toward zero and rounding down differ only for negative
    // samples.
    for (s16 cd : {s16(-3000), s16(3001)}) {
      spu_init();
      cd_on(cd, 100);
      host_volume_set(100);
      pump_after(0);
      pump_after(4 * 768);
      const s16 full = sdl_audio_buf[0];
      // The SPU is restarted and fed the same input again, so the second measurement differs from
      // the first only in host volume.
      spu_init();
      cd_on(cd, 100);
      host_volume_set(volume);
      pump_after(4 * 768);
      // 100 must leave samples untouched. Below that, a full level of -2999 at volume 50 would
      // give -1499, where rounding down would give -1500.
      const s16 want = volume > 99 ? full : s16(float(full) * (float(volume) / 100.0f));
      EXPECT_EQ(sdl_audio_buf[0], want);
      // Index 7 is the right channel of the fourth and last frame, so the scaling is checked to
      // the end of the buffer.
      EXPECT_EQ(sdl_audio_buf[7], want);
    }
  }
  // Odd negative samples at half volume: -3 becomes -1, never -2.
  EXPECT_EQ(s16(float(-3) * (50 / 100.0f)), -1);
}

TEST_F(AudioPump, VolumeSetAndAdjust) {
  struct Row {
    int start;
    int op;  // 0 set, 1 adjust
    int arg;
    int result;
    bool bar;
  };
  // Results stay within 0 to 100. The INT32_MAX and INT32_MIN rows check that the sum cannot
  // overflow before it is clamped: 50 + INT32_MAX does not fit in 32 bits. Only an adjustment
  // shows the volume bar; a plain set does not.
  const Row rows[] = {
      {98, 1, 5, 100, true}, {3, 1, -5, 0, true},    {50, 1, 5, 55, true},    {50, 1, INT32_MAX, 100, true},
      {50, 1, INT32_MIN, 0, true}, {50, 0, 150, 100, false}, {50, 0, -1, 0, false}, {50, 0, 100, 100, false},
      {50, 0, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.start << (row.op ? " adjust " : " set ") << row.arg);
    host_volume_set(row.start);
    // Cleared after the starting volume is set, so a bar seen below can come only from the row's
    // own operation.
    host_osd_reset();
    if (row.op) {
      EXPECT_EQ(host_volume_adjust(row.arg), row.result);
    } else {
      host_volume_set(row.arg);
    }
    EXPECT_EQ(host_volume_get(), row.result);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), row.bar ? 1 : 0);
  }
}

TEST_F(AudioPump, DiscardRendersIntoTheSinkOnly) {
  open_device(true);
  cd_on(1000, 5000);
  pump_after(0);
  // 3000 frames are owed, but the per-pump cap of 2048 holds for discarded sound too.
  EXPECT_EQ(pump_after(3000 * 768, true), 2048u);
  EXPECT_EQ(g_turbo_audio_sink_frames, 2048u);
  EXPECT_EQ(count_kind(10), 1);
  EXPECT_EQ(g_audio_ring.stats.frames_pushed, 0u);
  // Pump modes of the mid-frame hook: skip, discard, normal.
  g_audio_pump.mode = AUDIO_PUMP_SKIP;
  psx_cycle_count += 768 * 5;
  sdl_audio_pump_midframe();
  // Skipping leaves the base where it was, five frames behind the counter, so that time stays owed
  // to the next pump.
  EXPECT_EQ(g_audio_pump.cycle_base, psx_cycle_count - 768 * 5);
  g_audio_pump.mode = AUDIO_PUMP_DISCARD;
  sdl_audio_pump_midframe();
  // 2048 from before plus the five frames left owed by the skipped pump.
  EXPECT_EQ(g_turbo_audio_sink_frames, 2053u);
  g_audio_pump.mode = AUDIO_PUMP_NORMAL;
  psx_cycle_count += 768 * 7;
  sdl_audio_pump_midframe();
  // Just the seven new frames reach the ring; the five skipped ones were already used up by the
  // discard.
  EXPECT_EQ(g_audio_ring.stats.frames_pushed, 7u);
}

TEST_F(AudioPump, ResyncRestartsTheCountAndRebaselinesUnderruns) {
  open_device(true);
  pump_after(0);
  // Leaves a remainder of 100 cycles, so the check after the resync proves that it was cleared.
  pump_after(100);
  g_audio_pump.resync_request = 1;
  EXPECT_EQ(pump_after(5 * kCyclesPerSecond), 0u);  // time before a load is not owed
  EXPECT_EQ(g_audio_pump.cycle_base, psx_cycle_count);
  EXPECT_EQ(g_audio_pump.cycle_remainder, 0u);
  EXPECT_EQ(g_audio_unmute_resync, 1u);
  // Stands for underruns counted around the load. The next pump takes 500 as its new baseline and
  // reports none of them.
  g_audio_ring.stats.underrun_frames = 500;
  EXPECT_EQ(pump_after(768), 1u);
  EXPECT_EQ(g_audio_unmute_resync, 0u);
  EXPECT_EQ(g_audio_pump.last_ring_underruns, 500u);
  EXPECT_EQ(count_kind(4), 0);
  // 30 above the baseline of 500, so the event must carry 30, not 530.
  g_audio_ring.stats.underrun_frames = 530;
  pump_after(768);
  ASSERT_EQ(count_kind(4), 1);
  for (const AudioTraceEvent& e : events())
    if (e.kind == 4) {
      EXPECT_EQ(e.value, 30u);
      EXPECT_EQ(e.level, 1u);
    }
}

// A pause ends with the output filled to its working level with silence,
// so play resumes without the stutter of a drained ring; a fuller output is
// left as it is, and the sound fades in.
TEST_F(AudioPump, AfterAPauseTheOutputIsRefilledBeforePlay) {
  // At 44100 Hz, 4 bytes per stereo frame make 176.4 bytes per millisecond. 17640 bytes is half
  // the legacy limit of 35280, which comes to 100 ms.
  constexpr double kRingTargetMs = 180.0, kQueueHalfMs = 17640.0 / 176.4;
  struct Row {
    const char* name;
    bool legacy;
    bool open;
    double fill_ms;  // what the output holds when the pause ends
  } rows[] = {
      {"ring drained", false, true, 0.0},
      {"ring half full", false, true, 90.0},
      {"ring just below its target", false, true, 179.0},
      {"ring at its target", false, true, 180.5},
      {"ring above its target", false, true, 250.0},
      {"queue drained", true, true, 0.0},
      {"queue just below half its limit", true, true, 99.0},
      {"queue fuller than half its limit", true, true, 170.0},
      {"no device", false, false, 0.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.legacy)
      setenv("TRELVAN_AUDIO_LEGACY", "1", 1);
    else
      unsetenv("TRELVAN_AUDIO_LEGACY");
    // Makes the pump read the switch set just above again and drops the previous row's state.
    sdl_audio_pump_reset();
    if (r.open) open_device(!r.legacy);
    // 44.1 frames per millisecond, rounded to whole frames, two samples each: 90 ms is 3969
    // frames.
    const std::vector<s16> held(size_t(r.fill_ms * 44.1 + 0.5) * 2, 0);
    if (r.legacy && r.open) {
      ASSERT_EQ(psx_sdl_audio_queue(g_audio_pump.output, held.data(), u32(held.size() * 2)), 0);
    } else if (r.open) {
      rab_push(&g_audio_ring, held.data(), int(held.size() / 2));
    }
    const auto fill = [&r] { return r.legacy ? psx_sdl_audio_queued_size() / 176.4 : rab_fill_ms(&g_audio_ring); };
    // Measured, not taken from the row: the ring's read position starts at frame 15, so the fill
    // reads about 0.34 ms less than was pushed. 180.5 ms pushed reads about 180.16, still at the
    // target.
    const double before = fill();
    g_audio_unmute_resync = 0;
    sdl_audio_refill_after_pause();
    const double target = !r.open ? 0.0 : r.legacy ? kQueueHalfMs : kRingTargetMs;
    // The larger of the two: the refill only adds silence up to the target and never shortens a
    // fuller output.
    EXPECT_NEAR(fill(), std::max(before, target), 0.05);
    EXPECT_EQ(g_audio_pump.fade_in_frames, r.open ? kAudioFadeInFrames : 0u);
    EXPECT_EQ(g_audio_unmute_resync, r.open && !r.legacy ? 1u : 0u) << "the pause's underruns are not counted";
  }
  unsetenv("TRELVAN_AUDIO_LEGACY");
}

TEST_F(AudioPump, StatisticsInRingModeAndClosed) {
  // Starting values that cannot be right answers, so an output left unwritten shows up in the
  // checks.
  double fill = -1, target = -1, adj = -1;
  u64 under = 9, over = 9;
  int legacy = -1;
  u32 rate = 0;
  // Returns 0 with no device open, yet still fills in the outputs; null pointers are accepted as
  // well.
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adj, &legacy, &rate), 0);
  EXPECT_EQ(fill, 0.0);
  EXPECT_EQ(target, 0.0);
  EXPECT_EQ(under, 0u);
  EXPECT_EQ(legacy, 0);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  open_device(true);
  // Written straight into the ring's statistics: the paused device never calls back, so nothing
  // overwrites them before they are read.
  g_audio_ring.stats.underrun_frames = 7;
  g_audio_ring.stats.overflow_frames = 3;
  g_audio_ring.stats.last_fill_ms = 12.5;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adj, &legacy, &rate), 1);
  EXPECT_EQ(fill, 12.5);
  EXPECT_EQ(target, 180.0);
  EXPECT_EQ(under, 7u);
  EXPECT_EQ(over, 3u);
}

// The playback device going away mid-run: the default device is opened in
// its place at the session's rate, and the player is told; another device's
// removal, a capture device's, or one while none is open changes nothing.
TEST_F(AudioPump, ARemovedPlaybackDeviceIsReopenedAndSaid) {
  EXPECT_EQ(sdl_audio_output_device_removed(0, 0), 0) << "none open";
  // 48000 differs from the usual 44100, so the reopened device shows whether the session's rate
  // was kept.
  const u32 first = sdl_audio_output_start(48000);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(sdl_audio_output_device_removed(first + 1, 0), 0) << "another device";
  EXPECT_EQ(sdl_audio_output_device_removed(first, 1), 0) << "a capture device with the same number";
  EXPECT_EQ(g_audio_pump.output, first);
  EXPECT_STREQ(host_osd_message_text(nullptr), "");

  EXPECT_EQ(sdl_audio_output_device_removed(first, 0), 1);
  EXPECT_NE(g_audio_pump.output, 0u);
  EXPECT_EQ(g_audio_pump.output, psx_sdl_audio_device());
  EXPECT_EQ(g_audio_pump.ring_active, 1);
  EXPECT_EQ(g_audio_host_rate, 48000u) << "the session's rate again";
  EXPECT_STREQ(host_osd_message_text(nullptr), "Sound device removed: playing on the default device");
  // The replacement may be given the old number. Then the repeated event names the current device
  // and reopens it again; otherwise it is ignored.
  EXPECT_EQ(sdl_audio_output_device_removed(first, 0), first == g_audio_pump.output ? 1 : 0)
      << "the event of the old device, twice";

  // No device can be opened any more: said, and the pump renders and drops.
  host_osd_reset();
  // SDL reads the driver name when its audio subsystem starts, so it must be shut down for the bad
  // name to take effect.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_EQ(sdl_audio_output_device_removed(g_audio_pump.output, 0), -1);
  EXPECT_EQ(g_audio_pump.output, 0u);
  EXPECT_STREQ(host_osd_message_text(nullptr), "Sound device removed: no other sound device could be opened");
  EXPECT_EQ(sdl_audio_output_device_removed(0, 0), 0);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(AudioMode, LegacySwitchValues) {
  struct Row {
    const char* value;
    bool legacy;
  };
  // The first character decides: unset, empty or a leading 0 means off, so "0yes" is off while a
  // single space is on.
  const Row rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false},
                      {"1", true},      {"yes", true}, {" ", true}};
  for (const Row& row : rows) EXPECT_EQ(audio_legacy_mode_of(row.value), row.legacy) << (row.value ? row.value : "unset");
  // Read once and cached until a reset.
  sdl_audio_pump_reset();
  setenv("TRELVAN_AUDIO_LEGACY", "1", 1);
  EXPECT_TRUE(audio_legacy_mode());
  setenv("TRELVAN_AUDIO_LEGACY", "0", 1);
  EXPECT_TRUE(audio_legacy_mode());
  sdl_audio_pump_reset();
  EXPECT_FALSE(audio_legacy_mode());
  unsetenv("TRELVAN_AUDIO_LEGACY");
}

TEST_F(AudioPump, LegacyQueueLimitSkipsOutputButTheSpuAdvances) {
  setenv("TRELVAN_AUDIO_LEGACY", "1", 1);
  // The fixture's reset ran before the variable was set; this one makes sure the new value is the
  // one read.
  sdl_audio_pump_reset();
  ASSERT_TRUE(audio_legacy_mode());
  open_device(false);
  struct Row {
    u32 queued;
    bool output;
  };
  // The limit is inclusive: 35280 bytes (200 ms) queued still takes output, and one byte more
  // skips it.
  const Row rows[] = {{35280, true}, {35281, false}, {40000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.queued);
    psx_sdl_audio_clear();
    std::vector<u8> bytes(row.queued, 0);
    ASSERT_EQ(psx_sdl_audio_queue(g_audio_pump.output, bytes.data(), row.queued), 0);
    ASSERT_EQ(psx_sdl_audio_queued_size(), row.queued);
    audio_trace_init();
    pump_after(0);
    EXPECT_EQ(pump_after(735 * 768), 735u);  // the SPU advanced either way
    // 735 frames of 4 bytes add 2940 bytes, or nothing when the queue was over its limit.
    EXPECT_EQ(psx_sdl_audio_queued_size(), row.queued + (row.output ? 735u * 4 : 0u));
    EXPECT_EQ(count_kind(3), row.output ? 0 : 2);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST_OUT), row.output ? 735u : 0u);
  }
  // A drained queue after output counts a starve.
  psx_sdl_audio_clear();
  audio_trace_init();
  pump_after(768);
  EXPECT_EQ(g_audio_pump.legacy_starve_count, 1u);
  EXPECT_EQ(count_kind(4), 1);
  u64 under = 0;
  int legacy = 0;
  EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, &under, nullptr, nullptr, &legacy, nullptr), 1);
  // In legacy mode the underrun figure reports the starve count, since no ring is in use.
  EXPECT_EQ(under, 1u);
  EXPECT_EQ(legacy, 1);
  // A resync in legacy mode empties the queue.
  g_audio_pump.resync_request = 1;
  pump_after(768);
  // The frame queued by the previous pump is thrown away, and the 768 cycles before the resync add
  // no new one.
  EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
  unsetenv("TRELVAN_AUDIO_LEGACY");
}

}  // namespace
