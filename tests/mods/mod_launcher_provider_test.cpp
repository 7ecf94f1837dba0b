// The launcher's mod provider table over fixture catalogues written as real
// manifests: its shape, the records its getters fill (truncation, capacities,
// orders, values), the refusals that leave a record untouched, the edits with
// their preview plan and error text, archive installation of Info-ZIP
// archives, and a launcher written in C driving every slot.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "c_launcher.h"
#include "mods/catalogue_test_support.h"
#include "mods/runtime_test_support.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_session.h"
#include "mods/mod_runtime_state.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using catalogue_test::bool_option;
using catalogue_test::choice_option;
using catalogue_test::feature;
using catalogue_test::int_option;
using catalogue_test::manifest;
using catalogue_test::ordered;
using catalogue_test::requirement;
using catalogue_test::requires_feature;
using catalogue_test::resource;
using catalogue_test::write_file;

const RiravuLauncherCModProvider& P() { return *mod_runtime_launcher_provider(); }

const std::string kDisc(64, 'd');

// A record filled with a pattern, so a refused getter is seen to leave it be.
template <typename Record>
struct Sentinel {
  Record record;
  Sentinel() { std::memset(&record, 0x5a, sizeof record); }
  bool untouched() const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
      if (bytes[i] != 0x5a) return false;
    return true;
  }
};

std::string exe_patch(const std::string& feature_id, const std::string& address, const std::string& expected,
                      const std::string& replace) {
  return "[[patch]]\nfeature = \"" + feature_id + "\"\ntarget = \"main_exe\"\naddress = " + address +
         "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n";
}

// The runtime as start-up leaves it over a mods root of this test's own; every
// test starts and ends with a fresh runtime and the table's flag cleared.
class ModLauncherProvider : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    mod_runtime_state() = RuntimeMods();
    mod_runtime_content_negotiation_flag() = false;
    mod_runtime_set_hide_hidden_features(false);
  }

  fs::path root() const { return dir_.path() / "mods"; }
  void put(const std::string& folder, const std::string& id, const std::string& version, const std::string& text) {
    write_file(root() / folder / id / version / "manifest.toml", text);
  }
  void installed(const std::string& id, const std::string& version, const std::string& body = "",
                 const std::string& keys = "") {
    put("installed", id, version, manifest(id, version, body, keys));
  }
  void bundled(const std::string& id, const std::string& version, const std::string& body = "",
               const std::string& keys = "") {
    put("bundled", id, version, manifest(id, version, body, keys));
  }
  // Packages p and q, each with a feature "main" writing one byte of the
  // executable at `address` differently.
  void colliding_pair(const std::string& address, const std::string& extra_p = "") {
    installed("p", "1.0.0", feature("main") + exe_patch("main", address, "00", "01") + extra_p);
    installed("q", "1.0.0", feature("main") + exe_patch("main", address, "00", "02"));
  }
  // Scans the root and marks the runtime initialised for the fixture's game.
  void open() {
    mod_runtime_test::open_runtime(root(), "SLUS-00001");
  }
  // What a commit leaves for later previews: a disc is known.
  void know_disc() {
    RuntimeMods& mods = mod_runtime_state();
    mods.disc_path = (dir_.path() / "game.bin").string();
    mods.disc_sha256 = kDisc;
  }
  fs::path scratch(const std::string& name) const { return dir_.path() / name; }

  static RiravuLauncherCModPackage package(int index) {
    RiravuLauncherCModPackage out{};
    EXPECT_EQ(P().package_get(nullptr, index, &out), 1) << index;
    return out;
  }
  static RiravuLauncherCModFeature feature_at(int index) {
    RiravuLauncherCModFeature out{};
    EXPECT_EQ(P().feature_get(nullptr, index, &out), 1) << index;
    return out;
  }
  static std::string error_text() { return P().error(nullptr); }

  test_support::TempDir dir_;
};

// ---- the table ----

TEST_F(ModLauncherProvider, TableHasOneAddressNullsOnlyInTheTwoNameSlotsAndTheConcealFlag) {
  const RiravuLauncherCModProvider* first = mod_runtime_launcher_provider();
  EXPECT_EQ(mod_runtime_launcher_provider(), first);
  EXPECT_EQ(first->user, nullptr);
  // Slots 1..29 as raw pointers, in table order.
  std::array<const void*, 30> slots{};
  std::memcpy(slots.data(), first, sizeof slots);
  for (size_t i = 1; i < slots.size(); ++i) {
    const bool null_expected = i == 22 || i == 23;
    EXPECT_EQ(slots[i] == nullptr, null_expected) << "slot " << i;
  }
  EXPECT_EQ(first->hide_hidden_features, 0);
  for (bool hide : {true, true, false, true, false}) {
    mod_runtime_set_hide_hidden_features(hide);
    EXPECT_EQ(first->hide_hidden_features, hide ? 1 : 0);
  }
}

// The shared header also builds as plain C11 with gcc's warnings as errors,
// whatever compiler built this program.
TEST_F(ModLauncherProvider, SharedHeaderCompilesAsStrictC11) {
  const fs::path object = scratch("c_launcher.o");
  const fs::path log = scratch("gcc.log");
  const int status = test_files::run_program({"/usr/bin/gcc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-I",
                                              SKARVEL_SOURCE_ROOT "/src", "-c", SKARVEL_C_LAUNCHER_SOURCE, "-o",
                                              object.string()},
                                             log);
  EXPECT_EQ(status, 0) << test_files::read_text(log);
  EXPECT_TRUE(fs::exists(object));
}

// ---- empty catalogue and refusals ----

// Every getter with each kind of bad input: 0, record untouched, error text kept.
TEST_F(ModLauncherProvider, RefusedGettersLeaveTheRecordAndTheErrorText) {
  installed("pkg", "1.0.0",
            feature("f") + choice_option("f", "c", {"a", "b"}) + resource("f", "r", "file"));
  open();
  mod_runtime_state().error = "earlier failure";
  const RiravuLauncherCModProvider& p = P();
  struct Row {
    const char* name;
    std::function<int(void*)> call;  // writes into the record it is given
  };
  const std::vector<Row> rows = {
      {"package_get -1", [&](void* r) { return p.package_get(nullptr, -1, (RiravuLauncherCModPackage*)r); }},
      {"package_get past end", [&](void* r) { return p.package_get(nullptr, 1, (RiravuLauncherCModPackage*)r); }},
      {"package_get null", [&](void*) { return p.package_get(nullptr, 0, nullptr); }},
      {"option_get -1", [&](void* r) { return p.option_get(nullptr, "pkg", -1, (RiravuLauncherCModOption*)r); }},
      {"option_get past end", [&](void* r) { return p.option_get(nullptr, "pkg", 1, (RiravuLauncherCModOption*)r); }},
      {"option_get null id", [&](void* r) { return p.option_get(nullptr, nullptr, 0, (RiravuLauncherCModOption*)r); }},
      {"option_get unknown", [&](void* r) { return p.option_get(nullptr, "nope", 0, (RiravuLauncherCModOption*)r); }},
      {"choice_get past end",
       [&](void* r) { return p.choice_get(nullptr, "pkg", "c", 2, (RiravuLauncherCModChoice*)r); }},
      {"choice_get -1", [&](void* r) { return p.choice_get(nullptr, "pkg", "c", -1, (RiravuLauncherCModChoice*)r); }},
      {"choice_get unknown option",
       [&](void* r) { return p.choice_get(nullptr, "pkg", "x", 0, (RiravuLauncherCModChoice*)r); }},
      {"choice_get null option",
       [&](void* r) { return p.choice_get(nullptr, "pkg", nullptr, 0, (RiravuLauncherCModChoice*)r); }},
      {"version_get past end",
       [&](void* r) { return p.version_get(nullptr, "pkg", 1, (RiravuLauncherCModVersion*)r); }},
      {"version_get -1", [&](void* r) { return p.version_get(nullptr, "pkg", -1, (RiravuLauncherCModVersion*)r); }},
      {"version_get unknown",
       [&](void* r) { return p.version_get(nullptr, "nope", 0, (RiravuLauncherCModVersion*)r); }},
      {"version_get null", [&](void* r) { return p.version_get(nullptr, nullptr, 0, (RiravuLauncherCModVersion*)r); }},
      {"feature_get past end", [&](void* r) { return p.feature_get(nullptr, 1, (RiravuLauncherCModFeature*)r); }},
      {"feature_get -1", [&](void* r) { return p.feature_get(nullptr, -1, (RiravuLauncherCModFeature*)r); }},
      {"feature_option_get past end",
       [&](void* r) { return p.feature_option_get(nullptr, "pkg", "f", 1, (RiravuLauncherCModOption*)r); }},
      {"feature_option_get other feature",
       [&](void* r) { return p.feature_option_get(nullptr, "pkg", "g", 0, (RiravuLauncherCModOption*)r); }},
      {"feature_option_get null feature",
       [&](void* r) { return p.feature_option_get(nullptr, "pkg", nullptr, 0, (RiravuLauncherCModOption*)r); }},
      {"feature_choice_get past end",
       [&](void* r) { return p.feature_choice_get(nullptr, "pkg", "f", "c", 2, (RiravuLauncherCModChoice*)r); }},
      {"feature_choice_get other feature",
       [&](void* r) { return p.feature_choice_get(nullptr, "pkg", "g", "c", 0, (RiravuLauncherCModChoice*)r); }},
      {"diagnostic_get none",
       [&](void* r) { return p.diagnostic_get(nullptr, "pkg", "f", 0, (RiravuLauncherCModDiagnostic*)r); }},
      {"diagnostic_get -1",
       [&](void* r) { return p.diagnostic_get(nullptr, "pkg", "f", -1, (RiravuLauncherCModDiagnostic*)r); }},
      {"feature_resource_get past end",
       [&](void* r) { return p.feature_resource_get(nullptr, "pkg", "f", 1, (RiravuLauncherCModResource*)r); }},
      {"feature_resource_get -1",
       [&](void* r) { return p.feature_resource_get(nullptr, "pkg", "f", -1, (RiravuLauncherCModResource*)r); }},
      {"feature_resource_get null package",
       [&](void* r) { return p.feature_resource_get(nullptr, nullptr, "f", 0, (RiravuLauncherCModResource*)r); }},
  };
  for (const Row& row : rows) {
    Sentinel<RiravuLauncherCModResource> big;  // the largest record
    EXPECT_EQ(row.call(&big.record), 0) << row.name;
    EXPECT_TRUE(big.untouched()) << row.name;
    EXPECT_EQ(error_text(), "earlier failure") << row.name;
  }
  // The last index accepted on each side of the refusals above.
  RiravuLauncherCModChoice choice{};
  EXPECT_EQ(p.choice_get(nullptr, "pkg", "c", 1, &choice), 1);
  EXPECT_STREQ(choice.value, "b");
  RiravuLauncherCModResource res{};
  EXPECT_EQ(p.feature_resource_get(nullptr, "pkg", "f", 0, &res), 1);
  // Counters with null or unknown arguments.
  EXPECT_EQ(p.version_count(nullptr, nullptr), 0);
  EXPECT_EQ(p.version_count(nullptr, "nope"), 0);
  EXPECT_EQ(p.diagnostic_count(nullptr, nullptr, "f"), 0);
  EXPECT_EQ(p.diagnostic_count(nullptr, "pkg", nullptr), 0);
  EXPECT_EQ(p.feature_resource_count(nullptr, nullptr, "f"), 0);
  EXPECT_EQ(p.feature_resource_count(nullptr, "pkg", nullptr), 0);
  EXPECT_EQ(p.feature_resource_count(nullptr, "nope", "f"), 0);
}

