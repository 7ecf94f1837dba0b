// Lockstep check: record compiled code's accesses, replay them through the
// interpreter core, keep the first divergence of each check.
#include "dyncode/lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/dispatch.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "frontend/frontend_hooks.h"
#include "geometry/gte.h"

// Records the memory accesses compiled code makes, then runs the same guest code through the
// interpreter core from a saved register copy and checks each access against the record. Three
// users share one trace buffer and g_ls_mode (0 idle, 1 recording, 2 replaying): the block check,
// which runs from leader to leader, the function check and the shadow hooks. The memory hooks
// append to the trace in mode 1 and consume it in mode 2, feeding recorded values back to reads. A
// function check is offered, begins recording at its first leader and is judged at exit. Each
// check keeps its first divergence, which stops it until ls_reset and is what the JSON reports
// print.
s32 g_ls_mode = 0;
s32 g_ls_replay_active = 0;
// Nesting depth, not a flag: each ls_suppress_begin adds one and ls_suppress_end takes one off,
// stopping at zero.
s32 g_ls_suppress_record = 0;

namespace {

constexpr u32 kLow29 = 0x1FFFFFFFu;
constexpr u32 kKseg0 = 0x80000000u;
constexpr u32 kLowestLeader = 0xFFFFu;  // leaders at or below this (kernel low RAM) are not recorded

// The one buffer for all three users. Starting a recording overwrites the last one, so anything
// needed later has to be copied out first, as take_excerpt does.
struct Trace {
  LockstepOp ops[PSX_LS_TRACE_CAPACITY];
  LockstepTraceStatus st;
};
Trace s_ls_trace{};

// pc of the instruction a replay is running (reads report it; stores report
// the interpreter's own store pc).
u32 s_replay_pc = 0;

// g_ls_mode alone does not say who is recording. This state marks the shadow hooks as the owner,
// so that the other checks leave the mode alone when they stop.
enum : u32 { kShadowNone = 0, kShadowRecording = 1, kShadowReplaying = 2 };
u32 s_shadow_state = kShadowNone;

// A divergence excerpt: the first records of the trace.
struct Excerpt {
  LockstepOp ops[PSX_LS_EXCERPT_CAPACITY];
  u32 count;
};

struct Divergence {
  // Latches the check: once set, no further block or function is recorded until ls_reset clears
  // it.
  u8 found;
  u32 kind;
  u32 frame;
  u32 where;  // block or function entry
  u32 pc;
  u32 address;
  // The interpreter's side of the comparison, with actual the compiled side. Some kinds store
  // counts, an instruction word or a pc in these two fields instead.
  u32 expected;
  u32 actual;
  u32 reg;
  u32 trace_ops;
  u32 replay_ops;
  u32 steps;
  u32 div_idx;
  Excerpt excerpt;
};

struct BlockCheck {
  // Frame window, both ends included. A last of 0 switches the check off.
  u32 first, last;
  u8 record_only;
  u8 recording;
  u32 block;  // physical address of the block being recorded
  u64 checked;
  CPUState saved;
  Divergence div;
};
BlockCheck s_blk{};

struct FuncCheck {
  u32 first, last;
  u8 record_only;
  // Armed from an accepted offer until the exit; started follows once a leader has been reached
  // and recording really runs. An exit that finds armed without started has nothing to replay.
  u8 armed;
  u8 started;
  u8 exception_seen;
  u32 entry;
  u32 start_pc;
  u32 frame;
  u64 checked, skipped_irq, skipped_overflow, skipped_unhandled, conflicts, disabled;
  CPUState saved;
  Divergence div;
};
FuncCheck s_fn{};

// Indexed by the kind number, so the order must follow the kind values. The assertion below
// catches a changed count but not a changed order.
constexpr const char* kBlockKindNames[] = {
    "none",    "reg", "hi", "lo", "write-val", "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops",
    "path-cap"};
constexpr const char* kFuncKindNames[] = {
    "none",           "gpr",      "hi",         "lo", "pc", "write-val", "read-addr", "write-addr", "trace-exhausted",
    "trace-leftover", "path-cap", "unsupported"};
constexpr u32 kBlockKinds = sizeof(kBlockKindNames) / sizeof(kBlockKindNames[0]);
constexpr u32 kFuncKinds = sizeof(kFuncKindNames) / sizeof(kFuncKindNames[0]);
static_assert(kBlockKinds == 10 && kFuncKinds == 12);
enum : u32 { kBlockWriteVal = 4, kBlockReadAddr = 5, kBlockWriteAddr = 6, kBlockExhausted = 7 };

// Keeps the bits an access of this width really moves: 0x12345678 at width 2 gives 0x5678, at
// width 1 gives 0x78.
inline u32 width_mask(u32 width) { return width >= 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu; }
inline u32 frame_now() { return static_cast<u32>(s_frame_count); }
inline bool in_window(u32 first, u32 last) {
  const u32 f = frame_now();
  return f >= first && f <= last;
}
inline bool recordable(u32 address) {
  // Segment bits are dropped before the range test, so 0x80010000 becomes 0x10000 and passes,
  // while 0x8000FFFF becomes 0xFFFF and is refused.
  const u32 phys = address & kLow29;
  return phys > kLowestLeader && phys < g_psx_ram_size;
}

// A replay starts with nothing consumed and no mismatch.
void clear_replay_outcome() {
  // trace_ops and overflow stay as they are, because they describe the recording that the replay
  // is about to consume.
  LockstepTraceStatus& t = s_ls_trace.st;
  t.replay_ops = 0;
  t.mismatch = 0;
  t.exhausted = 0;
  t.mismatch_kind = LS_MISMATCH_NONE;
  t.mismatch_pc = t.mismatch_address = t.mismatch_expected = t.mismatch_actual = 0;
}

// Leaves unreplayable and exception_disturbed alone; ls_shadow_record_begin clears those itself.
void reset_trace() {
  clear_replay_outcome();
  s_ls_trace.st.trace_ops = 0;
  s_ls_trace.st.overflow = 0;
}

void note_mismatch(u32 kind, u32 pc, u32 address, u32 expected, u32 actual) {
  // The first mismatch wins. The replay stops only after the current instruction, so a further
  // access of that instruction or its delay slot could otherwise overwrite the cause with a
  // consequence.
  if (s_ls_trace.st.mismatch) return;
  s_ls_trace.st.mismatch = 1;
  s_ls_trace.st.mismatch_kind = kind;
  s_ls_trace.st.mismatch_pc = pc;
  s_ls_trace.st.mismatch_address = address;
  s_ls_trace.st.mismatch_expected = expected;
  s_ls_trace.st.mismatch_actual = actual;
}

// An access the trace has no record left for: where it happened is kept in
// the mismatch fields (kind stays none) unless a mismatch came first.
void note_exhausted(u32 pc, u32 address) {
  if (!s_ls_trace.st.exhausted && !s_ls_trace.st.mismatch) {
    s_ls_trace.st.mismatch_pc = pc;
    s_ls_trace.st.mismatch_address = address;
  }
  s_ls_trace.st.exhausted = 1;
}

// A full trace drops the access and sets overflow instead of wrapping, so the records kept are an
// unbroken prefix. The function check and the shadow replay refuse a trace marked this way.
void append(u8 kind, u32 address, u32 width, u32 value) {
  if (s_ls_trace.st.trace_ops >= PSX_LS_TRACE_CAPACITY) {
    s_ls_trace.st.overflow = 1;
    return;
  }
  // The value is masked because a register can carry bits the store does not write; a byte store
  // of 0x1234 is recorded as 0x34, which the write hook compares with an equally masked value.
  s_ls_trace.ops[s_ls_trace.st.trace_ops++] =
      LockstepOp{kind, static_cast<u8>(width), address, value & width_mask(width)};
}

void take_excerpt(Excerpt* e) {
  e->count = s_ls_trace.st.trace_ops < PSX_LS_EXCERPT_CAPACITY ? s_ls_trace.st.trace_ops : PSX_LS_EXCERPT_CAPACITY;
  std::memcpy(e->ops, s_ls_trace.ops, sizeof(LockstepOp) * e->count);
}

// Everything a replay must leave as it found it: the interpreter's
// unsupported report and load delay, the debug attribution globals; the
// geometry engine's side effects are held off meanwhile.
class ReplayScope {
 public:
  // The live state is saved before the load delay is discarded and the unsupported report cleared,
  // so the replay starts with neither. The mode is set last, since from then on the hooks consume
  // the trace.
  ReplayScope() {
    unsupported_ = g_dirty_ram_unsupported;
    dirty_ram_unsupported_last(&unsupported_pc_, &unsupported_word_, &unsupported_reason_);
    aborts_ = g_dirty_ram_aborts;
    store_pc_ = g_debug_last_store_pc;
    func_addr_ = g_debug_current_func_addr;
    dirty_ram_ld_delay_save(&ld_);
    dirty_ram_ld_delay_discard(nullptr);
    dirty_ram_unsupported_clear();
    gte_opened_ = gte_replay_side_effects_begin() != 0;
    clear_replay_outcome();
    g_ls_mode = 2;
    g_ls_replay_active = 1;
  }
  // Recording and replay are switched off first, so nothing restored below can reach the trace.
  // The trace status is not touched, which lets callers read the replay's outcome after the scope
  // has closed.
  ~ReplayScope() {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    // Closed only when this scope's begin call reported success, so the pair stays balanced.
    if (gte_opened_) gte_replay_side_effects_end();
    // Used here to put back the last refused pc, word and reason. It also sets the unsupported
    // flag, so the saved flag has to be written after it.
    dirty_ram_refuse(unsupported_pc_, unsupported_word_, unsupported_reason_);
    g_dirty_ram_unsupported = unsupported_;
    g_dirty_ram_aborts = aborts_;
    g_debug_last_store_pc = store_pc_;
    g_debug_current_func_addr = func_addr_;
    dirty_ram_ld_delay_restore(&ld_);
  }
  // A copy would restore the saved state a second time.
  ReplayScope(const ReplayScope&) = delete;
  ReplayScope& operator=(const ReplayScope&) = delete;

