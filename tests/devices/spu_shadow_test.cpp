// The shadow mix: its switch, the verifier on real signals made by sox, the
// hand-over between shadow and canonical output, the Catmull-Rom formula
// against a numpy evaluation, and its effect on spu_render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "spu_test_support.h"
#include "support/test_paths.h"

using namespace spu_test;

namespace {

// Stereo 10 s signals made by sox, shared by the tests of this program.
struct Signals {
  // Interleaved left and right samples, 441000 frames per signal. A vector left empty means its
  // sox run failed, which the fixtures assert on before use.
  std::vector<s16> tone, noise;
};

// Built on first use and kept for the whole program, since sox would otherwise run again for each
// test. The samples are read into memory before the lambda returns, because TempDir deletes the
// raw files at that point.
const Signals& signals() {
  static Signals s = [] {
    Signals out;
    TempDir tmp;
    const std::string tone = tmp.file("tone.raw"), noise = tmp.file("noise.raw");
    const std::vector<std::string> head = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer"};
    std::vector<std::string> a = head, b = head;
    for (const char* x : {"synth", "10", "sine", "440", "tremolo", "1.5", "80"}) a.push_back(x);
    // The shared head holds exactly ten arguments, so index 10 puts the output name after the
    // format options and before the synth effect, the order sox expects. Adding an option to the
    // head means changing both inserts.
    a.insert(a.begin() + 10, tone);
    for (const char* x : {"synth", "10", "whitenoise"}) b.push_back(x);
    b.insert(b.begin() + 10, noise);
    if (run_tool(a) == 0) out.tone = read_s16(tone);
    if (run_tool(b) == 0) out.noise = read_s16(noise);
    return out;
  }();
  return s;
}

// The frame index wraps at the end of the signal. This is needed because some tests run past
// 441000 frames: eight analyses take 524288. An empty vector would divide by zero here, so callers
// check the signals first.
float at(const std::vector<s16>& v, size_t frame, int side) {
  return float(v[(frame % (v.size() / 2)) * 2 + size_t(side)]) / 32768.0f;
}

constexpr u32 kAnalysis = SHADOW_HISTORY * SHADOW_HISTORY_STRIDE;  // 65536 frames

// Feeds frames [first, first + count) the way spu_shadow_process does: the
// shadow is scaled by the verifier's gain. Returns the last non-zero result.
int feed(ShadowVerifier& v, const std::vector<s16>& canon, float canon_scale, const std::vector<s16>& shadow,
         float shadow_scale, size_t first, size_t count) {
  int last = 0;
  for (size_t i = first; i < first + count; ++i) {
    // The gain is read again for each frame, so a calibration during one analysis scales the
    // shadow from the following frame on. A caller that feeds several analyses at once sees only
    // the latest verdict, hence the loops over single analyses in the tests.
    const int r = shadow_verifier_judge(&v, canon_scale * at(canon, i, 0), canon_scale * at(canon, i, 1),
                                        v.gain * shadow_scale * at(shadow, i, 0),
                                        v.gain * shadow_scale * at(shadow, i, 1));
    if (r) last = r;
  }
  return last;
}

class SpuShadowVerifier : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(signals().tone.empty()) << "sox is listed in scripts/setup-deps";
    ASSERT_FALSE(signals().noise.empty());
    shadow_verifier_init(&v);
  }
  const std::vector<s16>& tone() { return signals().tone; }
  const std::vector<s16>& noise() { return signals().noise; }
  ShadowVerifier v;
};

TEST_F(SpuShadowVerifier, EqualShadowIsTrustedAtTheFirstAnalysis) {
  // One frame short of a full analysis must give no verdict. The single frame fed next completes
  // the 65536 and must bring the pass, which pins the boundary exactly.
  EXPECT_EQ(feed(v, tone(), 1, tone(), 1, 0, kAnalysis - 1), 0);
  EXPECT_EQ(v.trusted, 0);
  EXPECT_EQ(feed(v, tone(), 1, tone(), 1, kAnalysis - 1, 1), SHADOW_PASS);
  EXPECT_EQ(v.trusted, 1);
  EXPECT_NEAR(v.last_ratio, 1.0, 1e-4);
  EXPECT_NEAR(v.last_corr, 1.0, 1e-4);
}

