// Overlay capture over 8 MiB of RAM with every execution bit set. The
// snapshot is taken on the emulation thread before a CD-ROM transfer, so its
// goal is an eighth of an NTSC frame (2 ms); writing and committing runs on a
// writer thread and must finish within the autocapture sample interval of
// 120 frames (2 s) so periodic captures never queue behind each other.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/overlay_capture.h"

namespace {

constexpr u32 kRam = 8u << 20;

void setup_full_ram() {
  g_psx_ram_size = kRam;
  g_psx_ram_mask = kRam - 1;
  std::memset(g_dirty_ram_exec_pc_bitmap, 0xFF, sizeof g_dirty_ram_exec_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0xFF, sizeof g_dirty_ram_dispatch_pc_bitmap);
  u8* ram = memory_get_ram_ptr();
  for (u32 i = 0; i < kRam; ++i) ram[i] = static_cast<u8>(i * 13);
}

void BM_SnapshotCreate(benchmark::State& state) {
  setup_full_ram();
  for (auto _ : state) {
    OverlaySnapshot* s = capture_snapshot_create(0, kRam);
    benchmark::DoNotOptimize(s);
    capture_snapshot_free(s);
  }
}
BENCHMARK(BM_SnapshotCreate)->Unit(benchmark::kMillisecond);

void BM_WriteAndCommit(benchmark::State& state) {
  setup_full_ram();
  overlay_capture_set_path((std::filesystem::current_path() / "overlay_captures.json").c_str());
  OverlaySnapshot* s = capture_snapshot_create(0, kRam);
  u64 q = 1;
  for (auto _ : state) {
    s->ram[q % kRam] ^= 1;  // a new capture each time: a new copy is written
    benchmark::DoNotOptimize(write_and_commit_snapshot(*s, "bench", q++));
  }
  capture_snapshot_free(s);
  overlay_capture_wait_pending();
}
BENCHMARK(BM_WriteAndCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
