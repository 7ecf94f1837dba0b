// PNG writer into a memory stream. Shots are written inside a present, so
// the goal is under a tenth of an NTSC frame (1.67 ms) at 640 x 480.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "frontend/png_writer.h"

namespace {

void BM_PngWriteRgb(benchmark::State& state) {
  const u32 w = static_cast<u32>(state.range(0)), h = static_cast<u32>(state.range(1));
  std::vector<u8> rgb(static_cast<size_t>(w) * h * 3);
  u32 x = 12345;
  for (auto& v : rgb) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<u8>(x >> 24);
  }
  // Room for the file: pixels, filter bytes, block headers and chunk framing.
  std::vector<char> out(rgb.size() + h + (rgb.size() / 65535 + 2) * 5 + 4096);
  FILE* f = fmemopen(out.data(), out.size(), "wb");
  if (!f) {
    state.SkipWithError("fmemopen failed");
    return;
  }
  for (auto _ : state) {
    std::rewind(f);
    if (!png_write_rgb(f, rgb.data(), w, h)) {
      state.SkipWithError("png_write_rgb failed");
      break;
    }
  }
  std::fclose(f);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rgb.size()));
}

BENCHMARK(BM_PngWriteRgb)->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMicrosecond);

}  // namespace
