// Selection queries and edits over a scanned catalogue: one table of edits,
// each with the stored selections before, the result, the message and the
// stored selections after (a refused edit changes nothing), plus the
// queries, shared sources and the requirement helpers on their own.
#include <gtest/gtest.h>

#include <functional>

#include "mods/catalogue_test_support.h"

using namespace catalogue_test;
using TrelvanV4::ModFeatureSelection;
using TrelvanV4::ModPackage;
using TrelvanV4::ModPackageManager;
using TrelvanV4::ModSelection;
using TrelvanV4::ModSelections;

namespace {

using Fs = ModFeatureSelection;

// sty: a requires b with speed 2, b requires a (a cycle), c orders lo <= hi,
// d holds a folder, a file and a shared-source resource. oth shares the
// source. leg is a legacy package in two versions.
class EditFixture {
 public:
  EditFixture() {
    // Both media of sty and img of oth are bound through this fragment to the source name disc, so
    // one stored path can answer for resources in two packages.
    const std::string shared = "input_only = true\nshared_source = \"disc\"\n";
    // Features c and d are on by default, a and b are not. Integer options give lowest, highest
    // and default value: speed runs from 0 to 9 and starts at 1, lo starts at 1 and hi at 5, so lo
    // <= hi holds before anything is stored.
    mods.put_installed("sty", "1.0.0",
                       feature("a") + feature("b") + feature("c", true) + feature("d", true) +
                           int_option("b", "speed", 0, 9, 1) + int_option("c", "lo", 0, 9, 1) +
                           int_option("c", "hi", 0, 9, 5) + requires_feature("a", "b", "speed", "2") +
                           requires_feature("b", "a") + ordered("c", "lo", "hi") + resource("d", "dir", "folder") +
                           resource("d", "file", "file") + resource("d", "media", "file", shared),
                       "prepare = \"prep\"\n");
    mods.put_installed("oth", "1.0.0", feature("main", true) + resource("main", "img", "file", shared),
                       "prepare = \"prep\"\n");
    // The two versions differ in the number alone. A selection without a version takes the newest,
    // 2.0.0, as the query test checks.
    for (const char* v : {"1.0.0", "2.0.0"}) {
      mods.put_installed("leg", v, bool_option("legacy", "fast", "false") + int_option("legacy", "level", 0, 9, 1));
    }
    // An older version whose level range is narrower and whose fast is a choice.
    mods.put_installed("leg", "0.5.0",
                       choice_option("legacy", "fast", {"slow", "quick"}) + int_option("legacy", "level", 2, 5, 3));
    mods.scan_clean();
    // Adds the package hand straight to the scanned manager. Its feature f has a requirement that
    // cannot be met, which the rows on a refused requirement use.
    add_broken_requirement_package(mods.manager);

    files = mods.scratch("files");
    write_file(files / "file.bin", "x");
    fs::create_directories(files / "folder");
    fs::create_directory_symlink(files / "folder", files / "folder-link");
    fs::create_symlink(files / "file.bin", files / "file-link");
    // The byte 0xFF occurs in no valid UTF-8 text. The file exists, so the row that uses it can
    // only be refused for its name.
    write_file(files / "bad\xff.bin", "x");
  }
  std::string path(const std::string& name) const { return (files / name).string(); }

