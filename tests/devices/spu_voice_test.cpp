// SPU voices: the Gaussian table, ADPCM block decoding, envelopes and the
// life of a voice through loop flags.
#include <gtest/gtest.h>

#include "spu_test_support.h"

using namespace spu_test;

namespace {

// The four entries summed for phase i are the weights of one interpolation. They have to add up to
// about 32640, so that a steady signal keeps the same level at every phase. Phase 0 takes entries
// 0xFF, 0x1FF, 0x100 and 0: 4807 + 22963 + 4871 - 1 = 32640.
TEST(SpuGauss, AnchorsAndUnityGainOfEveryPhase) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(spu_gauss_table[i], -1) << i;
  EXPECT_EQ(spu_gauss_table[0xFF], 4807);
  EXPECT_EQ(spu_gauss_table[0x100], 4871);
  EXPECT_EQ(spu_gauss_table[0x1FF], 22963);
  for (int i = 0; i < 256; ++i) {
    const int sum = spu_gauss_table[0xFF - i] + spu_gauss_table[0x1FF - i] + spu_gauss_table[0x100 + i] +
                    spu_gauss_table[i];
    EXPECT_GE(sum, 32639) << "phase " << i;
    EXPECT_LE(sum, 32641) << "phase " << i;
  }
}

struct DecodeCase {
  const char* name;
  // The high four bits choose the filter and the low four the shift. A nibble n contributes (n <<
  // 12) >> shift, so 7 gives 28672 at shift 0 and 56 at shift 9.
  u8 head;
  int n0, n1;      // first two nibbles, the rest 0
  s16 h1, h2;      // ADPCM history before the block
  s16 want0, want1;
};

// The cases for filters 1 to 4 with zero nibbles show the prediction alone, and the second sample
// is predicted from the first. Filter 2 with history 1000, 500 gives (115 * 1000 - 52 * 500 + 32)
// >> 6 = 1391, then (115 * 1391 - 52 * 1000 + 32) >> 6 = 1687. The saturating cases add a
// full-scale nibble to a prediction already near the limit.
TEST(SpuDecodeBlock, HandComputedBlocks) {
  const DecodeCase cases[] = {
      {"filter 0 shift 0", 0x00, 7, -8, 0, 0, 28672, -32768},
      {"shift 11", 0x0B, 7, -1, 0, 0, 14, -2},
      {"shift 12: the last defined shift", 0x0C, 7, -1, 0, 0, 7, -1},
      {"shift 9", 0x09, 7, -1, 0, 0, 56, -8},
      {"shift 13 acts as 9", 0x0D, 7, -1, 0, 0, 56, -8},
      {"shift 15 acts as 9", 0x0F, 7, -1, 0, 0, 56, -8},
      // (60 * 100 + 32) >> 6 = 94: the rounding term matters here.
      {"filter 1 rounds", 0x1C, 0, 0, 100, 0, 94, 88},
      {"filter 2", 0x2C, 0, 0, 1000, 500, 1391, 1687},
      {"filter 3", 0x3C, 0, 0, 1000, 500, 1102, 828},
      {"filter 4", 0x4C, 0, 0, 1000, 500, 1438, 1804},
      {"0x4F: last header with filter 4", 0x4F, 0, 0, 1000, 500, 1438, 1804},
      {"0x50: first header using filter 0", 0x50, 0, 0, 1000, 500, 0, 0},
      {"0xFF uses filter 0, shift 9", 0xFF, 7, 0, 1000, 500, 56, 0},
      {"saturates high", 0x10, 7, 7, 32767, 0, 32767, 32767},
      {"saturates low", 0x10, -8, -8, -32768, 0, -32768, -32768},
  };
  for (const DecodeCase& c : cases) {
    SpuVoice v{};
    v.adpcm_h1 = c.h1;
    v.adpcm_h2 = c.h2;
    int nibbles[28] = {};
    nibbles[0] = c.n0;
    nibbles[1] = c.n1;
    const std::vector<u8> b = block(c.head, 0, nibbles);
    decode_block(v, b.data());
    EXPECT_EQ(v.samples[0], c.want0) << c.name;
    EXPECT_EQ(v.samples[1], c.want1) << c.name;
    // h1 is the newest decoded sample and h2 the one before it; swapping them would break every
    // filter that weighs the two differently.
    EXPECT_EQ(v.adpcm_h1, v.samples[27]) << c.name;
    EXPECT_EQ(v.adpcm_h2, v.samples[26]) << c.name;
  }
}

