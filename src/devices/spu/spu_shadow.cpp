// Shadow mix switch, taps and processing. Until the verifier is built the
// switch stays off: spu_render records no taps and its output is untouched.
#include "devices/spu/spu_internal.h"

namespace {
SpuShadowFrameTap s_shadow_tap[SPU_SHADOW_TAP_FRAMES];
}  // namespace

void spu_shadow_set_enabled(int) {}
int spu_shadow_enabled(void) { return 0; }
void spu_shadow_reset(void) {}
SpuShadowFrameTap* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
u32 spu_shadow_tap_count(void) { return g_spu.shadow_tap_count; }
void spu_shadow_process(s16*, int) {}