 private:
  u32 unsupported_ = 0, unsupported_pc_ = 0, unsupported_word_ = 0;
  const char* unsupported_reason_ = nullptr;
  u64 aborts_ = 0;
  u32 store_pc_ = 0, func_addr_ = 0;
  DirtyLoadDelay ld_{};
  bool gte_opened_ = false;
};

// A system call or break would deliver a real exception to the live machine
// from the replay's copy of the context: the replay stops before one.
inline bool raises_exception(u32 word) { return (word >> 26) == 0 && ((word & 63) == 12 || (word & 63) == 13); }

// kStopped means the trace disagreed or ran out; kUnsupported means the instruction was refused,
// before or during its execution. Both end a replay, but only kStopped leaves its cause in the
// trace status.
enum class StepEnd { kNext, kTransfer, kStopped, kUnsupported };

// One replayed instruction at pc: its next pc on kNext/kTransfer.
StepEnd replay_step(CPUState* r, u32 pc, u32* next) {
  u32 word = 0;
  if (!dirty_ram_fetch_word(pc, &word)) {
    dirty_ram_refuse(pc, 0, "fetch outside RAM");
    return StepEnd::kUnsupported;
  }
  if (raises_exception(word)) {
    dirty_ram_refuse(pc, word, "exception in a replay");
    return StepEnd::kUnsupported;
  }
  // Set before execution because ls_read_hook reports this pc when a read goes wrong.
  s_replay_pc = pc;
  r->pc = 0;
  const u32 transferred = exec_one_fetched(r, pc, word, next);
  // Tested before the result is used: a refused instruction also returns 1, and r->pc would then
  // be taken for a jump target.
  if (g_dirty_ram_unsupported) return StepEnd::kUnsupported;
  if (transferred) *next = r->pc;
  // Checked after every instruction, because a failed read was answered with 0 and the replay's
  // registers no longer mean anything.
  if (s_ls_trace.st.mismatch || s_ls_trace.st.exhausted) return StepEnd::kStopped;
  return transferred ? StepEnd::kTransfer : StepEnd::kNext;
}

u32 block_kind_of_mismatch() {
  // Callers come here with a mismatch or an exhausted trace, so no mismatch leaves only the
  // latter.
  if (!s_ls_trace.st.mismatch) return kBlockExhausted;
  switch (s_ls_trace.st.mismatch_kind) {
    case LS_MISMATCH_WRITE_VAL:
      return kBlockWriteVal;
    case LS_MISMATCH_READ:
      return kBlockReadAddr;
    case LS_MISMATCH_WRITE_ADDR:
      return kBlockWriteAddr;
    default:
      return kBlockExhausted;
  }
}

void fill_trace_divergence(Divergence* d) {
  d->pc = s_ls_trace.st.mismatch_pc;
  d->address = s_ls_trace.st.mismatch_address;
  if (s_ls_trace.st.mismatch) {
    d->expected = s_ls_trace.st.mismatch_expected;
    d->actual = s_ls_trace.st.mismatch_actual;
  } else {  // exhausted
    // There is no pair of values to show, so the counts stand in. With 5 records and a sixth
    // access, both read 5, while pc and address name the sixth access.
    d->expected = s_ls_trace.st.trace_ops;
    d->actual = s_ls_trace.st.replay_ops;
  }
}

// Replays the recorded block up to the current leader, the instruction cap
// or its first control transfer.
void replay_block(u32 leader) {
  // Works on a copy, so the live registers are not changed. Data reads get their values from the
  // trace, but instructions are fetched from RAM as it is now.
  CPUState r = s_blk.saved;
  u32 pc = s_blk.block | kKseg0;
  {
    ReplayScope scope;
    for (u32 n = 0; n < PSX_LS_BLOCK_INSN_CAP; ++n) {
      // The test is skipped for the first instruction because a block that loops to itself has its
      // own start as the next leader; without n > 0 it would end with nothing replayed. The low 29
      // bits are compared so that the segment does not matter.
      if (n > 0 && (pc & kLow29) == (leader & kLow29)) break;
      u32 next = 0;
      if (replay_step(&r, pc, &next) != StepEnd::kNext) break;
      pc = next;
    }
  }
  ++s_blk.checked;
  // The verdict rests on memory accesses alone; registers are compared by the function check.
  if (!s_ls_trace.st.mismatch && !s_ls_trace.st.exhausted) return;
  Divergence& d = s_blk.div;
  d.found = 1;
  d.kind = block_kind_of_mismatch();
  d.frame = frame_now();
  d.where = s_blk.block;
  fill_trace_divergence(&d);
  d.reg = 0;
  d.trace_ops = s_ls_trace.st.trace_ops;
  d.replay_ops = s_ls_trace.st.replay_ops;
  d.div_idx = s_ls_trace.st.replay_ops;
  take_excerpt(&d.excerpt);
}

void stop_block_recording() {
  // The mode is cleared only when it belongs to the block check, so a shadow recording in progress
  // goes on.
  if (s_blk.recording && g_ls_mode == 1 && s_shadow_state == kShadowNone) g_ls_mode = 0;
  s_blk.recording = 0;
}

u32 func_kind_of_mismatch() {
  // Meant for a trace with a mismatch set; the caller handles exhaustion separately.
  switch (s_ls_trace.st.mismatch_kind) {
    case LS_MISMATCH_WRITE_VAL:
      return LSF_WRITE_VAL;
    case LS_MISMATCH_READ:
      return LSF_READ_ADDR;
    default:
      return LSF_WRITE_ADDR;
  }
}

}  // namespace

