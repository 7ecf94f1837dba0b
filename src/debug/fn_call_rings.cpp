// The debug server's function-entry and function-exit rings.
#include "debug/fn_call_rings.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Allocates and zeroes the two call-record rings; both functions check each pointer for null, so
// they can be called repeatedly and in either order.
DebugFnCallRecord* g_debug_fn_entry_ring = nullptr;
DebugFnCallRecord* g_debug_fn_exit_ring = nullptr;

void debug_fn_rings_alloc(void) {
  // Iterates over the pointers' addresses so the new block lands in the globals.
  for (DebugFnCallRecord** ring : {&g_debug_fn_entry_ring, &g_debug_fn_exit_ring}) {
    if (*ring == nullptr) *ring = static_cast<DebugFnCallRecord*>(std::calloc(kDebugFnRingCapacity, sizeof **ring));
  }
}

void debug_fn_rings_clear(void) {
  for (DebugFnCallRecord* ring : {g_debug_fn_entry_ring, g_debug_fn_exit_ring}) {
    if (ring != nullptr) std::memset(ring, 0, kDebugFnRingCapacity * sizeof *ring);
  }
}
