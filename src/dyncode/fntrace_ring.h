// The per-dispatch trace hook, the game-start mark it makes, and what it records: the dispatch tail, the
// stack-domain ring, the function-entry trace with its arm list, the freeze
// flag shared with the interpreter's last-instruction log, and the parity
// trace's host accessors. Also the precise-slice counters that the end of a
// session reports (the exit trace and the slice line).
#pragma once
#include <cstddef>
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dispatch_observers.h"
#include "core/psx_types.h"

extern "C" {

// One function entry: its words in this order (36 bytes).
struct PsxFnTraceRecord {
  u32 frame;
  u32 target;
  u32 ra;
  u32 a0;
  u32 a1;
  u32 a2;
  u32 a3;
  u32 s3;
  u32 sp;
};
static_assert(sizeof(PsxFnTraceRecord) == 36);
static_assert(offsetof(PsxFnTraceRecord, a1) == 16 && offsetof(PsxFnTraceRecord, s3) == 28 &&
              offsetof(PsxFnTraceRecord, sp) == 32);

// Record n lives at n modulo the capacity. The ring is a zeroed static that
// nothing touches until records land, so its pages cost nothing before.
constexpr u32 PSX_FNTRACE_RING_CAPACITY = 4194304;
extern __attribute__((visibility("default"))) PsxFnTraceRecord g_fntrace_ring[PSX_FNTRACE_RING_CAPACITY];
// Records written since the start (the next record's sequence number).
extern __attribute__((visibility("default"))) u64 g_fntrace_seq;
// Appends one record.
PSX_EXPORT void fntrace_append(const PsxFnTraceRecord* record);

// The last dispatches: guest cycle, pc, ra, sp.
struct PsxDispTailRecord {
  u64 cycle;
  u32 pc;
  u32 ra;
  u32 sp;
};
static_assert(sizeof(PsxDispTailRecord) == 24 && offsetof(PsxDispTailRecord, sp) == 16);
constexpr u32 PSX_DISP_TAIL_CAPACITY = 128;
extern __attribute__((visibility("default"))) PsxDispTailRecord g_disp_tail[PSX_DISP_TAIL_CAPACITY];
extern __attribute__((visibility("default"))) u64 g_disp_tail_seq;

// Dispatches whose sp moved outside its 64 KiB domain (another stack).
struct PsxSpDomRecord {
  u64 seq;
  u64 cycle;
  u32 prev_sp;
  u32 new_sp;
  u32 pc;
  u32 ra;
  u32 thread;  // the kernel's current-thread word, 0 when unreadable
  u32 frame;
};
static_assert(sizeof(PsxSpDomRecord) == 40 && offsetof(PsxSpDomRecord, thread) == 32);
constexpr u32 PSX_SPDOM_RING_CAPACITY = 512;
extern __attribute__((visibility("default"))) PsxSpDomRecord g_spdom_ring[PSX_SPDOM_RING_CAPACITY];
extern __attribute__((visibility("default"))) u64 g_spdom_seq;

// The hook's own words that its usual path reads at every dispatch: the
// previous dispatch's sp (0 until the first) and the flattened-bail count it
// saw last.
extern __attribute__((visibility("default"))) u32 g_fntrace_prev_sp;
extern __attribute__((visibility("default"))) u64 g_fntrace_last_bail_flattened;

// The interpreter's last-instruction log (one record) and its count.
struct PsxDirtyInsnLogRecord {
  u64 seq;
  u32 pc;
  u32 insn;
  u32 next_pc;
  u32 target;
  u32 s0_before;
  u32 s0_after;
  u32 sp;
  u32 ra;
  u32 v0, v1;
  u32 a0, a1, a2, a3;
  u32 t0, t1, t2;
  u32 at;
  u32 k0, k1;
  u32 tcb;
  u32 task;
  u32 task_mode;
  u32 task_submode;
  u32 frame;
  u8 transferred;
  u8 pad[3];
};
static_assert(sizeof(PsxDirtyInsnLogRecord) == 112);
static_assert(offsetof(PsxDirtyInsnLogRecord, pc) == 8 && offsetof(PsxDirtyInsnLogRecord, target) == 20 &&
              offsetof(PsxDirtyInsnLogRecord, frame) == 104 && offsetof(PsxDirtyInsnLogRecord, transferred) == 108);
extern __attribute__((visibility("default"))) PsxDirtyInsnLogRecord g_dirty_ram_insn_log;
extern __attribute__((visibility("default"))) u64 g_dirty_ram_insn_log_seq;
// Non-zero freezes the last-instruction log and the function-entry trace
// (set by a dispatch into the first 64 bytes of a segment).
extern __attribute__((visibility("default"))) u32 g_insn_log_frozen;
// Unless frozen, rewrites the log record: pc, target, host frame and the
// marker byte kind - 56.
PSX_EXPORT void dirty_ram_log_marker(u32 pc, u32 target, u32 kind);

// The arm list of the function-entry trace: at most this many addresses.
constexpr u32 PSX_FNTRACE_ARM_CAPACITY = 32;
constexpr u32 PSX_FNTRACE_ARM_ALL = 0xFFFFFFFF;
// 0xFFFFFFFF arms every function; 0 empties the list; others are added.
PSX_EXPORT void fntrace_arm(u32 address);
PSX_EXPORT void fntrace_arm_clear(void);
PSX_EXPORT u32 fntrace_arm_count(void);
PSX_EXPORT u32 fntrace_arm_get(u32 index);
// Arms from an environment variable: "all" or numbers (0x hex, leading-0
// octal, decimal) separated by blanks, commas or semicolons.
PSX_EXPORT void fntrace_arm_from_env(const char* variable);
PSX_EXPORT void fntrace_clear(void);

// The game's start address for the game-start mark (its second argument,
// an end bound, is unused); clears the started flag.
PSX_EXPORT void fntrace_set_game_range(u32 entry_pc, u32 end);
PSX_EXPORT u32 fntrace_game_entry_pc(void);

// The parity trace's view of the host: frame, guest cycle, and a guest word
// read through the context.
PSX_EXPORT u32 parity_host_frame(void);
PSX_EXPORT u64 parity_host_cycle(void);
PSX_EXPORT u32 parity_rw_cb(CPUState* ctx, u32 address);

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
// autocapture (overlay_autocompile.h): drain the preserve writer, then write
// a capture of all RAM (its hash, 0 = nothing written). overlay_capture.cpp.
PSX_EXPORT void overlay_capture_wait_pending(void);
PSX_EXPORT u64 overlay_capture_write_json(void);

}  // extern "C"