// ---- Memory hooks
// -------------------------------------------------------------

u32 ls_read_hook(u32 address, u32 size, u32 value) {
  // Recording passes the value through unchanged, so the running code is not affected.
  if (g_ls_mode == 1) {
    append(0, address, size, value);
    return value;
  }
  if (g_ls_mode != 2) return value;
  if (s_ls_trace.st.replay_ops >= s_ls_trace.st.trace_ops) {
    note_exhausted(s_replay_pc, address);
    return 0;
  }
  const LockstepOp& op = s_ls_trace.ops[s_ls_trace.st.replay_ops];
  // Kind, width and full address must all agree with the next record, so order counts as well. The
  // recorded value is returned rather than current memory, because later stores may have changed
  // that memory since.
  if (op.kind == 0 && op.width == size && op.address == address) {
    ++s_ls_trace.st.replay_ops;
    return op.value;
  }
  // The record is not consumed, so replay_ops still indexes it. Expected is the address the
  // interpreter used and actual the recorded one; they are equal when only the kind or width
  // differs.
  note_mismatch(LS_MISMATCH_READ, s_replay_pc, address, address, op.address);
  return 0;
}

void ls_write_hook(u32 address, u32 size, u32 value) {
  if (g_ls_mode == 1) {
    append(1, address, size, value);
    return;
  }
  if (g_ls_mode != 2) return;
  const u32 pc = g_debug_last_store_pc;
  if (s_ls_trace.st.replay_ops >= s_ls_trace.st.trace_ops) {
    note_exhausted(pc, address);
    return;
  }
  const LockstepOp& op = s_ls_trace.ops[s_ls_trace.st.replay_ops];
  if (op.kind == 1 && op.width == size && op.address == address) {
    // Consumed before the value is compared, so the reported index depends on the kind: for the
    // record at index 2, a wrong value leaves replay_ops at 3 and a wrong address leaves it at 2.
    ++s_ls_trace.st.replay_ops;
    const u32 mine = value & width_mask(size);
    if (mine != op.value) note_mismatch(LS_MISMATCH_WRITE_VAL, pc, address, mine, op.value);
    return;
  }
  note_mismatch(LS_MISMATCH_WRITE_ADDR, pc, address, address, op.address);
}

