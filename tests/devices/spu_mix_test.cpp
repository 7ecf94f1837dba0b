// The SPU mixer's disabled and silent paths, reverb write protection, CD
// input ring limits and the audio trace taps and event ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "spu_test_support.h"

using namespace spu_test;

namespace {

class SpuMix : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_init();
    audio_trace_init();
  }
};

TEST_F(SpuMix, DisabledSpuFreezesWhileCdFramesAccumulateAndDrop) {
  int n[28] = {};
  n[0] = 5;
  upload(0x1000, block(0x00, 0, n));
  wv(0, SPU_V_VOL_LEFT, 0x3FFF);
  wv(0, SPU_V_PITCH, 0x1000);
  wv(0, SPU_V_START, 0x1000 >> 3);
  wv(0, SPU_V_VOL_RIGHT, 0x8000 | 0x0010);  // a sweep that would move
  w(kMainVolL, 0x8000 | 0x0010);
  w(kKonLo, 1);
  w(kSpuCnt, 0x0001 | 0x0080 | 0x3C00);  // CD, reverb writes, noise: but bit 15 clear
  g_spu.noise_timer = 1;
  const std::vector<s16> cd(size_t(SPU_CD_RING_FRAMES) * 2, 100);
  spu_cd_audio_push(cd.data(), int(SPU_CD_RING_FRAMES - 1));  // one short of full
  const std::vector<u8> ram_before(spu_ram, spu_ram + SPU_RAM_BYTES);
  std::vector<u8> before(SPU_SNAPSHOT_BYTES), after(SPU_SNAPSHOT_BYTES);
  spu_snapshot_write(before.data());
  const std::vector<s16> out = render(300);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](s16 x) { return x == 0; }));
  spu_snapshot_write(after.data());
  EXPECT_EQ(after, before) << "voices, sweeps, noise, capture and reverb did not advance";
  EXPECT_TRUE(std::equal(ram_before.begin(), ram_before.end(), spu_ram));
  SpuDebugInfo d;
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_fill, SPU_CD_RING_FRAMES - 1);
  EXPECT_EQ(d.cd_dropped, 0u);
  spu_cd_audio_push(cd.data(), 1);  // exactly full
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_fill, SPU_CD_RING_FRAMES);
  EXPECT_EQ(d.cd_dropped, 0u);
  spu_cd_audio_push(cd.data(), 5);  // the oldest five go
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_fill, SPU_CD_RING_FRAMES);
  EXPECT_EQ(d.cd_dropped, 5u);
  EXPECT_EQ(d.cd_pushed, u64(SPU_CD_RING_FRAMES) + 5);
  EXPECT_EQ(d.frames_rendered, 300u);
}

TEST_F(SpuMix, OversizedCdPushKeepsTheNewestFramesInOrder) {
  std::vector<s16> frames((SPU_CD_RING_FRAMES + 10) * 2);
  for (size_t i = 0; i < frames.size() / 2; ++i) frames[2 * i] = frames[2 * i + 1] = s16(i & 0x7FFF);
  spu_cd_audio_push(frames.data(), int(frames.size() / 2));
  SpuDebugInfo d;
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_fill, SPU_CD_RING_FRAMES);
  EXPECT_EQ(d.cd_dropped, 10u);
  EXPECT_EQ(d.cd_pushed, u64(SPU_CD_RING_FRAMES));
  EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_CD_IN), u64(SPU_CD_RING_FRAMES));
  AudioTraceEvent e{};
  audio_trace_events_get(&e, 1);
  EXPECT_EQ(e.kind, 7);
  EXPECT_EQ(e.level, SPU_CD_RING_FRAMES);
  // Captured raw into 0x000 even though CD audio is not heard (bit 0 clear).
  w(kSpuCnt, 0x8000);
  const std::vector<s16> out = render(2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(spu_ram[0] | (spu_ram[1] << 8), 10);
  EXPECT_EQ(spu_ram[2] | (spu_ram[3] << 8), 11);
  spu_cd_audio_push(nullptr, 5);
  spu_cd_audio_push(frames.data(), 0);
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_fill, SPU_CD_RING_FRAMES - 2);
  spu_cd_audio_reset();
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_fill, 0u);
  EXPECT_EQ(d.cd_dropped, 0u);
}

TEST_F(SpuMix, EmptyCdRingCountsOnlyAfterPushesWithCdOn) {
  w(kSpuCnt, 0x8001);
  render(10);
  SpuDebugInfo d;
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_empty, 0u) << "nothing was ever pushed";
  const s16 f[2] = {1, 1};
  spu_cd_audio_push(f, 1);
  render(10);
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_empty, 9u);
}

