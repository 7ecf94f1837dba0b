// The interrupt check that generated code runs at every block end, its delivery
// gates, and exception delivery: the guest handler runs to its exit on the host
// stack under exception_jmpbuf, and its exits (RFE, ReturnFromException, the
// sentinel return address, the BIOS's register-context restore) long-jump back.
//
// Everything between a set-jump here and the long-jump that returns to it is
// generated code, the dispatcher and plain C-style runtime functions: no frame
// on that road holds an object with a non-trivial destructor.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/crash_reports.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/event_ring.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "core/interrupts_internal.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "gpu/gpu_core.h"
#include "host/title_hooks.h"
#include "state/netplay_hooks.h"

PsxFiber* g_exception_owner_fiber;
int g_pending_exception_longjmp;
u32 g_rfe_escape_pending;
u32 g_exc_escape_reason;
u32 g_exception_real_epc;
u64 g_exc_setjmp_epoch;
jmp_buf exception_jmpbuf;

namespace {

constexpr u32 kSrIEc = 1u << 0;
constexpr u32 kSrIM2 = 1u << 10;
constexpr u32 kSrBEV = 1u << 22;
constexpr u32 kCauseExcCodeMask = 0x7Cu;
constexpr u32 kSwIrqMask = 0x300u;
constexpr u32 kBevVector = 0xBFC00180u;
constexpr u32 kRamVectorStub = 0x80000080u;
constexpr u32 kLow29 = 0x1FFFFFFFu;
// Pollers on the fast paths run once per this many checks.
constexpr u64 kPollEvery = 0x4000;
// Hold-off after a handler that left its interrupt unacknowledged, and after
// one that acknowledged it: without it the guest would re-enter its handler
// before running a single block of the interrupted code.
constexpr u64 kHoldoffUnacked = 8192;
constexpr u64 kHoldoffAcked = 128;
// Guest word whose value each delivery records (the game's frame flag).
constexpr u32 kWatchedWord = 0x80079D44u;
// The title's two vertical-blank polling loops (netplay present rule).
constexpr u32 kNetplayPollLoopA = 0x800768C8u;
constexpr u32 kNetplayPollLoopB = 0x8006CD54u;

// Delivery-gate codes.
constexpr u16 kGateNothing = 0;
constexpr u16 kGateNested = 0x201;
constexpr u16 kGateHoldoff = 0x202;
constexpr u16 kGateIEc = 0x203;
constexpr u16 kGateMask = 0x204;
constexpr u16 kGateDeliver = 0x100;

// Restore-event kinds for the debug server's log.
constexpr u32 kRestoreEventContext = 3;
constexpr u32 kRestoreEventReturn = 4;
constexpr u32 kRestoreEventEscape = 5;

// Thread events of interrupt-driven switches.
constexpr u32 kThreadEventSwitch = 30;
constexpr u32 kThreadEventDeferred = 31;
constexpr u32 kThreadEventDeferredDone = 32;
constexpr u32 kThreadEventDeferredDropped = 33;

int s_same_thread_policy = -2;  // -2 = not read yet; -1 = automatic
int s_clear_resume_latch = -1;  // -1 = not read yet
int s_defer_switch = -1;

int same_thread_policy() {
  if (s_same_thread_policy == -2) {
    const char* v = std::getenv("PSX_SAME_THREAD_RESTORE");
    const int p = v ? std::atoi(v) : -1;
    s_same_thread_policy = (p >= -1 && p <= 3) ? p : -1;
  }
  if (s_same_thread_policy >= 0) return s_same_thread_policy;
  return (psx_netplay_active() || psx_selfcheck_enabled()) ? 3 : 1;
}

bool clear_resume_latch() {
  if (s_clear_resume_latch < 0) {
    const char* v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
    s_clear_resume_latch = (v && v[0]) ? std::atoi(v) : 1;
  }
  return s_clear_resume_latch != 0;
}

bool defer_switch_enabled() {
  if (s_defer_switch < 0) {
    const char* v = std::getenv("PSX_DEFER_SWITCH");
    s_defer_switch = !(v && v[0] == '0');
  }
  return s_defer_switch != 0;
}

u32& sr(CPUState* ctx) { return ctx->cop0[PSX_COP0_SR]; }
u32& cause(CPUState* ctx) { return ctx->cop0[PSX_COP0_CAUSE]; }

u32 current_tcb() {
  const u32 ptr = psx_read_word(PSX_KERNEL_CURRENT_TCB_PTR);
  return ptr ? psx_read_word(ptr) : 0;
}

u32 check_resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : g_irq.compiled_resume_pc; }

