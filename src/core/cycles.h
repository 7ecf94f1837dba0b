// Guest time: the CPU cycle count at 33.8688 MHz, the cheap batching of
// charges, the catch-up device scheduler over the device timing protocol,
// multiply/divide and GTE result timing, freeze/uncharged/replay windows,
// conservative stepping, the idle-loop skip and the SPU sample events.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "dyncode/dyncode_hooks.h"

// Exported timing state (guest thread only).
extern "C" u64 psx_cycle_count;            // cycles flushed so far
extern "C" u32 g_psx_cyc_batch;            // charged, not yet added
extern "C" u32 g_psx_cyc_batch_limit;      // batch size that flushes, fixed per batch
extern "C" s32 g_psx_cyc_bb_defer;         // > 0: charges batch without limit
extern "C" u32* g_psx_cyc_local_acc;       // a generated function's own counter, or null
extern "C" u64 psx_next_service_cycle;     // 0: service at the next charge
extern "C" s32 psx_in_device_service;      // devices are running now
extern "C" u64 g_psx_cycle_fast_limit;     // poll-proof cycles may go straight to the count up to here
extern "C" s32 g_event_step_conservative;  // step devices one cycle at a time
extern "C" s32 g_psx_guest_time_frozen;

// Look-ahead of the scheduler, and the service interval while time is frozen.
constexpr u32 PSX_SERVICE_LOOKAHEAD = 0x4000;
// One 44.1 kHz stereo sample of SPU output.
constexpr u32 PSX_SPU_SAMPLE_CYCLES = 768;

// Charging.
PSX_EXPORT void psx_cyc_charge(u32 n);
PSX_EXPORT void psx_advance_cycles(u32 n);
PSX_EXPORT void psx_advance_cycles_slow(u32 n);
PSX_EXPORT void psx_cyc_batch_flush(void);
// The per-instruction step of generated code in called form: scoreboard tick
// (or a one-cycle charge), clearing of the named registers, load hand-over.
PSX_EXPORT void psx_cyc_step(CPUState* ctx, u32 register_mask);
PSX_EXPORT u64 psx_get_cycle_count(void);
// Brings every device up to the current cycle, never stepping one past its
// next event. Returns 1, or while a freeze window has overrun its budget the
// result of the window's expiry callback (0 without one).
PSX_EXPORT int psx_devices_service_to_now(void);

// Batches never grow past this many cycles (or the distance to the next event).
constexpr u32 PSX_CYC_BATCH_MAX = 64;

// The common case of a charge, inline for the interpreter and the step: n goes
// into the batch while no window, mode or accumulator is active and the batch
// stays below its limit (1). Otherwise nothing is charged (0) and the caller
// takes psx_cyc_charge, which finds the same limit and flushes.
// Replay, conservative stepping, a device service or a generated function's
// own accumulator: charges take the unbatched ways.
inline bool psx_cyc_charge_is_special() {
  return (g_ls_replay_active | g_event_step_conservative | psx_in_device_service) != 0 ||
         g_psx_cyc_local_acc != nullptr;
}

// psx_cyc_charge_to_batch for a caller that already knows no special mode is on.
inline bool psx_cyc_batch_add(u32 n) {
  const u32 batch = g_psx_cyc_batch;
  const u32 s = batch + n;
  if (s < batch) return false;
  if (g_psx_cyc_bb_defer > 0) {
    g_psx_cyc_batch = s;
    return true;
  }
  if (batch == 0) {
    const u64 count = psx_cycle_count;
    const u64 next = psx_next_service_cycle;
    g_psx_cyc_batch_limit =
        count >= next ? 1 : static_cast<u32>(next - count < PSX_CYC_BATCH_MAX ? next - count : PSX_CYC_BATCH_MAX);
  }
  if (s >= g_psx_cyc_batch_limit) return false;
  g_psx_cyc_batch = s;
  return true;
}

inline bool psx_cyc_charge_to_batch(u32 n) {
  if (__builtin_expect(psx_cyc_charge_is_special(), 0)) return false;
  return psx_cyc_batch_add(n);
}

inline void psx_cyc_charge_inline(u32 n) {
  if (!psx_cyc_charge_to_batch(n)) psx_cyc_charge(n);
}

// The batch and n go to the count with no look at the devices: for a caller
// that services them straight after (psx_advance_cycles would look ahead
// once more when the service is already due). Normal mode only.
inline void psx_cyc_add_unserviced(u32 n) {
  psx_cycle_count += static_cast<u64>(g_psx_cyc_batch) + n;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
}

// psx_get_cycle_count inline: flushed cycles, the batch and the accumulator.
inline u64 psx_cyc_now() {
  return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
}

// Devices are due a service at this count: it reached the next service
// cycle (a next service cycle of 0 asks for one at once: every count reaches
// it), and no service is running now.
inline bool psx_cyc_service_due_at(u64 count) {
  return !psx_in_device_service && count >= psx_next_service_cycle;
}

