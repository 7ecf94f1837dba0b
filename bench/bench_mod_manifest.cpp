// Reading a manifest whose four overlays carry 64 MiB payloads each: every
// read loads and hashes all payloads (they are verified at every catalogue
// scan and install), beside sha256sum over the same files. The goal is within
// 1.3x of sha256sum's time. SKARVEL_BENCH_OVERLAY_MIB sets another size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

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

constexpr int kOverlayCount = 4;

// Built in the constructor: random payloads on disk, then a manifest naming them. ok turns true
// only if a trial read accepts that manifest, so both benchmarks test it before timing.
struct BenchPackage {
  test_support::TempDir dir{"skarvel-bench-manifest"};
  fs::path manifest;
  std::vector<std::string> payloads;
  int64_t bytes = 0;
  bool ok = false;
  BenchPackage() {
    const char* env = std::getenv("SKARVEL_BENCH_OVERLAY_MIB");
    // Unset, non-numeric, zero or negative settings all fall back to 64.
    const int64_t mib = env && std::atoi(env) > 0 ? std::atoi(env) : 64;
    if (dir.path().empty()) return;
    std::string text =
        "format_version = 4\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"Bench\"\n"
        "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + std::string(64, 'a') + "\"\n"
        "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    std::string data(static_cast<size_t>(mib) << 20, '\0');
    for (int i = 0; i < kOverlayCount; ++i) {
      // A different seed per overlay gives each payload its own bytes and digest.
      uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
      for (char& c : data) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of this kind of generator repeat after short
        // periods.
        c = static_cast<char>(x >> 24);
      }
      const std::string name = "payload" + std::to_string(i) + ".bin";
      // The temporary stream closes at the end of the statement, so the data is flushed before the
      // manifest read opens the file.
      std::ofstream(dir.path() / name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
      payloads.push_back((dir.path() / name).string());
      // Payloads are laid end to end so their ranges never overlap: at 64 MiB, overlay 1 starts at
      // 67108864 and overlay 2 at 134217728.
      text += "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " + std::to_string(i * (mib << 20)) +
              "\nfile = \"" + name + "\"\nsha256 = \"" + TrelvanV4::fingerprint_text(data) + "\"\n";
      bytes += static_cast<int64_t>(data.size());
    }
    manifest = dir.path() / "manifest.toml";
    std::ofstream(manifest) << text;
    TrelvanV4::ModPackage package;
    ok = TrelvanV4::ModPackageManager::read_manifest(manifest, package, nullptr);
  }
};

// Built on the first call and shared, so both benchmarks hash the same files.
BenchPackage& package() {
  static BenchPackage p;
  return p;
}

void BM_ReadManifestFourOverlays(benchmark::State& state) {
  // This first call also builds the package, keeping that cost out of the timed loop.
  if (!package().ok) return state.SkipWithError("bench package could not be made");
  for (auto _ : state) {
    TrelvanV4::ModPackage out;
    benchmark::DoNotOptimize(TrelvanV4::ModPackageManager::read_manifest(package().manifest, out, nullptr));
  }
  state.SetBytesProcessed(state.iterations() * package().bytes);
}

void BM_Sha256sumSameFiles(benchmark::State& state) {
  if (!package().ok) return state.SkipWithError("bench package could not be made");
  // One process hashes all the payloads, so its start-up is paid once per pass.
  std::vector<std::string> argv{"/usr/bin/sha256sum"};
  argv.insert(argv.end(), package().payloads.begin(), package().payloads.end());
  const fs::path out = package().dir.path() / "sums.txt";
  for (auto _ : state) benchmark::DoNotOptimize(test_files::run_program(argv, out));
  state.SetBytesProcessed(state.iterations() * package().bytes);
}

// Several passes, so the payloads are in the page cache for both.
BENCHMARK(BM_ReadManifestFourOverlays)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
// Wall-clock time is needed here because the hashing runs in a child process, outside this
// process's CPU time.
BENCHMARK(BM_Sha256sumSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
