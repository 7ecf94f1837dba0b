// The candidate table and its indexes, the loaded pairs and the loader's
// counters. Candidates are only ever appended: dispatch keeps indexes into
// the table and function pointers into libraries that stay open for good.
#include "dyncode/overlay_dispatch.h"
#include "dyncode/overlay_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// One bucket of the open-addressed entry index. Zero marks a free bucket, so address 0 can never
// be a key. Buckets are never freed singly, which lets a probe stop at the first free one.
struct IdxSlot {
  u32 entry;  // physical entry, 0 = empty
  s32 first;
};

OverlayCandidate s_cand[CAND_CAP];
int s_cand_count = 0;
IdxSlot s_idx[OVERLAY_IDX_SLOTS];
s32 s_range_page_head[OVERLAY_RANGE_PAGES];
s32 s_range_page_tail[OVERLAY_RANGE_PAGES];
OverlayRangeLink s_range_links[OVERLAY_RANGE_LINK_CAP];
int s_range_link_count = 0;
// Runs from 1 to 0xFFFFFFFE and then starts again at 1, so it is never 0 or 0xFFFFFFFF.
u32 s_reg_gen = 1;

// Each record owns a malloc'd copy of its function array, which the registry reset frees.
LoadedPair s_loaded_pairs[OVERLAY_LOADED_PAIR_CAP];
int s_loaded_pair_count = 0;

struct HotSlot {
  u32 entry;
  u64 count;
};
HotSlot s_hot[OVERLAY_HOT_SLOTS];

// The slot holding the entry, or the empty slot where it would go; -1 when
// the probe went all the way round.
int idx_slot(u32 entry) {
  u32 s = (entry * OVERLAY_IDX_MUL) & 0xFFFFu;
  for (int n = 0; n < OVERLAY_IDX_SLOTS; ++n, s = (s + 1) & 0xFFFFu)
    if (s_idx[s].entry == entry || s_idx[s].entry == 0) return int(s);
  return -1;
}

// Keeps each entry's chain sorted by descending tier, newest first within a tier. Registering A
// (tier 2), B (tier 1), C (tier 2) and D (tier 1) for one entry gives C, A, D, B.
void chain_insert(int ci) {
  OverlayCandidate& c = s_cand[ci];
  const int slot = idx_slot(c.entry);
  if (slot < 0) return;
  IdxSlot& s = s_idx[slot];
  if (s.entry == 0 || s_cand[s.first].tier <= c.tier) {
    c.next = s.entry == 0 ? -1 : s.first;
    s.entry = c.entry;
    s.first = ci;
    return;
  }
  int after = s.first;  // the last member whose tier is higher
  while (s_cand[after].next >= 0 && s_cand[s_cand[after].next].tier > c.tier) after = s_cand[after].next;
  c.next = s_cand[after].next;
  s_cand[after].next = ci;
}

// Links the candidate once into the list of every 4 KiB page its ranges touch; the bitmap stops
// two ranges on the same page from adding it twice.
void add_range_links(int ci) {
  const OverlayCandidate& c = s_cand[ci];
  u32 seen[OVERLAY_RANGE_PAGES / 32] = {};
  for (int r = 0; r < c.range_count; ++r) {
    const u32 start = c.range_start[r];
    if (start >= OVERLAY_PHYS_LIMIT || c.range_len[r] == 0) continue;
    const u32 first = start >> 12;
    // The last byte decides the last page: start 0x1FF0 with length 0x20 ends at 0x200F and covers
    // pages 1 and 2. The 64-bit sum keeps a huge length from wrapping, and the clamp keeps the
    // page inside the head and tail arrays.
    const u32 last = std::min<u32>(u32((u64(start) + c.range_len[r] - 1) >> 12), OVERLAY_RANGE_PAGES - 1);
    for (u32 pg = first; pg <= last; ++pg) {
      if (seen[pg >> 5] & (1u << (pg & 31))) continue;
      seen[pg >> 5] |= 1u << (pg & 31);
      if (s_range_link_count >= OVERLAY_RANGE_LINK_CAP) {
        // Links already made stay in place, so from here on the page lists may lack candidates;
        // the flag records that.
        g_overlay_stats.range_index_overflow = 1;
        return;
      }
      overlay_page_list_append(s_range_links, s_range_page_head, s_range_page_tail, pg, s_range_link_count++, ci);
    }
  }
}

// Functions are compared position by position, so the same set in another order is a different
// pair. Entries must match in full, while range starts match on their low 29 bits: 0x80010000 and
// 0xA0010000 are equal as starts but not as entries.
bool pair_equal(const LoadedPair& p, int tier, int kind, u64 pair_id, const ManifestFunction* fns, int count) {
  if (p.tier != tier || p.provenance_kind != kind || p.pair_id != pair_id || p.count != count) return false;
  for (int i = 0; i < count; ++i) {
    const ManifestFunction& a = p.functions[i];
    const ManifestFunction& b = fns[i];
    if (a.entry != b.entry || a.crc != b.crc || a.valid != b.valid || a.range_count != b.range_count) return false;
    for (int r = 0; r < a.range_count && r < OVERLAY_MAX_RANGES; ++r)
      if ((a.range_start[r] & 0x1FFFFFFFu) != (b.range_start[r] & 0x1FFFFFFFu) || a.range_len[r] != b.range_len[r])
        return false;
  }
  return true;
}

}  // namespace

OverlayLoaderStats g_overlay_stats = {};