inline bool psx_cyc_service_due() { return psx_cyc_service_due_at(psx_cycle_count); }

// The common case of a batch flush: no accumulator, no replay, no
// conservative stepping.
inline bool psx_cyc_batch_flush_is_common() {
  return g_psx_cyc_local_acc == nullptr && (g_ls_replay_active | g_event_step_conservative) == 0;
}

// psx_cyc_batch_flush inline: its common case adds the batch to the count and
// services the devices when due; the rest takes the called form.
inline void psx_cyc_batch_flush_inline() {
  if (__builtin_expect(psx_cyc_batch_flush_is_common(), 1)) {
    psx_cycle_count += g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (psx_cyc_service_due()) psx_devices_service_to_now();
    return;
  }
  psx_cyc_batch_flush();
}

// The flush of psx_cyc_batch_flush_inline when it is common and leaves no
// service due (true); otherwise nothing changes (false). For a caller that
// must set state up before anything a service runs could observe.
inline bool psx_cyc_batch_flush_unserviced() {
  const u64 count = psx_cycle_count + g_psx_cyc_batch;
  if (__builtin_expect(!psx_cyc_batch_flush_is_common() || psx_cyc_service_due_at(count), 0)) return false;
  psx_cycle_count = count;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  return true;
}

// The load-delay scoreboard's per-instruction step (psx_cyc_step inline), in
// its three parts: the issue cycle (taken from the slot of the pending load
// when it still holds cycles, else charged), the registers the instruction
// names cleared, and the previous load's latency handed over into its
// register's slot. A load names its own target: a delay that load would hand
// over to the register it overwrites lands in the slot of r0 instead.
// kNoSpecialMode: the caller knows psx_cyc_charge_is_special() is false.
template <bool kNoSpecialMode = false>
inline void psx_cyc_step_issue(CPUState* ctx) {
  u8& slot = ctx->load_scoreboard[ctx->scoreboard_index & 0x1F];
  if (slot) {
    --slot;
  } else if (!(kNoSpecialMode ? psx_cyc_batch_add(1) : psx_cyc_charge_to_batch(1))) {
    psx_cyc_charge(1);
  }
}

inline void psx_cyc_step_hand_over(CPUState* ctx, u32 own_target) {
  if (ctx->pending_load_reg == PSX_LOAD_REG_NONE && own_target != PSX_LOAD_REG_NONE) {
    // No load in flight (the common case): only the none slot and the
    // previous register change.
    ctx->load_scoreboard[PSX_LOAD_REG_NONE] = static_cast<u8>(ctx->pending_load_latency);
    ctx->prev_load_reg = PSX_LOAD_REG_NONE;
    return;
  }
  u32 p = ctx->pending_load_reg;
  if (p > PSX_LOAD_REG_NONE) p = PSX_LOAD_REG_NONE;
  if (p == own_target) p = 0;
  ctx->load_scoreboard[p] = static_cast<u8>(ctx->pending_load_latency);
  ctx->prev_load_reg = static_cast<u8>(p);
  ctx->scoreboard_index |= static_cast<u8>(p & 0x1F);
  ctx->pending_load_reg = PSX_LOAD_REG_NONE;
}

inline void psx_cyc_step_inline(CPUState* ctx, u32 register_mask, u32 own_target = ~0u) {
  psx_cyc_step_issue(ctx);
  register_mask &= ~1u;
  while (register_mask) {
    ctx->load_scoreboard[__builtin_ctz(register_mask)] = 0;
    register_mask &= register_mask - 1;
  }
  psx_cyc_step_hand_over(ctx, own_target);
}

// Batching state across long jumps out of generated code. The functions a
// jump abandons never reach their epilogues, so their nesting count and their
// unflushed charges would stay behind. Every catch site marks the state before
// arming its buffer and recovers it after catching a jump: what the abandoned
// functions charged is added to the count, the batch is emptied, and the
// nesting count and accumulator are those of the functions still live.
struct PsxCycEscapeMark {
  s32 defer_count;  // g_psx_cyc_bb_defer of the functions still live
  u32* local_acc;   // their accumulator, or null
};
PSX_EXPORT PsxCycEscapeMark psx_cyc_escape_mark(void);
PSX_EXPORT void psx_cyc_escape_recover(const PsxCycEscapeMark* mark);

// Device scheduler (psx_devices_service_to_now is declared with the charges).
PSX_EXPORT void psx_devices_mmio_sync(u32 address);
PSX_EXPORT void psx_event_step_conservative_env_init(void);

// One device of the timing protocol, as the scheduler sees it: cycles to its
// next event (0xFFFFFFFF none), advance by n cycles, and an optional hook that
// fires what is already due before each step.
struct PsxDeviceTiming {
  const char* name;
  u32 (*cycles_to_event)(void);
  void (*advance)(u32 n);
  void (*service_due)(void);  // may be null
};
constexpr u32 PSX_DEVICE_TIMING_MAX = 8;
// Replaces the device list the scheduler steps (tests install fakes; null
// restores the machine's devices). Refuses lists longer than the capacity.
extern "C" SKARVEL_TEST_SEAM int psx_devices_set_timing_table(const PsxDeviceTiming* table, u32 count);