void ls_note_exception_entry(void) {
  // An exception mixes its handler's accesses into the trace. The function check drops such a
  // recording at exit, while the shadow recording only passes the fact on to its caller.
  if (s_fn.armed) s_fn.exception_seen = 1;
  if (s_shadow_state == kShadowRecording) s_ls_trace.st.exception_disturbed = 1;
}

void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
  // The floor keeps an unmatched end from making the count negative, which would cancel a later
  // begin.
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

void ls_trace_status(LockstepTraceStatus* out) {
  if (out) *out = s_ls_trace.st;
}

int ls_trace_op(u32 index, LockstepOp* out) {
  // Bounded by the recorded count, not the capacity, so entries left from an older recording are
  // not handed out.
  if (index >= s_ls_trace.st.trace_ops || !out) return 0;
  *out = s_ls_trace.ops[index];
  return 1;
}

// ---- Block check
// ----------------------------------------------------------------

void ls_set_window(u32 first_frame, u32 last_frame) {
  // A divergence already found is kept, so a new window checks nothing until ls_reset.
  s_blk.first = first_frame;
  s_blk.last = last_frame;
  if (last_frame == 0) stop_block_recording();
}

void ls_set_record_only(int flag) { s_blk.record_only = flag ? 1 : 0; }

void ls_at_leader(u32 block, CPUState* ctx) {
  // A function recording starts at its first leader.
  if (s_fn.armed) {
    // Saves the registers at the very leader where recording starts, so the replay begins from
    // matching state. While a function is armed, the block check below is not reached.
    if (!s_fn.started && !s_fn.div.found && g_ls_mode == 0 && ctx) {
      s_fn.saved = *ctx;
      s_fn.start_pc = block | kKseg0;
      reset_trace();
      s_fn.started = 1;
      g_ls_mode = 1;
    }
    return;
  }
  if (!ctx || s_blk.last == 0 || s_blk.div.found || g_ls_replay_active) return;
  if (!in_window(s_blk.first, s_blk.last)) {
    stop_block_recording();
    return;
  }
  // One leader both ends the running block and starts the next. The replay has to come first,
  // because the code further down overwrites the saved registers, the block address and the trace
  // it needs.
  if (s_blk.recording && g_ls_mode == 1) {
    s_blk.recording = 0;
    g_ls_mode = 0;
    if (s_blk.record_only) {
      ++s_blk.checked;
    } else {
      replay_block(block);
      if (s_blk.div.found) return;  // checking stops for good
    }
  }
  s_blk.recording = 0;
  // A leader outside the recordable range starts nothing, which leaves a gap until the next one. A
  // mode other than 0 means that someone else holds the trace.
  if (!recordable(block) || g_ls_mode != 0) return;
  s_blk.saved = *ctx;
  s_blk.block = block & kLow29;
  reset_trace();
  s_blk.recording = 1;
  g_ls_mode = 1;
}

