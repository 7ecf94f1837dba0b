// Least forms of the geometry engine's enhancements: the precision timeline
// retires nothing of its own yet, the geometry-correction table is not kept
// (its switch is), and precise words come straight from the shadows.
#include "geometry/gte_enhancement_hooks.h"

#include "geometry/gte.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"

namespace {
int s_geometry_correction = 0;
}  // namespace

void gte_precision_timeline_invalidate(void) { pgxp_invalidate_all(); }

void gte_geometry_correction_set(int on) {
  s_geometry_correction = on ? 1 : 0;
  gpu_pgxp_rederive_enable();
}
int gte_geometry_correction_enabled(void) { return s_geometry_correction; }
int gte_geometry_correction_lookup(u32, int*, int*) { return 0; }
int gte_geometry_correction_lookup_probe(u32, int*, int*) { return 0; }
int gte_precision_load_word(u32 addr, u32 word, int* x, int* y, u16* z) {
  return pgxp_load_precise_word(addr, word, x, y, z);
}

void gte_precision_store_word(u32 addr, u32 reg) {
  constexpr u32 kSxy0 = 12, kSxyp = 15;
  if (reg < kSxy0 || reg > kSxyp || g_gte_replay_active) return;
  pgxp_store_gte_reg(addr, reg);
}

void gte_set_display_aspect(int, int) {}
void gte_set_fov_scale(int, int) {}
void psx_projection_reset_session(void) {}

int gte_nclip_exact_sign(int mac0, u32) { return mac0 > 0 ? 1 : mac0 < 0 ? -1 : 0; }
