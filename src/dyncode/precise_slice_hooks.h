// Precise interrupt slicing: compiled code asks at the start of each block
// whether an interrupt is due inside it; such a block is interpreted
// instruction by instruction so the interrupt is taken at the exact boundary.
#pragma once
#include "core/psx_types.h"

struct CPUState;

// Bounds of one slice.
constexpr u32 PSX_SLICE_ITER_CAP = 200000;

// Why the last slice ended (g_slice_exit_reason).
enum : u32 {
  PSX_SLICE_EXIT_NONE = 0,
  PSX_SLICE_EXIT_DISPATCHABLE = 1,  // reached a pc compiled code or the dispatcher can take
  PSX_SLICE_EXIT_UNSUPPORTED = 2,   // the interpreter refused an instruction
  PSX_SLICE_EXIT_BAIL = 3,          // a nested call is being abandoned
  PSX_SLICE_EXIT_CAP = 4,           // iteration cap
};

// Reads PSX_PRECISE_SLICE (on when it begins with "1"); start-up calls it.
PSX_EXPORT void psx_precise_slice_init_from_env(void);
// At the start of a compiled block: 1 when the block was interpreted (the
// context's pc holds the next target), 0 to run it compiled.
PSX_EXPORT u32 psx_slice_block_impl(CPUState* ctx, u32 block_pc, u32 block_cycles, u32 force);

extern "C" {
extern __attribute__((visibility("default"))) s32 g_psx_precise_slice;
// Diagnostics of the last slice and delivery (freeze check, exit report).
extern __attribute__((visibility("default"))) u32 g_slice_last_block;
extern __attribute__((visibility("default"))) u32 g_slice_last_first_pc;
extern __attribute__((visibility("default"))) u32 g_slice_last_first_insn;
extern __attribute__((visibility("default"))) u32 g_slice_last_committed;
extern __attribute__((visibility("default"))) u32 g_slice_last_istat;
extern __attribute__((visibility("default"))) u32 g_slice_last_imask;
extern __attribute__((visibility("default"))) u32 g_slice_last_sr;
extern __attribute__((visibility("default"))) u32 g_slice_entry_deliverable;
}