TEST_F(ModLauncherProvider, EmptyCatalogueCountsNothingAndGetsNothing) {
  for (bool initialised : {false, true}) {
    reset();
    if (initialised) open();
    const RiravuLauncherCModProvider& p = P();
    EXPECT_EQ(p.package_count(nullptr), 0);
    EXPECT_EQ(p.feature_count(nullptr), 0);
    Sentinel<RiravuLauncherCModPackage> pkg;
    Sentinel<RiravuLauncherCModFeature> feat;
    Sentinel<RiravuLauncherCModVersion> ver;
    Sentinel<RiravuLauncherCModOption> opt;
    Sentinel<RiravuLauncherCModChoice> choice;
    Sentinel<RiravuLauncherCModDiagnostic> diag;
    Sentinel<RiravuLauncherCModResource> res;
    EXPECT_EQ(p.package_get(nullptr, 0, &pkg.record), 0);
    EXPECT_EQ(p.feature_get(nullptr, 0, &feat.record), 0);
    EXPECT_EQ(p.version_get(nullptr, "a", 0, &ver.record), 0);
    EXPECT_EQ(p.option_get(nullptr, "a", 0, &opt.record), 0);
    EXPECT_EQ(p.feature_option_get(nullptr, "a", "f", 0, &opt.record), 0);
    EXPECT_EQ(p.choice_get(nullptr, "a", "o", 0, &choice.record), 0);
    EXPECT_EQ(p.feature_choice_get(nullptr, "a", "f", "o", 0, &choice.record), 0);
    EXPECT_EQ(p.diagnostic_get(nullptr, "a", "f", 0, &diag.record), 0);
    EXPECT_EQ(p.feature_resource_get(nullptr, "a", "f", 0, &res.record), 0);
    EXPECT_TRUE(pkg.untouched() && feat.untouched() && ver.untouched() && opt.untouched() && choice.untouched() &&
                diag.untouched() && res.untouched())
        << initialised;
    EXPECT_EQ(p.version_count(nullptr, "a"), 0);
    EXPECT_EQ(p.diagnostic_count(nullptr, "a", "f"), 0);
    EXPECT_EQ(p.feature_resource_count(nullptr, "a", "f"), 0);
  }
}

// While the runtime is not initialised the catalogue may hold packages (a
// failed state load), but the launcher sees none and edits change nothing.
TEST_F(ModLauncherProvider, UninitialisedRuntimeListsNothingAndRefusesEdits) {
  installed("pkg", "1.0.0", feature("f"));
  open();
  mod_runtime_state().initialized = false;
  mod_runtime_state().error = "cannot read state.toml";
  EXPECT_EQ(P().package_count(nullptr), 0);
  EXPECT_EQ(P().feature_count(nullptr), 0);
  EXPECT_EQ(P().feature_enable(nullptr, "pkg", "f", 1), 0);
  EXPECT_EQ(P().install(nullptr, scratch("x.tarrow").c_str()), 0);
  EXPECT_FALSE(mod_runtime_state().manager.feature_enabled("pkg", "f"));
  EXPECT_EQ(error_text(), "cannot read state.toml");
}

// ---- package and version records ----

TEST_F(ModLauncherProvider, PackageRecordCarriesTheSelectedVersionTruncatedToCapacity) {
  std::string links;
  for (int i = 0; i < 12; ++i)
    links += "[[author_link]]\nname = \"site" + std::to_string(i) + "\"\nurl = \"https://example.org/" +
             std::to_string(i) + "\"\n";
  const std::string long_name(200, 'n');
  const std::string long_url = "https://" + std::string(300, 'u');
  const std::string keys = "author = \"Ann\"\ndescription = \"" + std::string(600, 'd') +
                           "\"\nlicense = \"MIT\"\nsource_name = \"Home\"\nsource_url = \"" + long_url + "\"\n";
  // The name key of the shared builder is replaced by a 200-byte one.
  std::string text = manifest("big", "1.0.0", links + feature("f", true) + bool_option("f", "b", "false"), keys);
  text.replace(text.find("name = \"big\""), std::strlen("name = \"big\""), "name = \"" + long_name + "\"");
  put("installed", "big", "1.0.0", text);
  // Twelve links in a package with exactly eight and one with none.
  installed("none", "1.0.0", feature("f"));
  open();
  ASSERT_EQ(P().package_count(nullptr), 2);
  const RiravuLauncherCModPackage big = package(0);
  EXPECT_STREQ(big.id, "big");
  EXPECT_STREQ(big.version, "1.0.0");
  EXPECT_EQ(std::string(big.name), long_name.substr(0, 127));
  EXPECT_STREQ(big.author, "Ann");
  EXPECT_EQ(big.author_link_count, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::string(big.author_links[i].name), "site" + std::to_string(i));
    EXPECT_EQ(std::string(big.author_links[i].url), "https://example.org/" + std::to_string(i));
  }
  EXPECT_EQ(std::string(big.description), std::string(511, 'd'));
  EXPECT_STREQ(big.license, "MIT");
  EXPECT_STREQ(big.source_name, "Home");
  EXPECT_EQ(std::string(big.source_url), long_url.substr(0, 255));
  EXPECT_EQ(big.has_enabled_feature, 1);
  EXPECT_EQ(big.option_count, 1);
  EXPECT_EQ(big.removable, 0);  // its feature is on by default
  EXPECT_EQ(big.has_notice, 0);
  EXPECT_EQ(big.notice[0], 0);
  const RiravuLauncherCModPackage none = package(1);
  EXPECT_EQ(none.author_link_count, 0);
  EXPECT_EQ(none.has_enabled_feature, 0);
  EXPECT_EQ(none.removable, 1);
}

// Versions list newest first, in semantic order; selection, origin and use
// decide `selected` and `removable`, and use includes being required.
TEST_F(ModLauncherProvider, VersionsListNewestFirstWithSelectedAndRemovable) {
  installed("pkg", "1.9.0", feature("f"));
  installed("pkg", "1.10.0", feature("f"));
  bundled("pkg", "0.5.0", feature("f"));
  // "user" needs pkg/f while its own feature is on.
  installed("user", "1.0.0", feature("u") + requirement("u", "pkg", "f"));
  open();
  const RiravuLauncherCModProvider& p = P();
  auto versions = [&] {
    std::string out;
    const int n = p.version_count(nullptr, "pkg");
    for (int i = 0; i < n; ++i) {
      RiravuLauncherCModVersion v{};
      EXPECT_EQ(p.version_get(nullptr, "pkg", i, &v), 1);
      out += std::string(v.version) + (v.selected ? "*" : "") + (v.removable ? "r " : "- ");
    }
    return out;
  };
  // No version chosen: the newest (1.10.0) is in force, none in use.
  EXPECT_EQ(versions(), "1.10.0*r 1.9.0r 0.5.0- ");
  EXPECT_EQ(package(0).removable, 1);
  ASSERT_EQ(p.select(nullptr, "pkg", "1.9.0"), 1);
  EXPECT_EQ(versions(), "1.10.0r 1.9.0*r 0.5.0- ");
  // In use by its own feature.
  ASSERT_EQ(p.feature_enable(nullptr, "pkg", "f", 1), 1);
  EXPECT_EQ(versions(), "1.10.0r 1.9.0*- 0.5.0- ");
  EXPECT_EQ(package(0).removable, 0);
  // In use only because another package's feature requires it.
  ASSERT_EQ(p.feature_enable(nullptr, "pkg", "f", 0), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "user", "u", 1), 1);
  EXPECT_EQ(versions(), "1.10.0r 1.9.0*- 0.5.0- ");
  const RiravuLauncherCModPackage pkg = package(0);
  EXPECT_EQ(pkg.removable, 0);
  EXPECT_EQ(pkg.has_enabled_feature, 0);  // required, not enabled
  // The bundled version selected and free: still not removable.
  ASSERT_EQ(p.feature_enable(nullptr, "user", "u", 0), 1);
  ASSERT_EQ(p.select(nullptr, "pkg", "0.5.0"), 1);
  EXPECT_EQ(versions(), "1.10.0r 1.9.0r 0.5.0*- ");
  EXPECT_EQ(package(0).removable, 0);
}

// ---- features ----

