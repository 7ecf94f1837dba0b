// Cost of the angle and aspect-cone hooks generated code calls at their
// sites, with the margin computed from the widescreen model: the cone test
// over a warm hysteresis table, and the angle widening while widening. Goal:
// 2,000 calls of each per frame within 2% of an NTSC frame (0.33 ms), so
// under 165 ns a call.
#include <benchmark/benchmark.h>

#include "blank_rom.h"
#include "core/bus.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"

namespace {

constexpr u32 kForward = 0x80011000u;
constexpr u32 kQueues = 0x80011100u;
constexpr u32 kConePc = 0x80040010u;
constexpr u32 kObjects = 0x80100000u;

void boot_once() {
  static bool booted = [] {
    psx_ram_reset_size_request();
    bench_memory_init_blank_rom("bench_ws_site_hooks_bios.bin");
    return true;
  }();
  (void)booted;
}

void widen() {
  gpu_ws_set_full_2d(1);
  gpu_ws_set_cull_guard_pixels(10);
  gpu_ws_configure(16, 9, 0, 0, 1);
}
void unwiden() {
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_cull_guard_pixels(0);
  gpu_ws_set_full_2d(0);
}

void BM_AspectConeWarmTable(benchmark::State& state) {
  boot_once();
  psx_write_half(kForward + 2, 4096);
  const u32 pcs[] = {kConePc};
  const u32 expected[] = {0x0109482Au};
  const s32 cos[] = {512};
  const u8 obj[] = {4}, xr[] = {5}, yr[] = {6}, zr[] = {7}, qg[] = {1};
  const u32 addrs[] = {kQueues, kQueues + 2, kQueues + 4};
  const u32 caps[] = {100, 100, 100};
  const u32 masks[] = {1u, 2u, 4u};
  gpu_ws_set_aspect_cone(pcs, expected, cos, obj, xr, yr, zr, qg, 1, kForward, 4, 20, 2, addrs, caps, masks);
  widen();
  // 64 objects spread across the cone: kept, widened, hysteresis and culled.
  constexpr u32 kCount = 64;
  for (u32 i = 0; i < kCount; i++) psx_ws_aspect_cone_result(kConePc, 1, kObjects + 64 * i, 2000 + 12 * i, 1000, 0);
  u32 i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_ws_aspect_cone_result(kConePc, 1, kObjects + 64 * i, 2000 + 12 * i, 1000, 0));
    i = (i + 1) & (kCount - 1);
  }
  unwiden();
  gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                         nullptr, nullptr, nullptr);
}
BENCHMARK(BM_AspectConeWarmTable);

void BM_AngleWidenWhileWidening(benchmark::State& state) {
  boot_once();
  widen();
  int a = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_ws_angle_widen(a));
    a = (a + 37) & 1023;
  }
  unwiden();
}
BENCHMARK(BM_AngleWidenWhileWidening);

}  // namespace