TEST(SpuDecodeBlock, HistoryCarriesAcrossBlocks) {
  SpuVoice v{};
  int first[28] = {};
  first[25] = 1;
  first[26] = 2;
  first[27] = 3;
  // At shift 12 a nibble decodes to its own value, so this block ends in the samples 1, 2, 3.
  decode_block(v, block(0x0C, 0, first).data());
  EXPECT_EQ(v.samples[27], 3);
  int zeros[28] = {};
  decode_block(v, block(0x2C, 0, zeros).data());
  // The last three samples of the previous block are kept oldest first, and they must be saved
  // before the new block overwrites the sample buffer.
  EXPECT_EQ(v.history[0], 1);
  EXPECT_EQ(v.history[1], 2);
  EXPECT_EQ(v.history[2], 3);
  // (115 * 3 - 52 * 2 + 32) >> 6
  EXPECT_EQ(v.samples[0], 4);
}

TEST(SpuSweep, StepsFollowRateDirectionAndShape) {
  struct Case {
    const char* name;
    // Bit 15 selects a sweep, bit 14 exponential, bit 13 downward, bit 12 the negative phase, and
    // the low seven bits are the rate.
    u16 reg;
    s16 start;
    int steps;
    s16 want;
  };
  // At rate 0 a linear step up is 14336, so two steps give 28672 and a third clamps. A step down
  // is -16384; the exponential form scales it by the level, 32767 to 16383 to 8191. Rate 48 adds 7
  // every second frame: ten frames give 35.
  const Case cases[] = {
      {"fixed volume: no sweep", 0x0000, 100, 10, 100},
      {"linear up, rate 0, clamps", 0x8000, 0, 3, 0x7FFF},
      {"linear up, rate 0, two steps", 0x8000, 0, 2, 28672},
      {"linear down, rate 0, floor 0", 0xA000, 0x7FFF, 3, 0},
      {"exponential down, rate 0", 0xE000, 0x7FFF, 2, 8191},
      {"exponential up slows above 0x6000", 0xC000, 0x6000, 1, 0x6000 + 3584},
      {"negative phase", 0x9000, 0, 1, -14336},
      {"rate 48 steps every other frame", 0x8030, 0, 10, 35},
      {"rate 127 never moves", 0x807F, 100, 1000, 100},
  };
  for (const Case& c : cases) {
    SpuSweep sweep{c.start, 0};
    for (int k = 0; k < c.steps; ++k) sweep_env_step(sweep, c.reg);
    EXPECT_EQ(sweep.level, c.want) << c.name;
  }
}

class SpuVoiceLife : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_init();
    w(kSpuCnt, kSpuOn);
    w(kMBase, 0xF000);  // keep the reverb work area away from the samples
  }
  // Voice 0 plays from byte address start with the given envelope.
  void key_on(u32 start, u16 adsr1, u16 adsr2, u16 pitch = 0x1000) {
    wv(0, SPU_V_VOL_LEFT, 0x3FFF);
    wv(0, SPU_V_VOL_RIGHT, 0x3FFF);
    wv(0, SPU_V_PITCH, pitch);
    wv(0, SPU_V_START, u16(start >> 3));
    wv(0, SPU_V_ADSR1, adsr1);
    wv(0, SPU_V_ADSR2, adsr2);
    // The key-on write comes last because it starts the voice from the registers written above.
    w(kKonLo, 1);
  }
  SpuVoiceDebug voice() {
    SpuVoiceDebug d;
    spu_get_voice_state(0, &d);
    return d;
  }
  // Callers read the kind and the address of one event with two calls, so fetching an event must
  // not consume it.
  SpuEvent last_event() {
    SpuEvent e{};
    spu_event_get(&e, 1);
    return e;
  }
};

