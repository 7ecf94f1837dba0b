// Observers of every guest dispatch that are idle nearly always: the mod
// plan's entry writes, the text translation hook, the parity trace, the
// function-entry trace's arm list and the game-start test. Each
// owner keeps its own state in its own record and raises its bit here while
// that state may want a dispatch, so the per-dispatch hook tests one word
// instead of calling into each owner. A raised bit only sends the hook to the
// owner's own function, which decides from its record; a clear bit must mean
// the owner has nothing to do.
#pragma once
#include <atomic>

#include "core/psx_types.h"

enum PsxDispatchObserver : u32 {
  PSX_DISPATCH_OBSERVER_MOD_ENTRY = 1u << 0,   // the plan's writes wait for the entry
  PSX_DISPATCH_OBSERVER_TEXT_XLATE = 1u << 1,  // capture or translation is on
  PSX_DISPATCH_OBSERVER_PARITY = 1u << 2,      // the parity trace is armed
  PSX_DISPATCH_OBSERVER_ENTRY_TRACE = 1u << 3, // arm-all or an armed address
  PSX_DISPATCH_OBSERVER_GAME_START = 1u << 4,  // a start address, game not started
};

// Written by the owners (text translation may be switched from another
// thread), read by the hook at every dispatch: relaxed loads are plain loads.
extern std::atomic<u32> g_psx_dispatch_observers;

inline u32 psx_dispatch_observers(void) { return g_psx_dispatch_observers.load(std::memory_order_relaxed); }

inline void psx_dispatch_observer_set(PsxDispatchObserver bit, bool on) {
  if (on)
    g_psx_dispatch_observers.fetch_or(bit, std::memory_order_relaxed);
  else
    g_psx_dispatch_observers.fetch_and(~static_cast<u32>(bit), std::memory_order_relaxed);
}
