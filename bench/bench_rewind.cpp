// One rewind snapshot as the poll takes it: a raw blob with the VRAM mirror
// refreshed row by row, stored in the snapshot ring, and a 128 x 96
// thumbnail of the display. Goal: at most a tenth of a 60 Hz frame
// (1.67 ms). BM_RingResidentAtDepth200 fills a depth-200 ring with blobs of a
// 2 MiB-RAM machine and reports the process's resident memory (about
// 0.7 GiB expected). BM_ThumbnailOnly is the thumbnail's share.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "blank_rom.h"
#include "core/cycles.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "gpu/gpu_core.h"
#include "gpu/vram_dirty.h"
#include "state/boot_state_blob.h"
#include "state/savestate_slots.h"
#include "state/savestate_state.h"
#include "state/snap_ring.h"
#include "support/power_on_devices.h"

namespace {

CPUState g_ctx;

void boot_once() {
  static const bool booted = [] {
    bench_power_on_machine(&g_ctx, "bench_rewind_bios.bin");
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    psx_devices_service_to_now();
    return true;
  }();
  (void)booted;
}

double resident_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_Snapshot(benchmark::State& state) {
  boot_once();
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  RbeSnapRing* ring = rbe_snap_ring_create(50);
  std::vector<u32> thumb(SAVESTATE_THUMB_PIXELS);
  u32 tick = 0;
  // Steady state: the ring is full, so each snapshot evicts the oldest (the
  // first fill of a session also pays for fresh pages).
  while (rbe_snap_ring_count(ring) < rbe_snap_ring_depth(ring)) {
    u8* blob = nullptr;
    size_t length = 0;
    boot_state_save_buffer_raw(&g_ctx, memory_get_bios_checksum(), 0x80010000, &blob, &length);
    rbe_snap_ring_store(ring, ++tick, blob, length);
  }
  for (auto _ : state) {
    u8* blob = nullptr;
    size_t length = 0;
    boot_state_save_buffer_raw(&g_ctx, memory_get_bios_checksum(), 0x80010000, &blob, &length);
    rbe_snap_ring_store(ring, ++tick, blob, length);
    savestate_sample_thumb(thumb.data(), 0);
    benchmark::DoNotOptimize(thumb.data());
  }
  rbe_snap_ring_destroy(ring);
  gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

void BM_RingResidentAtDepth200(benchmark::State& state) {
  boot_once();
  for (auto _ : state) {
    RbeSnapRing* ring = rbe_snap_ring_create(200);
    for (u32 t = 1; t <= 200; ++t) {
      u8* blob = nullptr;
      size_t length = 0;
      boot_state_save_buffer_raw(&g_ctx, memory_get_bios_checksum(), 0x80010000, &blob, &length);
      rbe_snap_ring_store(ring, t, blob, length);
    }
    state.counters["resident_MiB"] = resident_mib();
    rbe_snap_ring_destroy(ring);
  }
}
BENCHMARK(BM_RingResidentAtDepth200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_ThumbnailOnly(benchmark::State& state) {
  boot_once();
  std::vector<u32> thumb(SAVESTATE_THUMB_PIXELS);
  for (auto _ : state) {
    savestate_sample_thumb(thumb.data(), 0);
    benchmark::DoNotOptimize(thumb.data());
  }
}
BENCHMARK(BM_ThumbnailOnly)->Unit(benchmark::kMicrosecond);
}  // namespace