// A shadow with the right shape but the wrong level gives neither a pass nor a fail while its gain
// is being learned. After three analyses the gain is about 2, so the fourth compares 2 x 0.5 = 1
// times the tone with the tone itself and passes.
TEST_F(SpuShadowVerifier, HalfLevelIsCalibratedToGainTwoThenTrusted) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(feed(v, tone(), 1, tone(), 0.5f, size_t(k) * kAnalysis, kAnalysis), 0) << "analysis " << k + 1;
    EXPECT_EQ(v.trusted, 0);
  }
  EXPECT_EQ(v.calibrated, 1);
  EXPECT_NEAR(v.gain, 2.0, 0.02);
  EXPECT_EQ(feed(v, tone(), 1, tone(), 0.5f, 3 * kAnalysis, kAnalysis), SHADOW_PASS);
  EXPECT_EQ(v.trusted, 1);
}

TEST_F(SpuShadowVerifier, WhiteNoiseIsNeverTrusted) {
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(feed(v, tone(), 1, noise(), 1, size_t(k) * kAnalysis, kAnalysis), SHADOW_FAIL) << k;
    EXPECT_EQ(v.trusted, 0);
  }
  // The low correlation is the ground for the failure. The calibration flag must stay clear as
  // well, so that an unrelated signal is not scaled until its level happens to match.
  EXPECT_LT(v.last_corr, 0.5f);
  EXPECT_EQ(v.calibrated, 0);
}

TEST_F(SpuShadowVerifier, NearSilenceChangesNothing) {
  // Canonical level about 0.0004: below 0.002, nothing is judged.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(feed(v, tone(), 0.001f, tone(), 0.001f, size_t(k) * kAnalysis, kAnalysis), 0);
  EXPECT_EQ(v.trusted, 0);
  EXPECT_EQ(v.pass_count, 0u);
  EXPECT_EQ(v.last_corr, 0.0f);
  // A trusted shadow keeps its trust through silence, whatever it plays.
  feed(v, tone(), 1, tone(), 1, 3 * kAnalysis, kAnalysis);
  ASSERT_EQ(v.trusted, 1);
  // The noise is at full level here and would fail if it were judged, as the white noise test
  // shows. Unchanged trust and a zero fail count therefore prove that the canonical level alone
  // decides whether an analysis counts.
  for (int k = 4; k < 8; ++k) feed(v, tone(), 0.001f, noise(), 1, size_t(k) * kAnalysis, kAnalysis);
  EXPECT_EQ(v.trusted, 1);
  EXPECT_EQ(v.fail_count, 0u);
}

TEST(SpuShadowSwitch, EnvironmentOverridesTheConfiguration) {
  struct Case {
    const char* env;  // null: unset
    int configured;
    int want;
  };
  // In the rows with a variable, the configured value is the opposite of the wanted one, so
  // ignoring the environment fails the row. Set values outside the accepted spellings, such as "2"
  // or "o", turn the switch off and do not fall back to the configuration.
  const Case cases[] = {
      {nullptr, 1, 1}, {nullptr, 0, 0}, {"1", 0, 1},     {"on", 0, 1},    {"On", 0, 1},  {"ON", 0, 1},
      {"true", 0, 1},  {"yes", 0, 1},   {"Yes", 0, 1},   {"0", 1, 0},     {"off", 1, 0}, {"Off", 1, 0},
      {"no", 1, 0},    {"false", 1, 0}, {"", 1, 0},      {"o", 1, 0},     {"2", 1, 0},
  };
  for (const Case& c : cases) {
    if (c.env) {
      setenv("PSX_AUDIO_SHADOW", c.env, 1);
    } else {
      unsetenv("PSX_AUDIO_SHADOW");
    }
    // This call has to follow the change of the environment, because the earlier decision stays
    // cached until it is made.
    spu_shadow_set_enabled(c.configured);
    EXPECT_EQ(spu_shadow_enabled(), c.want) << (c.env ? c.env : "(unset)") << " configured " << c.configured;
  }
  // The decision is cached until the switch is set again.
  setenv("PSX_AUDIO_SHADOW", "1", 1);
  spu_shadow_set_enabled(0);
  EXPECT_EQ(spu_shadow_enabled(), 1);
  setenv("PSX_AUDIO_SHADOW", "0", 1);
  // The variable now says off, but the cached answer is still on. Only the next call of the setter
  // picks up the 0, which then also wins over the configured 1.
  EXPECT_EQ(spu_shadow_enabled(), 1);
  spu_shadow_set_enabled(1);
  EXPECT_EQ(spu_shadow_enabled(), 0);
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(0);
}

