// Copy-out rule shared by the SPU's diagnostic rings: the newest
// min(total, max, capacity) records, oldest first.
#pragma once
#include "core/psx_types.h"

template <typename Record>
u64 ring_copy_newest(void* dst, u32 max, const Record* ring, u32 capacity, u64 total) {
  if (!dst || max == 0) return 0;
  u64 n = total < max ? total : max;
  if (n > capacity) n = capacity;
  auto* out = static_cast<Record*>(dst);
  for (u64 k = 0; k < n; ++k) out[k] = ring[(total - n + k) % capacity];
  return n;
}
