// Cost of one COP2 command through gte_execute (unpack, command, canonical
// write-back, latency charge) for the commands games issue most, and of one
// register move (MTC2/MFC2/CTC2/CFC2) on the CPU context.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cycles.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"

namespace {

constexpr u32 SF = 1u << 19;

// A scene-like register file: a rotated camera, three vertices in front of
// it, lights and colours set.
CPUState scene_cpu() {
  CPUState c;
  std::memset(&c, 0, sizeof c);
  const u32 ctrl[32] = {0x0FB00123, 0x0100FF80, 0x0F800200, 0x02000050, 0x0F90,  // RT
                        0x100, static_cast<u32>(-0x80), 0x2000,                  // TR
                        0x08000400, 0x0C00F800, 0x04000200, 0x0800F000, 0x0400,  // LL
                        0x200, 0x300, 0x400,                                     // BK
                        0x10000800, 0x08000C00, 0x04001000, 0x0C000800, 0x1000,  // LR
                        0x1000, 0x800, 0x400,                                    // FC
                        160 << 16, 120 << 16, 0x200, static_cast<u32>(-0x12E), 0x1400000, 0x155, 0x100, 0};
  for (u32 r = 0; r < 31; ++r) gte_write_ctrl(&c, r, static_cast<s32>(ctrl[r]));
  gte_write_data(&c, GTE_D_VXY0, 0x0040FFC0), gte_write_data(&c, GTE_D_VZ0, 0x0100);
  gte_write_data(&c, GTE_D_VXY1, 0xFFC00040), gte_write_data(&c, GTE_D_VZ1, 0x0180);
  gte_write_data(&c, GTE_D_VXY2, 0x00200020), gte_write_data(&c, GTE_D_VZ2, 0xFF80);
  gte_write_data(&c, GTE_D_RGBC, 0x30808080);
  gte_write_data(&c, GTE_D_IR0, 0x800);
  return c;
}

void BM_GteExecute(benchmark::State& state, u32 command) {
  psx_cycles_reset_for_boot();
  CPUState c = scene_cpu();
  for (auto _ : state) {
    gte_execute(&c, command);
    benchmark::DoNotOptimize(c.gte_data);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_GteExecute, RTPT, SF | GTE_OP_RTPT);
BENCHMARK_CAPTURE(BM_GteExecute, NCLIP, GTE_OP_NCLIP);
BENCHMARK_CAPTURE(BM_GteExecute, MVMVA, SF | GTE_OP_MVMVA | (1u << 17) | (3u << 15));
BENCHMARK_CAPTURE(BM_GteExecute, NCDT, SF | GTE_OP_NCDT);

// RTPT with the enhancements a widescreen session runs: the 16:9 squeeze,
// geometry correction, precision tracking and preserved projections. The
// console runs 33,868,800 / 22 RTPT a second; this must stay 5x above.
void BM_GteRtptEnhanced(benchmark::State& state) {
  psx_cycles_reset_for_boot();
  CPUState c = scene_cpu();
  gte_set_display_aspect(16, 9);
  gte_geometry_correction_set(1);
  pgxp_set_enabled(1);
  pgxp_set_preserve_projection(1);
  for (auto _ : state) {
    gte_execute(&c, SF | GTE_OP_RTPT);
    benchmark::DoNotOptimize(c.gte_data);
  }
  state.SetItemsProcessed(state.iterations());
  pgxp_set_preserve_projection(0);
  pgxp_set_enabled(0);
  gte_geometry_correction_set(0);
  gte_set_display_aspect(4, 3);
}
BENCHMARK(BM_GteRtptEnhanced);

// The registers a mesh loop moves: vertices and colour in, the screen FIFO
// pushed, IR and the packed colour, the leading-bit count, results out.
constexpr u32 kDataMoves[] = {GTE_D_VXY0, GTE_D_VZ0, GTE_D_VXY1, GTE_D_VZ1, GTE_D_VXY2, GTE_D_VZ2,
                              GTE_D_RGBC, GTE_D_IR0,  GTE_D_IR1,  GTE_D_SXYP, GTE_D_SZ3,  GTE_D_IRGB,
                              GTE_D_LZCS, GTE_D_MAC0, GTE_D_SXY2, GTE_D_OTZ};
// Rotation, translation, a sign-extended word and FLAG.
constexpr u32 kCtrlMoves[] = {GTE_C_RT11RT12, GTE_C_RT13RT21, GTE_C_RT22RT23, GTE_C_RT31RT32,
                              GTE_C_RT33,     GTE_C_TRX,      GTE_C_TRY,      GTE_C_TRZ,
                              GTE_C_OFX,      GTE_C_H,        GTE_C_ZSF3,     GTE_C_FLAG,
                              GTE_C_L11L12,   GTE_C_RBK,      GTE_C_LB3,      GTE_C_DQB};
constexpr u32 kMoveCount = 16;
static_assert(sizeof kDataMoves / sizeof kDataMoves[0] == kMoveCount);
static_assert(sizeof kCtrlMoves / sizeof kCtrlMoves[0] == kMoveCount);

// One move per iteration, cycling through the register table.
enum MoveKind { kMtc2, kMfc2, kCtc2, kCfc2 };

void BM_GteMove(benchmark::State& state, MoveKind kind) {
  CPUState c = scene_cpu();
  u32 i = 0;
  u32 value = 0x00C0FF40;
  for (auto _ : state) {
    const u32 n = i++ & (kMoveCount - 1);
    switch (kind) {
      case kMtc2: gte_write_data(&c, kDataMoves[n], value); break;
      case kMfc2: value ^= gte_read_data(&c, kDataMoves[n]); break;
      case kCtc2: gte_write_ctrl(&c, kCtrlMoves[n], static_cast<s32>(value)); break;
      case kCfc2: value ^= gte_read_ctrl(&c, kCtrlMoves[n]); break;
    }
    value += 0x01230457;
    benchmark::DoNotOptimize(value);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_GteMove, MTC2, kMtc2);
BENCHMARK_CAPTURE(BM_GteMove, MFC2, kMfc2);
BENCHMARK_CAPTURE(BM_GteMove, CTC2, kCtc2);
BENCHMARK_CAPTURE(BM_GteMove, CFC2, kCfc2);

}  // namespace