void note_check_position() {
  g_irq.last_check_pc = check_resume_pc();
  g_irq.last_check_cycle = psx_get_cycle_count();
}

void take_back_suppress(bool* taken) {
  if (!*taken) return;
  *taken = false;
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}


bool in_bios_window(u32 pc) {
  const u32 phys = pc & kLow29;
  return phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu;
}

// Leaves the current check for the scheduler loop, which resumes target_tcb.
[[noreturn]] void escape_to_scheduler(u32 target_tcb) {
  g_irq.compiled_resume_pc = 0;
  g_dirty_interp_active = 0;
  psx_sched_raise_escape(PSX_SCHED_ESCAPE_THREAD_SWITCH, target_tcb, 0, "interrupt thread switch");
}

void record_refusal(u16 code) {
  if (code != g_irq.last_refusal) {
    g_irq.last_refusal = code;
    event_ring_record(PSX_EV_IRQ_GATE, static_cast<u8>(code));
  }
}

// A thread switch made by an interrupt handler while compiled code was nested
// is carried out at the first serviced check where the interrupted thread can
// be saved at a dispatchable pc.
void run_deferred_switch(CPUState* ctx, bool* suppress_taken) {
  if (!g_irq.deferred_switch || !psx_hle_scheduler_enabled()) return;
  const u32 next = g_irq.deferred_new_tcb;
  const u32 interrupted = g_irq.deferred_old_tcb;
  if (!next || !interrupted || current_tcb() != interrupted) {
    g_irq.deferred_switch = 0;
    g_irq.deferred_new_tcb = g_irq.deferred_old_tcb = 0;
    debug_server_log_thread_event(kThreadEventDeferredDropped, ctx, next, interrupted, 0);
    return;
  }
  const u32 pc = g_irq.last_check_pc;
  if (g_cosim_dirty_pump_site || pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc)) return;
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  g_irq.deferred_switch = 0;
  g_irq.deferred_new_tcb = g_irq.deferred_old_tcb = 0;
  psx_sched_save_context(ctx, interrupted, pc);
  psx_sched_set_current_tcb(ctx, next);
  debug_server_log_thread_event(kThreadEventDeferredDone, ctx, interrupted, next, pc);
  // The long jump skips the check's return: give back its suppression now.
  take_back_suppress(suppress_taken);
  escape_to_scheduler(next);
}

struct SavedRegs {
  u32 r[32];
  u32 hi;
  u32 lo;
};

// What delivery saves before it hands the host stack to the guest handler and
// puts back afterwards. Filled before the set-jump and only read after it.
struct DeliveryFrame {
  PsxFiber* owner;
  int pending_longjmp;
  s32 interp_active;
  u32 safe_resume_pc;
  bool cleared_safe_resume;
  s32 exec_phase;
  s32 dispatch_depth;
  PsxCycEscapeMark cycles;  // batching state of the interrupted functions
  jmp_buf outer_jmpbuf;
};

