// Replay sections: while code that already ran is executed again (the
// interpreter's lockstep check), the engine computes registers as usual but
// leaves no trace in the precision shadows, the widescreen model or the
// enhancement statistics.
#include "geometry/gte.h"
#include "geometry/precision_shadow_hooks.h"

u8 g_gte_replay_active = 0;

int gte_replay_side_effects_begin(void) {
  if (g_gte_replay_active) return 0;
  g_gte_replay_active = 1;
  pgxp_suppress_begin();
  return 1;
}

void gte_replay_side_effects_end(void) {
  if (!g_gte_replay_active) return;
  pgxp_suppress_end();
  g_gte_replay_active = 0;
}