  ModsRoot mods;
  fs::path files;
};

using Edit = std::function<bool(ModPackageManager&, std::string*)>;

// One edit and everything it may touch. Success is not stored apart: an empty message means the
// edit must succeed, any other text that it must fail with exactly that text.
struct EditRow {
  const char* label;
  Edit edit;
  ModSelections before;
  std::string message;  // "" when the edit succeeds
  ModSelections after;
  // Empty unless a row gives it, so each row also checks that its edit bound no shared source it
  // does not name.
  std::map<std::string, fs::path> sources_after = {};
};

void run_edit_rows(const ModPackageManager& base, const std::vector<EditRow>& rows) {
  for (const EditRow& row : rows) {
    SCOPED_TRACE(row.label);
    // A copy per row, so an edit cannot reach the next row; the catalogue comes along and only the
    // selections are replaced.
    ModPackageManager m = base;
    m.selections = row.before;
    // A text that none of the rows expects from an edit: it shows that a successful edit leaves
    // the caller's string alone and does not clear it.
    std::string error = "untouched";
    const bool ok = row.edit(m, &error);
    EXPECT_EQ(ok, row.message.empty());
    EXPECT_EQ(error, row.message.empty() ? "untouched" : row.message);
    EXPECT_EQ(dump(m.selections), dump(row.after));
    EXPECT_EQ(m.shared_sources, row.sources_after);
  }
}

TEST(ModSelectionEdits, PackageLevelEdits) {
  EditFixture fx;
  const ModSelections none;
  // A stored version that is not in the catalogue. Edits that need the package's contents are
  // refused and must keep this entry as it is.
  const ModSelections missing_version = {{"leg", {.version = "9.0.0"}}};
  // The inner lambda copies its captures because it runs later, inside run_edit_rows, when the
  // parameters of the outer one are gone. The pointers stay good since they name string literals.
  auto on = [](const char* id, bool v) {
    return [=](ModPackageManager& m, std::string* e) { return m.set_enabled(id, v, e); };
  };
  auto version = [](const char* id, const char* v) {
    return [=](ModPackageManager& m, std::string* e) { return m.select_version(id, v, e); };
  };
  auto option = [](const char* id, const char* o, const char* v) {
    return [=](ModPackageManager& m, std::string* e) { return m.set_option(id, o, v, e); };
  };
  // Choosing 0.5.0 refits the stored values to its options. Its level runs from 2 to 5: a stored 9
  // becomes 5 and a stored 1 becomes 2. Its fast takes slow or quick, so true has no nearest value
  // and is dropped, while quick stays. Going back to 2.0.0, with 0 to 9, keeps the 5: the earlier
  // 9 is not remembered. Versions and values are matched as text, so 1.0 is not 1.0.0 and 09 is
  // not 9.
  run_edit_rows(fx.mods.manager,
                {
                    {"enable a legacy package", on("leg", true), none, "", {{"leg", {.enabled = true}}}},
                    {"disable keeps the rest", on("leg", false), {{"leg", {.enabled = true, .values = {{"fast", "true"}}}}},
                     "", {{"leg", {.values = {{"fast", "true"}}}}}},
                    {"enable an unknown package", on("nope", true), none, "package is not installed", none},
                    {"enable a missing version", on("leg", true), missing_version, "package/version is not installed",
                     missing_version},
                    {"enable a feature-style package", on("sty", true), none,
                     "feature-style packages must be enabled per feature", none},
                    {"choose a version", version("leg", "1.0.0"), {{"leg", {.enabled = true}}}, "",
                     {{"leg", {.enabled = true, .version = "1.0.0"}}}},
                    {"choose a missing version", version("leg", "3.0.0"), none, "package version is not installed", none},
                    {"choose a narrower version: a value past its range is clamped, one it refuses dropped",
                     version("leg", "0.5.0"), {{"leg", {.values = {{"fast", "true"}, {"level", "9"}}}}}, "",
                     {{"leg", {.version = "0.5.0", .values = {{"level", "5"}}}}}},
                    {"choose a narrower version: a value below its range is raised, one it takes kept",
                     version("leg", "0.5.0"), {{"leg", {.values = {{"fast", "quick"}, {"level", "1"}}}}}, "",
                     {{"leg", {.version = "0.5.0", .values = {{"fast", "quick"}, {"level", "2"}}}}}},
                    {"choose a version back: values it takes stay", version("leg", "2.0.0"),
                     {{"leg", {.version = "0.5.0", .values = {{"level", "5"}}}}}, "",
                     {{"leg", {.version = "2.0.0", .values = {{"level", "5"}}}}}},
                    // A feature in force that the chosen version makes require another gets
                    // it at once, as switching it on would, so the page shows what Play uses.
                    {"choose a version whose feature in force requires another: it comes on with its value",
                     version("sty", "1.0.0"), {{"sty", {.features = {{"a", Fs{true, true}}}}}}, "",
                     {{"sty", {.version = "1.0.0",
                               .features = {{"a", Fs{true, true}}, {"b", Fs{true, true, {{"speed", "2"}}}}}}}}},
                    {"choose a version whose requirement cannot be met: chosen, the rest left for the resolver",
                     version("hand", "1.0.0"), {{"hand", {.features = {{"f", Fs{true, true}}}}}}, "",
                     {{"hand", {.version = "1.0.0", .features = {{"f", Fs{true, true}}}}}}},
                    {"choose a version by another spelling", version("leg", "1.0"), none,
                     "package version is not installed", none},
                    {"choose a version of an unknown package", version("nope", "1.0.0"), none,
                     "package version is not installed", none},
                    {"set the last accepted value", option("leg", "level", "9"), none, "",
                     {{"leg", {.values = {{"level", "9"}}}}}},
                    {"set the first refused value", option("leg", "level", "10"), none, "invalid option value", none},
                    {"set a non-canonical value", option("leg", "level", "09"), none, "invalid option value", none},
                    {"set a boolean", option("leg", "fast", "true"), none, "", {{"leg", {.values = {{"fast", "true"}}}}}},
                    {"set an unknown option", option("leg", "slow", "true"), none, "unknown package option", none},
                    {"set an option of a missing version", option("leg", "fast", "true"), missing_version,
                     "package/version is not installed", missing_version},
                    {"set an option of a feature-style package", option("sty", "speed", "2"), none,
                     "feature-style package options must name a feature", none},
                });
}

TEST(ModSelectionEdits, FeatureEdits) {
  EditFixture fx;
  const ModSelections none;
  auto feat = [](const char* id, const char* f, bool v) {
    return [=](ModPackageManager& m, std::string* e) { return m.set_feature_enabled(id, f, v, e); };
  };
  auto fopt = [](const char* id, const char* f, const char* o, const char* v) {
    return [=](ModPackageManager& m, std::string* e) { return m.set_feature_option(id, f, o, v, e); };
  };
  // Fs{true, true} is enabled and set explicitly. b carries speed 2 although the edit switches on
  // only a, because a's requirement names the value too.
  const ModSelections a_and_b = {
      {"sty", {.features = {{"a", Fs{true, true}}, {"b", Fs{true, true, {{"speed", "2"}}}}}}}};
  // hi is not stored and counts with its default of 5, so lo may go up to 5: 3 and 5 pass, 6 and 7
  // do not.
  const ModSelections lo_three = {{"sty", {.features = {{"c", Fs{.values = {{"lo", "3"}}}}}}}};
  // Refusals leave different traces. An unknown name or a value out of range leaves the selections
  // alone, while a failed requirement or order check puts the feature selections back but keeps
  // the package entry the edit created, hence {"sty", {}}. Switching off by cascade works in
  // passes: speed 3 turns off a, which needs 2, then b, which needs a; the new speed stays stored.
  // Features switched off keep the explicit mark, which tells them from features that follow their
  // default.
  run_edit_rows(fx.mods.manager,
                {
                    {"switch on a: b follows with speed 2, the cycle back to a ends", feat("sty", "a", true), none, "",
                     a_and_b},
                    {"switch off b: a, which requires it, goes off", feat("sty", "b", false), a_and_b, "",
                     {{"sty", {.features = {{"a", Fs{false, true}}, {"b", Fs{false, true, {{"speed", "2"}}}}}}}}},
                    {"switch off a default-on feature", feat("sty", "c", false), none, "",
                     {{"sty", {.features = {{"c", Fs{false, true}}}}}}},
                    {"the legacy feature", feat("leg", "legacy", true), none, "unknown package feature", none},
                    {"an unknown feature", feat("sty", "z", true), none, "unknown package feature", none},
                    {"a package not installed", feat("nope", "a", true), none, "unknown package feature", none},
                    {"an invalid requirement keeps the empty selection", feat("hand", "f", true), none,
                     "f: has an invalid feature requirement", {{"hand", {}}}},
                    {"order broken: the old value stays", fopt("sty", "c", "lo", "7"), lo_three,
                     "sty/c: lo label must be less than or equal to hi label", lo_three},
                    {"order broken with nothing stored keeps the empty selection", fopt("sty", "c", "lo", "6"), none,
                     "sty/c: lo label must be less than or equal to hi label", {{"sty", {}}}},
                    // A broken order already stored (a hand-edited state) refuses an edit
                    // of another feature and names the feature whose constraint failed.
                    {"the message names the failing constraint's feature", feat("sty", "a", true),
                     {{"sty", {.features = {{"c", Fs{.values = {{"lo", "7"}}}}}}}},
                     "sty/c: lo label must be less than or equal to hi label",
                     {{"sty", {.features = {{"c", Fs{.values = {{"lo", "7"}}}}}}}}},
                    {"order kept at the edge", fopt("sty", "c", "lo", "5"), none, "",
                     {{"sty", {.features = {{"c", Fs{.values = {{"lo", "5"}}}}}}}}},
                    // a needs speed 2 and goes off; b needs a and follows in the next pass.
                    {"a required value changed: the requiring feature goes off", fopt("sty", "b", "speed", "3"), a_and_b,
                     "", {{"sty", {.features = {{"a", Fs{false, true}}, {"b", Fs{false, true, {{"speed", "3"}}}}}}}}},
                    {"an option past its range", fopt("sty", "b", "speed", "10"), none, "invalid feature option value",
                     none},
                    {"an unknown option", fopt("sty", "b", "pace", "1"), none, "unknown feature option", none},
                    {"an option of another feature", fopt("sty", "a", "speed", "1"), none, "unknown feature option",
                     none},
                    {"an option of the legacy feature", fopt("leg", "legacy", "level", "1"), none,
                     "unknown feature option", none},
                });
}

TEST(ModSelectionEdits, ResourcePaths) {
  EditFixture fx;
  const ModSelections none;
  // The inner lambda owns a copy of the path, so the stored edit does not depend on the string it
  // was made from.
  auto res = [&](const char* id, const char* f, const char* r, const std::string& p) {
    return [=](ModPackageManager& m, std::string* e) { return m.set_feature_resource_path(id, f, r, p, e); };
  };
  auto stored = [](const char* r, const std::string& p) {
    return ModSelections{{"sty", {.features = {{"d", Fs{.resources = {{r, p}}}}}}}};
  };
  const std::string file = fx.path("file.bin");
  const std::string folder = fx.path("folder");
  // The kind is checked behind a link, but the link's own path is stored, not its target. media
  // belongs to a shared source, so its path goes to shared_sources under disc and sty gets no
  // entry at all.
  run_edit_rows(fx.mods.manager,
                {
                    {"a folder", res("sty", "d", "dir", folder), none, "", stored("dir", folder)},
                    {"a link to a folder", res("sty", "d", "dir", fx.path("folder-link")), none, "",
                     stored("dir", fx.path("folder-link"))},
                    {"a regular file for a folder", res("sty", "d", "dir", file), none,
                     "selected resource path is not a directory", none},
                    {"a missing folder", res("sty", "d", "dir", fx.path("gone")), none,
                     "selected resource path is not a directory", none},
                    {"a file", res("sty", "d", "file", file), none, "", stored("file", file)},
                    {"a link to a file", res("sty", "d", "file", fx.path("file-link")), none, "",
                     stored("file", fx.path("file-link"))},
                    {"a folder for a file", res("sty", "d", "file", folder), none, "selected resource path is not a file",
                     none},
                    {"a missing file", res("sty", "d", "file", fx.path("gone")), none,
                     "selected resource path is not a file", none},
                    {"an empty path", res("sty", "d", "file", ""), none, "resource path is empty", none},
                    {"a path that is not UTF-8", res("sty", "d", "file", fx.path("bad\xff.bin")), none,
                     "selected resource path is not valid UTF-8", none},
                    {"an unknown resource", res("sty", "d", "nope", file), none, "unknown feature resource", none},
                    {"a resource of another feature", res("sty", "c", "file", file), none, "unknown feature resource",
                     none},
                    {"a package not installed", res("nope", "d", "file", file), none, "unknown feature resource", none},
                    {"a shared source: bound, the feature selection untouched", res("sty", "d", "media", file), none,
                     "", none, {{"disc", fs::path(file)}}},
                });
}

// Answers come from three places in turn: the binding of the source, then a path stored under a
// resource of the same source, then the empty string.
TEST(ModSelectionEdits, ASharedSourceIsSeenByEveryBoundResource) {
  EditFixture fx;
  ModPackageManager& m = fx.mods.manager;
  const std::string first = fx.path("file.bin");
  const std::string second = fx.path("file-link");
  EXPECT_EQ(m.feature_resource_path("sty", "d", "media"), "");
  // Before any binding: a path stored under a resource of the same source by
  // a package with a stored selection serves them all.
  m.selections["oth"].features["main"].resources["img"] = first;
  EXPECT_EQ(m.feature_resource_path("oth", "main", "img"), first);
  // sty has nothing stored for media; it gets the path stored under oth's img, since both name the
  // source disc.
  EXPECT_EQ(m.feature_resource_path("sty", "d", "media"), first);
  // A binding comes first, for every resource bound to the source.
  ASSERT_TRUE(m.set_feature_resource_path("sty", "d", "media", second, nullptr));
  EXPECT_EQ(m.feature_resource_path("sty", "d", "media"), second);
  EXPECT_EQ(m.feature_resource_path("oth", "main", "img"), second);
  // Binding covers the stored path without overwriting it.
  EXPECT_EQ(m.selections.at("oth").features.at("main").resources.at("img"), first);
  // Plain resources read the feature selection only.
  ASSERT_TRUE(m.set_feature_resource_path("sty", "d", "file", first, nullptr));
  EXPECT_EQ(m.feature_resource_path("sty", "d", "file"), first);
  // A resource with nothing chosen, an unknown feature and an unknown package all give an empty
  // string, not an error.
  EXPECT_EQ(m.feature_resource_path("sty", "d", "dir"), "");
  EXPECT_EQ(m.feature_resource_path("sty", "z", "file"), "");
  EXPECT_EQ(m.feature_resource_path("nope", "d", "file"), "");
}

TEST(ModSelectionQueries, WhatTheStoredSelectionsPutInForce) {
  EditFixture fx;
  ModPackageManager& m = fx.mods.manager;
  m.selections["leg"] = {.enabled = true, .values = {{"level", "4"}}};
  // Setting only values leaves enabled and the explicit mark false. Without the mark the default
  // decides, so c counts as on in the table below.
  m.selections["sty"].features["c"] = Fs{.values = {{"hi", "7"}}};
  // Written straight into the selections, past set_feature_enabled, so b is not switched on with
  // a: the queries report what is stored and apply no requirements.
  m.selections["sty"].features["a"] = Fs{true, true};
  m.selections["sty"].features["legacy"] = Fs{true, true};  // hand-edited: ignored
  ASSERT_NE(m.selected_package("leg"), nullptr);
  EXPECT_EQ(m.selected_package("leg")->version, "2.0.0");
  EXPECT_EQ(m.selected_package("oth")->version, "1.0.0");  // no stored selection
  EXPECT_EQ(m.selected_package("nope"), nullptr);
  ASSERT_NE(m.selected_feature("leg", "legacy"), nullptr);
  EXPECT_TRUE(m.selected_feature("leg", "legacy")->legacy);
  EXPECT_EQ(m.selected_feature("sty", "z"), nullptr);
  // The stored legacy entry of sty is not enough, as sty has no such feature; in leg, which has
  // it, the package's own enabled flag decides.
  const struct {
    const char* id;
    const char* feature;
    bool on;
  } enabled[] = {{"leg", "legacy", true}, {"sty", "a", true},   {"sty", "b", false}, {"sty", "c", true},
                 {"sty", "z", false},     {"oth", "main", true}, {"nope", "a", false}, {"sty", "legacy", false}};
  for (const auto& row : enabled) EXPECT_EQ(m.feature_enabled(row.id, row.feature), row.on) << row.id << row.feature;
  EXPECT_EQ(m.feature_option_value("leg", "legacy", "level"), "4");
  EXPECT_EQ(m.feature_option_value("leg", "legacy", "fast"), "false");
  EXPECT_EQ(m.feature_option_value("sty", "c", "hi"), "7");
  EXPECT_EQ(m.feature_option_value("sty", "c", "lo"), "1");
  EXPECT_EQ(m.feature_option_value("sty", "c", "none"), "");
  // With a version that is not installed there is no package to read, so the value is empty and
  // the feature off even though enabled is still stored.
  m.selections["leg"].version = "5.0.0";
  EXPECT_EQ(m.feature_option_value("leg", "legacy", "level"), "");
  EXPECT_FALSE(m.feature_enabled("leg", "legacy"));
}

TEST(ModSelectionQueries, DormantSelectionsAreListedAndKept) {
  EditFixture fx;
  ModPackageManager& m = fx.mods.manager;
  m.selections["zeta"].enabled = true;
  m.selections["alpha"].version = "1.0.0";
  m.selections["leg"].version = "9.0.0";  // catalogued, version missing: not dormant
  // A catalogue entry with no versions in it: its selection is dormant, as for a package that is
  // not there.
  m.packages["empty"];
  m.selections["empty"];
  // The names come back in alphabetical order, not in the order in which they were added.
  EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"alpha", "empty", "zeta"}));
  // leg is counted here too; listing dormant entries removes none.
  EXPECT_EQ(m.selections.size(), 4u);
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  // No scan is asked for on this manager, and loading must keep the entries of packages it cannot
  // find.
  ModPackageManager loaded(m.root);
  ASSERT_TRUE(loaded.load_state(&error)) << error;
  EXPECT_EQ(loaded.selections.count("zeta"), 1u);
  EXPECT_EQ(loaded.selections.at("alpha").version, "1.0.0");
}

