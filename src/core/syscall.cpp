// System calls of generated code: the critical sections and ChangeThread are
// carried out on the host; other numbers raise the system-call exception in
// the guest, whose handler runs nested inside this call.
#include "core/syscall.h"
#include <cstdio>
#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/fatal_halt.h"
#include "core/guest_threads.h"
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
      return psx_sched_change_thread(ctx, sr0);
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
  ctx->cop0[PSX_COP0_SR] = psx_sr_push(sr0);
  psx_dispatch(ctx, (sr0 & kSrBev) ? kVectorRom : kVectorRam);
  return 1;
}
