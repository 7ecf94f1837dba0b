// How much of a memory range the kernel holds resident: whole pages, from
// mincore. For the benchmarks that check large static rings cost nothing
// until records land.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "core/psx_types.h"

// Resident bytes of [p, p + n), whole pages; 0 when the kernel refuses.
inline u64 bench_resident_bytes(const void *p, u64 n) {
  const u64 page = u64(sysconf(_SC_PAGESIZE));
  const uintptr_t start = uintptr_t(p) & ~uintptr_t(page - 1);
  const u64 len = (uintptr_t(p) + n) - start;
  std::vector<unsigned char> v((len + page - 1) / page);
  if (mincore(reinterpret_cast<void *>(start), len, v.data()) != 0)
    return 0;
  u64 pages = 0;
  for (unsigned char c : v)
    pages += c & 1;
  return pages * page;
}
