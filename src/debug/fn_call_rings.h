// The function-entry and function-exit rings of the debug server, allocated
// at server start, and the function filter the tools set (its state lives in
// the start-up switches, g_debug_switches). No code path records into the
// rings yet, so their dumps are empty; a record holds only what identifies a
// call: its target and host frame.
#pragma once
#include "core/psx_types.h"

#include <cstddef>

struct DebugFnCallRecord {
  u32 target;
  u32 frame;
};
static_assert(sizeof(DebugFnCallRecord) == 8 && offsetof(DebugFnCallRecord, frame) == 4);

inline constexpr u32 kDebugFnRingCapacity = 262144;

// Null until allocated.
extern DebugFnCallRecord* g_debug_fn_entry_ring;
extern DebugFnCallRecord* g_debug_fn_exit_ring;

// Allocates each ring zero-filled when it is not allocated yet (a failed
// allocation leaves it null).
void debug_fn_rings_alloc(void);
// Zeroes the rings that are allocated.
void debug_fn_rings_clear(void);
