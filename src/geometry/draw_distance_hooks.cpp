#include "geometry/draw_distance_hooks.h"

#include <algorithm>
#include <cstdio>

#include "core/game_module.h"
#include "geometry/ws_site_list.h"

s32 g_psx_draw_distance_clamp = 0;
s32 g_psx_draw_distance_clamp_live = 0;

namespace {
PsxDrawDistanceClamp s_sites[kDrawDistanceClampCap];
int s_count = 0;

// Orders records by masked PC, unsigned.
bool site_before(const PsxDrawDistanceClamp& a, const PsxDrawDistanceClamp& b) {
  return ws_explicit_cmp_u32(&a.pc, &b.pc) < 0;
}

void recompute_live() { g_psx_draw_distance_clamp_live = (g_psx_draw_distance_clamp && s_count > 0) ? 1 : 0; }
}  // namespace

int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClamp* sites, int count) {
  s_count = 0;
  if (sites == nullptr || count < 0) count = 0;
  if (count > kDrawDistanceClampCap) {
    std::fprintf(stderr, "trelvan: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                 kDrawDistanceClampCap);
    count = kDrawDistanceClampCap;
  }
  for (int i = 0; i < count; i++) {
    // The register indexes the register file when the clamp applies: an
    // exported caller's record naming $zero or past $ra is not kept.
    if (sites[i].reg == 0 || sites[i].reg > 31) continue;
    s_sites[s_count] = sites[i];
    s_sites[s_count].pc &= kWsSitePcMask;
    s_count++;
  }
  // Stable, so records sharing a PC keep their given order and the first
  // listed one for a word is the one found.
  std::stable_sort(s_sites, s_sites + s_count, site_before);
  recompute_live();
  return s_count;
}

int psx_draw_distance_clamp_site_count(void) { return s_count; }

const PsxDrawDistanceClamp* psx_draw_distance_clamp_find(u32 pc, u32 word) {
  const u32 key = pc & kWsSitePcMask;
  const PsxDrawDistanceClamp* end = s_sites + s_count;
  // Several records may share a PC (code overlays put different words
  // there): every one of them is checked against the fetched word.
  for (const PsxDrawDistanceClamp* at = std::lower_bound(static_cast<const PsxDrawDistanceClamp*>(s_sites), end, key,
                                                         [](const PsxDrawDistanceClamp& s, u32 k) { return s.pc < k; });
       at != end && at->pc == key; ++at)
    if (at->expected_word == word) return at;
  return nullptr;
}

int psx_mod_set_draw_distance_clamp(int on) {
  g_psx_draw_distance_clamp = on != 0;
  recompute_live();
  return s_count > 0;
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }

int psx_draw_distance_clamp_apply(u32* r, u32 pc, u32 word) {
  const PsxDrawDistanceClamp* c = psx_draw_distance_clamp_find(pc, word);
  if (c == nullptr || !psx_game_address_in_text(pc)) return 0;
  if (static_cast<s32>(r[c->reg]) > c->max_value) r[c->reg] = static_cast<u32>(c->max_value);
  r[0] = 0;
  return 1;
}
