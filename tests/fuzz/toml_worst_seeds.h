// Seeds of the TOML shapes that cost the library most, each grown to a
// kind's limits (support/toml_worst_shapes.h): generated when the runner
// asks for seeds, never kept in the tree. run_all fails a target on any
// input slower than its unit time, these first.
#pragma once
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/toml_worst_shapes.h"

// Named "<prefix><shape>", each input `lead` (a target's own leading bytes)
// then the shape's text.
inline std::vector<FuzzSeed> fuzz_toml_worst_seeds(const TrelvanV4::TomlLimits& limits, const std::string& prefix,
                                                   const std::string& lead = "") {
  std::vector<FuzzSeed> seeds;
  for (const toml_worst::Shape& shape : toml_worst::shapes(limits)) {
    std::string name = prefix + shape.name;
    for (char& c : name) {
      if (c == ' ' || c == '/' || c == '-') c = '_';
    }
    const std::string input = lead + shape.text;
    seeds.push_back({name, std::vector<uint8_t>(input.begin(), input.end())});
  }
  return seeds;
}

// `seeds` with `more` added at the end.
inline std::vector<FuzzSeed> fuzz_seeds_with(std::vector<FuzzSeed> seeds, const std::vector<FuzzSeed>& more) {
  seeds.insert(seeds.end(), more.begin(), more.end());
  return seeds;
}
