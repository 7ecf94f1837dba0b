// One guest frame of a fixed synthetic workload in the shape generated code
// has, through the real runtime: 120,000 block ends (a cycle charge, then the
// flush and interrupt check), a load and a store in every block, 2,000
// dispatches into game-module functions, 500 RTPT and an ordering table of
// 1,024 flat triangles sent to the GPU through DMA channel 2 behind a drawing
// environment packet, so they are drawn. Reported as a multiple
// of real time (one NTSC frame is 1/59.94 s). Target: at least 50 x real time
// on one core.
//
// BM_WholeFrameCallFloor runs the same loop with every runtime call replaced
// by an empty out-of-line function: the cost of the calls the generated shape
// makes, and of this loop, with no work behind them. No runtime can run the
// frame faster than that on the machine measured, so the two rows together
// say how far the runtime is from what the host allows.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_backend.h"
#include "blank_rom.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/dma_list_walker.h"
#include "core/game_module.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "geometry/gte.h"
#include "gpu/gpu_core.h"

namespace {

constexpr u32 kBlocks = 120000;
constexpr u32 kDispatchEvery = kBlocks / 2000;
constexpr u32 kRtptEvery = kBlocks / 500;
// Cycles of a frame (33,868,800 Hz / 59.94 Hz, rounded): 4 or 5 per block.
constexpr u32 kFiveCycleBlocksPerThousand = 704;
constexpr double kNtscFrameSeconds = 1.0 / 59.94;

constexpr u32 kGameCode = 0x80100000;
constexpr u32 kReturn = 0x80010000;
constexpr u32 kDataBase = 0x80040000;  // loads
constexpr u32 kOutBase = 0x80050000;   // stores
constexpr u32 kTableBase = 0x00060000; // ordering table (physical)
constexpr u32 kTableEntries = 2048;
constexpr u32 kPacketWords = 4;        // a flat triangle: colour and three vertices
constexpr u32 kDrawEnvBase = 0x00068000;  // drawing environment packet (physical), sent first

u32 game_compiled(CPUState* ctx, u32 address) {
  if (address != kGameCode) return 0;
  ctx->r[2] += 1;
  ctx->pc = ctx->r[31];
  return 1;
}
// The game function is unchanged game text, so the dispatcher runs it compiled.
u32 game_text(u32 address) { return (address & 0x1FFFFFFF) == (kGameCode & 0x1FFFFFFF); }
u32 game_not_text(u32) { return 0; }
void rom_return(CPUState* ctx) { ctx->pc = ctx->r[31]; }
constexpr u32 kBiosTableSize = 3990;  // entries in the built-in table

void set_ram_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + address, &value, 4); }

// An ordering table with a flat triangle linked into every other entry.
void build_ordering_table() {
  u32 packets = kTableBase + kTableEntries * 4;
  for (u32 z = 0; z < kTableEntries; ++z) {
    const u32 next = z ? kTableBase + (z - 1) * 4 : DMA_LL_END;
    if (z % 2) {
      set_ram_word(packets, (kPacketWords << 24) | next);
      set_ram_word(packets + 4, 0x20101010);  // flat triangle
      set_ram_word(packets + 8, (10u << 16) | 10u);
      set_ram_word(packets + 12, (10u << 16) | 30u);
      set_ram_word(packets + 16, (30u << 16) | 10u);
      set_ram_word(kTableBase + z * 4, packets);
      packets += 4 * (kPacketWords + 1);
    } else {
      set_ram_word(kTableBase + z * 4, next);
    }
  }
}

// The drawing environment a game sends ahead of its table: a 320 x 240 draw
// area at the origin (after a reset the area is one pixel and every triangle
// would be clipped away), then the table.
void build_draw_environment() {
  set_ram_word(kDrawEnvBase, (3u << 24) | (kTableBase + (kTableEntries - 1) * 4));
  set_ram_word(kDrawEnvBase + 4, 0xE3000000);                        // draw area top left
  set_ram_word(kDrawEnvBase + 8, 0xE4000000 | (239u << 10) | 319u);  // draw area bottom right
  set_ram_word(kDrawEnvBase + 12, 0xE5000000);                       // draw offset
}

// A scene-like GTE register file: a rotated camera and three vertices in front.
void load_gte_scene(CPUState* c) {
  const u32 ctrl[32] = {0x0FB00123, 0x0100FF80, 0x0F800200, 0x02000050, 0x0F90, 0x100, static_cast<u32>(-0x80),
                        0x2000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 160 << 16, 120 << 16, 0x200,
                        static_cast<u32>(-0x12E), 0x1400000, 0x155, 0x100, 0};
  for (u32 r = 0; r < 31; ++r) gte_write_ctrl(c, r, static_cast<s32>(ctrl[r]));
  gte_write_data(c, GTE_D_VXY0, 0x0040FFC0), gte_write_data(c, GTE_D_VZ0, 0x0100);
  gte_write_data(c, GTE_D_VXY1, 0xFFC00040), gte_write_data(c, GTE_D_VZ1, 0x0180);
  gte_write_data(c, GTE_D_VXY2, 0x00200020), gte_write_data(c, GTE_D_VZ2, 0xFF80);
}