// spu_shadow_process fed by hand-made taps: voice 0 carries the left shadow
// sample, voice 1 the right one, at unit volumes and phase 0.
class SpuShadowProcess : public ::testing::Test {
 protected:
  // The variable is set before the switch call that makes it count. The configured value is 0, so
  // the shadow is on here through the environment alone.
  void SetUp() override {
    ASSERT_FALSE(signals().tone.empty());
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    spu_shadow_set_enabled(0);
    spu_init();
  }
  void TearDown() override {
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(0);
    spu_init();
  }
  // One 2048-frame call; returns the frames after processing.
  std::vector<s16> call(const std::vector<s16>& shadow, size_t first) {
    // The tap buffer belongs to the SPU and is overwritten in place. Clearing it first leaves the
    // other voices invalid and all phases at 0, so nothing from an earlier call leaks into the
    // mix.
    SpuShadowFrameTap* taps = spu_shadow_tap_buffer();
    std::memset(taps, 0, sizeof(SpuShadowFrameTap) * SPU_SHADOW_TAP_FRAMES);
    std::vector<s16> out(SPU_SHADOW_TAP_FRAMES * 2);
    for (u32 i = 0; i < SPU_SHADOW_TAP_FRAMES; ++i) {
      const size_t f = first + i;
      for (int side = 0; side < 2; ++side) {
        SpuShadowVoiceTap& t = taps[i].voice[side];
        const s16 x = shadow[(f % (shadow.size() / 2)) * 2 + size_t(side)];
        // With four equal points the Catmull-Rom curve is flat, so the interpolated value is x
        // itself and the shadow follows the given signal sample by sample.
        t.p[0] = t.p[1] = t.p[2] = t.p[3] = x;
        t.env_level = 0x7FFF;
        (side ? t.vol_right_half : t.vol_left_half) = 16384;
        t.valid = 1;
      }
      taps[i].main_left_half = taps[i].main_right_half = 16384;
      taps[i].spu_enabled = 1;
      const std::vector<s16>& tone = signals().tone;
      // The canonical output is the tone whatever shadow is passed in. Passing noise therefore
      // makes the two disagree without touching the reference.
      out[2 * i] = tone[(f % (tone.size() / 2)) * 2];
      out[2 * i + 1] = tone[(f % (tone.size() / 2)) * 2 + 1];
    }
    // No render has filled the taps here, so the count must be set by hand before processing. The
    // call then works on the output buffer in place.
    g_spu.shadow_tap_count = SPU_SHADOW_TAP_FRAMES;
    spu_shadow_process(out.data(), int(SPU_SHADOW_TAP_FRAMES));
    return out;
  }
  // Compares bit for bit with the tone. Sample i belongs to frame i / 2 and side i % 2, so i = 5
  // is the right side of the third frame.
  static bool is_canonical(const std::vector<s16>& out, size_t first) {
    const std::vector<s16>& tone = signals().tone;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != tone[((first + i / 2) % (tone.size() / 2)) * 2 + i % 2]) return false;
    }
    return true;
  }
  SpuShadowInfo info() {
    SpuShadowInfo i;
    spu_shadow_get_info(&i);
    return i;
  }
};

