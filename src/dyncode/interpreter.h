// The interpreter for guest code in RAM: the dirty-RAM dispatcher that decides
// who runs a target and drives the run loop, the one-instruction core with its
// load-delay slot, and the call rules between interpreted and compiled code.
// Entry from the machine core is dirty_ram_dispatch (dyncode_hooks.h).
#pragma once
#include <cstddef>
#include <cstring>
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_types.h"

// What the emulation thread is running (g_exec_phase).
enum : s32 {
  PSX_EXEC_PHASE_OTHER = 0,
  PSX_EXEC_PHASE_INTERP = 1,
  PSX_EXEC_PHASE_NATIVE_OVERLAY = 2,
  PSX_EXEC_PHASE_COMPILED = 3,
  PSX_EXEC_PHASE_GPU = 4,
};

// Interrupt-check sites of interpreted code (g_cosim_dirty_pump_site).
enum DirtyPumpSite : u32 {
  DIRTY_PUMP_NONE = 0,
  DIRTY_PUMP_TRANSFER = 1,      // after a control transfer inside a run
  DIRTY_PUMP_CONTINUATION = 2,  // at the continuation address of a nested call
  DIRTY_PUMP_BOUNDARY = 3,      // a run leaves dirty code
  DIRTY_PUMP_GUARD = 4,         // instruction-guard yield
  DIRTY_PUMP_CALL_RETURN = 5,   // a call out of interpreted code returned
  DIRTY_PUMP_RUN_END = 6,       // end of a run
  DIRTY_PUMP_PRECISE = 7,       // inside a precise slice
};

// Instructions one run may interpret before it yields to the host.
constexpr u64 PSX_DIRTY_INSN_GUARD = 1000000;
// More instructions than this without an interrupt check force one.
constexpr u64 PSX_DIRTY_PUMP_GAP = 4095;
// The kernel's low RAM: falling through into it asks the kernel patch rules.
constexpr u32 PSX_DIRTY_KERNEL_LOW = 0x10000;

// ---- Span runner ------------------------------------------------------------
enum : u32 {
  DIRTY_SPAN_OK = 0,
  DIRTY_SPAN_PC_ZERO = 1,
  DIRTY_SPAN_LEFT_SPAN = 2,
  DIRTY_SPAN_BAIL = 3,
  DIRTY_SPAN_CAP = 4,
  DIRTY_SPAN_REFUSED = 5,
  DIRTY_SPAN_BAD_ARGS = 6,
  DIRTY_SPAN_WRONG_RETURN = 7,
};
struct DirtySpanFailure {
  u32 reason;
  u32 pc;
  u32 span_start;
  u32 span_end;
  u32 ra;
  u32 last_target;
  u64 insns;
};
static_assert(sizeof(DirtySpanFailure) == 32);
static_assert(offsetof(DirtySpanFailure, insns) == 24);

// ---- PC table -----------------------------------------------------------------
constexpr u32 PSX_DIRTY_PC_TABLE_SIZE = 0x40000;
constexpr u32 PSX_DIRTY_PC_TABLE_PROBES = 128;
struct DirtyPcEntry {
  u32 pc;  // physical; 0 = free
  u64 dispatches;
  u64 insns;
  u64 block_entries;
  u32 resident_crc;
  u8 resident_flag;
  u32 last_ra;
};

// ---- Load-delay slot ------------------------------------------------------------
struct DirtyLoadDelay {
  u32 reg;
  u32 value;
  u32 armed;
  u32 pending;
};
static_assert(sizeof(DirtyLoadDelay) == 16);

// ---- Call/return watch ring -------------------------------------------------------
constexpr u32 PSX_CALLRET_RING_LEN = 64;
enum : u32 {
  CALLRET_INTERPRETED = 1,
  CALLRET_COMPILED_BAIL = 2,
  CALLRET_COMPILED_PC_SET = 3,
  CALLRET_COMPILED_CONTRACT = 4,
  CALLRET_COMPILED_RETURN = 5,
  CALLRET_NATIVE_BAIL = 7,
  CALLRET_NATIVE_PC_SET = 8,
  CALLRET_NATIVE_CONTRACT = 9,
  CALLRET_NATIVE_RETURN = 10,
  CALLRET_NESTED_BAIL = 11,
  CALLRET_NESTED_PC_SET = 12,
  CALLRET_NESTED_RETURN = 13,
  CALLRET_JUMP = 14,
  CALLRET_MOVED = 0x100,  // added when the return's interrupt check moved control
};
struct CallRetRecord {
  u64 cycle;
  u32 frame;
  u32 call_pc;
  u32 target;
  u32 sp_in, ra_in, s0_in, s3_in;
  u32 outcome;
  u32 pc_out, ra_out, sp_out, s0_out, s3_out, v0_out;
  u32 bail;
  u32 rfe_pending, escape_reason;
  u32 in_exception;
  u32 static_hits;
  u32 blocks;
  u32 deliveries;
  u32 func;
};
static_assert(sizeof(CallRetRecord) == 96);