void boot(CPUState* ctx) {
  static bool booted = false;
  if (!booted) {
    bench_memory_init_blank_rom("bench_whole_frame_bios.bin");
    // A backend with a table the built-in one's size: each dispatch misses it
    // and is forwarded to the game module, as a game's own calls are.
    bench_backend_activate(kBiosTableSize, rom_return);
    static const PsxGameModuleEntries entries = {game_compiled, game_text, game_not_text, game_text, game_text};
    psx_game_module_bind(&entries);
    booted = true;
  }
  psx_cpu_state_init(ctx, 0);
  psx_cycles_reset_for_boot();
  psx_icache_reset();
  timers_init();
  interrupts_init();
  gpu_init();
  dma_init();
  ctx->r[29] = 0x801FFF00;
  ctx->cop0[PSX_COP0_SR] = 0x00000401;  // interrupts on; no line enabled in I_MASK
  i_mask = 0;
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  load_gte_scene(ctx);
  for (u32 i = 0; i < 256; ++i) psx_write_word(kDataBase + 4 * i, i * 0x9E3779B1u);
  build_ordering_table();
  build_draw_environment();
  psx_write_word(0x1F8010F0, 0x07654321 | (1u << 11));  // DPCR: channel 2 on
}

// The calls one frame makes, through the runtime.
struct RuntimeCalls {
  static u32 read_word(u32 address) { return psx_read_word(address); }
  static void write_word(u32 address, u32 value) { psx_write_word(address, value); }
  static void dispatch(CPUState* ctx, u32 address, u32 ret) { psx_dispatch_call(ctx, address, ret); }
  static void rtpt(CPUState* ctx) { gte_execute(ctx, (1u << 19) | GTE_OP_RTPT); }
  static void charge(u32 cycles) { psx_cyc_charge(cycles); }
  static void check(CPUState* ctx, u32 pc) { psx_check_interrupts_at(ctx, pc); }
};

// The same calls to empty functions the compiler may not inline or see into.
template <typename... A>
[[gnu::noinline]] u32 empty_call(A... args) {
  u32 result = 0;
  (benchmark::DoNotOptimize(args), ...);
  benchmark::DoNotOptimize(result);
  return result;
}
struct EmptyCalls {
  static u32 read_word(u32 address) { return empty_call(address); }
  static void write_word(u32 address, u32 value) { empty_call(address, value); }
  static void dispatch(CPUState* ctx, u32 address, u32 ret) { empty_call(ctx, address, ret); }
  static void rtpt(CPUState* ctx) { empty_call(ctx); }
  static void charge(u32 cycles) { empty_call(cycles); }
  static void check(CPUState* ctx, u32 pc) { empty_call(ctx, pc); }
};

template <typename Calls>
void run_blocks(CPUState* ctx) {
  for (u32 b = 0; b < kBlocks; ++b) {
    const u32 pc = kGameCode + 4 * (b & 0x3FF);
    const u32 v = Calls::read_word(kDataBase + 4 * (b & 0xFF));
    g_debug_last_store_pc = pc;
    Calls::write_word(kOutBase + 4 * (b & 0xFF), v + b);
    if (b % kDispatchEvery == 0) {
      ctx->r[31] = kReturn;  // the calling JAL's link
      Calls::dispatch(ctx, kGameCode, kReturn);
    }
    if (b % kRtptEvery == 0) Calls::rtpt(ctx);
    Calls::charge(b % 1000 < kFiveCycleBlocksPerThousand ? 5 : 4);
    Calls::check(ctx, pc);
  }
}

void run_frame(CPUState* ctx) {
  // The frame's drawing: the ordering table to the GPU, as a game kicks it.
  psx_write_word(0x1F8010A0, kDrawEnvBase);
  psx_write_word(0x1F8010A4, 0);
  psx_write_word(0x1F8010A8, DMA_CHCR_BUSY | (2u << 9) | DMA_CHCR_FROM_RAM);
  run_blocks<RuntimeCalls>(ctx);
}

void report_real_time(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(kNtscFrameSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WholeFrame(benchmark::State& state) {
  CPUState ctx;
  boot(&ctx);
  const u32 calls_before = ctx.r[2];
  for (auto _ : state) {
    run_frame(&ctx);
    benchmark::DoNotOptimize(ctx.r[2]);
  }
  psx_irq_set_cause_ptr(nullptr);
  // Shows the dispatches reached the game module (2,000 per frame).
  state.counters["game_calls_per_frame"] =
      static_cast<double>(ctx.r[2] - calls_before) / static_cast<double>(state.iterations());
  report_real_time(state);
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond);

void BM_WholeFrameCallFloor(benchmark::State& state) {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof ctx);
  for (auto _ : state) {
    run_blocks<EmptyCalls>(&ctx);
    benchmark::ClobberMemory();
  }
  report_real_time(state);
}
BENCHMARK(BM_WholeFrameCallFloor)->Unit(benchmark::kMillisecond);

}  // namespace
