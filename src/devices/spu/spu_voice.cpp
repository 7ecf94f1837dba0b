// One SPU voice: ADPCM block decoding, the ADSR envelope, volume sweeps, key
// on/off and the per-frame fetch/sample/step sequence. Integer arithmetic
// only, so renders are reproducible bit for bit across save states.
#include <cstring>
#include "devices/spu/spu_internal.h"

namespace {

// Predictor weights in 64ths for the last sample (s_f0) and the one before it (s_f1); decode_block
// keeps the index within 0..4.
const s32 s_f0[5] = {0, 60, 115, 98, 122};
const s32 s_f1[5] = {0, 0, -52, -55, -60};

// Rate-derived step and counter increment shared by sweeps and the attack,
// sustain envelope phases.
struct RateStep {
  s32 step;
  u32 increment;
};

// The low two bits of r pick a base of 7..4 rising or -8..-5 falling. Below 44 the step doubles
// for every four rates down (r = 0 rising: 7 << 11 = 14336); from 48 the increment halves for
// every four rates up (r = 48: 0x4000, a move every second tick). From 108 the increment is 0,
// which callers raise to 1 except at 127, the rate that stands still.
RateStep rate_step(int r, bool decreasing) {
  const s32 base = decreasing ? (-8 + (r & 3)) : (7 - (r & 3));
  RateStep s;
  s.step = r < 44 ? base * (1 << ((47 - r) >> 2)) : base;
  s.increment = r >= 48 ? (0x8000u >> ((r - 44) >> 2)) : 0x8000u;
  return s;
}

// Exponential rise slows down near the top.
void slow_exponential_rise(RateStep& s, int r) {
  // Each branch makes the rise four times slower. Small steps would lose precision if quartered,
  // so from 44 only the increment shrinks: at r = 44 the step stays 7 but comes every fourth tick.
  if (r < 40) {
    s.step >>= 2;
  } else if (r < 44) {
    s.step >>= 1;
    s.increment = 0x4000;
  } else {
    s.increment >>= 2;
  }
}

// Counter advance; true when it overflowed (and was reset).
bool counter_tick(u32& counter, u32 increment) {
  counter += increment;
  if (!(counter & 0x8000u)) return false;
  counter = 0;
  return true;
}

s32 clamp_level(s32 v) { return v < 0 ? 0 : (v > 0x7FFF ? 0x7FFF : v); }

// Decay and release share one shape: a shift-derived falling step. True when
// the counter overflowed and the level moved.
bool falling_step(SpuVoice& v, u32 shift, bool exponential, u32 frozen_rate) {
  const u32 r = shift * 4;
  s32 step = r < 44 ? -8 * (1 << (11 - shift)) : -8;
  // The fall is proportional to the level. The right shift rounds down, so a nonzero level still
  // drops by at least 1 and can reach 0.
  if (exponential) step = step * s32(v.env_level) >> 15;
  u32 inc = r >= 48 ? (0x8000u >> (shift - 11)) : 0x8000u;
  // From shift 27 the increment shifts out to 0; raising it to 1 gives one move in 32768 ticks,
  // unless this is the caller's frozen rate.
  if (inc == 0 && r != frozen_rate) inc = 1;
  if (!counter_tick(v.env_counter, inc)) return false;
  v.env_level = u16(clamp_level(s32(v.env_level) + step));
  return true;
}

void envelope_step(SpuVoice& v, u16 adsr1, u16 adsr2) {
  switch (v.env_phase) {
    case SPU_ENV_ATTACK: {
      if (v.env_level == 0x7FFF) {
        v.env_phase = SPU_ENV_DECAY;
        break;  // the decay step runs below in this frame
      }
      const int r = (adsr1 >> 8) & 0x7F;
      RateStep s = rate_step(r, false);
      if ((adsr1 & 0x8000) && v.env_level >= 0x6000) slow_exponential_rise(s, r);
      if (s.increment == 0 && r != 127) s.increment = 1;
      if (counter_tick(v.env_counter, s.increment)) v.env_level = u16(clamp_level(s32(v.env_level) + s.step));
      return;
    }
    case SPU_ENV_DECAY:
      break;
    case SPU_ENV_SUSTAIN: {
      const int r = (adsr2 >> 6) & 0x7F;
      const bool decreasing = adsr2 & 0x4000;
      const bool exponential = adsr2 & 0x8000;
      RateStep s = rate_step(r, decreasing);
      if (exponential && decreasing) s.step = s.step * s32(v.env_level) >> 15;
      if (exponential && !decreasing && v.env_level >= 0x6000) slow_exponential_rise(s, r);
      if (s.increment == 0 && r != 127) s.increment = 1;
      if (counter_tick(v.env_counter, s.increment)) v.env_level = u16(clamp_level(s32(v.env_level) + s.step));
      return;
    }
    case SPU_ENV_RELEASE:
      // Shift 31 (rate 124) never moves.
      falling_step(v, adsr2 & 0x1F, adsr2 & 0x20, 124);
      return;
    default:
      return;
  }
  // Decay: always exponential; ends at the sustain level.
  const u32 shift = (adsr1 >> 4) & 0xF;
  // Nibble 3 gives 0x2000. Nibble 15 gives 0x8000, above the highest level, so decay then ends at
  // its first counted step.
  const u32 sustain_floor = ((adsr1 & 0xFu) + 1) * 0x800;
  if (falling_step(v, shift, true, 0xFFFFFFFFu) && v.env_level < sustain_floor) {
    v.env_phase = SPU_ENV_SUSTAIN;
  }
}

// Negative k reaches into the previous block: -1 is its last sample, history[2], and -3 is
// history[0].
s16 tap_sample(const SpuVoice& v, int k) { return k < 0 ? v.history[3 + k] : v.samples[k]; }

void fetch_block(int n, SpuVoice& v) {
  // These are the flags of the block just played, so the jump happens only once that block is used
  // up. After key-on they are 0 and the start address stands.
  if (v.block_flags & SPU_FLAG_LOOP_END) {
    v.current_address = v.repeat_address & SPU_ADDR_MASK;
    if (v.block_flags & SPU_FLAG_REPEAT) {
      spu_event_record(SPU_EVENT_LOOP_JUMP, u8(n), v.repeat_address);
    } else {
      spu_event_record(SPU_EVENT_BLOCK_END, u8(n), v.repeat_address & SPU_ADDR_MASK);
      v.env_phase = SPU_ENV_RELEASE;
      // Level 0 in release silences this very frame, and spu_voice_frame then clears the voice's
      // state.
      v.env_level = 0;
      v.env_counter = 0;
    }
  }
  // section_valid does not check current_address, so an address past the last block is replaced
  // here before it indexes sound RAM.
  const u32 address = v.current_address > SPU_LAST_BLOCK ? 0 : v.current_address;
  spu_irq_check(address, address + SPU_BLOCK_BYTES - 1);
  const u8* block = spu_ram + address;
  decode_block(v, block);
  const u8 flags = block[1];
  if (flags & SPU_FLAG_LOOP_START) {
    v.repeat_address = address;
    g_spu.regs[u32(n) * SPU_VOICE_REG_STRIDE + SPU_V_REPEAT] = u16(address >> 3);
  }
  v.block_flags = flags;
  v.sample_index = 0;
  v.current_address = (address + SPU_BLOCK_BYTES) & SPU_ADDR_MASK;
  // The ENDX bit is set when the end block is fetched, before its samples have played.
  if (flags & SPU_FLAG_LOOP_END) g_spu.endx |= 1u << n;
}

}  // namespace

