// The shadow diff: a dispatch that chose a native function may instead run
// the guest function in the interpreter, recording its memory accesses, then
// run the native function on a copy of the starting context with those
// accesses replayed, and compare the end states. The interpreter's result is
// always the one the game keeps. Also the escape fix-ups that keep the
// comparison consistent when control leaves native code by a long jump.
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "dyncode/lockstep.h"
#include "dyncode/overlay_dispatch.h"
#include "dyncode/overlay_shadow.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"

namespace {

// Ends a replay whose follow-on calls never reach the return address.
constexpr int kFollowOnLimit = 8192;
// Keeps one function that diverges again and again from filling the whole table.
constexpr int kPerEntryRecordCap = 16;

// Globals that a comparison changes, as they were before it. There is only one copy, so
// comparisons cannot nest.
struct SavedSwitches {
  u32 irq_suppress;
  u32 native_off;
  u32 mmio_watch;
  s32 phase;
  s32 call_bail;
  u32 current_func;
  u64 rate_counter;
  u64 suppressed;
};

int s_running = 0;          // a comparison is inside its bracket
// Also tells whether native code or the interpreter was running when control escaped; -1 means no
// native replay.
int s_replay_index = -1;    // candidate whose native replay runs
int s_replay_candidate = -1;  // candidate of the running comparison
int s_escaped = 0;
u64 s_epoch = 0;
SavedSwitches s_saved = {};

ShadowSummary s_sum = {};
ShadowDivergence s_sdiv[OVERLAY_SDIV_CAP];
int s_sdiv_count = 0;
ShadowCapture s_capture = {};

bool ranges_overlap(const OverlayCandidate& a, const OverlayCandidate& b) {
  for (int i = 0; i < a.range_count && i < OVERLAY_MAX_RANGES; ++i)
    for (int j = 0; j < b.range_count && j < OVERLAY_MAX_RANGES; ++j) {
      const u64 a0 = a.range_start[i], a1 = a0 + a.range_len[i];
      const u64 b0 = b.range_start[j], b1 = b0 + b.range_len[j];
      // Ranges that only touch do not overlap, since each end is exclusive.
      if (a0 < b1 && b0 < a1) return true;
    }
  return false;
}

// With a diff address: the candidate's entry, inside its ranges, or the entry
// of another candidate whose ranges overlap its own.
bool matches_diff_address(const OverlayCandidate& c, u32 d) {
  if (d == c.entry || overlay_candidate_holds(c, d)) return true;
  for (int i = overlay_candidate_head(d); i >= 0; i = overlay_candidate(i)->next) {
    const OverlayCandidate& o = *overlay_candidate(i);
    if (o.entry == d && &o != &c && ranges_overlap(c, o)) return true;
  }
  return false;
}

void save_switches() {
  s_saved.irq_suppress = g_overlay_switches.irq_suppress;
  s_saved.native_off = g_overlay_switches.native_off;
  s_saved.mmio_watch = g_shadow_mmio_watch;
  s_saved.phase = g_exec_phase;
  s_saved.call_bail = g_psx_call_bail;
  s_saved.current_func = g_debug_current_func_addr;
  overlay_ci_counters_get(&s_saved.rate_counter, &s_saved.suppressed);
}

// Enough for a comparison that ends normally, because it puts the other globals back itself on the
// way. An escape skips those steps and needs restore_all_switches.
void restore_native_and_suppression() {
  g_overlay_switches.irq_suppress = s_saved.irq_suppress;
  g_overlay_switches.native_off = s_saved.native_off;
}

void restore_all_switches() {
  g_shadow_mmio_watch = s_saved.mmio_watch;
  restore_native_and_suppression();
  g_exec_phase = s_saved.phase;
  g_psx_call_bail = s_saved.call_bail;
  g_debug_current_func_addr = s_saved.current_func;
  overlay_ci_counters_set(s_saved.rate_counter, s_saved.suppressed);
}

// A kind of -1 means no difference, and a reg of 255 means that the difference is not in a general
// register.
struct Difference {
  int kind = -1;
  int index = 0;
  int reg = 255;
  u32 native = 0;
  u32 interp = 0;
  int hi = 0;
  int lo = 0;
};

// Stops at the first unequal element. Values are compared at full width but kept as 32 bits, so
// for wider ones the two recorded numbers can look equal.
template <typename T>
bool differs_array(const T* x, const T* y, int n, int kind, Difference& d) {
  for (int i = 0; i < n; ++i)
    if (x[i] != y[i]) {
      d.kind = kind;
      d.index = i;
      d.native = u32(x[i]);
      d.interp = u32(y[i]);
      return true;
    }
  return false;
}

template <typename T>
bool differs_one(T x, T y, int kind, Difference& d) {
  if (x == y) return false;
  d.kind = kind;
  d.native = u32(x);
  d.interp = u32(y);
  return true;
}

// The context fields in the order of the divergence kinds; the first
// difference decides. The callback pointers and the pad word are not state.
Difference compare_contexts(const CPUState& x, const CPUState& y) {
  Difference d;
  if (differs_one(x.pc, y.pc, kShadowPc, d)) return d;
  if (differs_array(x.r, y.r, 32, kShadowGpr, d)) {
    d.reg = d.index;
    return d;
  }
  if (differs_one(x.hi, y.hi, kShadowHi, d)) {
    d.hi = 1;
    return d;
  }
  if (differs_one(x.lo, y.lo, kShadowLo, d)) {
    d.lo = 1;
    return d;
  }
  if (differs_array(x.cop0, y.cop0, 32, kShadowCop0, d)) return d;
  if (differs_array(x.gte_data, y.gte_data, 32, kShadowGteData, d)) return d;
  if (differs_array(x.gte_ctrl, y.gte_ctrl, 32, kShadowGteCtrl, d)) return d;
  if (differs_one(x.muldiv_ready_cycle, y.muldiv_ready_cycle, kShadowMuldivReady, d)) return d;
  if (differs_one(x.gte_ready_cycle, y.gte_ready_cycle, kShadowGteReady, d)) return d;
  if (differs_array(x.load_scoreboard, y.load_scoreboard, 33, kShadowLoadDelay, d)) return d;
  if (differs_one(x.scoreboard_index, y.scoreboard_index, kShadowLoadRegs, d) ||
      differs_one(x.prev_load_reg, y.prev_load_reg, kShadowLoadRegs, d) ||
      differs_one(x.pending_load_reg, y.pending_load_reg, kShadowLoadRegs, d))
    return d;
  if (differs_one(x.pending_load_latency, y.pending_load_latency, kShadowLoadLatency, d)) return d;
  return d;
}

// Keeps the registers of the first divergence only, until overlay_shadow_reset. Slots 0 to 31 are
// the general registers, 32 is HI and 33 is LO.
void capture_first(u32 entry, const CPUState& x, const CPUState& y) {
  if (s_capture.captured) return;
  s_capture.captured = 1;
  s_capture.entry = entry;
  std::memcpy(s_capture.native, x.r, sizeof x.r);
  std::memcpy(s_capture.interp, y.r, sizeof y.r);
  s_capture.native[32] = x.hi;
  s_capture.native[33] = x.lo;
  s_capture.interp[32] = y.hi;
  s_capture.interp[33] = y.lo;
}

// The earliest records are kept: when the table or the entry's share of 16 is full, new ones are
// dropped, though the summary still counts them.
void record(const ShadowDivergence& r) {
  if (s_sdiv_count >= OVERLAY_SDIV_CAP) return;
  int same = 0;
  for (int i = 0; i < s_sdiv_count; ++i) same += s_sdiv[i].entry == r.entry;
  if (same >= kPerEntryRecordCap) return;
  s_sdiv[s_sdiv_count++] = r;
}

struct ReplayTrace {
  u32 ops = 0;
  u32 kind = 0, pc = 0, address = 0, expected = 0, actual = 0;
};

// The native function on the copy, then the follow-on calls it leaves.
void run_native_replay(CPUState& x, int index) {
  OverlayCandidate& c = *overlay_candidate(index);
  // Read before the call, since native code may overwrite r31 and the loop below needs the
  // original return address.
  const u32 ret = x.r[31];
  s_replay_index = index;
  // Cycles still pending for the library that ran before are flushed before its flush function is
  // swapped out, or they would mix with those of the replay.
  if (PsxOverlayFlushFn pending = g_overlay_flush_pending_cycles) pending();
  const PsxOverlayFlushFn saved_flush = g_overlay_flush_pending_cycles;
  const s32 saved_phase = g_exec_phase;
  g_overlay_flush_pending_cycles = overlay_library_flush(c.library_slot);
  g_exec_phase = PSX_EXEC_PHASE_NATIVE_OVERLAY;
  c.fn(&x);
  if (PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles) flush();
  g_overlay_flush_pending_cycles = saved_flush;
  g_exec_phase = saved_phase;
  // Native code may return with pc set to a guest address still to be run. Such calls are followed
  // until pc is zero or the return address, or a bail is raised.
  for (int n = 0; n < kFollowOnLimit && x.pc != 0 && x.pc != ret && !g_psx_call_bail; ++n) {
    const u32 next = x.pc;
    // Cleared so that a callee that returns without naming another address ends the loop.
    x.pc = 0;
    g_exec_phase = PSX_EXEC_PHASE_COMPILED;
    psx_dispatch_call(&x, next, ret);
    g_exec_phase = saved_phase;
  }
  s_replay_index = -1;
}

// Closes a comparison that ran to its end. The switches it restores have covered both runs until
// now.
void end_bracket() {
  restore_native_and_suppression();
  s_running = 0;
  s_replay_candidate = -1;
}

}  // namespace

