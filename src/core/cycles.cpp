// Guest time: the cycle count and the batching of charges that keeps a charge
// down to a few instructions, the per-instruction step, multiply/divide and
// GTE result timing, and the freeze, uncharged and replay windows.
#include "core/cycles.h"

#include <atomic>

#include "core/cycles_internal.h"
#include "dyncode/dyncode_hooks.h"
#include "geometry/render_pass_store.h"

// Charges gather in the batch or in a generated function's accumulator, and a flush moves them
// into psx_cycle_count and services the devices once the count reaches psx_next_service_cycle.
// Guest time between flushes is therefore the count, the batch and the accumulator together.
// Result timing keeps absolute ready cycles, so it flushes before it compares or sets one. The
// freeze and uncharged windows share one set of statics, park the batching state in the caller's
// PsxCycleFreezeState and must be closed with it; a replay window swaps only the count.
u64 psx_cycle_count = 0;
u32 g_psx_cyc_batch = 0;
// Set by the charge that finds the batch empty. At count 1000 with the next service at 1010 the
// limit is 10: the batch holds up to 9, and the charge that reaches 10 flushes. A batch begun
// while g_psx_cyc_bb_defer was positive keeps limit 0, so the first charge after deferral ends
// flushes it.
u32 g_psx_cyc_batch_limit = 0;
s32 g_psx_cyc_bb_defer = 0;
u32* g_psx_cyc_local_acc = nullptr;
u64 psx_next_service_cycle = 0;
s32 psx_in_device_service = 0;
u64 g_psx_cycle_fast_limit = 0;
s32 g_event_step_conservative = 0;
s32 g_psx_guest_time_frozen = 0;

// A local accumulator is charged out before it grows past this.
static constexpr u32 kLocalAccMax = 0x0FFFFFFF;

// Freeze and uncharged windows.
static u64 s_freeze_start = 0;
static std::atomic<u64> s_freeze_budget{0};  // 0 = none
static PsxCycleFreezeCallback s_freeze_callback = nullptr;
// Selects what cyc_freeze_budget_check does on an overrun: close the window itself (1) or ask the
// callback (0).
static u8 s_uncharged = 0;
static u8 s_overrun = 0;

// Replay window.
static u64 s_replay_saved_count = 0;
static std::atomic<u8> s_replay_window{0};

u64 psx_get_cycle_count(void) { return psx_cyc_now(); }

// Callers empty the batch or accumulator before passing its cycles here, because a device service
// started below would otherwise see them twice in psx_cyc_now.
void cyc_charge_now(u64 total) {
  if (g_ls_replay_active || g_event_step_conservative) {
    // The unbatched path takes u32 steps; a u64 total only arises from a
    // full accumulator plus a batch, so two steps always suffice.
    while (total > 0xFFFFFFFFull) {
      psx_advance_cycles_slow(0xFFFFFFFFu);
      total -= 0xFFFFFFFFull;
    }
    psx_advance_cycles_slow(static_cast<u32>(total));
    return;
  }
  psx_cycle_count += total;
  // Never true during a device service, so charges made by a running device do not start a second
  // one.
  if (psx_cyc_service_due()) psx_devices_service_to_now();
}

// Adds the batch and n to the count but leaves a local accumulator alone. With n 0 it still
// flushes a batch that holds cycles.
void psx_advance_cycles(u32 n) {
  if (n == 0 && g_psx_cyc_batch == 0) return;
  u64 total = static_cast<u64>(g_psx_cyc_batch) + n;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  cyc_charge_now(total);
}

void psx_cyc_batch_flush(void) {
  u64 total = 0;
  if (g_psx_cyc_local_acc) {
    total = *g_psx_cyc_local_acc;
    *g_psx_cyc_local_acc = 0;
  }
  // A total of 0 is still passed on, so a flush with nothing to add runs a service that is already
  // due.
  total += g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  cyc_charge_now(total);
}

PsxCycEscapeMark psx_cyc_escape_mark(void) { return PsxCycEscapeMark{g_psx_cyc_bb_defer, g_psx_cyc_local_acc}; }

