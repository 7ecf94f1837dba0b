// Helpers of the SPU tests: register access by offset, a small ADPCM encoder,
// sample upload over the DMA side, WAV writing and external tools (sox,
// python3) run with an argument vector into a private temporary folder.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/spu/spu_internal.h"

extern char** environ;

namespace spu_test {

// Guest register write/read by offset from 0x1F801C00.
inline void w(u32 offset, u16 value) { spu_write(SPU_REG_BASE + offset, value); }
inline u16 r(u32 offset) { return spu_read(SPU_REG_BASE + offset); }
inline void wv(int voice, u32 reg, u16 value) { w(u32(voice) * 16 + reg * 2, value); }

constexpr u32 kMainVolL = 0x180, kMainVolR = 0x182, kRevVolL = 0x184, kRevVolR = 0x186;
constexpr u32 kKonLo = 0x188, kKonHi = 0x18A, kKoffLo = 0x18C, kNonLo = 0x194, kEonLo = 0x198;
constexpr u32 kMBase = 0x1A2, kIrqAddr = 0x1A4, kTransferAddr = 0x1A6, kFifo = 0x1A8;
constexpr u32 kSpuCnt = 0x1AA, kSpuStat = 0x1AE, kCdVolL = 0x1B0, kCdVolR = 0x1B2;
constexpr u32 kCurMainL = 0x1B8, kReverbRegs = 0x1C0, kPmonLo = 0x190, kEndxLo = 0x19C;
// SPUCNT: enabled and not muted, the state a playing game keeps.
constexpr u16 kSpuOn = 0xC000;
// An envelope phase outside 0..3 holds the level where it is.
constexpr u8 kEnvFrozen = 4;

// Uploads bytes at a byte address (multiple of 8) through the DMA side.
inline void upload(u32 address, const std::vector<u8>& bytes) {
  w(kTransferAddr, u16(address >> 3));
  for (size_t i = 0; i < bytes.size(); i += 4) {
    u32 word = 0;
    for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k) word |= u32(bytes[i + k]) << (8 * k);
    spu_dma_write(word);
  }
}

// One 16-byte block from a header byte, flags and 28 nibbles.
inline std::vector<u8> block(u8 head, u8 flags, const int (&nibbles)[28]) {
  std::vector<u8> b(16, 0);
  b[0] = head;
  b[1] = flags;
  for (int i = 0; i < 28; ++i) b[2 + i / 2] |= u8((nibbles[i] & 0xF) << ((i & 1) * 4));
  return b;
}

// Encodes 16-bit PCM into ADPCM blocks: per block, the filter and shift whose
// decode (the hardware rule) lands closest. The last block gets end_flags,
// the first start_flags.
inline std::vector<u8> encode_adpcm(const std::vector<s16>& pcm, u8 start_flags, u8 end_flags) {
  static const int f0[5] = {0, 60, 115, 98, 122}, f1[5] = {0, 0, -52, -55, -60};
  std::vector<u8> out;
  int h1 = 0, h2 = 0;
  const size_t blocks = (pcm.size() + 27) / 28;
  for (size_t b = 0; b < blocks; ++b) {
    double best_err = 1e300;
    int best_nib[28] = {}, best_f = 0, best_s = 0, best_h1 = 0, best_h2 = 0;
    for (int f = 0; f < 5; ++f) {
      for (int s = 0; s <= 12; ++s) {
        int a1 = h1, a2 = h2, nib[28];
        double err = 0;
        for (int i = 0; i < 28; ++i) {
          const size_t k = b * 28 + size_t(i);
          const int target = k < pcm.size() ? pcm[k] : 0;
          const int pred = (f0[f] * a1 + f1[f] * a2 + 32) >> 6;
          const double want = double(target - pred) * double(1 << s) / 4096.0;
          int n = int(want < 0 ? want - 0.5 : want + 0.5);
          n = n < -8 ? -8 : (n > 7 ? 7 : n);
          int v = ((n << 12) >> s) + pred;
          v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
          err += double(v - target) * double(v - target);
          nib[i] = n;
          a2 = a1;
          a1 = v;
        }
        if (err < best_err) {
          best_err = err;
          best_f = f;
          best_s = s;
          best_h1 = a1;
          best_h2 = a2;
          for (int i = 0; i < 28; ++i) best_nib[i] = nib[i];
        }
      }
    }
    u8 flags = 0;
    if (b == 0) flags |= start_flags;
    if (b + 1 == blocks) flags |= end_flags;
    const std::vector<u8> blk = block(u8((best_f << 4) | best_s), flags, best_nib);
    out.insert(out.end(), blk.begin(), blk.end());
    h1 = best_h1;
    h2 = best_h2;
  }
  return out;
}

// A private folder under /tmp, removed by the destructor.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/spu_test_XXXXXX";
    const char* p = mkdtemp(tmpl);
    path = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Runs a program with an argument vector; standard output and error go to
// the given files (or are dropped). Exit status, -1 when it did not run.
inline int run_tool(const std::vector<std::string>& args, const std::string& out_file = "",
                    const std::string& err_file = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.empty() ? "/dev/null" : out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.empty() ? "/dev/null" : err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<s16> read_s16(const std::string& path) {
  const std::string bytes = read_text(path);
  std::vector<s16> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = s16(u16(u8(bytes[2 * i]) | (u8(bytes[2 * i + 1]) << 8)));
  return v;
}

inline void put_le(std::string& s, u32 v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// 16-bit PCM WAV at 44100 Hz.
inline void write_wav(const std::string& path, const std::vector<s16>& samples, int channels) {
  std::string s = "RIFF";
  const u32 data = u32(samples.size() * 2);
  put_le(s, 36 + data, 4);
  s += "WAVEfmt ";
  put_le(s, 16, 4);
  put_le(s, 1, 2);
  put_le(s, u32(channels), 2);
  put_le(s, 44100, 4);
  put_le(s, 44100u * 2u * u32(channels), 4);
  put_le(s, u32(2 * channels), 2);
  put_le(s, 16, 2);
  s += "data";
  put_le(s, data, 4);
  for (s16 x : samples) put_le(s, u16(x), 2);
  std::ofstream(path, std::ios::binary) << s;
}

// Renders count frames into a vector.
inline std::vector<s16> render(int count) {
  std::vector<s16> out(size_t(count) * 2);
  spu_render(out.data(), count);
  return out;
}

}  // namespace spu_test