TEST_F(ModLauncherProvider, FeaturesNumberAcrossSelectedVersionsInIdThenManifestOrder) {
  installed("b", "1.0.0",
            feature("z", true, "author = \"Zed\"\ngroup = \"Looks\"\nhidden = true\nchannel = \"experimental\"\n") +
                feature("a") + bool_option("z", "o1", "false") + bool_option("z", "o2", "true") +
                bool_option("a", "o3", "false"),
            "author = \"Pack\"\nsource_name = \"Src\"\nsource_url = \"https://s\"\n"
            "[[author_link]]\nname = \"l\"\nurl = \"https://l\"\n");
  installed("a", "2.0.0", "", "description = \"legacy one\"\n");
  installed("c", "1.0.0", feature("only"));
  open();
  // c's selection names a version that is not catalogued: c contributes nothing.
  RuntimeMods& mods = mod_runtime_state();
  mods.manager.selections["c"].version = "9.9.9";
  mods.manager.revision.renew();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_count(nullptr), 3);
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    const RiravuLauncherCModFeature f = feature_at(i);
    order.push_back(std::string(f.package_id) + "/" + f.id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a/legacy", "b/z", "b/a"}));
  const RiravuLauncherCModFeature z = feature_at(1);
  EXPECT_STREQ(z.package_version, "1.0.0");
  EXPECT_STREQ(z.package_name, "b");
  EXPECT_STREQ(z.name, "z name");
  EXPECT_STREQ(z.author, "Zed");
  EXPECT_STREQ(z.group, "Looks");
  EXPECT_STREQ(z.source_name, "Src");
  EXPECT_STREQ(z.source_url, "https://s");
  EXPECT_EQ(z.author_link_count, 1);
  EXPECT_EQ(z.enabled, 1);
  EXPECT_EQ(z.option_count, 2);
  EXPECT_EQ(z.hidden, 1);
  EXPECT_EQ(z.channel, 1);
  EXPECT_EQ(z.has_diagnostic, 0);
  EXPECT_EQ(z.camera_input, 0);
  const RiravuLauncherCModFeature a = feature_at(2);
  EXPECT_STREQ(a.author, "Pack");  // the package's author when the feature names none
  EXPECT_STREQ(a.group, "General");
  EXPECT_EQ(a.enabled, 0);
  EXPECT_EQ(a.option_count, 1);
  EXPECT_EQ(a.hidden, 0);
  EXPECT_EQ(a.channel, 0);
  EXPECT_EQ(p.package_count(nullptr), 3);
  RiravuLauncherCModPackage c{};
  // No selected version: still listed, as its newest, with what to do.
  ASSERT_EQ(p.package_get(nullptr, 2, &c), 1);
  EXPECT_STREQ(c.version, "1.0.0");
  EXPECT_EQ(c.has_notice, 1);
  EXPECT_EQ(std::string(c.notice),
            "The chosen version 9.9.9 is not installed: pick an installed version to use or change this mod.");
  // Its versions still list, none selected, so the player can choose one.
  ASSERT_EQ(p.version_count(nullptr, "c"), 1);
  RiravuLauncherCModVersion cv{};
  ASSERT_EQ(p.version_get(nullptr, "c", 0, &cv), 1);
  EXPECT_STREQ(cv.version, "1.0.0");
  EXPECT_EQ(cv.selected, 0);
  EXPECT_EQ(cv.removable, 1);
  RiravuLauncherCModOption co{};
  EXPECT_EQ(p.feature_option_get(nullptr, "c", "only", 0, &co), 0);
  EXPECT_EQ(p.feature_resource_count(nullptr, "c", "only"), 0);
  // The table's flag does not hide anything from the provider's own lists.
  mod_runtime_set_hide_hidden_features(true);
  EXPECT_EQ(p.feature_count(nullptr), 3);
}

// Stored channel values outside the three known ones read as 0.
TEST_F(ModLauncherProvider, UnknownStoredChannelReadsAsStable) {
  installed("p", "1.0.0", feature("f"));
  open();
  for (const auto& [stored, shown] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}}) {
    RuntimeMods& mods = mod_runtime_state();
    mods.manager.packages["p"]["1.0.0"].features[0].channel = ModChannel(stored);
    mods.manager.revision.renew();
    EXPECT_EQ(feature_at(0).channel, shown) << stored;
  }
}

// The listing is kept between calls; every way the runtime changes the
// catalogue or the selections without the provider must show at once.
TEST_F(ModLauncherProvider, ListingFollowsChangesMadeOutsideTheProvider) {
  installed("a", "1.0.0", feature("f"));
  installed("b", "1.0.0", feature("f") + feature("g"));
  open();
  const RiravuLauncherCModProvider& p = P();
  auto listing = [&] {
    std::string out;
    for (int i = 0; i < p.feature_count(nullptr); ++i) {
      const RiravuLauncherCModFeature f = feature_at(i);
      out += std::string(f.package_id) + "/" + f.id + (f.enabled ? "+ " : " ");
    }
    return out;
  };
  EXPECT_EQ(listing(), "a/f b/f b/g ");
  RuntimeMods& mods = mod_runtime_state();
  // A member edit made by the runtime itself (as a netplay plan applies).
  ASSERT_TRUE(mods.manager.set_feature_enabled("b", "g", true, nullptr));
  EXPECT_EQ(listing(), "a/f b/f b/g+ ");
  // The catalogue parked and replaced by another, then put back.
  const ModPackageManager parked = mods.manager;
  ModPackageManager other(root());
  ASSERT_TRUE(other.scan(nullptr));
  ASSERT_TRUE(other.set_feature_enabled("a", "f", true, nullptr));
  mods.manager = other;
  EXPECT_EQ(listing(), "a/f+ b/f b/g ");
  mods.manager = parked;
  EXPECT_EQ(listing(), "a/f b/f b/g+ ");
  // Moved to another root and scanned again (a second initialisation).
  write_file(dir_.path() / "other" / "installed" / "c" / "1.0.0" / "manifest.toml", manifest("c", "1.0.0", feature("x")));
  mods.manager.set_root(dir_.path() / "other");
  ASSERT_TRUE(mods.manager.scan(nullptr));
  EXPECT_EQ(listing(), "c/x ");
  EXPECT_STREQ(package(0).id, "c");
}

TEST(ModCatalogueRevision, CopiesAndEditsNeverShareAStamp) {
  ModPackageManager a;
  const uint64_t first = a.revision.value();
  ModPackageManager b = a;
  EXPECT_NE(b.revision.value(), first);
  EXPECT_EQ(a.revision.value(), first);  // reading or copying from it changes nothing
  const uint64_t before = b.revision.value();
  b = a;
  EXPECT_NE(b.revision.value(), before);
  EXPECT_NE(b.revision.value(), a.revision.value());
  ModPackageManager moved = std::move(b);
  EXPECT_NE(moved.revision.value(), b.revision.value());
  const uint64_t kept = a.revision.value();
  a.set_enabled("none", true, nullptr);  // refused, but a member that may edit renews
  EXPECT_NE(a.revision.value(), kept);
}

// ---- options and choices ----

TEST_F(ModLauncherProvider, OptionValuesTypesAndTheDisabledSwitch) {
  const std::string gated = "[[option]]\nfeature = \"f\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                            "min = -5\nmax = 50\nstep = 5\ndefault = 10\ndisabled_by = \"off\"\n";
  installed("pkg", "1.0.0",
            feature("f", true) + feature("g") + bool_option("f", "off", "false") + gated +
                choice_option("f", "mode", {"fast", "slow"}) + bool_option("g", "other", "true"));
  installed("old", "1.0.0", "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"choice\"\ndefault = \"a\"\n"
                            "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n");
  open();
  const RiravuLauncherCModProvider& p = P();
  auto level = [&] {
    RiravuLauncherCModOption o{};
    EXPECT_EQ(p.feature_option_get(nullptr, "pkg", "f", 1, &o), 1);
    return o;
  };
  RiravuLauncherCModOption o = level();
  EXPECT_STREQ(o.id, "level");
  EXPECT_STREQ(o.label, "Level");
  EXPECT_STREQ(o.group, "General");
  EXPECT_STREQ(o.value, "10");
  EXPECT_STREQ(o.default_value, "10");
  EXPECT_EQ(o.type, RIRAVU_MOD_OPTION_INTEGER);
  EXPECT_EQ(o.min, -5);
  EXPECT_EQ(o.max, 50);
  EXPECT_EQ(o.step, 5);
  EXPECT_EQ(o.disabled, 0);  // the switch unset, default "false"
  struct Row {
    const char* value;
    int disabled;
  };
  for (const Row& row : {Row{"true", 1}, Row{"false", 0}, Row{"true", 1}}) {
    ASSERT_EQ(p.feature_set_option(nullptr, "pkg", "f", "off", row.value), 1) << error_text();
    EXPECT_EQ(level().disabled, row.disabled) << row.value;
  }
  ASSERT_EQ(p.feature_set_option(nullptr, "pkg", "f", "level", "45"), 1) << error_text();
  EXPECT_STREQ(level().value, "45");
  // Package-level listing over all features, in manifest order, with types.
  std::vector<std::string> all;
  for (int i = 0; i < 4; ++i) {
    RiravuLauncherCModOption x{};
    ASSERT_EQ(p.option_get(nullptr, "pkg", i, &x), 1);
    all.push_back(std::string(x.id) + ":" + std::to_string(x.type) + ":" + std::to_string(x.choice_count));
  }
  EXPECT_EQ(all, (std::vector<std::string>{"off:0:0", "level:2:0", "mode:1:2", "other:0:0"}));
  // A package-level record reads the package-level value: the feature value
  // above is not one, so `off` reads its default and `level` is not disabled.
  RiravuLauncherCModOption pkg_level{};
  ASSERT_EQ(p.option_get(nullptr, "pkg", 1, &pkg_level), 1);
  EXPECT_STREQ(pkg_level.value, "10");
  EXPECT_EQ(pkg_level.disabled, 0);
  // Feature listing sees only the feature's options.
  RiravuLauncherCModOption g{};
  ASSERT_EQ(p.feature_option_get(nullptr, "pkg", "g", 0, &g), 1);
  EXPECT_STREQ(g.id, "other");
  EXPECT_EQ(p.feature_option_get(nullptr, "pkg", "g", 1, &g), 0);
  // Choices: by option id alone, or by feature and option id.
  RiravuLauncherCModChoice c{};
  ASSERT_EQ(p.feature_choice_get(nullptr, "pkg", "f", "mode", 1, &c), 1);
  EXPECT_STREQ(c.value, "slow");
  EXPECT_STREQ(c.label, "L");
  ASSERT_EQ(p.choice_get(nullptr, "pkg", "mode", 0, &c), 1);
  EXPECT_STREQ(c.value, "fast");
  // A legacy package's value is the package-level one.
  ASSERT_EQ(p.set_option(nullptr, "old", "speed", "b"), 1) << error_text();
  RiravuLauncherCModOption speed{};
  ASSERT_EQ(p.option_get(nullptr, "old", 0, &speed), 1);
  EXPECT_STREQ(speed.value, "b");
  EXPECT_EQ(speed.type, RIRAVU_MOD_OPTION_CHOICE);
  ASSERT_EQ(p.choice_get(nullptr, "old", "speed", 1, &c), 1);
  EXPECT_STREQ(c.label, "B");
}

