// The inverted main loop: start-up calls psx_scheduler_run and the guest runs
// inside it. Thread switches, state restores, quit and lobby requests reach
// the loop by long-jumping to its escape point with a code in g_sched_escape.
#include "core/scheduler.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/guest_threads.h"
#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "state/netplay_hooks.h"

PsxSchedEscape g_sched_escape;
jmp_buf g_scheduler_jmpbuf;
PsxSchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
u64 g_sched_escape_seq = 0;
PsxThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
u64 g_thread_ctx_ring_seq = 0;

namespace {

u8 s_running;            // 1 while psx_scheduler_run runs
u8 s_host_armed;         // a host arms the escape buffer itself
u32 s_switch_back_tcb;   // thread to return to when the current chain ends
u32 s_lobby_request;
u8 s_top_level_resume;
u32 s_hle_default = 1;
int s_hle_effective = -1;  // -1 = not yet decided

constexpr u32 kEscapeKindThreadSwitch = 1;
constexpr u8 kCtxSave = 0;
constexpr u8 kCtxRestore = 1;

void thread_ctx_record(u8 kind, CPUState* ctx, u32 tcb, u32 resume_pc) {
  PsxThreadCtxRecord& r = g_thread_ctx_ring[g_thread_ctx_ring_seq & (PSX_SCHED_RING_SIZE - 1)];
  r.seq = static_cast<u32>(g_thread_ctx_ring_seq);
  r.frame = static_cast<u32>(s_frame_count);
  r.kind = kind;
  r.tcb = tcb;
  r.resume_pc = resume_pc;
  r.r29 = ctx->r[29];
  r.r31 = ctx->r[31];
  r.sr = ctx->cop0[PSX_COP0_SR];
  r.epc = ctx->cop0[PSX_COP0_EPC];
  ++g_thread_ctx_ring_seq;
}

[[noreturn]] void sentinel_in_tcb(u32 tcb, const char* where) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                PSX_EXCEPTION_SENTINEL, tcb, where);
  trap_crash(msg);
}

// Undoes what the host frames abandoned by a long jump to the loop left set.
void reset_after_escape() {
  psx_snapshot_host_call_reset();
  overlay_loader_shadow_scheduler_escape_fixup();
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  psx_in_device_service = 0;
  // No generated function is live below the loop.
  const PsxCycEscapeMark outermost{0, nullptr};
  psx_cyc_escape_recover(&outermost);
  g_call_unit_depth = 0;
}

}  // namespace

int psx_scheduler_running(void) { return s_running; }
void psx_scheduler_host_armed(int armed) { s_host_armed = armed ? 1 : 0; }

void psx_sched_escape_ring_append(u32 tcb_a, u32 tcb_b, CPUState* ctx) {
  PsxSchedEscapeRecord& r = g_sched_escape_ring[g_sched_escape_seq & (PSX_SCHED_RING_SIZE - 1)];
  r.seq = static_cast<u32>(g_sched_escape_seq);
  r.frame = static_cast<u32>(s_frame_count);
  r.kind = kEscapeKindThreadSwitch;
  r.tcb_a = tcb_a;
  r.tcb_b = tcb_b;
  r.zero = 0;
  r.pc = ctx->pc;
  r.r31 = ctx->r[31];
  r.r29 = ctx->r[29];
  ++g_sched_escape_seq;
}

u32 psx_sched_switch_back_tcb(void) { return s_switch_back_tcb; }
void psx_sched_set_switch_back(u32 tcb) { s_switch_back_tcb = tcb; }

