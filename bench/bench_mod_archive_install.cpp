// Installing a 64 MiB package archive made by `zip -9` (text-like and binary
// files) beside `unzip -q` expanding the same archive into a temporary
// folder. BM_ArchiveInstallSpeedRatio reports "unzip_time_ratio": our time
// divided by unzip's (the goal is at most 2). BM_ArchiveInstallPeakMemory
// reports "peak_rss_growth_mib", how far the install raised the process's
// resident memory above where it stood (the goal is at most 8 MiB whatever
// the archive's size: entries are streamed from the file, never held), and
// "seconds_per_200_mib" (the goal is under 2 s; a 200 MiB package once took
// 4.5 s and 422 MB). SKARVEL_BENCH_ARCHIVE_MIB sets another size
// (SKARVEL_BENCH_ARCHIVE_MIB=200 installs the size the goals speak of).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFilesPerKind = 8;

struct BenchArchive {
  test_support::TempDir dir{"skarvel-bench-archive"};
  fs::path archive;
  int64_t bytes = 0;
  bool ok = false;
  BenchArchive() {
    if (dir.path().empty()) return;
    const char* env = std::getenv("SKARVEL_BENCH_ARCHIVE_MIB");
    const size_t mib = env && std::atoi(env) > 0 ? static_cast<size_t>(std::atoi(env)) : 64;
    const size_t file_bytes = (mib << 20) / (2 * kFilesPerKind);
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "text");
    fs::create_directories(tree / "binary");
    std::ofstream(tree / "manifest.toml") << "format_version = 1\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"Bench\"\n"
                                             "[[target]]\ngame_id = \"SLUS-00001\"\n"
                                             "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    static const char* const kWords[] = {"texture ", "overlay ", "feature ", "manifest ", "the ", "of ",
                                         "package ", "version = ", "\"1.0.0\"\n", "offset = ", "0x80010000\n"};
    uint32_t x = 0x2545F491u;
    auto next = [&x] {
      x = x * 1664525u + 1013904223u;
      return x >> 8;
    };
    std::string data(file_bytes, '\0');
    for (int f = 0; f < kFilesPerKind; ++f) {
      size_t at = 0;
      while (at < data.size()) {
        for (const char* c = kWords[next() % 11]; *c && at < data.size(); ++c) data[at++] = *c;
      }
      std::ofstream(tree / "text" / (std::to_string(f) + ".txt"), std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
      at = 0;
      for (uint32_t record = 0; at < data.size(); ++record) {
        const uint32_t fields[4] = {record, next() & 0x0F0F, 0x80000000u | (record & 0xFFF), next()};
        for (int i = 0; i < 16 && at < data.size(); ++i) data[at++] = static_cast<char>(fields[i / 4] >> (8 * (i % 4)));
      }
      std::ofstream(tree / "binary" / (std::to_string(f) + ".bin"), std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
      bytes += static_cast<int64_t>(2 * data.size());
    }
    archive = dir.path() / "bench.tarrow";
    ok = test_files::run_program({"/usr/bin/zip", "-q", "-9", "-r", archive.string(), "."}, dir.path() / "zip.txt",
                                 tree) == 0;
  }
};

BenchArchive& bench_archive() {
  static BenchArchive a;
  return a;
}

bool install_ours(const BenchArchive& a, const fs::path& root) {
  TrelvanV4::ModPackageManager manager(root);
  std::string error;
  return manager.install_archive(a.archive, nullptr, nullptr, &error);
}

bool expand_unzip(const BenchArchive& a, const fs::path& folder) {
  return test_files::run_program({"/usr/bin/unzip", "-q", "-o", a.archive.string(), "-d", folder.string()},
                                 a.dir.path() / "unzip.txt") == 0;
}

// Times one expansion into `folder` per iteration; the removal between
// iterations is not timed.
void run(benchmark::State& state, bool (*expand)(const BenchArchive&, const fs::path&), const char* folder_name) {
  BenchArchive& a = bench_archive();
  if (!a.ok) {
    state.SkipWithError("could not make the archive");
    return;
  }
  const fs::path folder = a.dir.path() / folder_name;
  for (auto _ : state) {
    if (!expand(a, folder)) {
      state.SkipWithError("the expansion failed");
      return;
    }
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * a.bytes);
}

void BM_ArchiveInstallOurs(benchmark::State& state) { run(state, install_ours, "mods"); }
void BM_ArchiveInstallUnzip(benchmark::State& state) { run(state, expand_unzip, "unzipped"); }

void BM_ArchiveInstallSpeedRatio(benchmark::State& state) {
  BenchArchive& a = bench_archive();
  if (!a.ok) {
    state.SkipWithError("could not make the archive");
    return;
  }
  using Clock = std::chrono::steady_clock;
  const fs::path root = a.dir.path() / "mods";
  const fs::path out = a.dir.path() / "unzipped";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok_ours = install_ours(a, root);
    const auto t1 = Clock::now();
    const bool ok_unzip = expand_unzip(a, out);
    const auto t2 = Clock::now();
    fs::remove_all(root);
    fs::remove_all(out);
    if (!ok_ours || !ok_unzip) {
      state.SkipWithError("an expansion failed");
      return;
    }
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["unzip_time_ratio"] = theirs > 0 ? ours / theirs : 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void BM_ArchiveInstallPeakMemory(benchmark::State& state) {
  BenchArchive& a = bench_archive();
  if (!a.ok) {
    state.SkipWithError("could not make the archive");
    return;
  }
  const fs::path root = a.dir.path() / "mods";
  long growth_kib = 0;
  double seconds = 0;
  for (auto _ : state) {
    // The peak starts from where the process stands now. (The archive's
    // pages in the file cache are not the process's memory.)
    const long before = reset_peak() ? status_kib("VmHWM") : -1;
    if (before < 0) {
      state.SkipWithError("the peak resident size cannot be read here");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = install_ours(a, root);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    growth_kib = std::max(growth_kib, status_kib("VmHWM") - before);
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the install failed");
      return;
    }
  }
  state.counters["peak_rss_growth_mib"] = static_cast<double>(growth_kib) / 1024.0;
  state.counters["archive_mib"] = static_cast<double>(fs::file_size(a.archive)) / (1024.0 * 1024.0);
  state.counters["seconds_per_200_mib"] =
      a.bytes > 0 ? seconds / static_cast<double>(state.iterations()) * (200.0 * 1048576.0) / static_cast<double>(a.bytes)
                  : 0;
}

}  // namespace

BENCHMARK(BM_ArchiveInstallPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveInstallOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveInstallUnzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveInstallSpeedRatio)->Unit(benchmark::kMillisecond)->UseRealTime();
