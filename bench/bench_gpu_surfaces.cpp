// A fixed GP0 frame (a fill, an upload and a few hundred shaded and textured
// primitives) drawn with the scaled surface at s = 1, 2 and 4 and one wide
// surface active; the counter frame_ratio is the time per frame over the
// console's 1/60 s (goal at s = 4: below 0.25). Also the GPU state section's
// write, read and hash, which run at every render-pass checkpoint.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_core.h"
#include "gpu/gpu_state_section.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"

namespace {

std::vector<u32> frame_words() {
  std::vector<u32> w = {0xE3000000u, 0xE403BD3Fu, 0xE5000000u, 0xE1000108u};
  w.insert(w.end(), {0x02102030u, 0x00000000u, 0x00F00140u});  // clear 320 x 240
  w.insert(w.end(), {0xA0000000u, 0x00000200u, 0x00400040u});  // 64 x 64 texture at (512, 0)
  for (u32 i = 0; i < 64 * 64 / 2; ++i) w.push_back(0x7C1F03E0u ^ (i * 0x00210421u));
  u32 seed = 7;
  auto rnd = [&seed](u32 n) { return seed = seed * 1103515245u + 12345u, (seed >> 16) % n; };
  for (int i = 0; i < 150; ++i) {  // Gouraud triangles
    const u32 x = rnd(280), y = rnd(200);
    w.insert(w.end(), {0x30000000u | rnd(0xFFFFFF), (y << 16) | x, rnd(0xFFFFFF), ((y + 30) << 16) | (x + 5),
                       rnd(0xFFFFFF), ((y + 10) << 16) | (x + 40)});
  }
  for (int i = 0; i < 150; ++i) {  // textured quads
    const u32 x = rnd(280), y = rnd(200);
    w.insert(w.end(), {0x2C808080u, (y << 16) | x, 0x00000000u, (y << 16) | (x + 32), 0x01080020u,
                       ((y + 32) << 16) | x, 0x00002000u, ((y + 32) << 16) | (x + 32), 0x00002020u});
  }
  for (int i = 0; i < 50; ++i) {  // sprites
    const u32 x = rnd(300), y = rnd(220);
    w.insert(w.end(), {0x75808080u, (y << 16) | x, 0x00000000u});
  }
  return w;
}

void BM_GpuFrameScaled(benchmark::State& state) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  sw_renderer_set_scale(static_cast<int>(state.range(0)));
  sw_wide_configure(424, 52);
  sw_wide_set_target(0);
  const std::vector<u32> words = frame_words();
  for (auto _ : state)
    for (u32 v : words) gpu_write_gp0(v);
  state.counters["frame_ratio"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  sw_wide_configure(0, 0);
  sw_renderer_set_scale(1);
}
BENCHMARK(BM_GpuFrameScaled)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_GpuSectionWriteReadHash(benchmark::State& state) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  u8 buf[GPU_SNAPSHOT_BYTES];
  for (auto _ : state) {
    gpu_snapshot_write(buf);
    gpu_snapshot_read(buf, sizeof buf);
    benchmark::DoNotOptimize(gpu_pass_state_hash());
  }
}
BENCHMARK(BM_GpuSectionWriteReadHash);

}  // namespace