extern "C" {
extern __attribute__((visibility("default"))) u32 g_callret_lo;
extern __attribute__((visibility("default"))) u32 g_callret_hi;
extern __attribute__((visibility("default"))) CallRetRecord g_callret_ring[PSX_CALLRET_RING_LEN];
extern __attribute__((visibility("default"))) u64 g_callret_seq;

extern __attribute__((visibility("default"))) DirtyPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_SIZE];

// Counters read by the debug server.
extern __attribute__((visibility("default"))) u64 g_dirty_window_dispatches;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_native_handoffs;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_guard_yields;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_aborts;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_async_resumes;
// Sentinel arrivals here; the trap and resume counters live with unknown dispatch.
extern __attribute__((visibility("default"))) u64 g_sentinel_reach_dirty;
extern __attribute__((visibility("default"))) u64 g_pczero_count;
extern __attribute__((visibility("default"))) u32 g_pczero_addr;
extern __attribute__((visibility("default"))) u32 g_pczero_ra;
extern __attribute__((visibility("default"))) u32 g_pczero_in_exc;
extern __attribute__((visibility("default"))) u32 g_pczero_async_rfe;
extern __attribute__((visibility("default"))) u32 g_pczero_dirty_safe;
}

// ---- Dispatcher -----------------------------------------------------------------
PSX_EXPORT s32 psx_exec_phase(void);
PSX_EXPORT void dirty_ram_span_get(u32* lo, u32* hi);
PSX_EXPORT void dirty_ram_span_set(u32 lo, u32 hi);
PSX_EXPORT void dirty_ram_span_last_failure(DirtySpanFailure* out);
// Runs guest code from start until control reaches end: 1, or 0 with the
// failure record filled.
PSX_EXPORT u32 dirty_ram_run_span(CPUState* ctx, u32 start, u32 end, u64 insn_cap);
// Interrupt check at a boundary: 1 when control moved (or a bail unwinds),
// 0 when execution continues at pc.
PSX_EXPORT u32 dirty_ram_pump_boundary(CPUState* ctx, u32 pc, u32 site);
// The PC-table entry of a physical pc, or null when it was never recorded.
PSX_EXPORT const DirtyPcEntry* dirty_ram_pc_entry(u32 physical);

