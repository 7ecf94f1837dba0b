// The precise-slice scheduler of interpreted code as start-up sees it.
// Inert until it exists: no switch is read.
#pragma once
#include "core/psx_types.h"

// Reads the slice switches from the environment, once.
PSX_EXPORT void psx_precise_slice_init_from_env(void);
// Precise interrupt slicing at the start of a compiled block: 1 when the
// block was interpreted (pc holds the next target), 0 to run it normally.
// Slicing is not built yet: every block runs normally.
struct CPUState;
PSX_EXPORT u32 psx_slice_block_impl(CPUState* ctx, u32 block_pc, u32 block_cycles, u32 force);
