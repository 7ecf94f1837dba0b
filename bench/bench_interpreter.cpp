// Cost of interpreted guest code: ns per instruction of a fixed mix (ALU,
// loads and stores, a branch, multiply and divide, GTE register moves) run by
// the dirty-RAM dispatcher, and ns per dispatcher entry of a two-instruction
// function. Goal: at least three times the console's 33,868,800 instructions
// per second on one core (under about 9.8 ns per instruction); with the
// widescreen engine active, at most 10% slower than with it off.
#include <benchmark/benchmark.h>
#include "blank_rom.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/code_tracking.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "geometry/widescreen_config_hooks.h"
#include "geometry/widescreen_hooks.h"

namespace {

constexpr u32 kLoop = 0x80100000;
constexpr u32 kLeaf = 0x80101000;
constexpr u32 kData = 0x80120000;
constexpr u32 kRet = 0x80010000;

// t0 counts, s0 points at data; the loop never ends (the guard yields).
const u32 kMix[] = {
    0x25080001,  // addiu t0, t0, 1
    0x01284821,  // addu t1, t1, t0
    0x8E0A0000,  // lw t2, 0(s0)
    0xAE090004,  // sw t1, 4(s0)
    0x00095880,  // sll t3, t1, 2
    0x016A6026,  // xor t4, t3, t2
    0x01090018,  // mult t0, t1
    0x00006812,  // mflo t5
    0x48890000,  // mtc2 t1, $0
    0x480E0000,  // mfc2 t6, $0
    0x0128001B,  // divu t1, t0
    0x1000FFF4,  // b loop
    0x00000000,  // nop
};
const u32 kLeafCode[] = {0x03E00008, 0x24020001};  // jr ra; addiu v0, zero, 1

void put(u32 address, const u32* words, u32 count) {
  for (u32 i = 0; i < count; ++i) psx_host_write_word(address + 4 * i, words[i]);
  dirty_ram_mark_executable_range(address & 0x1FFFFFFF, 4 * count);
}

void boot(CPUState* ctx) {
  static bool booted = false;
  if (!booted) {
    bench_memory_init_blank_rom("bench_interpreter_bios.bin");
    booted = true;
  }
  psx_cpu_state_init(ctx, 0);
  psx_cycles_reset_for_boot();
  psx_icache_reset();
  interrupts_init();
  put(kLoop, kMix, sizeof kMix / 4);
  put(kLeaf, kLeafCode, 2);
  ctx->r[16] = kData;
  ctx->r[29] = 0x801FFF00;
  ctx->r[31] = kRet;
}

// The widescreen engine's sites for the mix: automatic culling on (with
// 2:1 widening) and a site of every plain and record family configured away
// from the mix; or none of it.
void widescreen_engine(bool on) {
  static const u32 kAway = 0x80180000;
  const u32 pcs[] = {kAway, kAway + 4};
  const u32 words[] = {0x24020200, 0x24020201};
  const u32 results[] = {1, 1};
  const int n = on ? 2 : 0;
  gpu_ws_set_explicit_cull_sites(pcs, n, pcs, n, pcs, n);
  gpu_ws_set_branch_cull_sites(pcs, n, pcs, n, pcs, n);
  gpu_ws_set_bias_lower_cull_sites(pcs, n);
  gpu_ws_set_clip_edge_x_load_sites(pcs, n, 320);
  gpu_ws_set_cull_keep_sites(pcs, words, results, n);
  gpu_ws_set_angle_sites(pcs, words, n);
  gpu_ws_set_signed_x_bound_sites(pcs, words, n);
  gpu_ws_set_full_2d(on);
  gpu_ws_configure(on ? 16 : 4, on ? 9 : 3, 0, 0, on ? 1 : 0);
  gpu_ws_set_auto_hooks(on, 0);
}

void BM_InterpretedInstructionMix(benchmark::State& state) {
  CPUState ctx;
  boot(&ctx);
  widescreen_engine(state.range(0) != 0);
  const u64 insns0 = g_dirty_ram_insns_run;
  for (auto _ : state) benchmark::DoNotOptimize(dirty_ram_dispatch(&ctx, kLoop, 0));
  const double insns = static_cast<double>(g_dirty_ram_insns_run - insns0);
  state.SetItemsProcessed(static_cast<int64_t>(insns));
  state.counters["ns_per_insn"] =
      benchmark::Counter(insns, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["console_multiple"] = benchmark::Counter(insns / 33868800.0, benchmark::Counter::kIsRate);
  widescreen_engine(false);
}
// Argument: the widescreen engine off (0) or active (1). Goal with it active:
// at most 10% slower than without.
BENCHMARK(BM_InterpretedInstructionMix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DispatchEntry(benchmark::State& state) {
  CPUState ctx;
  boot(&ctx);
  for (auto _ : state) {
    ctx.r[31] = kRet;
    benchmark::DoNotOptimize(dirty_ram_dispatch(&ctx, kLeaf, 0));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DispatchEntry);

}  // namespace
