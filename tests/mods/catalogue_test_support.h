// Shared pieces of the catalogue tests: a mods root in a private temporary
// folder, package versions written as real manifests under "bundled" or
// "installed" and scanned, and small manifest section builders.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "mods/mod_package_manager.h"
#include "support/temp_dir.h"

// The tests' tables build records with designated initializers that name only
// the fields a row is about; every other field keeps its default on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace catalogue_test {

namespace fs = std::filesystem;
using config_test::read_file;
using config_test::write_file;

// A manifest of the last format version with the given package keys and
// sections after the required head.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& body = "",
                            const std::string& keys = "") {
  return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + keys +
         "[[target]]\ngame_id = \"SLUS-00001\"\n" + body;
}

inline std::string feature(const std::string& id, bool default_enabled = false, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + " name\"\ndefault_enabled = " +
         (default_enabled ? "true" : "false") + "\n" + extra;
}

inline std::string int_option(const std::string& feature_id, const std::string& id, int min, int max, int def) {
  return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         " label\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
         "\ndefault = " + std::to_string(def) + "\n";
}

inline std::string bool_option(const std::string& feature_id, const std::string& id, const std::string& def) {
  return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         " label\"\ntype = \"boolean\"\ndefault = \"" + def + "\"\n";
}

// A choice option; `values` are written as TOML basic-string bodies, so an
// escape such as \u0007 reaches the manifest reader as the byte it names.
inline std::string choice_option(const std::string& feature_id, const std::string& id,
                                 const std::vector<std::string>& values) {
  std::string out = "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
                    "\"\ntype = \"choice\"\ndefault = \"" + values.front() + "\"\n";
  for (const std::string& v : values) out += "[[option.choice]]\nvalue = \"" + v + "\"\nlabel = \"L\"\n";
  return out;
}

inline std::string requires_feature(const std::string& feature_id, const std::string& required,
                                    const std::string& option = "", const std::string& value = "") {
  std::string out = "[[constraint]]\nfeature = \"" + feature_id + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
                    required + "\"\n";
  if (!option.empty()) out += "requires_option = \"" + option + "\"\nrequires_value = \"" + value + "\"\n";
  return out;
}

inline std::string ordered(const std::string& feature_id, const std::string& a, const std::string& b) {
  return "[[constraint]]\nfeature = \"" + feature_id +
         "\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"" + a + "\", \"" + b + "\"]\n";
}

inline std::string requirement(const std::string& feature_id, const std::string& package,
                               const std::string& required, const std::string& extra = "") {
  return "[[requirement]]\nfeature = \"" + feature_id + "\"\npackage = \"" + package + "\"\nrequires_feature = \"" +
         required + "\"\n" + extra;
}

inline std::string resource(const std::string& feature_id, const std::string& id, const std::string& format,
                            const std::string& extra = "") {
  return "[[resource]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\nformat = \"" + format + "\"\n" + extra;
}

// Every field of every selection as text, so two selection maps compare
// whole and a difference shows where it is.
inline std::string dump(const TrelvanV4::ModSelections& selections) {
  std::string out;
  auto values = [&](const char* what, const std::map<std::string, std::string>& m) {
    for (const auto& [k, v] : m) out += std::string("  ") + what + " " + k + "=" + v + "\n";
  };
  for (const auto& [id, s] : selections) {
    out += id + " enabled=" + (s.enabled ? "1" : "0") + " version=" + s.version + "\n";
    values("value", s.values);
    for (const auto& [fid, f] : s.features) {
      out += "  feature " + fid + " enabled=" + (f.enabled ? "1" : "0") + " explicit=" +
             (f.enabled_explicit ? "1" : "0") + "\n";
      values("  value", f.values);
      values("  resource", f.resources);
    }
  }
  return out;
}

// Catalogues "hand" 1.0.0, built without the manifest reader: its feature f
// requires a feature that does not exist, which the reader would refuse.
inline void add_broken_requirement_package(TrelvanV4::ModPackageManager& manager) {
  TrelvanV4::ModPackage hand;
  hand.id = "hand";
  hand.version = "1.0.0";
  hand.features = {{.id = "f", .name = "F"}};
  hand.constraints = {{.feature = "f", .kind = TrelvanV4::MOD_CONSTRAINT_REQUIRES_FEATURE, .requires_feature = "ghost"}};
  manager.packages["hand"]["1.0.0"] = hand;
}

// A mods root of its own with a manager over it.
class ModsRoot {
 public:
  ModsRoot() : manager(dir_.path() / "mods") {}

  const fs::path& root() const { return manager.root; }
  // Writes <root>/<folder>/<id>/<version>/manifest.toml.
  fs::path put(const std::string& folder, const std::string& id, const std::string& version,
               const std::string& text) const {
    const fs::path file = root() / folder / id / version / "manifest.toml";
    write_file(file, text);
    return file;
  }
  fs::path put_installed(const std::string& id, const std::string& version, const std::string& body = "",
                         const std::string& keys = "") const {
    return put("installed", id, version, manifest(id, version, body, keys));
  }
  fs::path put_bundled(const std::string& id, const std::string& version, const std::string& body = "",
                       const std::string& keys = "") const {
    return put("bundled", id, version, manifest(id, version, body, keys));
  }
  // Scans and fails the test on a scan error or a note.
  void scan_clean() {
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    for (const std::string& note : manager.scan_notes) ADD_FAILURE() << note;
  }
  // A scratch folder outside the mods root.
  fs::path scratch(const std::string& name) const { return dir_.path() / name; }

 private:
  test_support::TempDir dir_;

 public:
  TrelvanV4::ModPackageManager manager;
};

}  // namespace catalogue_test
