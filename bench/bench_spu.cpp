// spu_render throughput. Goal: at least 20x real time (882,000 frames per
// second) on one core with 24 voices, reverb and CD input on; the silent path
// for comparison. Frames per second are reported as items per second.
// The shadow mix pair (24 voices, 2048-frame calls, off and on) reports ns
// per frame; goal: on costs at most twice off.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "devices/spu/spu_internal.h"

namespace {

void reg(u32 offset, u16 value) { spu_write(SPU_REG_BASE + offset, value); }

// A looping block sequence at 0x1000 of varied nibbles.
void load_sample() {
  reg(0x1A6, 0x1000 >> 3);
  const int blocks = 64;
  for (int b = 0; b < blocks; ++b) {
    u8 blk[16] = {};
    blk[0] = u8(((b % 5) << 4) | (b % 13));
    blk[1] = b == 0 ? 4 : (b == blocks - 1 ? 3 : 0);
    for (int i = 2; i < 16; ++i) blk[i] = u8((b * 37 + i * 11) & 0xFF);
    for (int i = 0; i < 16; i += 4) {
      spu_dma_write(u32(blk[i]) | (u32(blk[i + 1]) << 8) | (u32(blk[i + 2]) << 16) | (u32(blk[i + 3]) << 24));
    }
  }
}

// Every voice playing with sweeps, reverb working, CD input mixed in.
void full_load() {
  spu_init();
  audio_trace_init();
  load_sample();
  const u16 reverb[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                          0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                          0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                          0x042F, 0x0265, 0x03B1, 0x0261, 0x01A3, 0x0141, 0x8000, 0x8000};
  for (u32 k = 0; k < 32; ++k) reg(0x1C0 + 2 * k, reverb[k]);
  reg(0x1A2, 0xC000);
  reg(0x184, 0x3000);
  reg(0x186, 0x3000);
  reg(0x180, 0x3FFF);
  reg(0x182, 0x3FFF);
  reg(0x1B0, 0x4000);
  reg(0x1B2, 0x4000);
  for (int v = 0; v < 24; ++v) {
    const u32 base = u32(v) * 16;
    reg(base + 0x0, v % 2 ? 0x1000 : u16(0x8000 | 0x0040 | v));
    reg(base + 0x2, 0x1000);
    reg(base + 0x4, u16(0x0700 + v * 0x0123));
    reg(base + 0x6, 0x1000 >> 3);
    reg(base + 0x8, 0x0A8F);
    reg(base + 0xA, 0x1FC0);
  }
  reg(0x198, 0xFFFF);
  reg(0x19A, 0x00FF);
  reg(0x1AA, 0xC000 | 0x0080 | 0x0004 | 0x0001);  // on, not muted
  reg(0x188, 0xFFFF);
  reg(0x18A, 0x00FF);
}

std::vector<s16> cd_frames(size_t n) {
  std::vector<s16> f(n * 2);
  for (size_t i = 0; i < n; ++i) f[2 * i] = f[2 * i + 1] = s16(8000 * std::sin(double(i) * 0.05));
  return f;
}

void BM_SpuRenderFullLoad(benchmark::State& state) {
  full_load();
  const int frames = int(state.range(0));
  std::vector<s16> out(size_t(frames) * 2);
  const std::vector<s16> cd = cd_frames(size_t(frames));
  for (auto _ : state) {
    spu_cd_audio_push(cd.data(), frames);
    spu_render(out.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_SpuRenderFullLoad)->Arg(735)->Arg(2048);

void BM_SpuRenderSilent(benchmark::State& state) {
  spu_init();
  audio_trace_init();
  reg(0x1AA, 0x8000 | 0x0080);
  const int frames = int(state.range(0));
  std::vector<s16> out(size_t(frames) * 2);
  for (auto _ : state) {
    spu_render(out.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_SpuRenderSilent)->Arg(735)->Arg(2048);

void BM_SpuRenderShadow(benchmark::State& state) {
  const bool on = state.range(0) != 0;
  if (on) {
    setenv("PSX_AUDIO_SHADOW", "1", 1);
  } else {
    unsetenv("PSX_AUDIO_SHADOW");
  }
  spu_shadow_set_enabled(0);
  full_load();
  reg(0x1AA, 0xC000 | 0x0080);  // no CD input: the voices dominate
  std::vector<s16> out(2048 * 2);
  for (auto _ : state) {
    spu_render(out.data(), 2048);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] =
      benchmark::Counter(double(state.iterations()) * 2048, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(0);
}
BENCHMARK(BM_SpuRenderShadow)->ArgName("shadow")->Arg(0)->Arg(1);

}  // namespace
