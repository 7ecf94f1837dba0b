// Geometry batching of the OpenGL backend on the real driver (Mesa llvmpipe
// under SDL's offscreen driver). Goal: queuing a textured triangle at ten
// times the console's nominal textured-polygon rate (about 180,000 per
// second: under 0.55 us each), flushes apart; an opaque run on one texture
// page is one batch, and a mixed frame reports its flushes and draw calls.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "frontend/window.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_batch.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_diagnostics.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_state.h"

namespace {

struct GlBench {
  SDL_Window* window = nullptr;
  std::vector<u16> vram = std::vector<u16>(1024 * 512);
  bool ok = false;
  GlBench() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    configure_core_gl_context_attributes();
    window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return;
    g_gl.requested_scale = 1;
    ok = gl_renderer_init_context(window) == 1;
    GL_BACKEND.init(vram.data());
    gl_renderer_flush_cpu_uploads();
  }
  ~GlBench() {
    gl_renderer_shutdown();
    sw_renderer_init(nullptr);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

constexpr u16 kPage15 = 10 | (2 << 7);

// Host time of queuing one primitive; the batch is drawn only when full,
// outside the timing.
void BM_QueueTexturedTriangle(benchmark::State& state) {
  GlBench b;
  if (!b.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  GL_BACKEND.set_color_modulation(128, 128, 128, 0);
  for (auto _ : state) {
    if (gl_tex_batch_count() >= kGlBatchVertices - 2) {
      state.PauseTiming();
      gl_flush_batches();
      glFinish();  // as a frame's swap would: the driver retires its queue
      state.ResumeTiming();
    }
    GL_BACKEND.draw_textured_triangle(300, 300, 0, 0, 340, 302, 40, 0, 302, 340, 0, 40, 0, 0, kPage15);
  }
  state.counters["batches"] = static_cast<double>(g_gl_draw_stats.tex_flushes);
  gl_flush_batches();
}
BENCHMARK(BM_QueueTexturedTriangle);

void BM_QueueFlatTriangle(benchmark::State& state) {
  GlBench b;
  if (!b.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  for (auto _ : state) {
    if (gl_flat_batch_count() >= kGlBatchVertices - 2) {
      state.PauseTiming();
      gl_flush_batches();
      glFinish();  // as a frame's swap would: the driver retires its queue
      state.ResumeTiming();
    }
    GL_BACKEND.draw_flat_triangle(300, 300, 340, 302, 302, 340, 0x1234);
  }
  gl_flush_batches();
}
BENCHMARK(BM_QueueFlatTriangle);

// A frame of 2000 opaque textured triangles on one page, 200 flat ones, 50
// semi-transparent sprites and 20 lines, ending in a sync: flushes and draw
// calls per frame as counters.
void BM_MixedFrame(benchmark::State& state) {
  GlBench b;
  if (!b.ok) {
    state.SkipWithError("no GL context");
    return;
  }
  GL_BACKEND.set_color_modulation(128, 128, 128, 0);
  u64 tex0 = g_gl_draw_stats.tex_flushes, flat0 = g_gl_batch_stats.flat_flushes,
      calls0 = g_gl_batch_stats.tex_draw_calls + g_gl_batch_stats.flat_immediate;
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      const int x = (i * 7) % 300, y = (i * 13) % 200;
      GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 20, y, 20, 0, x, y + 20, 0, 20, 0, 0, kPage15);
    }
    for (int i = 0; i < 200; ++i) GL_BACKEND.draw_flat_triangle(i, 0, i + 10, 5, i, 10, 0x1F);
    GL_BACKEND.set_semi_transparency(1, 1);
    for (int i = 0; i < 50; ++i) GL_BACKEND.draw_textured_rect(i * 4, 220, 16, 16, 0, 0, 0, 0, kPage15);
    GL_BACKEND.set_semi_transparency(0, 0);
    for (int i = 0; i < 20; ++i) GL_BACKEND.draw_line(0, 240 + i, 300, 250 + i, 0x7C00);
    gl_renderer_sync_cpu();
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["tex_flushes_per_frame"] = static_cast<double>(g_gl_draw_stats.tex_flushes - tex0) / frames;
  state.counters["flat_flushes_per_frame"] = static_cast<double>(g_gl_batch_stats.flat_flushes - flat0) / frames;
  state.counters["draw_calls_per_frame"] =
      static_cast<double>(g_gl_batch_stats.tex_draw_calls + g_gl_batch_stats.flat_immediate - calls0) / frames;
}
BENCHMARK(BM_MixedFrame)->Unit(benchmark::kMillisecond);

}  // namespace
