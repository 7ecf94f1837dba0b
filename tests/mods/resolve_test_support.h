// Shared pieces of the resolver tests: manifests written in full (targets
// included, so a row can aim at another game or name a disc), a plan's writes
// as one text each, and sha256sum over a hand-written file.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mods/catalogue_test_support.h"
#include "mods/manifest_test_support.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"

namespace resolve_test {

using catalogue_test::ModsRoot;
namespace fs = std::filesystem;

inline const std::string kGame = "SLUS-00001";
inline const std::string kDisc(64, 'd');

inline std::string game_target(const std::string& game = kGame, const std::string& disc = "") {
  return "[[target]]\ngame_id = \"" + game + "\"\n" + (disc.empty() ? "" : "disc_sha256 = \"" + disc + "\"\n");
}

// A whole manifest: head, package keys, the given targets and the body.
inline std::string package(const std::string& id, const std::string& body, const std::string& keys = "",
                           const std::string& targets = game_target(), const std::string& version = "1.0.0") {
  return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + keys +
         targets + body;
}

inline std::string on_feature(const std::string& id = "main") { return catalogue_test::feature(id, true); }

inline std::string dependency(const std::string& id, const std::string& version = "*") {
  return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + version + "\"\n";
}

inline std::string exe_patch(const std::string& address, const std::string& expected, const std::string& rest,
                             const std::string& feature = "main") {
  return "[[patch]]\nfeature = \"" + feature + "\"\ntarget = \"main_exe\"\naddress = " + address +
         "\nexpected = \"" + expected + "\"\n" + rest;
}

inline std::string plugin(const std::string& id, const std::string& feature = "main") {
  return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n";
}

// "main_exe@10:0000>1234" or "sparse_main_exe@10:guard=0000:owned=1=34,", the
// plan-text forms without the owner, so a row reads like the plan.
inline std::string write_text(const TrelvanV4::ModResolution::Write& w) {
  auto hex = [](uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  const std::string name = w.target == TrelvanV4::MOD_PATCH_MAIN_EXE   ? "main_exe"
                           : w.target == TrelvanV4::MOD_PATCH_DISC_RAW ? "disc_raw"
                                                                       : "disc_user";
  if (w.fields.empty()) {
    return name + "@" + hex(w.address) + ":" + TrelvanV4::hex_bytes(w.expected) + ">" +
           TrelvanV4::hex_bytes(w.replacement);
  }
  std::string out = "sparse_" + name + "@" + hex(w.address) + ":guard=" + TrelvanV4::hex_bytes(w.expected) + ":owned=";
  for (const auto& f : w.fields) out += hex(f.offset) + "=" + TrelvanV4::hex_bytes(f.bytes) + ",";
  return out;
}

inline std::vector<std::string> writes_of(const TrelvanV4::ModResolution& plan) {
  std::vector<std::string> out;
  for (const auto& w : plan.writes) out.push_back(write_text(w));
  return out;
}

inline std::vector<std::string> order_of(const TrelvanV4::ModResolution& plan) {
  std::vector<std::string> out;
  for (const TrelvanV4::ModPackage* p : plan.packages) out.push_back(p->id);
  return out;
}

// Installs each (id, manifest) pair and scans.
inline void install(ModsRoot& root, const std::vector<std::pair<std::string, std::string>>& packages) {
  for (const auto& [id, text] : packages) root.put("installed", id, "1.0.0", text);
  root.scan_clean();
}

using Files = std::vector<std::pair<std::string, std::string>>;  // path under installed/ -> content

// One table row's catalogue in a fresh root: payload files first, then the
// manifests, then the row's edit of the selections; the plan it resolves to.
inline TrelvanV4::ModResolution resolve_row(ModsRoot& root, const Files& files,
                                            const std::vector<std::pair<std::string, std::string>>& packages,
                                            const std::function<void(ModsRoot&)>& edit, bool preview) {
  for (const auto& [path, content] : files) config_test::write_file(root.root() / "installed" / path, content);
  install(root, packages);
  if (edit) edit(root);
  return root.manager.resolve(kGame, "", kDisc, preview);
}

// The invariant every finished plan keeps: ok exactly without error lines,
// and a failed plan carries nothing that could be applied.
inline void expect_plan_shape(const TrelvanV4::ModResolution& plan, const std::string& label) {
  EXPECT_EQ(plan.ok, plan.errors.empty()) << label;
  if (plan.ok) {
    EXPECT_EQ(plan.fingerprint.size(), 64u) << label;
    return;
  }
  EXPECT_TRUE(plan.fingerprint.empty() && plan.selections.empty() && plan.packages.empty() &&
              plan.writes.empty() && plan.overlays.empty() && plan.derived_discs.empty() && plan.plugins.empty() &&
              plan.resources.empty())
      << label;
}

// Empties the plugin registry and the built-in resolvers when a test ends.
struct RegistryReset {
  ~RegistryReset() {
    TrelvanV4::mod_clear_plugins_for_tests();
    TrelvanV4::mod_clear_builtin_resolvers_for_tests();
  }
};

inline void noop_plugin() {}

}  // namespace resolve_test
