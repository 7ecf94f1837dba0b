// Cost of replaying a data shard: verifying 1 KiB of recorded input bytes
// against RAM and applying 1 KiB of output bytes and the result registers
// (a shard of 0 cycles, so no interrupt checks run).
// Target: less host time than the console spends in 1,000 cycles (29.5 us),
// so memoising a function of that size pays.
#include <benchmark/benchmark.h>

#include "blank_rom.h"
#include "core/bus.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "dyncode/data_shards.h"

namespace {

constexpr u32 kKey = 0x80040000u;
constexpr u32 kInput = 0x80050000u;
constexpr u32 kOutput = 0x80060000u;
constexpr u32 kBytes = 1024;

CPUState s_ctx{};

void boot_once() {
  static bool booted = [] {
    psx_ram_reset_size_request();
    bench_memory_init_blank_rom("bench_data_shards_bios.bin");
    psx_cycles_reset_for_boot();
    return true;
  }();
  (void)booted;
}

// Records one call that reads kBytes and writes kBytes through the bus.
bool record_shard() {
  ds_reset();
  ds_set_enabled(1);
  s_ctx.r[29] = 0x801FFF00u;
  s_ctx.r[31] = 0x80010000u;
  s_ctx.r[4] = kInput;
  s_ctx.r[5] = kOutput;
  for (u32 i = 0; i < kBytes; i += 4) psx_host_write_word(kInput + i, i * 0x01010101u);
  if (psx_datashard_enter(&s_ctx, kKey) != 0) return false;
  for (u32 i = 0; i < kBytes; i += 4) psx_write_word(kOutput + i, psx_read_word(kInput + i) + 1);
  psx_datashard_ret(&s_ctx);
  const DataShard* s = ds_bucket_head(kKey);
  return s && s->input_byte_count == kBytes && s->output_byte_count == kBytes && s->cycles == 0;
}

void BM_ShardVerifyApply1KiB(benchmark::State& state) {
  boot_once();
  if (!record_shard()) {
    state.SkipWithError("the shard was not recorded");
    return;
  }
  for (auto _ : state) {
    const u32 replayed = psx_datashard_enter(&s_ctx, kKey);
    benchmark::DoNotOptimize(replayed);
    if (!replayed) {
      state.SkipWithError("not replayed");
      break;
    }
  }
  ds_reset();
}
BENCHMARK(BM_ShardVerifyApply1KiB)->Unit(benchmark::kNanosecond);

}  // namespace