void psx_cyc_escape_recover(const PsxCycEscapeMark* mark) {
  // The abandoned accumulator lies in a frame the jump left; it is read
  // straight after the jump, before anything reuses that stack.
  u64 total = g_psx_cyc_batch;
  // An accumulator equal to the marked one belongs to a function that is still live, which goes on
  // counting in it, so its cycles stay there.
  if (g_psx_cyc_local_acc && g_psx_cyc_local_acc != mark->local_acc) {
    total += *g_psx_cyc_local_acc;
    *g_psx_cyc_local_acc = 0;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = mark->defer_count;
  g_psx_cyc_local_acc = mark->local_acc;
  if (total) cyc_charge_now(total);
}

// Requires psx_cyc_charge_is_special(): once the first two cases are ruled out, the accumulator
// pointer must be non-null.
__attribute__((noinline)) static void charge_special(u32 n) {
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles(n);
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += n;
    return;
  }
  // A generated function's own accumulator.
  u32 old = *g_psx_cyc_local_acc;
  u32 sum = old + n;
  // The first test catches u32 wrap-around. With old 0x0FFFFFFF and n 1 the second applies: old is
  // charged out and the accumulator restarts at 1.
  if (sum < old || sum > kLocalAccMax) {
    *g_psx_cyc_local_acc = 0;
    psx_advance_cycles(old);
    *g_psx_cyc_local_acc = n;
  } else {
    *g_psx_cyc_local_acc = sum;
  }
}

// Generated code charges here for every instruction whose cycle no load
// delay absorbs.
void psx_cyc_charge(u32 n) {
  // A refused charge leaves the batch's cycles as they were, so n is still to be counted below.
  if (psx_cyc_charge_to_batch(n)) return;
  if (psx_cyc_charge_is_special()) {
    charge_special(n);
    return;
  }
  // The batch overflowed or reached its limit: everything goes to the count.
  const u32 batch = g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  // The u64 count comes first in the sum, so batch + n cannot wrap at 32 bits, which is one of the
  // reasons the batch refuses a charge.
  const u64 count = psx_cycle_count + batch + n;
  psx_cycle_count = count;
  if (psx_cyc_service_due_at(count)) psx_devices_service_to_now();
}

// Passes no own target, so a pending load's latency is never redirected to slot 0.
void psx_cyc_step(CPUState* ctx, u32 register_mask) { psx_cyc_step_inline(ctx, register_mask); }

// ---- Lifecycle -------------------------------------------------------------------

void psx_cycles_reset_for_boot(void) {
  psx_cycle_count = 0;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  // Cleared through the pointer before the pointer is dropped, so the counter holds no cycles from
  // before the reset.
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  g_psx_cycle_fast_limit = 0;
  g_cyc_serviced_upto = 0;
  cyc_scheduler_reset_marks();
}

// Expects psx_cycle_count to hold the restored value already. Unflushed charges are dropped rather
// than added, since they belong to the time before the restore.
void psx_cycles_resync_after_restore(CPUState* ctx) {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  g_cyc_serviced_upto = psx_cycle_count;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  cyc_idle_reset();
  if (ctx) {
    // Ready cycles are absolute, so one left from a later count would cause a long stall. Setting
    // both to the current count makes the results ready at once.
    ctx->muldiv_ready_cycle = psx_cycle_count;
    ctx->gte_ready_cycle = psx_cycle_count;
    for (u8& s : ctx->load_scoreboard) s = 0;
    ctx->scoreboard_index = 0;
    ctx->prev_load_reg = PSX_LOAD_REG_NONE;
    ctx->pending_load_reg = PSX_LOAD_REG_NONE;
    ctx->pending_load_latency = 0;
  }
  dirty_ram_ld_delay_discard(ctx);
  dirty_ram_irq_ambient_resync_after_restore();
}

// ---- Replay window ------------------------------------------------------------------

int psx_cycle_replay_begin(u64 cycle) {
  // Windows nest with nothing: not inside another replay, freeze or uncharged window.
  if (!g_ls_replay_active || s_replay_window.load(std::memory_order_relaxed) || g_psx_guest_time_frozen) return 0;
  s_replay_saved_count = psx_cycle_count;
  psx_cycle_count = cycle;
  s_replay_window.store(1, std::memory_order_release);
  return 1;
}

u64 psx_cycle_replay_end(void) {
  // Returns the count reached inside the window, before the saved one is put back. Without an open
  // window it changes nothing.
  u64 before = psx_cycle_count;
  if (s_replay_window.load(std::memory_order_relaxed)) {
    psx_cycle_count = s_replay_saved_count;
    s_replay_window.store(0, std::memory_order_release);
  }
  return before;
}

int cyc_replay_window_open(void) { return s_replay_window.load(std::memory_order_relaxed); }

