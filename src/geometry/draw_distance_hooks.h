// Draw-distance clamp sites: at a site's pc, when the instruction word there
// still matches, a register holding a draw distance (or a similar limit) is
// capped at a signed maximum before the instruction runs. Start-up hands the
// sites over once; a mod switches the clamp on and off; the interpreter
// applies it while the live switch is set.
#pragma once
#include "core/psx_types.h"

struct PsxDrawDistanceClamp {
  u32 pc;             // masked with kDrawDistancePcMask when stored
  u32 expected_word;
  u32 reg;            // 1-31; other records are not stored
  s32 max_value;      // signed maximum
};
static_assert(sizeof(PsxDrawDistanceClamp) == 16, "clamp site records are handed over as 16 bytes");
static_assert(__builtin_offsetof(PsxDrawDistanceClamp, expected_word) == 4, "record layout");
static_assert(__builtin_offsetof(PsxDrawDistanceClamp, reg) == 8, "record layout");
static_assert(__builtin_offsetof(PsxDrawDistanceClamp, max_value) == 12, "record layout");
// The name the game configuration hand-off knows the record by.
using PSXDrawDistanceClampSite = PsxDrawDistanceClamp;

constexpr int kDrawDistanceClampCap = 256;

// Requested by a mod (0/1) and live (requested with at least one site).
extern "C" __attribute__((visibility("default"))) s32 g_psx_draw_distance_clamp;
extern "C" __attribute__((visibility("default"))) s32 g_psx_draw_distance_clamp_live;

// Replaces the table: a null pointer or negative count is empty; past
// kDrawDistanceClampCap a message goes to standard error and the first
// records are kept. Records whose register is outside 1..31 are dropped.
// PCs are masked and sorted. Returns the number kept.
PSX_EXPORT int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp* sites, int count);
PSX_EXPORT int psx_draw_distance_clamp_site_count(void);
// The site at pc (masked) whose expected word is word, or null.
PSX_EXPORT const PsxDrawDistanceClamp* psx_draw_distance_clamp_find(u32 pc, u32 word);
// Stores the request; returns 1 when sites exist (the clamp is then live).
PSX_EXPORT int psx_mod_set_draw_distance_clamp(int on);
PSX_EXPORT int psx_mod_draw_distance_clamp_enabled(void);
// Applies the site for (pc, word) to the register file r: only for pc in the
// game's text, the register becomes its signed minimum with the maximum and
// r[0] stays 0. Returns 1 when a site applied.
PSX_EXPORT int psx_draw_distance_clamp_apply(u32* r, u32 pc, u32 word);