int overlay_shadow_running(void) { return s_running; }
int overlay_shadow_replay_index(void) { return s_replay_index; }

// With a diff address set, matching candidates are compared at every dispatch. Otherwise each is
// compared until it has passed 32 times in a row, as a divergence sets its count back to zero.
int overlay_shadow_selects(int index, u32) {
  const OverlayLoaderSwitches& sw = g_overlay_switches;
  if (!sw.diff_on) return 0;
  const OverlayCandidate& c = *overlay_candidate(index);
  if (sw.diff_addr_set) return matches_diff_address(c, sw.diff_addr & 0x1FFFFFFFu) ? 1 : 0;
  return c.diff_passes < u32(OVERLAY_DIFF_PASS_MAX) ? 1 : 0;
}

// Returns 0 when nothing was run, so the caller must run the target another way. It returns 1 when
// the interpreter has run it and ctx holds the result, whether or not the native function agreed.
u32 overlay_shadow_compare(CPUState* ctx, int index, u32 target) {
  if (psx_get_in_exception()) {
    overlay_shadow_count_interior_gated();
    ++g_overlay_stats.fallbacks;
    return 0;
  }
  // 2-3.
  s_running = 1;
  s_replay_candidate = index;
  // Kept so that a later long jump can be judged to leave this comparison or to stay inside it.
  s_epoch = psx_exception_setjmp_epoch();
  save_switches();
  g_overlay_switches.irq_suppress = 1;
  g_overlay_switches.native_off = 1;
  s_escaped = 0;
  CPUState x;
  // Must come before the interpreter runs, since that changes ctx; the native function then starts
  // from the same registers.
  std::memcpy(&x, ctx, sizeof x);
  const u64 start = psx_get_cycle_count();

  // 4-6: the interpreter's run is the game's.
  const bool recording = psx_icache_shadow_record_begin() && ls_shadow_record_begin();
  // A change in this count during the interpreter's run means that a device was touched, which
  // rules out a replay.
  const u64 hits_before = g_shadow_mmio_hits;
  g_shadow_mmio_watch = 1;
  dirty_ram_dispatch(ctx, target, x.r[31]);
  g_shadow_mmio_watch = s_saved.mmio_watch;
  u32 recorded_ops = 0;
  int disturbed = 0;
  const int replayable = recording ? ls_shadow_record_end(&recorded_ops, &disturbed) : 0;
  const bool touched = g_shadow_mmio_hits != hits_before || disturbed;
  ++s_sum.shadow_calls;
  CPUState y;
  // The end state is copied out, and the native replay works on x alone, so ctx keeps the
  // interpreter's result.
  std::memcpy(&y, ctx, sizeof y);
  const u64 interp_end = psx_get_cycle_count();

  // 7.
  if (!recording || !replayable || touched) {
    // A skipped comparison counts neither as a pass nor as a divergence, so the candidate's pass
    // count stays as it was.
    ++s_sum.skipped_device;
    psx_icache_shadow_abort();
    end_bracket();
    return 1;
  }

  // 8-9.
  u64 native_end = start;
  bool all_started = false;
  // Counts the replay stages that began, so that only those are ended, in reverse order. If the
  // cycle replay refuses, started is 2: the instruction cache and lockstep stages are closed and
  // the native function does not run.
  int started = 0;
  if (ls_shadow_replay_begin()) {
    started = 1;
    if (psx_icache_shadow_replay_begin()) {
      started = 2;
      if (psx_cycle_replay_begin(start)) {
        started = 3;
        if (gte_replay_side_effects_begin()) {
          started = 4;
          all_started = true;
        }
      }
    }
  }
  if (all_started) run_native_replay(x, index);
  const int escaped = s_escaped;
  if (started >= 4) gte_replay_side_effects_end();
  if (started >= 3) native_end = psx_cycle_replay_end();
  if (started >= 2) psx_icache_shadow_replay_end();
  ReplayTrace t;
  const int replay_ok =
      started >= 1 ? ls_shadow_replay_end(&t.ops, &t.kind, &t.pc, &t.address, &t.expected, &t.actual) : 0;
  psx_icache_shadow_abort();
  // The replay may have changed these globals, so they return to their values from before the
  // comparison.
  g_debug_current_func_addr = s_saved.current_func;
  overlay_ci_counters_set(s_saved.rate_counter, s_saved.suppressed);
  g_psx_call_bail = s_saved.call_bail;

  // 10-11.
  OverlayCandidate& c = *overlay_candidate(index);
  Difference d;
  // If the replay did not start or its accesses did not match the record, the end state of x
  // proves nothing and is not compared.
  if (!all_started || !replay_ok) {
    d.kind = kShadowReplay;
  } else {
    d = compare_contexts(x, y);
    // Both runs are measured from the same start. With start 1000, an interpreter end of 1040 and
    // a native end of 1043, 43 cycles differ from 40.
    if (d.kind < 0 && native_end - start != interp_end - start) d.kind = kShadowCycles;
  }
  // An escape counts as a divergence even if the end states happen to agree.
  if (d.kind < 0 && escaped) d.kind = kShadowEscaped;
  if (d.kind < 0) {
    if (c.diff_passes < u32(OVERLAY_DIFF_PASS_MAX)) ++c.diff_passes;
    end_bracket();
    return 1;
  }

  // 12.
  c.device_touch = 1;
  c.diff_passes = 0;
  ++s_sum.divergences;
  // Other divergences leave the candidate's state alone; only an escape blacklists it. The
  // registered count drops only if the candidate was valid, as stale ones are not in it.
  if (escaped && c.state != OVERLAY_CAND_BLACKLISTED) {
    if (c.state == OVERLAY_CAND_VALID) --g_overlay_stats.registered;
    c.state = OVERLAY_CAND_BLACKLISTED;
    ++g_overlay_stats.blacklisted;
    loader_log("blacklist shadow scheduler divergence 0x%08X", c.entry);
  }
  if (!s_sum.first_entry) s_sum.first_entry = c.entry;
  capture_first(c.entry, x, y);
  ShadowDivergence r = {};
  // The call number starts at 1, because the counter was advanced after the interpreter's run.
  r.call = s_sum.shadow_calls;
  r.entry = c.entry;
  r.kind = d.kind;
  r.index = d.index;
  r.cycle_native = native_end - start;
  r.cycle_interp = interp_end - start;
  r.trace_ops = recorded_ops;
  r.replay_ops = t.ops;
  r.trace_kind = t.kind;
  r.trace_pc = t.pc;
  r.trace_address = t.address;
  r.trace_expected = t.expected;
  r.trace_actual = t.actual;
  r.reg = d.reg;
  r.reg_native = d.native;
  r.reg_interp = d.interp;
  r.hi = d.hi;
  r.lo = d.lo;
  // Memory is checked through the replayed accesses and not compared as a whole, so there is no
  // offset to report.
  r.ram_offset = -1;
  record(r);
  end_bracket();
  return 1;
}

