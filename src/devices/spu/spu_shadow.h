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
