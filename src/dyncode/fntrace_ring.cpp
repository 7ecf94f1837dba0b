#include "dyncode/fntrace_ring.h"

PsxFnTraceRecord g_fntrace_ring[PSX_FNTRACE_RING_CAPACITY];
u64 g_fntrace_seq = 0;
u64 g_slice_fired = 0;
u64 g_slice_irq_taken = 0;
u32 g_slice_exit_pc = 0;
u32 g_slice_exit_reason = 0;
u32 g_slice_exit_iter = 0;
u32 g_slice_exit_dispatchable = 0;
u32 g_slice_exit_dirty = 0;
u32 g_slice_exit_in_text = 0;
u32 g_slice_exit_want = 0;

namespace {
u32 s_game_entry_pc = 0;
}

void fntrace_append(u32 frame, u32 target, u32 ra, u32 sp, u32 a0, u32 a1) {
  PsxFnTraceRecord& r = g_fntrace_ring[g_fntrace_seq % PSX_FNTRACE_RING_CAPACITY];
  r = PsxFnTraceRecord{frame, target, ra, a0, a1, {0, 0, 0}, sp};
  ++g_fntrace_seq;
}

void fntrace_set_game_range(u32 entry_pc, u32) { s_game_entry_pc = entry_pc; }
u32 fntrace_game_entry_pc(void) { return s_game_entry_pc; }

void overlay_capture_wait_pending(void) {}
void overlay_capture_write_json(void) {}
