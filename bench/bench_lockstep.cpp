// Cost of the lockstep check's recording: bus word loads and stores to RAM
// with a block recording running (record-only, a new block every 4096
// accesses), beside the same accesses with the check off.
// Target: a recorded access under one guest cycle at 33.8688 MHz (29.5 ns),
// so a checked window keeps the game near full speed.
#include <benchmark/benchmark.h>

#include "blank_rom.h"
#include "core/bus.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/lockstep.h"

namespace {

constexpr u32 kBase = 0x80010000u;
constexpr u32 kSpan = 0x1000u;
constexpr u32 kBlockEvery = 4096;  // accesses per recorded block
constexpr u32 kLeader = 0x00020000u;

CPUState s_ctx{};

void boot_once() {
  static bool booted = [] {
    psx_ram_reset_size_request();
    bench_memory_init_blank_rom("bench_lockstep_bios.bin");
    psx_cycles_reset_for_boot();
    return true;
  }();
  (void)booted;
}

// Block recording on (record-only, so a leader only counts and restarts), or
// off.
void set_recording(bool on) {
  ls_reset();
  if (!on) return;
  ls_set_record_only(1);
  ls_set_window(0, 0xFFFFFFFFu);
  ls_at_leader(kLeader, &s_ctx);
}

template <bool kStore>
void BM_BusWord(benchmark::State& state) {
  boot_once();
  const bool recording = state.range(0) != 0;
  set_recording(recording);
  u32 off = 0, n = 0, sum = 0;
  for (auto _ : state) {
    if constexpr (kStore) {
      psx_write_word(kBase + off, ++sum);
    } else {
      sum += psx_read_word(kBase + off);
    }
    off = (off + 4) & (kSpan - 1);
    if (recording && ++n == kBlockEvery) {
      n = 0;
      ls_at_leader(kLeader, &s_ctx);
    }
  }
  benchmark::DoNotOptimize(sum);
  if (recording && g_ls_mode != 1) state.SkipWithError("the recording stopped");
  set_recording(false);
}
BENCHMARK_TEMPLATE(BM_BusWord, false)->ArgName("recording")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_BusWord, true)->ArgName("recording")->Arg(0)->Arg(1);

}  // namespace
