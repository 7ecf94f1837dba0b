// Helpers shared by the movie-decoder tests: feeding command streams, reading
// the output, and a temporary folder for reference files.
#pragma once
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "devices/mdec.h"

extern char** environ;

namespace mdec_test {

// Command words.
inline u32 decode_cmd(u32 depth, u32 words, bool is_signed = false, bool bit15 = false) {
  return (1u << 29) | (depth << 27) | (is_signed ? 1u << 26 : 0) | (bit15 ? 1u << 25 : 0) | words;
}
constexpr u32 kQuantCmd = 2u << 29;
constexpr u32 kScaleCmd = 3u << 29;
constexpr u16 kPad = 0xFE00;

// Joins halfwords into words, low halfword first (an odd count gets 0 high).
inline std::vector<u32> pack(const std::vector<u16>& hw) {
  std::vector<u32> w((hw.size() + 1) / 2, 0);
  for (size_t i = 0; i < hw.size(); ++i) w[i / 2] |= static_cast<u32>(hw[i]) << (16 * (i & 1));
  return w;
}

inline void write_words(const std::vector<u32>& w) {
  for (u32 v : w) mdec_write(MDEC_PORT_DATA, v);
}

// Reads the whole pending output as bytes through the port.
inline std::vector<u8> drain() {
  std::vector<u8> out;
  MdecDebugState st;
  mdec_debug_get_state(&st);
  u32 left = st.output_length - st.output_pos;
  while (left) {
    const u32 v = mdec_read(MDEC_PORT_DATA);
    for (u32 i = 0; i < 4 && left; ++i, --left) out.push_back(static_cast<u8>(v >> (8 * i)));
  }
  return out;
}

inline MdecDebugState state() {
  MdecDebugState st;
  mdec_debug_get_state(&st);
  return st;
}

// Identity-like scale table: only S[0][0] set, so a DC-only block decodes to
// a flat block of value (dc * S00 * S00 + rounding) >> 30.
inline std::vector<u32> flat_scale_table(u16 first) {
  std::vector<u16> hw(64, 0);
  hw[0] = first;
  std::vector<u32> w{kScaleCmd};
  for (u32 v : pack(hw)) w.push_back(v);
  return w;
}

// The DCT scale table games upload with command 3 (first row 0x5A82).
inline std::vector<u32> standard_scale_table() {
  std::vector<u16> hw(64);
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) {
      const double cu = u == 0 ? 0.70710678118654752 : 1.0;
      hw[u * 8 + x] = static_cast<u16>(static_cast<s16>(std::lround(32768 * cu * std::cos((2 * x + 1) * u * 3.14159265358979324 / 16))));
    }
  std::vector<u32> w{kScaleCmd};
  for (u32 v : pack(hw)) w.push_back(v);
  return w;
}

// One block: DC then (run, value) pairs, ended by padding.
inline std::vector<u16> block(u16 dc, std::vector<std::pair<u16, s16>> ac = {}) {
  std::vector<u16> hw{dc};
  for (auto [run, v] : ac) hw.push_back(static_cast<u16>(run << 10 | (static_cast<u16>(v) & 0x3FF)));
  hw.push_back(kPad);
  return hw;
}

inline std::vector<u8> read_binary(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<u32> read_words(const std::string& path) {
  const std::vector<u8> b = read_binary(path);
  std::vector<u32> w(b.size() / 4);
  std::memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

// A folder under /tmp removed at the end of the scope.
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/skarvel_mdec_XXXXXX";
    const char* d = mkdtemp(t);
    path = d ? d : "";
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// Runs a program with an argv array; returns its exit status or -1.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace mdec_test