void deliver(CPUState* ctx, bool* suppress_taken) {
  const u64 start_cycle = psx_get_cycle_count();
  const u32 istat_at = i_stat;
  const u32 pending_at = i_stat & i_mask & PSX_IRQ_LINES_MASK;
  const u32 sr_before = sr(ctx);

  u32 r = check_resume_pc();
  if (r == 0 && psx_scheduler_top_level_resume_active()) {
    const u32 pc = ctx->pc;
    if (pc && !(pc & 3u) && (in_bios_window(pc) || (pc & kLow29) < g_psx_ram_size)) r = pc;
  }

  // a. account for the delivery.
  event_ring_record_aux(PSX_EV_IRQ_DELIVER, 0, r);
  g_irq_deliver_count++;
  if (pending_at & (1u << PSX_IRQ_VBLANK)) g_vblank_deliver_count++;
  if (pending_at & (1u << PSX_IRQ_CDROM)) g_cdrom_deliver_count++;

  // b. the IRQ-context record of this delivery.
  PsxIrqContextRecord* const rec = &g_irqctx_ring[g_irqctx_seq % PSX_IRQCTX_RING_LEN];
  *rec = PsxIrqContextRecord{};
  rec->seq = g_irqctx_seq;
  rec->cycle = start_cycle;
  rec->frame = static_cast<u32>(s_frame_count);
  rec->istat = i_stat;
  rec->imask = i_mask;
  rec->sr = sr_before;
  rec->d44 = ctx->read_word(kWatchedWord);
  rec->cdrom_active = dma_cdrom_transfer_active() ? 1 : 0;
  rec->vblank = (i_stat & i_mask & 1u) ? 1 : 0;
  rec->dma_depth = static_cast<s32>(g_dma_exec_depth);
  g_irqctx_seq++;
  ls_note_exception_entry();

  // c. enter the handler state.
  const u8 saved_in_exception = g_irq.in_exception;
  g_irq.in_exception = 1;
  g_irq.nesting_depth++;
  g_irq.deliveries++;

  // d. exception entry: ExcCode 0 (interrupt), KU/IE stack pushed.
  cause(ctx) &= ~kCauseExcCodeMask;
  psx_irq_refresh_cause_ip2();
  sr(ctx) = psx_sr_push(sr(ctx));
  g_rfe_escape_pending = 0;

  // e. EPC: the interrupted code's resume pc when it can be dispatched to,
  // else the sentinel, which makes the handler's return come back here.
  const bool accepted =
      r != 0 && !(r & 3u) && ((in_bios_window(r) && psx_is_dispatchable(r)) || (r & kLow29) < g_psx_ram_size);
  u32 epc;
  if (accepted) {
    epc = r;
    g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
  } else {
    psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0);
    epc = PSX_EXCEPTION_SENTINEL;
    g_exc_escape_reason = PSX_EXC_ESCAPE_SENTINEL;
  }
  ctx->cop0[PSX_COP0_EPC] = epc;
  g_exception_real_epc = epc;
  rec->take_pc = r;
  rec->real_epc = epc;
  rec->entry_sp = ctx->r[29];
  rec->pump_site = g_cosim_dirty_pump_site;

  // f. the interrupted register file and thread.
  SavedRegs saved;
  std::memcpy(saved.r, ctx->r, sizeof saved.r);
  saved.hi = ctx->hi;
  saved.lo = ctx->lo;
  const u32 tcb_before = current_tcb();

  // g. the vector.
  u32 vector;
  if (sr(ctx) & kSrBEV) {
    vector = kBevVector;
  } else {
    // The kernel installs a LUI/ADDIU jump stub at 0x80000080: decode it
    // rather than dispatch RAM that has no compiled form.
    const u32 first = ctx->read_word(kRamVectorStub);
    const u32 second = ctx->read_word(kRamVectorStub + 4);
    vector = (first << 16) + static_cast<u32>(static_cast<s32>(static_cast<s16>(second & 0xFFFFu)));
    const u32 rt = (second >> 16) & 31u;
    if (rt) ctx->r[rt] = vector;
  }

  // h. take ownership of the escape machinery.
  DeliveryFrame frame;
  frame.owner = g_exception_owner_fiber;
  g_exception_owner_fiber = psx_fiber_current();
  frame.pending_longjmp = g_pending_exception_longjmp;
  g_pending_exception_longjmp = 0;
  if (g_psx_call_bail) {
    g_psx_call_bail = 0;
    g_psx_bail_anomaly++;
  }
  frame.interp_active = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  frame.cleared_safe_resume = clear_resume_latch();
  frame.safe_resume_pc = g_dirty_safe_resume_pc;
  if (frame.cleared_safe_resume) g_dirty_safe_resume_pc = 0;
  frame.exec_phase = g_exec_phase;
  g_exec_phase = 3;
  frame.dispatch_depth = g_psx_dispatch_depth;
  g_psx_dispatch_depth = 0;
  frame.cycles = psx_cyc_escape_mark();
  std::memcpy(frame.outer_jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
  g_exc_setjmp_epoch++;

  // i. run the handler. Both locals below change after the set-jump and are
  // read after a long jump back to it, so they must be volatile; everything
  // else in this frame is written before the set-jump only.
  volatile u32 restores = 0;
  volatile u32 dispatch_at = vector;
  for (;;) {
    // Escapes long-jump here with 1 (RFE, ReturnFromException, sentinel) or
    // 2 (the BIOS restored a register context: dispatch on from its pc).
    switch (setjmp(exception_jmpbuf)) {
      case 0:
        psx_dispatch(ctx, dispatch_at);
        break;
      case 2:
        psx_cyc_escape_recover(&frame.cycles);
        restores = restores + 1;
        g_psx_dispatch_depth = 0;
        debug_server_log_restore_event(kRestoreEventContext, ctx->pc, restores);
        dispatch_at = ctx->pc;
        continue;
      default:
        psx_cyc_escape_recover(&frame.cycles);
        g_psx_dispatch_depth = 0;
        debug_server_log_restore_event(kRestoreEventReturn, ctx->pc, 0);
        break;
    }
    break;
  }

  // j. give the escape machinery back to the outer delivery.
  g_exception_owner_fiber = frame.owner;
  g_pending_exception_longjmp = frame.pending_longjmp;
  g_dirty_interp_active = frame.interp_active;
  std::memcpy(exception_jmpbuf, frame.outer_jmpbuf, sizeof(jmp_buf));
  if (frame.cleared_safe_resume) g_dirty_safe_resume_pc = frame.safe_resume_pc;
  g_exec_phase = frame.exec_phase;
  g_psx_dispatch_depth = frame.dispatch_depth;

  // k. did the handler come back to the thread it interrupted?
  const u32 tcb_after = current_tcb();
  const u32 reason = g_exc_escape_reason;
  const u32 real_epc = g_exception_real_epc;
  const bool tcb_same = tcb_before != 0 && tcb_before == tcb_after;
  const bool pc_at_epc = (ctx->pc & kLow29) == (real_epc & kLow29);
  bool same_thread = false;
  switch (same_thread_policy()) {
    case 3:
      same_thread = (reason == PSX_EXC_ESCAPE_RFE || reason == PSX_EXC_ESCAPE_RETURN_FROM_EXCEPTION) && tcb_same;
      break;
    case 2:
      same_thread = reason != PSX_EXC_ESCAPE_SENTINEL && real_epc && tcb_same && pc_at_epc;
      break;
    case 1:
      same_thread = reason != PSX_EXC_ESCAPE_SENTINEL && real_epc && pc_at_epc;
      break;
    default:
      break;
  }
  if (real_epc == PSX_EXCEPTION_SENTINEL && tcb_same &&
      (reason == PSX_EXC_ESCAPE_RFE || reason == PSX_EXC_ESCAPE_RETURN_FROM_EXCEPTION)) {
    same_thread = true;
    if (psx_scheduler_top_level_resume_active()) {
      const u32 pc = g_irq.compiled_resume_pc ? g_irq.compiled_resume_pc : g_irq.last_check_pc;
      if (pc) ctx->pc = pc;
    } else {
      ctx->pc = 0;
    }
  }

  // l. the rest of the record and the handler statistics.
  const u64 end_cycle = psx_get_cycle_count();
  const u64 handler_cycles = end_cycle - start_cycle;
  rec->exit_pc = ctx->pc;
  rec->exit_reason = reason;
  rec->same_thread = same_thread ? 1 : 0;
  rec->v0_exit = ctx->r[2];
  rec->v0_saved = saved.r[2];
  rec->v1_exit = ctx->r[3];
  rec->v1_saved = saved.r[3];
  rec->ra_exit = ctx->r[31];
  rec->ra_saved = saved.r[31];
  rec->redirects = restores;
  rec->exit_cycle = end_cycle;
  g_exc_cycles_total += handler_cycles;
  g_exc_exits_total++;
  if (pending_at == 0) {
    g_exc_src_deliveries[11]++;
    g_exc_src_cycles[11] += handler_cycles;
  }
  for (u32 bit = 0; bit < PSX_IRQ_COUNT; bit++) {
    if (!(pending_at & (1u << bit))) continue;
    const u32 slot = bit < 10 ? bit : 10;
    g_exc_src_deliveries[slot]++;
    g_exc_src_cycles[slot] += handler_cycles;
  }

  // m. put the interrupted code back as if untouched.
  if (same_thread || reason == PSX_EXC_ESCAPE_SENTINEL) {
    std::memcpy(ctx->r, saved.r, sizeof saved.r);
    ctx->hi = saved.hi;
    ctx->lo = saved.lo;
    rec->restored = 1;
  }
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
  if (!(sr(ctx) & kSrIEc)) sr(ctx) = psx_sr_pop_keep_old(sr(ctx));

  // n. leave the handler state.
  g_irq.in_exception = saved_in_exception;
  if (g_irq.nesting_depth) g_irq.nesting_depth--;

  // o. hold-off.
  const u32 pending_now = i_stat & i_mask & PSX_IRQ_LINES_MASK;
  const bool sio_acked = (istat_at & (1u << PSX_IRQ_SIO0)) && !(i_stat & (1u << PSX_IRQ_SIO0));
  if (pending_now && i_stat == istat_at) {
    g_irq.holdoff_cycle = end_cycle + kHoldoffUnacked;
  } else if ((i_stat & (1u << PSX_IRQ_SIO0)) || sio_acked) {
    // The serial port's next byte interrupt follows at once; holding it off
    // would stall the card and pad protocol.
    g_irq.holdoff_cycle = 0;
  } else {
    g_irq.holdoff_cycle = end_cycle + kHoldoffAcked;
  }

  // p. a handler that switched threads under the HLE scheduler.
  take_back_suppress(suppress_taken);
  if (saved_in_exception || !psx_hle_scheduler_enabled()) return;
  if (!tcb_before || !tcb_after || tcb_before == tcb_after) return;
  if (psx_read_word(tcb_after) != PSX_TCB_STATUS_IN_USE) return;
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  const bool nested_code = g_psx_dispatch_depth != 0 || g_call_unit_depth != 0;
  if (defer_switch_enabled() && (real_epc & 0x1FFF0000u) && nested_code && real_epc &&
      real_epc != PSX_EXCEPTION_SENTINEL && !(real_epc & 3u) && psx_is_dispatchable(real_epc)) {
    // Compiled code is still nested on this host stack: let it run on as the
    // interrupted thread and switch at the next serviced check.
    std::memcpy(ctx->r, saved.r, sizeof saved.r);
    ctx->hi = saved.hi;
    ctx->lo = saved.lo;
    sr(ctx) = sr_before;
    ctx->pc = real_epc;
    psx_sched_set_current_tcb(ctx, tcb_before);
    g_irq.deferred_new_tcb = tcb_after;
    g_irq.deferred_old_tcb = tcb_before;
    g_irq.deferred_switch = 1;
    g_irq.compiled_resume_pc = 0;
    debug_server_log_thread_event(kThreadEventDeferred, ctx, tcb_before, tcb_after, real_epc);
    return;
  }
  debug_server_log_thread_event(kThreadEventSwitch, ctx, tcb_before, tcb_after, real_epc);
  escape_to_scheduler(tcb_after);
}

