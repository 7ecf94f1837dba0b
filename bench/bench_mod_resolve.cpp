// A live re-resolution as the launcher runs it after every edit: preview
// resolve over 100 packages of 10 features each, 1,000 patches (literal and
// option-computed) and 50 requirements between packages, no media. The goal is
// under 4 ms per call, a quarter of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <string>

#include "mods/mod_package_manager.h"

namespace {

constexpr int kPackages = 100;
constexpr int kFeatures = 10;
constexpr int kPatchesPerPackage = 10;
constexpr int kRequirements = 50;

std::string id_of(int i) { return "pkg" + std::to_string(1000 + i); }

TrelvanV4::ModPackageManager make_catalogue() {
  using namespace TrelvanV4;
  ModPackageManager manager;
  for (int i = 0; i < kPackages; ++i) {
    ModPackage p;
    p.id = id_of(i);
    p.version = "1.0.0";
    p.targets.push_back({"SLUS-00001", "", ""});
    for (int f = 0; f < kFeatures; ++f) {
      ModFeature feature;
      feature.id = "f" + std::to_string(f);
      feature.default_enabled = f < kFeatures / 2;
      p.features.push_back(feature);
      ModOption option;
      option.feature = feature.id;
      option.id = "n";
      option.type = MOD_OPTION_INTEGER;
      option.min = 0;
      option.max = 255;
      option.default_value = std::to_string((i + f) % 200 + 1);
      p.options.push_back(option);
    }
    for (int k = 0; k < kPatchesPerPackage; ++k) {
      ModPatch x;
      x.feature = "f" + std::to_string(k % (kFeatures / 2));
      // Each package its own 256-byte window, so no two writes meet.
      x.position = 0x80010000 + static_cast<int64_t>(i) * 256 + k * 8;
      x.expected = {0, 0, 0, 0};
      if (k % 2 == 0) {
        x.replace = {1, 2, 3, 4};
      } else {
        x.replace_from_option = "n";
        x.replace_from_encoding = MOD_ENCODING_U16LE;
        x.replace_from_offset = 2;
      }
      x.order = kPatchesPerPackage - k;
      p.patches.push_back(x);
    }
    if (i < kRequirements) {
      ModFeatureRequirement r;
      r.feature = "f0";
      r.package = id_of(kPackages - 1 - i);
      r.requires_feature = "f9";
      p.requirements.push_back(r);
    }
    manager.packages[p.id][p.version] = p;
  }
  return manager;
}

void BM_ResolvePreviewLargeCatalogue(benchmark::State& state) {
  const TrelvanV4::ModPackageManager manager = make_catalogue();
  const std::string disc(64, 'd');
  {
    const TrelvanV4::ModResolution plan = manager.resolve("SLUS-00001", "", disc, true);
    if (!plan.ok || plan.writes.size() != static_cast<size_t>(kPackages * kPatchesPerPackage)) {
      return state.SkipWithError("bench catalogue does not resolve to a full plan");
    }
  }
  for (auto _ : state) {
    TrelvanV4::ModResolution plan = manager.resolve("SLUS-00001", "", disc, true);
    benchmark::DoNotOptimize(plan.fingerprint.data());
  }
}

}  // namespace

BENCHMARK(BM_ResolvePreviewLargeCatalogue)->Unit(benchmark::kMicrosecond);
