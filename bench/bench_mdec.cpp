// Movie decoding throughput: macroblocks per second through the DMA block
// entry points, in 24-bit and 15-bit output. The goal is 20 times a 320x240
// movie at 30 frames per second (300 macroblocks a frame): 180,000 a second.
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/mdec_fixture.h"

namespace {

using namespace mdec_test;

constexpr u32 kMacroblocks = 300;  // one 320x240 frame

// A frame of movie-like blocks: a DC and a dozen AC terms spread over the
// first rows, as a typical quantised picture leaves them.
std::vector<u32> frame(u32 depth) {
  std::vector<u16> hw;
  u32 seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (u32 b = 0; b < kMacroblocks * 6; ++b) {
    std::vector<std::pair<u16, s16>> ac;
    for (int i = 0; i < 12; ++i) ac.push_back({static_cast<u16>(next() % 3), static_cast<s16>(next() % 31) - 15});
    const std::vector<u16> blk = block(static_cast<u16>(0x0800 | (next() & 0xFF)), ac);
    hw.insert(hw.end(), blk.begin(), blk.end());
  }
  if (hw.size() % 2) hw.insert(hw.begin(), kPad);
  std::vector<u32> w{decode_cmd(depth, static_cast<u32>(hw.size() / 2))};
  for (u32 v : pack(hw)) w.push_back(v);
  return w;
}

void BM_MdecFrame(benchmark::State& state, u32 depth) {
  mdec_init();
  write_words(standard_scale_table());
  const std::vector<u32> in = frame(depth);
  std::vector<u32> out(kMacroblocks * (depth == 2 ? 768 : 512) / 4);
  for (auto _ : state) {
    mdec_dma_write_words(in.data(), static_cast<u32>(in.size()));
    benchmark::DoNotOptimize(mdec_dma_read_words(out.data(), static_cast<u32>(out.size())));
  }
  state.SetItemsProcessed(state.iterations() * kMacroblocks);
  state.counters["x_realtime_30fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMacroblocks / (kMacroblocks * 30.0),
                         benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_MdecFrame, rgb24, 2u);
BENCHMARK_CAPTURE(BM_MdecFrame, rgb15, 3u);

}  // namespace