// Title entry counters: entries per host frame of fixed guest addresses.
enum PsxTitleCounter : u32 {
  PSX_TITLE_REENTRY_INTERP_8001A954 = 0,  // interpreter hand-offs to compiled code
  PSX_TITLE_DISPATCH_8001A954 = 1,        // interpreter dispatches
  PSX_TITLE_DISPATCH_80046264 = 2,
  PSX_TITLE_COUNTERS = 3,
};
constexpr u32 PSX_TITLE_HISTORY_CAPACITY = 32;
// Counts one entry in the current host frame.
PSX_EXPORT void dirty_ram_title_entry(PsxTitleCounter counter);

// The whole per-dispatch hook, every part in its order (the mod entry, the
// dispatch tail, the stack domain, text translation, the parity trace, the
// bail ledger, the start test, the freeze and the function-entry trace), for
// a dispatch that meets anything rare (fntrace_record_inline).
PSX_EXPORT void fntrace_record_all_steps(CPUState* ctx, u32 pc);

// Appends to the dispatch tail; returns the cycle it stored.
inline u64 fntrace_tail_append(const CPUState* ctx, u32 pc, u32 sp) {
  const u64 cycle = psx_cyc_now();
  g_disp_tail[g_disp_tail_seq % PSX_DISP_TAIL_CAPACITY] = PsxDispTailRecord{cycle, pc, ctx->r[31], sp};
  ++g_disp_tail_seq;
  return cycle;
}

// sp left its 64 KiB domain (never on the first dispatch): a stack-domain record.
inline bool fntrace_sp_domain_changed(u32 sp) {
  return ((sp ^ g_fntrace_prev_sp) > 0xFFFF) && g_fntrace_prev_sp != 0;
}

// A dispatch into the first 64 bytes of a segment freezes the log and the trace.
inline void fntrace_freeze_at_segment_start(u32 pc) {
  if ((pc & 0x1FFFFFC0) == 0) g_insn_log_frozen = 1;
}

// The per-dispatch hook (fntrace_record), inline in the dispatcher's loop.
// Nearly every dispatch meets nothing rare: no observer raised in the one
// word (the mod entry, text translation, the parity trace, the function-entry
// trace, the start test), sp within its domain, no flattened bail. Those only
// append to the tail, remember sp and test the freeze, with no call; any
// other runs the whole hook. The three tests fold into one word and one
// branch. The sp test leaves out the "never on the first dispatch" rule: a
// first dispatch that looks moved only takes the whole hook, which applies
// the rule (and the first dispatch takes it anyway, the entry-trace bit being
// raised until trace-all is read).
inline void fntrace_record_inline(CPUState* ctx, u32 pc) {
  if (__builtin_expect(ctx == nullptr, 0)) return fntrace_record_all_steps(ctx, pc);
  const u32 sp = ctx->r[29];
  const u64 rare = u64(psx_dispatch_observers() | ((sp ^ g_fntrace_prev_sp) >> 16)) |
                   (g_psx_bail_flattened ^ g_fntrace_last_bail_flattened);
  if (__builtin_expect(rare != 0, 0)) return fntrace_record_all_steps(ctx, pc);
  fntrace_tail_append(ctx, pc, sp);
  g_fntrace_prev_sp = sp;
  fntrace_freeze_at_segment_start(pc);
}