// ---- Function check
// --------------------------------------------------------------

void ls_func_set_window(u32 first_frame, u32 last_frame) {
  // Unlike ls_set_window, this stops no recording in progress; an armed function still runs to its
  // exit and is judged there.
  s_fn.first = first_frame;
  s_fn.last = last_frame;
}

void ls_func_set_record_only(int flag) { s_fn.record_only = flag ? 1 : 0; }

// Returns 1 when the function was armed. Recording does not begin here but at the next
// ls_at_leader call. The first failing test decides which counter grows, and a check that is off
// or has found its divergence counts nothing.
u32 ls_func_offer(u32 entry, CPUState* ctx) {
  if (!ctx || s_fn.last == 0 || s_fn.div.found) return 0;
  // One trace means one user: a function called inside an armed one, or offered during a block
  // recording, is counted as a conflict and not checked.
  if (g_ls_replay_active || g_ls_mode != 0 || s_fn.armed) {
    ++s_fn.conflicts;
    return 0;
  }
  if (psx_get_in_exception()) {
    ++s_fn.skipped_irq;
    return 0;
  }
  if (!in_window(s_fn.first, s_fn.last)) {
    ++s_fn.disabled;
    return 0;
  }
  if (!recordable(entry)) return 0;
  s_fn.entry = entry;
  s_fn.frame = frame_now();
  s_fn.exception_seen = 0;
  s_fn.started = 0;
  s_fn.armed = 1;
  return 1;
}

void ls_func_enter(u32 entry, CPUState* ctx) { ls_func_offer(entry, ctx); }

void ls_func_exit(u32 entry, CPUState* ctx, int completed) {
  if (!s_fn.armed) return;
  // Recording ends before any of the tests below, so every early return leaves the mode clear for
  // the next user.
  if (s_fn.started && g_ls_mode == 1 && s_shadow_state == kShadowNone) g_ls_mode = 0;
  s_fn.armed = 0;
  // Past this point each armed recording lands in exactly one counter: conflicts, one of the
  // skipped ones, or checked.
  if (((entry ^ s_fn.entry) & kLow29) != 0) {
    ++s_fn.conflicts;
    return;
  }
  if (!s_fn.started || !ctx || !completed) {
    ++s_fn.skipped_unhandled;
    return;
  }
  if (s_fn.exception_seen) {
    ++s_fn.skipped_irq;
    return;
  }
  if (s_ls_trace.st.overflow) {
    ++s_fn.skipped_overflow;
    return;
  }
  if (s_fn.record_only) {
    ++s_fn.checked;
    return;
  }
  lsf_replay_and_compare(ctx);
}

void ls_func_close(u32 entry, CPUState* ctx, u32 armed, u32 ran) {
  // An armed of 0 leaves everything alone, so a nested call whose offer was refused does not end
  // the outer function's recording. A call that bailed out counts as not completed and is skipped.
  if (armed) ls_func_exit(entry, ctx, ran && !g_psx_call_bail);
}

