// The one guest CPU context of a run. The game module and natively compiled
// overlays address these fields by byte offset, so the layout is an interface:
// every offset below is pinned by a static_assert and must never move.
#pragma once
#include <cstddef>
#include "core/psx_types.h"

extern "C" {

typedef u32 (*PsxReadFn)(u32 address);
typedef void (*PsxWriteFn)(u32 address, u32 value);

enum : u32 {
  PSX_COP0_SR = 12,
  PSX_COP0_CAUSE = 13,
  PSX_COP0_EPC = 14,
};

// The kernel/user and interrupt-enable stack in SR bits 0-5: current pair in
// bits 0-1, previous in 2-3, old in 4-5.
// Exception entry pushes it: each pair moves up one place, current becomes 0.
constexpr u32 psx_sr_push(u32 sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
// The system's return-from-exception pop: each pair moves down one place and
// the old pair becomes 0.
constexpr u32 psx_sr_pop(u32 sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); }
// The pop that leaves the old pair in place, as the processor's own RFE does.
constexpr u32 psx_sr_pop_keep_old(u32 sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xFu); }

// Index 32 of the scoreboard and of the pending-load fields means "no register".
constexpr u32 PSX_LOAD_REG_NONE = 32;

struct CPUState {
  u32 r[32];                   // general registers r0..r31
  u32 pc;                      // resume point when a generated function returns
  u32 hi;
  u32 lo;
  u32 cop0[32];                // SR = word 12, Cause = 13, EPC = 14
  u32 gte_data[32];            // GTE data registers
  u32 gte_ctrl[32];            // GTE control registers
  u32 _pad0;
  PsxReadFn read_word;         // guest 32-bit load
  PsxWriteFn write_word;       // guest 32-bit store
  PsxReadFn read_half;         // guest 16-bit load, zero-extended
  PsxWriteFn write_half;       // guest 16-bit store (low 16 bits)
  PsxReadFn read_byte;         // guest 8-bit load, zero-extended
  PsxWriteFn write_byte;       // guest 8-bit store (low 8 bits)
  u64 muldiv_ready_cycle;      // guest cycle at which a multiply/divide result is ready
  u64 gte_ready_cycle;         // guest cycle at which the running GTE command is done
  u8 load_scoreboard[33];      // per-register load-delay counters, 32 = no register
  u8 scoreboard_index;         // register whose counter the next load consumes
  u8 prev_load_reg;            // pending load register handed over by the previous load
  u8 pending_load_reg;         // target of the most recent load still in flight
  u32 pending_load_latency;    // cycles until that value is ready
};

}  // extern "C"

static_assert(sizeof(void*) == 8, "CPUState layout assumes LP64");
static_assert(offsetof(CPUState, r) == 0x000);
static_assert(offsetof(CPUState, pc) == 0x080);
static_assert(offsetof(CPUState, hi) == 0x084);
static_assert(offsetof(CPUState, lo) == 0x088);
static_assert(offsetof(CPUState, cop0) == 0x08C);
static_assert(offsetof(CPUState, cop0) + 4 * PSX_COP0_SR == 0x0BC);
static_assert(offsetof(CPUState, cop0) + 4 * PSX_COP0_CAUSE == 0x0C0);
static_assert(offsetof(CPUState, cop0) + 4 * PSX_COP0_EPC == 0x0C4);
static_assert(offsetof(CPUState, gte_data) == 0x10C);
static_assert(offsetof(CPUState, gte_ctrl) == 0x18C);
static_assert(offsetof(CPUState, read_word) == 0x210);
static_assert(offsetof(CPUState, write_word) == 0x218);
static_assert(offsetof(CPUState, read_half) == 0x220);
static_assert(offsetof(CPUState, write_half) == 0x228);
static_assert(offsetof(CPUState, read_byte) == 0x230);
static_assert(offsetof(CPUState, write_byte) == 0x238);
static_assert(offsetof(CPUState, muldiv_ready_cycle) == 0x240);
static_assert(offsetof(CPUState, gte_ready_cycle) == 0x248);
static_assert(offsetof(CPUState, load_scoreboard) == 0x250);
static_assert(offsetof(CPUState, scoreboard_index) == 0x271);
static_assert(offsetof(CPUState, prev_load_reg) == 0x272);
static_assert(offsetof(CPUState, pending_load_reg) == 0x273);
static_assert(offsetof(CPUState, pending_load_latency) == 0x274);
static_assert(sizeof(CPUState) == 632);

// Makes ctx the run's CPU context as start-up builds it: all zero, no load in
// flight, the six memory callbacks of the bus, SR as given, and SR and Cause
// bound to the memory bus and the interrupt controller.
PSX_EXPORT void psx_cpu_state_init(CPUState* ctx, u32 sr);
