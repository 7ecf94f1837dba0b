// Inert precision timeline: nothing precise is remembered yet, so there is
// nothing to retire.
#include "geometry/gte_enhancement_hooks.h"

void gte_precision_timeline_invalidate(void) {}

int gte_geometry_correction_enabled(void) { return 0; }
int gte_precision_load_word(u32, u32, int*, int*, u16*) { return 0; }
