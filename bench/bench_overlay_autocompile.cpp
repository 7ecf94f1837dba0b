// The code provider and autocapture on the emulation thread. A compile
// request from a process with 300 MiB resident (the fork copies its page
// tables, then a watcher thread starts): goal within a quarter of an NTSC
// frame, 4 ms. The provider's poll with no run done and an autocapture step
// held by its gate, as every host frame makes them: goal under 100 ns each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "dyncode/overlay_autocompile.h"
#include "frontend/frontend_hooks.h"

namespace {

u64 s_now = 1000000;
int bench_clock(u64* ms) {
  *ms = s_now;
  return 1;
}

void finish_run() {
  while (autocompile_busy()) {
    autocompile_poll_main();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_AutocompileRequest300MiB(benchmark::State& state) {
  std::vector<char> resident(size_t(300) << 20);
  std::memset(resident.data(), 1, resident.size());  // touched: really resident
  autocompile_set_clock(bench_clock);
  autocompile_configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'", nullptr);
  for (auto _ : state) {
    const int started = autocompile_request();
    state.PauseTiming();
    if (!started) state.SkipWithError("no run started");
    finish_run();
    s_now += 400000;  // past any back-off
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(resident.data());
  autocompile_configure("", nullptr);
  autocompile_set_clock(nullptr);
}
BENCHMARK(BM_AutocompileRequest300MiB)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_AutocompilePollIdle(benchmark::State& state) {
  autocompile_configure("true", nullptr);
  const CodeProvider* provider = code_provider_active();
  for (auto _ : state) provider->poll();
  autocompile_configure("", nullptr);
}
BENCHMARK(BM_AutocompilePollIdle);

void BM_AutocaptureTickGated(benchmark::State& state) {
  overlay_autocapture_set_enabled(0);
  for (auto _ : state) {
    ++s_frame_count;
    overlay_autocapture_tick();
  }
}
BENCHMARK(BM_AutocaptureTickGated);

}  // namespace