// Lifecycle.
PSX_EXPORT void psx_cycles_reset_for_boot(void);
PSX_EXPORT void psx_cycles_resync_after_restore(CPUState* ctx);

// Windows.
PSX_EXPORT int psx_cycle_replay_begin(u64 cycle);
PSX_EXPORT u64 psx_cycle_replay_end(void);
struct PsxCycleFreezeState {
  u64 cycle_count;
  u64 next_service_cycle;
  u64 fast_limit;
  u32 batch;
  u32 batch_limit;
  u32* local_acc;
  u32 local_acc_value;
  s32 in_service;
  s32 defer_count;
};
typedef int (*PsxCycleFreezeCallback)(void);
PSX_EXPORT int psx_cycle_freeze_begin(PsxCycleFreezeState* state, u64 budget, PsxCycleFreezeCallback callback);
PSX_EXPORT void psx_cycle_freeze_end(PsxCycleFreezeState* state);
PSX_EXPORT int psx_cycle_uncharged_begin(PsxCycleFreezeState* state, u64 budget);
PSX_EXPORT int psx_cycle_uncharged_end(PsxCycleFreezeState* state);

// Result timing.
extern "C" const u8 PSX_MULT_TAB24[24];
extern "C" const u8 PSX_GTE_LAT_M1[64];
PSX_EXPORT u32 psx_mult_latency_s(u32 x);
PSX_EXPORT u32 psx_mult_latency_u(u32 x);
PSX_EXPORT void psx_muldiv_set(CPUState* ctx, u32 latency);
PSX_EXPORT void psx_muldiv_stall(CPUState* ctx);
// The rest of psx_muldiv_stall once the batch is flushed and the result is
// not ready yet.
PSX_EXPORT void psx_muldiv_stall_wait(CPUState* ctx);

// Inline forms of the four above, charging the same cycles at the same points
// (for the interpreter; generated code calls the exported ones).
inline u32 psx_mult_latency_u_inline(u32 x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)]; }
inline u32 psx_mult_latency_s_inline(u32 x) {
  return psx_mult_latency_u_inline(x ^ static_cast<u32>(static_cast<s32>(x) >> 31));
}
inline void psx_muldiv_set_inline(CPUState* ctx, u32 latency) {
  psx_cyc_batch_flush_inline();
  ctx->muldiv_ready_cycle = psx_cycle_count + latency;
}
inline void psx_muldiv_stall_inline(CPUState* ctx) {
  psx_cyc_batch_flush_inline();
  if (__builtin_expect(psx_cycle_count < ctx->muldiv_ready_cycle, 0)) psx_muldiv_stall_wait(ctx);
}
PSX_EXPORT u32 psx_gte_cmd_latency(u32 command);
PSX_EXPORT void psx_gte_set(CPUState* ctx, u32 latency);
PSX_EXPORT void psx_gte_stall(CPUState* ctx);
PSX_EXPORT void psx_gte_read(CPUState* ctx, u32 reg);

// Idle-loop skip.
extern "C" u64 g_idle_skip_count;
extern "C" u64 g_idle_skip_cycles;
extern "C" u32 g_idle_skip_last_pc;
extern "C" u32 g_idle_skip_last_quantum;
extern "C" s32 g_idle_note_suppress;
// PSX_IDLE_SKIP as a tri-state: -1 until first consulted (then on only when the
// variable begins with "1"), else 0 or 1; start-up, the self-check and the
// debug server may store 0 or 1.
extern "C" s32 g_idle_skip_enabled;
PSX_EXPORT int psx_idle_skip_is_enabled(void);
PSX_EXPORT void psx_idle_note_check(CPUState* ctx, u32 pc);
PSX_EXPORT u32 psx_idle_cycles_to_next_observable_event(void);

// SPU sample events (mid-frame audio).
PSX_EXPORT u32 psx_spu_sample_event_cycles_to_next(void);
PSX_EXPORT void psx_spu_sample_event_service(void);

// Starvation watchdog and pc ring: inert in this system.
PSX_EXPORT void starvation_ring_record(u32 pc);
// Pause loops pass a value; other callers pass none. Either way it is ignored.
PSX_EXPORT void starvation_watchdog_heartbeat(int value = 0);
PSX_EXPORT void starvation_watchdog_check(void);
PSX_EXPORT void starvation_ring_dump(void);
PSX_EXPORT void starvation_ring_reset(void);
PSX_EXPORT void starvation_ring_pc_sample(void);
PSX_EXPORT u64 starvation_ring_total(void);
PSX_EXPORT int starvation_ring_get(u64 sequence, void* record);
PSX_EXPORT void psx_cycles_watchdog_fire(void);
PSX_EXPORT void psx_cycles_pc_sample_fire(void);
