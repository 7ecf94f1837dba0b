// The catch-up device scheduler: devices are stepped to every event and never
// past it, brought up to now before every I/O access, and not run at all
// while guest time is frozen.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/io_registers.h"
#include "fake_devices.h"
#include "guest_memory_fixture.h"

namespace {

using DeviceSchedulerTest = FakeDeviceTest;

// A catch-up that crosses an event is split around it. With the event at 100, the 1000 cycles go
// out as 99 to stop one short, 1 to land exactly on it, then the remaining 900.
TEST_F(DeviceSchedulerTest, StepsOntoAnEventInsideALongCatchUp) {
  g_fake[1].reset(/*first_event=*/100);
  psx_advance_cycles(1000);
  EXPECT_EQ(g_fake[1].advances, (std::vector<u32>{99, 1, 900}));
  EXPECT_EQ(g_fake[1].fired, (std::vector<u64>{100}));
  EXPECT_EQ(g_fake[0].advances, g_fake[1].advances);  // every device sees every step
  EXPECT_EQ(g_fake[1].past_event_steps, 0u);
  EXPECT_EQ(g_fake[1].now, psx_get_cycle_count());
}

// Three charges of 3 leave the count at 9, still below the service point of 10, so they stay
// batched. The fourth makes 12 and triggers one catch-up: 9 up to the cycle before the event, 1
// onto it, 2 beyond.
TEST_F(DeviceSchedulerTest, BatchedChargesServiceOnceWhenTheNextEventIsReached) {
  g_fake[0].reset(/*first_event=*/10);
  psx_devices_service_to_now();
  ASSERT_EQ(psx_next_service_cycle, 10u);
  for (int i = 0; i < 3; ++i) {
    psx_cyc_charge(3);
    EXPECT_TRUE(g_fake[0].advances.empty()) << "charge " << i;
  }
  EXPECT_EQ(psx_get_cycle_count(), 9u);
  psx_cyc_charge(3);
  EXPECT_EQ(g_fake[0].advances, (std::vector<u32>{9, 1, 2}));
  EXPECT_EQ(g_fake[0].now, 12u);
  EXPECT_EQ(psx_cycle_count, 12u);
}

// Index i of both arrays belongs to g_fake[i]. A period of 0 means the event does not repeat, and
// the count of fired events is then not checked.
struct Mix {
  const char* name;
  u64 first[3];
  u64 period[3];
};

TEST_F(DeviceSchedulerTest, NeverStepsPastAnEventUnderAnyChargePattern) {
  const Mix mixes[] = {
      {"one periodic", {37, FakeDevice::kNone, FakeDevice::kNone}, {37, 0, 0}},
      {"three periods", {5, 64, 1000}, {7, 64, 999}},
      {"period 1", {1, 3000, FakeDevice::kNone}, {1, 5000, 0}},
      {"far apart", {20000, 40000, 70000}, {20000, 30000, 50000}},
  };
  for (const Mix& m : mixes) {
    SCOPED_TRACE(m.name);
    for (int i = 0; i < 3; ++i) g_fake[i].reset(m.first[i], m.period[i]);
    psx_cycles_reset_for_boot();
    u32 seed = 12345;
    for (int step = 0; step < 3000; ++step) {
      // The fixed seed repeats the same charges on every run. The value is taken from the high
      // bits because the low bits of such a generator cycle quickly.
      seed = seed * 1103515245u + 12345u;
      const u32 n = (seed >> 16) % 300;
      switch (step % 4) {
        case 0: psx_cyc_charge(n); break;
        case 1: psx_cyc_charge(n % 7); break;
        case 2: psx_advance_cycles(n * 3); break;
        default: psx_cyc_batch_flush(); break;
      }
    }
    // Flush first so that batched cycles reach the count, then bring the devices up to it.
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    const u64 now = psx_get_cycle_count();
    for (int i = 0; i < 3; ++i) {
      const FakeDevice& d = g_fake[i];
      EXPECT_EQ(d.past_event_steps, 0u) << "device " << i;
      EXPECT_EQ(d.now, now) << "device " << i;
      // The guard avoids a division by zero and an unsigned wrap. Example: first 5, period 7, now
      // 20 gives 15 / 7 + 1 = 3 events, at 5, 12 and 19.
      if (m.period[i] && m.first[i] <= now) {
        EXPECT_EQ(d.fired.size(), (now - m.first[i]) / m.period[i] + 1) << "device " << i;
      }
    }
  }
}

TEST_F(DeviceSchedulerTest, DevicesCatchUpBeforeEveryIoAccess) {
  boot_guest_memory();
  psx_cycles_reset_for_boot();
  psx_devices_service_to_now();
  struct Access {
    const char* what;
    u32 charge;
    void (*run)();
  };
  // Each charge stays below the 64-cycle batch cap, so the devices still lag when the access
  // starts and only the access can make them catch up.
  const Access accesses[] = {
      {"word read", 30, [] { psx_read_word(0x1F801010); }},
      {"half read", 12, [] { psx_read_half(0x1F801012); }},
      {"byte read", 5, [] { psx_read_byte(0xBF801013); }},
      {"word write", 40, [] { psx_write_word(0x1F801010, 0); }},
      {"half write", 1, [] { psx_write_half(0x1F801010, 0); }},
      {"byte write", 63, [] { psx_write_byte(0x1F801010, 0); }},
  };
  for (const Access& a : accesses) {
    psx_cyc_charge(a.charge);
    const u64 before_count = g_fake[0].now;
    ASSERT_LT(before_count, psx_get_cycle_count()) << a.what << ": the charge should still be batched";
    const u64 mmio_before = g_mmio_access_count;
    const size_t steps = g_fake[0].advances.size();
    a.run();
    EXPECT_EQ(g_fake[0].now, psx_get_cycle_count()) << a.what;
    // A new step must exist, or back() below would read an entry from before this access.
    ASSERT_GT(g_fake[0].advances.size(), steps) << a.what;
    // The devices moved before the register access was counted.
    EXPECT_EQ(g_fake[0].mmio_count_at_advance.back(), mmio_before) << a.what;
    EXPECT_EQ(g_mmio_access_count, mmio_before + 1) << a.what;
  }
}

TEST_F(DeviceSchedulerTest, ConservativeSteppingMovesOneCycleAtATime) {
  g_event_step_conservative = 1;
  psx_cyc_charge(5);
  EXPECT_EQ(g_fake[2].advances, (std::vector<u32>{1, 1, 1, 1, 1}));
  EXPECT_EQ(psx_get_cycle_count(), 5u);
}

TEST_F(DeviceSchedulerTest, FrozenTimeRunsNoDeviceAndRestoresTheCount) {
  // Static, so that the captureless lambda passed as the callback can reach it.
  static int calls;
  calls = 0;
  g_fake[0].reset(/*first_event=*/50, /*every=*/50);
  psx_advance_cycles(10);
  const u64 start = psx_get_cycle_count();
  const size_t steps = g_fake[0].advances.size();
  PsxCycleFreezeState st{};
  ASSERT_EQ(psx_cycle_freeze_begin(&st, 1000, [] { return ++calls, 0; }), 1);
  EXPECT_EQ(g_psx_guest_time_frozen, 1);
  EXPECT_EQ(psx_cycle_freeze_begin(&st, 1000, nullptr), 0);  // windows do not nest
  // 40000 cycles run far past the limit of 1000. The count moves on inside the window, but no
  // device is stepped.
  for (int i = 0; i < 400; ++i) psx_cyc_charge(100);
  EXPECT_EQ(g_fake[0].advances.size(), steps);
  EXPECT_EQ(calls, 1);  // the expiry callback runs once
  EXPECT_GE(psx_get_cycle_count(), start + 40000);
  psx_cycle_freeze_end(&st);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
  EXPECT_EQ(psx_get_cycle_count(), start);
  // The device resumes from cycle 10 as if the window had never happened, and meets its events at
  // 50 and 100 on the way to 110.
  psx_advance_cycles(100);
  EXPECT_EQ(g_fake[0].now, start + 100);
  EXPECT_EQ(g_fake[0].past_event_steps, 0u);
}

TEST_F(DeviceSchedulerTest, UnchargedWindowEndsItselfWhenItOverruns) {
  psx_advance_cycles(7);
  const u64 start = psx_get_cycle_count();
  PsxCycleFreezeState st{};
  ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
  // 20000 cycles overrun the limit of 1000, so the window closes before its end call. That call
  // then returns 0, and the whole 20000 stays on the count.
  for (int i = 0; i < 200; ++i) psx_cyc_charge(100);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);
  EXPECT_EQ(psx_cycle_uncharged_end(&st), 0);
  EXPECT_EQ(psx_get_cycle_count(), start + 20000);
  psx_devices_service_to_now();
  EXPECT_EQ(g_fake[0].now, psx_get_cycle_count());

  const u64 start2 = psx_get_cycle_count();
  ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
  // 500 cycles stay within the limit, so the end call returns 1 and puts the count back.
  for (int i = 0; i < 5; ++i) psx_cyc_charge(100);
  EXPECT_EQ(psx_cycle_uncharged_end(&st), 1);
  EXPECT_EQ(psx_get_cycle_count(), start2);
}

TEST_F(DeviceSchedulerTest, OversizedDeviceTablesAreRefused) {
  PsxDeviceTiming big[PSX_DEVICE_TIMING_MAX + 1];
  // Every entry is a valid one, which leaves the length as the only reason to refuse the table.
  for (auto& d : big) d = kFakeTable[0];
  EXPECT_EQ(psx_devices_set_timing_table(big, PSX_DEVICE_TIMING_MAX + 1), 0);
  psx_advance_cycles(3);
  EXPECT_EQ(g_fake[1].now, 3u);  // the installed table stayed
}

}  // namespace
