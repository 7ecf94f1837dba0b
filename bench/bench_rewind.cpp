// One rewind snapshot as the poll takes it: a raw blob with the VRAM mirror
// refreshed row by row, stored in the snapshot ring, and a 128 x 96
// thumbnail of the display. Goal: at most a tenth of a 60 Hz frame
// (1.67 ms). BM_RingMemory fills a ring of each depth the settings offer with
// blobs of a 2 MiB- and an 8 MiB-RAM machine and reports what one snapshot
// and the full ring hold: the blob, its allocation, and the growth of the
// process's address space and resident memory. Goal: a snapshot's allocation
// is its blob (no spare buffer kept): about 3.5 MiB with 2 MiB of RAM, so the
// deepest ring (200) stays under 0.75 GiB, and about 9.5 MiB with 8 MiB of
// RAM (1.9 GiB at 200). Rewind's thumbnail table adds 48 KiB per snapshot.
// BM_ThumbnailOnly is the thumbnail's share.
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
#include "state/rewind.h"
#include "state/snap_ring.h"
#include "support/allocation_bytes.h"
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

constexpr double kMiB = 1024.0 * 1024.0;

// The process's address space and resident memory, MiB.
struct ProcessMemory {
  double size = 0, resident = 0;
};
ProcessMemory process_memory() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) pages = resident = 0;
    std::fclose(f);
  }
  const double page = double(sysconf(_SC_PAGESIZE));
  return {double(pages) * page / kMiB, double(resident) * page / kMiB};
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

// Args: the ring's depth, the guest RAM in MiB.
void BM_RingMemory(benchmark::State& state) {
  boot_once();
  const u32 depth = rewind_snap_depth(u32(state.range(0)));
  psx_mod_set_main_ram_8mb(state.range(1) == 8 ? 1 : 0);
  psx_ram_apply_size_request();
  for (auto _ : state) {
    allocation_release_free();
    const ProcessMemory before = process_memory();
    RbeSnapRing* ring = rbe_snap_ring_create(depth);
    for (u32 t = 1; t <= depth; ++t) {
      u8* blob = nullptr;
      size_t length = 0;
      boot_state_save_buffer_raw(&g_ctx, memory_get_bios_checksum(), 0x80010000, &blob, &length);
      rbe_snap_ring_store(ring, t, blob, length);
    }
    const ProcessMemory after = process_memory();
    double blob = 0, held = 0;
    for (u32 i = 0; i < ring->capacity; ++i) {
      const RbeSnapEntry& e = ring->entries[i];
      if (!e.valid) continue;
      blob += double(e.length);
      held += double(allocation_bytes(e.blob));
    }
    const double n = double(rbe_snap_ring_count(ring));
    state.counters["snapshots"] = n;
    state.counters["blob_MiB_each"] = blob / n / kMiB;
    state.counters["held_MiB_each"] = held / n / kMiB;
    state.counters["ring_held_MiB"] = held / kMiB;
    state.counters["address_space_MiB"] = after.size - before.size;
    state.counters["resident_MiB"] = after.resident - before.resident;
    rbe_snap_ring_destroy(ring);
  }
  psx_ram_reset_size_request();
  psx_ram_apply_size_request();
}
BENCHMARK(BM_RingMemory)
    ->ArgsProduct({{50, 100, 150, 200}, {2, 8}})
    ->ArgNames({"depth", "ram_MiB"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
