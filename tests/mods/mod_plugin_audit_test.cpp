// The plugin audit over folders of manifests written by the tests: which
// manifests it reads, the ids they declare, the registered ids no manifest
// declares, and one line per problem without stopping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "mods/manifest_test_support.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"

using namespace TrelvanV4;
using namespace manifest_test;

namespace {

void on_activation() {}
void on_hook(CPUState*, u32) {}

// A clean feature-style manifest declaring the given plugin ids.
std::string manifest_declaring(const std::vector<std::string>& ids) {
  std::string text = head(5) + kTarget + kFeature;
  for (const std::string& id : ids) text += "[[plugin]]\nfeature = \"main\"\nid = \"" + id + "\"\n";
  return text;
}

std::string reader_error(const fs::path& manifest) {
  ModPackage package;
  std::string error;
  EXPECT_FALSE(ModPackageManager::read_manifest(manifest, package, &error));
  return error;
}

class ModPluginAuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mod_clear_plugins_for_tests();
    // Listed kinds: activation, guest function; never listed: instruction only.
    ASSERT_TRUE(mod_register_activation_plugin("alpha", on_activation));
    ASSERT_TRUE(mod_register_guest_function_plugin("beta", 0x8F000000, on_hook));
    ASSERT_TRUE(mod_register_instruction_plugin("gamma", 0x80010000, 0, on_hook));
  }
  void TearDown() override { mod_clear_plugins_for_tests(); }
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  test_support::TempDir dir_{"plugin-audit"};
};

TEST_F(ModPluginAuditTest, EveryRegisteredIdDeclaredAndEveryManifestClean) {
  write_file(at("mods/one/1.0.0/manifest.toml"), manifest_declaring({"alpha", "zeta"}));
  write_file(at("mods/two/2.0.0/manifest.toml"), manifest_declaring({"beta", "alpha"}));
  write_file(at("mods/two/2.0.0/notes/manifest.toml.bak"), "not a manifest");
  write_file(at("more/three/manifest.toml"), manifest_declaring({}));
  const ModPluginAudit audit = mod_audit_registered_plugins({at("mods").string(), at("more").string()});
  EXPECT_TRUE(audit.errors.empty()) << audit.errors[0];
  EXPECT_EQ(audit.manifests, 3u);
  // "zeta" is declared although nothing registered it; "gamma" is registered
  // with instruction hooks only and never listed.
  EXPECT_EQ(audit.declared, (std::vector<std::string>{"alpha", "beta", "zeta"}));
  EXPECT_TRUE(audit.undeclared.empty());
}

TEST_F(ModPluginAuditTest, EveryProblemIsALineAndTheWalkGoesOn) {
  write_file(at("mods/good/manifest.toml"), manifest_declaring({"alpha"}));
  write_file(at("mods/broken/manifest.toml"), "format_version = 5\nid = \"demo\"\n");
  write_file(at("plain.txt"), "x");
  const std::string broken = reader_error(at("mods/broken/manifest.toml"));
  ASSERT_EQ(broken.rfind(at("mods/broken/manifest.toml").string() + ": ", 0), 0u) << broken;

  const ModPluginAudit audit = mod_audit_registered_plugins(
      {at("plain.txt").string(), at("absent").string(), at("mods").string(), at("plain.txt").string()});
  EXPECT_EQ(audit.errors, (std::vector<std::string>{at("plain.txt").string() + ": not a directory",
                                                    at("absent").string() + ": not a directory", broken,
                                                    at("plain.txt").string() + ": not a directory"}));
  EXPECT_EQ(audit.manifests, 1u);
  EXPECT_EQ(audit.declared, std::vector<std::string>{"alpha"});
  EXPECT_EQ(audit.undeclared, std::vector<std::string>{"beta"});
}

