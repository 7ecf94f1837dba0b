// Cost of the slice decision that every compiled block asks for while precise
// slicing is on, when no interrupt is pending and no event falls inside the
// block (the common case: the block then runs compiled).
// Target: under one guest cycle at 33.8688 MHz (29.5 ns) per call.
#include <benchmark/benchmark.h>

#include "blank_rom.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/precise_slice_hooks.h"

namespace {

void BM_SliceDecisionNoEvent(benchmark::State& state) {
  static bool booted = [] {
    psx_ram_reset_size_request();
    bench_memory_init_blank_rom("bench_precise_slice_bios.bin");
    psx_cycles_reset_for_boot();
    return true;
  }();
  (void)booted;
  CPUState ctx{};
  ctx.cop0[PSX_COP0_SR] = 0x401;
  i_stat = 0;
  i_mask = 0;
  g_psx_precise_slice = 1;
  u32 sliced = 0;
  for (auto _ : state) {
    sliced += psx_slice_block_impl(&ctx, 0x80050000u, 40, 0);
    benchmark::DoNotOptimize(sliced);
  }
  g_psx_precise_slice = 0;
  if (sliced != 0) state.SkipWithError("a block was sliced");
}
BENCHMARK(BM_SliceDecisionNoEvent);

}  // namespace