// The delivery gates, first refusal wins.
u16 gate(CPUState* ctx) {
  const u32 pending = i_stat & i_mask & PSX_IRQ_LINES_MASK;
  const u32 soft = cause(ctx) & sr(ctx) & kSwIrqMask;
  const u32 s = sr(ctx);
  if (!pending && !soft) return kGateNothing;
  if (g_irq.in_exception) {
    bool refuse = false;
    if (g_irq.nesting_depth > 1) {
      g_nestgate_depth++;
      refuse = true;
    } else if (g_rfe_escape_pending) {
      g_nestgate_rfepend++;
      refuse = true;
    } else if (g_exc_escape_reason) {
      g_nestgate_escreason++;
      refuse = true;
    } else if (!(s & kSrIEc)) {
      g_nestgate_iec++;
      refuse = true;
    }
    if (refuse) {
      g_irq.nested_refusals++;
      return kGateNested;
    }
  }
  if (g_irq.holdoff_cycle) {
    if (psx_get_cycle_count() < g_irq.holdoff_cycle) return kGateHoldoff;
    g_irq.holdoff_cycle = 0;
  }
  if (!(s & kSrIEc)) return kGateIEc;
  if (!((pending && (s & kSrIM2)) || soft)) return kGateMask;
  return kGateDeliver;
}

