// The mod runtime's two costs that scale: the disc fingerprint a commit takes
// of a full-size stock disc (a 650 MiB raw BIN in the page cache) beside
// `sha256sum` of the same file, both wall-clock from start to digest, with
// "vs_sha256sum" our time over the tool's (goal at most 1.2); and the
// dispatch hook once the plan's executable writes are decided, which runs at
// every dispatched guest PC (goal under 1 ns a call; one guest cycle is
// 29.5 ns), beside a plain call into another unit as its floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/widescreen_hooks.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"
#include "support/run_program.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kImageBytes = uint64_t(650) << 20;
constexpr const char* kBin = "stock.bin";
constexpr const char* kToolOut = "sha256sum_out.txt";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void write_image_once() {
  static const bool written = [] {
    std::ofstream bin(kBin, std::ios::binary);
    std::vector<uint8_t> block(uint64_t(1) << 20);
    uint32_t x = 12345;
    for (uint64_t done = 0; done < kImageBytes; done += block.size()) {
      for (size_t i = 0; i < block.size(); i += 4) {
        x = x * 1664525u + 1013904223u;
        std::memcpy(block.data() + i, &x, 4);
      }
      bin.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    }
    return bool(bin);
  }();
  (void)written;
}

double seconds_of_sha256sum() {
  const auto t0 = Clock::now();
  if (test_files::run_program({"/usr/bin/sha256sum", kBin}, kToolOut) != 0) return -1;
  return seconds_since(t0);
}

void BM_DiscFingerprint650MiB(benchmark::State& state) {
  write_image_once();
  if (seconds_of_sha256sum() < 0) return state.SkipWithError("sha256sum did not run");
  const std::string printed = test_files::read_text(kToolOut);
  const std::string digest = printed.substr(0, printed.find(' '));
  std::string hash, error;
  if (!TrelvanV4::sha256_file(kBin, hash, &error) || hash != digest)
    return state.SkipWithError(("the fingerprint differs from sha256sum: " + error).c_str());
  double ours = 0, tool = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok = TrelvanV4::sha256_file(kBin, hash, nullptr);
    const double s = seconds_since(t0);
    if (!ok) return state.SkipWithError("the fingerprint failed");
    state.SetIterationTime(s);
    ours += s;
    const double t = seconds_of_sha256sum();
    if (t < 0) return state.SkipWithError("sha256sum did not run");
    tool += t;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
  state.counters["vs_sha256sum"] = tool > 0 ? ours / tool : 0;
}

void BM_DispatchHookAfterWrites(benchmark::State& state) {
  TrelvanV4::RuntimeMods& mods = TrelvanV4::mod_runtime_state();
  mods.initialized = true;
  mods.entry_pc = 0x00010000;
  mods.main_writes_applied = true;
  u32 pc = 0x80010000;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      mod_runtime_on_dispatch(pc);
      pc += 4;
      benchmark::DoNotOptimize(pc);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  state.counters["seconds_per_call"] =
      benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  mods.initialized = false;
  mods.main_writes_applied = false;
  mods.entry_pc = 0;
}

// The floor under the hook: a call into another unit that only loads a word.
void BM_PlainCallBaseline(benchmark::State& state) {
  int sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      sum += gpu_ws_adaptive_backdrop_preload();
      benchmark::DoNotOptimize(sum);
    }
  }
  state.counters["seconds_per_call"] =
      benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_DiscFingerprint650MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DispatchHookAfterWrites);
BENCHMARK(BM_PlainCallBaseline);