// Replays from the saved registers to the address where the compiled function ended, then looks
// for the earliest kind of difference: the replay itself, the accesses, and last the registers.
void lsf_replay_and_compare(CPUState* live) {
  if (!live) return;
  CPUState r = s_fn.saved;
  // A compiled function that returned normally leaves pc 0: it ended at the
  // return address it was called with.
  const u32 end_pc = live->pc != 0 ? live->pc : s_fn.saved.r[31];
  u32 pc = s_fn.start_pc;
  u32 steps = 0;
  u32 kind = LSF_NONE;
  u32 unsupported_pc = 0, unsupported_word = 0;
  {
    ReplayScope scope;
    for (;;) {
      // Bounds a replay that took a wrong path and would not reach the end address.
      if (steps >= PSX_LS_FUNC_STEP_CAP) {
        kind = LSF_PATH_CAP;
        break;
      }
      u32 next = 0;
      const StepEnd end = replay_step(&r, pc, &next);
      ++steps;
      if (end == StepEnd::kUnsupported) {
        // Has to be read inside the scope, whose destructor puts the live machine's own report
        // back.
        dirty_ram_unsupported_last(&unsupported_pc, &unsupported_word, nullptr);
        kind = LSF_UNSUPPORTED;
        break;
      }
      if (end == StepEnd::kStopped) break;
      pc = next;
      // Reaching the end with ops left over ends the replay too: what is
      // left can only be the compiled form's extra accesses.
      if (end_pc != 0 && ((pc ^ end_pc) & kLow29) == 0) break;
    }
  }
  ++s_fn.checked;
  if (s_fn.div.found) return;
  Divergence d{};
  d.pc = pc;
  // The order runs from cause to consequence. A replay that broke off leaves registers that differ
  // anyway, so they are compared only when the path and all accesses agreed.
  if (kind == LSF_UNSUPPORTED) {
    d.pc = unsupported_pc;
    d.expected = unsupported_word;
  } else if (kind == LSF_PATH_CAP) {
    d.expected = live->pc;
    d.actual = pc;
  } else if (s_ls_trace.st.mismatch) {
    kind = func_kind_of_mismatch();
    fill_trace_divergence(&d);
  } else if (s_ls_trace.st.exhausted) {
    kind = LSF_TRACE_EXHAUSTED;
    fill_trace_divergence(&d);
  } else if (s_ls_trace.st.replay_ops < s_ls_trace.st.trace_ops) {
    // The compiled form made more accesses than the interpreter. With 10 recorded and 8 consumed,
    // expected is 10, actual is 8 and the address is that of ops[8], the first one left over.
    kind = LSF_TRACE_LEFTOVER;
    d.expected = s_ls_trace.st.trace_ops;
    d.actual = s_ls_trace.st.replay_ops;
    d.address = s_ls_trace.ops[s_ls_trace.st.replay_ops].address;
  } else if (live->pc != 0 && ((pc ^ live->pc) & kLow29) != 0) {
    kind = LSF_PC;
    d.expected = pc;
    d.actual = live->pc;
  } else {
    // Stops at the lowest differing register; hi and lo are looked at only when all 32 agree.
    for (u32 i = 0; i < 32 && kind == LSF_NONE; ++i) {
      if (r.r[i] != live->r[i]) {
        kind = LSF_GPR;
        d.reg = i;
        d.expected = r.r[i];
        d.actual = live->r[i];
      }
    }
    if (kind == LSF_NONE && r.hi != live->hi) {
      kind = LSF_HI;
      d.expected = r.hi;
      d.actual = live->hi;
    } else if (kind == LSF_NONE && r.lo != live->lo) {
      kind = LSF_LO;
      d.expected = r.lo;
      d.actual = live->lo;
    }
  }
  if (kind == LSF_NONE) return;
  d.found = 1;
  d.kind = kind;
  // The frame in which the function was offered, which may be earlier than the current one.
  d.frame = s_fn.frame;
  d.where = s_fn.entry;
  d.trace_ops = s_ls_trace.st.trace_ops;
  d.replay_ops = s_ls_trace.st.replay_ops;
  d.steps = steps;
  d.div_idx = s_ls_trace.st.replay_ops;
  take_excerpt(&d.excerpt);
  s_fn.div = d;
}

// ---- Shadow hooks
// ------------------------------------------------------------------

int ls_shadow_record_begin(void) {
  // Refuses while any other user holds the trace. An armed function counts too, although it may
  // not have started, since its first leader would reset the trace.
  if (s_shadow_state != kShadowNone || g_ls_mode != 0 || g_ls_replay_active || s_fn.armed || s_blk.recording) return 0;
  reset_trace();
  s_ls_trace.st.unreplayable = 0;
  s_ls_trace.st.exception_disturbed = 0;
  s_shadow_state = kShadowRecording;
  g_ls_mode = 1;
  return 1;
}

