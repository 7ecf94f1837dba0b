// The end of the road for a guest address no handler knows: the dispatcher's
// miss path and the placeholder functions of generated code come here. Small
// jump stubs without a generated function are resolved; the exception-return
// sentinel, address 0 and the kernel's idle key end the chain; anything else
// stops the machine (or, with fail-fast off, ends the chain).
#pragma once
#include "core/psx_types.h"

struct CPUState;

extern "C" {
extern __attribute__((visibility("default"))) u64 g_sentinel_reach_traps;   // sentinel outside an exception
extern __attribute__((visibility("default"))) u32 g_sentinel_reach_async;   // async-RFE pc seen there
extern __attribute__((visibility("default"))) u64 g_async_rfe_fire_count;   // times it resumed there
}

// key is the dispatcher's table key, or the physical address when called
// from a generated placeholder.
PSX_EXPORT void psx_unknown_dispatch(CPUState* ctx, u32 address, u32 key);
