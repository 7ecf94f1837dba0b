// State shared by the interrupt controller (interrupts.cpp) and the check and
// exception delivery (exception_delivery.cpp). Not part of the area's contract.
#pragma once
#include "core/psx_types.h"

struct CPUState;

struct PsxIrqState {
  u32* cause;                  // Cause word of the CPUState, null until set
  u8 pal;                      // PAL timing in force
  u32 timing_generation;       // bumped at every timing change
  u32 cycles_since_vblank;     // cycles counted towards the next vertical blank

  u8 in_exception;             // 1 while a delivered handler runs
  u32 nesting_depth;           // deliveries running on the host stack
  u64 holdoff_cycle;           // no delivery before this cycle (0 = none)

  u32 last_check_pc;           // resume pc seen by the last non-fast check
  u32 compiled_resume_pc;      // block target of the running check (0 outside)
  u64 last_check_cycle = ~0ull;  // all ones = none
  u32 host_call_depth;         // psx_snapshot_host_call_begin/end nesting

  u32 sio_seq_seen;            // serial-port sequence last seen
  u64 last_sio_activity_cycle; // cycle of the last serial activity

  u32 last_istat_seen;         // for ISTAT_CHANGE events
  u16 last_refusal = 0xFFFF;   // last delivery-gate code, 0xFFFF before any

  u8 deferred_switch;          // an interrupt handler's thread switch waits
  u32 deferred_new_tcb;        // thread the handler switched to
  u32 deferred_old_tcb;        // thread that was interrupted

  // Counters. The checks are kept as three parts so that the commonest
  // outcome, a quiet idle check, bumps one word: total = fast_checks +
  // other_checks, idle = fast_checks - fast_refusals (irq_total_checks,
  // irq_idle_checks).
  u64 fast_checks;             // fast refusals and idle returns (their 16384th polls)
  u64 fast_refusals;           // fast returns with a pending interrupt masked
  u64 other_checks;            // counted checks that did not return fast
  u64 pending_shortcuts;       // enabled-pending checks that skip device service
  u64 serviced_checks;
  u32 serviced_since_vblank;
  u64 deliveries;
  u64 nested_refusals;
  // Outcomes of psx_interrupt_delivery_needed.
  u64 need_frozen, need_deferred, need_none, need_sr, need_holdoff, need_nested, need_deliver;
};

// Runtime-internal: no module or generated code reaches it.
[[gnu::visibility("hidden")]] extern PsxIrqState g_irq;

inline u64 irq_total_checks() { return g_irq.fast_checks + g_irq.other_checks; }
inline u64 irq_idle_checks() { return g_irq.fast_checks - g_irq.fast_refusals; }

// Pollers of the fast and serviced paths.
void irq_run_pollers(CPUState* ctx, u32 pc);
// Clears the delivery state, check counters and resume latches (init and state load).
void irq_reset_delivery_state(void);
