// Trap reports of generated code. None returns: the message goes to
// psx_crash.txt and the machine stops.
#include "core/traps.h"
#include <cstdio>
#include <cstring>
#include "core/cpu_state.h"
#include "core/fatal_halt.h"

// Guest table the address-error report dumps (the game's callback table).
static constexpr u32 kAdelTableAddr = 0x800DFEE0;
static constexpr u32 kAdelTableWords = 11;
static constexpr u32 kAdelMaskAddr = 0x800DFF0C;

void psx_break(CPUState*, u32 code, u32 pc) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
  trap_crash(msg);
}

void psx_arith_overflow(CPUState* ctx) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", ctx->pc);
  trap_crash(msg);
}

void psx_unaligned_access(CPUState* ctx, u32 address, u32 pc) {
  char msg[1024];
  // The first report already halts the machine, so it is always hit 1.
  size_t n = static_cast<size_t>(std::snprintf(
      msg, sizeof msg,
      "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback table at 0x800DFEE0:",
      address, pc, ctx->r[31], ctx->r[2], ctx->r[4], ctx->r[25], 1));
  for (u32 i = 0; i < kAdelTableWords && n < sizeof msg; ++i) {
    n += static_cast<size_t>(
        std::snprintf(msg + n, sizeof msg - n, " [%u]=0x%08X", i, ctx->read_word(kAdelTableAddr + 4 * i)));
  }
  if (n < sizeof msg) {
    std::snprintf(msg + n, sizeof msg - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  ctx->read_word(kAdelMaskAddr), ctx->r[16], ctx->r[17], ctx->r[18]);
  }
  trap_crash(msg);
}
