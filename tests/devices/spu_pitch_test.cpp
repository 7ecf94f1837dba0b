// Real audio through a voice: a 441 Hz sine made by sox, ADPCM-encoded,
// moved into sound RAM over the DMA side, played at several pitches; sox
// measures the frequency of the rendered WAV.
#include <gtest/gtest.h>

#include <cstdlib>

#include "spu_test_support.h"

using namespace spu_test;

namespace {

double rough_frequency(const std::string& stat_text) {
  const std::string key = "Rough   frequency:";
  const size_t at = stat_text.find(key);
  if (at == std::string::npos) return -1;
  return std::strtod(stat_text.c_str() + at + key.size(), nullptr);
}

class SpuPitch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    const std::string raw = tmp.file("sine.raw");
    ASSERT_EQ(run_tool({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", "-e", "signed-integer", raw, "synth",
                        "1", "sine", "441"}),
              0)
        << "sox is listed in scripts/setup-deps";
    pcm = read_s16(raw);
    ASSERT_EQ(pcm.size(), 44100u);
  }
  // Plays the whole second as a loop on voice 0 and renders count frames.
  std::vector<s16> play(u16 pitch, int count) {
    spu_init();
    upload(0x1000, encode_adpcm(pcm, SPU_FLAG_LOOP_START, SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT));
    w(kSpuCnt, kSpuOn);
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x3FFF);
    wv(0, SPU_V_VOL_LEFT, 0x3FFF);
    wv(0, SPU_V_VOL_RIGHT, 0x3FFF);
    wv(0, SPU_V_PITCH, pitch);
    wv(0, SPU_V_START, 0x1000 >> 3);
    wv(0, SPU_V_ADSR1, 0x000F);
    wv(0, SPU_V_ADSR2, 0x1FC0);  // sustain holds
    w(kKonLo, 1);
    return render(count);
  }
  double measured(const std::vector<s16>& stereo, const std::string& name) {
    std::vector<s16> left(stereo.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
    const std::string wav = tmp.file(name + ".wav"), stat = tmp.file(name + ".stat");
    write_wav(wav, left, 1);
    EXPECT_EQ(run_tool({"sox", wav, "-n", "stat"}, "", stat), 0);
    return rough_frequency(read_text(stat));
  }
  TempDir tmp;
  std::vector<s16> pcm;
};

TEST_F(SpuPitch, SineComesOutAtThePitchedFrequency) {
  struct Case {
    u16 pitch;
    double hz;
  };
  // 0x4000 is the fastest pitch; anything above it plays at that speed.
  const Case cases[] = {{0x1000, 441.0}, {0x0800, 220.5}, {0x2000, 882.0}, {0x4000, 1764.0}, {0xFFFF, 1764.0}};
  for (const Case& c : cases) {
    const double f = measured(play(c.pitch, 44100), "pitch" + std::to_string(c.pitch));
    EXPECT_NEAR(f, c.hz, c.hz * 0.01) << "pitch 0x" << std::hex << c.pitch;
  }
}

// Counter advance of a voice since its key on, in 1/0x1000 of a sample.
u32 advance(int voice) {
  SpuVoiceDebug d;
  spu_get_voice_state(voice, &d);
  return u32(d.sample_index) * 0x1000 + d.pitch_counter;
}

// Voices 0, 1 and 23 loop a silent block; 0 and 23 play the noise level
// instead, with their envelopes held at full level, so each one's output is
// the noise level times 0x7FFF >> 15.
class SpuVoicePitch : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_init();
    int zeros[28] = {};
    upload(0x1000, block(0x00, SPU_FLAG_LOOP_START | SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT, zeros));
    w(kSpuCnt, kSpuOn);
    for (int v : {0, 1, 23}) wv(v, SPU_V_START, 0x1000 >> 3);
  }
  void play(u32 mask, u16 noise_level, u16 level) {
    w(kNonLo, 0x0001);
    w(kNonLo + 2, 0x0080);  // voice 23
    w(kKonLo, u16(mask));
    w(kKonHi, u16(mask >> 16));
    for (int v = 0; v < SPU_VOICE_COUNT; ++v) {
      g_spu.voices[v].env_phase = kEnvFrozen;
      g_spu.voices[v].env_level = level;
    }
    g_spu.noise_level = noise_level;
    g_spu.noise_timer = 0x7FFFFFFF;  // the level holds
  }
};

