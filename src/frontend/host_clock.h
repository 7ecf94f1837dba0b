// The clock frame pacing and present timing read: the performance counter,
// its frequency and a millisecond sleep. SDL's counter and the core's host
// sleep by default; tests install their own to drive time by hand.
#pragma once
#include "core/psx_types.h"

extern "C" {

struct PsxHostClock {
  u64 (*counter)(void);
  u64 (*frequency)(void);
  void (*sleep_ms)(u32 ms);
};

// Installs a clock (each null member keeps the default); null restores all.
extern "C" SKARVEL_TEST_SEAM void psx_host_clock_set(const PsxHostClock* clock);
PSX_EXPORT u64 psx_host_clock_counter(void);
PSX_EXPORT u64 psx_host_clock_frequency(void);
PSX_EXPORT void psx_host_clock_sleep_ms(u32 ms);

}  // extern "C"