// ---- resources ----

TEST_F(ModLauncherProvider, ResourcesReportExistenceByKindAndSkipHiddenOnes) {
  installed("pkg", "1.0.0",
            feature("f", true) + resource("f", "dir", "folder", "required = true\nfile_description = \"A folder\"\n") +
                resource("f", "secret", "file", "hidden = true\n") + resource("f", "file", "file",
                                                                             "file_patterns = \"*.bin\"\n") +
                resource("f", "alt", "directory"));
  open();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_resource_count(nullptr, "pkg", "f"), 3);
  auto get = [&](int index) {
    RiravuLauncherCModResource r{};
    EXPECT_EQ(p.feature_resource_get(nullptr, "pkg", "f", index, &r), 1) << index;
    return r;
  };
  EXPECT_STREQ(get(0).id, "dir");
  EXPECT_STREQ(get(1).id, "file");  // the hidden one is skipped
  EXPECT_STREQ(get(2).id, "alt");
  RiravuLauncherCModResource none{};
  EXPECT_EQ(p.feature_resource_get(nullptr, "pkg", "f", 3, &none), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(get(i).path, "") << i;
    EXPECT_EQ(get(i).exists, 0) << i;
    EXPECT_STREQ(get(i).status, "Not selected") << i;
  }
  // The catalogue takes only a path of the right kind; what is on disk can
  // change afterwards, and the record follows the disk.
  enum Kind { kFolder, kFile, kNothing };
  auto make = [&](const fs::path& path, Kind kind) {
    fs::remove_all(path);
    if (kind == kFolder) fs::create_directories(path);
    if (kind == kFile) write_file(path, "x");
  };
  struct Row {
    const char* resource;
    int index;
    Kind chosen;  // what the path named when it was chosen
    Kind now;     // what it names when the record is read
    int exists;
    const char* status;
  };
  const std::vector<Row> rows = {
      {"dir", 0, kFolder, kFolder, 1, "Selected"},
      {"dir", 0, kFolder, kFile, 0, "Selected path is missing"},
      {"dir", 0, kFolder, kNothing, 0, "Selected path is missing"},
      {"alt", 2, kFolder, kFolder, 1, "Selected"},
      {"alt", 2, kFolder, kFile, 0, "Selected path is missing"},
      {"file", 1, kFile, kFile, 1, "Selected"},
      {"file", 1, kFile, kFolder, 0, "Selected path is missing"},
      {"file", 1, kFile, kNothing, 0, "Selected path is missing"},
  };
  int n = 0;
  for (const Row& row : rows) {
    const fs::path path = scratch("chosen" + std::to_string(n++));
    make(path, row.chosen);
    ASSERT_EQ(p.feature_resource_set_path(nullptr, "pkg", "f", row.resource, path.c_str()), 1)
        << row.resource << " " << error_text();
    make(path, row.now);
    const RiravuLauncherCModResource r = get(row.index);
    EXPECT_EQ(std::string(r.path), path.string()) << row.resource;
    EXPECT_EQ(r.exists, row.exists) << row.resource << " " << row.now;
    EXPECT_STREQ(r.status, row.status) << row.resource << " " << row.now;
  }
  const RiravuLauncherCModResource dir = get(0);
  EXPECT_STREQ(dir.label, "dir");
  EXPECT_STREQ(dir.format, "folder");
  EXPECT_STREQ(dir.file_description, "A folder");
  EXPECT_EQ(dir.required, 1);
  EXPECT_STREQ(get(1).file_patterns, "*.bin");
  EXPECT_EQ(get(1).required, 0);
}

// ---- edits, preview and error text ----

TEST_F(ModLauncherProvider, EditsBeforeAnyDiscLeaveAnEmptyPreview) {
  colliding_pair("0");
  open();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_enable(nullptr, "p", "main", 1), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "q", "main", 1), 1);
  EXPECT_TRUE(mod_runtime_state().resolved.diagnostics.empty());
  EXPECT_TRUE(mod_runtime_state().resolved.errors.empty());
  EXPECT_EQ(p.diagnostic_count(nullptr, "p", "main"), 0);
  EXPECT_EQ(p.diagnostic_count(nullptr, "q", "main"), 0);
  for (int i = 0; i < p.feature_count(nullptr); ++i) EXPECT_EQ(feature_at(i).has_diagnostic, 0) << i;
}

// Once a disc is known every edit re-resolves the preview: two packages
// writing one byte differently are both told, each naming the other.
TEST_F(ModLauncherProvider, PreviewCollisionConcernsBothPartiesAndNamesTheOther) {
  colliding_pair("0x10");
  open();
  know_disc();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_enable(nullptr, "p", "main", 1), 1) << error_text();
  EXPECT_EQ(p.diagnostic_count(nullptr, "p", "main"), 0);
  ASSERT_EQ(p.feature_enable(nullptr, "q", "main", 1), 1) << error_text();
  const std::string message = "q/main collides at main_exe:0x10-0x11 with p/main";
  struct Side {
    const char* package;
    const char* other;
  };
  for (const Side& side : {Side{"p", "q"}, Side{"q", "p"}}) {
    ASSERT_EQ(p.diagnostic_count(nullptr, side.package, "main"), 1) << side.package;
    RiravuLauncherCModDiagnostic d{};
    ASSERT_EQ(p.diagnostic_get(nullptr, side.package, "main", 0, &d), 1);
    EXPECT_EQ(d.severity, 2);
    EXPECT_STREQ(d.resource, "main_exe:0x10-0x11");
    EXPECT_EQ(std::string(d.message), message);
    EXPECT_STREQ(d.other_package, side.other) << side.package;
    EXPECT_STREQ(d.other_feature, "main");
  }
  for (int i = 0; i < 2; ++i) {
    const RiravuLauncherCModFeature f = feature_at(i);
    EXPECT_EQ(f.has_diagnostic, 1) << f.package_id;
    EXPECT_EQ(std::string(f.diagnostic), message);
  }
  EXPECT_EQ(p.diagnostic_count(nullptr, "p", "other"), 0);
  // Switching one side off clears both.
  ASSERT_EQ(p.feature_enable(nullptr, "q", "main", 0), 1);
  EXPECT_EQ(p.diagnostic_count(nullptr, "p", "main"), 0);
  EXPECT_EQ(feature_at(0).has_diagnostic, 0);
}

// A failed edit stores its message verbatim and keeps the preview; the next
// success clears the text. Null arguments change nothing at all.
TEST_F(ModLauncherProvider, ErrorTextFollowsTheLastEditAndNullArgumentsLeaveIt) {
  colliding_pair("0x10", bool_option("main", "b", "false") + resource("main", "r", "file"));
  open();
  know_disc();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_enable(nullptr, "p", "main", 1), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "q", "main", 1), 1);
  const size_t diagnostics = mod_runtime_state().resolved.diagnostics.size();
  ASSERT_EQ(diagnostics, 1u);
  struct Failing {
    const char* name;
    std::function<int()> call;
    const char* message;
  };
  const std::vector<Failing> failures = {
      {"unknown feature", [&] { return p.feature_enable(nullptr, "p", "ghost", 1); }, "unknown package feature"},
      {"unknown version", [&] { return p.select(nullptr, "p", "7.0.0"); }, "package version is not installed"},
      {"enable unknown", [&] { return p.enable(nullptr, "nope", 1); }, "package is not installed"},
      {"bad boolean", [&] { return p.feature_set_option(nullptr, "p", "main", "b", "maybe"); }, nullptr},
      {"option on feature package", [&] { return p.set_option(nullptr, "p", "b", "true"); },
       "feature-style package options must name a feature"},
      {"unknown resource", [&] { return p.feature_resource_set_path(nullptr, "p", "main", "zz", "/x"); }, nullptr},
      {"remove unknown", [&] { return p.remove(nullptr, "p", "7.0.0"); }, nullptr},
      {"install missing archive", [&] { return p.install(nullptr, scratch("missing.tarrow").c_str()); }, nullptr},
  };
  for (const Failing& f : failures) {
    ASSERT_EQ(p.feature_set_option(nullptr, "p", "main", "b", "true"), 1) << f.name;
    EXPECT_EQ(error_text(), "") << f.name;
    EXPECT_EQ(f.call(), 0) << f.name;
    const std::string text = error_text();
    EXPECT_FALSE(text.empty()) << f.name;
    if (f.message) {
      EXPECT_EQ(text, f.message) << f.name;
    }
    EXPECT_EQ(mod_runtime_state().resolved.diagnostics.size(), diagnostics) << f.name;
    // Null required arguments: 0 at once, the failure's text stays.
    const std::vector<std::pair<const char*, std::function<int()>>> nulls = {
        {"install", [&] { return p.install(nullptr, nullptr); }},
        {"remove package", [&] { return p.remove(nullptr, nullptr, "1.0.0"); }},
        {"remove version", [&] { return p.remove(nullptr, "p", nullptr); }},
        {"enable", [&] { return p.enable(nullptr, nullptr, 1); }},
        {"select package", [&] { return p.select(nullptr, nullptr, "1.0.0"); }},
        {"select version", [&] { return p.select(nullptr, "p", nullptr); }},
        {"set_option value", [&] { return p.set_option(nullptr, "p", "b", nullptr); }},
        {"set_option option", [&] { return p.set_option(nullptr, "p", nullptr, "x"); }},
        {"feature_enable", [&] { return p.feature_enable(nullptr, "p", nullptr, 0); }},
        {"feature_set_option", [&] { return p.feature_set_option(nullptr, "p", "main", "b", nullptr); }},
        {"resource path", [&] { return p.feature_resource_set_path(nullptr, "p", "main", "r", nullptr); }},
        {"resource id", [&] { return p.feature_resource_set_path(nullptr, "p", "main", nullptr, "/x"); }},
    };
    for (const auto& [name, call] : nulls) {
      EXPECT_EQ(call(), 0) << name;
      EXPECT_EQ(error_text(), text) << name;
    }
  }
  // Null arguments changed no selection.
  EXPECT_TRUE(mod_runtime_state().manager.feature_enabled("p", "main"));
}