struct AttackCase {
  int rate;
  bool exponential;
  int frames;  // renders until the level first reads 0x7FFF
};

// Expected counts follow from the step size: rate 8 adds 3584 a frame and needs 10 frames to pass
// 32767. Exponential rate 40 adds 14 a frame for 1756 frames, up to 24584, then 7 every other
// frame for another 2338, together 4094.
TEST_F(SpuVoiceLife, AttackFramesToFullLevel) {
  const AttackCase cases[] = {
      {0, false, 3},  {3, false, 4},     {8, false, 10},   {44, false, 4681},
      {48, false, 9362},
      // Above 0x6000 the exponential attack slows down (r < 40: step / 4;
      // 40..43: step / 2 every other frame).
      {0, true, 4},   {40, true, 4094},
  };
  for (const AttackCase& c : cases) {
    // The fixture is set up again so that each case starts from a freshly initialised SPU, not
    // from the voice of the case before.
    SetUp();
    // Sustain level 15 so that decay does not start before we look.
    key_on(0x1000, u16((c.exponential ? 0x8000 : 0) | (c.rate << 8) | 0x000F), 0x1FC0);
    int frames = 0;
    // The cap ends the loop if a level never reaches the top; it lies well above the slowest case,
    // 9362 frames.
    while (voice().env_level != 0x7FFF && frames < 20000) {
      render(1);
      ++frames;
    }
    EXPECT_EQ(frames, c.frames) << "rate " << c.rate << (c.exponential ? " exponential" : " linear");
    // Reaching the top does not change the phase in the same frame; decay starts with the next
    // one.
    EXPECT_EQ(voice().env_phase, SPU_ENV_ATTACK);
  }
}

TEST_F(SpuVoiceLife, DecayStopsAtSustainLevelAndReleaseTurnsTheVoiceOff) {
  // Attack rate 0 (3 frames), decay shift 0, sustain level 7; sustain rate
  // 127 never moves; release linear shift 0 (16384 per frame).
  key_on(0x1000, 0x0007, 0x1FC0);
  render(3);
  EXPECT_EQ(voice().env_level, 0x7FFF);
  render(1);  // decay from 0x7FFF: -16384, below (7 + 1) * 0x800
  EXPECT_EQ(voice().env_level, 0x3FFF);
  EXPECT_EQ(voice().env_phase, SPU_ENV_SUSTAIN);
  render(100);
  EXPECT_EQ(voice().env_level, 0x3FFF);
  // Key off changes the phase at the register write, before any frame is rendered.
  w(kKoffLo, 1);
  EXPECT_EQ(last_event().kind, SPU_EVENT_KEY_OFF);
  EXPECT_EQ(voice().env_phase, SPU_ENV_RELEASE);
  render(1);
  EXPECT_EQ(voice().state, 0u) << "0x3FFF - 0x4000 ends at 0 and turns the voice off";
}

TEST_F(SpuVoiceLife, LoopEndWithoutRepeatSetsEndxAtDecodeAndSilencesTheVoice) {
  int zeros[28] = {};
  upload(0x1000, block(0x0C, SPU_FLAG_LOOP_END, zeros));
  key_on(0x1000, 0x000F, 0x1FC0);
  EXPECT_EQ(r(0x19C) & 1, 0);
  EXPECT_EQ(last_event().kind, SPU_EVENT_KEY_ON);
  render(1);
  EXPECT_EQ(r(0x19C) & 1, 1) << "ENDX is set when the block is decoded";
  // At pitch 0x1000 a frame advances one sample, so 28 frames use up the block. The voice is still
  // on here, because the block end is handled by the frame that needs a 29th sample.
  render(27);
  EXPECT_EQ(voice().state, 1u);
  EXPECT_EQ(voice().sample_index, 28);
  render(1);
  EXPECT_EQ(voice().state, 0u) << "off in the frame that passed the block end";
  const SpuEvent e = last_event();
  EXPECT_EQ(e.kind, SPU_EVENT_BLOCK_END);
  EXPECT_EQ(e.voice, 0);
  EXPECT_EQ(e.address, 0u) << "the repeat address, which key on set from register 0";
}