// Reverb reading a prepared work area: with bit 7 clear the area stays as
// it was, but the reverb output is still heard.
TEST_F(SpuMix, ReverbWithoutWriteEnableStillSounds) {
  for (int write_enable = 0; write_enable < 2; ++write_enable) {
    SetUp();
    w(kMBase, 0xE000);  // base 0x70000
    for (u32 a = 0x70000; a < SPU_RAM_BYTES; a += 2) {
      spu_ram[a] = 0x00;
      spu_ram[a + 1] = 0x10;  // 0x1000 everywhere
    }
    w(kReverbRegs + 2 * REV_vCOMB1, 0x4000);
    w(kReverbRegs + 2 * REV_mLCOMB1, 0x0100);
    w(kReverbRegs + 2 * REV_mRCOMB1, 0x0200);
    w(kReverbRegs + 2 * REV_mLSAME, 0x0300);
    w(kReverbRegs + 2 * REV_vIIR, 0x4000);
    w(kReverbRegs + 2 * REV_vLIN, 0x7FFF);
    w(kReverbRegs + 2 * REV_mLAPF1, 0x0400);
    w(kRevVolL, 0x7FFF);
    w(kRevVolR, 0x7FFF);
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x3FFF);
    w(kSpuCnt, u16(0x8000 | (write_enable ? 0x0080 : 0)));
    const std::vector<u8> area(spu_ram + 0x70000, spu_ram + SPU_RAM_BYTES);
    const std::vector<s16> out = render(200);
    const bool unchanged = std::equal(area.begin(), area.end(), spu_ram + 0x70000);
    EXPECT_EQ(unchanged, write_enable == 0);
    EXPECT_NE(out[2 * 199], 0) << "write enable " << write_enable;
    SpuGlobalDebug g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_current, 0x70000u + 200) << "100 reverb steps of 2 bytes";
  }
}

// Voice 0 plays the noise level, held at 0x4000, with its envelope held at
// full level: its output is 16383; volumes 0x3FFF left and 0x2000 right give
// 16382 and 8191. CD audio of 8000 at volume 0x7FFF adds 7999 per side; the
// main volume 0x3FFF scales the sum by 0x7FFE >> 15.
TEST_F(SpuMix, MuteSilencesTheVoicesWhileCdAudioPlays) {
  struct Case {
    const char* name;
    u16 spucnt;
    s16 left, right;
  };
  const Case cases[] = {
      {"muted, CD audio on: CD alone", 0x8001, 7998, 7998},
      {"unmuted, CD audio on: both", 0xC001, 24379, 16189},
      {"unmuted, CD audio off: the voice", 0xC000, 16381, 8190},
      {"muted, CD audio off: silence", 0x8000, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    int zeros[28] = {};
    upload(0x1000, block(0x00, SPU_FLAG_LOOP_START | SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT, zeros));
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x3FFF);
    w(kCdVolL, 0x7FFF);
    w(kCdVolR, 0x7FFF);
    wv(0, SPU_V_VOL_LEFT, 0x3FFF);
    wv(0, SPU_V_VOL_RIGHT, 0x2000);
    wv(0, SPU_V_PITCH, 0x1000);
    wv(0, SPU_V_START, 0x1000 >> 3);
    w(kNonLo, 0x0001);
    w(kEonLo, 0x0001);  // reverb output volume 0: the reverb input is looked at below
    w(kSpuCnt, c.spucnt);
    w(kKonLo, 1);
    g_spu.voices[0].env_phase = kEnvFrozen;
    g_spu.voices[0].env_level = 0x7FFF;
    g_spu.noise_level = 0x4000;
    g_spu.noise_timer = 0x7FFFFFFF;
    const std::vector<s16> cd(2 * 3, 8000);
    spu_cd_audio_push(cd.data(), 3);
    // Two frames: the first holds its reverb input for the second.
    const std::vector<s16> out = render(2);
    EXPECT_EQ(out[2], c.left) << c.name;
    EXPECT_EQ(out[3], c.right) << c.name;
    const bool voice_heard = c.spucnt & 0x4000;
    EXPECT_EQ(g_spu.reverb_held[0], voice_heard ? 16382 : 0) << c.name << ": a muted voice feeds no reverb";
    EXPECT_EQ(g_spu.reverb_held[1], voice_heard ? 8191 : 0) << c.name;
    SpuVoiceDebug d;
    spu_get_voice_state(0, &d);
    EXPECT_EQ(d.sample_index, 2) << c.name << ": the voice runs on while muted";
  }
}

