// Plans committed into the mod runtime for the services' tests: the bundled
// packages (or variants of their manifests) catalogued in a private mods
// root, the player's edits, the plan resolved and installed as committed,
// and plugin callbacks run under their plugin context. Everything the test
// installed is put back when the fixture ends.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "mods/mod_runtime_state.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace runtime_plan {

namespace fs = std::filesystem;
inline const std::string kGame = "SLUS-00001";

inline fs::path bundled_source() { return fs::path(test_paths::source_dir()).parent_path() / "mods" / "bundled"; }

inline std::string bundled_manifest(const std::string& package_id) {
  return config_test::read_file(bundled_source() / package_id / "1.0.0" / "manifest.toml");
}

// Replaces the one occurrence of `from` (the test fails when it is missing).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class CommittedPlan {
 public:
  CommittedPlan() = default;
  ~CommittedPlan() {
    TrelvanV4::RuntimeMods& mods = TrelvanV4::mod_runtime_state();
    mods.initialized = false;
    TrelvanV4::mod_runtime_install_plan(mods, TrelvanV4::ModResolution{});
    mods.manager = TrelvanV4::ModPackageManager{};
    mods.current_plugin = nullptr;
  }
  CommittedPlan(const CommittedPlan&) = delete;
  CommittedPlan& operator=(const CommittedPlan&) = delete;

  fs::path root() const { return dir_.path() / "mods"; }

  // Writes a bundled package version's manifest into the private root.
  void put(const std::string& package_id, const std::string& manifest) const {
    config_test::write_file(root() / "bundled" / package_id / "1.0.0" / "manifest.toml", manifest);
  }

  // Scans the root, applies the edits, resolves and commits; the plan must be ok.
  const TrelvanV4::ModResolution& commit(const std::function<void(TrelvanV4::ModPackageManager&)>& edit) {
    TrelvanV4::RuntimeMods& mods = TrelvanV4::mod_runtime_state();
    mods.manager = TrelvanV4::ModPackageManager(root());
    std::string error;
    EXPECT_TRUE(mods.manager.scan(&error)) << error;
    for (const std::string& note : mods.manager.scan_notes) ADD_FAILURE() << note;
    if (edit) edit(mods.manager);
    TrelvanV4::ModResolution plan = mods.manager.resolve(kGame, "", std::string(64, 'd'), false);
    for (const std::string& line : plan.errors) ADD_FAILURE() << line;
    TrelvanV4::mod_runtime_install_plan(mods, std::move(plan));
    mods.initialized = true;
    return mods.committed;
  }

  // The committed plugin record of an id (null when the plan has none).
  static const TrelvanV4::ModResolution::Plugin* plugin(const std::string& id) {
    for (const auto& p : TrelvanV4::mod_runtime_state().committed.plugins) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }

  // Runs fn as a callback of the plugin: current plugin context set around it.
  static void run_as(const std::string& id, const std::function<void()>& fn) {
    const TrelvanV4::ModResolution::Plugin* p = plugin(id);
    ASSERT_NE(p, nullptr) << id;
    TrelvanV4::ModPluginContextScope scope(p, nullptr);
    fn();
  }

 private:
  test_support::TempDir dir_{"mod-plan"};
};

// Enables one feature of a package with the given option values.
inline void enable(TrelvanV4::ModPackageManager& m, const std::string& package, const std::string& feature,
                   const std::vector<std::pair<std::string, std::string>>& options = {}) {
  std::string error;
  EXPECT_TRUE(m.set_feature_enabled(package, feature, true, &error)) << error;
  for (const auto& [option, value] : options) {
    EXPECT_TRUE(m.set_feature_option(package, feature, option, value, &error)) << option << ": " << error;
  }
}

}  // namespace runtime_plan