TEST_F(SpuVoicePitch, RegisterAboveFourSamplesIsClampedNotWrapped) {
  struct Case {
    u16 pitch;
    u32 step;
  };
  const Case cases[] = {{0x0000, 0x0000}, {0x3FFF, 0x3FFF}, {0x4000, 0x4000}, {0x4001, 0x4000}, {0xFFFF, 0x4000}};
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(spu_pitch_step(c.pitch, false, 0), c.step) << std::hex << c.pitch;
    wv(1, SPU_V_PITCH, c.pitch);
    play(0x2, 0, 0x7FFF);
    render(2);
    EXPECT_EQ(advance(1), 2 * c.step) << "pitch 0x" << std::hex << c.pitch;
  }
}

// The modulated step is pitch (signed) x (previous voice's output + 0x8000)
// >> 15, low 16 bits, then clamped.
TEST(SpuPitchStepRule, ModulationScalesBySignedPitchThenClamps) {
  struct Case {
    u16 pitch;
    s32 previous_out;
    u32 step;
  };
  const Case cases[] = {
      {0x1000, 0, 0x1000},        // factor 0x8000: unity
      {0x1000, 32767, 0x1FFF},    // 0x1000 * 0xFFFF >> 15
      {0x1000, -32768, 0x0000},   // factor 0
      {0x1000, -16384, 0x0800},   // half
      {0x3000, 32767, 0x4000},    // 0x5FFF, clamped
      {0x7FFF, 32767, 0x4000},    // 0xFFFD, clamped
      {0xF000, -32768, 0x0000},   // negative pitch, factor 0
      {0xF000, 0, 0x4000},        // -0x1000 kept to 16 bits is 0xF000, clamped
      {0x8000, -32767, 0x4000},   // -0x8000 * 1 >> 15 = -1: 0xFFFF, clamped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spu_pitch_step(c.pitch, true, c.previous_out), c.step)
        << "pitch 0x" << std::hex << c.pitch << std::dec << ", previous " << c.previous_out;
  }
}

TEST_F(SpuVoicePitch, ModulationFollowsThePreviousVoiceAndVoiceZeroIgnoresItsBit) {
  struct Case {
    const char* name;
    u32 pmon;
    u16 noise_level;  // voices 0 and 23 play it
    u16 env_level;
    u16 pitch1;
    u32 step0, step1;  // counter steps per frame of voices 0 and 1
  };
  const Case cases[] = {
      {"no PMON bits", 0x000000, 0x8000, 0x7FFF, 0x1000, 0x1000, 0x1000},
      // -32768 * 0x7FFF >> 15 = -32767: factor 1 stops voice 1.
      {"voice 1 after a voice at -32767", 0x000002, 0x8000, 0x7FFF, 0x1000, 0x1000, 0x0000},
      // 32767 * 0x7FFF >> 15 = 32766: factor 0xFFFE.
      {"voice 1 after a voice at 32766", 0x000002, 0x7FFF, 0x7FFF, 0x1000, 0x1000, 0x1FFF},
      {"voice 1 after a silent voice", 0x000002, 0x7FFF, 0x0000, 0x1000, 0x1000, 0x1000},
      {"voice 1 modulated past the clamp", 0x000002, 0x7FFF, 0x7FFF, 0x3000, 0x1000, 0x4000},
      // Voice 23 at -32767 the frame before must not slow voice 0.
      {"voice 0's bit is ignored", 0x000001, 0x8000, 0x7FFF, 0x1000, 0x1000, 0x1000},
  };
  for (const Case& c : cases) {
    SetUp();
    w(kPmonLo, u16(c.pmon));
    wv(0, SPU_V_PITCH, 0x1000);
    wv(1, SPU_V_PITCH, c.pitch1);
    wv(23, SPU_V_PITCH, 0x1000);
    play(0x800003, c.noise_level, c.env_level);
    render(2);
    EXPECT_EQ(advance(0), 2 * c.step0) << c.name;
    EXPECT_EQ(advance(1), 2 * c.step1) << c.name;
  }
}

}  // namespace
