// Audio output costs: one device-callback pull of 1024 frames from 44100 to
// 48000 Hz (goal: under 0.21 ms, 100 times real time), and one mid-frame pump
// of a single frame including the locked ring push (goal: under 1 us beside
// the SPU's own render, which BM_SpuRenderOneFrame shows for subtraction).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/cycles.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/sdl_audio.h"

static void BM_RabPull1024(benchmark::State& state) {
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = 44100;
  c.output_rate = 48000;
  RabRing ring;
  rab_init(&ring, &c);
  std::vector<s16> in(441 * 2), out(1024 * 2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = s16(8000 * std::sin(double(i) * 0.05));
  for (int i = 0; i < 20; ++i) rab_push(&ring, in.data(), 441);
  for (auto _ : state) {
    rab_pull(&ring, out.data(), 1024);
    // Top up what was consumed so every pull resamples real data.
    while (rab_fill_ms(&ring) < 180.0) rab_push(&ring, in.data(), 441);
    benchmark::DoNotOptimize(out.data());
  }
  rab_free(&ring);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_RabPull1024)->Unit(benchmark::kMicrosecond);

static void BM_PumpOneFrame(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  sdl_audio_pump_reset();
  spu_init();
  PsxSdlAudioSpec want{44100, kPsxAudioFormatS16LE, 2, 1024, sdl_drc_callback, nullptr};
  g_audio_pump.output = psx_sdl_audio_open(&want, nullptr);  // left paused
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = c.output_rate = 44100;
  g_audio_pump.ring_active = rab_init(&g_audio_ring, &c) == RAB_OK;
  psx_cycle_count = 1000;
  sdl_audio_pump(false);
  for (auto _ : state) {
    psx_cycle_count += 768;
    sdl_audio_pump(false);
  }
  if (!g_audio_pump.output) state.SkipWithError("no audio device");
  sdl_audio_pump_reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PumpOneFrame)->Unit(benchmark::kNanosecond);

static void BM_SpuRenderOneFrame(benchmark::State& state) {
  spu_init();
  s16 out[2];
  for (auto _ : state) {
    spu_render(out, 1);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SpuRenderOneFrame)->Unit(benchmark::kNanosecond);
