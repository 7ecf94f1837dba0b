// The guest-state checkpoint of a render pass without a renderer: taking it
// and rolling back, at 2 MiB and 8 MiB of RAM, alone and with the verifier's
// two whole-state hashes. Goals at 2 MiB: the checkpoint and rollback within
// a twentieth of an NTSC frame (0.83 ms); the two hashes within a tenth
// (1.67 ms).
#include <benchmark/benchmark.h>

#include "blank_rom.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "geometry/render_pass_checkpoint.h"

namespace {

CPUState g_ctx;

void boot(bool eight_mib) {
  bench_power_on_machine(&g_ctx, "bench_render_pass_checkpoint_bios.bin");
  psx_mod_set_main_ram_8mb(eight_mib ? 1 : 0);
  psx_ram_apply_size_request();
  u8* ram = memory_get_ram_ptr();
  for (u32 i = 0; i < memory_get_ram_bytes(); ++i) ram[i] = static_cast<u8>(i * 2654435761u >> 13);
}

// range(0): 8 MiB when 1; range(1): the verifier's hashes when 1.
void BM_CheckpointAndRollback(benchmark::State& state) {
  boot(state.range(0) != 0);
  const bool verify = state.range(1) != 0;
  const char* reason = nullptr;
  for (auto _ : state) {
    if (!render_pass_checkpoint_take(&g_ctx, &reason)) {
      state.SkipWithError(reason ? reason : "checkpoint");
      break;
    }
    if (verify) benchmark::DoNotOptimize(render_pass_state_hash(&g_ctx));
    memory_get_ram_ptr()[0x1000] ^= 1;  // what a pass would have written
    render_pass_checkpoint_restore(&g_ctx);
    if (verify) benchmark::DoNotOptimize(render_pass_state_hash(&g_ctx));
  }
  psx_mod_set_main_ram_8mb(0);
  psx_ram_apply_size_request();
}
BENCHMARK(BM_CheckpointAndRollback)
    ->ArgNames({"8mib", "verify"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The verifier's two hashes alone at 2 MiB.
void BM_VerifierHashes(benchmark::State& state) {
  boot(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_pass_state_hash(&g_ctx));
    benchmark::DoNotOptimize(render_pass_state_hash(&g_ctx));
  }
}
BENCHMARK(BM_VerifierHashes)->Unit(benchmark::kMicrosecond);

}  // namespace
