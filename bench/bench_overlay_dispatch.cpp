// Native overlay dispatch: the page-generation fast path of one function, the
// CRC revalidation of a 4 KiB function, a miss answered by the lazy-miss
// cache, and the self-modification check the bus makes on stores to watched
// pages with four native functions running. Goals: the fast path and the
// cached miss under two guest cycles at 33.8688 MHz (59 ns), the write check
// under one (29.5 ns).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "blank_rom.h"
#include "core/code_tracking.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_hand_candidate.h"
#include "dyncode/overlay_registry.h"

namespace {

constexpr u32 kSmall = 0x100000;  // physical, above the overlay floor
constexpr u32 kLarge = 0x110000;
constexpr u32 kNested = 0x120000;
constexpr u32 kMissing = 0x130000;
constexpr u32 kReturn = 0x80012340u;

CPUState s_ctx;
int s_nest_left = 0;
benchmark::State* s_state = nullptr;

void leaf(void* p) { static_cast<CPUState*>(p)->pc = kReturn; }

// Calls itself through the dispatcher until four are on the native stack,
// then runs the write-check loop there.
void nest(void* p) {
  CPUState* ctx = static_cast<CPUState*>(p);
  if (--s_nest_left > 0) {
    overlay_loader_dispatch(ctx, 0x80000000u | kNested);
  } else {
    for (auto _ : *s_state) {
      overlay_loader_active_write_check(kMissing, 4);
      benchmark::ClobberMemory();
    }
  }
  ctx->pc = kReturn;
}

int add(u32 physical, u32 length, OverlayNativeFn fn) {
  u8* ram = memory_get_ram_ptr();
  for (u32 i = 0; i < length; i += 4) {
    const u32 w = 0x24420000u | (i & 0xFFFF);  // addiu v0, v0, i: no transfers
    std::memcpy(ram + physical + i, &w, 4);
  }
  return overlay_hand_candidate(physical, length, fn);
}

int s_small = -1, s_large = -1;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  bench_memory_init_blank_rom("bench_overlay_dispatch_bios.bin");
  const std::string root = (std::filesystem::current_path() / "overlay-cache").string();
  overlay_loader_init(root.c_str(), "skarvel", 0x12345678);
  s_small = add(kSmall, 0x40, leaf);
  s_large = add(kLarge, 0x1000, leaf);
  add(kNested, 0x40, nest);
}

void BM_DispatchFastPath(benchmark::State& state) {
  setup();
  u32 ran = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ran = overlay_loader_dispatch(&s_ctx, 0x80000000u | kSmall));
  state.counters["ran"] = ran;
}
BENCHMARK(BM_DispatchFastPath);

void BM_DispatchRevalidate4KiB(benchmark::State& state) {
  setup();
  OverlayCandidate& c = *overlay_candidate(s_large);
  u32 ran = 0;
  for (auto _ : state) {
    c.validated_sum ^= 1;  // as if a watched page had been written with the same bytes
    benchmark::DoNotOptimize(ran = overlay_loader_dispatch(&s_ctx, 0x80000000u | kLarge));
  }
  state.counters["ran"] = ran;
}
BENCHMARK(BM_DispatchRevalidate4KiB);

void BM_DispatchCachedMiss(benchmark::State& state) {
  setup();
  overlay_loader_dispatch(&s_ctx, 0x80000000u | kMissing);
  for (auto _ : state) benchmark::DoNotOptimize(overlay_loader_dispatch(&s_ctx, 0x80000000u | kMissing));
}
BENCHMARK(BM_DispatchCachedMiss);

void BM_ActiveWriteCheckFourDeep(benchmark::State& state) {
  setup();
  s_state = &state;
  s_nest_left = 4;
  overlay_loader_dispatch(&s_ctx, 0x80000000u | kNested);
  s_state = nullptr;
}
BENCHMARK(BM_ActiveWriteCheckFourDeep);

}  // namespace
