// Donor disc loading at the largest size a resource may declare (512 MiB of
// user data: a 588 MiB raw Mode 2 BIN under a cue sheet) from the page cache,
// sector copies and SHA-256 together, beside `sha256sum` of the equivalent
// cooked ISO. Both sides are wall-clock times file to digest; the tool's run
// is timed from its start to its exit. Before timing, the loaded bytes'
// hash must be the tool's digest. "vs_sha256sum" is our time over the
// tool's (goal at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/iso_reader.h"
#include "mods/mod_package_manager.h"
#include "support/run_program.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kSectors = uint32_t(TrelvanV4::kModMediaMaxBytes / PS1::kUserDataBytes);
constexpr const char* kBin = "donor.bin";
constexpr const char* kCue = "donor.cue";
constexpr const char* kIso = "donor.iso";
constexpr const char* kToolOut = "sha256sum_out.txt";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void put32_both(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    at[i] = uint8_t(v >> (8 * i));
    at[7 - i] = uint8_t(v >> (8 * i));
  }
}

// User data that is not all alike, with a primary volume descriptor at 16.
void fill_sector(uint32_t lba, uint8_t* out) {
  uint32_t x = lba * 2654435761u + 7;
  for (uint32_t i = 0; i < PS1::kUserDataBytes; i += 4) {
    x = x * 1664525u + 1013904223u;
    std::memcpy(out + i, &x, 4);
  }
  if (lba != PS1::kPrimaryVolumeDescriptorLBA) return;
  std::memset(out, 0, PS1::kUserDataBytes);
  out[0] = 1;
  std::memcpy(out + 1, "CD001", 5);
  out[6] = 1;
  put32_both(out + 80, kSectors);
  const uint8_t block[4] = {0x00, 0x08, 0x08, 0x00};
  std::memcpy(out + 128, block, 4);
}

void write_images_once() {
  static const bool written = [] {
    std::ofstream bin(kBin, std::ios::binary);
    std::ofstream iso(kIso, std::ios::binary);
    std::vector<uint8_t> raw(PS1::kRawSectorBytes);
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
      std::memset(raw.data(), 0, raw.size());
      std::memset(raw.data() + 1, 0xFF, 10);
      raw[15] = 2;
      raw[18] = raw[22] = 0x08;
      fill_sector(lba, raw.data() + PS1::kMode2UserDataOffset);
      bin.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
      iso.write(reinterpret_cast<const char*>(raw.data() + PS1::kMode2UserDataOffset), PS1::kUserDataBytes);
    }
    std::ofstream(kCue) << "FILE \"" << kBin << "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return bool(bin) && bool(iso);
  }();
  (void)written;
}

// Seconds of one sha256sum run over the ISO; negative when it failed.
double seconds_of_sha256sum() {
  const auto t0 = Clock::now();
  if (test_files::run_program({"/usr/bin/sha256sum", kIso}, kToolOut) != 0) return -1;
  return seconds_since(t0);
}

void BM_LoadDonorDisc512MiB(benchmark::State& state) {
  write_images_once();
  // The first runs also bring both files into the page cache.
  if (seconds_of_sha256sum() < 0) return state.SkipWithError("sha256sum did not run");
  const std::string printed = test_files::read_text(kToolOut);
  const std::string digest = printed.substr(0, printed.find(' '));
  const int64_t size = int64_t(kSectors) * PS1::kUserDataBytes;
  {
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::string error;
    if (!TrelvanV4::load_mod_media(kCue, "psx-disc", size, digest, data, &error))
      return state.SkipWithError(("the donor did not load: " + error).c_str());
  }
  double ours = 0, tool = 0;
  for (auto _ : state) {
    std::shared_ptr<const std::vector<uint8_t>> data;
    const auto t0 = Clock::now();
    const bool loaded = TrelvanV4::load_mod_media(kCue, "psx-disc", size, digest, data, nullptr);
    const double s = seconds_since(t0);
    if (!loaded) return state.SkipWithError("the donor did not load");
    state.SetIterationTime(s);
    ours += s;
    const double t = seconds_of_sha256sum();
    if (t < 0) return state.SkipWithError("sha256sum did not run");
    tool += t;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  state.counters["vs_sha256sum"] = tool > 0 ? ours / tool : 0;
}

}  // namespace

BENCHMARK(BM_LoadDonorDisc512MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