// The reverb output and the dry sum are added and saturated before the main
// volume. The reverb output is set by hand and the frame rendered is one on
// which reverb does not run, so it is heard unchanged.
TEST_F(SpuMix, DryPlusReverbSaturatesBeforeTheMainVolume) {
  struct Case {
    const char* name;
    u16 main_left, main_right;
    s16 cd_left, cd_right;  // heard as 19999 / -20000 and 9999 / -10000
    s32 reverb_left, reverb_right;
    s16 left, right;
  };
  const Case cases[] = {
      // Each part is in range, the sums 39999 / -40000 are not.
      {"saturated sums at half volume", 0x2000, 0x2000, 20000, -20000, 20000, -20000, 16383, -16384},
      {"sums in range", 0x2000, 0x2000, 10000, -10000, 5000, -5000, 7499, -7500},
      // -32768 x -32768 >> 15 = 32768, which the output cannot hold.
      {"full volumes, negative on the right", 0x3FFF, 0x4000, 20000, -20000, 20000, -20000, 32765, 32767},
  };
  for (const Case& c : cases) {
    SetUp();
    w(kMainVolL, c.main_left);
    w(kMainVolR, c.main_right);
    w(kCdVolL, 0x7FFF);
    w(kCdVolR, 0x7FFF);
    w(kSpuCnt, kSpuOn | 0x0001);
    g_spu.reverb_out[0] = c.reverb_left;
    g_spu.reverb_out[1] = c.reverb_right;
    const s16 cd[2] = {c.cd_left, c.cd_right};
    spu_cd_audio_push(cd, 1);
    const std::vector<s16> out = render(1);
    EXPECT_EQ(out[0], c.left) << c.name;
    EXPECT_EQ(out[1], c.right) << c.name;
  }
}

// The noise level shifts in 1 xor bits 15, 12, 11, 10 whenever the timer,
// falling by step + 4 a frame, goes negative; it is refilled with
// 0x20000 >> shift, twice when once is not enough.
TEST_F(SpuMix, NoiseSequenceAndTimerRefill) {
  struct Case {
    const char* name;
    u32 shift, step;
    int frames;
    u16 level;
    s32 timer;
  };
  const Case cases[] = {
      {"shift 15 step 3: refilled twice", 15, 3, 1, 0x0001, 1},
      {"shift 15 step 3: every frame", 15, 3, 4, 0x000F, 0},
      {"first feedback from bit 10", 15, 3, 12, 0x0FFE, 0},
      {"bits 10, 11 and 12", 15, 3, 16, 0xFFE8, 0},
      {"bit 15 joins", 15, 3, 17, 0xFFD1, 1},
      {"shift 13 step 1", 13, 1, 4, 0x0003, 12},
      {"shift 0 step 0: one refill", 0, 0, 1, 0x0001, 0x1FFFC},
      {"shift 0: the timer reaches 0 and waits", 0, 0, 32768, 0x0001, 0},
      {"shift 0: the next frame steps", 0, 0, 32769, 0x0003, 0x1FFFC},
  };
  for (const Case& c : cases) {
    SetUp();
    w(kSpuCnt, u16(kSpuOn | (c.shift << 10) | (c.step << 8)));
    render(c.frames);
    SpuGlobalDebug g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_level, c.level) << c.name;
    EXPECT_EQ(g_spu.noise_timer, c.timer) << c.name;
  }
}

// A noise voice plays the level as it stood before the frame's noise step:
// voice 1's capture (at 0x800) shows the sequence one frame late.
TEST_F(SpuMix, NoiseVoicePlaysTheLevelBeforeTheFramesStep) {
  int zeros[28] = {};
  upload(0x1000, block(0x00, SPU_FLAG_LOOP_START | SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT, zeros));
  wv(1, SPU_V_PITCH, 0x1000);
  wv(1, SPU_V_START, 0x1000 >> 3);
  w(kNonLo, 0x0002);
  w(kSpuCnt, u16(kSpuOn | (15 << 10) | (3 << 8)));
  w(kKonLo, 0x0002);
  g_spu.voices[1].env_phase = kEnvFrozen;
  g_spu.voices[1].env_level = 0x7FFF;
  render(17);
  // level x 0x7FFF >> 15 for levels 0, 1, 3, ... 0xFFE8 (-24).
  const s16 want[17] = {0, 0, 2, 6, 14, 30, 62, 126, 254, 510, 1022, 2046, 4093, 8188, 16377, 32755, -24};
  for (int k = 0; k < 17; ++k) {
    EXPECT_EQ(s16(u16(spu_ram[0x800 + 2 * k] | (spu_ram[0x801 + 2 * k] << 8))), want[k]) << "frame " << k;
  }
}