bool netplay_gates_pass(CPUState* ctx) {
  const u32 pending = i_stat & i_mask & PSX_IRQ_LINES_MASK;
  const u32 s = sr(ctx);
  if (g_irq.deferred_switch) return true;
  if (!pending || !(s & kSrIEc) || !(s & kSrIM2)) return false;
  if (g_irq.holdoff_cycle && psx_get_cycle_count() < g_irq.holdoff_cycle) return false;
  if (g_irq.in_exception && (g_irq.nesting_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) return false;
  return true;
}

// The check after its quiet outcomes: the netplay gates, a check that
// services devices or takes the idle skip, and delivery.
__attribute__((noinline)) u32 check_full(CPUState* ctx, bool netplay) {
  bool netplay_flush_out = false;
  if (netplay) {
    g_irq.last_check_pc = g_irq.compiled_resume_pc;
    if (!g_irq.in_exception && !g_irq.deferred_switch) gpu_vblank_flush_present();
    netplay_flush_out = netplay_gates_pass(ctx);
    const u32 at = g_irq.compiled_resume_pc;
    if ((at == kNetplayPollLoopA || at == kNetplayPollLoopB) &&
        (i_stat & i_mask & PSX_IRQ_LINES_MASK) == (1u << PSX_IRQ_VBLANK)) {
      if (netplay_flush_out) gpu_vblank_flush_present();
      return ctx->pc;
    }
  }

  g_irq.other_checks++;  // a fast return below takes it back
  const u32 s = sr(ctx);
  const u32 pending = i_stat & i_mask & PSX_IRQ_LINES_MASK;
  // Fast refusal: something is pending but the guest has interrupts off.
  if (!g_irq.in_exception && !g_irq.deferred_switch && pending && !((s & kSrIEc) && (s & kSrIM2))) {
    g_irq.other_checks--;
    g_irq.fast_refusals++;
    if ((++g_irq.fast_checks & (kPollEvery - 1)) == 0) irq_run_pollers(ctx, g_irq.compiled_resume_pc);
    if (netplay_flush_out) gpu_vblank_flush_present();
    return ctx->pc;
  }

  bool suppress_taken = false;
  bool serviced = true;
  const u32 soft = cause(ctx) & s & kSwIrqMask;
  if (g_irq.in_exception) {
    if (!(s & kSrIEc)) return ctx->pc;
  } else if (!pending && !soft && !g_irq.deferred_switch) {
    bool now_pending = false;
    if (psx_idle_skip_is_enabled()) {
      note_check_position();
      psx_idle_note_check(ctx, g_irq.last_check_pc);
      now_pending = (i_stat & i_mask & PSX_IRQ_LINES_MASK) != 0;
    }
    if (!now_pending) {
      g_irq.other_checks--;
      if ((++g_irq.fast_checks & (kPollEvery - 1)) == 0) irq_run_pollers(ctx, g_irq.compiled_resume_pc);
      if (netplay_flush_out) gpu_vblank_flush_present();
      return ctx->pc;
    }
    // The idle skip moved time up to an interrupt: it is enabled, so take it
    // without servicing devices.
    serviced = false;
  } else if (!g_irq.deferred_switch && pending) {
    serviced = false;
  }

  if (!serviced) {
    note_check_position();
    g_ls_suppress_record++;
    suppress_taken = true;
    g_irq.pending_shortcuts++;
    if ((irq_total_checks() & (kPollEvery - 1)) == 0) irq_run_pollers(ctx, g_irq.compiled_resume_pc);
  } else {
    note_check_position();
    g_ls_suppress_record++;
    suppress_taken = true;
    g_irq.serviced_checks++;
    if ((irq_total_checks() & (kPollEvery - 1)) == 0) debug_server_poll(0);
    interrupts_service_scheduled_events();
    if (!(i_stat & i_mask & PSX_IRQ_LINES_MASK) && !(cause(ctx) & sr(ctx) & kSwIrqMask)) {
      psx_idle_note_check(ctx, g_irq.last_check_pc);
    }
    if (!g_irq.in_exception) {
      const u32 pc = g_irq.last_check_pc;
      savestate_poll(ctx, pc);
      psx_netplay_poll_snap(ctx, pc);
      psx_selfcheck_poll(ctx, pc);
      psx_rewind_poll(ctx, pc);
      psx_title_hooks_poll(ctx, pc);
      psx_crash_trace_poll_exit_request();
      run_deferred_switch(ctx, &suppress_taken);
      g_irq.serviced_since_vblank++;
    }
    if (i_stat != g_irq.last_istat_seen) {
      g_irq.last_istat_seen = i_stat;
      event_ring_record_aux(PSX_EV_ISTAT_CHANGE, 0, i_stat);
    }
  }

  const u16 code = gate(ctx);
  if (code == kGateDeliver) {
    g_irq.last_refusal = code;
    deliver(ctx, &suppress_taken);
  } else {
    record_refusal(code);
  }
  take_back_suppress(&suppress_taken);
  if (netplay_flush_out) gpu_vblank_flush_present();
  return ctx->pc;
}

// The two quiet outcomes at every block end, as check_full takes them without
// netplay: something pending that SR masks (fast refusal), or nothing pending
// while the idle skip is off. Counted here when taken.
enum QuietOutcome { kNotQuiet, kQuiet, kQuietPollDue };

inline QuietOutcome take_quiet_outcome(CPUState* ctx) {
  if (g_irq.in_exception || g_irq.deferred_switch) return kNotQuiet;
  const u32 s = sr(ctx);
  const u32 pending = i_stat & i_mask & PSX_IRQ_LINES_MASK;
  if (__builtin_expect(pending == 0, 1)) {
    // Idle: no software interrupt either, and the idle skip off.
    if ((cause(ctx) & s & kSwIrqMask) != 0 || g_idle_skip_enabled != 0) return kNotQuiet;
  } else {
    // Refused: SR masks it.
    if ((s & kSrIEc) && (s & kSrIM2)) return kNotQuiet;
    g_irq.fast_refusals++;
  }
  return (++g_irq.fast_checks & (kPollEvery - 1)) == 0 ? kQuietPollDue : kQuiet;
}

// The check once the batch is flushed.
u32 check_flushed(CPUState* ctx) {
  if (g_psx_netplay_active != 0) return check_full(ctx, true);
  const QuietOutcome quiet = take_quiet_outcome(ctx);
  if (quiet == kNotQuiet) return check_full(ctx, false);
  if (quiet == kQuietPollDue) irq_run_pollers(ctx, g_irq.compiled_resume_pc);
  return ctx->pc;
}

u32 check(CPUState* ctx) {
  if (g_psx_guest_time_frozen) return ctx->pc;
  psx_cyc_batch_flush_inline();
  return check_flushed(ctx);
}

// Runs f with pc as the block target of the running check.
template <typename F>
u32 at_resume_pc(u32 pc, F f) {
  const u32 outer = g_irq.compiled_resume_pc;
  g_irq.compiled_resume_pc = pc;
  const u32 result = f();
  g_irq.compiled_resume_pc = outer;
  return result;
}

// What is left of a block-end check after its common case declined it.
enum class CheckRest { kWhole, kFullNetplay, kFull, kPollers };

// The block end's uncommon cases, out of line so that the common one below
// needs no frame of its own.
__attribute__((noinline)) u32 check_at_slow(CPUState* ctx, u32 pc, CheckRest rest) {
  return at_resume_pc(pc, [ctx, pc, rest] {
    switch (rest) {
      case CheckRest::kFullNetplay: return check_full(ctx, true);
      case CheckRest::kFull: return check_full(ctx, false);
      case CheckRest::kPollers: irq_run_pollers(ctx, pc); return ctx->pc;
      case CheckRest::kWhole: break;
    }
    return check(ctx);
  });
}

// Where an escape lands: the owner fiber's innermost delivery. In fiber mode an
// escape raised on another fiber is parked until the owner runs again.
[[noreturn]] void escape_to_delivery(int value) {
  debug_server_log_restore_event(kRestoreEventEscape, 0, static_cast<u32>(value));
  if (g_exception_owner_fiber != psx_fiber_current()) {
    g_pending_exception_longjmp = value;
    psx_fiber_switch(g_exception_owner_fiber);
  }
  psx_exception_raise_escape(value);
}

}  // namespace

