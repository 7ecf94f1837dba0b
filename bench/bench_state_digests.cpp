// One full row of state digests as the determinism self-check takes it at
// the end of every recorded frame: the core parts (2 MiB of RAM among them),
// GPU section and 1 MiB of VRAM, SPU section and 512 KiB of SPU RAM, MDEC,
// CD-ROM, scratchpad, DMA and the serial-port pieces. Goal: at most a tenth
// of a 60 Hz frame (1.67 ms). The CRC itself is compared with zlib's crc32
// over the same bytes in bench_crc32.
#include <benchmark/benchmark.h>

#include "blank_rom.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "state/state_digests.h"
#include "support/power_on_devices.h"

namespace {

CPUState g_ctx;

void BM_DigestRow(benchmark::State& state) {
  static const bool booted = [] {
    bench_power_on_machine(&g_ctx, "bench_state_digests_bios.bin");
    return true;
  }();
  (void)booted;
  u32 core[6], sio[5];
  for (auto _ : state) {
    netplay_core_digest_parts(&g_ctx, core);
    benchmark::DoNotOptimize(netplay_av_digest());
    benchmark::DoNotOptimize(netplay_aux_digest());
    benchmark::DoNotOptimize(netplay_cdrom_digest());
    benchmark::DoNotOptimize(netplay_spad_digest());
    benchmark::DoNotOptimize(netplay_dma_digest());
    netplay_sio_digest_parts(sio);
    benchmark::DoNotOptimize(core);
    benchmark::DoNotOptimize(sio);
  }
}
BENCHMARK(BM_DigestRow)->Unit(benchmark::kMicrosecond);

}  // namespace