TEST_F(SpuMix, VoiceSumTapTracesEveryFrameOfALongRender) {
  struct Case {
    bool voice_playing;
    int frames;
  };
  const Case cases[] = {{true, 3000}, {false, 3000}, {true, 2048}, {true, 1}};
  for (const Case& c : cases) {
    SetUp();
    int n[28];
    for (int& x : n) x = 3;
    std::vector<u8> b = block(0x00, SPU_FLAG_LOOP_START | SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT, n);
    upload(0x1000, b);
    w(kSpuCnt, kSpuOn);
    wv(0, SPU_V_VOL_LEFT, 0x3FFF);
    wv(0, SPU_V_PITCH, 0x1000);
    wv(0, SPU_V_START, 0x1000 >> 3);
    wv(0, SPU_V_ADSR1, 0x000F);
    if (c.voice_playing) w(kKonLo, 1);
    render(c.frames);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.total[AUDIO_TAP_VOICE_SUM], u64(c.frames)) << c.frames;
    EXPECT_EQ(s.total[AUDIO_TAP_SPU_OUT], u64(c.frames));
    const u64 heard = c.voice_playing ? u64(std::min(c.frames, 2048)) - 1 : 0;  // the first frame is 0
    EXPECT_EQ(s.nonsilent[AUDIO_TAP_VOICE_SUM], heard) << c.frames;
  }
}

TEST_F(SpuMix, TapCountersAndRates) {
  const s16 frames[4][2] = {{0, 0}, {-1, 0}, {0, 257}, {-300, 256}};
  audio_trace_pcm(AUDIO_TAP_HOST_OUT, &frames[0][0], 4);
  audio_trace_pcm(4, &frames[0][0], 4);
  audio_trace_pcm(-1, &frames[0][0], 4);
  audio_trace_pcm(AUDIO_TAP_HOST_OUT, nullptr, 4);
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.total[AUDIO_TAP_HOST_OUT], 4u);
  EXPECT_EQ(s.nonsilent[AUDIO_TAP_HOST_OUT], 3u);
  EXPECT_EQ(s.loud[AUDIO_TAP_HOST_OUT], 2u);
  EXPECT_EQ(s.peak[AUDIO_TAP_HOST_OUT], 300u);
  EXPECT_EQ(audio_trace_tap_total(4), 0u);
  EXPECT_EQ(audio_trace_tap_total(-1), 0u);
  audio_trace_set_tap_rate(2, 48000);
  audio_trace_set_tap_rate(3, 0);
  audio_trace_set_tap_rate(4, 22050);
  audio_trace_set_tap_rate(-1, 22050);
  EXPECT_EQ(audio_trace_tap_rate(2), 48000);
  EXPECT_EQ(audio_trace_tap_rate(3), 44100);
  EXPECT_EQ(audio_trace_tap_rate(4), 44100);
  EXPECT_EQ(audio_trace_tap_rate(-1), 44100);
  EXPECT_EQ(audio_trace_dump_wav(), -1);
  audio_trace_get_stats(nullptr);
}

TEST_F(SpuMix, AudioEventRingKeepsTheNewestOldestFirst) {
  audio_trace_note_frame(77);
  audio_trace_event(2, 0, 500);
  audio_trace_event(2, 0, 100);
  audio_trace_event(2, 0, 900);
  audio_trace_event(5, 0, 0);
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.kind2_count, 3u);
  EXPECT_EQ(s.kind5_count, 1u);
  EXPECT_EQ(s.highest_level, 900u);
  EXPECT_EQ(s.low_water, 100u);
  for (u32 i = 4; i < 600000; ++i) audio_trace_event(9, i, 0);
  EXPECT_EQ(audio_trace_events_total(), 600000u);
  std::vector<AudioTraceEvent> got(600000);
  ASSERT_EQ(audio_trace_events_get(got.data(), 600000), u64(AUDIO_TRACE_EVENT_CAPACITY));
  EXPECT_EQ(got[0].seq, 600000u - AUDIO_TRACE_EVENT_CAPACITY);
  EXPECT_EQ(got[0].value, 600000u - AUDIO_TRACE_EVENT_CAPACITY);
  EXPECT_EQ(got[AUDIO_TRACE_EVENT_CAPACITY - 1].seq, 599999u);
  EXPECT_EQ(got[AUDIO_TRACE_EVENT_CAPACITY - 1].host_frame, 77u);
  EXPECT_EQ(audio_trace_events_get(got.data(), 2), 2u);
  EXPECT_EQ(got[1].seq, 599999u);
  EXPECT_EQ(audio_trace_events_get(nullptr, 2), 0u);
  audio_trace_init();
  audio_trace_get_stats(&s);
  EXPECT_EQ(s.event_count, 0u);
  EXPECT_EQ(s.low_water, 0u) << "none reads 0";
}

}  // namespace
