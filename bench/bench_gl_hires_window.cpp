// The high-resolution window on the real driver (Mesa llvmpipe under SDL's
// offscreen driver), window forced at 4x over a 1x surface, 1280 x 960 window.
// BM_AlternatingDisplays: the display start alternates between x 0 and 320
// for 600 frames; reports tile allocations and seeding blits after the second
// present (goal: none) and the cost per frame of showing the display from its
// reused tile (goal: within half an NTSC frame, 8.3 ms, like the same picture
// from a full 4x surface: BM_FullSurfaceDisplay). The picture is drawn to the
// window by a scaled blit of the displayed area and a finish.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "frontend/window.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_draw_state.h"
#include "render_gl/gl_hires_window.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_state.h"

namespace {

struct WindowBench {
  SDL_Window* window = nullptr;
  std::vector<u16> vram = std::vector<u16>(1024 * 512);
  bool ok = false;
  explicit WindowBench(const char* hires_window) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("PSX_GL_HIRES_WINDOW", hires_window, 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    configure_core_gl_context_attributes();
    window = SDL_CreateWindow("bench", 0, 0, 1280, 960, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return;
    g_gl.requested_scale = 4;
    ok = gl_renderer_init_context(window) == 1 && g_gl.scale == 4;
    GL_BACKEND.init(vram.data());
  }
  ~WindowBench() {
    gl_renderer_shutdown();
    sw_renderer_init(nullptr);
    unsetenv("PSX_GL_HIRES_WINDOW");
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

// One frame: a little drawing into the displayed area, then the displayed
// 320 x 240 at x shown in the window from `fbo` (its column 0 is VRAM column
// x0 at scale s).
void frame(int x, int frame_no) {
  GL_BACKEND.fill_rect(x + (frame_no % 200), 20, 40, 40, static_cast<u16>(frame_no * 97 & 0x7FFF));
  GL_BACKEND.draw_flat_triangle(x, 0, x + 300, 10, x + 20, 230, static_cast<u16>(frame_no & 0x7FFF));
  gl_flush_batches();
}

void show(GLuint fbo, int sx, int s) {
  glx::BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glx::BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glx::BlitFramebuffer(sx * s, 0, (sx + 320) * s, 240 * s, 0, 0, 1280, 960, GL_COLOR_BUFFER_BIT,
                       GL_NEAREST);
  glx::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glFinish();
}

void BM_AlternatingDisplays(benchmark::State& state) {
  WindowBench b("1");
  if (!b.ok || !g_gl.window_on) {
    state.SkipWithError("no GL window at 4x");
    return;
  }
  int grows_after_second = 0, frames = 0;
  for (auto _ : state) {
    const int x = (frames & 1) ? 320 : 0;
    frame(x, frames);
    const HiwTile* tile = hiw_ensure(x, x + 320);
    hiw_note_display(x, x + 320);
    if (!tile) {
      state.SkipWithError("no tile");
      return;
    }
    show(tile->fbo, x - tile->x_begin, g_gl.scale);
    if (++frames == 2) grows_after_second = g_hiw.grows;
  }
  state.counters["tiles_made_after_second_present"] = g_hiw.grows - grows_after_second;
  state.counters["tiles"] = g_hiw.tile_count;
}
BENCHMARK(BM_AlternatingDisplays)->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_FullSurfaceDisplay(benchmark::State& state) {
  WindowBench b("0");
  if (!b.ok || g_gl.window_on) {
    state.SkipWithError("no full 4x surface");
    return;
  }
  int frames = 0;
  for (auto _ : state) {
    const int x = (frames & 1) ? 320 : 0;
    frame(x, frames++);
    show(g_gl.hr_fbo, x, g_gl.full_scale);
  }
}
BENCHMARK(BM_FullSurfaceDisplay)->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace
