// System calls of generated code: the two critical-section calls are done on
// the host, other numbers raise the system-call exception in the guest.
// ChangeThread is refused here (the thread returns through its current TCB),
// which is what a switch to an unusable thread does.
#include "core/syscall.h"
#include <cstdio>
#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "core/scheduler.h"

u32 g_pc0_reason = 0;

namespace {

constexpr u32 kEnterCritical = 1;
constexpr u32 kExitCritical = 2;
constexpr u32 kChangeThread = 3;
constexpr u32 kPc0CriticalSection = 3;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kVectorRom = 0xBFC00180;
constexpr u32 kVectorRam = 0x80000080;

// Returns through the current TCB: its registers, popped SR and resume pc.
u32 return_through_current_tcb(CPUState* ctx, u32 sr0) {
  const u32 tcb = ctx->read_word(PSX_KERNEL_CURRENT_TCB_PTR) != 0 ? psx_sched_current_tcb(ctx) : 0;
  if (tcb != 0) {
    for (u32 i = 1; i < 32; ++i) ctx->r[i] = ctx->read_word(tcb + PSX_TCB_REGS + 4 * i);
    ctx->hi = ctx->read_word(tcb + PSX_TCB_HI);
    ctx->lo = ctx->read_word(tcb + PSX_TCB_LO);
    const u32 v = ctx->read_word(tcb + PSX_TCB_SR);
    ctx->cop0[PSX_COP0_SR] = (v & ~0x3Fu) | ((v >> 2) & 0xF);
    ctx->pc = ctx->read_word(tcb + PSX_TCB_RESUME_PC);
    if (psx_get_in_exception()) {
      g_exc_escape_reason = PSX_EXC_ESCAPE_RETURN_FROM_EXCEPTION;
      g_rfe_escape_pending = 0;
      psx_exception_longjmp();
    }
    return 1;
  }
  ctx->cop0[PSX_COP0_SR] = (sr0 & ~0xFu) | ((sr0 >> 2) & 0xF);
  ctx->pc = ctx->cop0[PSX_COP0_EPC];
  return 1;
}

}  // namespace

u32 psx_syscall(CPUState* ctx, u32) {
  const u32 a0 = ctx->r[4];
  const u32 sr0 = ctx->cop0[PSX_COP0_SR];
  switch (a0) {
    case kEnterCritical:
      ctx->cop0[PSX_COP0_SR] = sr0 & ~1u;
      ctx->r[2] = sr0 & 1;
      g_pc0_reason = kPc0CriticalSection;
      ctx->pc = 0;
      return 0;
    case kExitCritical:
      ctx->cop0[PSX_COP0_SR] = sr0 | 0x401;
      g_pc0_reason = kPc0CriticalSection;
      ctx->pc = 0;
      return 0;
    case kChangeThread:
      return return_through_current_tcb(ctx, sr0);
    default:
      break;
  }
  if (ctx->read_word(kVectorRam) == 0) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", a0, ctx->pc);
    trap_crash(msg);
  }
  ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20;
  ctx->cop0[PSX_COP0_EPC] = ctx->pc;
  ctx->cop0[PSX_COP0_SR] = (sr0 & ~0x3Fu) | ((sr0 << 2) & 0x3C);
  psx_dispatch(ctx, (sr0 & kSrBev) ? kVectorRom : kVectorRam);
  return 1;
}
