// The per-dispatch trace hook: nanoseconds per call with every switch off,
// and with every function traced (arm-all takes the same recording path as
// PSX_FNTRACE_ALL, which is read once per process: running this program with
// PSX_FNTRACE_ALL=1 makes the first figure that cost too). Goal: with tracing
// off the hook adds at most a tenth to BM_DispatchTableHit of bench_dispatch.
// And the resident memory of the trace rings (the 151 MiB function-entry ring
// among them) from start to the first dispatch: goal under 1 MiB until
// records land.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "blank_rom.h"
#include "core/cpu_state.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/segment_miss.h"
#include "resident_pages.h"

namespace {

u64 rings_resident() {
  return bench_resident_bytes(g_fntrace_ring, sizeof g_fntrace_ring) +
         bench_resident_bytes(g_disp_tail, sizeof g_disp_tail) +
         bench_resident_bytes(g_spdom_ring, sizeof g_spdom_ring);
}

// The process's resident set (VmRSS), bytes.
u64 process_resident() {
  u64 kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %llu kB", reinterpret_cast<unsigned long long*>(&kib)) == 1) break;
    std::fclose(f);
  }
  return kib * 1024;
}

// Taken before anything of the machine runs.
const u64 s_rss_at_start = process_resident();
const u64 s_rings_at_start = rings_resident();

CPUState s_ctx;

void boot() {
  static bool booted = false;
  if (booted) return;
  bench_memory_init_blank_rom("bench_fntrace_bios.bin");
  psx_cpu_state_init(&s_ctx, 0);
  s_ctx.r[29] = 0x801FFF00;
  s_ctx.r[31] = 0x80010000;
  booted = true;
}

// Run first: the rings from start to the first dispatch.
void BM_FntraceResidentToFirstDispatch(benchmark::State& state) {
  boot();
  u64 rings_after = 0, rss_after = 0;
  for (auto _ : state) {
    fntrace_record(&s_ctx, 0x80010000);
    rings_after = rings_resident();
    rss_after = process_resident();
  }
  state.counters["rings_resident_at_start"] = double(s_rings_at_start);
  state.counters["rings_resident_after"] = double(rings_after);
  state.counters["process_rss_at_start"] = double(s_rss_at_start);
  state.counters["process_rss_after"] = double(rss_after);
}
BENCHMARK(BM_FntraceResidentToFirstDispatch)->Iterations(1);

// Alternating stacks would write a stack-domain record each call; the usual
// case keeps sp within its domain.
void BM_FntraceRecordOff(benchmark::State& state) {
  boot();
  fntrace_arm_clear();
  u32 pc = 0x80010000;
  for (auto _ : state) {
    fntrace_record(&s_ctx, pc);
    pc = pc == 0x80010000 ? 0x80020000 : 0x80010000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FntraceRecordOff);

void BM_FntraceRecordAll(benchmark::State& state) {
  boot();
  fntrace_arm(PSX_FNTRACE_ARM_ALL);
  u32 pc = 0x80010000;
  for (auto _ : state) {
    fntrace_record(&s_ctx, pc);
    pc = pc == 0x80010000 ? 0x80020000 : 0x80010000;
  }
  fntrace_arm_clear();
  state.counters["ring_resident"] = double(bench_resident_bytes(g_fntrace_ring, sizeof g_fntrace_ring));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FntraceRecordAll);

void BM_SegmentMissRecord(benchmark::State& state) {
  u32 i = 0;
  for (auto _ : state) {
    psx_segment_miss_record(0x80010000 + 4 * (i++ & 255), 0xA0010000, 0, 0, 0);
  }
  psx_segment_miss_reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentMissRecord);

}  // namespace
