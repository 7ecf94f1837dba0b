// The runtime menu's software renderer, open with a toast, into a game-sized
// buffer every frame: the goal is at most a tenth of an NTSC frame (1.67 ms)
// at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <vector>

#include "frontend/runtime_ui.h"

namespace {

int get_value(void*, const RiravuRuntimeUiItem*, int* out) {
  *out = 1;
  return 1;
}

void BM_RuntimeUiRenderArgb(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  RiravuRuntimeUiStandardConfig sc{};
  sc.base.title = "Settings";
  sc.base.subtitle = "Skarvel";
  sc.base.theme = "psx";
  sc.base.get_value = get_value;
  sc.flags = (u64(1) << 17) - 1;
  sc.view_mode_flags = 6;
  RiravuRuntimeUi* ui = riravu_runtime_ui_create_standard(&sc);
  if (!ui) {
    state.SkipWithError("model not created");
    return;
  }
  riravu_runtime_ui_open(ui);
  riravu_runtime_ui_enter_section(ui, 1);
  riravu_runtime_ui_set_toast(ui, "Saved state", "Slot 3\nDisc 1 of 1");
  std::vector<u32> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF336699u);
  for (auto _ : state) {
    riravu_runtime_ui_render_argb8888(ui, pixels.data(), w, h, w * 4);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
  riravu_runtime_ui_destroy(ui);
}

BENCHMARK(BM_RuntimeUiRenderArgb)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
