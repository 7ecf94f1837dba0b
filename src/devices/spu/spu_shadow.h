// Shadow mix: an optional floating-point voice mix (Catmull-Rom) built from
// per-voice taps that spu_render records; it replaces the canonical output
// only while a loudness-envelope verifier trusts it.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

constexpr u32 SPU_SHADOW_TAP_FRAMES = 2048;  // frames recorded per render call
constexpr u32 SPU_SHADOW_VOICES = 24;

// One voice in one frame; the sample fields are valid only when valid is 1.
struct SpuShadowVoiceTap {
  s16 p[4];          // samples at i-1 (at least 0), i, i+1, i+2 (at most 27)
  float phase;       // pitch counter / 4096
  u16 env_level;
  s16 vol_left_half, vol_right_half;  // effective voice volume >> 1
  u8 valid;
  u8 zero;
};
static_assert(sizeof(SpuShadowVoiceTap) == 20);
static_assert(offsetof(SpuShadowVoiceTap, phase) == 8 && offsetof(SpuShadowVoiceTap, env_level) == 12);
static_assert(offsetof(SpuShadowVoiceTap, valid) == 18);

struct SpuShadowFrameTap {
  SpuShadowVoiceTap voice[SPU_SHADOW_VOICES];
  s16 main_left_half, main_right_half;  // effective main volume >> 1
  s32 spu_enabled;                      // SPUCNT bit 15 at the start of the call
};
static_assert(sizeof(SpuShadowFrameTap) == 488);
static_assert(offsetof(SpuShadowFrameTap, main_left_half) == 480 && offsetof(SpuShadowFrameTap, spu_enabled) == 484);

constexpr u32 SHADOW_HISTORY = 1024;        // envelope entries per analysis
constexpr u32 SHADOW_HISTORY_STRIDE = 64;   // frames per history entry
constexpr u32 SHADOW_REASON_BYTES = 160;

struct ShadowEnvPair {
  float left, right;
};

// The verifier: loudness envelopes of the canonical and shadow mixes, sampled
// every 64 frames and compared every 65536 frames.
struct ShadowVerifier {
  float canon_env[2];
  float shadow_env[2];
  ShadowEnvPair canon_hist[SHADOW_HISTORY];
  ShadowEnvPair shadow_hist[SHADOW_HISTORY];
  u32 hist_count;       // 0..1024
  u32 frame_counter;    // 0..63
  u32 fail_count;
  float gain;           // applied to the shadow mix
  u8 calibrated;
  float cal_ratios[3];  // ring of level ratios
  u32 cal_count;
  u8 trusted;
  u32 required_passes;  // 1, doubling after each loss of trust, at most 16
  u32 pass_count;
  u64 degrade_count;
  char degrade_reason[SHADOW_REASON_BYTES];
  float last_corr;
  float last_ratio;
  u8 low_corr;
};

// spu_shadow_get_info record.
struct SpuShadowInfo {
  s32 enabled;
  s32 trusted;
  u64 degrade_count;
  float last_corr;
  float last_ratio;
  float gain;
  char reason[SHADOW_REASON_BYTES];  // of the last degrade
  u32 zero;
};
static_assert(sizeof(SpuShadowInfo) == 192);
static_assert(offsetof(SpuShadowInfo, last_corr) == 16 && offsetof(SpuShadowInfo, reason) == 28);

enum ShadowJudgement { SHADOW_NO_DECISION = 0, SHADOW_PASS = 1, SHADOW_FAIL = 2 };

// Stores the configured switch and makes the decision again at next use.
PSX_EXPORT void spu_shadow_set_enabled(int enabled);
PSX_EXPORT int spu_shadow_enabled(void);
PSX_EXPORT void spu_shadow_reset(void);
// The tap area (SPU_SHADOW_TAP_FRAMES records) and the frames the last render
// filled.
PSX_EXPORT SpuShadowFrameTap* spu_shadow_tap_buffer(void);
PSX_EXPORT u32 spu_shadow_tap_count(void);
// Called by spu_render after every render with its output.
PSX_EXPORT void spu_shadow_process(s16* out, int count);
PSX_EXPORT void spu_shadow_get_info(SpuShadowInfo* out);
// All zero, gain 1.0, one pass required.
PSX_EXPORT void shadow_verifier_init(ShadowVerifier* v);
// One frame of both mixes on a full scale of 1.0; a ShadowJudgement.
PSX_EXPORT int shadow_verifier_judge(ShadowVerifier* v, float canon_left, float canon_right, float shadow_left,
                                     float shadow_right);
// The shadow mix of one tapped frame (Catmull-Rom, no noise, CD or reverb).
PSX_EXPORT void spu_shadow_mix_frame(const SpuShadowFrameTap* frame, float gain, float out[2]);
