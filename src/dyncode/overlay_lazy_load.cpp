// Lazy loading: when dispatch finds no native code at an address, the cache
// index may know a library compiled from exactly the bytes that are there.
// Manifests are matched against live RAM (cached per manifest by page
// generation sum), the region the address belongs to is found by walking the
// dirty-RAM code bitmap back, and the best library is registered. A library
// that registers nothing is marked load-failed for the rest of the run.
#include <cstring>

#include "core/code_tracking.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_dispatch.h"
#include "host/overlay_region_bounds.h"

namespace {

constexpr u32 kPageShift = 12;
constexpr u32 kLowFloorPage = 0x10000 >> kPageShift;

u32 phys(u32 address) { return address & 0x1FFFFFFFu; }

bool page_in_code_bitmap(u32 page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u; }

}  // namespace

// Walks back while the previous page holds code, not below the floor that
// applies.
u32 overlay_region_base(u32 physical) {
  const u32 page = physical >> kPageShift;
  const u32 floor_page = g_overlay_region_floor >> kPageShift;
  const u32 bound = physical < 0x10000 ? 0 : (page < floor_page ? kLowFloorPage : floor_page);
  u32 p = page;
  while (p > bound && page_in_code_bitmap(p - 1)) --p;
  return p << kPageShift;
}

namespace {

void note_checked_region(u32 base) {
  OverlayLoaderStats& st = g_overlay_stats;
  for (int i = 0; i < st.region_count; ++i)
    if (st.regions[i] == base) return;
  if (st.region_count < OVERLAY_CHECKED_REGION_CAP) st.regions[st.region_count++] = base;
}

bool library_eligible(const CacheIndexEntry& e, u32 segment) {
  return e.manifest_indexed && !e.load_failed && !e.suppressed && e.segment == segment &&
         !overlay_loaded_path_present(e.path);
}

// Whether a lazy manifest matches live RAM, caching its verdict and sum.
int lazy_man_matches(LazyManifest& lm) {
  const ManifestFunction& fn = lm.fn;
  if (!man_structurally_valid(&fn)) {
    lm.verdict = LAZY_VERDICT_MISMATCH;
    return 0;
  }
  u32 sum = 0;
  for (int r = 0; r < fn.range_count; ++r)
    if (overlay_range_in_ram(phys(fn.range_start[r]), fn.range_len[r]))
      sum += overlay_watch_pagegen_sum(phys(fn.range_start[r]), fn.range_len[r]);
  if (sum == lm.pagegen_sum && lm.verdict != LAZY_VERDICT_UNKNOWN) return lm.verdict == LAZY_VERDICT_MATCH;
  int in_ram = 0;
  const u32 live = overlay_ranges_crc(fn.range_start, fn.range_len, fn.range_count, &in_ram);
  g_overlay_stats.resident_crc = in_ram ? live : 0;
  lm.pagegen_sum = sum;
  const bool match =
      in_ram && live == fn.crc && ranges_delay_slots_hashed(fn.range_start, fn.range_len, fn.range_count);
  lm.verdict = match ? LAZY_VERDICT_MATCH : LAZY_VERDICT_MISMATCH;
  return match ? 1 : 0;
}

// Every indexed function of the library matches live RAM.
bool bundle_matches(int owner) {
  const CacheIndexEntry& e = *overlay_cache_entry(owner);
  if (e.function_count <= 0 || e.function_count != e.indexed_manifests) return false;
  for (int m = overlay_lazy_bundle_head(owner); m >= 0; m = overlay_lazy_manifest(m)->next_in_bundle)
    if (!lazy_man_matches(*overlay_lazy_manifest_mut(m))) return false;
  return true;
}

// Higher tier, then the newer file, then the larger path in byte order.
bool better(int a, int b) {
  if (b < 0) return true;
  const CacheIndexEntry& x = *overlay_cache_entry(a);
  const CacheIndexEntry& y = *overlay_cache_entry(b);
  if (x.tier != y.tier) return x.tier > y.tier;
  if (x.mtime != y.mtime) return x.mtime > y.mtime;
  return std::strcmp(x.path, y.path) > 0;
}

bool contains(const ManifestFunction& fn, u32 physical) {
  for (int r = 0; r < fn.range_count && r < OVERLAY_MAX_RANGES; ++r) {
    const u32 start = phys(fn.range_start[r]);
    if (physical >= start && u64(physical) < u64(start) + fn.range_len[r]) return true;
  }
  return false;
}

struct Choice {
  int region = -1;
  int bundle = -1;
};

void consider(Choice& ch, int owner, bool region_match) {
  if (region_match && better(owner, ch.region)) ch.region = owner;
  if (owner != ch.bundle && bundle_matches(owner) && better(owner, ch.bundle)) ch.bundle = owner;
}

Choice choose(u32 segment, u32 physical, u32 base) {
  Choice ch;
  for (int m = overlay_lazy_bucket_head(segment | physical); m >= 0; m = overlay_lazy_manifest(m)->next_in_bucket) {
    LazyManifest& lm = *overlay_lazy_manifest_mut(m);
    if (phys(lm.fn.entry) != physical) continue;
    const CacheIndexEntry& e = *overlay_cache_entry(lm.owner);
    if (!library_eligible(e, segment) || !lazy_man_matches(lm)) continue;
    consider(ch, lm.owner, phys(e.region) == base);
  }
  if (ch.region >= 0 || physical >= OVERLAY_PHYS_LIMIT) return ch;
  for (int l = overlay_lazy_page_head(physical >> kPageShift); l >= 0; l = overlay_lazy_range_link(l)->next) {
    LazyManifest& lm = *overlay_lazy_manifest_mut(overlay_lazy_range_link(l)->manifest);
    const CacheIndexEntry& e = *overlay_cache_entry(lm.owner);
    if (phys(lm.fn.entry) == physical || phys(e.region) != base || !contains(lm.fn, physical)) continue;
    if (!library_eligible(e, segment) || !lazy_man_matches(lm)) continue;
    consider(ch, lm.owner, true);
  }
  return ch;
}

}  // namespace

int try_load_region(u32 segment, u32 physical) {
  if (overlay_loading_blocked()) return 0;
  const u32 base = overlay_region_base(physical);
  note_checked_region(base);
  for (int attempt = 0; attempt < overlay_cache_count(); ++attempt) {
    const Choice ch = choose(segment, physical, base);
    int pick = ch.bundle;
    if (pick < 0 || (ch.region >= 0 && overlay_cache_entry(ch.region)->tier > overlay_cache_entry(pick)->tier))
      pick = ch.region;
    if (pick < 0) return 0;
    CacheIndexEntry& e = *overlay_cache_entry(pick);
    if (e.load_failed || e.suppressed || e.function_count <= 0 || overlay_loaded_path_present(e.path)) return 0;
    g_overlay_stats.file_found = 1;
    if (load_one_dll(e.path, nullptr) > 0) return 1;
    e.load_failed = 1;
  }
  return 0;
}
