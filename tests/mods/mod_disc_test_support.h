// Discs, resources and plans for the mod disc tests: the images come from
// make_mod_disc_fixtures.py (genisoimage, the disc reader fixtures' sector
// writers, sox) into one private temporary folder per test program, and the
// runtime state is put back to "no mods" by every test that changes it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mods/mod_runtime_state.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace mod_disc_test {

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  const std::string s = test_files::read_text(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The fixture folder, made once per test program; empty when the script failed.
inline const test_support::TempDir& fixtures() {
  static const std::unique_ptr<test_support::TempDir> dir = [] {
    auto d = std::make_unique<test_support::TempDir>("skarvel-mod-disc");
    const int rc = test_files::run_program(
        {SKARVEL_PYTHON3, test_paths::source_dir() + "/mods/make_mod_disc_fixtures.py",
         test_paths::source_dir() + "/devices", d->str()},
        d->str("script.log"));
    if (rc != 0) ADD_FAILURE() << "make_mod_disc_fixtures.py failed with " << rc;
    return d;
  }();
  return *dir;
}

inline std::string fixture(const std::string& name) { return fixtures().str(name); }

// "key value..." lines of fixture.txt.
inline std::map<std::string, std::string> facts() {
  std::map<std::string, std::string> out;
  std::istringstream in(test_files::read_text(fixture("fixture.txt")));
  std::string line;
  while (std::getline(in, line)) {
    const size_t sp = line.find(' ');
    if (sp != std::string::npos) out[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return out;
}

// The runtime as a session leaves it after initialisation with `disc`
// committed (no plan yet), and back to construction state afterwards.
class ModDiscState {
 public:
  explicit ModDiscState(const std::string& disc) {
    reset();
    TrelvanV4::RuntimeMods& mods = TrelvanV4::mod_runtime_state();
    mods.initialized = true;
    mods.disc_path = disc;
  }
  ~ModDiscState() { reset(); }
  ModDiscState(const ModDiscState&) = delete;
  ModDiscState& operator=(const ModDiscState&) = delete;

  static void reset() {
    TrelvanV4::RuntimeMods& mods = TrelvanV4::mod_runtime_state();
    TrelvanV4::mod_runtime_install_plan(mods, TrelvanV4::ModResolution{});
    mods.appending_open = false;
    mods.disc_path.clear();
    mods.effective_disc_path.clear();
    mods.initialized = false;
    mods.disc_patches_enabled = false;
    mods.disc_plan_rejected = false;
    mods.current_plugin = nullptr;
  }
};

inline TrelvanV4::ModResolution::Write disc_write(TrelvanV4::ModPatchTarget target, uint64_t address,
                                                  std::vector<uint8_t> expected, std::vector<uint8_t> replacement) {
  TrelvanV4::ModResolution::Write w;
  w.target = target;
  w.address = address;
  w.expected = std::move(expected);
  w.replacement = std::move(replacement);
  w.package_id = "disc-pack";
  w.feature_id = "main";
  return w;
}

inline TrelvanV4::ModResolution::Overlay disc_overlay(TrelvanV4::ModPatchTarget target, uint64_t address,
                                                      std::vector<uint8_t> data) {
  TrelvanV4::ModResolution::Overlay o;
  o.target = target;
  o.address = address;
  o.data = std::move(data);
  o.package_id = "disc-pack";
  o.feature_id = "main";
  return o;
}

inline const char* kFingerprint = "5d1f00aa5d1f00aa5d1f00aa5d1f00aa5d1f00aa5d1f00aa5d1f00aa5d1f00aa";

// Commits an ok plan with these disc writes and overlays.
inline void commit_disc_plan(std::vector<TrelvanV4::ModResolution::Write> writes,
                             std::vector<TrelvanV4::ModResolution::Overlay> overlays = {}) {
  TrelvanV4::ModResolution plan;
  plan.ok = true;
  plan.fingerprint = kFingerprint;
  plan.writes = std::move(writes);
  plan.overlays = std::move(overlays);
  TrelvanV4::mod_runtime_install_plan(TrelvanV4::mod_runtime_state(), std::move(plan));
}

}  // namespace mod_disc_test
