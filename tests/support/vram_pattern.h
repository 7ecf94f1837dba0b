// A whole VRAM (1024 x 512 halfwords) of pseudo-random words that differ by
// seed: texture tests and benchmarks hash, match and dump regions of it.
#pragma once
#include <cstdint>
#include <vector>

namespace test_support {

inline std::vector<uint16_t> pseudo_random_vram(uint32_t seed) {
  std::vector<uint16_t> v(1024 * 512);
  uint32_t x = seed;
  for (uint16_t& w : v) {
    x = x * 1664525u + 1013904223u;
    w = static_cast<uint16_t>(x >> 16);
  }
  return v;
}

}  // namespace test_support
