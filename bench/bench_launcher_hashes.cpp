// The launcher's hashes beside the system's tools on the same 64 MiB file in
// the page cache: sha256sum, sha1sum and python3's zlib.crc32. Both sides of a
// row are wall-clock times of the whole operation, file to digest: ours reads
// the file through one reused buffer and hashes it (the reported rate), the
// tool's run is timed from its start to its exit. Before timing, each row
// checks that ours and the tool print the same digest. "ours_vs_tool" is our
// rate divided by the tool's (goal at least 0.5); "tool_start_ms" is the
// tool's run over an empty file, the part of its time that is only starting
// it. BM_BpsBuild32MiB times bps_apply building a 32 MiB target, from the call
// to the freed output; "vs_crc32" is that time over one CRC-32 pass over the
// same target (goal at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "launcher/rom_patch.h"
#include "support/bps_writer.h"
#include "support/hex_text.h"
#include "support/run_program.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::hex_text;
constexpr size_t kHashBytes = size_t(64) << 20;
constexpr size_t kTargetBytes = size_t(32) << 20;
constexpr size_t kReadBytes = size_t(1) << 20;
constexpr const char* kDataFile = "hash_data.bin";
constexpr const char* kEmptyFile = "hash_empty.bin";
constexpr const char* kToolOut = "tool_out.txt";
// The tools run this often per repetition: python3's start alone takes
// hundreds of milliseconds here.
constexpr int kToolRuns = 4;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<u8> random_bytes(size_t n, u32 seed) {
  std::vector<u8> b(n);
  u32 x = seed;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<u8>(x >> 24);
  }
  return b;
}

void write_files_once() {
  static const bool written = [] {
    const std::vector<u8> b = random_bytes(kHashBytes, 0x12345678);
    std::ofstream(kDataFile, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    std::ofstream(kEmptyFile, std::ios::binary).flush();
    return true;
  }();
  (void)written;
}

// Reads the whole file through one reused buffer, handing each piece to take.
template <typename Take>
bool read_in_pieces(const char* path, Take take) {
  static std::vector<u8> buffer(kReadBytes);
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IONBF, 0);
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) take(buffer.data(), n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}


// Each returns the digest as the tool prints it.
std::string crc32_of_file(const char* path) {
  u32 crc = 0xFFFFFFFFu;
  read_in_pieces(path, [&crc](const u8* p, size_t n) { crc = crc32_update(crc, p, n); });
  return std::to_string(~crc);
}

std::string sha256_of_file(const char* path) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  read_in_pieces(path, [&ctx](const u8* p, size_t n) { psx_sha256_update(&ctx, p, n); });
  u8 d[32];
  psx_sha256_final(&ctx, d);
  return hex_text(d, sizeof d);
}

std::string sha1_of_file(const char* path) {
  PsxSha1Ctx ctx;
  psx_sha1_init(&ctx);
  read_in_pieces(path, [&ctx](const u8* p, size_t n) { psx_sha1_update(&ctx, p, n); });
  u8 d[20];
  psx_sha1_final(&ctx, d);
  return hex_text(d, sizeof d);
}

// Seconds of one run of the tool over `file`, or a negative value when it
// failed.
double seconds_of_tool(std::vector<std::string> argv, const char* file) {
  argv.push_back(file);
  const auto t0 = Clock::now();
  if (test_files::run_program(argv, kToolOut) != 0) return -1;
  return seconds_since(t0);
}

void hash_vs_tool(benchmark::State& state, std::string (*ours)(const char* path), const std::vector<std::string>& tool) {
  write_files_once();
  // The first run also brings the file into the page cache for both sides.
  if (seconds_of_tool(tool, kDataFile) < 0) return state.SkipWithError("the tool did not run");
  const std::string printed = test_files::read_text(kToolOut);
  if (printed.substr(0, printed.find_first_of(" \n")) != ours(kDataFile))
    return state.SkipWithError("our digest differs from the tool's");
  double our_seconds = 0, tool_seconds = 0, start_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(ours(kDataFile));
    const double s = seconds_since(t0);
    state.SetIterationTime(s);
    our_seconds += s;
    const double whole = seconds_of_tool(tool, kDataFile);
    const double start = seconds_of_tool(tool, kEmptyFile);
    if (whole < 0 || start < 0) return state.SkipWithError("the tool did not run");
    tool_seconds += whole;
    start_seconds += start;
  }
  const double runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashBytes));
  state.counters["ours_vs_tool"] = our_seconds > 0 ? tool_seconds / our_seconds : 0;
  state.counters["tool_start_ms"] = runs > 0 ? 1000 * start_seconds / runs : 0;
}

void BM_Crc32_64MiB(benchmark::State& state) {
  hash_vs_tool(state, crc32_of_file,
               {"/usr/bin/python3", "-c", "import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))"});
}

void BM_Sha256_64MiB(benchmark::State& state) { hash_vs_tool(state, sha256_of_file, {"/usr/bin/sha256sum"}); }

void BM_Sha1_64MiB(benchmark::State& state) { hash_vs_tool(state, sha1_of_file, {"/usr/bin/sha1sum"}); }

// A BPS patch of the published format: mostly SourceRead, with a short
// TargetRead and a repeating TargetCopy in every MiB.
void BM_BpsBuild32MiB(benchmark::State& state) {
  const std::vector<u8> source = random_bytes(kTargetBytes, 0x9e3779b9);
  std::vector<u8> target = source;
  test_support::BpsWriter writer(source.size(), target.size());
  constexpr size_t kChunk = size_t(1) << 20, kNew = 16, kRun = 256;
  size_t target_rel = 0;
  for (size_t at = 0; at < target.size(); at += kChunk) {
    writer.action(test_support::kBpsSourceRead, kChunk - kNew - kRun);
    const size_t fresh = at + kChunk - kNew - kRun;
    writer.action(test_support::kBpsTargetRead, kNew);
    for (size_t i = 0; i < kNew; ++i) {
      target[fresh + i] = u8(i * 3);
      writer.byte(target[fresh + i]);
    }
    // TargetCopy from the last new byte: a run of it.
    const size_t from = fresh + kNew - 1;
    writer.action(test_support::kBpsTargetCopy, kRun);
    writer.relative(static_cast<long long>(from) - static_cast<long long>(target_rel));
    for (size_t i = 0; i < kRun; ++i) target[fresh + kNew + i] = target[from + i];
    target_rel = from + kRun;
  }
  const std::vector<u8> patch = writer.finish(source, target);
  {
    u8* out = nullptr;
    size_t size = 0;
    const bool built = bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size) &&
                       size == target.size() && std::memcmp(out, target.data(), size) == 0;
    std::free(out);
    if (!built) return state.SkipWithError("bps_apply did not build the target");
  }
  double apply = 0, crc = 0;
  for (auto _ : state) {
    u8* out = nullptr;
    size_t size = 0;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size));
    std::free(out);
    const double a = seconds_since(t0);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(crc32_compute(target.data(), target.size()));
    crc += seconds_since(t1);
    apply += a;
    state.SetIterationTime(a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.size()));
  state.counters["vs_crc32"] = crc > 0 ? apply / crc : 0;
}

}  // namespace

BENCHMARK(BM_Crc32_64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kToolRuns);
BENCHMARK(BM_Sha256_64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kToolRuns);
BENCHMARK(BM_Sha1_64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kToolRuns);
BENCHMARK(BM_BpsBuild32MiB)->Unit(benchmark::kMillisecond)->UseManualTime();
