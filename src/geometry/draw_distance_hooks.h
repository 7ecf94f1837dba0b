// Draw-distance clamp sites as the interpreter asks for them: at a site's pc,
// when the instruction word there still matches, a register is clamped to a
// signed maximum before the instruction runs. Inert until the geometry side
// keeps sites: none is ever live.
#pragma once
#include "core/psx_types.h"

struct PsxDrawDistanceClamp {
  u32 pc;
  u32 expected_word;
  u32 reg;        // 1-31
  s32 max_value;  // signed maximum
};
static_assert(sizeof(PsxDrawDistanceClamp) == 16, "clamp site records are handed over as 16 bytes");

extern "C" __attribute__((visibility("default"))) s32 g_psx_draw_distance_clamp_live;
// The site at pc whose expected word is word, or null.
PSX_EXPORT const PsxDrawDistanceClamp* psx_draw_distance_clamp_find(u32 pc, u32 word);
// Start-up hands over game.toml's clamp sites (16-byte records); returns the
// number kept (none yet).
PSX_EXPORT int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp* sites, int count);