TEST_F(SpuShadowProcess, TrustedShadowReplacesThenDegradesOnceAndMustEarnTwoPasses) {
  constexpr size_t kCallsPerAnalysis = kAnalysis / SPU_SHADOW_TAP_FRAMES;
  const std::vector<s16>& tone = signals().tone;
  const std::vector<s16>& noise = signals().noise;
  size_t frame = 0;
  // 65536 / 2048 gives 32 calls per analysis. The loop makes 31 of them, and the output must stay
  // untouched because no verdict has been reached yet.
  for (size_t k = 0; k + 1 < kCallsPerAnalysis; ++k, frame += SPU_SHADOW_TAP_FRAMES) {
    EXPECT_TRUE(is_canonical(call(tone, frame), frame));
  }
  // This call completes the first analysis. Its whole output is checked as replaced below, so
  // trust earned at its last frame already applies to its first.
  std::vector<s16> out = call(tone, frame);
  EXPECT_EQ(info().trusted, 1) << "trusted at frame 65536";
  EXPECT_EQ(info().enabled, 1);
  // Replaced: each frame is the shadow frame x 32768, truncated.
  const SpuShadowFrameTap* taps = spu_shadow_tap_buffer();
  for (u32 i = 0; i < SPU_SHADOW_TAP_FRAMES; ++i) {
    float f[2];
    spu_shadow_mix_frame(&taps[i], 1.0f, f);
    ASSERT_EQ(out[2 * i], s16(f[0] * 32768.0f)) << i;
    ASSERT_EQ(out[2 * i + 1], s16(f[1] * 32768.0f)) << i;
  }
  // Guards the loop above: if the shadow mix equalled the tone bit for bit, a missing replacement
  // would go unnoticed.
  EXPECT_FALSE(is_canonical(out, frame));
  frame += SPU_SHADOW_TAP_FRAMES;

  // The shadow turns to noise: three failed analyses end the trust.
  testing::internal::CaptureStderr();
  for (size_t k = 0; k < 3 * kCallsPerAnalysis; ++k, frame += SPU_SHADOW_TAP_FRAMES) {
    out = call(noise, frame);
    // Trust has to last through 95 of the 96 noise calls and end in the last one. The first two
    // failed analyses alone must not end it.
    EXPECT_EQ(info().trusted, k + 1 < 3 * kCallsPerAnalysis ? 1 : 0) << k;
  }
  EXPECT_TRUE(is_canonical(out, frame - SPU_SHADOW_TAP_FRAMES)) << "the canonical mix is heard again";
  // A fourth failed analysis, run while stderr is still captured, shows that the message is not
  // printed again once trust is gone.
  for (size_t k = 0; k < kCallsPerAnalysis; ++k, frame += SPU_SHADOW_TAP_FRAMES) call(noise, frame);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation ";
  EXPECT_EQ(err.find(line), 0u) << err;
  EXPECT_EQ(err.find(line, 1), std::string::npos) << "printed once";
  EXPECT_NE(err.find("(driver variant or unsupported feature)\n"), std::string::npos);
  EXPECT_EQ(info().degrade_count, 1u);
  EXPECT_EQ(std::string(info().reason).rfind("shadow/canon correlation", 0), 0u);

  // Back to the tone: one pass is no longer enough, the second restores trust.
  for (size_t k = 0; k < kCallsPerAnalysis; ++k, frame += SPU_SHADOW_TAP_FRAMES) call(tone, frame);
  // At the start a single pass was enough. After the degradation the same tone must pass twice, so
  // one analysis still leaves the canonical mix in place.
  EXPECT_EQ(info().trusted, 0);
  for (size_t k = 0; k < kCallsPerAnalysis; ++k, frame += SPU_SHADOW_TAP_FRAMES) call(tone, frame);
  EXPECT_EQ(info().trusted, 1);
}

TEST(SpuShadowMix, CatmullRomMatchesTheNumpyEvaluation) {
  struct VoiceRow {
    s16 p[4];
    float phase;
    u16 env;
    s16 vl, vr;
  };
  const VoiceRow rows[] = {
      {{0, 16384, 32767, -32768}, 0.5f, 0x7FFF, 16383, -16384},
      {{-1200, 300, 9000, 15000}, 0.125f, 0x4000, 8000, 8000},
      {{32767, 32767, 32767, 32767}, 1.75f, 0x1234, -3000, 12000},
      {{100, -100, 100, -100}, 0.999755859f, 0x7FFF, 16383, 16383},
  };
  std::vector<SpuShadowFrameTap> frames(4);
  std::memset(frames.data(), 0, sizeof(SpuShadowFrameTap) * frames.size());
  const float gains[4] = {1.0f, 1.7f, 0.25f, 4.0f};
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t k = 0; k < 4; ++k) {
      // Spreads the rows over different voice slots: frame 0 uses 0, 6, 12 and 18, frame 1 uses 5,
      // 11, 17 and 23. A mixer that stops early or skips slots would lose a term.
      SpuShadowVoiceTap& t = frames[f].voice[(f * 5 + k * 6) % 24];
      const VoiceRow& r = rows[(f + k) % 4];
      std::memcpy(t.p, r.p, sizeof t.p);
      t.phase = r.phase;
      t.env_level = r.env;
      t.vol_left_half = r.vl;
      t.vol_right_half = r.vr;
      t.valid = k != 3 || f != 1;  // one recorded voice that did not sample
    }
    frames[f].main_left_half = s16(16383 - 4000 * s16(f));
    frames[f].main_right_half = s16(-16384 + 5000 * s16(f));
    frames[f].spu_enabled = f != 2;
  }
  TempDir tmp;
  const std::string in = tmp.file("taps.txt"), result = tmp.file("ref.txt");
  {
    // The inner scope closes the stream, which flushes the file before the Python script opens it.
    std::ofstream o(in);
    for (size_t f = 0; f < frames.size(); ++f) {
      o << "F " << frames[f].main_left_half << " " << frames[f].main_right_half << " " << frames[f].spu_enabled
        << " " << gains[f] << "\n";
      for (const SpuShadowVoiceTap& t : frames[f].voice) {
        char phase[32];
        // Nine significant digits are enough to restore a float exactly, so both sides evaluate
        // the same phase.
        std::snprintf(phase, sizeof phase, "%.9g", double(t.phase));
        o << "V " << t.p[0] << " " << t.p[1] << " " << t.p[2] << " " << t.p[3] << " " << phase << " "
          << t.env_level << " " << t.vol_left_half << " " << t.vol_right_half << " " << int(t.valid) << "\n";
      }
    }
  }
  ASSERT_EQ(run_tool({SKARVEL_PYTHON3, test_paths::source_dir() + "/devices/spu_shadow_reference.py", in},
                     result),
            0)
      << "python3-numpy is listed in scripts/setup-deps";
  std::istringstream ref(read_text(result));
  for (size_t f = 0; f < frames.size(); ++f) {
    // If the script prints too few numbers, reading at the end of the stream leaves 1e9 in place,
    // which fails the comparison instead of passing by chance.
    double want[2] = {1e9, 1e9};
    ref >> want[0] >> want[1];
    float got[2];
    spu_shadow_mix_frame(&frames[f], gains[f], got);
    for (int s = 0; s < 2; ++s) {
      EXPECT_NEAR(got[s], want[s], 1e-5 * (1 + std::fabs(want[s]))) << "frame " << f << " side " << s;
    }
  }
}