int overlay_candidate_count(void) { return s_cand_count; }
OverlayCandidate* overlay_candidate(int index) {
  return index >= 0 && index < s_cand_count ? &s_cand[index] : nullptr;
}

int overlay_candidate_head(u32 physical_entry) {
  // Entry 0 would match a free bucket and return its meaningless first index.
  if (physical_entry == 0) return -1;
  const int slot = idx_slot(physical_entry);
  return slot >= 0 && s_idx[slot].entry == physical_entry ? s_idx[slot].first : -1;
}

// Before the first reset the heads read 0: a head at or past the link count
// is no head.
int overlay_range_page_head(u32 page) {
  const s32 head = page < u32(OVERLAY_RANGE_PAGES) ? s_range_page_head[page] : -1;
  return head < s_range_link_count ? head : -1;
}
const OverlayRangeLink* overlay_range_link(int index) {
  return index >= 0 && index < s_range_link_count ? &s_range_links[index] : nullptr;
}
int overlay_loader_range_link_count(void) { return s_range_link_count; }
u32 overlay_registration_generation(void) { return s_reg_gen; }

// Copies the candidate into the table before linking it, because the chain and page steps read it
// back by index. Returns that index, or -1 when the table is full or the entry is 0.
int overlay_candidate_register(const OverlayCandidate& c) {
  if (s_cand_count >= CAND_CAP || c.entry == 0) return -1;
  const int ci = s_cand_count++;
  s_cand[ci] = c;
  chain_insert(ci);
  overlay_exact_entry_set(c.entry);
  add_range_links(ci);
  s_reg_gen = s_reg_gen >= 0xFFFFFFFEu ? 1 : s_reg_gen + 1;
  return ci;
}

// Repeats only the bitmap marking done at registration, leaving chains, page links and the
// generation untouched.
void overlay_candidates_mark_exact_entries(void) {
  for (int i = 0; i < s_cand_count; ++i) overlay_exact_entry_set(s_cand[i].entry);
}

int loaded_pair_find(int tier, int provenance_kind, u64 pair_id, const ManifestFunction* fns, int count) {
  if (provenance_kind == -1 || (count > 0 && !fns)) return -1;
  for (int i = 0; i < s_loaded_pair_count; ++i)
    if (pair_equal(s_loaded_pairs[i], tier, provenance_kind, pair_id, fns, count)) return i;
  return -1;
}

// Stores a private copy, so the caller keeps ownership of its array. Unknown provenance, an empty
// list, a full table, a duplicate or a failed allocation leaves the table unchanged without any
// report.
void loaded_pair_commit(int tier, int provenance_kind, u64 pair_id, const ManifestFunction* fns, int count) {
  if (provenance_kind == -1 || count <= 0 || !fns || s_loaded_pair_count >= OVERLAY_LOADED_PAIR_CAP) return;
  if (loaded_pair_find(tier, provenance_kind, pair_id, fns, count) >= 0) return;
  void* copy = std::malloc(size_t(count) * sizeof(ManifestFunction));
  if (!copy) return;
  std::memcpy(copy, fns, size_t(count) * sizeof(ManifestFunction));
  s_loaded_pairs[s_loaded_pair_count++] = {pair_id, static_cast<ManifestFunction*>(copy), count, tier,
                                           provenance_kind};
}

void overlay_hot_native_note(u32 entry) {
  if (!g_overlay_switches.hot_native_tally) return;
  // Segment bits are dropped for the slot choice but kept in the comparison, so two aliases of one
  // address share a slot and displace each other.
  HotSlot& s = s_hot[((entry & 0x1FFFFFFFu) * OVERLAY_IDX_MUL >> 2) % OVERLAY_HOT_SLOTS];
  if (s.entry != entry) s = {entry, 0};  // a colliding entry takes the slot over
  ++s.count;
}

// Reads and clears: each call reports the busiest entry since the previous one, the lowest slot
// winning a tie. With the tally off or nothing counted, both outputs are 0.
void overlay_loader_take_hot_native(u32* entry, u64* count) {
  u32 best_entry = 0;
  u64 best = 0;
  if (g_overlay_switches.hot_native_tally) {
    for (HotSlot& s : s_hot) {
      if (s.count > best) {
        best = s.count;
        best_entry = s.entry;
      }
      s.count = 0;
    }
  }
  if (entry) *entry = best_entry;
  if (count) *count = best;
}

void overlay_registry_reset(void) {
  s_cand_count = 0;
  std::memset(s_idx, 0, sizeof s_idx);
  // Link 0 is a valid index, so an empty list has to be -1 rather than 0.
  std::fill(std::begin(s_range_page_head), std::end(s_range_page_head), -1);
  std::fill(std::begin(s_range_page_tail), std::end(s_range_page_tail), -1);
  s_range_link_count = 0;
  s_reg_gen = 1;
  overlay_range_cache_reset();  // its generations restart with the registry's
  for (int i = 0; i < s_loaded_pair_count; ++i) std::free(s_loaded_pairs[i].functions);
  s_loaded_pair_count = 0;
  std::memset(s_hot, 0, sizeof s_hot);
  g_overlay_stats = {};
}

namespace {
// The page lists start empty before any reset runs.
const bool s_lists_ready = [] {
  std::fill(std::begin(s_range_page_head), std::end(s_range_page_head), -1);
  // The append tests the tail: left at 0, a page's first link would be chained behind link 0 and
  // the page's head never set.
  std::fill(std::begin(s_range_page_tail), std::end(s_range_page_tail), -1);
  return true;
}();
}  // namespace
