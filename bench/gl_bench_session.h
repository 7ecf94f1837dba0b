// A window under SDL's offscreen driver and a live OpenGL renderer with its
// CPU copy of VRAM bound, for the renderer's benchmarks.
#pragma once
#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "frontend/window.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_coherence.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_state.h"

// A window and a live renderer at one scale for the length of a benchmark.
struct GlBench {
  SDL_Window* window = nullptr;
  std::vector<u16> vram = std::vector<u16>(1024 * 512);
  bool ok = false;
  // perf_diag: the renderer times its uploads (PSX_RUNTIME_PERF_DIAG).
  explicit GlBench(int scale, bool perf_diag = false, int window_w = 640, int window_h = 480) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (perf_diag) setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    configure_core_gl_context_attributes();
    window = SDL_CreateWindow("bench", 0, 0, window_w, window_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return;
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<u16>(i * 2654435761u >> 16);
    g_gl.requested_scale = scale;
    ok = gl_renderer_init_context(window) == 1;
    g_gl.vram = vram.data();
    sw_renderer_init(vram.data());
    gl_renderer_flush_cpu_uploads();
  }
  ~GlBench() {
    gl_renderer_shutdown();
    g_gl.vram = nullptr;
    sw_renderer_init(nullptr);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};
