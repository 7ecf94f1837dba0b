// Load timing: the issue cycle and load-delay hand-over, the memory cost of
// each region, and the load helpers' reads. Switch-dependent behaviour runs
// in re-executed children because the switches are read once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "fake_devices.h"
#include "guest_memory_fixture.h"

namespace {

CPUState fresh_ctx() {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.pending_load_reg = PSX_LOAD_REG_NONE;
  return ctx;
}

class LoadTimingTest : public FakeDeviceTest {
 protected:
  void SetUp() override {
    boot_guest_memory();
    FakeDeviceTest::SetUp();
  }
};

struct CostCase {
  const char* region;
  u32 address;
  u32 size;
  u32 latency;  // pending_load_latency after the load
};

TEST_F(LoadTimingTest, EachRegionHasItsMemoryCost) {
  const CostCase cases[] = {
      {"RAM", 0x80001000, 4, 5},          {"RAM mirror KSEG1", 0xA0601000, 1, 5},
      {"scratchpad", 0x1F800010, 4, 0},   {"BIOS ROM", 0xBFC00000, 4, 2},
      {"SPU word", 0x1F801C00, 4, 38},    {"SPU half", 0x1F801DAA, 2, 18},
      {"CD-ROM byte", 0x1F801800, 1, 8},  {"CD-ROM word", 0x1F801800, 4, 26},
      {"GPU", 0x1F801814, 4, 3},          {"MDEC", 0x1F801824, 4, 3},
      {"SIO", 0x1F801044, 2, 3},          {"I_STAT", 0x1F801070, 4, 3},
      {"DMA", 0x1F8010F0, 4, 3},          {"memory control", 0x1F801020, 4, 3},
      {"RAM size register", 0x1F801060, 4, 2}, {"timers", 0x1F801120, 4, 3},
      {"expansion 2", 0x1F802000, 1, 2},  {"KSEG2", 0xFFFE0130, 4, 2},
  };
  for (const CostCase& c : cases) {
    CPUState ctx = fresh_ctx();
    const u64 before = psx_get_cycle_count();
    psx_cyc_load_timing(&ctx, c.address, c.size, 7, 1u << 29);
    const u64 charged = psx_get_cycle_count() - before;
    EXPECT_EQ(ctx.pending_load_latency, c.latency) << c.region;
    EXPECT_EQ(ctx.pending_load_reg, 7) << c.region;
    // One issue cycle, plus the latency and 2 more when no load was handed over
    // (a scratchpad load charges only its issue cycle).
    EXPECT_EQ(charged, c.latency == 0 ? 1u : 1u + c.latency + 2u) << c.region;
  }
}

TEST_F(LoadTimingTest, BackToBackLoadsHandOverTheirLatency) {
  CPUState ctx = fresh_ctx();
  u64 t0 = psx_get_cycle_count();
  psx_cyc_load_word_timing_only(&ctx, 0x80001000, 8, 1u << 29);
  EXPECT_EQ(psx_get_cycle_count() - t0, 8u);
  t0 = psx_get_cycle_count();
  psx_cyc_load_word_timing_only(&ctx, 0x80001004, 9, 1u << 29);
  EXPECT_EQ(psx_get_cycle_count() - t0, 6u);  // no extra 2: a load was handed over
  EXPECT_EQ(ctx.prev_load_reg, 8);
  EXPECT_EQ(ctx.pending_load_reg, 9);
  // Loading the register that is still pending cancels its hand-over.
  psx_cyc_load_word_timing_only(&ctx, 0x80001008, 9, 1u << 29);
  EXPECT_EQ(ctx.prev_load_reg, 0);
}

TEST_F(LoadTimingTest, HelpersReadThroughTheBusAndChargeAlike) {
  u32 w = 0x8BADF00D;
  std::memcpy(memory_get_ram_ptr() + 0x2000, &w, 4);
  std::memcpy(memory_get_scratchpad_ptr() + 0x20, &w, 4);
  struct Helper {
    const char* name;
    u32 (*load)(CPUState*, u32, u32, u32);
    u32 address;
    u32 expect;
  };
  const Helper helpers[] = {
      {"word", psx_cyc_load_word, 0x80002000, 0x8BADF00D},
      {"word slow", psx_cyc_load_word_slow, 0x80002000, 0x8BADF00D},
      {"word scratchpad", psx_cyc_load_word, 0x1F800020, 0x8BADF00D},
      {"half", psx_cyc_load_half, 0xA0002002, 0x8BAD},
      {"half slow", psx_cyc_load_half_slow, 0x80202002, 0x8BAD},
      {"byte", psx_cyc_load_byte, 0x80002001, 0xF0},
      {"byte ROM", psx_cyc_load_byte, 0xBFC00100, rom_pattern(0x100) & 0xFF},
  };
  for (const Helper& h : helpers) {
    CPUState a = fresh_ctx();
    CPUState b = fresh_ctx();
    const u64 t0 = psx_get_cycle_count();
    EXPECT_EQ(h.load(&a, h.address, 4, 1u << 29), h.expect) << h.name;
    const u64 t1 = psx_get_cycle_count();
    psx_cyc_load_word_timing_only(&b, h.address, 4, 1u << 29);
    const u64 t2 = psx_get_cycle_count();
    EXPECT_EQ(t1 - t0, t2 - t1) << h.name;
    EXPECT_EQ(a.pending_load_latency, b.pending_load_latency) << h.name;
  }
  // A GTE data load has no issue step or hand-over of its own: it pays wait 3
  // and base 1, plus 2 when the previous load handed nothing over.
  CPUState ctx = fresh_ctx();
  ctx.prev_load_reg = PSX_LOAD_REG_NONE;
  u64 t0 = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x80002000), 0x8BADF00Du);
  EXPECT_EQ(psx_get_cycle_count() - t0, 3u + 1u + 2u);
  ctx.prev_load_reg = 4;
  t0 = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x1F800020), 0x8BADF00Du);
  EXPECT_EQ(psx_get_cycle_count() - t0, 0u);
  EXPECT_EQ(ctx.pending_load_reg, PSX_LOAD_REG_NONE);
}

