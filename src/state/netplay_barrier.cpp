// Least forms of the netplay session glue (present_hooks.h): no session runs,
// so the barrier admits at once and nothing is counted.
#include "state/present_hooks.h"

void netplay_soft_exit(const char*) {}
void netplay_barrier_admit(int) {}

void netplay_timing_barrier_totals(u64* entries, u64* inside_ticks, u64* between_ticks) {
  if (entries) *entries = 0;
  if (inside_ticks) *inside_ticks = 0;
  if (between_ticks) *between_ticks = 0;
}
