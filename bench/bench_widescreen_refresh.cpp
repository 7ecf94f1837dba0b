// The widescreen refresh as the host frame calls it every frame with nothing
// changed: it must only compare the mode and aspect with the applied ones.
// Goal: under 1.7 us per call (0.01% of a 16.7 ms frame).
#include <benchmark/benchmark.h>

#include "dyncode/dyncode_hooks.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"

namespace {

void BM_WidescreenRefreshUnchanged(benchmark::State& state) {
  host_control_reset();
  g_display_aspect.num = 16;
  g_display_aspect.den = 9;
  g_startup_settings.native_wide = 1;
  TrelvanV4::g_session_settings.fov_scale = 1.25;
  fntrace_mark_game_started();
  g_boot_43_hold = 0;
  refresh_widescreen_projection();  // the applied configuration
  for (auto _ : state) {
    refresh_widescreen_projection();
    benchmark::ClobberMemory();
  }
  state.counters["goal_ns"] = 1700;
}
BENCHMARK(BM_WidescreenRefreshUnchanged);

}  // namespace
