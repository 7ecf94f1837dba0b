// Cost of the hottest guest paths: a batched cycle charge and word loads and
// stores through the memory bus to RAM, the scratchpad and an I/O register.
// Targets: the charge and the RAM load stay a few instructions with no call
// on the fast path (a few ns per call).
#include <benchmark/benchmark.h>

#include "blank_rom.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/memory.h"

namespace {

void boot_once() {
  static bool booted = [] {
    psx_ram_reset_size_request();
    bench_memory_init_blank_rom("bench_guest_memory_bios.bin");
    psx_cycles_reset_for_boot();
    return true;
  }();
  (void)booted;
}

void BM_CycleChargeBatched(benchmark::State& state) {
  boot_once();
  for (auto _ : state) psx_cyc_charge(1);
  benchmark::DoNotOptimize(psx_get_cycle_count());
}
BENCHMARK(BM_CycleChargeBatched);

void BM_CycleChargeDeferred(benchmark::State& state) {
  boot_once();
  g_psx_cyc_bb_defer = 1;
  for (auto _ : state) psx_cyc_charge(1);
  g_psx_cyc_bb_defer = 0;
  psx_cyc_batch_flush();
}
BENCHMARK(BM_CycleChargeDeferred);

void BM_ReadWord(benchmark::State& state, u32 base, u32 span) {
  boot_once();
  u32 off = 0;
  u32 sum = 0;
  for (auto _ : state) {
    sum += psx_read_word(base + off);
    off = (off + 4) & (span - 1);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK_CAPTURE(BM_ReadWord, ram, 0x80010000u, 0x1000u);
BENCHMARK_CAPTURE(BM_ReadWord, scratchpad, 0x1F800000u, 0x400u);
BENCHMARK_CAPTURE(BM_ReadWord, io_memory_control, 0x1F801000u, 0x20u);

void BM_WriteWord(benchmark::State& state, u32 base, u32 span) {
  boot_once();
  u32 off = 0;
  u32 v = 0;
  for (auto _ : state) {
    psx_write_word(base + off, ++v);
    off = (off + 4) & (span - 1);
  }
}
BENCHMARK_CAPTURE(BM_WriteWord, ram, 0x80010000u, 0x1000u);
BENCHMARK_CAPTURE(BM_WriteWord, scratchpad, 0x1F800000u, 0x400u);
BENCHMARK_CAPTURE(BM_WriteWord, io_memory_control, 0x1F801000u, 0x20u);

}  // namespace
