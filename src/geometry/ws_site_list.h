// Guest-PC site lists of the widescreen hooks. A PC is kept masked to its
// physical address, so KUSEG, KSEG0 and KSEG1 aliases of one instruction are
// one site. Plain lists are sorted and de-duplicated and searched by binary
// search; the interpreter can hold at most kWsSiteListCap sites per list.
#pragma once
#include "core/psx_types.h"

constexpr int kWsSiteListCap = 256;
constexpr u32 kWsSitePcMask = 0x1FFFFFFFu;

struct WsSiteList {
  u32 pcs[kWsSiteListCap];
  s32 count;
};

// Unsigned three-way comparison (-1, 0, 1) of two u32 values, qsort-shaped.
PSX_EXPORT int ws_explicit_cmp_u32(const void* a, const void* b);
// Replaces the list: a null list or a negative count is empty; past the cap a
// message naming the game.toml key goes to standard error and the first
// kWsSiteListCap PCs are kept.
void ws_site_list_set(WsSiteList* list, const char* key, const u32* pcs, int count);
// The same without the message or the de-duplication: past the cap the
// first kWsSiteListCap PCs are kept silently, duplicates stay.
void ws_site_list_set_quiet(WsSiteList* list, const u32* pcs, int count);
// 1 when pc (masked) is in the list.
int ws_site_list_contains(const WsSiteList* list, u32 pc);

// Record lists (a PC with its expected instruction word and parameters) are
// kept in the given order and searched linearly; a record matches only when
// both the masked PC and the fetched word equal its own. The first match, or
// null.
template <typename Site>
const Site* ws_record_find(const Site* sites, int count, u32 pc, u32 word) {
  const u32 key = pc & kWsSitePcMask;
  for (int i = 0; i < count; i++)
    if (sites[i].pc == key && sites[i].expected == word) return &sites[i];
  return nullptr;
}
// A small unsorted PC list searched linearly: 1 when pc (masked) is in it.
int ws_linear_contains(const u32* pcs, int count, u32 pc);

// Grows whenever any site list is replaced, so caches of per-PC site
// verdicts (the interpreter's) know when to ask again.
extern u32 g_ws_site_gen;
// Non-zero while the interpreter must look at its widescreen sites: set by
// every replacement, cleared by the interpreter once it finds nothing
// configured.
extern u32 g_ws_site_check;
inline void ws_site_gen_bump(void) {
  ++g_ws_site_gen;
  g_ws_site_check = 1;
}