TEST_F(SpuVoiceLife, KeyOnClearsOnlyItsOwnEndxBit) {
  int zeros[28] = {};
  // With all three flags the block loops onto itself, so a voice playing it keeps decoding loop
  // ends.
  upload(0x1000, block(0x0C, SPU_FLAG_LOOP_START | SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT, zeros));
  wv(1, SPU_V_START, 0x1000 >> 3);
  wv(1, SPU_V_PITCH, 0x1000);
  key_on(0x1000, 0x000F, 0x1FC0);
  w(kKonLo, 0x0003);
  render(1);
  ASSERT_EQ(r(kEndxLo), 0x0003) << "both voices decoded a loop-end block";
  w(kKonLo, 0x0001);
  EXPECT_EQ(r(kEndxLo), 0x0002) << "key on of voice 0 clears its bit alone";
  render(1);
  EXPECT_EQ(r(kEndxLo), 0x0003) << "set again by the next decode";
}

TEST_F(SpuVoiceLife, LoopStartUpdatesBothRepeatAddressesAndLoopEndJumps) {
  int zeros[28] = {};
  std::vector<u8> two = block(0x0C, SPU_FLAG_LOOP_START, zeros);
  const std::vector<u8> end = block(0x0C, SPU_FLAG_LOOP_END | SPU_FLAG_REPEAT, zeros);
  two.insert(two.end(), end.begin(), end.end());
  upload(0x2000, two);
  key_on(0x2000, 0x000F, 0x1FC0);
  render(1);
  EXPECT_EQ(voice().repeat_address, 0x2000u);
  EXPECT_EQ(r(0x0E), 0x2000 >> 3) << "the repeat address register follows";
  render(55);  // both blocks played; the next frame jumps
  // The current address points past the block decoded last, so it reads 0x2020 while the second
  // block plays and 0x2010 once the first has been decoded again.
  EXPECT_EQ(voice().current_address, 0x2020u);
  render(1);
  EXPECT_EQ(last_event().kind, SPU_EVENT_LOOP_JUMP);
  EXPECT_EQ(last_event().address, 0x2000u);
  EXPECT_EQ(voice().current_address, 0x2010u);
  EXPECT_EQ(voice().state, 1u);
  // A later key on takes the repeat address from the register.
  w(kKonLo, 1);
  EXPECT_EQ(voice().repeat_address, 0x2000u);
}

TEST_F(SpuVoiceLife, PitchStepsLeftAtTheBlockEndCarryIntoTheNextBlock) {
  int n[28] = {};
  n[0] = 7;  // 28672 at shift 0
  upload(0x3000, block(0x00, 0, n));
  key_on(0x3000, 0x7F0F, 0x1FC0, 0x3FFF);  // attack rate 127: the level stays 0
  render(1);
  SpuVoiceDebug d = voice();
  EXPECT_EQ(d.current_address, 0x3010u);
  EXPECT_EQ(d.sample_index, 3) << "0x3FFF advances three whole samples";
  EXPECT_EQ(d.pitch_counter, 0xFFF);
  render(7);  // 8 * 0x3FFF: index 28, the rest stays in the counter
  d = voice();
  EXPECT_EQ(d.sample_index, 28);
  // 8 * 0x3FFF is 0x1FFF8; taking off 28 whole samples, 0x1C000, leaves 0x3FF8. Dropping that rest
  // at the block end would shift the pitch at each block.
  EXPECT_EQ(d.pitch_counter, 8 * 0x3FFF - 28 * 0x1000);
  render(1);  // next block; 0x3FF8 + 0x3FFF gives seven steps
  d = voice();
  EXPECT_EQ(d.current_address, 0x3020u);
  EXPECT_EQ(d.sample_index, 7);
  // 0x3FF8 + 0x3FFF = 0x7FF7, which is seven whole samples and a rest of 0xFF7.
  EXPECT_EQ(d.pitch_counter, 8 * 0x3FFF - 28 * 0x1000 + 0x3FFF - 7 * 0x1000);
}

}  // namespace