void decode_block(SpuVoice& v, const u8* block) {
  // Must come before the loop overwrites samples: the interpolation of the new block's first three
  // positions needs these.
  v.history[0] = v.samples[25];
  v.history[1] = v.samples[26];
  v.history[2] = v.samples[27];
  const u8 head = block[0];
  // The console decodes the undefined shifts 13..15 as 9.
  const int shift = (head & 0xF) > 12 ? 9 : (head & 0xF);
  const int filter = head > 0x4F ? 0 : (head >> 4);
  const s32 f0 = s_f0[filter], f1 = s_f1[filter];
  s32 h1 = v.adpcm_h1, h2 = v.adpcm_h2;
  for (int i = 0; i < SPU_BLOCK_SAMPLES; ++i) {
    const u8 byte = block[2 + i / 2];
    const s32 nibble = (i & 1) ? (byte >> 4) : (byte & 0xF);
    // Sign-extends four bits: 0xF becomes 7 - 8 = -1, and 7 becomes 15 - 8 = 7.
    const s32 sign_extended = (nibble ^ 8) - 8;
    // Adding 32 rounds the prediction to the nearest 64th division. The saturated result, not the
    // raw sum, feeds the next prediction.
    const s32 s = spu_sat16(((sign_extended << 12) >> shift) + ((f0 * h1 + f1 * h2 + 32) >> 6));
    v.samples[i] = s16(s);
    h2 = h1;
    h1 = s;
  }
  v.adpcm_h1 = s16(h1);
  v.adpcm_h2 = s16(h2);
}

void sweep_env_step(SpuSweep& sweep, u16 reg) {
  if (!(reg & 0x8000)) return;
  const int r = reg & 0x7F;
  const bool exponential = reg & 0x4000;
  const bool decreasing = reg & 0x2000;
  const bool negative = reg & 0x1000;
  RateStep s = rate_step(r, decreasing);
  s32 m = negative ? -s32(sweep.level) : s32(sweep.level);
  // The sweep works on a magnitude. A level whose sign disagrees with the negative bit starts from
  // 0, and -0x8000 becomes 0x7FFF.
  m = clamp_level(m);
  if (exponential && decreasing) {
    s.step = s.step * m >> 15;
  } else if (exponential && m >= 0x6000) {
    slow_exponential_rise(s, r);
  }
  if (s.increment == 0 && r != 127) s.increment = 1;
  if (counter_tick(sweep.counter, s.increment)) {
    m = clamp_level(m + s.step);
    sweep.level = s16(negative ? -m : m);
  }
}

