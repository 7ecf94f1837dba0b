// Cost of the diagnostic ring feeders on their hot paths: every raised
// interrupt (device trace), every GPU event (timeline) and every guest store
// while the parity trace is armed with six watched words.
// Goal: each feeder under 10 ns per call.
#include <benchmark/benchmark.h>

#include "debug/debug_rings.h"
#include "debug/debug_server_hooks.h"
#include "debug/session_debug_hooks.h"

namespace {

void BM_DeviceTraceNote(benchmark::State& state) {
  device_trace_arm(1);
  u32 i = 0;
  for (auto _ : state) {
    device_trace_note(i & 7, i);
    ++i;
  }
  device_trace_arm(0);
  device_trace_reset();
}
BENCHMARK(BM_DeviceTraceNote);

void BM_GpuTimelineNote(benchmark::State& state) {
  u32 i = 0;
  for (auto _ : state) gpu_timeline_note(GPUTL_FILL, i++, 0);
}
BENCHMARK(BM_GpuTimelineNote);

void BM_ParityNoteWriteSixWatched(benchmark::State& state) {
  const u32 watch[6] = {0x80010000, 0x80010010, 0x80010020, 0x80010030, 0x80010040, 0x80010050};
  parity_trace_reset();
  parity_trace_config(0, 0, 136, 0, watch, 6);
  parity_trace_arm(1);
  u32 i = 0;
  for (auto _ : state) {
    parity_trace_note_write(0x80010000 + ((i * 4) & 0x7F), 4, i);
    ++i;
  }
  parity_trace_arm(0);
  parity_trace_reset();
}
BENCHMARK(BM_ParityNoteWriteSixWatched);

}  // namespace

// A recorded frame with and without the display ring (goal with the ring:
// under 5% of an NTSC frame, 0.83 ms).
#include "core/cpu_state.h"
#include "debug/frame_recorder.h"
#include "gpu/gpu_core.h"

namespace {
CPUState s_bench_cpu;
void BM_RecordFrame(benchmark::State& state) {
  gpu_init();
  gpu_write_gp1(0x03000000);
  debug_server_set_cpu(&s_bench_cpu);
  frame_history_alloc();
  frame_display_ring_set_enabled(static_cast<int>(state.range(0)));
  for (auto _ : state) debug_server_record_frame();
  debug_server_set_cpu(nullptr);
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1);
}  // namespace
