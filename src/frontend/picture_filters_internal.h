// Shared plumbing of the two picture filters: argument checks, the packed
// copy of a picture they keep, and unaligned pixel access (a caller's stride
// need not be a multiple of 4, so rows after the first may sit unaligned).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/picture_filters.h"

namespace picture_filters {

// Small SIMD vectors through the vector extension that both supported
// compilers share; each target lowers them to its own instructions.
typedef u8 Bytes16 __attribute__((vector_size(16)));   // four pixels
typedef u16 Lanes16 __attribute__((vector_size(32)));  // four pixels, a u16 per byte
typedef u32 Pixels4 __attribute__((vector_size(16)));  // four pixels

inline bool args_ok(const void* state, const u32* pixels, s32 width, s32 height, u64 stride) {
  return state && pixels && width > 0 && height > 0 && stride >= static_cast<u64>(width) * 4;
}

inline u8* row_ptr(u32* pixels, u64 stride, u32 y) { return reinterpret_cast<u8*>(pixels) + y * stride; }

inline u32 load(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// Makes room for width x height pixels in a packed picture array. False (and
// nothing changed) when the size cannot be held or allocated.
inline bool reserve(u32** array, u64* capacity, s32 width, s32 height) {
  const u64 need = static_cast<u64>(width) * static_cast<u64>(height);
  if (*array && *capacity >= need) return true;
  if (need > SIZE_MAX / sizeof(u32)) return false;
  u32* grown = static_cast<u32*>(std::malloc(static_cast<size_t>(need) * sizeof(u32)));
  if (!grown) return false;
  std::free(*array);
  *array = grown;
  *capacity = need;
  return true;
}

// Strided caller picture -> packed array.
inline void copy_in(u32* packed, u32* pixels, s32 width, s32 height, u64 stride) {
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  for (s32 y = 0; y < height; ++y)
    std::memcpy(packed + static_cast<u64>(y) * width, row_ptr(pixels, stride, y), row_bytes);
}

}  // namespace picture_filters
