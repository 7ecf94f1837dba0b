// Watch settings of the interpreter that outside tools set through the debug
// server: the instruction gate, the instruction-log freeze (at the nth
// dispatch of an address, or on a target), the s3 smear window and the
// watched ra value, with the captures each one keeps. Only the freeze is
// consulted while code runs; the others are stored and reported.
#pragma once
#include "core/psx_types.h"

extern "C" {

// Instruction gate: stored and reported only.
extern __attribute__((visibility("default"))) u32 g_insn_gate_lo;
extern __attribute__((visibility("default"))) u32 g_insn_gate_hi;

// Instruction-log freeze: the physical address whose dispatches are counted,
// the dispatch that freezes the log (g_insn_log_frozen) and the count so far.
extern __attribute__((visibility("default"))) u32 g_insn_freeze_addr;
extern __attribute__((visibility("default"))) u32 g_insn_freeze_nth;
extern __attribute__((visibility("default"))) u32 g_insn_freeze_count;

// Freeze on a target, with the register snapshot taken there.
extern __attribute__((visibility("default"))) u32 g_insn_freeze_on_target;
extern __attribute__((visibility("default"))) u32 g_freeze_snap_valid;
extern __attribute__((visibility("default"))) u32 g_freeze_snap_pc;
extern __attribute__((visibility("default"))) u32 g_freeze_snap_insn;
extern __attribute__((visibility("default"))) u32 g_freeze_snap_tcb;
extern __attribute__((visibility("default"))) u32 g_freeze_snap_gpr[32];

// s3 smear window [lo, hi) with an excluded pc, and its capture.
extern __attribute__((visibility("default"))) u32 g_s3_smear_lo;
extern __attribute__((visibility("default"))) u32 g_s3_smear_hi;
extern __attribute__((visibility("default"))) u32 g_s3_smear_excl;
extern __attribute__((visibility("default"))) u32 g_s3_smear_valid;
extern __attribute__((visibility("default"))) u32 g_s3_smear_pc;
extern __attribute__((visibility("default"))) u32 g_s3_smear_insn;
extern __attribute__((visibility("default"))) u32 g_s3_smear_old;
extern __attribute__((visibility("default"))) u32 g_s3_smear_new;
extern __attribute__((visibility("default"))) u32 g_s3_smear_tgt;
extern __attribute__((visibility("default"))) u32 g_s3_smear_frame;

// Watched ra value and the snapshot of the load that produced it.
extern __attribute__((visibility("default"))) u32 g_ra_load_watch;
extern __attribute__((visibility("default"))) u32 g_ra_load_snap_valid;
extern __attribute__((visibility("default"))) u32 g_ra_load_snap_pc;
extern __attribute__((visibility("default"))) u32 g_ra_load_snap_insn;
extern __attribute__((visibility("default"))) u32 g_ra_load_snap_before_ra;
extern __attribute__((visibility("default"))) u32 g_ra_load_snap_srcaddr;
extern __attribute__((visibility("default"))) u32 g_ra_load_snap_gpr[32];

}  // extern "C"

// A dispatch of a native-overlay candidate while fingerprinting is on: counts
// it when its physical address is the freeze address and freezes the
// instruction log at the nth.
PSX_EXPORT void dirty_ram_insn_freeze_note(u32 physical);
