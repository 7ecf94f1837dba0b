// A full overlay cache rescan with its lazy index rebuild: 256 libraries
// holding 16,384 functions in all, ABI markers present (no library is opened).
// Every finished compile run rescans on the emulation thread, so the goal is
// one NTSC frame period: under 16.7 ms per scan.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"

namespace {

constexpr int kLibraries = 256;
constexpr int kFunctionsPerLibrary = 64;
constexpr u32 kFunctionBytes = 0x100;

void build_cache(const std::string& root) {
  const std::string dir = root + "/bench/gcc/" + overlay_loader_arch_abi() + "/cg18_d1867bb4_gc00000000_f2";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/.abi_0002001e.ok");
  for (int lib = 0; lib < kLibraries; ++lib) {
    const u32 base = 0x80100000u + u32(lib) * kFunctionsPerLibrary * kFunctionBytes;
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_%08X", base, u32(lib));
    std::ofstream(dir + name + ".so") << "library";
    std::ofstream manifest(dir + name + ".ranges");
    manifest << "# trelvan overlay provenance k=hosted-v1\nS 80000000\n";
    for (int f = 0; f < kFunctionsPerLibrary; ++f) {
      const u32 entry = base + u32(f) * kFunctionBytes;
      char line[64];
      std::snprintf(line, sizeof line, "F %08X %08X\nR %08X %X\n", entry, entry ^ 0x5A5A5A5Au, entry, kFunctionBytes);
      manifest << line;
    }
  }
}

void BM_OverlayCacheRescan(benchmark::State& state) {
  const std::string root = (std::filesystem::current_path() / "overlay-cache").string();
  build_cache(root);
  overlay_loader_init(root.c_str(), "bench", 0);
  for (auto _ : state) overlay_loader_rescan();
  state.counters["libraries"] = overlay_cache_count();
  state.counters["functions"] = overlay_lazy_count();
  state.counters["overflow"] = overlay_loader_lazy_manifest_overflow();
}
BENCHMARK(BM_OverlayCacheRescan)->Unit(benchmark::kMillisecond);

}  // namespace
