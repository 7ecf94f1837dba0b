// ChangeThread on the host. The HLE path (default) saves the thread left into
// its TCB, makes the target current and long-jumps to the scheduler loop,
// which restores the target; the thread left resumes when the target's chain
// ends. The fiber path gives each guest thread a host fiber of its own, since
// its generated code keeps running nested on that stack.
#include "core/guest_threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/syscall.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"

namespace {

// Moves the guest from one thread to another by keeping registers in TCBs and choosing which host
// stack runs next. psx_sched_change_thread takes the target from r5, sends a call made inside an
// exception back through the current TCB, and otherwise picks one of two modes. The HLE mode
// leaves by an escape and does not come back; the fiber mode stops inside psx_fiber_switch and
// goes on from there once another fiber switches back. s_host_threads ties a TCB address to its
// fiber, and all threads share one CPUState, so registers must be reloaded around a switch.
constexpr u32 kPc0ChangeToSelf = 1;
constexpr u32 kPc0ResumedAfterSwitch = 2;
constexpr u32 kDefaultFiberStackKb = 1024;
constexpr u32 kMinFiberStackKb = 256;

PsxHostThread s_host_threads[PSX_HOST_THREAD_CAPACITY];
PsxFiber* s_main_fiber = nullptr;

void event(u32 kind, CPUState* ctx, u32 a, u32 b, u32 c) { debug_server_log_thread_event(kind, ctx, a, b, c); }

u32 fiber_stack_kb() {
  static u32 s_kb = 0;
  if (!s_kb) {
    const char* v = std::getenv("PSX_FIBER_STACK_KB");
    u32 kb = (v && v[0]) ? static_cast<u32>(std::strtoul(v, nullptr, 10)) : kDefaultFiberStackKb;
    // Unset or empty gives 1024; a value of 100, or text that parses as 0, is raised to 256. The
    // result is therefore never 0, which lets 0 in s_kb mean not read yet.
    s_kb = kb < kMinFiberStackKb + 1 ? kMinFiberStackKb : kb;
  }
  return s_kb;
}

u32 guest_word(CPUState* ctx, u32 address) { return ctx->read_word(address); }

// Step R: return through the current TCB (or, without one, like an RFE).
u32 return_through_current_tcb(CPUState* ctx, u32 sr0) {
  const u32 tcb = ctx->read_word(PSX_KERNEL_CURRENT_TCB_PTR) != 0 ? psx_sched_current_tcb(ctx) : 0;
  if (tcb != 0) {
    // Starts at 1 because r0 is hardwired to zero on this processor, yet its slot still counts:
    // r31 is read at PSX_TCB_REGS + 124.
    for (u32 i = 1; i < 32; ++i) ctx->r[i] = ctx->read_word(tcb + PSX_TCB_REGS + 4 * i);
    ctx->hi = ctx->read_word(tcb + PSX_TCB_HI);
    ctx->lo = ctx->read_word(tcb + PSX_TCB_LO);
    const u32 v = ctx->read_word(tcb + PSX_TCB_SR);
    ctx->cop0[PSX_COP0_SR] = psx_sr_pop(v);
    ctx->pc = ctx->read_word(tcb + PSX_TCB_RESUME_PC);
    // Inside an exception the handler's host frames are left by a jump, so the reason and the
    // cleared flag must be stored before it.
    if (psx_get_in_exception()) {
      g_exc_escape_reason = PSX_EXC_ESCAPE_RETURN_FROM_EXCEPTION;
      g_rfe_escape_pending = 0;
      psx_exception_longjmp();
    }
    return 1;
  }
  ctx->cop0[PSX_COP0_SR] = psx_sr_pop_keep_old(sr0);
  ctx->pc = ctx->cop0[PSX_COP0_EPC];
  return 1;
}

// The checks both modes make first. Returns true with *result set when the
// call ends here: an unusable TCB returns through the current one, a switch
// to the running thread returns at once (fiber mode also sets g_pc0_reason).
bool change_thread_ends_early(CPUState* ctx, u32 sr0, u32 cur, u32 t, bool fiber, u32* result) {
  event(PSX_THREAD_EV_HOST_CHANGE, ctx, cur, t, ctx->pc);
  // Tested before the comparison below, so an invalid TCB switching to itself still returns
  // through the current one. That end leaves a pc to go on from, while a valid switch to self
  // clears pc and gives 0.
  if (!psx_tcb_valid(ctx, cur) || !psx_tcb_valid(ctx, t)) {
    event(PSX_THREAD_EV_INVALID_TCB, ctx, cur, t, ctx->pc);
    *result = return_through_current_tcb(ctx, sr0);
    return true;
  }
  if (t == cur) {
    event(PSX_THREAD_EV_SAME_THREAD, ctx, cur, t, ctx->pc);
    if (fiber) g_pc0_reason = kPc0ChangeToSelf;
    ctx->pc = 0;
    *result = 0;
    return true;
  }
  return false;
}

u32 change_thread_hle(CPUState* ctx, u32 sr0, u32 cur, u32 t) {
  u32 result;
  if (change_thread_ends_early(ctx, sr0, cur, t, false, &result)) return result;
  // Checked before anything is saved, so a refusal returns with what the current TCB already held,
  // not with the registers of this call.
  if (psx_tcb_state(ctx, t) != PSX_TCB_STATUS_IN_USE) {
    event(PSX_THREAD_EV_TARGET_NOT_IN_USE, ctx, cur, t, ctx->pc);
    return return_through_current_tcb(ctx, sr0);
  }
  if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
  // The thread left resumes by returning from its ChangeThread call.
  if (psx_tcb_state(ctx, cur) == PSX_TCB_STATUS_IN_USE) psx_save_context_to_tcb(ctx, cur, ctx->r[31]);
  psx_sched_set_current_tcb(ctx, t);
  psx_sched_set_switch_back(cur);
  psx_sched_escape_ring_append(cur, t, ctx);
  event(PSX_THREAD_EV_SWITCHING, ctx, cur, t, ctx->pc);
  if (parity_trace_is_armed()) parity_trace_record(3, ctx->pc, ctx->r[31], ctx->r[29], t, guest_word, ctx);
  // Control does not come back here, hence no return value. The save, the new current TCB and the
  // thread to switch back to must all be in place by now.
  psx_sched_raise_escape(PSX_SCHED_ESCAPE_THREAD_SWITCH, t, 0, "ChangeThread");
}

u32 change_thread_fiber(CPUState* ctx, u32 sr0, u32 cur, u32 t) {
  u32 result;
  if (change_thread_ends_early(ctx, sr0, cur, t, true, &result)) return result;
  if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
  // The first switch makes the host thread itself a fiber. This has to come before
  // psx_fiber_current below, and the result is what tells a borrowed fiber from an owned one.
  if (!s_main_fiber) {
    s_main_fiber = psx_fiber_convert_thread();
    if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
  }
  PsxHostThread* self = psx_host_thread_find(cur, 1);
  if (!self) trap_crash("BIOS thread fiber table full");
  PsxFiber* const here = psx_fiber_current();
  self->tcb = cur;
  self->fiber = here;
  self->context = ctx;
  self->in_use = 1;
  self->owns_fiber = here != s_main_fiber;
  self->finished = 0;

  bool saved = false;
  const u32 cur_state = psx_tcb_state(ctx, cur);
  if (cur_state == PSX_TCB_STATUS_IN_USE) {
    psx_save_context_to_tcb(ctx, cur, ctx->r[31]);
    saved = true;
  } else if (cur_state == PSX_TCB_STATUS_FREE) {
    // The guest freed this thread before leaving it. Marking it finished makes a later switch to
    // the same TCB start a new fiber instead of resuming the old stack.
    self->finished = 1;
    event(PSX_THREAD_EV_LEFT_FREED, ctx, cur, t, ctx->pc);
  }
  // Unlike the HLE mode, the save has already happened, so a refusal for a thread in use returns
  // through the context just written.
  if (psx_tcb_state(ctx, t) != PSX_TCB_STATUS_IN_USE) {
    event(PSX_THREAD_EV_TARGET_NOT_IN_USE, ctx, cur, t, ctx->pc);
    return return_through_current_tcb(ctx, sr0);
  }
  PsxHostThread* target = psx_host_thread_find(t, 0);
  if (!target || !target->fiber || target->finished) {
    // A finished fiber cannot free the stack it runs on, so its stack is freed here, from another
    // fiber, when its TCB is used again. The record itself is reused.
    if (target && target->finished && target->owns_fiber && target->fiber != psx_fiber_current()) {
      psx_fiber_destroy(target->fiber);
    }
    if (!target) target = psx_host_thread_find(t, 1);
    if (!target) trap_crash("BIOS thread fiber table full");
    target->tcb = t;
    target->context = ctx;
    target->return_fiber = nullptr;
    target->return_tcb = 0;
    target->owns_fiber = 1;
    target->finished = 0;
    target->fiber = psx_fiber_create(static_cast<size_t>(fiber_stack_kb()) * 1024u, psx_thread_fiber_entry, target);
    if (!target->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
  }
  // Set on every switch, not just at creation, so a chain's end goes to the latest switcher: after
  // A to B, B to C and C to B, the end of B resumes C.
  target->return_fiber = here;
  target->return_tcb = cur;
  psx_sched_set_current_tcb(ctx, t);
  psx_restore_context_from_tcb(ctx, t);
  event(PSX_THREAD_EV_SWITCHING, ctx, cur, t, ctx->pc);
  psx_fiber_switch(target->fiber);

  // Some fiber switched back to this thread.
  if (saved && psx_tcb_valid(ctx, cur)) {
    psx_sched_set_current_tcb(ctx, cur);
    psx_restore_context_from_tcb(ctx, cur);
  }
  // A long jump must run on the stack that holds its target, so one left pending waits until its
  // owner fiber is running. It is cleared first because the raise leaves this function.
  if (g_pending_exception_longjmp && psx_fiber_current() == g_exception_owner_fiber) {
    const int value = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    psx_exception_raise_escape(value);
  }
  event(PSX_THREAD_EV_RESUMED, ctx, cur, t, ctx->pc);
  g_pc0_reason = kPc0ResumedAfterSwitch;
  ctx->pc = 0;
  return 0;
}

}  // namespace

PsxHostThread* psx_host_thread_find(u32 tcb, int create) {
  // Existing records are searched before a free slot is taken, so one TCB never gets two. Null
  // means not found or, with create set, a full table.
  for (PsxHostThread& h : s_host_threads) {
    if (h.in_use && h.tcb == tcb) return &h;
  }
  if (!create) return nullptr;
  for (PsxHostThread& h : s_host_threads) {
    if (!h.in_use) {
      std::memset(&h, 0, sizeof h);
      h.in_use = 1;
      h.tcb = tcb;
      return &h;
    }
  }
  return nullptr;
}

void psx_host_threads_reset(void) {
  for (PsxHostThread& h : s_host_threads) {
    // The running fiber is passed over because this call stands on its stack, and the main fiber
    // because it is not owned. Their records are cleared all the same.
    if (h.in_use && h.owns_fiber && h.fiber != psx_fiber_current()) psx_fiber_destroy(h.fiber);
    std::memset(&h, 0, sizeof h);
  }
}

u32 psx_sched_change_thread(CPUState* ctx, u32 sr0) {
  const u32 cur = psx_sched_current_tcb(ctx);
  const u32 t = ctx->r[5];
  const bool in_exception = psx_get_in_exception() != 0;
  event(in_exception ? PSX_THREAD_EV_CALL_IN_EXCEPTION : PSX_THREAD_EV_CALL, ctx, cur, t, ctx->pc);
  if (in_exception) return return_through_current_tcb(ctx, sr0);
  // Both modes leave the calling thread; a data-shard recording cannot replay that.
  ds_note_thread_switch();
  return psx_hle_scheduler_enabled() ? change_thread_hle(ctx, sr0, cur, t) : change_thread_fiber(ctx, sr0, cur, t);
}

void psx_thread_fiber_entry(void* record) {
  auto* h = static_cast<PsxHostThread*>(record);
  CPUState* ctx = h->context;
  event(PSX_THREAD_EV_FIBER_START, ctx, h->tcb, 0, 0);
  psx_sched_set_current_tcb(ctx, h->tcb);
  const u32 resume_pc = ctx->read_word(h->tcb + PSX_TCB_RESUME_PC);
  if (resume_pc == PSX_EXCEPTION_SENTINEL) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXCEPTION_SENTINEL, h->tcb, "thread_fiber_entry dispatch");
    trap_crash(msg);
  }
  psx_restore_context_from_tcb(ctx, h->tcb);
  g_pc0_reason = 0;
  // A resume pc of 0 runs nothing and falls straight through to the end of the chain.
  if (resume_pc != 0) psx_dispatch(ctx, resume_pc);
  event(psx_get_in_exception() ? PSX_THREAD_EV_CHAIN_END_IN_EXCEPTION : PSX_THREAD_EV_CHAIN_END, ctx, h->tcb,
        g_pc0_reason, ctx->pc);
  event(PSX_THREAD_EV_FIBER_CHAIN_END, ctx, h->tcb, 0, 0);
  // Must be set before switching away, since this fiber is not meant to run again; the next switch
  // to its TCB reads the mark and replaces it.
  h->finished = 1;
  if (h->return_fiber) {
    if (psx_tcb_valid(ctx, h->return_tcb)) {
      psx_sched_set_current_tcb(ctx, h->return_tcb);
      psx_restore_context_from_tcb(ctx, h->return_tcb);
    }
    event(PSX_THREAD_EV_SWITCH_BACK, ctx, h->tcb, h->return_tcb, 0);
    psx_fiber_switch(h->return_fiber);
  }
  trap_crash("BIOS thread fiber returned with no scheduler target");
}
