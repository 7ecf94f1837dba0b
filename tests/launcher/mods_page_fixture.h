// The Mods page checks' pieces: the mod runtime over a mods root of the
// check's own (manifests it writes, each also read by python3's tomllib, and
// archives made by Info-ZIP's zip), a launcher model holding the runtime's
// real provider table, and a thin table that forwards to the real one while
// counting and refusing chosen calls.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_test_support.h"
#include "launcher/launcher_model.h"
#include "mods/catalogue_test_support.h"
#include "mods/runtime_test_support.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_runtime_state.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace launcher_test {

namespace fs = std::filesystem;

// The runtime as start-up leaves it, over this object's own mods root; the
// runtime and the table's conceal flag are reset at both ends.
class RealMods {
 public:
  RealMods() : model_(std::make_unique<TrelvanV4::LauncherModel>()) {
    reset();
    model_->mod_provider = TrelvanV4::mod_runtime_launcher_provider();
  }
  ~RealMods() { reset(); }
  RealMods(const RealMods&) = delete;
  RealMods& operator=(const RealMods&) = delete;

  static void reset() {
    TrelvanV4::mod_runtime_state() = TrelvanV4::RuntimeMods();
    TrelvanV4::mod_runtime_set_hide_hidden_features(false);
  }

  fs::path root() const { return dir_.path() / "mods"; }
  fs::path scratch(const std::string& name) const { return dir_.path() / name; }

  // Writes an installed package version's manifest; python3's TOML reader
  // must accept it too, so the manifests are real TOML and not just what
  // this program's reader takes.
  void installed(const std::string& id, const std::string& version, const std::string& body,
                 const std::string& keys = "") {
    const fs::path file = root() / "installed" / id / version / "manifest.toml";
    config_test::write_file(file, catalogue_test::manifest(id, version, body, keys));
    check_toml(file);
  }
  static void check_toml(const fs::path& file) {
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                       "import sys, tomllib\nwith open(sys.argv[1], 'rb') as f: tomllib.load(f)",
                                       file.string()},
                                      file.string() + ".tomllib.log"),
              0)
        << file;
  }

  // Scans the root and marks the runtime initialised.
  void open() {
    mod_runtime_test::open_runtime(root(), "SLUS-00001");
  }

  // Zips `files` (name -> text) with Info-ZIP's zip, the manifest at the root.
  fs::path zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path folder = scratch("pack-" + name);
    for (const auto& [file, text] : files) {
      config_test::write_file(folder / file, text);
      if (file == "manifest.toml") check_toml(folder / file);
    }
    const fs::path archive = scratch(name);
    std::vector<std::string> args = {"/usr/bin/zip", "-q", "-X", "-r", archive.string()};
    for (const auto& entry : files) args.push_back(entry.first);
    EXPECT_EQ(test_files::run_program(args, scratch("zip.log"), folder), 0);
    return archive;
  }

  TrelvanV4::LauncherModel& model() { return *model_; }
  const RiravuLauncherCModProvider& real() const { return *TrelvanV4::mod_runtime_launcher_provider(); }

 private:
  test_support::TempDir dir_{"skarvel-mods-page"};
  std::unique_ptr<TrelvanV4::LauncherModel> model_;
};

// A table that forwards every slot to the real provider, except that it can
// refuse the n-th feature_enable (1-based, 0: none) and records the
// feature_enable, feature_set_option and select calls it sees.
struct ForwardingProvider {
  struct Call {
    std::string what, a, b, c;
    int on;
    bool operator==(const Call& o) const { return what == o.what && a == o.a && b == o.b && c == o.c && on == o.on; }
  };
  static inline std::vector<Call> calls;
  static inline int refuse_enable_at = 0;
  static inline int enable_calls = 0;
  // The error text as a provider keeps it: the refusal's own text until the
  // next call, then the real provider's.
  static inline std::string error_text;

  RiravuLauncherCModProvider table;

  ForwardingProvider() : table(*TrelvanV4::mod_runtime_launcher_provider()) {
    calls.clear();
    refuse_enable_at = 0;
    enable_calls = 0;
    error_text.clear();
    table.error = [](void*) { return error_text.c_str(); };
    table.feature_enable = [](void* user, const char* p, const char* f, int on) {
      calls.push_back({"feature_enable", p, f, "", on});
      if (++enable_calls == refuse_enable_at) {
        error_text = kRefusal;
        return 0;
      }
      const RiravuLauncherCModProvider* real = TrelvanV4::mod_runtime_launcher_provider();
      const int ok = real->feature_enable(user, p, f, on);
      error_text = real->error(user);
      return ok;
    };
    table.feature_set_option = [](void* user, const char* p, const char* f, const char* o, const char* v) {
      calls.push_back({"feature_set_option", p, f, std::string(o) + "=" + v, 0});
      return TrelvanV4::mod_runtime_launcher_provider()->feature_set_option(user, p, f, o, v);
    };
    table.select = [](void* user, const char* p, const char* v) {
      calls.push_back({"select", p, v, "", 0});
      return TrelvanV4::mod_runtime_launcher_provider()->select(user, p, v);
    };
  }
  ~ForwardingProvider() {
    calls.clear();
    error_text.clear();
    refuse_enable_at = 0;
    enable_calls = 0;
  }
  // A refused call's text: what the view must show.
  static constexpr const char* kRefusal = "The third switch was refused.";
};

}  // namespace launcher_test
