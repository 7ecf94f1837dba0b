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
    w(kSpuCnt, 0x8000);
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
  const Case cases[] = {{0x1000, 441.0}, {0x0800, 220.5}, {0x2000, 882.0}};
  for (const Case& c : cases) {
    const double f = measured(play(c.pitch, 44100), "pitch" + std::to_string(c.pitch));
    EXPECT_NEAR(f, c.hz, c.hz * 0.01) << "pitch 0x" << std::hex << c.pitch;
  }
}

TEST_F(SpuPitch, Pitch0x4000AdvancesNothing) {
  const std::vector<s16> out = play(0x4000, 2000);
  SpuVoiceDebug d;
  spu_get_voice_state(0, &d);
  EXPECT_EQ(d.sample_index, 0);
  EXPECT_EQ(d.current_address, 0x1010u);
  EXPECT_EQ(d.pitch_counter, 0);
  // The envelope settles within a few frames; after that the output holds.
  for (size_t i = 2 * 10; i < out.size(); ++i) ASSERT_EQ(out[i], out[i % 2 + 20]) << i;
}

}  // namespace
