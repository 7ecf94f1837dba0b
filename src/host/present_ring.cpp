/*
 * Stores present records in a fixed array indexed by a running total modulo the capacity, so that
 * total alone decides which records can still be read.
 */
#include "host/present_ring.h"

namespace {
PresentRingRecord s_pres_ring[kPresentRingCapacity];
u64 s_pres_total = 0;
}  // namespace

u64 present_ring_total(void) { return s_pres_total; }

int present_ring_get(u64 i, PresentRingRecord* out) {
  // After 5000 appends, 904 to 4999 are readable. Testing i first keeps the subtraction from
  // wrapping.
  if (!out || i >= s_pres_total || s_pres_total - i > kPresentRingCapacity) return 0;
  *out = s_pres_ring[i % kPresentRingCapacity];
  return 1;
}

PresentRingRecord* present_ring_append(void) {
  PresentRingRecord* r = &s_pres_ring[s_pres_total % kPresentRingCapacity];
  *r = PresentRingRecord{};
  s_pres_total += 1;
  return r;
}

void present_ring_reset(void) { s_pres_total = 0; }
