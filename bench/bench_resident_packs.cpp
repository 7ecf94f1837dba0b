// Resident packs. A cache hit of a pack holding 64 MiB of disc files (the
// file read once, its tables and every blob hashed, the disc layout checked)
// from the page cache, beside `sha256sum` of the same file, both timed file
// to answer: "vs_sha256sum" is our time over the tool's (goal at most 1.5).
// And the LBA look-up over a pack of 10,000 files (goal under 100 ns).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_resident_packs.h"
#include "mods/mod_runtime_state.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace TrelvanV4;

constexpr u32 kFiles = 16;
constexpr u32 kFileBytes = 4u << 20;  // 16 x 4 MiB = 64 MiB of data
constexpr const char* kIso = "resident.iso";
constexpr const char* kToolOut = "sha256sum_out.txt";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string file_name(u32 i) { return "F" + std::to_string(i) + ".BIN"; }

// The disc, made once per program in the working folder.
bool make_disc() {
  static const bool made = [] {
    fs::create_directories("tree");
    std::vector<u8> bytes(kFileBytes);
    u32 x = 12345;
    for (u32 f = 0; f < kFiles; ++f) {
      for (u32 i = 0; i < kFileBytes; i += 4) {
        x = x * 1664525u + 1013904223u;
        std::memcpy(bytes.data() + i, &x, 4);
      }
      std::ofstream out("tree/" + file_name(f), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    return test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-o", kIso, "tree"}, "iso.out") == 0;
  }();
  return made;
}

void BM_ResidentCacheHit64MiB(benchmark::State& state) {
  if (!make_disc()) return state.SkipWithError("genisoimage did not run");
  setenv("PSX_RESIDENT_CACHE", fs::absolute("cache").c_str(), 1);
  RuntimeMods& mods = mod_runtime_state();
  ModResolution plan;
  plan.ok = true;
  plan.fingerprint = std::string(64, 'b');
  mod_runtime_install_plan(mods, std::move(plan));
  mods.initialized = true;
  mods.disc_path = fs::absolute(kIso).string();

  std::vector<std::string> names;
  for (u32 i = 0; i < kFiles; ++i) names.push_back(file_name(i));
  std::vector<PSXResidentInput> inputs;
  for (const std::string& n : names) inputs.push_back({n.c_str(), 0, nullptr});
  PSXResidentSpec spec{};
  spec.size = sizeof spec;
  spec.title = "BENCH";
  spec.format = "data";
  spec.inputs = inputs.data();
  spec.input_count = kFiles;
  if (!psx_resident_prepare(&spec)) return state.SkipWithError("the pack was not built");
  const std::string path = resident_status_records().front().path;
  // Brings the pack into the page cache and checks it is taken from there.
  if (!psx_resident_prepare(&spec) || resident_status_records().front().state != "verified") {
    return state.SkipWithError("the cached pack was not verified");
  }

  double ours = 0, tool = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    PSXResidentPack* pack = psx_resident_prepare(&spec);
    const double s = seconds_since(t0);
    if (!pack || resident_status_records().front().state != "verified") {
      return state.SkipWithError("a cache hit was missed");
    }
    state.SetIterationTime(s);
    ours += s;
    const auto t1 = Clock::now();
    if (test_files::run_program({"/usr/bin/sha256sum", path}, kToolOut) != 0) {
      return state.SkipWithError("sha256sum did not run");
    }
    tool += seconds_since(t1);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
  state.counters["vs_sha256sum"] = tool > 0 ? ours / tool : 0;
  resident_clear_for_tests();
  mod_runtime_install_plan(mods, ModResolution{});
  mods.initialized = false;
  mods.disc_path.clear();
  unsetenv("PSX_RESIDENT_CACHE");
}

void BM_ResidentFindLba10000Files(benchmark::State& state) {
  // 10,000 files of one to four sectors with gaps between them, stored in
  // an order unlike their LBAs.
  constexpr u32 kCount = 10000;
  PSXResidentPack pack;
  PSXResidentSink sink;
  sink.pack = &pack;
  sink.file_count = kCount;
  std::vector<u8> bytes(4 * kResidentSectorBytes);
  u32 lba = 100;
  std::vector<u32> lbas;
  for (u32 i = 0; i < kCount; ++i) {
    const u32 sectors = 1 + i % 4;
    std::memcpy(bytes.data(), &i, sizeof i);
    PSXResidentPack::FileRec f{0, sectors * kResidentSectorBytes, sectors * kResidentSectorBytes, 0, 0};
    std::string error;
    if (!resident_store_blob(sink, bytes.data(), f.stored_size, f.blob, error)) {
      return state.SkipWithError(error.c_str());
    }
    f.lba = lba;
    lbas.push_back(lba);
    lba += sectors + i % 3;
    pack.files.push_back(f);
  }
  std::reverse(pack.files.begin(), pack.files.end());
  resident_build_index(pack);
  // Sectors spread over the whole range, inside files and in the gaps.
  std::vector<u32> queries(4096);
  u32 x = 7;
  for (u32& q : queries) {
    x = x * 1664525u + 1013904223u;
    q = lbas[x % kCount] + (x >> 20) % 4;
  }
  size_t n = 0, hits = 0;
  for (auto _ : state) {
    u32 file = 0;
    const u8* p = psx_resident_find_lba(&pack, queries[n++ & 4095], 2048, &file);
    hits += p != nullptr;
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(file);
  }
  state.counters["hit_ratio"] = n ? double(hits) / double(n) : 0;
}

}  // namespace

BENCHMARK(BM_ResidentCacheHit64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ResidentFindLba10000Files);
