// Fake devices for the device timing protocol: each logs every advance and
// cycles-to-next-event query, fires events at fixed cycles (optionally
// periodic) and records any step that would carry it past its next event.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "core/cycles.h"
#include "core/io_registers.h"

struct FakeDevice {
  static constexpr u64 kNone = ~0ull;
  u64 now = 0;              // device time, in guest cycles
  u64 next_event = kNone;   // absolute device cycle of the next event
  u64 period = 0;           // 0: one-shot
  std::vector<u32> advances;
  std::vector<u64> fired;   // device cycles at which events fired
  std::vector<u64> mmio_count_at_advance;
  u32 queries = 0;
  u32 past_event_steps = 0;  // steps that jumped over next_event

  void reset(u64 first_event = kNone, u64 every = 0) {
    *this = FakeDevice{};
    next_event = first_event;
    period = every;
  }
  u32 to_event() {
    ++queries;
    if (next_event == kNone) return 0xFFFFFFFFu;
    return next_event > now ? static_cast<u32>(next_event - now) : 0;
  }
  void advance(u32 k) {
    if (next_event != kNone && now + k > next_event) ++past_event_steps;
    now += k;
    advances.push_back(k);
    mmio_count_at_advance.push_back(g_mmio_access_count);
    while (next_event != kNone && now >= next_event) {
      fired.push_back(next_event);
      next_event = period ? next_event + period : kNone;
    }
  }
};

inline FakeDevice g_fake[3];

template <int I>
u32 fake_to_event() {
  return g_fake[I].to_event();
}
template <int I>
void fake_advance(u32 k) {
  g_fake[I].advance(k);
}

inline const PsxDeviceTiming kFakeTable[] = {
    {"fake0", fake_to_event<0>, fake_advance<0>, nullptr},
    {"fake1", fake_to_event<1>, fake_advance<1>, nullptr},
    {"fake2", fake_to_event<2>, fake_advance<2>, nullptr},
};

// Guest time back to boot, with the three fakes (no events) as the only devices.
class FakeDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    for (FakeDevice& d : g_fake) d.reset();
    ASSERT_EQ(psx_devices_set_timing_table(kFakeTable, 3), 1);
    psx_cycles_reset_for_boot();
  }
  void TearDown() override {
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_local_acc = nullptr;
    g_event_step_conservative = 0;
    psx_cycles_reset_for_boot();
    psx_devices_set_timing_table(nullptr, 0);
  }
};