TEST_F(ModLauncherProvider, LegacyFeatureSwitchesItsPackage) {
  installed("old", "1.0.0", "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n");
  open();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_count(nullptr), 1);
  EXPECT_STREQ(feature_at(0).id, "legacy");
  EXPECT_EQ(feature_at(0).enabled, 0);
  for (int on : {1, 0, 7}) {
    ASSERT_EQ(p.feature_enable(nullptr, "old", "legacy", on), 1) << error_text();
    EXPECT_EQ(mod_runtime_state().manager.selections["old"].enabled, on != 0);
    EXPECT_EQ(feature_at(0).enabled, on != 0);
    EXPECT_EQ(package(0).has_enabled_feature, on != 0);
  }
  // Its options are the package's own values.
  ASSERT_EQ(p.feature_set_option(nullptr, "old", "legacy", "n", "9"), 1) << error_text();
  EXPECT_EQ(mod_runtime_state().manager.selections["old"].values["n"], "9");
  EXPECT_EQ(p.feature_set_option(nullptr, "old", "legacy", "n", "10"), 0);
  RiravuLauncherCModOption n{};
  ASSERT_EQ(p.feature_option_get(nullptr, "old", "legacy", 0, &n), 1);
  EXPECT_STREQ(n.value, "9");
}

// ---- commits ----

TEST_F(ModLauncherProvider, NetplayCommitWithoutNegotiationSucceedsAndClearsTheText) {
  installed("p", "1.0.0", feature("main"));
  open();
  for (const char* disc : {static_cast<const char*>(nullptr), "", "/no/such/disc.bin"}) {
    mod_runtime_state().error = "left over";
    EXPECT_EQ(P().commit_netplay(nullptr, disc), 1);
    EXPECT_EQ(error_text(), "");
  }
}

// Commits through the runtime itself, started the way start-up starts it.
class ModLauncherProviderCommit : public ModLauncherProvider {
 protected:
  void start() {
    write_file(scratch("game.exe"), "PS-X EXE");
    write_file(disc(), "a stock disc image");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root().string(), "SLUS-00001", 0x80010000, scratch("game.exe").string(), &error))
        << error;
  }
  fs::path disc() const { return scratch("game.bin"); }
  // state.toml as Python's tomllib reads it: one line per package and feature.
  std::string state_as_tomllib_reads_it() {
    const fs::path script = scratch("read_state.py");
    write_file(script,
               "import sys, tomllib\n"
               "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
               "print('format', d['format_version'])\n"
               "for p in d.get('package', []):\n"
               "    print('package', p['id'], p.get('version', '-'), p.get('enabled', '-'), sorted(p.get('values', {}).items()))\n"
               "for f in d.get('feature', []):\n"
               "    print('feature', f['package_id'], f['id'], f['enabled'], sorted(f.get('values', {}).items()))\n");
    const fs::path out = scratch("state.txt");
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, script.string(), (root() / "state.toml").string()}, out), 0);
    return test_files::read_text(out);
  }
};

TEST_F(ModLauncherProviderCommit, OnlyTheCommitWritesStateToml) {
  installed("feat", "1.0.0", feature("f") + bool_option("f", "b", "false"));
  installed("feat", "1.1.0", feature("f") + bool_option("f", "b", "false"));
  installed("old", "1.0.0", "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n");
  start();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.select(nullptr, "feat", "1.0.0"), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "feat", "f", 1), 1);
  ASSERT_EQ(p.feature_set_option(nullptr, "feat", "f", "b", "true"), 1);
  ASSERT_EQ(p.enable(nullptr, "old", 1), 1);
  ASSERT_EQ(p.set_option(nullptr, "old", "n", "4"), 1);
  EXPECT_FALSE(fs::exists(root() / "state.toml"));
  mod_runtime_state().error = "stale";
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
  EXPECT_EQ(error_text(), "");
  EXPECT_EQ(state_as_tomllib_reads_it(),
            "format 2\n"
            "package feat 1.0.0 - []\n"
            "package old - True [('n', '4')]\n"
            "feature feat f True [('b', 'true')]\n");
  EXPECT_TRUE(mod_runtime_state().committed.ok);
  // An edit after the commit changes memory only.
  const std::string before = test_files::read_text(root() / "state.toml");
  ASSERT_EQ(p.feature_enable(nullptr, "feat", "f", 0), 1);
  EXPECT_EQ(test_files::read_text(root() / "state.toml"), before);
  // A state.toml that cannot be written: the commit holds (the game starts
  // with the choice) and the error says why it is not on file; the next
  // commit that writes it says nothing again.
  fs::remove(root() / "state.toml");
  fs::create_directories(root() / "state.toml" / "blocked");
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.commit(nullptr, disc().c_str()), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_text(), "could not be saved: " + (root() / "state.toml").string() + ": it is a folder, not a file");
  fs::remove_all(root() / "state.toml");
  EXPECT_EQ(p.commit(nullptr, disc().c_str()), 1);
  EXPECT_EQ(error_text(), "");
}

// Two versions, the chosen one removed from the page: the choice moves to the
// version left, its narrowed option value comes into range, the page lists
// the package and Play starts; the last version removed takes its folder and
// Play still starts. A choice pinned to a version gone (an older state) is
// listed with what to do.
TEST_F(ModLauncherProviderCommit, RemovingTheChosenVersionKeepsPlayWorking) {
  installed("feat", "1.0.0", feature("f") + int_option("f", "level", 0, 3, 1));
  installed("feat", "1.1.0", feature("f") + int_option("f", "level", 0, 9, 1));
  start();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.select(nullptr, "feat", "1.1.0"), 1);
  ASSERT_EQ(p.feature_set_option(nullptr, "feat", "f", "level", "8"), 1);
  ASSERT_EQ(p.remove(nullptr, "feat", "1.1.0"), 1) << error_text();
  ASSERT_EQ(p.package_count(nullptr), 1);
  EXPECT_STREQ(package(0).version, "1.0.0");
  EXPECT_EQ(package(0).has_notice, 0);
  ASSERT_EQ(p.feature_enable(nullptr, "feat", "f", 1), 1) << error_text();
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
  EXPECT_EQ(state_as_tomllib_reads_it(),
            "format 2\n"
            "package feat 1.0.0 - []\n"
            "feature feat f True [('level', '3')]\n");

  mod_runtime_state().manager.selections["feat"].version = "2.0.0";  // as an older state left it
  ASSERT_EQ(p.package_count(nullptr), 1);
  const RiravuLauncherCModPackage stranded = package(0);
  EXPECT_STREQ(stranded.version, "1.0.0");
  EXPECT_EQ(stranded.has_notice, 1);
  EXPECT_EQ(std::string(stranded.notice),
            "The chosen version 2.0.0 is not installed: pick an installed version to use or change this mod.");
  ASSERT_EQ(p.select(nullptr, "feat", "1.0.0"), 1);
  EXPECT_EQ(package(0).has_notice, 0);

  ASSERT_EQ(p.feature_enable(nullptr, "feat", "f", 0), 1);
  ASSERT_EQ(p.remove(nullptr, "feat", "1.0.0"), 1) << error_text();
  EXPECT_EQ(p.package_count(nullptr), 0);
  EXPECT_FALSE(fs::exists(root() / "installed" / "feat"));
  EXPECT_TRUE(fs::exists(root() / "installed"));
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
}

