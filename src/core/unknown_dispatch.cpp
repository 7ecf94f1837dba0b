// Unknown dispatch: ends the chain for address 0 and the kernel's idle key,
// unwinds a handler that returned to the exception sentinel, and otherwise
// stops the machine (or, with fail-fast switched off, ends the chain).
#include "core/unknown_dispatch.h"
#include <cstdio>
#include <cstdlib>
#include "core/cpu_state.h"
#include "core/fatal_halt.h"
#include "core/interrupts.h"
#include "core/syscall.h"

// Key of a kernel address the BIOS dispatches with nothing to run there.
static constexpr u32 kSilentKey = 0xE10;
static constexpr u32 kPc0UnknownDispatch = 4;

static int fail_fast_enabled() {
  static int s_cached = -1;
  if (s_cached < 0) {
    const char* v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    s_cached = (v == nullptr || v[0] != '0') ? 1 : 0;
  }
  return s_cached;
}

void psx_unknown_dispatch(CPUState* ctx, u32 address, u32 key) {
  if (address == PSX_EXCEPTION_SENTINEL && psx_get_in_exception()) {
    ctx->pc = 0;
    psx_exception_longjmp();
  }
  if (address == 0) {
    g_pc0_reason = kPc0UnknownDispatch;
    ctx->pc = 0;
    return;
  }
  if (key == kSilentKey) {
    ctx->pc = 0;
    return;
  }
  if (fail_fast_enabled()) {
    // The report's buffer is 256 bytes: a longer text is cut.
    static const char kTail[] =
        " \xE2\x80\x94 see psx_last_run_report.json\n(riravuiler discovery gap: if addr is BIOS ROM, seed it "
        "\xE2\x80\x94 riravuiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
        "instead)\n";
    char msg[256];
    int len = std::snprintf(msg, sizeof msg, "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X",
                            address, key, ctx->r[31], ctx->r[4], ctx->r[5]);
    if (len < 0) len = 0;
    for (size_t i = 0; kTail[i] != '\0' && static_cast<size_t>(len) + 1 < sizeof msg; ++i) msg[len++] = kTail[i];
    msg[len] = '\0';
    trap_crash(msg);
  }
  g_pc0_reason = kPc0UnknownDispatch;
  ctx->pc = 0;
}