void spu_key_on(u32 mask) {
  for (int n = 0; n < SPU_VOICE_COUNT; ++n) {
    if (!(mask & (1u << n))) continue;
    SpuVoice& v = g_spu.voices[n];
    std::memset(&v, 0, sizeof v);
    v.state = 1;
    v.current_address = (u32(spu_voice_reg(n, SPU_V_START)) << 3) & SPU_LAST_BLOCK;
    v.repeat_address = (u32(spu_voice_reg(n, SPU_V_REPEAT)) << 3) & SPU_LAST_BLOCK;
    // An index at the block's end makes the first spu_voice_frame call fetch a block before it
    // reads a sample.
    v.sample_index = SPU_BLOCK_SAMPLES;
    v.env_phase = SPU_ENV_ATTACK;
    g_spu.key_on_count++;
    g_spu.endx &= ~(1u << n);
    spu_event_record(SPU_EVENT_KEY_ON, u8(n), v.current_address);
  }
}

void spu_key_off(u32 mask) {
  for (int n = 0; n < SPU_VOICE_COUNT; ++n) {
    SpuVoice& v = g_spu.voices[n];
    if (!(mask & (1u << n)) || v.state == 0) continue;
    spu_event_record(SPU_EVENT_KEY_OFF, u8(n), v.current_address);
    v.env_phase = SPU_ENV_RELEASE;
    // env_level is kept, so the release falls from wherever the envelope stood.
    v.env_counter = 0;
  }
}

// Modulated pitch 0x1000 stays 0x1000 when previous_out is 0, becomes 0x1FFF at 0x7FFF and 0 at
// -0x8000. The cap applies to unmodulated pitches too.
u32 spu_pitch_step(u16 pitch, bool modulated, s32 previous_out) {
  u32 step = pitch;
  if (modulated) {
    // The factor runs 0..0xFFFF around 0x8000 (unity); a pitch with bit 15
    // set counts as negative, and the product keeps only its low 16 bits.
    step = u32((s32(s16(pitch)) * (previous_out + 0x8000)) >> 15) & 0xFFFFu;
  }
  return step > SPU_PITCH_STEP_MAX ? SPU_PITCH_STEP_MAX : step;
}

s32 spu_voice_frame(int n, bool noise, u32 pitch_step, SpuShadowVoiceTap* tap) {
  SpuVoice& v = g_spu.voices[n];
  if (v.sample_index >= SPU_BLOCK_SAMPLES) fetch_block(n, v);
  const int i = v.sample_index;
  s32 sample;
  if (noise) {
    sample = s16(g_spu.noise_level);
  } else {
    const u32 ph = (v.pitch_counter >> 4) & 0xFF;
    const s16* g = spu_gauss_table;
    s32 t[4];
    if (i >= 3) {
      for (int k = 0; k < 4; ++k) t[k] = v.samples[i - 3 + k];
    } else {
      for (int k = 0; k < 4; ++k) t[k] = tap_sample(v, i - 3 + k);
    }
    // The newest sample t[3] is weighted by g[ph] and the oldest t[0] by g[0xFF - ph]; with ph in
    // 0..255 the four indices stay within 0..0x1FF.
    sample = (g[0xFF - ph] * t[0] + g[0x1FF - ph] * t[1] + g[0x100 + ph] * t[2] + g[ph] * t[3]) >> 15;
  }
  const s32 out = spu_sat16(sample * s32(v.env_level) >> 15);
  if (tap) {
    // Unlike the Gaussian window i-3..i, these points look ahead, and stop at the block's edges: i
    // = 27 gives samples 26, 27, 27, 27.
    tap->p[0] = v.samples[i > 0 ? i - 1 : 0];
    tap->p[1] = v.samples[i];
    tap->p[2] = v.samples[(i < 26 ? i : 26) + 1];
    tap->p[3] = v.samples[(i < 25 ? i : 25) + 2];
    tap->phase = float(v.pitch_counter) / 4096.0f;
    tap->env_level = v.env_level;
    tap->valid = 1;
  }
  // Runs after out and the tap are taken, so both use the level from before this step.
  envelope_step(v, spu_voice_reg(n, SPU_V_ADSR1), spu_voice_reg(n, SPU_V_ADSR2));
  if (v.env_phase == SPU_ENV_RELEASE && v.env_level == 0) v.state = 0;
  v.pitch_counter += pitch_step;
  // Stopping at the block's end limits a frame to one fetch; whole samples not yet stepped remain
  // in pitch_counter for the next frame.
  while (v.pitch_counter >= 0x1000 && v.sample_index < SPU_BLOCK_SAMPLES) {
    v.pitch_counter -= 0x1000;
    v.sample_index++;
  }
  return out;
}