// What the page shows is what the next start reads. Played with 1.0.0
// chosen; 1.1.0 (a narrower level) arrives and is chosen; back to 1.0.0,
// off, removed, the launcher closed without Play: the file still names
// 1.0.0, and the next start moves that choice to the version left, fitted
// to it, so the page shows 1.1.0 and Play starts with it. A choice following
// the newest version is fitted the same way when a narrower one is copied in.
TEST_F(ModLauncherProviderCommit, ARemovalWithoutPlayIsWhatTheNextStartReads) {
  installed("feat", "1.0.0", feature("f") + int_option("f", "level", 0, 9, 1));
  installed("free", "1.0.0", feature("g") + int_option("g", "level", 0, 90, 1));
  // Each start is the program's own, state.toml read as it left it.
  ASSERT_NO_FATAL_FAILURE(start());
  const RiravuLauncherCModProvider& p = P();
  // feat chosen at 1.0.0, free following its newest version.
  ASSERT_EQ(p.select(nullptr, "feat", "1.0.0"), 1);
  for (const auto& [id, feature_id, level] : {std::tuple{"feat", "f", "8"}, std::tuple{"free", "g", "45"}}) {
    ASSERT_EQ(p.feature_enable(nullptr, id, feature_id, 1), 1) << id;
    ASSERT_EQ(p.feature_set_option(nullptr, id, feature_id, "level", level), 1) << id;
  }
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
  const std::string played = "format 2\n"
                             "package feat 1.0.0 - []\n"
                             "package free - - []\n"
                             "feature feat f True [('level', '8')]\n"
                             "feature free g True [('level', '45')]\n";
  EXPECT_EQ(state_as_tomllib_reads_it(), played);

  installed("feat", "1.1.0", feature("f") + int_option("f", "level", 0, 3, 1));
  installed("free", "2.0.0", feature("g") + int_option("g", "level", 0, 30, 1));  // copied in by hand
  ASSERT_TRUE(mod_runtime_state().manager.scan(nullptr));
  ASSERT_EQ(p.select(nullptr, "feat", "1.1.0"), 1);
  ASSERT_EQ(p.select(nullptr, "feat", "1.0.0"), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "feat", "f", 0), 1);
  ASSERT_EQ(p.remove(nullptr, "feat", "1.0.0"), 1) << error_text();
  EXPECT_EQ(state_as_tomllib_reads_it(), played);  // closed without Play

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p.package_count(nullptr), 2);
  EXPECT_STREQ(package(0).version, "1.1.0");
  EXPECT_EQ(package(0).has_notice, 0);
  EXPECT_STREQ(package(1).version, "2.0.0");
  for (const auto& [index, level] : std::vector<std::pair<int, const char*>>{{0, "3"}, {1, "30"}}) {
    const RiravuLauncherCModFeature f = feature_at(index);
    EXPECT_EQ(f.enabled, 1) << index;
    RiravuLauncherCModOption option{};
    ASSERT_EQ(p.feature_option_get(nullptr, f.package_id, f.id, 0, &option), 1);
    EXPECT_STREQ(option.value, level) << index;
  }
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
  EXPECT_EQ(state_as_tomllib_reads_it(), "format 2\n"
                                         "package feat 1.1.0 - []\n"
                                         "package free - - []\n"
                                         "feature feat f True [('level', '3')]\n"
                                         "feature free g True [('level', '30')]\n");
  // Nothing changed since: Play after the next start, twice, leaves the
  // file as it is (so a folder that cannot be written has nothing to tell).
  const fs::path state = root() / "state.toml";
  const fs::file_time_type an_hour_ago = fs::last_write_time(state) - std::chrono::hours(1);
  fs::last_write_time(state, an_hour_ago);
  ASSERT_NO_FATAL_FAILURE(start());
  for (int play = 0; play < 2; ++play) {
    ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
    EXPECT_EQ(error_text(), "");
  }
  EXPECT_EQ(fs::last_write_time(state), an_hour_ago);
}

// A version change fits the new version's requirements at once: the feature
// it makes require another gets it, and what cannot be fitted (an order its
// values break) is marked on the feature with what it needs before Play.
TEST_F(ModLauncherProviderCommit, AVersionChangeShowsItsRequirementsAtOnce) {
  const std::string levels = int_option("f", "lo", 0, 9, 1) + int_option("f", "hi", 0, 9, 5);
  installed("feat", "1.0.0", feature("f") + feature("extra") + levels);
  installed("feat", "1.4.0",
            feature("f") + feature("extra") + levels + requires_feature("f", "extra") + ordered("f", "lo", "hi"));
  start();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.select(nullptr, "feat", "1.0.0"), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "feat", "f", 1), 1);
  ASSERT_EQ(p.feature_set_option(nullptr, "feat", "f", "lo", "7"), 1);
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
  EXPECT_EQ(feature_at(0).has_diagnostic, 0);

  ASSERT_EQ(p.select(nullptr, "feat", "1.4.0"), 1) << error_text();
  ASSERT_EQ(p.feature_count(nullptr), 2);
  EXPECT_STREQ(feature_at(1).id, "extra");
  EXPECT_EQ(feature_at(1).enabled, 1);
  const RiravuLauncherCModFeature f = feature_at(0);
  const std::string needs = "feat/f: lo label must be less than or equal to hi label";
  EXPECT_EQ(f.has_diagnostic, 1);
  EXPECT_EQ(std::string(f.diagnostic), needs);
  EXPECT_EQ(p.commit(nullptr, disc().c_str()), 0);
  EXPECT_EQ(error_text(), needs);
  ASSERT_EQ(p.feature_set_option(nullptr, "feat", "f", "hi", "7"), 1);
  EXPECT_EQ(feature_at(0).has_diagnostic, 0);
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
}

// The texture pack folder on a stick that is not plugged: the page says the
// path is missing and marks the feature, PLAY refuses naming the folder, and
// nothing is made under the bare mount point; plugged again, PLAY starts.
// A pack ticked with no folder chosen (a fresh set-up) gets the game's own
// folder at that PLAY, with its replacements folder and no dumps folder.
TEST_F(ModLauncherProviderCommit, APackFolderOnAMediumNotMountedIsSaidAtPlayAndNothingIsMade) {
  const std::string hd = feature("hd") + resource("hd", "pack", "folder") +
                         "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n";
  // The built-in plugin's name, as the program registers it (this test
  // links the catalogue without the built-in plugins).
  static const int registered = psx_mod_register_activation_plugin("psx.hd-textures", [] {});
  (void)registered;
  installed("tex", "1.0.0", hd);
  start();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_enable(nullptr, "tex", "hd", 1), 1) << error_text();
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
  const fs::path own = fs::absolute(root() / "texture-packs" / "SLUS-00001");
  EXPECT_EQ(mod_runtime_state().manager.feature_resource_path("tex", "hd", "pack"), own.string());
  EXPECT_TRUE(fs::is_directory(own / "replacements"));
  EXPECT_FALSE(fs::exists(own / "dumps"));

  const fs::path mount = scratch("media") / "usb";
  const fs::path pack = mount / "pack";
  fs::create_directories(pack);
  ASSERT_EQ(p.feature_resource_set_path(nullptr, "tex", "hd", "pack", pack.c_str()), 1) << error_text();
  fs::remove_all(pack);  // the stick pulled: its mount point stays, bare
  RiravuLauncherCModResource r{};
  ASSERT_EQ(p.feature_resource_get(nullptr, "tex", "hd", 0, &r), 1);
  EXPECT_STREQ(r.status, "Selected path is missing");
  const std::string said = "tex/hd: pack is missing: " + pack.string();
  EXPECT_EQ(p.commit(nullptr, disc().c_str()), 0);
  EXPECT_EQ(error_text(), said);
  ASSERT_EQ(p.diagnostic_count(nullptr, "tex", "hd"), 1);
  RiravuLauncherCModDiagnostic d{};
  ASSERT_EQ(p.diagnostic_get(nullptr, "tex", "hd", 0, &d), 1);
  EXPECT_EQ(std::string(d.message), said);
  EXPECT_TRUE(fs::is_empty(mount));
  // A file in the folder's place is not the folder either.
  write_file(pack, "x");
  EXPECT_EQ(p.commit(nullptr, disc().c_str()), 0);
  EXPECT_EQ(error_text(), said);
  fs::remove(pack);
  fs::create_directories(pack);  // plugged again
  ASSERT_EQ(p.commit(nullptr, disc().c_str()), 1) << error_text();
  EXPECT_TRUE(fs::is_empty(pack));
}

// A commit that cannot launch keeps its plan's diagnostics for the view:
// both colliding features are told, each naming the other; later edits
// re-resolve for the committed disc.
TEST_F(ModLauncherProviderCommit, FailedCommitShowsTheCollisionOnBothSides) {
  colliding_pair("0x10");
  start();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_enable(nullptr, "p", "main", 1), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "q", "main", 1), 1);
  EXPECT_EQ(p.diagnostic_count(nullptr, "p", "main"), 0);  // no disc yet
  EXPECT_EQ(p.commit(nullptr, disc().c_str()), 0);
  const std::string message = "q/main collides at main_exe:0x10-0x11 with p/main";
  EXPECT_EQ(error_text(), message);
  EXPECT_FALSE(fs::exists(root() / "state.toml"));
  for (const auto& [self, other] : std::vector<std::pair<const char*, const char*>>{{"p", "q"}, {"q", "p"}}) {
    ASSERT_EQ(p.diagnostic_count(nullptr, self, "main"), 1) << self;
    RiravuLauncherCModDiagnostic d{};
    ASSERT_EQ(p.diagnostic_get(nullptr, self, "main", 0, &d), 1);
    EXPECT_STREQ(d.other_package, other);
    EXPECT_STREQ(d.other_feature, "main");
    EXPECT_EQ(std::string(d.message), message);
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(feature_at(i).has_diagnostic, 1) << i;
  // The next successful edit clears the text and re-resolves for that disc.
  ASSERT_EQ(p.feature_enable(nullptr, "q", "main", 0), 1);
  EXPECT_EQ(error_text(), "");
  EXPECT_EQ(p.diagnostic_count(nullptr, "p", "main"), 0);
  ASSERT_EQ(p.feature_enable(nullptr, "q", "main", 1), 1);
  EXPECT_EQ(p.diagnostic_count(nullptr, "q", "main"), 1);
  // A null disc path commits for the empty path.
  EXPECT_EQ(p.commit(nullptr, nullptr), 0);
  EXPECT_EQ(mod_runtime_state().disc_path, "");
}

// With negotiation on the netplay commit is the runtime's: its refusal is
// stored, its success clears the text; nothing is written either way.
TEST_F(ModLauncherProviderCommit, NetplayCommitWithNegotiationIsTheRuntimes) {
  installed("p", "1.0.0", feature("main") + exe_patch("main", "0x10", "00", "01") + resource("main", "r", "file"));
  start();
  mod_runtime_set_netplay_content_negotiation(true);
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.feature_enable(nullptr, "p", "main", 1), 1);
  mod_runtime_state().error = "stale";
  EXPECT_EQ(p.commit_netplay(nullptr, disc().c_str()), 1) << error_text();
  EXPECT_EQ(error_text(), "");
  // A close during the session keeps the player's own choices, never the
  // session's.
  ASSERT_TRUE(mod_runtime_saved_manager().has_value());
  mod_runtime_state().manager.selections["p"].features["main"].enabled = false;
  ASSERT_EQ(p.keep(nullptr), 1) << error_text();
  EXPECT_NE(test_files::read_text(root() / "state.toml").find("enabled = true"), std::string::npos);
  fs::remove(root() / "state.toml");
  mod_runtime_end_netplay();
  // An unverified file cannot be part of a netplay plan.
  write_file(scratch("input.bin"), "x");
  ASSERT_EQ(p.feature_resource_set_path(nullptr, "p", "main", "r", scratch("input.bin").c_str()), 1);
  EXPECT_EQ(p.commit_netplay(nullptr, disc().c_str()), 0);
  EXPECT_EQ(error_text(), "p/main: netplay requires a verified size and SHA-256 for resource r");
  EXPECT_FALSE(fs::exists(root() / "state.toml"));
}

