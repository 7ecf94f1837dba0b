// What the loader has registered from native overlay libraries: the
// candidate table (one record per native function, never removed) with its
// entry hash, per-page range lists and registration generation; the pairs of
// library and manifest already loaded; and the loader's counters and status
// values that the reports and the debug server read.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"

// ---- Candidates ------------------------------------------------------------------
constexpr int CAND_CAP = 32768;
constexpr int OVERLAY_IDX_SLOTS = 65536;
constexpr u32 OVERLAY_IDX_MUL = 31153;
constexpr int OVERLAY_RANGE_PAGES = 2048;  // 4 KiB pages of the first 8 MiB
constexpr int OVERLAY_RANGE_LINK_CAP = 262144;
constexpr int OVERLAY_DIFF_PASS_MAX = 32;

constexpr s32 OVERLAY_CAND_VALID = 0;
constexpr s32 OVERLAY_CAND_STALE = 1;
constexpr s32 OVERLAY_CAND_BLACKLISTED = 2;

typedef void (*OverlayNativeFn)(void* ctx);  // takes the CPUState

struct OverlayCandidate {
  u32 entry;    // physical
  u32 segment;  // 0x00000000, 0x80000000 or 0xA0000000
  OverlayNativeFn fn;
  u32 range_start[OVERLAY_MAX_RANGES];  // physical
  u32 range_len[OVERLAY_MAX_RANGES];
  s32 range_count;
  u32 crc;
  u32 validated_sum;  // page-generation sum when the state was last decided
  s32 state;
  s32 library_slot;
  u8 tier;
  s32 next;  // next candidate of the same entry, -1 ends
  u32 diff_passes;
  u32 device_touch;
};
static_assert(offsetof(OverlayCandidate, fn) == 8);
static_assert(offsetof(OverlayCandidate, range_start) == 16);
static_assert(offsetof(OverlayCandidate, range_count) == 144);
static_assert(offsetof(OverlayCandidate, tier) == 164);
static_assert(sizeof(OverlayCandidate) == 184);

struct OverlayRangeLink {
  s32 candidate;
  s32 next;
};
static_assert(sizeof(OverlayRangeLink) == 8);

int overlay_candidate_count(void);
OverlayCandidate* overlay_candidate(int index);
// First candidate of a physical entry's chain (highest tier first), -1 none.
int overlay_candidate_head(u32 physical_entry);
int overlay_range_page_head(u32 page);
const OverlayRangeLink* overlay_range_link(int index);
// Advanced at every registration; never 0 or 0xFFFFFFFF.
u32 overlay_registration_generation(void);
// Appends a candidate (state, CRC and sum already filled) and enters it in
// every index; -1 when the table is full.
int overlay_candidate_register(const OverlayCandidate& c);
// Sets the exact-entry bit of every registered candidate again (after the
// lazy index, which shares the bitmap, was rebuilt).
void overlay_candidates_mark_exact_entries(void);

// The flush export of a registering library's slot (null outside the slots).
PsxOverlayFlushFn overlay_library_flush(int slot);

// ---- Loaded pairs ------------------------------------------------------------------
constexpr int OVERLAY_LOADED_PAIR_CAP = 4096;
struct LoadedPair {
  u64 pair_id;
  ManifestFunction* functions;  // private copy
  s32 count;
  s32 tier;
  s32 provenance_kind;
};
int loaded_pair_find(int tier, int provenance_kind, u64 pair_id, const ManifestFunction* fns, int count);
void loaded_pair_commit(int tier, int provenance_kind, u64 pair_id, const ManifestFunction* fns, int count);

// ---- Counters and status ---------------------------------------------------------
constexpr int OVERLAY_CHECKED_REGION_CAP = 256;
struct OverlayLoaderStats {
  s32 libraries_registered;  // libraries that registered at least one candidate
  s32 registered;            // candidates now in state 0
  s32 blacklisted;
  s32 invalidations;
  s32 revalidations;
  s32 reval_attempts;
  s32 reval_crc_misses;
  s32 range_index_overflow;
  s32 file_found;
  u64 native_dispatches;
  u64 fallbacks;
  u64 stale_blocked;
  u64 gen_fastpath;
  u64 dropped;  // candidates refused for lack of room
  u64 pair_aliases;
  u64 segment_native;
  u64 segment_interp;
  u32 resident_crc;
  u32 smc_pc;
  u32 smc_address;
  u32 smc_size;
  s32 region_count;
  u32 regions[OVERLAY_CHECKED_REGION_CAP];
};
extern OverlayLoaderStats g_overlay_stats;

// Hot native tally (on with PSX_RUNTIME_PERF_DIAG): one count per entry.
constexpr int OVERLAY_HOT_SLOTS = 256;
void overlay_hot_native_note(u32 entry);

// Forgets every candidate, pair and counter (overlay_loaded_reset, which
// also closes the loaded libraries, calls it).
void overlay_registry_reset(void);
