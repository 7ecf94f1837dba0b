// One frame of the launcher's Mods view as provider calls: both tabs' lists
// (every package and feature record), then the detail panes of one package and
// one feature (versions, options, choices, files, diagnostics), over 100
// packages of 10 features with options, files and requirements between
// packages, with a disc committed so the preview plan is a real one. The goal
// is under 1.7 ms per frame, a tenth of a 60 Hz frame. The second benchmark is
// the first frame after an edit, when the listing is rebuilt.
#include <benchmark/benchmark.h>

#include <string>

#include "mods/mod_launcher_provider.h"
#include "mods/mod_runtime_state.h"

namespace {

constexpr int kPackages = 100;
constexpr int kFeatures = 10;
constexpr int kRequirements = 50;

std::string id_of(int i) { return "pkg" + std::to_string(1000 + i); }

void install_catalogue() {
  using namespace TrelvanV4;
  RuntimeMods& mods = mod_runtime_state();
  mods = RuntimeMods();
  ModPackageManager& manager = mods.manager;
  for (int i = 0; i < kPackages; ++i) {
    ModPackage p;
    p.id = id_of(i);
    p.version = "1.0.0";
    p.name = "Package " + std::to_string(i);
    p.author = "Author";
    p.description = std::string(300, 'd');
    p.author_links = {{"site", "https://example.org"}, {"code", "https://example.org/code"}};
    p.targets.push_back({"SLUS-00001", "", ""});
    for (int f = 0; f < kFeatures; ++f) {
      ModFeature feature;
      feature.id = "f" + std::to_string(f);
      feature.name = "Feature " + std::to_string(f);
      feature.description = std::string(200, 'x');
      // Every fourth package has nothing on of its own: whether it is in use
      // depends on the requirements of the others.
      feature.default_enabled = i % 4 != 0 && f < kFeatures / 2;
      p.features.push_back(feature);
      ModOption flag;
      flag.feature = feature.id;
      flag.id = "on";
      flag.default_value = "false";
      p.options.push_back(flag);
      ModOption level;
      level.feature = feature.id;
      level.id = "level";
      level.type = MOD_OPTION_CHOICE;
      level.default_value = "a";
      level.choices = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
      level.disabled_by = "on";
      p.options.push_back(level);
      ModResource file;
      file.feature = feature.id;
      file.id = "file";
      file.label = "File";
      p.resources.push_back(file);
    }
    if (i < kRequirements) {
      ModFeatureRequirement r;
      r.feature = "f0";
      r.package = id_of(kPackages - 1 - i);
      r.requires_feature = "f9";
      p.requirements.push_back(r);
    }
    p.origin = i % 2 ? MOD_ORIGIN_INSTALLED : MOD_ORIGIN_BUNDLED;
    manager.packages[p.id][p.version] = p;
    p.version = "0.9.0";
    manager.packages[p.id][p.version] = p;
  }
  manager.revision.renew();
  mods.game_id = "SLUS-00001";
  mods.disc_path = "game.bin";
  mods.disc_sha256 = std::string(64, 'd');
  mods.resolved = manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, true);
  mods.initialized = true;
}

// Returns the number of records filled, so nothing is optimised away.
int view_frame(const RiravuLauncherCModProvider& p) {
  int filled = 0;
  RiravuLauncherCModPackage package;
  RiravuLauncherCModFeature feature;
  const int packages = p.package_count(p.user);
  for (int i = 0; i < packages; ++i) filled += p.package_get(p.user, i, &package);
  const int features = p.feature_count(p.user);
  for (int i = 0; i < features; ++i) filled += p.feature_get(p.user, i, &feature);
  // Package detail pane.
  filled += p.package_get(p.user, packages / 2, &package);
  const int versions = p.version_count(p.user, package.id);
  for (int i = 0; i < versions; ++i) {
    RiravuLauncherCModVersion version;
    filled += p.version_get(p.user, package.id, i, &version);
  }
  RiravuLauncherCModOption option;
  RiravuLauncherCModChoice choice;
  for (int i = 0; p.option_get(p.user, package.id, i, &option); ++i) ++filled;
  // Feature detail pane.
  filled += p.feature_get(p.user, features / 2, &feature);
  for (int i = 0; p.feature_option_get(p.user, feature.package_id, feature.id, i, &option); ++i) {
    for (int c = 0; c < option.choice_count; ++c)
      filled += p.feature_choice_get(p.user, feature.package_id, feature.id, option.id, c, &choice);
  }
  const int files = p.feature_resource_count(p.user, feature.package_id, feature.id);
  for (int i = 0; i < files; ++i) {
    RiravuLauncherCModResource file;
    filled += p.feature_resource_get(p.user, feature.package_id, feature.id, i, &file);
  }
  const int diagnostics = p.diagnostic_count(p.user, feature.package_id, feature.id);
  for (int i = 0; i < diagnostics; ++i) {
    RiravuLauncherCModDiagnostic diagnostic;
    filled += p.diagnostic_get(p.user, feature.package_id, feature.id, i, &diagnostic);
  }
  return filled;
}

void BM_ModsViewFrame(benchmark::State& state) {
  install_catalogue();
  const RiravuLauncherCModProvider& p = *TrelvanV4::mod_runtime_launcher_provider();
  if (p.package_count(p.user) != kPackages || p.feature_count(p.user) != kPackages * kFeatures)
    return state.SkipWithError("bench catalogue is not listed whole");
  for (auto _ : state) benchmark::DoNotOptimize(view_frame(p));
  TrelvanV4::mod_runtime_state() = TrelvanV4::RuntimeMods();
}

void BM_ModsViewFrameAfterEdit(benchmark::State& state) {
  install_catalogue();
  const RiravuLauncherCModProvider& p = *TrelvanV4::mod_runtime_launcher_provider();
  for (auto _ : state) {
    TrelvanV4::mod_runtime_state().manager.revision.renew();
    benchmark::DoNotOptimize(view_frame(p));
  }
  TrelvanV4::mod_runtime_state() = TrelvanV4::RuntimeMods();
}

}  // namespace

BENCHMARK(BM_ModsViewFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModsViewFrameAfterEdit)->Unit(benchmark::kMicrosecond);
