// Guest time: batched charging, the per-instruction step, replay windows,
// multiply/divide and GTE result timing, and the instruction-cache model.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/icache.h"
#include "dyncode/dyncode_hooks.h"
#include "fake_devices.h"

namespace {

CPUState fresh_ctx() {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.pending_load_reg = PSX_LOAD_REG_NONE;
  return ctx;
}

using ChargeTest = FakeDeviceTest;

TEST_F(ChargeTest, DeferredChargesStayInTheBatchButCount) {
  psx_devices_service_to_now();
  const u64 count = psx_cycle_count;
  g_psx_cyc_bb_defer = 1;
  for (int i = 0; i < 1000; ++i) psx_cyc_charge(1);
  EXPECT_EQ(psx_cycle_count, count);
  EXPECT_EQ(g_psx_cyc_batch, 1000u);
  EXPECT_EQ(psx_get_cycle_count(), count + 1000);
  EXPECT_TRUE(g_fake[0].advances.empty());
  g_psx_cyc_bb_defer = 0;
  psx_cyc_batch_flush();
  EXPECT_EQ(psx_cycle_count, count + 1000);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(ChargeTest, BatchesAreCappedAt64Cycles) {
  psx_devices_service_to_now();  // no events: next service 16384 ahead
  psx_cyc_charge(63);
  EXPECT_EQ(g_psx_cyc_batch, 63u);
  psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 64u);
  psx_cyc_charge(0xFFFFFFF0u);  // larger than any batch: charged at once
  EXPECT_EQ(psx_cycle_count, 64ull + 0xFFFFFFF0ull);
}

TEST_F(ChargeTest, LocalAccumulatorTakesChargesUntilItIsFlushed) {
  u32 acc = 0;
  g_psx_cyc_local_acc = &acc;
  psx_cyc_charge(10);
  EXPECT_EQ(acc, 10u);
  EXPECT_EQ(psx_get_cycle_count(), 10u);
  psx_cyc_batch_flush();
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(psx_cycle_count, 10u);
  acc = 0x0FFFFFF0u;
  psx_cyc_charge(0x20);  // would pass the accumulator's limit: the old value is charged first
  EXPECT_EQ(acc, 0x20u);
  EXPECT_EQ(psx_cycle_count, 10u + 0x0FFFFFF0u);
  g_psx_cyc_local_acc = nullptr;
}

TEST_F(ChargeTest, ReplayWindowHoldsTheReplayedCount) {
  psx_advance_cycles(500);
  g_ls_replay_active = 1;
  psx_cyc_charge(10);
  EXPECT_EQ(psx_get_cycle_count(), 500u);  // outside a window replay time stands still
  ASSERT_EQ(psx_cycle_replay_begin(9000), 1);
  EXPECT_EQ(psx_cycle_replay_begin(9000), 0);
  psx_cyc_charge(10);
  EXPECT_EQ(psx_get_cycle_count(), 9010u);
  EXPECT_EQ(psx_cycle_replay_end(), 9010u);
  EXPECT_EQ(psx_get_cycle_count(), 500u);
  PsxCycleFreezeState st{};
  ASSERT_EQ(psx_cycle_uncharged_begin(&st, 0), 1);
  EXPECT_EQ(psx_cycle_replay_begin(1), 0);  // windows nest with nothing
  psx_cycle_uncharged_end(&st);
  g_ls_replay_active = 0;
  EXPECT_EQ(psx_cycle_replay_begin(1), 0);  // only during a replay
}

TEST_F(ChargeTest, StepUsesTheScoreboardBeforeCharging) {
  CPUState ctx = fresh_ctx();
  ctx.pending_load_reg = 8;
  ctx.pending_load_latency = 2;
  psx_cyc_step(&ctx, 0);  // commits the load: r8 owes 2 cycles
  EXPECT_EQ(psx_get_cycle_count(), 1u);
  EXPECT_EQ(ctx.scoreboard_index, 8);
  EXPECT_EQ(ctx.load_scoreboard[8], 2);
  EXPECT_EQ(ctx.prev_load_reg, 8);
  EXPECT_EQ(ctx.pending_load_reg, PSX_LOAD_REG_NONE);
  psx_cyc_step(&ctx, 0);  // absorbed by the load delay
  EXPECT_EQ(psx_get_cycle_count(), 1u);
  psx_cyc_step(&ctx, 1u << 8);  // reading r8 clears its counter
  EXPECT_EQ(ctx.load_scoreboard[8], 0);
  psx_cyc_step(&ctx, 0);
  EXPECT_EQ(psx_get_cycle_count(), 2u);
}

TEST(ResultTiming, MultiplyLatencyFollowsOperandSize) {
  struct Case {
    u32 x;
    u32 unsigned_lat;
    u32 signed_lat;
  };
  const Case cases[] = {
      {0x3FF, 7, 7},       {0x7FF, 7, 7},       {0x800, 10, 10},     {0xFFFFF, 10, 10},
      {0x100000, 14, 14},  {0xFFFFFFFF, 14, 7}, {0xFFFFF800, 14, 7}, {0xFFFFF7FF, 14, 10},
      {0x80000000, 14, 14}, {0, 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psx_mult_latency_u(c.x), c.unsigned_lat) << std::hex << c.x;
    EXPECT_EQ(psx_mult_latency_s(c.x), c.signed_lat) << std::hex << c.x;
  }
}

TEST(ResultTiming, GteCommandLatencies) {
  const u8 expect[][2] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},
                          {0x12, 7},  {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16},
                          {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16},
                          {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38}};
  u32 nonzero = 0;
  for (u32 cmd = 0; cmd < 64; ++cmd) nonzero += psx_gte_cmd_latency(cmd) != 0;
  EXPECT_EQ(nonzero, sizeof(expect) / sizeof(expect[0]));
  for (const auto& e : expect) {
    EXPECT_EQ(psx_gte_cmd_latency(e[0]), e[1]) << std::hex << int(e[0]);
    EXPECT_EQ(psx_gte_cmd_latency(0x4A80000u | e[0] | 0x40u), e[1]);  // only the low 6 bits count
  }
}

