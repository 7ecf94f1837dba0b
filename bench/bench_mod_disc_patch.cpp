// The per-sector patch query as the mounted-disc layer calls it on every read,
// under a committed plan of 10,000 disc writes spread over a full disc: a raw
// Mode 2 Form 1 sector (raw pass plus its user pass) and a cooked one, with and
// without writes on them. The CD-ROM controller's instant mode reads about
// 245,000 sectors a second, so an unpatched sector should cost under 100 ns
// (2.5% of a core).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mods/mod_disc_extensions.h"
#include "mods/mod_runtime_state.h"

namespace {

using namespace TrelvanV4;

constexpr uint32_t kWrites = 10000;
constexpr uint32_t kDiscSectors = 330000;
constexpr uint32_t kStride = kDiscSectors / kWrites;  // every 33rd sector holds one write

// Half the writes are raw, half user; a patched sector's guard always passes
// because the buffer is put back to the stock bytes before each call.
void commit_spread_plan() {
  RuntimeMods& mods = mod_runtime_state();
  ModResolution plan;
  plan.ok = true;
  plan.fingerprint = std::string(64, 'b');
  for (uint32_t i = 0; i < kWrites; ++i) {
    ModResolution::Write w;
    const bool raw = i % 2 == 0;
    w.target = raw ? MOD_PATCH_DISC_RAW : MOD_PATCH_DISC_USER;
    const uint64_t sector = uint64_t(i) * kStride;
    w.address = raw ? sector * 2352 + 100 : sector * 2048 + 100;
    w.expected = {0, 0, 0, 0};
    w.replacement = {1, 2, 3, 4};
    plan.writes.push_back(std::move(w));
  }
  mod_runtime_install_plan(mods, std::move(plan));
  mods.initialized = true;
  mods.disc_patches_enabled = true;
  mods.disc_plan_rejected = false;
}

void reset_state() {
  RuntimeMods& mods = mod_runtime_state();
  mod_runtime_install_plan(mods, ModResolution{});
  mods.initialized = false;
  mods.disc_patches_enabled = false;
}

std::vector<uint8_t> form1_sector() {
  std::vector<uint8_t> s(2352, 0);
  s[15] = 2;
  s[18] = 0x08;
  s[22] = 0x08;
  return s;
}

// arg 0: raw (1) or cooked (0); arg 1: a patched sector (1) or one without writes (0).
void BM_PatchDiscSector(benchmark::State& state) {
  commit_spread_plan();
  const bool raw = state.range(0) != 0;
  const bool patched = state.range(1) != 0;
  // Raw writes sit on even multiples of the stride, user writes on odd ones.
  const uint32_t lba = patched ? (raw ? 2 * kStride * 1000 : kStride * 2001) : kStride * 1000 + 7;
  std::vector<uint8_t> sector = raw ? form1_sector() : std::vector<uint8_t>(2048, 0);
  const uint32_t length = raw ? 2352 : 2048;
  for (auto _ : state) {
    if (patched) std::memset(sector.data() + 100, 0, 4);  // back to the stock bytes
    mod_runtime_patch_disc_sector(lba, raw ? 1 : 0, sector.data(), length);
    benchmark::DoNotOptimize(sector.data());
    benchmark::ClobberMemory();
  }
  if (mod_runtime_state().disc_plan_rejected) state.SkipWithError("guard failed");
  if (patched && sector[100] != 1) state.SkipWithError("sector not patched");
  reset_state();
}
BENCHMARK(BM_PatchDiscSector)->ArgNames({"raw", "patched"})->Args({1, 0})->Args({1, 1})->Args({0, 0})->Args({0, 1});

}  // namespace