int psx_overlay_shadow_diff_active(void) { return s_running; }

void overlay_loader_set_diff_mode(int on) { g_overlay_switches.diff_on = on ? 1 : 0; }

void overlay_loader_get_shadow_summary(u64* calls, u64* divergences, u32* first_entry) {
  if (calls) *calls = s_sum.shadow_calls;
  if (divergences) *divergences = s_sum.divergences;
  if (first_entry) *first_entry = s_sum.first_entry;
}

const ShadowSummary* overlay_shadow_summary(void) { return &s_sum; }
void overlay_shadow_count_interior_gated(void) { ++s_sum.interior_gated; }
int overlay_shadow_divergence_count(void) { return s_sdiv_count; }
const ShadowDivergence* overlay_shadow_divergence(int i) { return i >= 0 && i < s_sdiv_count ? &s_sdiv[i] : nullptr; }
const ShadowCapture* overlay_shadow_capture(void) { return &s_capture; }

// Returns 0 outside a native replay, and the caller goes on as usual. During one it raises the
// bail flag, which ends the follow-on loop, and notes the escape that the comparison will
// blacklist.
u32 overlay_loader_shadow_native_thread_switch_bail(void) {
  if (s_replay_index < 0) return 0;
  s_escaped = 1;
  g_psx_call_bail = 1;
  return 1;
}

