// VRAM coherence of the OpenGL renderer on the real driver (Mesa llvmpipe
// under SDL's offscreen driver): uploads from the CPU copy and readback into
// it. Goals: whole-VRAM conversion within 1 ms; whole-VRAM readback at scale
// 1 within a quarter frame (4.2 ms); a 64 x 64 readback 50 times cheaper.
#include <benchmark/benchmark.h>

#include <vector>

#include "gl_bench_session.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_renderer.h"

namespace {

// Upload of a rectangle: conversion, texture upload and upscale reported apart
// (performance-counter ticks per iteration).
void BM_FlushUpload(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0)), w = static_cast<int>(state.range(1)),
            h = static_cast<int>(state.range(2));
  GlBench b(scale, true);
  if (!b.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  u64 before[6], after[6];
  gl_renderer_runtime_diag(before);
  for (auto _ : state) {
    up_add(0, 0, w - 1, h - 1);
    flush_cpu_upload();
    glFinish();
  }
  gl_renderer_runtime_diag(after);
  const double n = static_cast<double>(state.iterations());
  const double us_per_tick = 1e6 / static_cast<double>(SDL_GetPerformanceFrequency());
  state.counters["convert_us"] = (after[3] - before[3]) * us_per_tick / n;
  state.counters["texture_us"] = (after[4] - before[4]) * us_per_tick / n;
  state.counters["upscale_us"] = (after[5] - before[5]) * us_per_tick / n;
}
BENCHMARK(BM_FlushUpload)
    ->Args({1, 1024, 512})
    ->Args({4, 1024, 512})
    ->Args({1, 320, 240})
    ->Args({4, 320, 240})
    ->Unit(benchmark::kMillisecond);

// Readback of a stale box into the CPU copy, the pack included.
void BM_EnsureCpu(benchmark::State& state) {
  const int side_w = static_cast<int>(state.range(0)), side_h = static_cast<int>(state.range(1));
  GlBench b(1, true);
  if (!b.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  for (auto _ : state) {
    const GlRect box{1, 0, 0, side_w - 1, side_h - 1};
    g_gl.pack_rect = box;
    g_gl.stale_rect = box;
    g_gl.cpu_stale = 1;
    ensure_cpu();
  }
}
BENCHMARK(BM_EnsureCpu)->Args({1024, 512})->Args({64, 64})->Unit(benchmark::kMicrosecond);

}  // namespace
