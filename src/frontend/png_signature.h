// The eight bytes every PNG file begins with: what the PNG writer puts first
// and what every reader that takes PNG and nothing else checks before its
// decoder (which knows other formats too) sees the bytes.
#pragma once
#include <cstddef>
#include <cstring>

#include "core/psx_types.h"

inline constexpr u8 kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// True when the `size` bytes at `data` begin with the PNG signature (false
// for null or fewer than eight bytes).
inline bool png_has_signature(const void* data, size_t size) {
  return data && size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}
