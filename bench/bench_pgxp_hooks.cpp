// Cost of the precision-tracking instruction hooks, ns per call: each hook on
// its own and a fixed mix of loads, stores, ALU and COP2 moves, with tracking
// off (one test and a return) and on. Goal with tracking on: four times the
// console's 33,868,800 instructions per second on one core, under 7 ns a hook.
#include <benchmark/benchmark.h>

#include "geometry/precision_shadow_hooks.h"
#include "support/mips_words.h"

namespace {

constexpr MipsWord kWords[] = {
#include "geometry/data/pgxp_words.inc"
};
u32 word(const char* name) {
  const MipsWord* w = mips_word_find(kWords, name);
  return w ? w->word : 0;
}

constexpr u32 kBase = 0x80040000;
constexpr u32 kWordValue = (50u << 16) | 100u;

enum Kind { kLoad, kStore, kAlu, kCop2 };
struct Op {
  Kind kind;
  u32 insn;
  u32 p0, p1, p2;  // load/store/COP2: address, value; ALU: result, a, b
};

void run(const Op& op, u32 offset) {
  switch (op.kind) {
    case kLoad: psx_pgxp_load(nullptr, op.insn, op.p0 + offset, op.p1); break;
    case kStore: psx_pgxp_store(nullptr, op.insn, op.p0 + offset, op.p1); break;
    case kAlu: psx_pgxp_alu(nullptr, op.insn, op.p0, op.p1, op.p2); break;
    case kCop2: psx_pgxp_cop2(nullptr, op.insn, op.p1, op.p0 + offset); break;
  }
}

// The fixed mix: a vertex read back from RAM, moved, adjusted and written
// into a packet, with COP2 transfers around it.
Op mix_op(u32 i) {
  const Op ops[] = {
      {kCop2, word("swc2_sxy2_0_a0"), kBase, kWordValue, 0},
      {kLoad, word("lw_t0_0_a0"), kBase, kWordValue, 0},
      {kAlu, word("move_t1_t0"), kWordValue, kWordValue, 0},
      {kAlu, word("addiu_t1_t0_4"), kWordValue + 4, kWordValue, 4},
      {kStore, word("sw_t1_0_a1"), kBase + 0x1000, kWordValue, 0},
      {kAlu, word("lui_t0_0x1234"), 0x12340000u, 0, 0},
      {kAlu, word("ori_t0_t0_0x56"), 0x12340056u, 0x12340000u, 0x56},
      {kLoad, word("lh_t0_0_a0"), kBase, 100, 0},
      {kStore, word("sh_t2_0_a1"), kBase + 0x1000, 105, 0},
      {kCop2, word("mtc2_t0_sxyp"), 0, kWordValue, 0},
      {kCop2, word("mfc2_t1_sxy2"), 0, kWordValue, 0},
      {kAlu, word("addu_t2_t0_t1"), 2 * kWordValue, kWordValue, kWordValue},
  };
  return ops[i % (sizeof ops / sizeof ops[0])];
}
constexpr u32 kMixLen = 12;

void set_tracking(bool on, bool cpu_mode) {
  pgxp_set_enabled(on ? 1 : 0);
  pgxp_set_cpu_mode(cpu_mode ? 1 : 0);
  if (on) pgxp_gte_push_sxy(100 * 65536 + 0x4000, 50 * 65536 + 0x6000, 300, kWordValue);
}

void BM_PgxpMix(benchmark::State& state) {
  set_tracking(state.range(0) != 0, state.range(1) != 0);
  Op ops[kMixLen];
  for (u32 i = 0; i < kMixLen; ++i) ops[i] = mix_op(i);
  u32 offset = 0;
  for (auto _ : state) {
    for (const Op& op : ops) run(op, offset);
    offset = (offset + 64) & 0xFFC0;  // walk a 64 KiB display list
  }
  state.SetItemsProcessed(state.iterations() * kMixLen);
  set_tracking(false, false);
}
BENCHMARK(BM_PgxpMix)->ArgNames({"tracking", "cpu_mode"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

void BM_PgxpHook(benchmark::State& state) {
  set_tracking(state.range(1) != 0, false);
  const Op op = mix_op(static_cast<u32>(state.range(0)));
  u32 offset = 0;
  for (auto _ : state) {
    run(op, offset);
    offset = (offset + 64) & 0xFFC0;
  }
  state.SetItemsProcessed(state.iterations());
  set_tracking(false, false);
}
// One row per mix entry (0 SWC2, 1 LW, 2 move, 3 ADDIU, 4 SW, 5 LUI, 6 ORI,
// 7 LH, 8 SH, 9 MTC2, 10 MFC2, 11 ADDU), tracking off and on.
BENCHMARK(BM_PgxpHook)->ArgNames({"op", "tracking"})->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {0, 1}});

}  // namespace
