// The TOML shapes that cost the library most per byte or per value, each
// grown as large as a kind's limits let through the checked reader: the
// benchmarks time them and the fuzz targets start from them.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "config/toml_file.h"

namespace toml_worst {

struct Shape {
  std::string name;
  std::string text;
};

// "p0.p1. ... p<n-1>"
inline std::string segments(int n, const char* prefix) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '.';
    out += prefix + std::to_string(i);
  }
  return out;
}

// head + line(0) + ... + line(n-1) + tail with the largest n the limits
// accept (0 when even one line is refused).
inline std::string fill(const TrelvanV4::TomlLimits& limits, const std::string& head,
                        const std::function<std::string(size_t)>& line, const std::string& tail) {
  auto make = [&](size_t n) {
    std::string text = head;
    for (size_t i = 0; i < n; ++i) text += line(i);
    return text + tail;
  };
  auto fits = [&](size_t n) {
    const std::string text = make(n);
    return text.size() <= limits.max_bytes && TrelvanV4::toml_text_problem(text, limits).empty();
  };
  size_t lo = 0, hi = 1;
  while (fits(hi)) {
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return make(lo);
}

// Every worst shape at `limits`; the deepest headers and keys stay a level
// under the nesting limit.
inline std::vector<Shape> shapes(const TrelvanV4::TomlLimits& limits) {
  const std::string path = segments(TrelvanV4::kTomlNestingMax - 2, "a");
  const std::string pad(1000, 'x');
  auto crowded_line = [&](size_t i) {
    std::string line = "k" + std::to_string(i) + " = [";
    for (int v = 0; v < 16; ++v) line += "\"" + pad + "\",";
    return line + "]\n";
  };
  auto one_value = [](size_t i) { return "k" + std::to_string(i) + " = 1\n"; };
  const std::string crowded = fill(limits, "", crowded_line, "");
  // Values up to the limit, then one long string up to the size limit.
  TrelvanV4::TomlLimits one_less = limits;
  one_less.max_values = limits.max_values - 1;
  const std::string headers = fill(one_less, "", [](size_t i) { return "[k" + std::to_string(i) + "]\n"; }, "");
  TrelvanV4::TomlLimits half = limits;
  half.max_values = limits.max_values / 2;
  const std::string deep_half =
      fill(half, "", [&](size_t i) { return "[" + path + ".k" + std::to_string(i) + "]\n"; }, "");
  return {
      {"deep headers", fill(limits, "", [&](size_t i) { return "[" + path + ".k" + std::to_string(i) + "]\n"; }, "")},
      {"deep array headers", fill(limits, "", [&](size_t) { return "[[" + path + "]]\n"; }, "")},
      {"deep dotted keys", fill(limits, "", [&](size_t i) { return path + ".k" + std::to_string(i) + " = 1\n"; }, "")},
      {"one-name headers", fill(limits, "", [](size_t i) { return "[k" + std::to_string(i) + "]\n"; }, "")},
      {"joined string", fill(limits, "s = \"\"\"\n", [](size_t) { return std::string("x\\\n"); }, "\"\"\"\n")},
      {"multi-line string",
       fill(limits, "s = \"\"\"\n", [](size_t) { return std::string(60, 'x') + "\n"; }, "\"\"\"\n")},
      {"one long string", fill(limits, "s = \"", [](size_t) { return std::string(64, 'x'); }, "\"\n")},
      {"one value a line", fill(limits, "", one_value, "")},
      {"crowded lines", crowded},
      {"one-name headers then one long string",
       fill(limits, headers + "s = \"", [](size_t) { return std::string(64, 'x'); }, "\"\n")},
      {"crowded then one value a line", fill(limits, crowded, [](size_t i) { return "z" + std::to_string(i) + " = 1\n"; }, "")},
      // The first header's key as long as the values left allow, then deep
      // headers holding half the values.
      {"long first header key then deep headers",
       fill(limits, "[", [](size_t) { return std::string(64, 'k'); }, "]\n" + deep_half)},
  };
}

}  // namespace toml_worst
