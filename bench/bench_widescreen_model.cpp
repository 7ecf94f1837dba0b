// Cost of the two questions every widescreen site hook asks at each executed
// site instruction: the margin (psx_ws_x_margin) and the native 4:3 decision
// (gpu_ws_present_native_43), in projection widening and in native-wide mode
// with a gameplay gate read from guest RAM. Goal: under 15 ns per pair, so
// the hooks keep up with twice the console's 33,868,800 cycles per second.
#include <benchmark/benchmark.h>

#include "blank_rom.h"

#include "core/bus.h"
#include "frontend/frontend_hooks.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/widescreen_model.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"

namespace {

constexpr u32 kGateAddr = 0x80010000u;

void setup(int mode, bool gate) {
  static const bool booted = [] {
    bench_memory_init_blank_rom("bench_widescreen_model_bios.bin");
    return true;
  }();
  (void)booted;
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  gpu_write_gp1(0x03000000u);
  gpu_write_gp1(0x08000001u);
  g_ws = ws_model_initial();
  s_frame_count = 5000;
  psx_write_word(kGateAddr, 7);
  const u32 values[] = {3, 5, 7};
  if (gate) gpu_ws_set_gameplay_state_gate(kGateAddr, values, 3);
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, mode);
}

void BM_MarginAndNative43(benchmark::State& state) {
  setup(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_ws_x_margin());
    benchmark::DoNotOptimize(gpu_ws_present_native_43());
  }
  g_ws = ws_model_initial();
}
BENCHMARK(BM_MarginAndNative43)->Args({1, 0})->Args({2, 1})->ArgNames({"mode", "gate"})->Unit(benchmark::kNanosecond);

}  // namespace
