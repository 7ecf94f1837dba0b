// Render-pass transactions, their watchdog and verifier, and stereo pairs.
#include "geometry/render_pass_transaction.h"
#include "core/env_switch.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma_list_walker.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "frontend/host_frame.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/render_pass_checkpoint.h"
#include "geometry/render_pass_netplay.h"
#include "geometry/render_pass_plan.h"
#include "geometry/render_pass_store.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_pass_transaction.h"
#include "render_gl/gl_render_pass.h"
#include "render_gl/gl_stereo.h"
#include "state/netplay.h"
#include "state/savestate_hooks.h"

namespace {

// Where the guest stood after the last rollback. If plan, cycle and store count still match at the
// next begin, the renderer is told that nothing has changed.
struct RestoreCache {
  bool valid;
  u64 plan;
  u64 cycle;
  u64 stores;
};

// Set by a successful plan and consumed by the first mono pass the renderer begins. A pass refused
// before that leaves it set for the next one.
bool s_plan_fresh = false;
RestoreCache s_restore{};
bool s_stereo_busy = false;
bool s_pass_running = false;
u32 s_shed_run = 0;
u32 s_leaks_at_begin = 0;
// True only while s_jump points into a live run_callback frame; a jump at another time would land
// in a function that has returned.
volatile bool s_in_callback = false;
// Raised by each successful plan and each stereo pair, so a restore record from an earlier one
// cannot match. The session reset lets it run on.
u64 s_plan_seq = 0;
double s_ms_per_tick = 0.0;
CPUState* s_pass_cpu = nullptr;
PsxCycleFreezeState s_freeze{};
RenderPassAttempt s_attempt{};
RenderStereoStats s_stereo{};
std::jmp_buf s_jump;
// Filled when the watchdog cuts a callback short, then printed and emptied by note_fault.
char s_abort_detail[RENDER_PASS_DETAIL_CHARS];
u32 s_plan_period = 2;
RenderPassStats s_stats{};

// -1 until read.
int s_verify = -1;
// 0 until render_pass_watchdog_cycles first settles it.
u64 s_watchdog_budget = 0;

u64 now_cycles() { return psx_get_cycle_count(); }

double ms_per_tick() {
  if (s_ms_per_tick == 0.0) {
    // A frequency of 0 leaves the factor at 0, so times read as 0 ms and the query is repeated on
    // the next call.
    const u64 f = gl_renderer_perf_frequency();
    s_ms_per_tick = f ? 1000.0 / static_cast<double>(f) : 0.0;
  }
  return s_ms_per_tick;
}

double ticks_ms(u64 ticks) { return static_cast<double>(ticks) * ms_per_tick(); }

bool verify_on() {
  if (s_verify < 0) {
    s_verify = env_switch_on("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
  }
  return s_verify == 1;
}

void flush_pending_cycles() {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
}

// The stereo variant asks the stereo renderer; the mod-facing stereo status
// is also busy while a pair is being rendered, which the pair's own eyes are
// not held to.
int status_of(bool stereo, bool pair_counts = true) {
  // The first match wins: a session switched off after faults reports DISABLED even while
  // fast-forwarding.
  if (s_stats.disabled) return RENDER_PASS_STATUS_DISABLED;
  if ((psx_netplay_active() && !render_pass_netplay_enabled()) || psx_netplay_is_resimulating() ||
      psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode || g_ls_replay_active) {
    return RENDER_PASS_STATUS_BLOCKED;
  }
  if (psx_presentation_fast_forward()) return RENDER_PASS_STATUS_FAST_FORWARD;
  const int renderer = stereo ? gl_renderer_stereo_unavailable() : gl_renderer_pass_unavailable();
  if (renderer != 0) return renderer;
  // s_pass_running makes a pass requested from inside a draw callback come back as busy instead of
  // nesting.
  if (s_pass_running || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active() ||
      (stereo && pair_counts && s_stereo_busy)) {
    return RENDER_PASS_STATUS_BUSY;
  }
  return RENDER_PASS_STATUS_READY;
}

// Returns 0 so that callers can return its result directly. The reason is kept by pointer in the
// statistics, so its text must outlive the pass.
int refuse(const char* reason, int status) {
  s_attempt.reason = reason;
  s_attempt.status = static_cast<u32>(status);
  s_stats.last_failure = s_attempt;
  return 0;
}

void fill_renderer_diag() { gl_renderer_pass_begin_diag(&s_attempt.renderer); }

// Faults print their line while few; eight switch passes off.
void note_fault(const char* reason) {
  ++s_stats.aborted;
  if (s_stats.aborted <= RENDER_PASS_FAULT_LINES) {
    const bool detail = s_abort_detail[0] != '\0';
    std::fprintf(stderr, "trelvan: render pass rolled back (%s%s%s)\n", reason,
                 detail ? "; restored skipped exits: " : "", detail ? s_abort_detail : "");
  }
  // Emptied even when nothing was printed, so that a later VRAM fault does not show the exits of
  // an earlier watchdog abort.
  s_abort_detail[0] = '\0';
  // vram_leaks grows by the number of leaks, not of leaking passes: one watchdog overrun followed
  // by a pass with seven leaks already reaches the limit of eight.
  if (s_stats.watchdog + s_stats.vram_leaks >= RENDER_PASS_FAULT_LIMIT && !s_stats.disabled) {
    s_stats.disabled = 1;
    std::fprintf(stderr, "trelvan: render passes disabled for this session after %u faults\n",
                 static_cast<unsigned>(RENDER_PASS_FAULT_LIMIT));
  }
}

// Called by the cycle freeze once the budget has run out. Inside the
// callback it abandons the guest code where it stands and jumps back into
// the transaction; the rollback then repairs every nesting counter.
int watchdog_overrun() {
  ++s_stats.watchdog;
  // Stays set until the end of render_transaction, which uses it to tell a watchdog abort from a
  // callback that merely declined its picture.
  s_stats.watchdog_fired = 1;
  if (s_stats.watchdog <= RENDER_PASS_FAULT_LINES && s_pass_cpu) {
    std::fprintf(stderr, "trelvan: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->r[31], g_debug_last_store_pc);
  }
  if (s_in_callback) {
    // Cleared before the jump so that a second overrun during cleanup cannot jump again.
    s_in_callback = false;
    std::longjmp(s_jump, 1);
  }
  return 0;
}

// The averages of the statistics (slower than the renderer's cost tracker).
void smooth(double* avg, double sample) { *avg = *avg > 0.0 ? 0.9 * *avg + 0.1 * sample : sample; }

// The transaction's values that must survive the jump back from the
// watchdog live here rather than in locals of the function that set it.
struct Open {
  CPUState* cpu;
  void* user;
  PSXRenderPassCallback callback;
  // 0 or 1 for a stereo eye, negative for a mono pass.
  int eye;
  u32 alpha;
  u64 start;
  u64 hash_before;
  // t0 is taken before the renderer begins, t1 just before the guest runs.
  u64 t0, t1;
  int ok;
};
Open s_open{};

// The transaction's guest run: freeze, then the callback under the watchdog.
// Nothing with a destructor lives between the set-jump and the jump.
void run_callback() {
  // The freeze outlives this function on both paths; render_transaction ends it after restoring
  // the checkpoint.
  psx_cycle_freeze_begin(&s_freeze, render_pass_watchdog_cycles(), watchdog_overrun);
  // The direct call yields 0 and runs the callback. The watchdog's longjmp returns here a second
  // time with 1 and takes the else branch.
  if (setjmp(s_jump) == 0) {
    s_pass_cpu = s_open.cpu;
    s_in_callback = true;
    const u32 arg = s_open.eye >= 0 ? static_cast<u32>(s_open.eye) : s_open.alpha;
    s_open.ok = s_open.callback(s_open.cpu, s_open.user, arg) != 0 ? 1 : 0;
    s_in_callback = false;
    // A callback returning 0 is a normal way to drop the picture: it counts as discarded, not as a
    // fault towards the limit.
    if (!s_open.ok) ++s_stats.discarded;
    if (verify_on() && !render_pass_nesting_balanced()) {
      ++s_stats.verify_mismatch;
      // An imbalance costs an eye its picture, whereas a mono pass keeps its own and only the
      // mismatch is counted.
      if (s_open.eye >= 0) s_open.ok = 0;
      std::fputs("trelvan: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n", stderr);
    }
  } else {
    // Cycles the abandoned code had left pending are flushed now, while time is still frozen and
    // before the rollback.
    flush_pending_cycles();
    if (render_pass_nesting_describe(s_freeze.defer_count, s_abort_detail, sizeof s_abort_detail) > 0) {
      ++s_stats.nesting_repairs;
    }
    // Copied here because note_fault empties the working buffer at the end of the pass.
    std::memcpy(s_stats.last_abort_detail, s_abort_detail, sizeof s_abort_detail);
    s_open.ok = 0;
  }
}

// Runs one pass from validation to rollback and returns 1 only if its picture was kept. Once the
// renderer has begun, every path must end its pass, and once the checkpoint is taken, the order is
// fixed: end the renderer's pass, restore the guest, then unfreeze time. Mono passes use alpha;
// eyes pass alpha 0 and are told apart by eye.
int render_transaction(CPUState* cpu, u32 struct_size, u32 alpha, u16 x, u16 y, u16 w, u16 h,
                       PSXRenderPassCallback callback, void* user, int eye) {
  const bool mono = eye < 0;
  // The attempt record.
  s_attempt = RenderPassAttempt{};
  ++s_stats.pass_attempts;
  s_attempt.attempt = s_stats.pass_attempts;
  s_attempt.plan = s_plan_seq;
  s_attempt.guest_cycle = now_cycles();
  s_attempt.struct_size = struct_size;
  // A short request leaves these fields at zero in the record, and the argument test below refuses
  // it.
  if (struct_size >= sizeof(PSXRenderPassRequest)) {
    s_attempt.alpha_q16 = alpha;
    s_attempt.x = x;
    s_attempt.y = y;
    s_attempt.w = w;
    s_attempt.h = h;
  }
  // Arguments.
  if (!cpu || !callback || struct_size < sizeof(PSXRenderPassRequest) || w == 0 || h == 0 ||
      (mono && (alpha < 1 || alpha > 0xFFFF))) {
    ++s_stats.argument_refused;
    // The pair's own busy flag is left out, since psx_mod_render_stereo holds it while its eyes
    // come through here.
    return refuse("arguments", status_of(!mono, false));
  }
  // Status.
  const int status = status_of(!mono, false);
  if (status != 0) {
    ++s_stats.status_refused;
    return refuse("status", status);
  }
  // Pending cycles flushed; a guest state unchanged since the last restore
  // lets the renderer reuse it.
  flush_pending_cycles();
  // Read again because the flush may have moved the clock since the attempt was recorded.
  s_attempt.guest_cycle = now_cycles();
  s_open = Open{cpu, user, callback, eye, alpha, 0, 0, gl_renderer_perf_ticks(), 0, 0};
  const bool first_of_plan = mono && s_plan_fresh;
  // With two phases in one plan, the first pass reports a fresh plan and not unchanged; the second
  // reports unchanged if no guest cycle or store came between. The second eye of a pair matches
  // the first eye's restore in the same way.
  const bool unchanged = !first_of_plan && s_restore.valid && s_restore.plan == s_plan_seq &&
                         s_restore.cycle == now_cycles() && s_restore.stores == g_guest_store_count;
  // The renderer begins the pass.
  const int begun = mono ? gl_renderer_pass_begin(x, y, w, h, first_of_plan ? 1 : 0, s_plan_period, unchanged ? 1 : 0)
                         : gl_renderer_stereo_begin(x, y, w, h, unchanged ? 1 : 0);
  if (!begun) {
    fill_renderer_diag();
    ++s_stats.begin_refused;
    // An empty or null renderer reason falls back to a fixed text, so the failure record has
    // something to show.
    const char* why = s_attempt.renderer.reason && s_attempt.renderer.reason[0] ? s_attempt.renderer.reason
                                                                               : "gl_begin";
    return refuse(why, static_cast<int>(s_attempt.renderer.refusal_code));
  }
  // Leaks counted from here.
  s_plan_fresh = false;
  // Read after the begin, so leaks counted earlier are not charged to this pass.
  s_leaks_at_begin = gl_renderer_pass_leaks();
  // Checkpoint.
  const char* ck_reason = nullptr;
  // Nothing has run yet, so a failure needs no rollback, but the renderer's open pass must still
  // be closed with its picture dropped.
  if (!render_pass_checkpoint_take(cpu, &ck_reason)) {
    fill_renderer_diag();
    ++s_stats.checkpoint_refused;
    const int now = status_of(!mono, false);
    if (mono) {
      gl_renderer_pass_end(0, 0);
    } else {
      gl_renderer_stereo_end(eye, 0);
    }
    return refuse(ck_reason ? ck_reason : "checkpoint", now);
  }
  // Verifier hash and timing before the guest runs.
  s_open.hash_before = verify_on() ? render_pass_state_hash(cpu) : 0;
  s_open.t1 = gl_renderer_perf_ticks();
  s_pass_running = true;
  s_open.start = now_cycles();
  if (!mono) {
    s_stereo.eye_cycles[eye] = s_open.start;
    s_stereo.eye_hashes[eye] = s_open.hash_before;
  }
  // The callback, frozen and under the watchdog.
  run_callback();
  // Guest time and the eye's view.
  s_stats.guest_cycles_last = now_cycles() - s_open.start;
  // Read before the rollback; the pair hands both views to the renderer when it publishes.
  if (!mono) gte_render_view_get(s_stereo.eye_view[eye]);
  const u64 t2 = gl_renderer_perf_ticks();
  s_pass_cpu = nullptr;
  int ok = s_open.ok;
  // VRAM written outside the pass rectangle fails it.
  const u32 leaks = gl_renderer_pass_leaks();
  // Compared with the count at begin, because the renderer's leak counter runs on across passes.
  const bool leaked = leaks != s_leaks_at_begin;
  if (leaked) {
    s_stats.vram_leaks += leaks - s_leaks_at_begin;
    ok = 0;
  }
  // The renderer ends the pass.
  if (mono) {
    // A dropped picture is ended with phase 0.
    gl_renderer_pass_end(ok ? alpha : 0, ok);
  } else if (!gl_renderer_stereo_end(eye, ok)) {
    // A callback that succeeded still fails its eye when the capture could not be finished.
    ok = 0;
    s_stereo.last_failure = "eye_capture";
  }
  // Rollback.
  const u64 t3 = gl_renderer_perf_ticks();
  // The restore runs while time is still frozen. It follows the failure paths too: a watchdog jump
  // or a leak reaches this line like a normal return.
  render_pass_checkpoint_restore(cpu);
  psx_cycle_freeze_end(&s_freeze);
  s_pass_running = false;
  // Recorded after the unfreeze, so it holds the cycle and store count that the next pass will
  // compare against.
  s_restore = RestoreCache{true, s_plan_seq, now_cycles(), g_guest_store_count};
  const u64 t4 = gl_renderer_perf_ticks();
  // Averages.
  smooth(&s_stats.avg_begin_ms, ticks_ms(s_open.t1 - s_open.t0));
  smooth(&s_stats.avg_guest_ms, ticks_ms(t2 - s_open.t1));
  smooth(&s_stats.avg_end_ms, ticks_ms(t3 - t2));
  smooth(&s_stats.avg_restore_ms, ticks_ms(t4 - t3));
  // Verifier: the state after rollback matches the state before.
  if (verify_on()) {
    const u64 after = render_pass_state_hash(cpu);
    ++s_stats.verify_checks;
    // The VRAM check is skipped when the state hash already differs. A mono picture has been
    // handed over by now, so a mismatch is counted without withdrawing it, while an eye still
    // fails its pair.
    if (after != s_open.hash_before || !gl_renderer_pass_verify_vram()) {
      ++s_stats.verify_mismatch;
      if (!mono) {
        ok = 0;
        s_stereo.last_failure = "restore_verify";
      }
      if (s_stats.verify_mismatch <= RENDER_PASS_VERIFY_LINES) {
        std::fprintf(stderr, "trelvan: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                     static_cast<unsigned long long>(s_open.hash_before), static_cast<unsigned long long>(after));
      }
    }
  }
  // Cost.
  const u64 t5 = gl_renderer_perf_ticks();
  // Includes verification, so with the verifier on, the pass cost given to the renderer is higher
  // as well.
  s_stats.last_pass_ms = ticks_ms(t5 - s_open.t0);
  smooth(&s_stats.avg_pass_ms, s_stats.last_pass_ms);
  if (mono) gl_renderer_pass_note_cost(t5 - s_open.t0);
  // Outcome and fault count.
  if (ok) {
    // A leak takes precedence over the watchdog: a pass with both raises both counters but reports
    // one fault. A plain discard matches no branch here.
    ++s_stats.passes;
  } else if (leaked) {
    note_fault("VRAM write outside the pass rect");
  } else if (s_stats.watchdog_fired) {
    note_fault("guest-cycle watchdog");
  }
  // Cleared for the next pass; the renderer services its waiting presents.
  s_stats.watchdog_fired = 0;
  if (mono) gl_renderer_pass_service_presents();
  return ok;
}

bool stereo_arguments_ok(const CPUState* cpu, const PSXStereoRequest* r, const void* callback) {
  if (!cpu || !r || !callback || r->struct_size < sizeof(PSXStereoRequest)) return false;
  if (r->w == 0 || r->h == 0 || r->frame_interval < 1 || r->frame_interval > 8) return false;
  // The right and bottom edges are exclusive: x 1000 with w 24 reaches 1024 and passes, w 25 is
  // refused.
  return static_cast<u32>(r->x) + r->w <= 1024 && static_cast<u32>(r->y) + r->h <= 512;
}

// Common exit of a pair that started. last_pair_id is left as it was, so retained_pair_id names
// the last pair that was published.
int stereo_fail() {
  ++s_stereo.failed;
  s_stereo.last_failed_eye = s_stereo.last_eye;
  s_stereo.last_failed_reason = s_stereo.last_failure;
  s_stereo.last_failed_attempt = s_stereo.attempts;
  s_stereo.retained_pair_id = s_stereo.last_pair_id;
  gl_renderer_stereo_stage_reset();
  s_stereo_busy = false;
  return 0;
}

}  // namespace

u64 render_pass_watchdog_cycles(void) {
  if (s_watchdog_budget == 0) {
    s_watchdog_budget = RENDER_PASS_WATCHDOG_CYCLES;
    if (const char* v = std::getenv("PSX_RENDER_PASS_WATCHDOG")) {
      // Text without a number gives 0 and falls under the floor; -1 wraps to a huge unsigned value
      // and fails the upper bound. Either way the default stays.
      const u64 n = static_cast<u64>(std::strtoll(v, nullptr, 10));
      if (n >= RENDER_PASS_WATCHDOG_FLOOR && n < RENDER_PASS_WATCHDOG_CYCLES) {
        s_watchdog_budget = n;
        std::fprintf(stderr, "trelvan: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                     static_cast<unsigned long long>(n));
      }
    }
  }
  return s_watchdog_budget;
}

// Checks every field before the pose reaches the GTE hooks. Rotation entries are limited to 4096,
// which is 1.0 in the GTE's fixed point, and the viewport size matters only in projection mode 1.
int render_pose_valid(const PSXRenderPose* pose) {
  if (!pose || pose->struct_size < sizeof(PSXRenderPose)) return 0;
  for (const auto& row : pose->rotation) {
    for (s32 v : row) {
      if (v < -4096 || v > 4096) return 0;
    }
  }
  for (s32 v : pose->translation) {
    if (v < -65536 || v > 65536) return 0;
  }
  if (pose->projection_mode > 1 || (pose->reference_h >> 16) != 0) return 0;
  if (pose->projection_mode == 1 && (pose->viewport_w <= 0 || pose->viewport_h <= 0)) return 0;
  return 1;
}

int psx_mod_render_pass_status(void) { return status_of(false); }
int psx_mod_render_stereo_status(void) { return status_of(true); }

int psx_mod_render_pass(CPUState* cpu, const PSXRenderPassRequest* request, PSXRenderPassCallback callback,
                        void* user) {
  // A null request goes through with size 0, so it is counted and recorded as an argument refusal
  // like a short one.
  if (!request) return render_transaction(cpu, 0, 0, 0, 0, 0, 0, callback, user, -1);
  const u32 size = request->struct_size;
  const bool whole = size >= sizeof(PSXRenderPassRequest);
  // Fields beyond the caller's declared size are not read.
  return render_transaction(cpu, size, whole ? request->alpha_q16 : 0, whole ? request->x : 0,
                            whole ? request->y : 0, whole ? request->w : 0, whole ? request->h : 0, callback, user,
                            -1);
}

int psx_mod_render_pass_plan(u32 period, u32 lead, u32* out_phases, u32 capacity) {
  // Cleared before the checks, so after a refused plan the next pass does not count as the first
  // of the previous one.
  s_plan_fresh = false;
  if (lead > 8 || period < 1 || period > 8 || !out_phases || capacity == 0 || status_of(false) != 0) return 0;
  u32 wanted = 0;
  const u32 n = gl_renderer_pass_plan(period, lead, out_phases, capacity, &wanted);
  // Counted even when no phase fits; a call with no candidates at all is not counted as refused.
  s_stats.wanted += wanted;
  if (n == 0) {
    if (wanted != 0) ++s_stats.refused;
    return 0;
  }
  ++s_stats.plans;
  s_stats.planned += n;
  ++s_plan_seq;
  s_plan_fresh = true;
  s_plan_period = period;
  return static_cast<int>(n);
}

int psx_mod_render_stereo(CPUState* cpu, const PSXStereoRequest* request, PSXStereoEyeCallback callback,
                          void* user) {
  // Refusals: busy, arguments, status.
  if (s_stereo_busy) return 0;
  // Counted after the busy test because the attempt number becomes the pair id: a nested call from
  // an eye callback must not change it.
  ++s_stereo.attempts;
  s_stereo.last_eye = -1;
  const char* refused = !stereo_arguments_ok(cpu, request, reinterpret_cast<const void*>(callback)) ? "arguments"
                        : status_of(true) != 0                                                        ? "status"
                                                                                                       : nullptr;
  if (refused) {
    ++s_stereo.refused;
    s_stereo.last_failure = refused;
    return 0;
  }
  // Shed while pairs cost more than the frame budget.
  const double budget_ms = request->frame_interval * static_cast<double>(g_psx_vblank_cycles) / 33868.8 * 0.8;
  // 33868.8 is guest cycles per millisecond. With 564480 cycles per vertical blank and an interval
  // of 2, the frame time is 33.3 ms and the budget 26.7 ms.
  if (s_stereo.avg_pair_ms > budget_ms) {
    ++s_shed_run;
    // After 29 shed pairs the thirtieth runs, because the average changes only when a pair is
    // rendered; without it, one slow spell would block stereo for good.
    if (s_shed_run <= RENDER_STEREO_SHED_RUN) {
      ++s_stereo.shed;
      return 0;
    }
  }
  s_shed_run = 0;
  // Both eyes start from this cycle and store count.
  flush_pending_cycles();
  const u64 cycle = now_cycles();
  const u64 stores = g_guest_store_count;
  // Snapshots of running counters; differences after the eyes show whether this pair caused an
  // abort or a mismatch.
  const u64 aborted = s_stats.aborted;
  const u64 mismatches = s_stats.verify_mismatch;
  s_stereo.last_failure = nullptr;
  std::memset(s_stereo.eye_cycles, 0, sizeof s_stereo.eye_cycles);
  std::memset(s_stereo.eye_hashes, 0, sizeof s_stereo.eye_hashes);
  gl_renderer_stereo_stage_reset();
  // The pair runs.
  s_stereo_busy = true;
  // A new number keeps the first eye from matching an older restore, while both eyes share it.
  ++s_plan_seq;
  const u64 t0 = gl_renderer_perf_ticks();
  // The eyes, each from the same checkpoint.
  bool ok = true;
  for (int eye = 0; eye < 2 && ok; ++eye) {
    s_stereo.last_eye = eye;
    // Holds trivially for the left eye. For the right eye it proves that the rollback brought
    // cycle and store count back, so both eyes draw the same moment.
    if (now_cycles() != cycle || g_guest_store_count != stores) {
      s_stereo.last_failure = "checkpoint_changed";
      ok = false;
      break;
    }
    if (!render_transaction(cpu, sizeof(PSXRenderPassRequest), 0, request->x, request->y, request->w, request->h,
                            callback, user, eye)) {
      // A more exact reason set inside the transaction, such as eye_capture, is kept.
      if (!s_stereo.last_failure) {
        // The abort counter moves only for watchdog and VRAM faults, so an unchanged count means a
        // refusal or a discard.
        s_stereo.last_failure = s_stats.aborted == aborted ? "eye_refused_or_discarded" : "eye_abort";
      }
      ok = false;
    }
  }
  // Both eyes saw the same state.
  if (ok && (s_stats.verify_mismatch != mismatches || s_stereo.eye_cycles[0] != s_stereo.eye_cycles[1] ||
             (verify_on() && s_stereo.eye_hashes[0] != s_stereo.eye_hashes[1]))) {
    // The start cycles are compared even without the verifier; the hashes are both 0 then and are
    // not consulted.
    if (!s_stereo.last_failure) s_stereo.last_failure = "eye_checkpoint_mismatch";
    ok = false;
  }
  // Pair timing.
  s_stereo.last_pair_ms = ticks_ms(gl_renderer_perf_ticks() - t0);
  // Failed pairs feed the average too, so one that stops after its first eye can lower it.
  smooth(&s_stereo.avg_pair_ms, s_stereo.last_pair_ms);
  // Publish.
  if (ok) {
    // The pair carries the cycle both eyes started from, not the time at which rendering finished.
    if (gl_renderer_stereo_publish(s_stereo.attempts, cycle, s_stereo.eye_view)) {
      ++s_stereo.pairs;
      s_stereo.last_pair_id = s_stereo.attempts;
      s_stereo.last_guest_cycle = cycle;
      s_stereo_busy = false;
      return 1;
    }
    s_stereo.last_failure = "pair_publish";
  }
  // A failed pair.
  return stereo_fail();
}

int psx_mod_set_render_pass_flip(u32 mode) {
  if (mode > 1) return 0;
  gl_renderer_pass_set_flip_shown(mode == 1 ? 1 : 0);
  return 1;
}

int psx_mod_set_stereo_presentation(u32 mode) {
  if (mode > 1) return 0;
  return gl_renderer_stereo_set_presentation(static_cast<int>(mode));
}

int psx_mod_render_view_offset(s32 x, s32 y, s32 z) {
  // The view belongs to an open pass; outside one, the call is refused so that it cannot alter the
  // game's normal drawing.
  if (!g_psx_render_pass_active) return 0;
  const s32 view[3] = {x, y, z};
  gte_render_view_set(view);
  return 1;
}

int psx_mod_render_view(const PSXRenderPose* pose) {
  if (!g_psx_render_pass_active || !render_pose_valid(pose)) return 0;
  gte_render_pose_set(pose);
  return 1;
}

int psx_mod_run_guest_span(CPUState* cpu, u32 start, u32 stop) {
  if (!g_psx_render_pass_active || !cpu) return 0;
  // The instruction limit bounds the span separately from the pass's cycle watchdog. A failed span
  // is counted, but the callback decides whether to keep the picture.
  if (dirty_ram_run_span(cpu, start, stop, RENDER_PASS_SPAN_INSNS)) {
    ++s_stats.spans;
    return 1;
  }
  ++s_stats.span_failures;
  return 0;
}

RenderPassStats* render_pass_get_stats(RenderPassStats* out) {
  if (!out) return nullptr;
  *out = s_stats;
  // The store path counts drops in a global array, so the copy takes them from there.
  std::memcpy(out->dropped, g_render_pass_dropped_writes, sizeof out->dropped);
  return out;
}

RenderStereoStats* render_stereo_get_stats(RenderStereoStats* out) {
  if (!out) return nullptr;
  *out = s_stereo;
  return out;
}

void render_pass_transaction_reset(void) {
  // Also lifts the switch-off after faults, since the disabled flag is part of this record. The
  // verifier setting and watchdog budget are kept.
  s_stats = RenderPassStats{};
  s_attempt = RenderPassAttempt{};
  s_stereo = RenderStereoStats{};
  // Zero would name the left eye, so -1 stands for no eye yet.
  s_stereo.last_eye = -1;
  s_plan_fresh = false;
  s_restore.valid = false;
  s_stereo_busy = false;
  s_shed_run = 0;
  s_abort_detail[0] = '\0';
}

void render_pass_note_failure_for_tests(const RenderPassAttempt& failure, const char* abort_detail) {
  s_stats.last_failure = failure;
  std::snprintf(s_stats.last_abort_detail, sizeof s_stats.last_abort_detail, "%s", abort_detail ? abort_detail : "");
}
