// Cost of the cull-widening checks the interpreter runs per instruction of
// their kind: a site predicate over a full 256-entry list, and the scale hook
// with the margin computed from the widescreen model. Goal: under 15 ns a
// call (twice the console's 33,868,800 cycles per second).
#include <benchmark/benchmark.h>

#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"

namespace {

void BM_CullPredicateFullList(benchmark::State& state) {
  u32 pcs[256];
  for (u32 i = 0; i < 256; i++) pcs[i] = 0x80010000u + 8u * i;
  gpu_ws_set_explicit_cull_sites(nullptr, 0, pcs, 256, nullptr, 0);
  u32 pc = 0x80010000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_ws_is_cull_slti_site(pc));
    pc = 0x80010000u + ((pc + 4u) & 0xFFFu);  // hits and misses in turn
  }
  gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
}
BENCHMARK(BM_CullPredicateFullList);

void BM_CullScaleWithMargin(benchmark::State& state) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  int v = 100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_ws_cull_scale(v, 160));
    v = (v + 7) & 0x3FF;
  }
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_full_2d(0);
}
BENCHMARK(BM_CullScaleWithMargin);

}  // namespace