// ---- Freeze and uncharged windows ----------------------------------------------------

static void save_timing(PsxCycleFreezeState* st) {
  st->cycle_count = psx_cycle_count;
  st->next_service_cycle = psx_next_service_cycle;
  st->fast_limit = g_psx_cycle_fast_limit;
  st->batch = g_psx_cyc_batch;
  st->batch_limit = g_psx_cyc_batch_limit;
  st->local_acc = g_psx_cyc_local_acc;
  // The value is saved as well as the pointer because open_window zeroes the counter itself.
  st->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
  st->in_service = psx_in_device_service;
  st->defer_count = g_psx_cyc_bb_defer;
}

// Unflushed charges are parked in st, not added to the count, so they do not use up the budget
// measured from s_freeze_start.
static void open_window(PsxCycleFreezeState* st, u64 budget) {
  save_timing(st);
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  psx_in_device_service = 0;
  s_freeze_budget.store(budget, std::memory_order_release);
  s_freeze_start = psx_cycle_count;
  g_psx_guest_time_frozen = 1;
  psx_next_service_cycle = psx_cycle_count + PSX_SERVICE_LOOKAHEAD;
}

static void restore_batching(const PsxCycleFreezeState* st) {
  g_psx_cyc_batch = st->batch;
  g_psx_cyc_batch_limit = st->batch_limit;
  g_psx_cyc_local_acc = st->local_acc;
  // Writes through the saved pointer, so the window must end before the function that owns the
  // accumulator returns.
  if (st->local_acc) *st->local_acc = st->local_acc_value;
  psx_in_device_service = st->in_service;
  g_psx_cyc_bb_defer = st->defer_count;
}

// A refusal returns 0 with nothing changed, and psx_cycle_freeze_end must not follow it. The
// callback may be null; an overrun then makes the budget check return 0.
int psx_cycle_freeze_begin(PsxCycleFreezeState* state, u64 budget, PsxCycleFreezeCallback callback) {
  if (!state || g_psx_guest_time_frozen || cyc_replay_window_open()) return 0;
  open_window(state, budget);
  g_psx_render_pass_active = 1;
  s_freeze_callback = callback;
  s_uncharged = 0;
  return 1;
}

void psx_cycle_freeze_end(PsxCycleFreezeState* state) {
  g_psx_render_pass_active = 0;
  g_psx_guest_time_frozen = 0;
  s_freeze_budget.store(0, std::memory_order_release);
  s_freeze_callback = nullptr;
  if (!state) return;
  // Cycles charged inside the window vanish: a window opened at 1000 that ran to 1500 resumes at
  // 1000. With a null state the count stays where it got to.
  psx_cycle_count = state->cycle_count;
  psx_next_service_cycle = state->next_service_cycle;
  g_psx_cycle_fast_limit = state->fast_limit;
  restore_batching(state);
}

int psx_cycle_uncharged_begin(PsxCycleFreezeState* state, u64 budget) {
  if (!state || g_psx_guest_time_frozen || cyc_replay_window_open()) return 0;
  open_window(state, budget);
  s_freeze_callback = nullptr;
  s_uncharged = 1;
  s_overrun = 0;
  return 1;
}

// Returns 1 when the window's cycles were discarded and 0 when it overran and they were kept.
int psx_cycle_uncharged_end(PsxCycleFreezeState* state) {
  const bool overran = s_overrun != 0;
  g_psx_guest_time_frozen = 0;
  s_uncharged = 0;
  s_overrun = 0;
  s_freeze_budget.store(0, std::memory_order_release);
  if (!state) return overran ? 0 : 1;
  if (!overran) {
    psx_cycle_count = state->cycle_count;
    psx_next_service_cycle = state->next_service_cycle;
    g_psx_cycle_fast_limit = state->fast_limit;
  }
  // Needed after an overrun too: the parked charges predate the window and have not reached the
  // count.
  restore_batching(state);
  return overran ? 0 : 1;
}

int cyc_freeze_budget_check(void) {
  const u64 budget = s_freeze_budget.load(std::memory_order_relaxed);
  // The budget is inclusive: with 500 from cycle 1000, a count of 1500 passes and 1501 overruns.
  if (budget == 0 || psx_cycle_count - s_freeze_start <= budget) return 1;
  if (s_uncharged) {
    // The window ends itself; the extra cycles stay charged and the next
    // charge catches the devices up over them.
    g_psx_guest_time_frozen = 0;
    s_freeze_budget.store(0, std::memory_order_release);
    s_overrun = 1;
    // Zero makes a service due at the next flush, whatever the count.
    psx_next_service_cycle = 0;
    return 1;
  }
  PsxCycleFreezeCallback cb = s_freeze_callback;
  // Cleared before the call, so the callback runs at most once per window; later checks of an
  // overrun window return 0.
  s_freeze_callback = nullptr;
  return cb ? cb() : 0;
}

