// The widescreen refresh as the host frame calls it every frame with nothing
// changed: it compares the mode and aspect with the applied ones and
// configures the widescreen engine, which decides native 4:3 and points the
// renderer at the frame's native-wide target. Measured bare and with a
// displayed native-wide picture on the software renderer (the whole target
// path). Goal: under 1.7 us per call (0.01% of a 16.7 ms frame).
#include <benchmark/benchmark.h>

#include "core/cycles.h"
#include "devices/mdec.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "host/display_aspect.h"
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "support/ws_test_model.h"

namespace {

void native_wide_16_9() {
  host_control_reset();
  g_display_aspect.num = 16;
  g_display_aspect.den = 9;
  g_startup_settings.native_wide = 1;
  TrelvanV4::g_session_settings.fov_scale = 1.25;
  fntrace_mark_game_started();
  g_boot_43_hold = 0;
}

void refresh_loop(benchmark::State& state) {
  refresh_widescreen_projection();  // the applied configuration
  for (auto _ : state) {
    refresh_widescreen_projection();
    benchmark::ClobberMemory();
  }
  state.counters["goal_ns"] = 1700;
}

void BM_WidescreenRefreshUnchanged(benchmark::State& state) {
  native_wide_16_9();
  refresh_loop(state);
}
BENCHMARK(BM_WidescreenRefreshUnchanged);

// A 320-wide picture on, drawn into, and every frame widened gameplay.
void BM_WidescreenRefreshDisplayedTarget(benchmark::State& state) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  s_frame_count = 5000;
  psx_cycle_count = 100'000'000;  // long after any movie decode
  gpu_init();
  mdec_init();
  ws_test_picture_320();
  gpu_ws_set_full_2d(1);
  native_wide_16_9();
  refresh_loop(state);
  gpu_ws_set_full_2d(0);
}
BENCHMARK(BM_WidescreenRefreshDisplayedTarget);

}  // namespace