// Runs body in a re-executed child with one environment switch set.
template <typename Body>
void with_switch(const char* name, const char* value, Body body) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        setenv(name, value, 1);
        boot_guest_memory();
        psx_cycles_reset_for_boot();
        std::exit(body() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LoadTimingSwitches, LoadDelayOffChargesNothing) {
  with_switch("PSX_LOAD_DELAY", "0", [] {
    CPUState ctx = fresh_ctx();
    psx_cyc_load_word(&ctx, 0x80000000, 2, 0);
    psx_cyc_load_byte(&ctx, 0x1F801C00, 2, 0);
    psx_cyc_load_word_slow(&ctx, 0xBFC00000, 2, 0);
    psx_cyc_lwc2_read(&ctx, 0x80000000);
    return psx_get_cycle_count() == 0 && psx_load_delay_enabled() == 0;
  });
}

TEST(LoadTimingSwitches, PollProofingAddsCyclesToRamLoadsOnly) {
  with_switch("PSX_POLL_PROOF", "3", [] {
    CPUState ctx = fresh_ctx();
    psx_cyc_load_word_timing_only(&ctx, 0x80000000, 2, 0);
    const u64 ram = psx_get_cycle_count();
    ctx = fresh_ctx();
    psx_cyc_load_word_timing_only(&ctx, 0xBFC00000, 2, 0);
    const u64 rom = psx_get_cycle_count() - ram;
    return ram == 1 + 5 + 2 + 3 && rom == 1 + 2 + 2;
  });
}

TEST(LoadTimingSwitches, MmioWaitOffLeavesOnlyTheBaseCost) {
  with_switch("PSX_MMIO_WAIT", "0", [] {
    CPUState ctx = fresh_ctx();
    psx_cyc_load_word_timing_only(&ctx, 0x1F801C00, 2, 0);
    return ctx.pending_load_latency == 2;
  });
}

}  // namespace
