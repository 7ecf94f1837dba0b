// Present and pacing costs. BM_SdlPresent: one SDL present of a 320 x 240
// display at scale 1 and 4 on the software renderer (dummy driver), with
// 60 FPS smoothing on and alternating pictures so the average runs; goal at
// scale 4: at most 4.2 ms (a quarter of an NTSC frame). BM_Pacing600: 600
// paced frames of 16.683 ms on the real clock; reports the mean period's
// error (goal within 0.1 %), the 99th percentile of the per-frame error
// (goal under 1 ms) and the share of wall time spent on the CPU (goal under
// 15 %).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frontend/frame_pacing.h"
#include "frontend/host_clock.h"
#include "frontend/present.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/startup_settings.h"
#include "state/present_hooks.h"

static void fill(u32 bgr) {
  gpu_write_gp0(0x02000000 | bgr);
  gpu_write_gp0(0);
  gpu_write_gp0(240u << 16 | 320u);
}

static void BM_SdlPresent(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  SDL_InitSubSystem(SDL_INIT_VIDEO);
  host_startup_settings_reset();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gr_set_scale(scale);
  gpu_init();
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x03000000);
  sdl_window = SDL_CreateWindow("bench", 0, 0, 640 * scale, 480 * scale, SDL_WINDOW_HIDDEN);
  if (!sdl_window || ensure_sw_sdl_present() != 0) {
    state.SkipWithError("no SDL window");
    return;
  }
  psx_smooth_60fps_set(1);
  u64 n = 0;
  for (auto _ : state) {
    // 30 FPS content: a new picture every second frame.
    if ((n++ & 1) == 0) fill((n & 2) ? 0x2040F0 : 0xF04020);
    psx_present_frame();
  }
  psx_smooth_60fps_set(0);
  psx_present_teardown();
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  gr_set_scale(1);
}
BENCHMARK(BM_SdlPresent)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

static double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

static void BM_Pacing600(benchmark::State& state) {
  constexpr int kFrames = 600;
  const double period = 16.683;
  for (auto _ : state) {
    FramePacer pacer{0};
    const double f = static_cast<double>(psx_host_clock_frequency());
    std::vector<double> stamps;
    stamps.reserve(kFrames + 1);
    const double cpu0 = cpu_seconds();
    frame_pacer_wait(&pacer, period);
    stamps.push_back(static_cast<double>(psx_host_clock_counter()) * 1000.0 / f);
    for (int i = 0; i < kFrames; ++i) {
      frame_pacer_wait(&pacer, period);
      stamps.push_back(static_cast<double>(psx_host_clock_counter()) * 1000.0 / f);
    }
    const double cpu = cpu_seconds() - cpu0;
    const double wall = stamps.back() - stamps.front();
    std::vector<double> errors;
    for (int i = 1; i <= kFrames; ++i) errors.push_back(std::fabs(stamps[i] - stamps[i - 1] - period));
    std::sort(errors.begin(), errors.end());
    state.counters["mean_error_pct"] = std::fabs(wall / kFrames - period) / period * 100.0;
    state.counters["p99_error_ms"] = errors[static_cast<size_t>(kFrames * 99 / 100)];
    state.counters["cpu_pct"] = cpu * 1000.0 / wall * 100.0;
  }
}
BENCHMARK(BM_Pacing600)->Iterations(1)->Unit(benchmark::kMillisecond);
