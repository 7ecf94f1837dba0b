// The one bounds rule of the services that copy guest RAM: a range below the
// unmapped segment whose physical start and length lie inside active RAM.
#pragma once
#include "core/memory.h"
#include "core/psx_types.h"

inline constexpr u32 kModGuestPhysicalMask = 0x1FFFFFFF;
inline constexpr u32 kModFirstUnmappedSegment = 0xC0000000;

inline bool mod_guest_range_in_ram(u32 address, u32 length) {
  if (address >= kModFirstUnmappedSegment) return false;
  const u32 physical = address & kModGuestPhysicalMask;
  return physical < g_psx_ram_size && length <= g_psx_ram_size - physical;
}