void irq_run_pollers(CPUState* ctx, u32 pc) {
  savestate_poll(ctx, pc);
  psx_netplay_poll_snap(ctx, pc);
  psx_selfcheck_poll(ctx, pc);
  psx_rewind_poll(ctx, pc);
  psx_title_hooks_poll(ctx, pc);
  debug_server_poll(0);
  // Termination signals only leave a request; it is acted on here, on the
  // guest thread, between blocks.
  psx_crash_trace_poll_exit_request();
}

u32 psx_check_interrupts(CPUState* ctx) { return check(ctx); }

// Every block end of generated code checks here.
u32 psx_check_interrupts_at(CPUState* ctx, u32 pc) {
  // The common case: the flush leaves no device service to run and netplay
  // is off, so nothing can look at the resume pc before a quiet outcome is
  // taken; it is set only for what runs after (pollers, the full check).
  if (__builtin_expect(!g_psx_guest_time_frozen && psx_cyc_batch_flush_unserviced(), 1)) {
    if (g_psx_netplay_active != 0) return check_at_slow(ctx, pc, CheckRest::kFullNetplay);
    const QuietOutcome quiet = take_quiet_outcome(ctx);
    if (__builtin_expect(quiet == kQuiet, 1)) return ctx->pc;
    return check_at_slow(ctx, pc, quiet == kQuietPollDue ? CheckRest::kPollers : CheckRest::kFull);
  }
  return check_at_slow(ctx, pc, CheckRest::kWhole);
}

