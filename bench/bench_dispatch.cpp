// Cost of one guest control transfer through the dispatcher: a hit in a BIOS
// table the size of the built-in one (with and without the BIOS HLE hook), and
// a game-module function reached by a table miss forwarded to the module; and
// the cost of the BIOS HLE ring and the VSync-query straight path per call. Each iteration runs a chain of hops that
// ends back at the caller; the rate is reported per hop.
#include <benchmark/benchmark.h>
#include "bench_backend.h"
#include "blank_rom.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/vsync_query_hle.h"

namespace {

constexpr u32 kTableSize = 3990;  // entries in the built-in table
constexpr u32 kHops = 64;
constexpr u32 kRet = 0x80010000;
constexpr u32 kRomCode = 0xBFC01000;    // chain of table hits, 16 bytes apart
constexpr u32 kGameCode = 0x80100000;   // chain of game-module functions, 16 bytes apart

u32 s_chain_base = 0;

// Every hop moves to the next function of the chain; the last returns. The
// dispatcher leaves the key of the function it called in g_debug_current_func_addr.
void hop(CPUState* ctx) {
  const u32 index = (g_debug_current_func_addr - (s_chain_base & 0x1FFFFFFF)) / 16;
  ctx->pc = index + 1 < kHops ? s_chain_base + 16 * (index + 1) : ctx->r[31];
}

u32 game_compiled(CPUState* ctx, u32 address) {
  const u32 index = (address - kGameCode) / 16;
  if (address < kGameCode || index >= kHops) return 0;
  ctx->pc = index + 1 < kHops ? kGameCode + 16 * (index + 1) : ctx->r[31];
  return 1;
}
// The chain is unchanged game text, so the dispatcher runs it compiled.
u32 game_text(u32 address) {
  const u32 phys = address & 0x1FFFFFFF;
  return phys >= (kGameCode & 0x1FFFFFFF) && phys < (kGameCode & 0x1FFFFFFF) + 16 * kHops;
}
u32 game_not_text(u32) { return 0; }

void boot(CPUState* ctx) {
  static bool booted = false;
  if (!booted) {
    bench_memory_init_blank_rom("bench_dispatch_bios.bin");
    // ROM keys from 0x1FC01000 upward, the same count as the built-in table.
    bench_backend_activate(kTableSize, hop);
    static const PsxGameModuleEntries entries = {game_compiled, game_text, game_not_text, game_text, game_text};
    psx_game_module_bind(&entries);
    booted = true;
  }
  psx_cpu_state_init(ctx, 0);
  psx_cycles_reset_for_boot();
  psx_icache_reset();
  interrupts_init();
  ctx->r[29] = 0x801FFF00;
  ctx->r[31] = kRet;
}

// Time per dispatch (seconds, shown scaled) next to the dispatch rate.
void report_per_dispatch(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHops);
  state.counters["per_dispatch"] =
      benchmark::Counter(kHops, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DispatchTableHit(benchmark::State& state) {
  CPUState ctx;
  boot(&ctx);
  // A chain in the middle of the table, so lookups take the full search.
  s_chain_base = kRomCode + 16 * (kTableSize / 2);
  for (auto _ : state) {
    psx_dispatch_call(&ctx, s_chain_base, kRet);
    benchmark::DoNotOptimize(ctx.pc);
  }
  report_per_dispatch(state);
}
BENCHMARK(BM_DispatchTableHit);

// The same chain with the BIOS HLE hook installed: non-gate addresses are
// turned away by a few compares, so the two should stay within 5 %.
void BM_DispatchTableHitWithHleHook(benchmark::State& state) {
  CPUState ctx;
  boot(&ctx);
  s_chain_base = kRomCode + 16 * (kTableSize / 2);
  g_psx_bios_hle_hook = bios_hle_dispatch;
  for (auto _ : state) {
    psx_dispatch_call(&ctx, s_chain_base, kRet);
    benchmark::DoNotOptimize(ctx.pc);
  }
  g_psx_bios_hle_hook = nullptr;
  report_per_dispatch(state);
}
BENCHMARK(BM_DispatchTableHitWithHleHook);

// One A0 gate call that folds into the newest ring record.
void BM_BiosHleFoldedA0(benchmark::State& state) {
  CPUState ctx;
  boot(&ctx);
  ctx.r[9] = 0x3F;
  for (auto _ : state) benchmark::DoNotOptimize(bios_hle_dispatch(&ctx, 0xA0));
}
BENCHMARK(BM_BiosHleFoldedA0);

// One handled VSync query: the straight path with its charges.
void BM_VsyncQueryHleHandled(benchmark::State& state) {
  CPUState ctx;
  boot(&ctx);
  psx_host_write_word(0x80100000, 0x1F801814);
  psx_host_write_word(0x80100004, 0x1F801110);
  psx_vsync_query_hle_configure(0x80040000, 0x80100008, 0x80100000, 0x80100004, 0x8010000C);
  for (auto _ : state) {
    ctx.r[4] = 0xFFFFFFFF;
    benchmark::DoNotOptimize(psx_vsync_query_hle_try(&ctx, 0x80040000));
  }
}
BENCHMARK(BM_VsyncQueryHleHandled);

void BM_DispatchGameModuleFunction(benchmark::State& state) {
  CPUState ctx;
  boot(&ctx);
  for (auto _ : state) {
    psx_dispatch_call(&ctx, kGameCode, kRet);
    benchmark::DoNotOptimize(ctx.pc);
  }
  report_per_dispatch(state);
}
BENCHMARK(BM_DispatchGameModuleFunction);

}  // namespace