// ---- archives ----

class ModLauncherProviderArchives : public ModLauncherProvider {
 protected:
  // Zips `files` (name -> text) with Info-ZIP's zip into `name`, run in the
  // package's folder so the manifest sits at the archive's root.
  fs::path zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path folder = scratch("pack-" + name);
    for (const auto& [file, text] : files) write_file(folder / file, text);
    const fs::path archive = scratch(name);
    std::vector<std::string> args = {"/usr/bin/zip", "-q", "-X", "-r", archive.string()};
    for (const auto& entry : files) args.push_back(entry.first);
    EXPECT_EQ(test_files::run_program(args, scratch("zip.log"), folder), 0);
    return archive;
  }
  // A start of the program over the fixture's root, its notes on the
  // standard error put aside.
  void start() {
    reset();
    write_file(scratch("game.exe"), "PS-X EXE");
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mod_runtime_initialize(root().string(), "SLUS-00001", 0x80010000, scratch("game.exe").string(),
                                       &error))
        << error;
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(ModLauncherProviderArchives, InstallListsThePackageWithThatVersionSelected) {
  installed("mod", "1.5.0", feature("f"));
  open();
  const fs::path archive =
      zip("mod-1.2.0.tarrow", {{"manifest.toml", manifest("mod", "1.2.0", feature("f") + feature("g"))},
                               {"data/readme.txt", "hello\n"}});
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.install(nullptr, archive.c_str()), 1) << error_text();
  EXPECT_EQ(error_text(), "");
  ASSERT_EQ(p.package_count(nullptr), 1);
  const RiravuLauncherCModPackage pkg = package(0);
  EXPECT_STREQ(pkg.version, "1.2.0");  // selected although 1.5.0 is newer
  ASSERT_EQ(p.version_count(nullptr, "mod"), 2);
  RiravuLauncherCModVersion v{};
  ASSERT_EQ(p.version_get(nullptr, "mod", 1, &v), 1);
  EXPECT_STREQ(v.version, "1.2.0");
  EXPECT_EQ(v.selected, 1);
  EXPECT_EQ(v.removable, 1);
  EXPECT_EQ(p.feature_count(nullptr), 2);
  EXPECT_TRUE(fs::exists(root() / "installed" / "mod" / "1.2.0" / "data" / "readme.txt"));
  // The same archive again is refused with the installer's message.
  EXPECT_EQ(p.install(nullptr, archive.c_str()), 0);
  EXPECT_FALSE(error_text().empty());
  EXPECT_EQ(p.package_count(nullptr), 1);
  // A package for another game is refused at once, naming its game, and
  // nothing of it stays.
  const std::string other = "format_version = 9\nid = \"other\"\nversion = \"1.0.0\"\nname = \"Other mod\"\n"
                            "[[target]]\ngame_id = \"SLES-99999\"\n" + feature("f", true);
  EXPECT_EQ(p.install(nullptr, zip("other.tarrow", {{"manifest.toml", other}}).c_str()), 0);
  EXPECT_EQ(error_text(), "Other mod 1.0.0 is for SLES-99999, not this game (SLUS-00001): it was not installed");
  EXPECT_EQ(p.package_count(nullptr), 1);
  EXPECT_FALSE(fs::exists(root() / "installed" / "other"));
  // Not an archive at all.
  const fs::path junk = scratch("junk.tarrow");
  write_file(junk, "not a zip");
  EXPECT_EQ(p.install(nullptr, junk.c_str()), 0);
  EXPECT_FALSE(error_text().empty());
}

TEST_F(ModLauncherProviderArchives, RemovingAVersionInUseIsRefusedWithTheCataloguesMessage) {
  open();
  const fs::path archive = zip("mod.tarrow", {{"manifest.toml", manifest("mod", "1.0.0", feature("f"))}});
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.install(nullptr, archive.c_str()), 1) << error_text();
  ASSERT_EQ(p.feature_enable(nullptr, "mod", "f", 1), 1);
  EXPECT_EQ(p.remove(nullptr, "mod", "1.0.0"), 0);
  EXPECT_EQ(error_text(), "cannot remove an active package version");
  EXPECT_EQ(p.package_count(nullptr), 1);
  ASSERT_EQ(p.feature_enable(nullptr, "mod", "f", 0), 1);
  EXPECT_EQ(package(0).removable, 1);
  ASSERT_EQ(p.remove(nullptr, "mod", "1.0.0"), 1) << error_text();
  EXPECT_EQ(p.package_count(nullptr), 0);
  EXPECT_EQ(p.feature_count(nullptr), 0);
  EXPECT_FALSE(fs::exists(root() / "installed" / "mod" / "1.0.0"));
}

// A package that cannot be read is listed with its reason, its folder and,
// for the player's own copy, what removal takes; its archive installs again
// over the folder the catalogue did not load, and removal takes the folder.
TEST_F(ModLauncherProviderArchives, AnUnreadablePackageIsListedRemovableAndInstallsAgain) {
  const std::string good = manifest("mod", "1.0.0", feature("f"));
  const fs::path archive = zip("mod.tarrow", {{"manifest.toml", good}});
  const std::string broken = "id = \"a string left open\n";
  put("installed", "mod", "1.0.0", broken);
  bundled("base", "1.0.0", feature("f"));
  put("bundled", "base", "2.0.0", broken);
  write_file(scratch("game.exe"), "PS-X EXE");
  start();
  const RiravuLauncherCModProvider& p = P();
  ASSERT_EQ(p.load_failure_count(nullptr), 2);
  const struct {
    fs::path folder;
    const char* id;
    const char* version;
  } rows[] = {{root() / "bundled" / "base" / "2.0.0", "", ""}, {root() / "installed" / "mod" / "1.0.0", "mod", "1.0.0"}};
  for (int i = 0; i < 2; ++i) {
    RiravuLauncherCModDiagnostic d{};
    ASSERT_EQ(p.load_failure_get(nullptr, i, &d), 1);
    EXPECT_EQ(d.severity, RIRAVU_MOD_SEVERITY_ERROR);
    EXPECT_EQ(std::string(d.resource), rows[i].folder.string());
    EXPECT_EQ(std::string(d.message).rfind((rows[i].folder / "manifest.toml").string() + ": ", 0), 0u) << d.message;
    EXPECT_STREQ(d.other_package, rows[i].id);
    EXPECT_STREQ(d.other_feature, rows[i].version);
  }
  Sentinel<RiravuLauncherCModDiagnostic> past;
  EXPECT_EQ(p.load_failure_get(nullptr, 2, &past.record), 0);
  EXPECT_EQ(p.load_failure_get(nullptr, -1, &past.record), 0);
  EXPECT_EQ(p.load_failure_get(nullptr, 0, nullptr), 0);
  EXPECT_TRUE(past.untouched());

  ASSERT_EQ(p.install(nullptr, archive.c_str()), 1) << error_text();
  EXPECT_EQ(p.load_failure_count(nullptr), 1);
  ASSERT_EQ(p.package_count(nullptr), 2);
  EXPECT_STREQ(package(1).id, "mod");
  EXPECT_EQ(test_files::read_text(root() / "installed" / "mod" / "1.0.0" / "manifest.toml"), good);
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / ".staging"), fs::directory_iterator()), 0);

  write_file(root() / "installed" / "mod" / "1.0.0" / "manifest.toml", broken);
  start();
  ASSERT_EQ(p.load_failure_count(nullptr), 2);
  ASSERT_EQ(p.remove(nullptr, "mod", "1.0.0"), 1) << error_text();
  EXPECT_EQ(p.load_failure_count(nullptr), 1);
  EXPECT_FALSE(fs::exists(root() / "installed" / "mod"));
  // A shipped copy is the game's own.
  EXPECT_EQ(p.remove(nullptr, "base", "2.0.0"), 0);
  EXPECT_EQ(error_text(), "package version is not installed");
  EXPECT_TRUE(fs::exists(root() / "bundled" / "base" / "2.0.0" / "manifest.toml"));
}