// ---- Result timing ---------------------------------------------------------------------

extern "C" const u8 PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                          10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

extern "C" const u8 PSX_GTE_LAT_M1[64] = {
    // 0x00-0x0F
    14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    // 0x10-0x1F
    7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    // 0x20-0x2F
    29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    // 0x30-0x3F
    22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38};

// A negative operand is complemented first so that its sign bits do not lengthen it: -1 becomes 0,
// gives index 21 and costs 7.
u32 psx_mult_latency_s(u32 x) { return psx_mult_latency_s_inline(x); }

// The index is the count of leading zeros after OR with 0x400, which keeps it at 21 or below and
// avoids the undefined __builtin_clz(0). 0x800 gives index 20 and costs 10; 0xFFFFFFFF gives index
// 0 and costs 14.
u32 psx_mult_latency_u(u32 x) { return psx_mult_latency_u_inline(x); }

u32 psx_gte_cmd_latency(u32 command) { return PSX_GTE_LAT_M1[command & 0x3F]; }

// Flushes first, so the latency runs from the full current time. Unlike psx_gte_set it does not
// wait for an earlier result.
void psx_muldiv_set(CPUState* ctx, u32 latency) { psx_muldiv_set_inline(ctx, latency); }

void psx_muldiv_stall(CPUState* ctx) { psx_muldiv_stall_inline(ctx); }

void psx_muldiv_stall_wait(CPUState* ctx) {
  if (psx_cycle_count >= ctx->muldiv_ready_cycle) return;
  const u64 r = ctx->muldiv_ready_cycle - psx_cycle_count;
  if (r == 1) {
    // A single remaining cycle overlaps the instruction's own issue cycle.
    ctx->muldiv_ready_cycle = psx_cycle_count;
    return;
  }
  psx_advance_cycles(static_cast<u32>(r));
  u8& slot = ctx->load_scoreboard[ctx->scoreboard_index & 0x1F];
  // The stall also runs down the load delay in the current slot: a slot of 5 after 3 stalled
  // cycles keeps 2, and after 7 it is 0.
  slot = r >= slot ? 0 : static_cast<u8>(slot - r);
}

// Charges what remains until ready; returns the cycles charged.
static u32 wait_until(u64 ready) {
  if (psx_cycle_count >= ready) return 0;
  const u32 r = static_cast<u32>(ready - psx_cycle_count);
  psx_advance_cycles(r);
  return r;
}

// A command waits for the one before it. With the count at 100, the earlier result ready at 120
// and latency 14, it charges 20 cycles and sets the ready cycle to 134.
void psx_gte_set(CPUState* ctx, u32 latency) {
  psx_cyc_batch_flush_inline();
  wait_until(ctx->gte_ready_cycle);
  ctx->gte_ready_cycle = psx_cycle_count + latency;
}

void psx_gte_stall(CPUState* ctx) {
  psx_cyc_batch_flush_inline();
  wait_until(ctx->gte_ready_cycle);
}

void psx_gte_read(CPUState* ctx, u32 reg) {
  psx_cyc_batch_flush_inline();
  // The cycles just waited become the latency of a pending load into reg, which the next
  // psx_cyc_step moves into that register's scoreboard slot. No wait leaves a latency of 0.
  ctx->pending_load_latency = wait_until(ctx->gte_ready_cycle);
  ctx->pending_load_reg = static_cast<u8>(reg);
}

// ---- Starvation watchdog and pc ring: inert in this system ----------------------------

void starvation_ring_record(u32) {}
void starvation_watchdog_heartbeat(int) {}
void starvation_watchdog_check(void) {}
void starvation_ring_dump(void) {}
void starvation_ring_reset(void) {}
void starvation_ring_pc_sample(void) {}
u64 starvation_ring_total(void) { return 0; }
// The record is never written, so a caller must check for the 0 before reading it.
int starvation_ring_get(u64, void*) { return 0; }
void psx_cycles_watchdog_fire(void) { starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire(void) { starvation_ring_pc_sample(); }
