// What the dispatcher's parts share among themselves: the range test of a
// candidate, the lazy loading of the library that holds code at an address,
// the native call and its ring, and the shadow comparison hooks.
#pragma once
#include <cstddef>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"

// Whether a physical address lies in one of a candidate's ranges.
int overlay_candidate_holds(const OverlayCandidate& c, u32 physical);

// Loads the library that best covers a physical address of a segment; 1 when
// a library registered candidates.
int try_load_region(u32 segment, u32 physical);

// Forgets the range look-up cache (start-up and tests).
void overlay_range_cache_reset(void);

// Calls a chosen candidate natively: ring record, native stack, pending
// flush, post-call pump. `target` is the guest address entered; an interior
// entry (CPS mode) sets the context's pc to it. 1 ran, 0 bad entry (the
// caller interprets).
u32 overlay_call_candidate(CPUState* ctx, int index, u32 target, int interior);

// Native call ring: one record per call, newest at the call counter.
constexpr int OVERLAY_NRING_SLOTS = 16384;
struct NativeCallRecord {
  u32 address;  // physical entry, or the full target of an interior entry
  u32 crc;
  u32 frame;
  u32 _pad;
  u64 sequence;  // from 1
  s32 returned;  // 0 while running
  s32 _pad2;
};
static_assert(sizeof(NativeCallRecord) == 32);
static_assert(offsetof(NativeCallRecord, sequence) == 16);
// Calls made so far (the ring holds the newest OVERLAY_NRING_SLOTS).
u64 overlay_native_call_count(void);
const NativeCallRecord* overlay_native_call_record(u64 call);

// Shadow comparison hooks the dispatcher consults (diff switch off: none).
int overlay_shadow_running(void);
// Candidate index whose native replay a comparison runs, -1 none.
int overlay_shadow_replay_index(void);
// Whether a candidate entered at a target is to be compared rather than run.
int overlay_shadow_selects(int index, u32 target);
// Runs the comparison; 1 when the context holds the result of the function.
u32 overlay_shadow_compare(CPUState* ctx, int index, u32 target);

// The check points' rate-limit counter and suppressed count, which a shadow
// comparison saves and puts back.
void overlay_ci_counters_get(u64* rate_counter, u64* suppressed);
void overlay_ci_counters_set(u64 rate_counter, u64 suppressed);
// The first page of the code region holding a physical address (the base a
// lazy load looks for).
u32 overlay_region_base(u32 physical);
