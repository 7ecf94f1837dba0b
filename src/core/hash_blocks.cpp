// The choice between the portable and the SHA-instruction block compressions.
#include "core/hash_blocks.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace hash_blocks {

namespace {

std::atomic<bool> s_portable_pinned{false};

bool probe_sha_extensions() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse41 = (c & bit_SSE4_1) != 0 && (c & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse41 && (b & (1u << 29)) != 0;  // leaf 7 EBX bit 29: SHA extensions
#else
  return false;
#endif
}

}  // namespace

bool sha_extensions_present() {
  // Probed once; the function-local static makes the first use thread-safe.
  static const bool present = probe_sha_extensions();
  return present;
}

void pin_portable(bool pinned) { s_portable_pinned.store(pinned, std::memory_order_relaxed); }

CompressBlocks pick(CompressBlocks portable, CompressBlocks accelerated) {
  if (accelerated && sha_extensions_present() && !s_portable_pinned.load(std::memory_order_relaxed))
    return accelerated;
  return portable;
}

}  // namespace hash_blocks