void psx_scheduler_run(CPUState* ctx) {
  s_running = 1;
  g_sched_escape.code = PSX_SCHED_ESCAPE_NONE;
  for (;;) {
    // Escape point. Guest code, the interrupt check and the system calls
    // long-jump here; the frames they abandon hold no objects with
    // destructors (generated code and the dispatcher are plain C-shaped
    // functions), and this frame keeps nothing in locals across the jump:
    // ctx never changes and all state lives in statics.
    if (setjmp(g_scheduler_jmpbuf) != 0) reset_after_escape();

    const u32 code = g_sched_escape.code;
    if (code == PSX_SCHED_ESCAPE_QUIT || code == PSX_SCHED_ESCAPE_LOBBY) {
      s_running = 0;
      return;
    }
    if (code == PSX_SCHED_ESCAPE_FATAL) {
      s_running = 0;
      trap_crash("scheduler: structured FATAL escape");
    }
    u32 pc;
    if (code == PSX_SCHED_ESCAPE_RESUME_AT && g_sched_escape.resume_pc != 0) {
      pc = g_sched_escape.resume_pc;
      ctx->pc = pc;
      g_sched_escape.code = PSX_SCHED_ESCAPE_NONE;
      psx_irq_arm_compiled_resume_pc(pc);
    } else {
      pc = ctx->pc;
      const u32 tcb = psx_sched_current_tcb(ctx);
      if (psx_tcb_valid(ctx, tcb)) {
        pc = psx_restore_context_from_tcb(ctx, tcb);
        if (!psx_is_dispatchable(pc)) {
          char msg[128];
          std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
          trap_crash(msg);
        }
      }
      ctx->pc = pc;
      g_sched_escape.code = PSX_SCHED_ESCAPE_NONE;
    }
    psx_dispatch(ctx, pc);

    // The chain ended with pc = 0: go back to a thread that switched away
    // from itself, else the guest has quit.
    const u32 back = s_switch_back_tcb;
    const u32 current = psx_sched_current_tcb(ctx);
    if (psx_tcb_valid(ctx, back) && back != current) {
      s_switch_back_tcb = 0;
      psx_sched_set_current_tcb(ctx, back);
      g_sched_escape.code = PSX_SCHED_ESCAPE_THREAD_SWITCH;
      psx_sched_escape_ring_append(psx_sched_current_tcb(ctx), back, ctx);
      continue;
    }
    u32 recovered = 0;
    if (psx_netplay_rb_recover_null_pc(ctx, &recovered) && recovered != 0) {
      g_sched_escape.resume_pc = recovered;
      g_sched_escape.code = PSX_SCHED_ESCAPE_RESUME_AT;
      continue;
    }
    g_sched_escape.code = PSX_SCHED_ESCAPE_QUIT;
    s_running = 0;
    return;
  }
}

void psx_scheduler_resume_at(u32 pc) {
  if (!psx_is_dispatchable(pc)) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
    trap_crash(msg);
  }
  if (!s_running) trap_crash("savestate restore: scheduler not running");
  s_top_level_resume = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  psx_sched_raise_escape(PSX_SCHED_ESCAPE_RESUME_AT, 0, pc, "savestate restore");
}

void psx_request_return_to_lobby(void) {
  s_lobby_request = 1;
  // Outside the loop the request waits for whoever starts it next.
  if (!s_running) return;
  psx_sched_raise_escape(PSX_SCHED_ESCAPE_LOBBY, 0, 0, "return to lobby");
}

void psx_sched_raise_escape(u32 code, u32 target_tcb, u32 resume_pc, const char* who) {
  // Without a running loop the escape buffer is not armed: jumping to it
  // would land in a frame that has returned.
  if (!s_running && !s_host_armed) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "%s: scheduler not running", who ? who : "scheduler escape");
    trap_crash(msg);
  }
  g_sched_escape.code = code;
  g_sched_escape.target_tcb = target_tcb;
  g_sched_escape.resume_pc = resume_pc;
  std::longjmp(g_scheduler_jmpbuf, 1);
}

u32 psx_return_to_lobby_requested(void) { return s_lobby_request; }
void psx_clear_return_to_lobby(void) { s_lobby_request = 0; }

