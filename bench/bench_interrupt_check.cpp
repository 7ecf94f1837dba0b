// The interrupt check runs at the end of every generated block, so its two
// common outcomes must cost a few nanoseconds: nothing pending (the idle path)
// and a pending interrupt that SR keeps masked (the fast refusal).
// Target: both well under 20 ns per call on a desktop core.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/root_counters.h"

namespace {

constexpr u32 kResumePc = 0xBFC02000;

void prepare(CPUState* ctx, u32 sr) {
  psx_cycles_reset_for_boot();
  timers_init();
  interrupts_init();
  std::memset(ctx, 0, sizeof *ctx);
  ctx->pending_load_reg = PSX_LOAD_REG_NONE;
  ctx->cop0[PSX_COP0_SR] = sr;
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  psx_devices_service_to_now();
}

void BM_CheckNothingPending(benchmark::State& state) {
  CPUState ctx;
  prepare(&ctx, 0x00000401);
  i_mask = 0x7FF;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_check_interrupts_at(&ctx, kResumePc));
  }
  state.SetItemsProcessed(state.iterations());
  psx_irq_set_cause_ptr(nullptr);
}
BENCHMARK(BM_CheckNothingPending);

void BM_CheckMaskedPending(benchmark::State& state) {
  CPUState ctx;
  prepare(&ctx, 0x00000001);  // IEc on, IM2 off: the CD-ROM interrupt waits
  i_mask = 1u << PSX_IRQ_CDROM;
  psx_irq_raise(PSX_IRQ_CDROM, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_check_interrupts_at(&ctx, kResumePc));
  }
  state.SetItemsProcessed(state.iterations());
  psx_irq_set_cause_ptr(nullptr);
}
BENCHMARK(BM_CheckMaskedPending);

}  // namespace