TEST(ModSelectionRequirements, HelpersOnAHandBuiltPackage) {
  ModPackage p;
  p.features = {{.id = "a"}, {.id = "b"}, {.id = "c"}, {.id = "legacy", .legacy = true}};
  using TrelvanV4::MOD_CONSTRAINT_REQUIRES_FEATURE;
  // a needs b, b needs c and c needs legacy, which a requirement may not name.
  p.constraints = {{.feature = "a", .kind = MOD_CONSTRAINT_REQUIRES_FEATURE, .requires_feature = "b"},
                   {.feature = "b", .kind = MOD_CONSTRAINT_REQUIRES_FEATURE, .requires_feature = "c"},
                   {.feature = "c", .kind = MOD_CONSTRAINT_REQUIRES_FEATURE, .requires_feature = "legacy"}};
  ModSelection s;
  // Guards the walk through the requirements against going round a cycle. It must be empty again
  // after success and after failure, so one set can serve both calls.
  std::set<std::string> visited;
  std::string error;
  // The chain reaches c, whose requirement names the legacy feature.
  EXPECT_FALSE(TrelvanV4::apply_feature_requirements(p, s, "a", visited, &error));
  EXPECT_EQ(error, "c: has an invalid feature requirement");
  EXPECT_TRUE(visited.empty());
  // Drops c's requirement on legacy, the last in the list, so that the chain ends at c.
  p.constraints.pop_back();
  s = {};
  ASSERT_TRUE(TrelvanV4::apply_feature_requirements(p, s, "a", visited, &error));
  EXPECT_TRUE(visited.empty());
  // a itself is not in the dump: the helper switches on what a feature requires, and a's own entry
  // is up to the caller.
  EXPECT_EQ(dump({{"p", s}}), "p enabled=0 version=\n  feature b enabled=1 explicit=1\n  feature c enabled=1 explicit=1\n");
  // c off: b, then a, go off in later passes.
  s.features["a"] = Fs{true, true};
  s.features["c"] = Fs{false, true};
  TrelvanV4::cascade_unsatisfied_feature_requirements(p, s);
  EXPECT_FALSE(s.features.at("a").enabled);
  EXPECT_FALSE(s.features.at("b").enabled);
  EXPECT_TRUE(s.features.at("a").enabled_explicit);

  // Both resources are called r, so a lookup must match the feature as well as the name.
  p.resources = {{.feature = "a", .id = "r"}, {.feature = "b", .id = "r"}};
  EXPECT_EQ(TrelvanV4::find_resource(p.resources, "b", "r"), &p.resources[1]);
  EXPECT_EQ(TrelvanV4::find_resource(p.resources, "c", "r"), nullptr);
  s.features["b"].resources["r"] = "/b";
  s.features["legacy"].resources["r"] = "/l";
  EXPECT_EQ(TrelvanV4::effective_resource_path(p, s, "b", "r"), "/b");
  // a has a resource r but no path stored for it; b's path under the same name must not leak in.
  EXPECT_EQ(TrelvanV4::effective_resource_path(p, s, "a", "r"), "");
  // A path is stored for legacy, but the package declares no resource r for it, so the stored text
  // alone gives nothing.
  EXPECT_EQ(TrelvanV4::effective_resource_path(p, s, "legacy", "r"), "");
  EXPECT_EQ(TrelvanV4::effective_resource_path(p, s, "z", "r"), "");
}

}  // namespace
