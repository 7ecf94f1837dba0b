// Texture-packet regions: GPU-DMA arena memory in which a plugin builds
// 9-word shaded textured triangles that name a texture bank, optionally
// followed by a precision trailer. The GPU asks about every such packet, so
// both lookups are a walk of at most 16 regions.
#include <bit>
#include <cmath>

#include "core/bus.h"
#include "core/memory.h"
#include "mods/mod_guest_ranges.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_services.h"

namespace {
constexpr u32 kPacketMinRegionBytes = 40;
constexpr u32 kTrailerMinRegionBytes = 80;
constexpr u32 kShadedTexturedTriangle = 13;  // command bits 31..26
constexpr u32 kPacketWords = 9;
constexpr float kMaxCoordinate = 2048.0f;

// Regions come from one bump allocator, so they never overlap and the first
// region holding an address is the only one. Each lookup kind keeps its own
// rows with the largest offset from the start a packet may have, so a row
// matches with one unsigned comparison (an address below the start wraps to
// a huge offset).
struct RegionRows {
  u32 start[kModTexturePacketRegionCapacity];
  u32 last_offset[kModTexturePacketRegionCapacity];
  u32 count;
  u32 low, high;  // bounds of every row's range: most packets miss them

  void add(u32 region_start, u32 region_length, u32 span) {
    start[count] = region_start;
    last_offset[count] = region_length - span;
    if (count == 0 || region_start < low) low = region_start;
    if (count == 0 || region_start + region_length > high) high = region_start + region_length;
    ++count;
  }
  bool holds(u32 physical) const {
    if (physical < low || physical >= high) return false;
    for (u32 i = 0; i < count; ++i) {
      if (physical - start[i] <= last_offset[i]) return true;
    }
    return false;
  }
};
u32 s_region_count = 0;
RegionRows s_packet_rows{};   // every region: packets of 36 bytes
RegionRows s_trailer_rows{};  // regions of at least 80 bytes: packets with their trailer

// The f32 at a guest address, or nothing when it is not finite.
bool read_finite(u32 address, float& out) {
  const u32 bits = psx_read_word(address);
  if ((bits & 0x7FFFFFFFu) > 0x7F7FFFFFu) return false;
  out = std::bit_cast<float>(bits);
  return true;
}
}  // namespace

u32 psx_mod_alloc_texture_packet_memory(u32 length, u32 alignment) {
  if (length < kPacketMinRegionBytes || s_region_count >= kModTexturePacketRegionCapacity) return 0;
  const u32 address = psx_mod_gpu_dma_memory_alloc(length, alignment);
  if (address == 0) return 0;
  const u32 physical = address & kModGuestPhysicalMask;
  s_packet_rows.add(physical, length, kModTexturePacketBytes);
  if (length >= kTrailerMinRegionBytes) s_trailer_rows.add(physical, length, kModTexturePacketTrailerBytes);
  ++s_region_count;
  return address;
}

u32 mod_texture_packet_bank(u32 packet_addr, const u32* words, u32 count) {
  if (!words || count != kPacketWords || (words[0] >> 26) != kShadedTexturedTriangle) return 0;
  if (!s_packet_rows.holds(packet_addr & kModGuestPhysicalMask)) return 0;
  return (words[6] >> 24) << 8 | (words[3] >> 24);
}

int mod_texture_packet_precision(u32 packet_address, float* perspective, float* coords) {
  if (!perspective || !coords) return 0;
  if (!s_trailer_rows.holds(packet_address & kModGuestPhysicalMask)) return 0;
  if (psx_read_word(packet_address + kModTexturePacketBytes) != kModTexturePacketTrailerMagic) return 0;
  for (u32 i = 0; i < 3; ++i) {
    float w = 0;
    if (!read_finite(packet_address + 40 + 4 * i, w) || !(w > 0.0f && w <= 1.0f)) return 0;
    perspective[i] = w;
  }
  for (u32 i = 0; i < 6; ++i) {
    float c = 0;
    if (!read_finite(packet_address + 52 + 4 * i, c) || std::fabs(c) > kMaxCoordinate) return 0;
    coords[i] = c;
  }
  return 1;
}

void mod_texture_packet_regions_reset_for_tests() {
  s_region_count = 0;
  s_packet_rows = RegionRows{};
  s_trailer_rows = RegionRows{};
}
