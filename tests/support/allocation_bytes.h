// What the allocator set aside for a malloc'd block: the bytes a caller that
// keeps the block holds, which can exceed what it asked for.
#pragma once
#include <cstddef>
#ifdef __APPLE__
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

inline size_t allocation_bytes(void* block) {
#ifdef __APPLE__
  return malloc_size(block);
#else
  return malloc_usable_size(block);
#endif
}

// Hands the allocator's free memory back to the system where it can, so that
// a measurement of the process's memory that follows starts from what is in use.
inline void allocation_release_free() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}