// Each manifest that crashed or stalled the TOML library is one error line
// with its reason; the clean one is still read.
TEST_F(ModPluginAuditTest, HostileManifestsAreErrorLines) {
  write_file(at("mods/good/manifest.toml"), manifest_declaring({"alpha"}));
  std::set<std::string> expected;
  int n = 0;
  for (const HostileManifest& h : hostile_manifests()) {
    const fs::path path = at("mods/hostile" + std::to_string(n++) + "/manifest.toml");
    write_file(path, h.text);
    expected.insert(path.string() + ": " + h.reason);
  }
  const ModPluginAudit audit = mod_audit_registered_plugins({at("mods").string()});
  EXPECT_EQ(std::set<std::string>(audit.errors.begin(), audit.errors.end()), expected);
  EXPECT_EQ(audit.errors.size(), expected.size());
  EXPECT_EQ(audit.manifests, 1u);
  EXPECT_EQ(audit.declared, std::vector<std::string>{"alpha"});
}

TEST_F(ModPluginAuditTest, NoFolderReadsNothingAndEveryListedIdIsUndeclared) {
  const ModPluginAudit audit = mod_audit_registered_plugins({});
  EXPECT_TRUE(audit.errors.empty());
  EXPECT_EQ(audit.manifests, 0u);
  EXPECT_TRUE(audit.declared.empty());
  EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"alpha", "beta"}));
}

// A folder the walk cannot open ends that folder's walk with one line; the
// other folders are still read. (The superuser opens every folder.)
TEST_F(ModPluginAuditTest, AFolderTheWalkCannotOpenIsOneLine) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  write_file(at("shut/locked/manifest.toml"), manifest_declaring({"alpha"}));
  write_file(at("open/manifest.toml"), manifest_declaring({"beta"}));
  fs::permissions(at("shut/locked"), fs::perms::none);
  const ModPluginAudit audit = mod_audit_registered_plugins({at("shut").string(), at("open").string()});
  fs::permissions(at("shut/locked"), fs::perms::owner_all);
  EXPECT_EQ(audit.errors, std::vector<std::string>{at("shut").string() + ": " +
                                                   std::make_error_code(std::errc::permission_denied).message()});
  EXPECT_EQ(audit.manifests, 1u);
  EXPECT_EQ(audit.declared, std::vector<std::string>{"beta"});
}

// Links to folders are not walked into: a loop to a parent ends, and a
// manifest reached only through a link is not read. Links to files are read
// as the files; a dangling link or a folder named like a manifest is skipped.
TEST_F(ModPluginAuditTest, LinksToFoldersAreNotFollowed) {
  write_file(at("mods/pkg/manifest.toml"), manifest_declaring({"alpha"}));
  write_file(at("elsewhere/hidden/manifest.toml"), manifest_declaring({"beta"}));
  write_file(at("elsewhere/linked.toml"), manifest_declaring({"beta"}));
  fs::create_directory_symlink(at("mods"), at("mods/pkg/loop"));
  fs::create_directory_symlink(at("elsewhere/hidden"), at("mods/hidden"));
  fs::create_directories(at("mods/file-link"));
  fs::create_symlink(at("elsewhere/linked.toml"), at("mods/file-link/manifest.toml"));
  fs::create_directories(at("mods/dangling"));
  fs::create_symlink(at("nowhere.toml"), at("mods/dangling/manifest.toml"));
  fs::create_directories(at("mods/odd/manifest.toml"));
  write_file(at("mods/odd/manifest.toml/manifest.toml"), manifest_declaring({"alpha"}));

  const ModPluginAudit audit = mod_audit_registered_plugins({at("mods").string()});
  EXPECT_TRUE(audit.errors.empty()) << audit.errors[0];
  EXPECT_EQ(audit.manifests, 3u);
  EXPECT_EQ(audit.declared, (std::vector<std::string>{"alpha", "beta"}));
  // The folder given may itself be a link.
  fs::create_directory_symlink(at("elsewhere/hidden"), at("given-link"));
  EXPECT_EQ(mod_audit_registered_plugins({at("given-link").string()}).manifests, 1u);
}

}  // namespace