int psx_interrupts_checked_at_current_cycle(u32 pc) {
  return g_irq.last_check_cycle == psx_cyc_now() && (pc & kLow29) == (g_irq.last_check_pc & kLow29);
}

u32 psx_check_interrupts_dispatch_entry(CPUState* ctx, u32 pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return ctx->pc;
  return psx_check_interrupts_at(ctx, pc);
}

int psx_interrupt_delivery_needed(CPUState* ctx) {
  if (g_psx_guest_time_frozen) {
    g_irq.need_frozen++;
    return 0;
  }
  if (g_irq.deferred_switch) {
    g_irq.need_deferred++;
    return 1;
  }
  if (!(i_stat & i_mask & PSX_IRQ_LINES_MASK)) {
    g_irq.need_none++;
    return 0;
  }
  if ((sr(ctx) & (kSrIEc | kSrIM2)) != (kSrIEc | kSrIM2)) {
    g_irq.need_sr++;
    return 0;
  }
  if (g_irq.holdoff_cycle && psx_get_cycle_count() < g_irq.holdoff_cycle) {
    g_irq.need_holdoff++;
    return 0;
  }
  if (g_irq.in_exception && (g_irq.nesting_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
    g_irq.need_nested++;
    return 0;
  }
  g_irq.need_deliver++;
  return 1;
}

u32 psx_rfe_mark_escape(u32 value) {
  if (g_irq.in_exception) {
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != PSX_EXC_ESCAPE_SENTINEL) g_exc_escape_reason = PSX_EXC_ESCAPE_RFE;
  }
  return value;
}

u32 psx_rfe_escape_check(CPUState* ctx) {
  if (g_rfe_escape_pending && g_irq.in_exception && ctx->pc != PSX_EXCEPTION_SENTINEL &&
      psx_fiber_current() == g_exception_owner_fiber) {
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == PSX_EXC_ESCAPE_SENTINEL) g_exc_escape_reason = PSX_EXC_ESCAPE_RFE;
    psx_exception_raise_escape(1);
  }
  return ctx->pc;
}

void psx_exception_raise_escape(int value) {
  // Outside a delivery the buffer is not armed: jumping to it would land in a
  // frame that has returned.
  if (!g_irq.in_exception) trap_crash("exception escape: no delivered handler is running");
  overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  std::longjmp(exception_jmpbuf, value);
}

void psx_exception_longjmp(void) {
  // Outside a delivery no buffer is armed; jumping would land in a dead frame.
  if (!g_irq.in_exception) return;
  escape_to_delivery(1);
}

u32 psx_restore_state_escape(u32 value) {
  if (!g_irq.in_exception) return value;
  escape_to_delivery(2);
}

u64 psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
