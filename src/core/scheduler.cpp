// The scheduler services that interrupt delivery calls. Threads are switched
// by the HLE path only here: no host fiber exists yet, so the current fiber is
// always the main line and every escape unwinds the one stack.
#include "core/scheduler.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "debug/debug_server_hooks.h"

PsxSchedEscape g_sched_escape;
jmp_buf g_scheduler_jmpbuf;

namespace {
u8 s_top_level_resume;
u32 s_hle_default = 1;
int s_hle_effective = -1;  // -1 = not yet decided
PsxFiber* s_current_fiber;
// Thread event reported when a context is saved into a TCB.
constexpr u32 kThreadEventContextSaved = 1;
}  // namespace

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

void psx_sched_save_context(CPUState* ctx, u32 tcb, u32 resume_pc) {
  if (resume_pc == PSX_EXCEPTION_SENTINEL) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXCEPTION_SENTINEL, tcb, "save_context_to_tcb");
    trap_crash(msg);
  }
  for (u32 i = 1; i < 32; i++) {
    if (i == 26) continue;  // k0 belongs to the kernel's exception path
    ctx->write_word(tcb + PSX_TCB_REGS + 4 * i, ctx->r[i]);
  }
  const u32 sr = ctx->cop0[12];
  ctx->write_word(tcb + PSX_TCB_RESUME_PC, resume_pc);
  ctx->write_word(tcb + PSX_TCB_HI, ctx->hi);
  ctx->write_word(tcb + PSX_TCB_LO, ctx->lo);
  ctx->write_word(tcb + PSX_TCB_SR, (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu));
  ctx->write_word(tcb + PSX_TCB_CAUSE, ctx->cop0[13]);
  debug_server_log_thread_event(kThreadEventContextSaved, ctx, tcb, 0, resume_pc);
}

PsxFiber* psx_fiber_current(void) { return s_current_fiber; }

void psx_fiber_switch(PsxFiber* fiber) {
  if (!fiber || fiber == s_current_fiber) return;
  // No fiber can exist before the fiber mode is built, so a foreign one is a
  // corrupted pointer: stop rather than jump into it.
  trap_crash("psx_fiber_switch: unknown fiber");
}
