// Requirements between packages: the selections in force with every implicit
// switch and every unmet requirement recorded, and removal of an installed
// version refused while the selections in force still need it.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "mods/catalogue_test_support.h"

using namespace catalogue_test;
using TrelvanV4::ModFeatureSelection;
using TrelvanV4::ModPackage;
using TrelvanV4::ModPackageManager;
using TrelvanV4::ModResolution;
using TrelvanV4::ModSelections;

namespace {

using Fs = ModFeatureSelection;

// One package version to install before a row's scan. The body is the manifest text the helpers
// build for its features and requirements; an empty body, as for leg, leaves a package with no
// feature of its own, which a requirement on "legacy" must not be able to satisfy.
struct Version {
  std::string id;
  std::string version;
  std::string body;
};

// The parts from which the loop rebuilds a whole message. With detail "q 1.5.0 does not satisfy
// >=2.0.0" and ids p, a, q, x, the expected text is "p/a requires q/x, but q 1.5.0 does not
// satisfy >=2.0.0".
struct Diag {
  std::string detail;  // the text after ", but "
  std::string package_id, feature_id, related_package_id, related_feature_id;
};

// One catalogue with the player's stored selections and all that must come out of it. The implicit
// entries and diagnostics are compared in order, so a row also fixes the order in which switches
// and failures are recorded.
struct EffectiveRow {
  const char* label;
  std::vector<Version> catalogue;
  ModSelections stored;
  std::vector<std::vector<std::string>> implicit;  // {package, feature, by package, by feature}
  std::vector<Diag> diagnostics;
  ModSelections result;
};

// The default "false" matters: with nothing stored, a requirement under the condition mode =
// "true" does not apply, and a row must store the value "true" to make it hold.
std::string bool_mode(const std::string& feature_id) { return bool_option(feature_id, "mode", "false"); }

// Runs every row through effective_selections and checks four outputs together: the returned
// selections, the implicit switches, the diagnostics and the plain error strings. A requirement
// that fails switches nothing on but does not stop the others, as the zz row shows: zz/f is
// reported while q/x is still switched on.
TEST(ModEffectiveSelections, SwitchesAndFailures) {
  // Both features are off by default and x requires y inside the same package. The first row
  // therefore expects x and y on in the result, while the implicit list names only q/x, the switch
  // that crosses from one package to another.
  const std::string q_with_chain = feature("x") + feature("y") + requires_feature("x", "y");
  // The alpha, omega, zulu row depends on id order. When alpha is first looked at, its feature k
  // is still off; zulu/z then switches k on, and only another pass finds that k requires omega/w.
  // Renaming these packages so that the requiring one sorts first would leave that later pass
  // untested.
  const std::vector<EffectiveRow> rows = {
      {"a feature in force switches on what it requires, transitively within the package",
       {{"p", "1.0.0", feature("a", true) + requirement("a", "q", "x")}, {"q", "1.0.0", q_with_chain}},
       {},
       {{"q", "x", "p", "a"}},
       {},
       {{"q", {.features = {{"x", Fs{true, true}}, {"y", Fs{true, true}}}}}}},
      // The switch of q/x makes a second pass; the failure is still reported once.
      {"a package that is not catalogued",
       {{"p", "1.0.0", feature("a", true) + requirement("a", "zz", "f") + requirement("a", "q", "x")},
        {"q", "1.0.0", feature("x")}},
       {},
       {{"q", "x", "p", "a"}},
       {{"package zz is not in this build's mod catalog", "p", "a", "zz", "f"}},
       {{"q", {.features = {{"x", Fs{true, true}}}}}}},
      {"a version that does not satisfy the requirement",
       {{"p", "1.0.0", feature("a", true) + requirement("a", "q", "x", "version = \">=2.0.0\"\n")},
        {"q", "1.5.0", feature("x")}},
       {},
       {},
       {{"q 1.5.0 does not satisfy >=2.0.0", "p", "a", "q", "x"}},
       {}},
      {"the selected version is missing; the stored selection is carried",
       {{"p", "1.0.0", feature("a", true) + requirement("a", "q", "x")}, {"q", "1.0.0", feature("x")}},
       {{"q", {.version = "9.0.0"}}},
       {},
       {{"the selected version of q is not installed", "p", "a", "q", "x"}},
       {{"q", {.version = "9.0.0"}}}},
      {"no such feature, and the legacy feature counts as none",
       {{"p", "1.0.0", feature("a", true) + requirement("a", "q", "nope") + requirement("a", "leg", "legacy")},
        {"q", "1.0.0", feature("x")},
        {"leg", "1.0.0", ""}},
       {},
       {},
       {{"q 1.0.0 has no feature nope", "p", "a", "q", "nope"},
        {"leg 1.0.0 has no feature legacy", "p", "a", "leg", "legacy"}},
       {}},
      {"a feature that is off, or whose conditions do not hold, requires nothing",
       {{"p", "1.0.0",
         feature("a") + feature("c", true) + bool_mode("c") + requirement("a", "q", "x") +
             requirement("c", "q", "x", "when = { mode = \"true\" }\n")},
        {"q", "1.0.0", feature("x")}},
       {},
       {},
       {},
       {}},
      {"conditions that hold",
       {{"p", "1.0.0", feature("c", true) + bool_mode("c") + requirement("c", "q", "x", "when = { mode = \"true\" }\n")},
        {"q", "1.0.0", feature("x")}},
       {{"p", {.features = {{"c", Fs{.values = {{"mode", "true"}}}}}}}},
       {{"q", "x", "p", "c"}},
       {},
       {{"p", {.features = {{"c", Fs{.values = {{"mode", "true"}}}}}}}, {"q", {.features = {{"x", Fs{true, true}}}}}}},
      {"two features requiring the same feature: one switch",
       {{"p", "1.0.0", feature("a", true) + feature("b", true) + requirement("a", "q", "x") + requirement("b", "q", "x")},
        {"q", "1.0.0", feature("x")}},
       {},
       {{"q", "x", "p", "a"}},
       {},
       {{"q", {.features = {{"x", Fs{true, true}}}}}}},
      {"a required feature already on by default",
       {{"p", "1.0.0", feature("a", true) + requirement("a", "q", "x")}, {"q", "1.0.0", feature("x", true)}},
       {},
       {},
       {},
       {}},
      {"a requiring feature switched on later is examined in a later pass",
       {{"alpha", "1.0.0", feature("k") + requirement("k", "omega", "w")},
        {"omega", "1.0.0", feature("w")},
        {"zulu", "1.0.0", feature("z", true) + requirement("z", "alpha", "k")}},
       {},
       {{"alpha", "k", "zulu", "z"}, {"omega", "w", "alpha", "k"}},
       {},
       {{"alpha", {.features = {{"k", Fs{true, true}}}}}, {"omega", {.features = {{"w", Fs{true, true}}}}}}},
      {"a switched-off requiring feature and a dormant selection are carried untouched",
       {{"p", "1.0.0", feature("a", true) + requirement("a", "q", "x")}, {"q", "1.0.0", feature("x")}},
       {{"p", {.features = {{"a", Fs{false, true}}}}}, {"gone", {.enabled = true, .version = "1.0.0"}}},
       {},
       {},
       {{"p", {.features = {{"a", Fs{false, true}}}}}, {"gone", {.enabled = true, .version = "1.0.0"}}}},
  };
  for (const EffectiveRow& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row gets its own mods folder and manager, so packages installed for one row cannot
    // satisfy a requirement in the next.
    ModsRoot mods;
    for (const Version& v : row.catalogue) mods.put_installed(v.id, v.version, v.body);
    mods.scan_clean();
    // Stored selections are assigned straight to the manager after the scan, which lets a row name
    // a version or a package that is not installed, such as q 9.0.0 or "gone".
    mods.manager.selections = row.stored;
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors;
    const ModSelections result = mods.manager.effective_selections(&implicit, &diagnostics, &errors);
    EXPECT_EQ(dump(result), dump(row.result));
    // Working out the selections in force must leave the player's own choices alone: an implicit
    // switch appears in the returned copy and not in the stored selections.
    EXPECT_EQ(dump(mods.manager.selections), dump(row.stored));
    std::vector<std::vector<std::string>> got_implicit;
    for (const auto& f : implicit) {
      got_implicit.push_back({f.package_id, f.feature_id, f.required_by_package_id, f.required_by_feature_id});
    }
    EXPECT_EQ(got_implicit, row.implicit);
    // These two size checks are fatal because the loop below indexes the row's diagnostics and the
    // errors with the same i; going on with unequal sizes would read past the end of one of them.
    ASSERT_EQ(diagnostics.size(), row.diagnostics.size());
    ASSERT_EQ(errors.size(), row.diagnostics.size());
    for (size_t i = 0; i < diagnostics.size(); ++i) {
      const Diag& want = row.diagnostics[i];
      const ModResolution::Diagnostic& d = diagnostics[i];
      const std::string message = want.package_id + "/" + want.feature_id + " requires " + want.related_package_id +
                                  "/" + want.related_feature_id + ", but " + want.detail;
      EXPECT_EQ(d.message, message);
      EXPECT_EQ(errors[i], message);
      // The resource names the required side only, so two features that fail on the same target
      // share it and are told apart by the package and feature ids checked next.
      EXPECT_EQ(d.resource, "requirement:" + want.related_package_id + "/" + want.related_feature_id);
      EXPECT_EQ(std::tie(d.package_id, d.feature_id, d.related_package_id, d.related_feature_id),
                std::tie(want.package_id, want.feature_id, want.related_package_id, want.related_feature_id));
    }
    // Without the record vectors the result is the same.
    EXPECT_EQ(dump(mods.manager.effective_selections()), dump(row.result));
  }
}

// A target that exists can still be unusable: hand/f has a requirement that is itself invalid, so
// p/a must not switch it on. Result and implicit list both stay empty, and the error carries the
// target's own complaint after ", but ". Passing null for the diagnostics also shows that errors
// are filled without them.
TEST(ModEffectiveSelections, ARequiredFeatureWhoseOwnRequirementIsBrokenIsReported) {
  ModsRoot mods;
  mods.put_installed("p", "1.0.0", feature("a", true) + requirement("a", "hand", "f"));
  mods.scan_clean();
  // Added after scan_clean, straight to the manager, because the scan is expected to pass without
  // complaint and this package's requirement is invalid.
  add_broken_requirement_package(mods.manager);
  std::vector<ModResolution::ImplicitFeature> implicit;
  std::vector<std::string> errors;
  const ModSelections result = mods.manager.effective_selections(&implicit, nullptr, &errors);
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(implicit.empty());
  EXPECT_EQ(errors, std::vector<std::string>{"p/a requires hand/f, but f: has an invalid feature requirement"});
}

// base: shipped; act: two versions, the newest on; need: required by user;
// lib: depended on by app at >=2.0.0; idle: nothing on; leg: legacy; act
// 1.1.0 and base 1.1.0 unreadable.
class RemovalFixture {
 public:
  // Builds the packages in the state the removal rows rely on. need/main is off by default and in
  // force only through user/main, while app depends on lib as a package at >=2.0.0, so lib 2.0.0
  // is held and lib 1.0.0 is free. Changing a default here changes the expected message of several
  // rows.
  RemovalFixture() {
    mods.put_bundled("base", "1.0.0", feature("main"));
    mods.put_installed("act", "1.0.0", feature("main", true));
    mods.put_installed("act", "0.9.0", feature("main", true));
    mods.put_installed("need", "1.0.0", feature("main"));
    mods.put_installed("user", "1.0.0", feature("main", true) + requirement("main", "need", "main"));
    mods.put_installed("lib", "2.0.0", feature("main"));
    mods.put_installed("lib", "1.0.0", feature("main"));
    mods.put_installed("app", "1.0.0", feature("main", true), "[[dependency]]\nid = \"lib\"\nversion = \">=2.0.0\"\n");
    mods.put_installed("idle", "1.0.0", feature("main"));
    mods.put_installed("leg", "1.0.0");
    mods.scan_clean();
    // Versions the scan cannot read: one the player installed, one shipped.
    mods.put("installed", "act", "1.1.0", "format_version = 0\n");
    mods.put("bundled", "base", "1.1.0", "format_version = 0\n");
    // Plain scan in place of scan_clean, since two load failures are expected now. The scan still
    // returns true: an unreadable version is recorded in load_failures and does not fail the whole
    // scan.
    EXPECT_TRUE(mods.manager.scan(nullptr));
    EXPECT_EQ(mods.manager.load_failures.size(), 2u);
  }
  ModsRoot mods;
};

// Tries one removal per row and checks both the answer and what is left in memory and on disk. A
// refusal must change nothing; a success must take away just the one version, and may move or
// clear the player's pin to it.
TEST(ModRemoveVersion, ChecksInOrderAndDeletesOnlyWhatNothingNeeds) {
  struct Row {
    const char* label;
    ModSelections stored;
    const char* id;
    const char* version;
    std::string message;  // "" when removed
    // Empty means the stored selections must come through unchanged. That differs from an empty
    // ModSelections, which would ask for every selection to be gone.
    std::optional<ModSelections> after = {};  // the stored selections when they change
  };
  const std::vector<Row> rows = {
      {"the version in force with a feature on", {}, "act", "1.0.0", "cannot remove an active package version"},
      {"an older version", {}, "act", "0.9.0", ""},
      {"the chosen older version", {{"act", {.version = "0.9.0"}}}, "act", "0.9.0",
       "cannot remove an active package version"},
      {"the version in force with every feature off", {{"act", {.features = {{"main", Fs{false, true}}}}}}, "act",
       "1.0.0", ""},
      {"switched on by a requirement", {}, "need", "1.0.0", "cannot remove a version required by user/main"},
      {"the requiring feature off", {{"user", {.features = {{"main", Fs{false, true}}}}}}, "need", "1.0.0", ""},
      {"a dependency the version satisfies", {{"lib", {.version = "1.0.0"}}}, "lib", "2.0.0",
       "cannot remove a version required by app"},
      {"a dependency the version does not satisfy", {}, "lib", "1.0.0", ""},
      {"the dependent package off", {{"app", {.features = {{"main", Fs{false, true}}}}}}, "lib", "2.0.0", ""},
      {"a legacy package switched on", {{"leg", {.enabled = true}}}, "leg", "1.0.0",
       "cannot remove an active package version"},
      {"a legacy package switched off", {}, "leg", "1.0.0", ""},
      {"an unknown version", {}, "idle", "2.0.0", "package version is not installed"},
      {"an unknown package", {}, "nope", "1.0.0", "package version is not installed"},
      {"a shipped version", {}, "base", "1.0.0", "cannot remove a bundled package; it ships with the game"},
      // What could not be read runs nowhere: the player's copy goes, so its
      // archive installs again; a shipped one is the game's.
      {"an installed version that could not be read", {}, "act", "1.1.0", ""},
      {"a shipped version that could not be read", {}, "base", "1.1.0", "package version is not installed"},
      // A pin to a version no longer there would refuse every Play.
      {"the chosen version with every feature off: the choice moves to the version left",
       {{"act", {.version = "1.0.0", .features = {{"main", Fs{false, true}}}}}}, "act", "1.0.0", "",
       ModSelections{{"act", {.version = "0.9.0", .features = {{"main", Fs{false, true}}}}}}},
      {"the last version of a package switched off: its selection kept, pinned to none",
       {{"idle", {.version = "1.0.0", .features = {{"main", Fs{false, true}}}}}}, "idle", "1.0.0", "",
       ModSelections{{"idle", {.features = {{"main", Fs{false, true}}}}}}},
      {"the last version of a package, its selection kept unpinned", {{"idle", {.version = "1.0.0"}}}, "idle",
       "1.0.0", "", ModSelections{{"idle", {}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Built anew for each row because a successful removal deletes folders and changes the
    // manager.
    RemovalFixture fx;
    ModPackageManager& m = fx.mods.manager;
    m.selections = row.stored;
    // A copy, so that the counts before the removal can still be read afterwards; by then the live
    // manager may have no entry for the id at all.
    const ModPackageManager before = m;
    // count comes before at, because the row with package "nope" has no entry and at would throw.
    const bool known = m.packages.count(row.id) && m.packages.at(row.id).count(row.version);
    fs::path folder = known ? m.packages.at(row.id).at(row.version).directory : fs::path();
    // Counts the load failures for this very version. It is 1 for act 1.1.0, whose removal must
    // shorten the list from 2 to 1, and 0 for a version the scan could read, which must leave the
    // list at 2.
    size_t unreadable = 0;
    for (const TrelvanV4::ModLoadFailure& f : m.load_failures) {
      if (f.id != row.id || f.version != row.version) continue;
      folder = f.directory;
      ++unreadable;
    }
    // A marker text, so that the check below can tell that a successful removal does not write to
    // the error string, not even to clear it.
    std::string error = "untouched";
    const bool ok = m.remove_version(row.id, row.version, &error);
    EXPECT_EQ(ok, row.message.empty());
    EXPECT_EQ(error, row.message.empty() ? "untouched" : row.message);
    EXPECT_EQ(dump(m.selections), dump(row.after.value_or(row.stored)));
    if (!ok) {
      // The folder is empty for versions that do not exist, which have nothing on disk to check.
      // For the unreadable shipped version it comes from the load failure, so that row also proves
      // the game's copy is still there.
      if (!folder.empty()) {
        EXPECT_TRUE(fs::exists(folder / "manifest.toml"));
      }
      EXPECT_EQ(m.packages.size(), before.packages.size());
      EXPECT_EQ(m.load_failures.size(), before.load_failures.size());
      continue;
    }
    EXPECT_EQ(m.load_failures.size(), before.load_failures.size() - unreadable);
    EXPECT_FALSE(fs::exists(folder));
    // Counts readable versions only. Removing act 1.1.0 leaves 1.0.0 and 0.9.0, so the id stays;
    // removing idle 1.0.0 takes the only one, so both the map entry and the id folder must go.
    const bool had_others = before.packages.at(row.id).size() > 1;
    EXPECT_EQ(fs::exists(folder.parent_path()), had_others);  // the id folder goes with its last version
    EXPECT_TRUE(fs::exists(m.installed_root()));
    EXPECT_EQ(m.packages.count(row.id), had_others ? 1u : 0u);
    if (had_others) {
      EXPECT_EQ(m.packages.at(row.id).count(row.version), 0u);
    }
    EXPECT_FALSE(fs::exists(m.root / "state.toml"));  // nothing saved
  }
}

}  // namespace
