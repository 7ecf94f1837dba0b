// Raw-deflate decoding of a 64 MiB stream (half text-like, half binary
// records) beside zlib's inflate on the same stream. BM_InflateSpeedRatio
// reports "zlib_time_ratio": our time divided by zlib's (the goal is at most
// 4). BM_InflateStreamed is the same decode read and written in pieces, as an
// install runs it, its pieces copied out (the goal is at most a fifth slower
// than BM_InflateOurs).
// SKARVEL_BENCH_INFLATE_MIB sets another size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_inflate.h"
#include "mods/zlib_oracle.h"

namespace {

struct BenchStream {
  std::vector<uint8_t> input;
  std::vector<uint8_t> deflated;
  bool ok = false;
  BenchStream() {
    const char* env = std::getenv("SKARVEL_BENCH_INFLATE_MIB");
    const size_t mib = env && std::atoi(env) > 0 ? static_cast<size_t>(std::atoi(env)) : 64;
    input.resize(mib << 20);
    static const char* const kWords[] = {"texture ", "overlay ", "feature ", "manifest ", "the ", "of ", "package ",
                                         "version = ", "\"1.0.0\"\n", "[[target]]\n", "offset = ", "0x80010000\n"};
    uint32_t x = 0x2545F491u;
    auto next = [&x] {
      x = x * 1664525u + 1013904223u;
      return x >> 8;
    };
    size_t at = 0;
    // Text-like first half: words from a small vocabulary.
    while (at < input.size() / 2) {
      for (const char* c = kWords[next() % 12]; *c && at < input.size() / 2; ++c) input[at++] = static_cast<uint8_t>(*c);
    }
    // Binary second half: 16-byte records of small counters, flags and noise.
    for (uint32_t record = 0; at < input.size(); ++record) {
      const uint32_t fields[4] = {record, next() & 0x0F0F, 0x80000000u | (record & 0xFFF), next()};
      for (int i = 0; i < 16 && at < input.size(); ++i) input[at++] = static_cast<uint8_t>(fields[i / 4] >> (8 * (i % 4)));
    }
    deflated = zlib_oracle::deflate_raw(input.data(), input.size(), 6, Z_DEFAULT_STRATEGY);
    ok = !deflated.empty();
  }
};

const BenchStream& stream() {
  static const BenchStream s;
  return s;
}

bool inflate_ours(const BenchStream& s, std::vector<uint8_t>& out) {
  return TrelvanV4::inflate_deflate(s.deflated.data(), s.deflated.size(), s.input.size(), out);
}

// The streamed decode an install runs: the stream read, and the output
// handed on, a piece at a time (kept here so it can be compared).
bool inflate_streamed(const BenchStream& s, std::vector<uint8_t>& out) {
  size_t at = 0;
  out.clear();
  return TrelvanV4::inflate_deflate_stream(
      [&](uint8_t* to, size_t capacity, size_t& got) {
        got = std::min(capacity, s.deflated.size() - at);
        std::memcpy(to, s.deflated.data() + at, got);
        at += got;
        return true;
      },
      s.input.size(),
      [&](const uint8_t* data, size_t n) {
        out.insert(out.end(), data, data + n);
        return true;
      });
}

bool inflate_zlib(const BenchStream& s, std::vector<uint8_t>& out) {
  return zlib_oracle::inflate_raw(s.deflated.data(), s.deflated.size(), s.input.size(), out);
}

void run(benchmark::State& state, bool (*decode)(const BenchStream&, std::vector<uint8_t>&)) {
  const BenchStream& s = stream();
  if (!s.ok) {
    state.SkipWithError("could not make the stream");
    return;
  }
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!decode(s, out) || out != s.input) {
      state.SkipWithError("the stream did not decode to its input");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.input.size()));
}

void BM_InflateOurs(benchmark::State& state) { run(state, inflate_ours); }
void BM_InflateStreamed(benchmark::State& state) { run(state, inflate_streamed); }
void BM_InflateZlib(benchmark::State& state) { run(state, inflate_zlib); }

void BM_InflateSpeedRatio(benchmark::State& state) {
  const BenchStream& s = stream();
  if (!s.ok) {
    state.SkipWithError("could not make the stream");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok_ours = inflate_ours(s, a);
    const auto t1 = Clock::now();
    const bool ok_zlib = inflate_zlib(s, b);
    const auto t2 = Clock::now();
    if (!ok_ours || !ok_zlib) {
      state.SkipWithError("a decoder failed");
      return;
    }
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["zlib_time_ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["stream_bytes"] = static_cast<double>(s.deflated.size());
}

}  // namespace

BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateStreamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateSpeedRatio)->Unit(benchmark::kMillisecond);
