// Lockstep check: proves compiled code equivalent to the interpreter on live
// data. While compiled code runs, every guest memory access it makes is
// recorded; the interpreter then re-runs the same code from the saved starting
// context, answering reads from the recording and comparing writes against
// it. Blocks (ls_at_leader) and whole functions (ls_func_enter/ls_func_exit
// and the interpreter's hand-offs to compiled code) are checked; the same
// record/replay engine serves the overlay shadow diff. The memory hooks,
// g_ls_mode and friends are declared in dyncode_hooks.h.
#pragma once
#include <cstddef>

#include "core/cpu_state.h"
#include "core/psx_types.h"

// One recorded access: kind 0 read, 1 write; width in bytes (1, 2, 4).
struct LockstepOp {
  u8 kind;
  u8 width;
  u32 address;
  u32 value;
};
static_assert(sizeof(LockstepOp) == 12);
static_assert(offsetof(LockstepOp, width) == 1);
static_assert(offsetof(LockstepOp, address) == 4);
static_assert(offsetof(LockstepOp, value) == 8);

constexpr u32 PSX_LS_TRACE_CAPACITY = 65536;  // records in the trace
constexpr u32 PSX_LS_EXCERPT_CAPACITY = 48;   // trace records kept with a divergence
constexpr u32 PSX_LS_BLOCK_INSN_CAP = 512;    // instructions one block replay may run
constexpr u32 PSX_LS_FUNC_STEP_CAP = 250000;  // steps one function replay may run

// Mismatch kinds of the replay hooks.
enum : u32 {
  LS_MISMATCH_NONE = 0,
  LS_MISMATCH_READ = 1,
  LS_MISMATCH_WRITE_ADDR = 2,  // address or width
  LS_MISMATCH_WRITE_VAL = 3,
};

// Function divergence kinds (index into the names of ls_func_kind_name).
enum : u32 {
  LSF_NONE = 0,
  LSF_GPR = 1,
  LSF_HI = 2,
  LSF_LO = 3,
  LSF_PC = 4,
  LSF_WRITE_VAL = 5,
  LSF_READ_ADDR = 6,
  LSF_WRITE_ADDR = 7,
  LSF_TRACE_EXHAUSTED = 8,
  LSF_TRACE_LEFTOVER = 9,
  LSF_PATH_CAP = 10,
  LSF_UNSUPPORTED = 11,
};

// The trace and its flags as the reports and tests read them.
struct LockstepTraceStatus {
  u32 trace_ops;
  u32 replay_ops;
  u8 overflow;
  u8 mismatch;
  u8 exhausted;
  u8 unreplayable;
  u8 exception_disturbed;
  u32 mismatch_kind;
  u32 mismatch_pc;
  u32 mismatch_address;
  u32 mismatch_expected;
  u32 mismatch_actual;
};
PSX_EXPORT void ls_trace_status(LockstepTraceStatus* out);
// A copy of trace record i, 0 when i is past the recorded ops.
PSX_EXPORT int ls_trace_op(u32 index, LockstepOp* out);

// Block check.
PSX_EXPORT void ls_set_window(u32 first_frame, u32 last_frame);
PSX_EXPORT void ls_set_record_only(int flag);
// Called by compiled code at every block leader (physical address).
PSX_EXPORT void ls_at_leader(u32 block, CPUState* ctx);

// Function check.
PSX_EXPORT void ls_func_set_window(u32 first_frame, u32 last_frame);
PSX_EXPORT void ls_func_set_record_only(int flag);
PSX_EXPORT void ls_func_enter(u32 entry, CPUState* ctx);
PSX_EXPORT void ls_func_exit(u32 entry, CPUState* ctx, int completed);
// Replays the started function recording against the live context and keeps
// the first divergence.
PSX_EXPORT void lsf_replay_and_compare(CPUState* live);
// The interpreter's hand-off to compiled code: ls_func_offer arms as
// ls_func_enter does (1 when it armed); ls_func_close ends what it armed as
// ls_func_exit does, completed when compiled code ran and no bail unwinds.
PSX_EXPORT u32 ls_func_offer(u32 entry, CPUState* ctx);
PSX_EXPORT void ls_func_close(u32 entry, CPUState* ctx, u32 armed, u32 ran);

// Suppression depth (g_ls_suppress_record); the end never goes below 0.
PSX_EXPORT void ls_suppress_begin(void);
PSX_EXPORT void ls_suppress_end(void);

// Shadow hooks for the overlay shadow diff.
PSX_EXPORT int ls_shadow_record_begin(void);
PSX_EXPORT int ls_shadow_record_end(u32* ops, int* exception_disturbed);
PSX_EXPORT int ls_shadow_replay_begin(void);
PSX_EXPORT int ls_shadow_replay_end(u32* replay_ops, u32* kind, u32* pc, u32* address, u32* expected, u32* actual);
PSX_EXPORT void ls_shadow_abort(void);

// Divergence reports (JSON objects, no trailing newline); the length written.
PSX_EXPORT int ls_get_diverge_json(char* buffer, int size);
PSX_EXPORT int ls_get_func_json(char* buffer, int size);
PSX_EXPORT const char* ls_block_kind_name(u32 kind);
PSX_EXPORT const char* ls_func_kind_name(u32 kind);

// Forgets windows, counters, recordings and divergences (a new session).
PSX_EXPORT void ls_reset(void);