// Returns 1 when the trace can be replayed. An exception does not change the result; it is
// reported through its own output, and the caller decides.
int ls_shadow_record_end(u32* ops, int* exception_disturbed) {
  if (s_shadow_state != kShadowRecording) return 0;
  g_ls_mode = 0;
  s_shadow_state = kShadowNone;
  if (ops) *ops = s_ls_trace.st.trace_ops;
  if (exception_disturbed) *exception_disturbed = s_ls_trace.st.exception_disturbed;
  return !s_ls_trace.st.overflow && !s_ls_trace.st.unreplayable ? 1 : 0;
}

void ls_shadow_record_unreplayable(u32, u32) {
  if (s_shadow_state == kShadowRecording) s_ls_trace.st.unreplayable = 1;
}

// Opens the trace for consumption but runs nothing and saves no interpreter state, unlike
// ReplayScope. It uses whatever trace was recorded last, so it must come before another recording
// starts.
int ls_shadow_replay_begin(void) {
  if (s_shadow_state != kShadowNone || g_ls_mode != 0 || g_ls_replay_active || s_ls_trace.st.overflow ||
      s_ls_trace.st.unreplayable) {
    return 0;
  }
  clear_replay_outcome();
  // No replay_step runs on this path to set it, so a read mismatch would otherwise report a pc
  // left over from an earlier replay.
  s_replay_pc = 0;
  s_shadow_state = kShadowReplaying;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  return 1;
}

int ls_shadow_replay_end(u32* replay_ops, u32* kind, u32* pc, u32* address, u32* expected, u32* actual) {
  if (s_shadow_state != kShadowReplaying) return 0;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_shadow_state = kShadowNone;
  if (replay_ops) *replay_ops = s_ls_trace.st.replay_ops;
  if (kind) *kind = s_ls_trace.st.mismatch_kind;
  if (pc) *pc = s_ls_trace.st.mismatch_pc;
  if (address) *address = s_ls_trace.st.mismatch_address;
  if (expected) *expected = s_ls_trace.st.mismatch_expected;
  if (actual) *actual = s_ls_trace.st.mismatch_actual;
  // Leftover records fail as well: 12 recorded and 11 consumed returns 0 although the mismatch
  // kind is none.
  return !s_ls_trace.st.mismatch && !s_ls_trace.st.exhausted && s_ls_trace.st.replay_ops == s_ls_trace.st.trace_ops ? 1
                                                                                                                    : 0;
}

// May be called in any state; the mode is cleared only when the shadow hooks own it.
void ls_shadow_abort(void) {
  if (s_shadow_state == kShadowRecording) g_ls_mode = 0;
  if (s_shadow_state == kShadowReplaying) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
  }
  s_shadow_state = kShadowNone;
  s_ls_trace.st.exception_disturbed = 0;
}

// ---- Reports
// -------------------------------------------------------------------------

const char* ls_block_kind_name(u32 kind) { return kind < kBlockKinds ? kBlockKindNames[kind] : "none"; }
const char* ls_func_kind_name(u32 kind) { return kind < kFuncKinds ? kFuncKindNames[kind] : "none"; }

namespace {

// Appends whole pieces to a caller's buffer while room for the closing text
// stays; once a piece does not fit, nothing more is added, so the document
// can always be closed.
class JsonOut {
 public:
  // The buffer is made an empty string at once, so it is terminated even when no piece fits.
  JsonOut(char* buffer, int size) : buf_(buffer), size_(size > 0 ? static_cast<size_t>(size) : 0) {
    if (size_ > 0) buf_[0] = '\0';
  }
  // printf-style piece; reserve: bytes kept free for what must follow.
  __attribute__((format(printf, 3, 4))) bool add(size_t reserve, const char* fmt, ...) {
    if (full_) return false;
    char piece[160];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    // The 1 is for the terminator. With size 100, 90 bytes used and a reserve of 1, a piece of 8
    // characters just fits and one of 9 does not. A piece too long for the local array is dropped,
    // not cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof piece || len_ + n + reserve + 1 > size_) {
      // Stays set so that a shorter later piece cannot slip in after a dropped one.
      full_ = true;
      return false;
    }
    std::memcpy(buf_ + len_, piece, static_cast<size_t>(n) + 1);
    len_ += static_cast<size_t>(n);
    return true;
  }
  // The closing text, written when it fits (the reserve kept room for it).
  void close(const char* text) {
    const size_t n = std::strlen(text);
    if (len_ + n + 1 > size_) return;
    std::memcpy(buf_ + len_, text, n + 1);
    len_ += n;
  }
  size_t remaining() const { return size_ > len_ ? size_ - len_ : 0; }
  int length() const { return static_cast<int>(len_); }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
  bool full_ = false;
};