// What stands where a package or version belongs but holds none is listed
// with its reason and what removal takes, and the package installs over it
// or after its removal.
TEST_F(ModLauncherProviderArchives, WhatHoldsNoPackageIsListedRemovableAndInstallsAgain) {
  const std::string good = manifest("mod", "1.0.0", feature("f"));
  const fs::path archive = zip("mod.tarrow", {{"manifest.toml", good}});
  write_file(scratch("game.exe"), "PS-X EXE");
  const fs::path id_folder = root() / "installed" / "mod";
  const fs::path version_folder = id_folder / "1.0.0";
  const fs::path manifest_path = version_folder / "manifest.toml";
  const struct {
    const char* shape;
    std::function<void()> lay_out;
    fs::path listed;
    const char* version;  // what removal takes
    std::string reason;
  } rows[] = {
      {"no manifest", [&] { write_file(version_folder / "data" / "a.bin", "x"); }, version_folder, "1.0.0",
       manifest_path.string() + ": no such file"},
      {"a manifest linked to nothing",
       [&] {
         fs::create_directories(version_folder);
         fs::create_symlink(scratch("gone.toml"), manifest_path);
       },
       version_folder, "1.0.0", manifest_path.string() + ": a link to a file that is gone"},
      {"a version that is a file", [&] { write_file(version_folder, "x"); }, version_folder, "1.0.0",
       version_folder.string() + ": a file, not a package version folder"},
      {"a package that is a file", [&] { write_file(id_folder, "x"); }, id_folder, "",
       id_folder.string() + ": a file, not a package folder"},
      {"a package linked to nothing",
       [&] {
         fs::create_directories(id_folder.parent_path());
         fs::create_symlink(scratch("gone"), id_folder);
       },
       id_folder, "", id_folder.string() + ": a link to nothing that is a folder, not a package folder"},
  };
  const RiravuLauncherCModProvider& p = P();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shape);
    for (const bool remove_first : {false, true}) {
      fs::remove_all(root());
      row.lay_out();
      start();
      ASSERT_EQ(p.load_failure_count(nullptr), 1);
      RiravuLauncherCModDiagnostic d{};
      ASSERT_EQ(p.load_failure_get(nullptr, 0, &d), 1);
      EXPECT_EQ(std::string(d.resource), row.listed.string());
      EXPECT_EQ(std::string(d.message), row.reason);
      EXPECT_STREQ(d.other_package, "mod");
      EXPECT_STREQ(d.other_feature, row.version);
      if (remove_first) {
        ASSERT_EQ(p.remove(nullptr, "mod", row.version), 1) << error_text();
        EXPECT_EQ(p.load_failure_count(nullptr), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(row.listed)));
      }
      ASSERT_EQ(p.install(nullptr, archive.c_str()), 1) << error_text();
      EXPECT_EQ(p.load_failure_count(nullptr), 0);
      ASSERT_EQ(p.package_count(nullptr), 1);
      EXPECT_EQ(test_files::read_text(manifest_path), good);
      EXPECT_EQ(std::distance(fs::directory_iterator(root() / ".staging"), fs::directory_iterator()), 0);
      start();
      EXPECT_EQ(p.load_failure_count(nullptr), 0);
      EXPECT_EQ(p.package_count(nullptr), 1);
    }
  }
  // A desktop's own hidden file beside the packages is no package.
  write_file(root() / "installed" / ".DS_Store", "x");
  write_file(id_folder / ".notes", "x");
  start();
  EXPECT_EQ(p.load_failure_count(nullptr), 0);
}

// The choices kept at a close stay with a package removed and come back as
// they were when it is installed again at a later start: off stays off.
TEST_F(ModLauncherProviderArchives, ChoicesOfARemovedPackageComeBackWhenItIsInstalledAgain) {
  const fs::path featured = zip("feat.tarrow", {{"manifest.toml", manifest("feat", "1.0.0",
                                                                            feature("f", true) +
                                                                                bool_option("f", "b", "false"))}});
  const fs::path legacy = zip("old.tarrow", {{"manifest.toml", manifest("old", "1.0.0", bool_option("legacy", "b", "false"))}});
  const RiravuLauncherCModProvider& p = P();
  start();
  ASSERT_EQ(p.install(nullptr, featured.c_str()), 1) << error_text();
  ASSERT_EQ(p.install(nullptr, legacy.c_str()), 1) << error_text();
  ASSERT_EQ(p.feature_set_option(nullptr, "feat", "f", "b", "true"), 1) << error_text();
  ASSERT_EQ(p.feature_enable(nullptr, "feat", "f", 0), 1) << error_text();
  ASSERT_EQ(p.enable(nullptr, "old", 1), 1) << error_text();
  ASSERT_EQ(p.set_option(nullptr, "old", "b", "true"), 1) << error_text();
  ASSERT_EQ(p.enable(nullptr, "old", 0), 1) << error_text();
  ASSERT_NE(p.keep, nullptr);
  ASSERT_EQ(p.keep(nullptr), 1) << error_text();
  const std::string kept = test_files::read_text(root() / "state.toml");
  start();
  ASSERT_EQ(p.remove(nullptr, "feat", "1.0.0"), 1) << error_text();
  ASSERT_EQ(p.remove(nullptr, "old", "1.0.0"), 1) << error_text();
  ASSERT_EQ(p.keep(nullptr), 1) << error_text();
  start();
  ASSERT_EQ(p.package_count(nullptr), 0);
  ASSERT_EQ(p.install(nullptr, featured.c_str()), 1) << error_text();
  ASSERT_EQ(p.install(nullptr, legacy.c_str()), 1) << error_text();
  ASSERT_EQ(p.keep(nullptr), 1) << error_text();
  EXPECT_EQ(test_files::read_text(root() / "state.toml"), kept);
  for (int i = 0; i < p.package_count(nullptr); ++i) EXPECT_EQ(package(i).has_enabled_feature, 0) << package(i).id;
  ASSERT_EQ(p.feature_count(nullptr), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(feature_at(i).enabled, 0) << feature_at(i).id;
  RiravuLauncherCModOption o{};
  ASSERT_EQ(p.option_get(nullptr, "old", 0, &o), 1);
  EXPECT_STREQ(o.value, "true");
  ASSERT_EQ(p.feature_option_get(nullptr, "feat", "f", 0, &o), 1);
  EXPECT_STREQ(o.value, "true");
}

TEST_F(ModLauncherProviderArchives, NoEditWritesStateToml) {
  installed("p", "1.0.0", feature("main") + bool_option("main", "b", "false") + resource("main", "r", "file"));
  installed("p", "1.1.0", feature("main"));
  open();
  const fs::path archive = zip("q.tarrow", {{"manifest.toml", manifest("q", "1.0.0", feature("f"))}});
  const RiravuLauncherCModProvider& p = P();
  EXPECT_EQ(p.install(nullptr, archive.c_str()), 1) << error_text();
  EXPECT_EQ(p.select(nullptr, "p", "1.0.0"), 1);
  EXPECT_EQ(p.feature_enable(nullptr, "p", "main", 1), 1);
  EXPECT_EQ(p.feature_set_option(nullptr, "p", "main", "b", "true"), 1);
  const fs::path file = scratch("input.bin");
  write_file(file, "x");
  EXPECT_EQ(p.feature_resource_set_path(nullptr, "p", "main", "r", file.c_str()), 1) << error_text();
  EXPECT_EQ(p.remove(nullptr, "p", "1.1.0"), 1) << error_text();
  EXPECT_FALSE(fs::exists(root() / "state.toml"));
}

// ---- a launcher in C ----

TEST_F(ModLauncherProviderArchives, LauncherWrittenInCReadsAndEditsThroughEverySlot) {
  installed("feat", "1.0.0",
            feature("f", false, "hidden = true\n") + choice_option("f", "mode", {"fast", "slow"}) +
                resource("f", "r", "file"),
            "author = \"Ann\"\n[[author_link]]\nname = \"site\"\nurl = \"https://s\"\n");
  installed("feat", "0.9.0", feature("f"));
  installed("old", "1.0.0", "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n");
  open();
  mod_runtime_set_hide_hidden_features(true);
  const fs::path archive = zip("new.tarrow", {{"manifest.toml", manifest("new", "2.0.0", feature("x", true))}});
  const fs::path file = scratch("input.bin");
  write_file(file, "x");
  std::vector<char> text(1 << 16);
  c_launcher_list(&P(), text.data(), text.size());
  EXPECT_EQ(std::string(text.data()),
            "package 0 feat 1.0.0 name=feat author=Ann links=1 enabled=0 options=1 removable=1 notice=0\n"
            "  version 1.0.0 selected=1 removable=1\n"
            "  version 0.9.0 selected=0 removable=1\n"
            "  option mode value=fast default=fast type=1 range=0..0/1 choices=2 disabled=0 group=General\n"
            "    choice fast=L\n"
            "    choice slow=L\n"
            "package 1 old 1.0.0 name=old author= links=0 enabled=0 options=1 removable=1 notice=0\n"
            "  version 1.0.0 selected=1 removable=1\n"
            "  option n value=1 default=1 type=2 range=0..9/1 choices=0 disabled=0 group=General\n"
            "feature 0 feat/f 1.0.0 name=f name author=Ann group=General enabled=0 options=1 hidden=1 channel=0 "
            "camera=0 diagnostic=0:\n"
            "  option mode value=fast default=fast type=1 range=0..0/1 choices=2 disabled=0 group=General\n"
            "    choice fast=L\n"
            "    choice slow=L\n"
            "  resource r format=file required=0 exists=0 status=Not selected\n"
            "feature 1 old/legacy 1.0.0 name=old author= group=General enabled=0 options=1 hidden=0 channel=0 "
            "camera=0 diagnostic=0:\n"
            "  option n value=1 default=1 type=2 range=0..9/1 choices=0 disabled=0 group=General\n"
            "hide_hidden_features=1\n");
  const CLauncherScript script = {
      .archive = archive.c_str(),
      .legacy_package = "old",
      .legacy_option = "n",
      .legacy_value = "7",
      .package = "feat",
      .feature = "f",
      .option = "mode",
      .value = "slow",
      .resource = "r",
      .resource_path = file.c_str(),
      .select_version = "1.0.0",
      .remove_version = "0.9.0",
      .disc = nullptr,
  };
  c_launcher_session(&P(), &script, text.data(), text.size());
  EXPECT_EQ(std::string(text.data()),
            "null: package_extension package_filter_description\n"
            "install=1 error=\n"
            "enable=1 error=\n"
            "set_option=1 error=\n"
            "select=1 error=\n"
            "feature_enable=1 error=\n"
            "feature_set_option=1 error=\n"
            "feature_resource_set_path=1 error=\n"
            "remove=1 error=\n"
            "commit=1 error=\n"
            "commit_netplay=1 error=\n"
            "load_failures=0\n"
            "load_failure_get=0\n");
  c_launcher_list(&P(), text.data(), text.size());
  const std::string after = text.data();
  EXPECT_NE(after.find("package 1 new 2.0.0"), std::string::npos) << after;
  EXPECT_EQ(after.find("version 0.9.0"), std::string::npos) << after;
  EXPECT_NE(after.find("feature 0 feat/f 1.0.0 name=f name author=Ann group=General enabled=1"), std::string::npos)
      << after;
  EXPECT_NE(after.find("  option mode value=slow"), std::string::npos) << after;
  EXPECT_NE(after.find("  resource r format=file required=0 exists=1 status=Selected\n"), std::string::npos) << after;
  EXPECT_NE(after.find("old/legacy 1.0.0 name=old author= group=General enabled=1"), std::string::npos) << after;
  EXPECT_NE(after.find("  option n value=7"), std::string::npos) << after;
}

}  // namespace
