// The open pause menu left alone: the processor time the whole process
// spends (the menu's loop and the GL driver's threads, Mesa llvmpipe) over
// two idle seconds, as a share of one core, with no input and with a pad
// whose stick drifts (an axis event every 4 ms). SDL's offscreen driver by
// default; SDL_VIDEODRIVER=x11 under Xvfb measures the X swap path.
// Goal: under a tenth of a core. Drawing ten times a second cost llvmpipe
// 0.16 (640x480) to 0.9 (1920x1080) of a core under Xvfb; drawing only on
// a change, about 0.01 to 0.02.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>

#include "frontend/skarvo_overlay.h"
#include "frontend/window.h"

namespace {

constexpr u32 kSettleMs = 300;  // the frames drawn after the opening key
constexpr u32 kIdleMs = 2000;

double seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void push_key(SDL_Keycode key, Uint32 type) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = key;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

// Taken on a second thread while the menu's loop holds the main one; it
// sleeps through the measured span, so what it counts is the menu's.
struct Sample {
  bool drift = false;
  double cpu = 0, wall = 0;
  bool opened = false;
};

void push_axis(Sint16 value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
  e.caxis.value = value;
  SDL_PushEvent(&e);
}

int measure_then_close(void* data) {
  Sample& s = *static_cast<Sample*>(data);
  for (int i = 0; i < 500 && !skarvo_overlay_is_open(); ++i) SDL_Delay(10);
  s.opened = skarvo_overlay_is_open() != 0;
  SDL_Delay(kSettleMs);
  const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = seconds(CLOCK_MONOTONIC);
  if (s.drift) {
    for (u32 start = SDL_GetTicks(), i = 0; SDL_GetTicks() - start < kIdleMs; ++i) {
      push_axis(Sint16(i % 2 ? 900 : -900));
      SDL_Delay(4);
    }
  } else {
    SDL_Delay(kIdleMs);
  }
  s.cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  s.wall = seconds(CLOCK_MONOTONIC) - wall0;
  push_key(SDLK_ESCAPE, SDL_KEYDOWN);
  push_key(SDLK_ESCAPE, SDL_KEYUP);
  return 0;
}

// Window width and height, then 1 for a drifting stick, as the arguments;
// each iteration is one opening.
void BM_PauseMenuIdle(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no video");
    return;
  }
  configure_core_gl_context_attributes();
  SDL_Window* window = SDL_CreateWindow("menu", 0, 0, int(state.range(0)), int(state.range(1)), SDL_WINDOW_OPENGL);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context) {
    state.SkipWithError("no GL context");
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return;
  }
  skarvo_overlay_set_folder(".");
  psx_host_overlay_present(window);  // set-up
  SDL_GL_SwapWindow(window);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    Sample s;
    s.drift = state.range(2) != 0;
    push_key(SDLK_ESCAPE, SDL_KEYDOWN);
    push_key(SDLK_ESCAPE, SDL_KEYUP);
    SDL_Thread* closer = SDL_CreateThread(measure_then_close, "closer", &s);
    psx_host_overlay_present(window);  // returns when the menu closes
    SDL_GL_SwapWindow(window);
    SDL_WaitThread(closer, nullptr);
    if (!s.opened) {
      state.SkipWithError("the menu did not open");
      break;
    }
    cpu += s.cpu;
    wall += s.wall;
  }
  state.counters["cores"] = wall > 0 ? cpu / wall : 0;
  state.counters["cpu_ms_per_s"] = wall > 0 ? 1000.0 * cpu / wall : 0;
  skarvo_overlay_shutdown();
  skarvo_overlay_set_folder(nullptr);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_PauseMenuIdle)
    ->Args({640, 480, 0})
    ->Args({1280, 960, 0})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
