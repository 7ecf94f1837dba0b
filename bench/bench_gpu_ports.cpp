// GPU port throughput: GP0 words as DMA delivers them, one call per word.
// Covers the CPU-to-VRAM stream (a full 320 x 240 upload), the read-back
// through GPUREAD, and packet gathering plus decode of small primitives with
// the software renderer behind the facade.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"

namespace {

void setup() {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  for (u32 w : {0xE3000000u, 0xE4000000u | 319 | 239 << 10, 0xE5000000u}) gpu_write_gp0(w);
}

void BM_CpuToVramUpload320x240(benchmark::State& state) {
  setup();
  std::vector<u32> words(320 * 240 / 2);
  for (size_t i = 0; i < words.size(); i++) words[i] = static_cast<u32>(i * 0x00010003u);
  for (auto _ : state) {
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(320 | 240 << 16);
    for (u32 w : words) gpu_write_gp0(w);
  }
  state.SetItemsProcessed(state.iterations() * 320 * 240);  // pixels
}
BENCHMARK(BM_CpuToVramUpload320x240);

void BM_VramToCpuRead320x240(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(320 | 240 << 16);
    u32 acc = 0;
    for (int i = 0; i < 320 * 240 / 2; i++) acc ^= gpu_read_gpuread();
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 320 * 240);  // pixels
}
BENCHMARK(BM_VramToCpuRead320x240);

// 1000 small Gouraud triangles (shaded, 6 words each) per iteration.
void BM_Gp0GouraudTrianglePackets(benchmark::State& state) {
  setup();
  std::vector<u32> words;
  for (int i = 0; i < 1000; i++) {
    const u32 x = static_cast<u32>(i * 7 % 300), y = static_cast<u32>(i * 13 % 220);
    words.insert(words.end(), {0x300000F8u, x | y << 16, 0x0000F800u, (x + 12) | y << 16, 0x00F80000u,
                               x | (y + 12) << 16});
  }
  for (auto _ : state)
    for (u32 w : words) gpu_write_gp0(w);
  state.SetItemsProcessed(state.iterations() * 1000);  // triangles
}
BENCHMARK(BM_Gp0GouraudTrianglePackets);

}  // namespace
