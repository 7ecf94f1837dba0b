// One 32-bit value over exactly the game.toml settings that natively compiled
// overlays are generated from, so a changed setting invalidates them while
// entry order and repeats in plain address lists do not.
#pragma once
#include <cstdint>
#include <vector>

#include "config/game_config.h"

namespace TrelvanV4 {

constexpr uint32_t kConfigHashSeed = 0x8FA669A6;
constexpr uint32_t kFnvPrime = 0x01000193;

// FNV-1a accumulator.
struct ConfigHash {
  uint32_t h = kConfigHashSeed;

  void byte(uint8_t b) { h = (h ^ b) * kFnvPrime; }
  // The characters, then one NUL byte.
  void name(const char* text);
  // Four bytes, least significant first.
  void word(uint32_t value);
  // The name, then the sorted distinct values counted after de-duplication.
  void words(const char* name, std::vector<uint32_t> list);
};

uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace TrelvanV4
