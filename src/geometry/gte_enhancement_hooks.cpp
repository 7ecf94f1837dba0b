// Inert precision timeline: nothing precise is remembered yet, so there is
// nothing to retire.
#include "geometry/gte_enhancement_hooks.h"

#include "geometry/gte.h"
#include "geometry/precision_shadow_hooks.h"

void gte_precision_timeline_invalidate(void) {}

int gte_geometry_correction_enabled(void) { return 0; }
int gte_precision_load_word(u32, u32, int*, int*, u16*) { return 0; }

void gte_precision_store_word(u32 addr, u32 reg) {
  constexpr u32 kSxy0 = 12, kSxyp = 15;
  if (reg < kSxy0 || reg > kSxyp || g_gte_replay_active) return;
  pgxp_store_gte_reg(addr, reg);
}

void gte_set_display_aspect(int, int) {}
void gte_set_fov_scale(int, int) {}
void psx_projection_reset_session(void) {}
