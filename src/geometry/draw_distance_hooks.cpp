// No draw-distance clamp site is registered yet.
#include "geometry/draw_distance_hooks.h"

s32 g_psx_draw_distance_clamp_live = 0;
const PsxDrawDistanceClamp* psx_draw_distance_clamp_find(u32, u32) { return nullptr; }
int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp*, int) { return 0; }
