// CRC-32 throughput over an 8 MiB buffer beside zlib's crc32() on the same
// buffer. BM_Crc32SpeedRatio reports "ours_vs_zlib": our throughput divided by
// zlib's (the goal is at least 1.0).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>

#include <vector>

#include "core/checksums.h"

namespace {

constexpr size_t kBufferBytes = 8u << 20;

// Built on the first call and then shared, so each benchmark hashes identical bytes. Callers fetch
// it before their timed loop, which keeps the fill out of the measurement.
const std::vector<u8>& buffer() {
  static const std::vector<u8> buf = [] {
    std::vector<u8> b(kBufferBytes);
    u32 x = 0x12345678;
    for (auto& v : b) {
      x = x * 1664525u + 1013904223u;
      // Takes the top byte because the low bits of this generator cycle quickly: bit 0 merely
      // alternates, and the low byte repeats within 256 steps.
      v = static_cast<u8>(x >> 24);
    }
    return b;
  }();
  return buf;
}

void BM_Crc32Ours(benchmark::State& state) {
  const auto& b = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(b.data(), b.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
  const auto& b = buffer();
  // The cast loses nothing, as 8 MiB fits in uInt; 0L is the starting CRC.
  for (auto _ : state) benchmark::DoNotOptimize(::crc32(0L, b.data(), static_cast<uInt>(b.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_Sha256(benchmark::State& state) {
  const auto& b = buffer();
  u8 digest[32];
  for (auto _ : state) {
    psx_sha256_compute(b.data(), b.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

// Both routines run back to back in each iteration, so clock-speed drift affects them alike. The
// time reported for this benchmark is therefore the sum of the two.
void BM_Crc32SpeedRatio(benchmark::State& state) {
  const auto& b = buffer();
  using Clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(crc32_compute(b.data(), b.size()));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(::crc32(0L, b.data(), static_cast<uInt>(b.size())));
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  // Byte counts are equal, so the throughput ratio is the inverse time ratio: 2 ms ours against 3
  // ms theirs gives 1.5. Zero elapsed time reports 0 instead of dividing.
  state.counters["ours_vs_zlib"] = ours > 0 ? theirs / ours : 0;
}

}  // namespace

BENCHMARK(BM_Crc32Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32SpeedRatio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
