// Frame blend and flash guard at presentation sizes. Both run inside every
// present, so the goal is under a twentieth of an NTSC frame (0.83 ms) per
// call at 1280 x 960. The flash-guard case limits on every call: pictures
// alternate between two levels with limit 1, so the hold never runs out and
// the shown picture never catches up.
#include <benchmark/benchmark.h>

#include <vector>

#include "frontend/picture_filters.h"

namespace {

std::vector<u32> picture(int w, int h, u32 seed) {
  std::vector<u32> p(static_cast<size_t>(w) * h);
  u32 x = seed;
  for (auto& v : p) {
    x = x * 1664525u + 1013904223u;
    v = x;
  }
  return p;
}

void BM_FrameBlend(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  RiravuFrameBlend* s = riravu_frame_blend_create();
  std::vector<u32> a = picture(w, h, 1), b = picture(w, h, 2);
  riravu_frame_blend_apply(s, a.data(), w, h, static_cast<u64>(w) * 4);
  bool flip = false;
  for (auto _ : state) {
    std::vector<u32>& p = flip ? a : b;
    benchmark::DoNotOptimize(riravu_frame_blend_apply(s, p.data(), w, h, static_cast<u64>(w) * 4));
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * w * h);
  riravu_frame_blend_destroy(s);
}

void BM_FlashGuardLimiting(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  RiravuFlashGuard* g = riravu_flash_guard_create();
  riravu_flash_guard_set_limit(g, 1);
  std::vector<u32> black(static_cast<size_t>(w) * h, 0xFF000000u);
  std::vector<u32> levels[2] = {std::vector<u32>(black.size(), 0xFFFFFFFFu),
                                std::vector<u32>(black.size(), 0xFF808080u)};
  riravu_flash_guard_apply(g, black.data(), w, h, static_cast<u64>(w) * 4);
  int i = 0;
  s64 limited = 0;
  std::vector<u32> work(black.size());
  for (auto _ : state) {
    // The guard works in place: every call starts from the untouched level.
    state.PauseTiming();
    work = levels[i];
    state.ResumeTiming();
    limited += riravu_flash_guard_apply(g, work.data(), w, h, static_cast<u64>(w) * 4);
    i ^= 1;
  }
  state.counters["limited_fraction"] =
      static_cast<double>(limited) / static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations() * w * h);
  riravu_flash_guard_destroy(g);
}

BENCHMARK(BM_FrameBlend)->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlashGuardLimiting)->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond);

}  // namespace