constexpr size_t kCloseObject = 1;   // "}"
constexpr size_t kCloseArray = 2;    // "]}"
// An entry with its comma takes 23 characters, as in ,"W4:80010000=00000001", so one that passes
// this test also fits with the closing text.
constexpr size_t kExcerptRoom = 48;  // entries only while more than this remains

// Starts with a comma, so json_head must already have written the opening key.
void json_u32_hex(JsonOut& j, const char* key, u32 v) { j.add(kCloseObject, ",\"%s\":\"0x%08X\"", key, v); }
void json_num(JsonOut& j, const char* key, unsigned long long v) { j.add(kCloseObject, ",\"%s\":%llu", key, v); }

void json_head(JsonOut& j, const Divergence& d, const char* kind_name, const char* where_key) {
  // Needs 16 bytes for a false result: 14 characters, the closing brace and the terminator. With
  // less the length stays 0, which callers take as the sign to use json_empty.
  if (!j.add(kCloseObject, "{\"found\":%s", d.found ? "true" : "false")) return;
  j.add(kCloseObject, ",\"kind\":\"%s\"", kind_name);
  json_num(j, "frame", d.frame);
  json_u32_hex(j, where_key, d.where);
  json_u32_hex(j, "pc", d.pc);
  json_u32_hex(j, "addr", d.address);
  json_u32_hex(j, "interp_expected", d.expected);
  json_u32_hex(j, "compiled_actual", d.actual);
  json_num(j, "reg", d.reg);
}

void json_window(JsonOut& j, u32 first, u32 last) { j.add(kCloseObject, ",\"window\":[%u,%u]", first, last); }

void json_excerpt_and_close(JsonOut& j, const Divergence& d) {
  // When the array cannot be opened, the one byte reserved by the earlier pieces still holds the
  // plain closing brace.
  if (j.add(kCloseArray, ",\"trace\":[")) {
    for (u32 i = 0; i < d.excerpt.count && j.remaining() > kExcerptRoom; ++i) {
      const LockstepOp& op = d.excerpt.ops[i];
      j.add(kCloseArray, "%s\"%c%u:%08X=%08X\"", i ? "," : "", op.kind ? 'W' : 'R', static_cast<unsigned>(op.width),
            op.address, op.value);
    }
    j.close("]}");
  } else {
    j.close("}");
  }
}

// A buffer too small for the first key still gets a closed document.
int json_empty(char* buffer, int size) {
  // Two braces and a terminator need 3 bytes; below that the buffer keeps the empty string written
  // by JsonOut.
  if (size < 3) return 0;
  std::memcpy(buffer, "{}", 3);
  return 2;
}

}  // namespace

// Returns the length without the terminator. A short buffer loses keys from the end but still gets
// a closed object. Without a divergence the same keys appear, with found false and zero values.
int ls_get_diverge_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  JsonOut j(buffer, size);
  const Divergence& d = s_blk.div;
  json_head(j, d, ls_block_kind_name(d.kind), "block");
  if (j.length() == 0) return json_empty(buffer, size);
  json_num(j, "blocks_checked", s_blk.checked);
  json_window(j, s_blk.first, s_blk.last);
  json_num(j, "div_idx", d.div_idx);
  json_excerpt_and_close(j, d);
  return j.length();
}

int ls_get_func_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  JsonOut j(buffer, size);
  const Divergence& d = s_fn.div;
  json_head(j, d, ls_func_kind_name(d.kind), "entry");
  if (j.length() == 0) return json_empty(buffer, size);
  json_num(j, "segments_checked", s_fn.checked);
  json_num(j, "skipped_irq", s_fn.skipped_irq);
  json_num(j, "skipped_overflow", s_fn.skipped_overflow);
  json_num(j, "skipped_unhandled", s_fn.skipped_unhandled);
  json_num(j, "skipped_conflict", s_fn.conflicts);
  json_num(j, "skipped_disabled", s_fn.disabled);
  json_window(j, s_fn.first, s_fn.last);
  json_num(j, "trace_ops", d.trace_ops);
  json_num(j, "replay_ops", d.replay_ops);
  json_num(j, "steps", d.steps);
  json_num(j, "div_idx", d.div_idx);
  json_excerpt_and_close(j, d);
  return j.length();
}

void ls_reset(void) {
  // Done before the checks are cleared, since afterwards nothing would know that a recording was
  // running and the mode would stay on.
  if (g_ls_mode != 0 && s_shadow_state == kShadowNone) g_ls_mode = 0;
  // Also clears the window and record-only setting, so each check stays off until a window is set
  // again.
  s_blk = BlockCheck{};
  s_fn = FuncCheck{};
  reset_trace();
}
