// Guest time: the CPU cycle count at 33.8688 MHz, the cheap batching of
// charges, the catch-up device scheduler over the device timing protocol,
// multiply/divide and GTE result timing, freeze/uncharged/replay windows,
// conservative stepping, the idle-loop skip and the SPU sample events.
#pragma once
#include "core/cpu_state.h"
#include "core/psx_types.h"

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

// Device scheduler.
// Brings every device up to the current cycle, never stepping one past its
// next event. Returns 1, or while a freeze window has overrun its budget the
// result of the window's expiry callback (0 without one).
PSX_EXPORT int psx_devices_service_to_now(void);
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
PSX_EXPORT int psx_devices_set_timing_table(const PsxDeviceTiming* table, u32 count);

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