namespace {

// An escape abandons the native call that left cycles pending: they are
// flushed now.
void flush_abandoned_native_cycles() {
  if (PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles) {
    flush();
    // Cleared so that no later call flushes on behalf of the abandoned library.
    g_overlay_flush_pending_cycles = nullptr;
  }
}

// Control left the comparison's bracket: undo everything it changed.
void clean_up() {
  // Read first, because the replay index is reset at the end of this function.
  const bool in_native = s_replay_index >= 0;
  if (in_native) {
    OverlayCandidate& c = *overlay_candidate(s_replay_index);
    c.device_touch = 1;
    c.diff_passes = 0;
  }
  // A jump can leave at any stage, and the local count of started stages is lost with it, so every
  // stage is ended here.
  gte_replay_side_effects_end();
  psx_cycle_replay_end();
  psx_icache_shadow_abort();
  ls_shadow_abort();
  ++s_sum.escapes;
  if (in_native) {
    ++s_sum.escapes_native;
    gte_precision_speculative_end();
  }
  // The jump skipped the comparison's own restoring steps, so everything saved is put back.
  restore_all_switches();
  s_running = 0;
  s_replay_index = -1;
  s_replay_candidate = -1;
}

}  // namespace

void overlay_loader_shadow_escape_fixup(u64 epoch) {
  flush_abandoned_native_cycles();
  // A comparison begun at epoch 5 is undone by a jump to epoch 5 or 4. A jump to epoch 6 lands
  // inside it and leaves it running.
  if (s_running && s_epoch >= epoch) clean_up();
}

// Takes no epoch: a running comparison is undone in every case.
void overlay_loader_shadow_scheduler_escape_fixup(void) {
  flush_abandoned_native_cycles();
  if (s_running) clean_up();
}

// Clears the results only. Old divergence records stay in the array but are out of reach once the
// count is zero, and a running comparison keeps its state.
void overlay_shadow_reset(void) {
  s_sum = {};
  s_sdiv_count = 0;
  s_capture = {};
}
