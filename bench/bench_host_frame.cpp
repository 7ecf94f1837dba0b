// One host-frame body, windowed on SDL's dummy driver at scale 1 and 4, with
// pacing and guest work left out (the pacer's clock never waits); goal at
// scale 1: at most a tenth of an NTSC frame (1.67 ms). The counter
// "allocs_after_warmup" counts heap allocations made by frames after the
// first 60 (goal 0), seen through a replaced operator new.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/cycles.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/frame_pacing.h"
#include "frontend/host_clock.h"
#include "frontend/host_events.h"
#include "frontend/host_frame.h"
#include "frontend/present.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"

static std::atomic<u64> g_allocs{0};

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// These replace the global pair, so free() is the matching release; GCC
// cannot tell a replacement from the library's operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

static u64 g_ticks = 0;
static u64 bench_counter() { return g_ticks += 1000; }  // time always ahead: no waits
static u64 bench_frequency() { return 1000000; }
static void bench_sleep(u32) {}

static void BM_HostFrameBody(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SDL_InitSubSystem(SDL_INIT_VIDEO);
  host_startup_settings_reset();
  host_events_reset();
  host_frame_reset();
  frame_cadence_reset();
  g_frame_cadence.pacer_period_ms = 0;  // pacing left out
  g_frame_cadence.guest_period_ms = 0;
  sdl_audio_pump_reset();
  spu_init();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gr_set_scale(scale);
  gpu_init();
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x03000000);
  const PsxHostClock c{bench_counter, bench_frequency, bench_sleep};
  psx_host_clock_set(&c);
  sdl_window = SDL_CreateWindow("bench", 0, 0, 640 * scale, 480 * scale, SDL_WINDOW_HIDDEN);
  if (!sdl_window || ensure_sw_sdl_present() != 0) {
    state.SkipWithError("no SDL window");
    return;
  }
  for (int i = 0; i < 60; ++i) {
    psx_cycle_count += kGuestCyclesPerFrame;
    sdl_vblank_present_body();
  }
  const u64 a0 = g_allocs.load();
  for (auto _ : state) {
    psx_cycle_count += kGuestCyclesPerFrame;
    sdl_vblank_present_body();
  }
  state.counters["allocs_after_warmup"] = static_cast<double>(g_allocs.load() - a0);
  psx_present_teardown();
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  psx_host_clock_set(nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  gr_set_scale(1);
}
BENCHMARK(BM_HostFrameBody)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