TEST_F(ChargeTest, MultiplyDivideStallChargesWhatRemains) {
  CPUState ctx = fresh_ctx();
  psx_muldiv_set(&ctx, 10);
  EXPECT_EQ(ctx.muldiv_ready_cycle, 10u);
  psx_advance_cycles(3);
  ctx.load_scoreboard[0] = 9;
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_get_cycle_count(), 10u);
  EXPECT_EQ(ctx.load_scoreboard[0], 2);  // reduced by the 7 cycles waited
  psx_muldiv_set(&ctx, 1);
  psx_muldiv_stall(&ctx);  // a single remaining cycle is not charged
  EXPECT_EQ(psx_get_cycle_count(), 10u);
  EXPECT_EQ(ctx.muldiv_ready_cycle, 10u);
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_get_cycle_count(), 10u);
}

TEST_F(ChargeTest, GteWaitsForTheRunningCommand) {
  CPUState ctx = fresh_ctx();
  psx_gte_set(&ctx, 20);
  psx_advance_cycles(5);
  psx_gte_set(&ctx, 8);  // waits out the first command, then starts
  EXPECT_EQ(psx_get_cycle_count(), 20u);
  EXPECT_EQ(ctx.gte_ready_cycle, 28u);
  psx_gte_read(&ctx, 12);
  EXPECT_EQ(ctx.pending_load_latency, 8u);
  EXPECT_EQ(ctx.pending_load_reg, 12);
  EXPECT_EQ(psx_get_cycle_count(), 28u);
  psx_gte_read(&ctx, 3);
  EXPECT_EQ(ctx.pending_load_latency, 0u);
  psx_gte_stall(&ctx);
  EXPECT_EQ(psx_get_cycle_count(), 28u);
}

using IcacheTest = FakeDeviceTest;

TEST_F(IcacheTest, MissFillsTheRestOfTheLine) {
  psx_icache_reset();
  ASSERT_EQ(psx_icache_enabled(), 1);
  CPUState ctx = fresh_ctx();
  struct Fetch {
    u32 pc;
    u32 cost;
  };
  const Fetch fetches[] = {
      {0x80010008, 5},  // miss at word 2
      {0x80010008, 0},  {0x8001000C, 0},  // filled
      {0x80010000, 7},  // words before the miss were left invalid
      {0x80010004, 0},
      {0x00010000, 7},  // same index, different tag
      {0xBFC00000, 4},  {0xBFC00000, 4},  // uncached: always 4
      {0x80011008, 5},  // another line of the same set evicts
      {0x80010008, 5},
  };
  for (const Fetch& f : fetches) {
    const u64 before = psx_get_cycle_count();
    psx_icache_fetch(&ctx, f.pc);
    EXPECT_EQ(psx_get_cycle_count() - before, f.cost) << std::hex << f.pc;
  }
  ctx.scoreboard_index = 5;
  ctx.load_scoreboard[5] = 3;
  psx_icache_fetch_miss(&ctx, 0x80020000);  // a miss drops the pending load delay
  EXPECT_EQ(ctx.load_scoreboard[5], 0);
  EXPECT_EQ(ctx.scoreboard_index, 0);
}

TEST_F(IcacheTest, ShadowCopiesRestoreTheLiveTags) {
  psx_icache_reset();
  CPUState ctx = fresh_ctx();
  psx_icache_fetch(&ctx, 0x80010000);
  ASSERT_EQ(psx_icache_shadow_replay_begin(), 0);  // nothing recorded yet
  ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
  psx_icache_fetch(&ctx, 0x80020000);  // live state moves on
  ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
  EXPECT_EQ(g_psx_icache_tv[0], 0x80010000u);  // the recorded entry state
  psx_icache_fetch(&ctx, 0x80030000);
  EXPECT_EQ(psx_icache_shadow_replay_end(), 1);
  EXPECT_EQ(g_psx_icache_tv[0], 0x80020000u);
  EXPECT_EQ(psx_icache_shadow_replay_end(), 0);  // nothing replaying any more
  EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_abort(), 0);  // recording only: no live tags to put back
  EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
  ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_abort(), 1);
  EXPECT_EQ(g_psx_icache_tv[0], 0x80020000u);
}

}  // namespace
