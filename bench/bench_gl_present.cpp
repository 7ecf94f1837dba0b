// Present paths of the OpenGL renderer on the real driver (Mesa llvmpipe
// under SDL's offscreen driver) into a 1280 x 960 window. Goals: a skipped
// present within 1/1000 of an NTSC frame (16.7 us); a full VRAM present,
// swap included, within half a frame (8.3 ms) at internal scales 1 and 2.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "gl_bench_session.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_state.h"

namespace {

// The window every benchmark here presents into.
constexpr int kWindowW = 1280, kWindowH = 960;

// The same 320 x 240 area again with nothing drawn: the skip test alone.
void BM_PresentSkipped(benchmark::State& state) {
  GlBench b(1, false, kWindowW, kWindowH);
  if (!b.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  for (auto _ : state) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
}
BENCHMARK(BM_PresentSkipped)->Unit(benchmark::kMicrosecond);

// A full present of a 320 x 240 area (forced by an invalidation each time),
// finished on the GPU side.
void BM_PresentVram(benchmark::State& state) {
  GlBench b(static_cast<int>(state.range(0)), false, kWindowW, kWindowH);
  if (!b.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  for (auto _ : state) {
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    glFinish();
  }
}
BENCHMARK(BM_PresentVram)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