// A voice playing a tone with a 2 Hz tremolo through the real renderer.
class SpuShadowRender : public ::testing::Test {
 protected:
  // One second of sound holds 441 whole tone periods and two whole tremolo periods, and 44100
  // samples fill exactly 1575 blocks of 28. The loop therefore joins without a jump or padding.
  // The encoded result is kept, as the encoder searches 65 filter and shift pairs per block.
  static std::vector<u8> sample() {
    static const std::vector<u8> adpcm = [] {
      std::vector<s16> pcm(44100);
      for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / 44100.0;
        pcm[i] = s16(20000 * std::sin(2 * M_PI * 441 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 2 * t)));
      }
      return encode_adpcm(pcm, SPU_FLAG_LOOP_START, SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT);
    }();
    return adpcm;
  }
  // Renders the calls given by their frame counts with the switch as given.
  static std::vector<std::vector<s16>> run(bool shadow, const std::vector<int>& calls) {
    if (shadow) {
      setenv("PSX_AUDIO_SHADOW", "yes", 1);
    } else {
      unsetenv("PSX_AUDIO_SHADOW");
    }
    spu_shadow_set_enabled(0);
    spu_init();
    upload(0x1000, sample());
    w(kSpuCnt, kSpuOn);
    w(kMainVolL, 0x3FFF);
    w(kMainVolR, 0x3FFF);
    wv(0, SPU_V_VOL_LEFT, 0x3FFF);
    wv(0, SPU_V_VOL_RIGHT, 0x3FFF);
    wv(0, SPU_V_PITCH, 0x1000);
    wv(0, SPU_V_START, 0x1000 >> 3);
    wv(0, SPU_V_ADSR1, 0x000F);
    wv(0, SPU_V_ADSR2, 0x1FC0);
    w(kKonLo, 1);
    std::vector<std::vector<s16>> outs;
    for (int n : calls) outs.push_back(render(n));
    unsetenv("PSX_AUDIO_SHADOW");
    return outs;
  }
};

TEST_F(SpuShadowRender, OnlyTheFirst2048FramesOfACallAreReplaced) {
  std::vector<int> calls(kAnalysis / 2048, 2048);
  calls.push_back(3000);
  const auto canon = run(false, calls);
  SpuShadowInfo off;
  spu_shadow_get_info(&off);
  EXPECT_EQ(off.enabled, 0);
  EXPECT_EQ(spu_shadow_tap_count(), 0u) << "no taps while switched off";
  const auto shadow = run(true, calls);
  SpuShadowInfo info;
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.trusted, 1);
  EXPECT_EQ(spu_shadow_tap_count(), 2048u);
  // Until the first analysis the canonical mix is heard unchanged.
  for (size_t k = 0; k + 2 < calls.size(); ++k) EXPECT_EQ(shadow[k], canon[k]) << "call " << k << " before trust";
  const std::vector<s16>& last = shadow.back();
  const std::vector<s16>& last_canon = canon.back();
  // 2048 stereo frames are 4096 samples. The first part must differ and the remaining 952 frames
  // must match exactly, since taps are recorded for only 2048 frames of a call.
  EXPECT_NE(std::vector<s16>(last.begin(), last.begin() + 4096), std::vector<s16>(last_canon.begin(), last_canon.begin() + 4096));
  EXPECT_EQ(std::vector<s16>(last.begin() + 4096, last.end()), std::vector<s16>(last_canon.begin() + 4096, last_canon.end()))
      << "frames 2048..2999 are the canonical mix";
}

}  // namespace
