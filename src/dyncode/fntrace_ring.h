// The function-entry trace ring and the precise-slice counters that the end
// of a session reports (the exit trace and the slice line). Nothing records
// into the ring yet except tests; the counters stay 0 until the precise
// slice lands.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

extern "C" {

// One function entry: its words in this order (36 bytes).
struct PsxFnTraceRecord {
  u32 frame;
  u32 target;
  u32 ra;
  u32 a0;
  u32 a1;
  u32 reserved[3];
  u32 sp;
};
static_assert(sizeof(PsxFnTraceRecord) == 36);
static_assert(offsetof(PsxFnTraceRecord, a1) == 16 && offsetof(PsxFnTraceRecord, sp) == 32);

// Record n lives at n modulo the capacity.
constexpr u32 PSX_FNTRACE_RING_CAPACITY = 4194304;
extern __attribute__((visibility("default"))) PsxFnTraceRecord g_fntrace_ring[PSX_FNTRACE_RING_CAPACITY];
// Records written since the start (the next record's sequence number).
extern __attribute__((visibility("default"))) u64 g_fntrace_seq;
// Appends one record.
PSX_EXPORT void fntrace_append(u32 frame, u32 target, u32 ra, u32 sp, u32 a0, u32 a1);
// The game's entry PC (and a second bound, 0 when none) for the traces.
PSX_EXPORT void fntrace_set_game_range(u32 entry_pc, u32 end);
PSX_EXPORT u32 fntrace_game_entry_pc(void);

// Precise-slice diagnostics.
extern __attribute__((visibility("default"))) u64 g_slice_fired;
extern __attribute__((visibility("default"))) u64 g_slice_irq_taken;
extern __attribute__((visibility("default"))) u32 g_slice_exit_pc;
extern __attribute__((visibility("default"))) u32 g_slice_exit_reason;
extern __attribute__((visibility("default"))) u32 g_slice_exit_iter;
extern __attribute__((visibility("default"))) u32 g_slice_exit_dispatchable;
extern __attribute__((visibility("default"))) u32 g_slice_exit_dirty;
extern __attribute__((visibility("default"))) u32 g_slice_exit_in_text;
extern __attribute__((visibility("default"))) u32 g_slice_exit_want;

// Session-end stops of overlay capture, after those of autocompile and
// autocapture (overlay_autocompile.h); inert until capture lands.
PSX_EXPORT void overlay_capture_wait_pending(void);
PSX_EXPORT void overlay_capture_write_json(void);

}  // extern "C"
