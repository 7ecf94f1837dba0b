// Rectangle hashes of the XXH3-keyed texture pack beside one-shot XXH3-64 over
// the same bytes. The rectangle hash stages each row little-endian through a
// stack buffer; the goal is at least half the one-shot throughput, since one
// draw may hash up to the whole 1 MiB of VRAM several times.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <vector>

#include "content/duck_texture_pack.h"

namespace {

const std::vector<u16>& vram() {
  static const std::vector<u16> v = [] {
    std::vector<u16> b(DUCK_VRAM_HALFWORDS);
    u32 x = 0x12345678;
    for (auto& w : b) {
      x = x * 1664525u + 1013904223u;
      w = static_cast<u16>(x >> 16);
    }
    return b;
  }();
  return v;
}

void BM_DuckHashRect(benchmark::State& state) {
  const u32 w = u32(state.range(0)), h = u32(state.range(1));
  const auto& v = vram();
  for (auto _ : state) benchmark::DoNotOptimize(duck_texture_hash_rect(v.data(), v.size(), 0, 0, w, h));
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}

// The same rows as one contiguous run of bytes (full rows when w is 1024).
void BM_Xxh3OneShot(benchmark::State& state) {
  const u32 w = u32(state.range(0)), h = u32(state.range(1));
  const auto& v = vram();
  for (auto _ : state) {
    u64 sum = 0;
    if (w == 1024) {
      sum = XXH3_64bits(v.data(), size_t(w) * h * 2);
    } else {
      for (u32 row = 0; row < h; ++row) sum ^= XXH3_64bits(v.data() + size_t(row) * 1024, size_t(w) * 2);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}

BENCHMARK(BM_DuckHashRect)->Args({256, 256})->Args({1024, 512});
BENCHMARK(BM_Xxh3OneShot)->Args({256, 256})->Args({1024, 512});

}  // namespace
