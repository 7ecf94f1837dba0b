// Field-by-field comparison of two GTE register files, reporting every field
// that differs (so one failing case shows the whole picture).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "geometry/gte.h"

namespace gte_test {

using Trelvan::GTE::GTEState;

// Turns a GTEState into a list of labelled values, widened to long long so that signed and
// unsigned fields share one type, and compares two such lists entry by entry. The append order is
// fixed, so an index means the same field in both lists, and a field that is not added here is not
// compared. Two further helpers build test input: a diagonal matrix and a packed coordinate word.
inline std::vector<std::pair<std::string, long long>> state_fields(const GTEState& s) {
  std::vector<std::pair<std::string, long long>> f;
  auto add = [&](const std::string& n, long long v) { f.emplace_back(n, v); };
  const char* xyz = "xyz";
  for (int i = 0; i < 3; ++i) add(std::string("V0.") + xyz[i], s.V0[i]);
  for (int i = 0; i < 3; ++i) add(std::string("V1.") + xyz[i], s.V1[i]);
  for (int i = 0; i < 3; ++i) add(std::string("V2.") + xyz[i], s.V2[i]);
  add("SXY0", s.SXY0), add("SXY1", s.SXY1), add("SXY2", s.SXY2), add("SXYP", s.SXYP);
  add("SZ0", s.SZ0), add("SZ1", s.SZ1), add("SZ2", s.SZ2), add("SZ3", s.SZ3);
  add("RGBC", s.RGBC), add("RGB0", s.RGB0), add("RGB1", s.RGB1), add("RGB2", s.RGB2), add("RES1", s.RES1);
  for (int i = 0; i < 9; ++i) add("RT" + std::to_string(i), s.RT[i / 3][i % 3]);
  for (int i = 0; i < 3; ++i) add("TR" + std::to_string(i), s.TR[i]);
  for (int i = 0; i < 9; ++i) add("LL" + std::to_string(i), s.LL[i / 3][i % 3]);
  for (int i = 0; i < 3; ++i) add("BK" + std::to_string(i), s.BK[i]);
  for (int i = 0; i < 9; ++i) add("LR" + std::to_string(i), s.LR[i / 3][i % 3]);
  for (int i = 0; i < 3; ++i) add("FC" + std::to_string(i), s.FC[i]);
  add("OFX", s.OFX), add("OFY", s.OFY), add("H", s.H), add("DQA", s.DQA), add("DQB", s.DQB);
  add("ZSF3", s.ZSF3), add("ZSF4", s.ZSF4);
  add("IR0", s.IR0), add("IR1", s.IR1), add("IR2", s.IR2), add("IR3", s.IR3);
  add("MAC0", s.MAC0), add("MAC1", s.MAC1), add("MAC2", s.MAC2), add("MAC3", s.MAC3);
  add("OTZ", s.OTZ), add("LZCS", s.LZCS), add("LZCR", s.LZCR), add("FLAG", s.FLAG);
  return f;
}

// Negative values print as sign and magnitude, so -50 becomes -0x32 instead of a long two's
// complement word.
inline std::string hex(long long v) {
  char b[32];
  if (v < 0)
    std::snprintf(b, sizeof b, "-0x%llX", static_cast<unsigned long long>(-v));
  else
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// The number of entries does not depend on the values, so one list's size bounds both. ADD_FAILURE
// does not return, which lets the loop go on to later fields.
inline void expect_state_eq(const GTEState& actual, const GTEState& expected) {
  const auto a = state_fields(actual);
  const auto e = state_fields(expected);
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].second != e[i].second)
      ADD_FAILURE() << a[i].first << ": got " << hex(a[i].second) << ", want " << hex(e[i].second);
}

// Writes all nine entries, so m needs no initialisation. The default 0x1000 is 1.0 with twelve
// fraction bits.
inline void set_identity(s16 m[3][3], s16 one = 0x1000) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = i == j ? one : 0;
}

// Both halves are cut to 16 bits before merging; otherwise the sign bits of a negative x would
// overwrite y. For example, xy(100, -50) gives 0xFFCE0064.
inline u32 xy(int x, int y) { return static_cast<u16>(x) | (static_cast<u32>(static_cast<u16>(y)) << 16); }

}  // namespace gte_test