int psx_scheduler_top_level_resume_active(void) { return s_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { s_top_level_resume = 0; }

void psx_hle_scheduler_set_default(int flag) { s_hle_default = flag != 0; }

int psx_hle_scheduler_enabled(void) {
  if (s_hle_effective < 0) {
    const char* v = std::getenv("PSX_HLE_SCHEDULER");
    if (v && v[0]) {
      s_hle_effective = v[0] != '0';
    } else {
      s_hle_effective = s_hle_default ? 1 : 0;
    }
  }
  return s_hle_effective;
}

int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

u32 psx_sched_current_tcb(CPUState* ctx) {
  const u32 ptr = ctx->read_word(PSX_KERNEL_CURRENT_TCB_PTR);
  return ptr ? ctx->read_word(ptr) : 0;
}

void psx_sched_set_current_tcb(CPUState* ctx, u32 tcb) {
  const u32 ptr = ctx->read_word(PSX_KERNEL_CURRENT_TCB_PTR);
  if (ptr) ctx->write_word(ptr, tcb);
}

int psx_tcb_valid(CPUState* ctx, u32 tcb) {
  const u32 array = ctx->read_word(PSX_KERNEL_TCB_ARRAY);
  const u32 size = ctx->read_word(PSX_KERNEL_TCB_ARRAY_SIZE);
  if (array == 0 || size == 0) return 0;
  const u32 off = tcb - array;
  return off < size && off % PSX_TCB_BYTES == 0;
}

u32 psx_tcb_state(CPUState* ctx, u32 tcb) { return psx_tcb_valid(ctx, tcb) ? ctx->read_word(tcb) : 0; }

void psx_save_context_to_tcb(CPUState* ctx, u32 tcb, u32 resume_pc) {
  if (resume_pc == PSX_EXCEPTION_SENTINEL) sentinel_in_tcb(tcb, "save_context_to_tcb");
  for (u32 i = 1; i < 32; i++) {
    if (i == 26) continue;  // k0 belongs to the kernel's exception path
    ctx->write_word(tcb + PSX_TCB_REGS + 4 * i, ctx->r[i]);
  }
  const u32 sr = ctx->cop0[PSX_COP0_SR];
  ctx->write_word(tcb + PSX_TCB_RESUME_PC, resume_pc);
  ctx->write_word(tcb + PSX_TCB_HI, ctx->hi);
  ctx->write_word(tcb + PSX_TCB_LO, ctx->lo);
  // SR is stored pushed, as an exception entry leaves it.
  ctx->write_word(tcb + PSX_TCB_SR, psx_sr_push(sr));
  ctx->write_word(tcb + PSX_TCB_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
  thread_ctx_record(kCtxSave, ctx, tcb, resume_pc);
  debug_server_log_thread_event(PSX_THREAD_EV_SAVED, ctx, tcb, 0, resume_pc);
}

void psx_sched_save_context(CPUState* ctx, u32 tcb, u32 resume_pc) { psx_save_context_to_tcb(ctx, tcb, resume_pc); }

u32 psx_restore_context_from_tcb(CPUState* ctx, u32 tcb) {
  for (u32 i = 1; i < 32; i++) {
    if (i == 26) continue;
    ctx->r[i] = ctx->read_word(tcb + PSX_TCB_REGS + 4 * i);
  }
  ctx->hi = ctx->read_word(tcb + PSX_TCB_HI);
  ctx->lo = ctx->read_word(tcb + PSX_TCB_LO);
  // Popped as a return from exception does; bits 4 and 5 end up 0.
  const u32 v = ctx->read_word(tcb + PSX_TCB_SR);
  ctx->cop0[PSX_COP0_SR] = psx_sr_pop(v);
  ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(tcb + PSX_TCB_CAUSE);
  psx_irq_refresh_cause_ip2();
  const u32 resume_pc = ctx->read_word(tcb + PSX_TCB_RESUME_PC);
  ctx->r[26] = resume_pc;
  if (resume_pc == PSX_EXCEPTION_SENTINEL) sentinel_in_tcb(tcb, "restore_context_from_tcb");
  thread_ctx_record(kCtxRestore, ctx, tcb, resume_pc);
  debug_server_log_thread_event(PSX_THREAD_EV_RESTORED, ctx, tcb, 0, resume_pc);
  return resume_pc;
}
