// Resetting the SPU's voice event ring (the debug command spu_events_reset
// and every SPU start-up). The ring holds 32 MiB of records, so a reset must
// cost what was recorded since the last one, not the ring's size: a quiet ring
// should reset in well under a microsecond, a full one in a few milliseconds.
// Counter: recorded (events since the previous reset).
#include <benchmark/benchmark.h>

#include "devices/spu/spu_internal.h"

namespace {

void BM_SpuEventReset(benchmark::State& state) {
  const u64 recorded = u64(state.range(0));
  spu_event_reset();
  for (auto _ : state) {
    state.PauseTiming();
    for (u64 i = 0; i < recorded; ++i) spu_event_record(SPU_EVENT_KEY_ON, u8(i % SPU_VOICE_COUNT), u32(i));
    state.ResumeTiming();
    spu_event_reset();
  }
  state.counters["recorded"] = double(recorded);
}
BENCHMARK(BM_SpuEventReset)->Arg(0)->Arg(64)->Arg(SPU_EVENT_CAPACITY)->Unit(benchmark::kMicrosecond);

}  // namespace