// ---- Core -------------------------------------------------------------------------
// One instruction (with its delay slot for branches): 0 = continue at
// *next_pc; 1 = control transferred (ctx->pc) or the instruction was refused.
PSX_EXPORT u32 exec_one_fetched(CPUState* ctx, u32 pc, u32 word, u32* next_pc);
// Runs the word at address as a delay slot; 1 when it raised an exception
// (the context's pc then holds the vector and must not be overwritten).
PSX_EXPORT u32 exec_delay_slot(CPUState* ctx, u32 address);
PSX_EXPORT u32 dirty_ram_word_looks_decodable(u32 word);
// What the run loop decides after a control transfer (dirty_ram_after_transfer).
enum DirtyTransferStep : u32 {
  DIRTY_STEP_CONTINUE = 0,     // interpret on at ctx->pc
  DIRTY_STEP_END = 1,          // the run ends (ctx->pc set)
  DIRTY_STEP_END_HANDOFF = 2,  // the run ends after compiled code took control
  DIRTY_STEP_END_OVERLAY = 3,  // the run ends after a native overlay took the target
};
// What a dispatch's transfer steps depend on: its entry, its continuation
// address (0 none) and whether control may be handed to other code.
struct DirtyTransferRules {
  u32 entry;
  u32 cont;
  u8 handoffs;
  u8 entry_text;  // the entry lies in game text
};
// The run loop's steps after a counted control transfer (ctx->pc holds where
// it went): the interrupt check at the target, the local-target test and the
// hand-offs.
DirtyTransferStep dirty_ram_after_transfer(CPUState* ctx, const DirtyTransferRules* rules);
// The debugger's poll on every 4096th instruction, asked after each transfer.
void dirty_ram_poll_after_transfer(void);
// The run loop's common case without its per-instruction round trip: from pc,
// instructions that only step to the next word of the same dirty page (pages
// at or above PSX_DIRTY_KERNEL_LOW) are run and counted (g_dirty_ram_insns_run
// and *insns) here, and so are jumps and branches whose delay slot and
// target stay in that page, with the run loop's own steps after a transfer
// (dirty_ram_after_transfer and the poll). The first instruction with
// anything more to decide is run but not counted: DIRTY_STRAIGHT_HANDED_BACK
// with its pc, word, result and next pc for the run loop's own steps.
// DIRTY_STRAIGHT_ENDED: a transfer's steps ended the run (result holds the
// step). DIRTY_STRAIGHT_MOVED: a transfer's steps are all done and the run
// goes on at pc, which this page's run cannot take. 0 when the word at pc
// cannot be fetched (nothing run; pc names it). Only for runs that hand
// nothing to compiled code between instructions.
enum : u32 {
  DIRTY_STRAIGHT_NO_FETCH = 0,
  DIRTY_STRAIGHT_HANDED_BACK = 1,
  DIRTY_STRAIGHT_ENDED = 2,
  DIRTY_STRAIGHT_MOVED = 3,
};
struct DirtyStraightRun {
  u32 pc;                           // in: where to start; out: the instruction handed back
  u32 page;                         // physical page (4 KiB) of pc, known dirty
  const DirtyTransferRules* rules;  // the dispatch's
  u64* insns;                       // the run's instruction count
  u32 word;
  u32 result;
  u32 next;
};
PSX_EXPORT u32 dirty_ram_run_straight(CPUState* ctx, DirtyStraightRun* run);
PSX_EXPORT void dirty_ram_ld_delay_flush(u32* regs);
PSX_EXPORT void dirty_ram_ld_delay_save(DirtyLoadDelay* out);
PSX_EXPORT void dirty_ram_ld_delay_restore(const DirtyLoadDelay* in);
// Instruction word at a guest pc from RAM: 1, or 0 when pc lies outside RAM.
PSX_EXPORT u32 dirty_ram_fetch_word(u32 pc, u32* word);
// The same, inline for the run loop. Only main RAM holds interpretable code;
// the 8 MiB window is the size of the RAM array.
inline u32 dirty_ram_fetch_word_inline(u32 pc, u32* word) {
  const u32 phys = pc & 0x1FFFFFFFu;
  if (phys >= PSX_RAM_CAPACITY) return 0;
  std::memcpy(word, g_psx_ram + (phys & g_psx_ram_mask), 4);
  return 1;
}
// Unsupported report of the core: flag, last refused pc, word and reason.
extern "C" __attribute__((visibility("default"))) u32 g_dirty_ram_unsupported;  // the flag itself
PSX_EXPORT u32 dirty_ram_unsupported_flag(void);
// Refuses the instruction at pc with a reason: sets the flag, returns 1.
PSX_EXPORT u32 dirty_ram_refuse(u32 pc, u32 word, const char* reason);
PSX_EXPORT void dirty_ram_unsupported_clear(void);
PSX_EXPORT void dirty_ram_unsupported_last(u32* pc, u32* word, const char** reason);

// ---- Calls ----------------------------------------------------------------------
PSX_EXPORT u32 interp_enter_compiled(CPUState* ctx, u32 target);
// Runs the compiled game function at target when its text may run natively,
// nested as a mixed call and offered to the lockstep checker; 1 when it ran.
// The dispatcher and interp_enter_compiled both enter compiled code here.
PSX_EXPORT u32 interp_run_compiled(CPUState* ctx, u32 target);
PSX_EXPORT u32 psx_call_contract(CPUState* ctx, u32 expected_ra, u32 sp_at_call);
PSX_EXPORT u32 dirty_ram_finish_call_return(CPUState* ctx, u32 ret, u32* next_pc);
PSX_EXPORT u32 is_local_dirty_target(u32 target);
PSX_EXPORT u32 dispatch_nonlocal_call(CPUState* ctx, u32 target, u32 ret, u32* next_pc);
PSX_EXPORT u32 callret_armed(void);
PSX_EXPORT s32 callret_begin(CPUState* ctx, u32 call_pc, u32 target);
PSX_EXPORT void callret_end(s32 index, CPUState* ctx, u32 outcome);
// The call rules the core applies after a JAL or JALR and its delay slot:
// 0 = continue interpreting at *next_pc, 1 = control is in ctx->pc.
u32 interp_call_jal(CPUState* ctx, u32 pc, u32 target, u32* next_pc);
u32 interp_call_jalr(CPUState* ctx, u32 pc, u32 target, u32 rd, u32* next_pc);

// ---- Shared between the dispatcher, the core and the calls -------------------------
// Interrupt check with the site protocol: resume pc and site stored around it.
u32 dirty_ram_check_at_site(CPUState* ctx, u32 resume_pc, u32 site);
// Marks that an interrupt check was requested now (pump mark).
void dirty_ram_set_pump_mark(void);
// An interrupt check requested by interpreted code at a site: the pump mark is
// set, then the check runs at resume_pc unless one already ran for it at this
// cycle.
void dirty_ram_pump_at_site(CPUState* ctx, u32 resume_pc, u32 site);
// Physical address of a guest address (RAM mask applied below 0x1F800000).
inline u32 dirty_ram_physical(u32 address, u32 ram_mask) {
  const u32 phys = address & 0x1FFFFFFFu;
  return (phys & 0x1F800000u) == 0 ? (phys & ram_mask) : phys;
}
