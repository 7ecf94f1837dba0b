// Shadow mix: its switch (configuration, overridden by PSX_AUDIO_SHADOW), the
// per-voice taps spu_render records, the floating-point Catmull-Rom mix and
// the hand-over between it and the canonical mix that the verifier decides.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "devices/spu/spu_internal.h"

namespace {

// Filled from outside through spu_shadow_tap_buffer; only the first g_spu.shadow_tap_count records
// belong to the last render.
SpuShadowFrameTap s_shadow_tap[SPU_SHADOW_TAP_FRAMES];
float s_shadow_left[SPU_SHADOW_TAP_FRAMES];
float s_shadow_right[SPU_SHADOW_TAP_FRAMES];
ShadowVerifier s_verifier;
SpuShadowInfo s_info;
int s_configured;
int s_enabled = -1;  // -1 undecided, else the decision

// Set values switch on when they begin with 1, t, T, y, Y or "on" in any
// case; any other set value switches off ("off" included).
int decide() {
  const char* v = std::getenv("PSX_AUDIO_SHADOW");
  if (!v) return s_configured ? 1 : 0;
  // The empty value must be ruled out first: strchr also finds the terminating zero, so it would
  // count as a match and switch on.
  if (v[0] != '\0' && std::strchr("1tTyY", v[0])) return 1;
  return strncasecmp(v, "on", 2) == 0 ? 1 : 0;
}

}  // namespace

void spu_shadow_set_enabled(int enabled) {
  s_configured = enabled != 0;
  // Dropping the decision makes the next query read PSX_AUDIO_SHADOW again, which still wins over
  // the value stored here.
  s_enabled = -1;
}

int spu_shadow_enabled(void) {
  if (s_enabled < 0) s_enabled = decide();
  return s_enabled;
}

void spu_shadow_reset(void) {
  shadow_verifier_init(&s_verifier);
  std::memset(&s_info, 0, sizeof s_info);
  s_info.enabled = spu_shadow_enabled();
  s_info.gain = 1.0f;
}

SpuShadowFrameTap* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
u32 spu_shadow_tap_count(void) { return g_spu.shadow_tap_count; }

void spu_shadow_get_info(SpuShadowInfo* out) {
  if (out) *out = s_info;
}

void spu_shadow_mix_frame(const SpuShadowFrameTap* f, float gain, float out[2]) {
  out[0] = out[1] = 0.0f;
  if (!f->spu_enabled) return;
  float left = 0.0f, right = 0.0f;
  for (const SpuShadowVoiceTap& v : f->voice) {
    if (!v.valid) continue;
    const float p0 = float(v.p[0]) / 32768.0f, p1 = float(v.p[1]) / 32768.0f;
    const float p2 = float(v.p[2]) / 32768.0f, p3 = float(v.p[3]) / 32768.0f;
    const float t = v.phase;
    // Catmull-Rom in Horner form: t = 0 gives p1 and t = 1 gives p2. With points 0, 0, 1, 1 and t
    // = 0.5 it gives 0.5.
    const float y =
        p1 + t * (0.5f * (p2 - p0) +
                  t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3)));
    const float s = y * float(v.env_level) / 32768.0f;
    // The tapped volumes are already halved, so 16384 stands for unity here, not 32768.
    left += s * float(v.vol_left_half) / 16384.0f;
    right += s * float(v.vol_right_half) / 16384.0f;
  }
  out[0] = gain * left * float(f->main_left_half) / 16384.0f;
  out[1] = gain * right * float(f->main_right_half) / 16384.0f;
}

void spu_shadow_process(s16* out, int count) {
  const u32 taps = g_spu.shadow_tap_count;
  if (!spu_shadow_enabled() || !out || count <= 0 || taps < 1) return;
  const int n = int(taps) < count ? int(taps) : count;
  // Taken before the loop because judging may change it; a loss of trust shows only by comparing
  // before and after.
  const bool was_trusted = s_verifier.trusted;
  for (int i = 0; i < n; ++i) {
    float f[2];
    spu_shadow_mix_frame(&s_shadow_tap[i], s_verifier.gain, f);
    s_shadow_left[i] = f[0];
    s_shadow_right[i] = f[1];
    // out still holds the canonical mix here. Replacing samples in this loop would be premature,
    // since a later frame can still end the trust.
    shadow_verifier_judge(&s_verifier, float(out[2 * i]) / 32768.0f, float(out[2 * i + 1]) / 32768.0f, f[0], f[1]);
  }
  s_info.enabled = 1;
  s_info.trusted = s_verifier.trusted;
  s_info.degrade_count = s_verifier.degrade_count;
  s_info.last_corr = s_verifier.last_corr;
  s_info.last_ratio = s_verifier.last_ratio;
  s_info.gain = s_verifier.gain;
  // Clearing the reason after the report keeps one loss from being reported twice.
  if (was_trusted && !s_verifier.trusted && s_verifier.degrade_reason[0]) {
    std::memcpy(s_info.reason, s_verifier.degrade_reason, sizeof s_info.reason);
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.degrade_reason);
    s_verifier.degrade_reason[0] = '\0';
  }
  // The verdict after the last frame governs the whole call, so an untrusted shadow leaves every
  // canonical sample in place.
  if (!s_verifier.trusted) return;
  for (int i = 0; i < n; ++i) {
    const float side[2] = {s_shadow_left[i] * 32768.0f, s_shadow_right[i] * 32768.0f};
    for (int k = 0; k < 2; ++k) {
      // Clamp before the cast, as converting an out-of-range float to s16 is undefined; 1.0 scales
      // to 32768 and becomes 32767.
      const float c = side[k] < -32768.0f ? -32768.0f : (side[k] > 32767.0f ? 32767.0f : side[k]);
      out[2 * i + k] = s16(c);  // truncates toward zero
    }
  }
}
