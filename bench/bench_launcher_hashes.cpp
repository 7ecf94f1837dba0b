// The launcher's hashes over 64 MiB in memory beside the system's tools on the
// same bytes (from the page cache): sha256sum, sha1sum and python3's
// zlib.crc32. Each "*_vs_tool" counter is our rate divided by the tool's (goal
// at least 0.5; the tool's time includes starting it). BM_BpsBuild32MiB
// builds a 32 MiB target with bps_apply; "vs_crc32" is its time over one
// CRC-32 pass of the target (goal at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "launcher/launcher_hashes.h"
#include "launcher/rom_patch.h"
#include "support/run_program.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kHashBytes = size_t(64) << 20;
constexpr size_t kTargetBytes = size_t(32) << 20;
constexpr const char* kDataFile = "hash_data.bin";

std::vector<u8> random_bytes(size_t n, u32 seed) {
  std::vector<u8> b(n);
  u32 x = seed;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<u8>(x >> 24);
  }
  return b;
}

const std::vector<u8>& data() {
  static const std::vector<u8> d = [] {
    std::vector<u8> b = random_bytes(kHashBytes, 0x12345678);
    std::ofstream(kDataFile, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return b;
  }();
  return d;
}

double seconds_of_tool(const std::vector<std::string>& argv) {
  const auto t0 = Clock::now();
  if (test_files::run_program(argv, "tool_out.txt") != 0) return 0;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <typename Hash>
void hash_vs_tool(benchmark::State& state, Hash hash, const std::vector<std::string>& tool) {
  const auto& d = data();
  seconds_of_tool(tool);  // the file is in the page cache from here on
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    hash(d);
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
    theirs += seconds_of_tool(tool);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
  state.counters["ours_vs_tool"] = ours > 0 ? theirs / ours : 0;
}

void BM_Crc32_64MiB(benchmark::State& state) {
  hash_vs_tool(
      state, [](const std::vector<u8>& d) { benchmark::DoNotOptimize(zevidivo_crc32_compute(d.data(), d.size())); },
      {"/usr/bin/python3", "-c", "import sys,zlib;zlib.crc32(open(sys.argv[1],'rb').read())", kDataFile});
}

void BM_Sha256_64MiB(benchmark::State& state) {
  hash_vs_tool(
      state,
      [](const std::vector<u8>& d) {
        u8 out[32];
        zevidivo_sha256_compute(d.data(), d.size(), out);
        benchmark::DoNotOptimize(out);
      },
      {"/usr/bin/sha256sum", kDataFile});
}

void BM_Sha1_64MiB(benchmark::State& state) {
  hash_vs_tool(
      state,
      [](const std::vector<u8>& d) {
        u8 out[20];
        zevidivo_sha1_compute(d.data(), d.size(), out);
        benchmark::DoNotOptimize(out);
      },
      {"/usr/bin/sha1sum", kDataFile});
}

// A BPS patch of the published format: mostly SourceRead, with a short
// TargetRead and a repeating TargetCopy in every MiB.
void put_number(std::vector<u8>& p, u64 n) {
  for (;;) {
    const u8 x = n & 0x7F;
    n >>= 7;
    if (!n) {
      p.push_back(0x80 | x);
      return;
    }
    p.push_back(x);
    --n;
  }
}

void put_le32(std::vector<u8>& p, u32 v) {
  for (int i = 0; i < 4; ++i) p.push_back(u8(v >> (8 * i)));
}

void BM_BpsBuild32MiB(benchmark::State& state) {
  const std::vector<u8> source = random_bytes(kTargetBytes, 0x9e3779b9);
  std::vector<u8> target = source;
  std::vector<u8> patch = {'B', 'P', 'S', '1'};
  put_number(patch, source.size());
  put_number(patch, target.size());
  put_number(patch, 0);
  constexpr size_t kChunk = size_t(1) << 20, kNew = 16, kRun = 256;
  size_t target_rel = 0;
  for (size_t at = 0; at < target.size(); at += kChunk) {
    put_number(patch, ((kChunk - kNew - kRun - 1) << 2) | 0);  // SourceRead
    const size_t fresh = at + kChunk - kNew - kRun;
    put_number(patch, ((kNew - 1) << 2) | 1);  // TargetRead
    for (size_t i = 0; i < kNew; ++i) {
      target[fresh + i] = u8(i * 3);
      patch.push_back(target[fresh + i]);
    }
    // TargetCopy from the last new byte: a run of it.
    const size_t from = fresh + kNew - 1;
    const u64 delta = from >= target_rel ? (u64(from - target_rel) << 1) : ((u64(target_rel - from) << 1) | 1);
    put_number(patch, ((kRun - 1) << 2) | 3);
    put_number(patch, delta);
    for (size_t i = 0; i < kRun; ++i) target[fresh + kNew + i] = target[from + i];
    target_rel = from + kRun;
  }
  put_le32(patch, crc32_compute(source.data(), source.size()));
  put_le32(patch, crc32_compute(target.data(), target.size()));
  put_le32(patch, crc32_compute(patch.data(), patch.size()));
  double apply = 0, crc = 0;
  for (auto _ : state) {
    u8* out = nullptr;
    size_t size = 0;
    auto t0 = Clock::now();
    const int ok = bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(crc32_compute(target.data(), target.size()));
    auto t2 = Clock::now();
    if (!ok) state.SkipWithError("bps_apply refused the patch");
    std::free(out);
    apply += std::chrono::duration<double>(t1 - t0).count();
    crc += std::chrono::duration<double>(t2 - t1).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.size()));
  state.counters["vs_crc32"] = crc > 0 ? apply / crc : 0;
}

}  // namespace

BENCHMARK(BM_Crc32_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1_64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BpsBuild32MiB)->Unit(benchmark::kMillisecond);
