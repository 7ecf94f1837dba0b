// The dynamic-code layer's parts that are still inert (native dispatch), and
// the native overlay loader's load freeze and status getters.
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "core/code_tracking.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/game_module.h"
#include "core/memory.h"
#include "mods/mod_runtime_hooks.h"


// Gives callers read access to the native overlay loader's state and holds one setting of its own,
// the freeze flag. The getters read the shared g_overlay_stats or ask the overlay cache and
// registry, then write through the caller's pointers: strings go through copy_cut, and the groups
// of counters through put_all. No getter depends on an earlier call. The remaining globals are
// defined here with zero values and are not touched by the functions beside them.
PsxDirtyBlockLogRecord g_dirty_ram_block_log = {};
u64 g_dirty_ram_block_log_seq = 0;

// The load freeze and the loader's status getters. Libraries already
// registered keep running while frozen; only new loads wait.
static int s_overlay_load_frozen = 0;
// Any non-zero argument is stored as 1, so the getter returns exactly 0 or 1. Calls do not nest: a
// single call with 0 ends the freeze however many calls set it.
void overlay_loader_set_load_freeze(int frozen) { s_overlay_load_frozen = frozen ? 1 : 0; }
int overlay_loader_load_frozen(void) { return s_overlay_load_frozen; }
int overlay_loader_registered_count(void) { return g_overlay_stats.registered; }

// A null destination or a size of zero or less writes nothing. Otherwise the result is terminated,
// so size 4 with "abcdef" stores "abc", and null text becomes an empty string.
static void copy_cut(char* dst, int size, const char* text) {
  if (!dst || size <= 0) return;
  std::snprintf(dst, size_t(size), "%s", text ? text : "");
}

void overlay_loader_get_status(int* active, int* registered, int* regions_checked, char* root, int root_size,
                               char* game_id, int game_id_size, u32* regions, int region_cap, int* regions_copied,
                               u32* resident_crc, int* file_found) {
  const OverlayLoaderStats& st = g_overlay_stats;
  if (active) *active = overlay_loader_is_active();
  if (registered) *registered = st.registered;
  if (regions_checked) *regions_checked = st.region_count;
  copy_cut(root, root_size, overlay_cache_root());
  copy_cut(game_id, game_id_size, overlay_cache_game_id());
  int copied = 0;
  // The copy stops at the smallest of three limits. With region_count 5 and region_cap 3, three
  // entries are copied while regions_checked still reports 5. A null array or a cap of zero or
  // less leaves copied at 0.
  if (regions)
    for (; copied < st.region_count && copied < region_cap && copied < OVERLAY_CHECKED_REGION_CAP; ++copied)
      regions[copied] = st.regions[copied];
  if (regions_copied) *regions_copied = copied;
  if (resident_crc) *resident_crc = st.resident_crc;
  if (file_found) *file_found = st.file_found;
}

// Writes each value to its output, skipping null outputs.
template <typename T>
static void put_all(std::initializer_list<std::pair<T*, T>> outputs) {
  // The list is built before this loop starts, so each value is computed even when its output is
  // null. Callers name T themselves because it cannot be deduced from nested braces.
  for (const auto& o : outputs)
    if (o.first) *o.first = o.second;
}

void overlay_loader_get_counters(u64* libraries, u64* invalidations, u64* unregistered, u64* native, u64* fallbacks,
                                 u64* stale_blocked, u64* smc_pc, u64* smc_address, u64* smc_size,
                                 u64* libraries_again, u64* revalidations) {
  const OverlayLoaderStats& st = g_overlay_stats;
  put_all<u64>({{libraries, u64(st.libraries_registered)},
                {invalidations, u64(st.invalidations)},
                {unregistered, 0},
                {native, st.native_dispatches},
                {fallbacks, st.fallbacks},
                {stale_blocked, st.stale_blocked},
                {smc_pc, st.smc_pc},
                {smc_address, st.smc_address},
                {smc_size, st.smc_size},
                {libraries_again, u64(st.libraries_registered)},
                {revalidations, u64(st.revalidations)}});
}

void overlay_loader_get_reload_debug(int* registered, int* blacklisted, int* candidates, int* libraries,
                                     u32* resident_crc, int* reval_attempts, int* reval_crc_misses,
                                     u32* resident_crc_again) {
  const OverlayLoaderStats& st = g_overlay_stats;
  put_all<int>({{registered, st.registered},
                {blacklisted, st.blacklisted},
                {candidates, overlay_candidate_count()},
                {libraries, st.libraries_registered},
                {reval_attempts, st.reval_attempts},
                {reval_crc_misses, st.reval_crc_misses}});
  // The checksums need a second call because one put_all list holds a single value type, and these
  // are u32 rather than int.
  put_all<u32>({{resident_crc, st.resident_crc}, {resident_crc_again, st.resident_crc}});
}

void overlay_loader_get_load_timing(u64* a, u64* b, u64* c) { put_all<u64>({{a, 0}, {b, 0}, {c, 0}}); }
u64 overlay_loader_gen_fastpath(void) { return g_overlay_stats.gen_fastpath; }
int overlay_loader_range_index_overflow(void) { return g_overlay_stats.range_index_overflow; }
// Asks the registry for its current count, unlike the neighbouring getters, which read a field of
// g_overlay_stats.
int overlay_loader_lazy_manifest_count(void) { return overlay_lazy_count(); }
u64 overlay_loader_candidate_overflow(void) { return g_overlay_stats.dropped; }
u64 overlay_loader_pair_aliases(void) { return g_overlay_stats.pair_aliases; }
u64 overlay_loader_segment_alias_interp(void) { return g_overlay_stats.segment_interp; }
u64 overlay_loader_segment_native(void) { return g_overlay_stats.segment_native; }

// The header's earlier extern "C" declaration gives this definition C linkage, so the header must
// stay included above it.
u32 g_async_rfe_resume_pc = 0;
u64 g_async_rfe_set_count = 0;

s32 g_mixed_depth = 0;
