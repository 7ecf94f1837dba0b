/*
 * Stores guest PCs masked to physical addresses and answers whether a given PC is among them. Both
 * setters bump the site generation, empty the list and refill it through one copy-and-sort helper,
 * because the binary lookup relies on ascending order. The linear lookup is separate and works on
 * a plain array in its given order.
 */
#include "geometry/ws_site_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int ws_explicit_cmp_u32(const void* a, const void* b) {
  const u32 x = *static_cast<const u32*>(a), y = *static_cast<const u32*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

namespace {
// Copies the first count PCs masked and sorts them.
void copy_sorted(WsSiteList* list, const u32* pcs, int count) {
  for (int i = 0; i < count; i++) list->pcs[i] = pcs[i] & kWsSitePcMask;
  std::qsort(list->pcs, static_cast<size_t>(count), sizeof(u32), ws_explicit_cmp_u32);
  list->count = count;
}
}  // namespace

u32 g_ws_site_gen = 1;  // 0 marks an empty cache entry
u32 g_ws_site_check = 1;

int ws_linear_contains(const u32* pcs, int count, u32 pc) {
  // Masks the query alone, so the entries must already be masked or they cannot match.
  const u32 key = pc & kWsSitePcMask;
  for (int i = 0; i < count; i++)
    if (pcs[i] == key) return 1;
  return 0;
}

void ws_site_list_set(WsSiteList* list, const char* key, const u32* pcs, int count) {
  ws_site_gen_bump();
  list->count = 0;
  if (pcs == nullptr || count <= 0) return;
  if (count > kWsSiteListCap) {
    std::fprintf(stderr,
                 "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla "
                 "in interpreted code\n",
                 key ? key : "?", count, kWsSiteListCap);
    // The cut comes before the sort, so the first PCs in the caller's order survive, not the
    // lowest.
    count = kWsSiteListCap;
  }
  copy_sorted(list, pcs, count);
  int kept = 0;
  // Sorting has put equal PCs side by side: 0x80010000 and 0xA0010000 both became 0x00010000 and
  // collapse to one entry. Writing in place works because kept never passes i.
  for (int i = 0; i < count; i++)
    if (kept == 0 || list->pcs[kept - 1] != list->pcs[i]) list->pcs[kept++] = list->pcs[i];
  list->count = kept;
}

void ws_site_list_set_quiet(WsSiteList* list, const u32* pcs, int count) {
  ws_site_gen_bump();
  list->count = 0;
  if (pcs == nullptr || count <= 0) return;
  copy_sorted(list, pcs, std::min(count, kWsSiteListCap));
}

int ws_site_list_contains(const WsSiteList* list, u32 pc) {
  const u32 key = pc & kWsSitePcMask;
  const u32* end = list->pcs + list->count;
  const u32* at = std::lower_bound(list->pcs, end, key);
  return at != end && *at == key;
}
