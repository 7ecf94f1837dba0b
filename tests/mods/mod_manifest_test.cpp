// The manifest reader's package keys and descriptive sections: one table per
// section, each row a small manifest and the one message it must give, in the
// reader's order. The valid fixtures are also parsed with Python's tomllib.
#include <gtest/gtest.h>

#include "mods/manifest_test_support.h"
#include "mods/mod_package_manager.h"

using namespace manifest_test;
using TrelvanV4::ModPackage;

namespace {

// Builds a manifest without a [[feature]] table, which the reader turns into one feature called
// "legacy". The keys go through head() and so stand before kTarget: in TOML a bare key written
// after a table header belongs to that table, so a package key put into sections would land in the
// wrong place. The text is not checked here, which lets rows pass format 0 or a broken link.
std::string legacy(int fv, const std::string& keys = "", const std::string& sections = "") {
  return head(fv, keys) + kTarget + sections;
}
// The same layout with kFeature ahead of sections, for packages that declare their features.
// Choosing between the two builders is part of a row's meaning: an option of the undeclared
// feature "other" is refused with styled() but loads with legacy(), where the named feature is
// ignored.
std::string styled(int fv, const std::string& keys = "", const std::string& sections = "") {
  return head(fv, keys) + kTarget + kFeature + sections;
}

std::string int_option(const std::string& id, int64_t min, int64_t max, int64_t step, int64_t def,
                       const std::string& feature = "main") {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
         "\nstep = " + std::to_string(step) + "\ndefault = " + std::to_string(def) + "\n";
}
// Puts extra directly after the type line, so its keys join this [[option]] table. Lines passed in
// extra need their own newline at the end, because the next table header may follow at once.
std::string bool_option(const std::string& id, const std::string& extra = "", const std::string& feature = "main") {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"boolean\"\n" + extra;
}

const std::string kSha = std::string(64, 'a');

// Rows that break two rules at once pin the reading order, since the message must be that of the
// rule read first. A bad source_url beats format 0, format 10 beats the upper-case id "Demo", and
// the id ".demo" beats both version "1.0" and the empty name. Moving a check in the reader can
// therefore fail a row here even when the rules still work one by one.
TEST(ModManifestPackageKeys, EachRuleGivesItsMessageInReadingOrder) {
  // Limits are tested from both sides: formats 0 and 10 fall just outside the accepted 1 to 9, and
  // prepare is refused at 8 and taken at 9. The row with prepare = 5 loads at format 1 because a
  // value that is not text counts as absent, so the gate is not reached. An empty expected message
  // means the manifest must load.
  run_rows({
      {"format 1, legacy, minimal", legacy(1), ""},
      {"format 9", legacy(9), ""},
      {"format 0", legacy(0), "unsupported format_version"},
      {"format 10", legacy(10), "unsupported format_version"},
      {"bad link before format 10",
       legacy(10, "[[author_link]]\nname = \"Site\"\nurl = \"ftp://x\"\n"), "author link URL must use http or https"},
      {"link with empty name", legacy(1, "[[author_link]]\nname = \"\"\nurl = \"https://x\"\n"),
       "empty or duplicate author link name"},
      {"duplicate link name",
       legacy(1, "[[author_link]]\nname = \"A\"\nurl = \"https://x\"\n[[author_link]]\nname = \"A\"\nurl = "
                 "\"https://y\"\n"),
       "empty or duplicate author link name"},
      {"two links", legacy(1, "[[author_link]]\nname = \"A\"\nurl = \"https://x\"\n[[author_link]]\nname = "
                              "\"B\"\nurl = \"http://y\"\n"),
       ""},
      {"source url before format", legacy(0, "source_url = \"ftp://x\"\n"), "source URL must use http or https"},
      {"format before id", "format_version = 10\nid = \"Demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + kTarget,
       "unsupported format_version"},
      {"id upper case", "format_version = 1\nid = \"Demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + kTarget,
       "invalid package id"},
      {"id before version", "format_version = 1\nid = \".demo\"\nversion = \"1.0\"\nname = \"\"\n" + kTarget,
       "invalid package id"},
      {"version 1.0", "format_version = 1\nid = \"demo\"\nversion = \"1.0\"\nname = \"Demo\"\n" + kTarget,
       "invalid semantic version"},
      {"version 1.0.0-", "format_version = 1\nid = \"demo\"\nversion = \"1.0.0-\"\nname = \"Demo\"\n" + kTarget,
       "invalid semantic version"},
      {"version 1.0.0.", "format_version = 1\nid = \"demo\"\nversion = \"1.0.0.\"\nname = \"Demo\"\n" + kTarget,
       "invalid semantic version"},
      {"empty name", "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"\"\n" + kTarget,
       "package name is empty"},
      {"resolver builtin: alone", legacy(1, "resolver = \"builtin:\"\n"), ""},
      {"resolver builtin", legacy(1, "resolver = \"builtin\"\n"), "resolver must be declarative or builtin:<id>"},
      {"save compatibility", legacy(1, "save_compatibility = \"private\"\n"),
       "save_compatibility must be shared or isolated"},
      {"save compatibility isolated", legacy(1, "save_compatibility = \"isolated\"\n"), ""},
      {"channel", legacy(1, "channel = \"beta\"\n"), "channel must be stable, experimental or developer"},
      {"prepare at 8", legacy(8, "prepare = \"prep\"\n"),
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare at 9", legacy(9, "prepare = \"prep\"\n"), ""},
      {"prepare invalid id", legacy(9, "prepare = \"Prep\"\n"),
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare of another type is lenient", legacy(1, "prepare = 5\n"), ""},
      {"no target", head(1), "package has no [[target]] entries"},
      {"empty target array", head(1, "target = []\n"), "package has no [[target]] entries"},
      {"target game_id empty", head(1) + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
      {"dependency id", legacy(1, "", "[[dependency]]\nid = \"Other\"\n"), "invalid dependency id"},
      {"dependency ok", legacy(1, "", "[[dependency]]\nid = \"other\"\nversion = \">=1.0.0\"\n"), ""},
      // A range is checked where it is read, never first at Play.
      {"dependency range with two parts", legacy(1, "", "[[dependency]]\nid = \"other\"\nversion = \">=1.9\"\n"),
       "dependency version \">=1.9\" is not a version range: write the whole version, major.minor.patch "
       "(>=1.9.0)"},
      {"dependency range with one part", legacy(1, "", "[[dependency]]\nid = \"other\"\nversion = \"^2\"\n"),
       "dependency version \"^2\" is not a version range: write the whole version, major.minor.patch (^2.0.0)"},
      {"dependency range with a blank", legacy(1, "", "[[dependency]]\nid = \"other\"\nversion = \"< 2.0.0\"\n"),
       "dependency version \"< 2.0.0\" is not a version range: no spaces are allowed"},
      {"dependency range of another form", legacy(1, "", "[[dependency]]\nid = \"other\"\nversion = \"~1.0.0\"\n"),
       "dependency version \"~1.0.0\" is not a version range: use *, or a version major.minor.patch[-prerelease] "
       "after >=, <=, <, >, ^ or none"},
      {"dependency range any", legacy(1, "", "[[dependency]]\nid = \"other\"\nversion = \"*\"\n"), ""},
      {"dependency exact prerelease", legacy(1, "", "[[dependency]]\nid = \"other\"\nversion = \"1.0.0-rc.10\"\n"), ""},
      {"conflict id", legacy(1, "conflicts = [\"other\", \"Bad\"]\n"), "invalid conflict id"},
  });
}

TEST(ModManifestPackageKeys, RecordsDefaultsAndTheProjectPageLabel) {
  test_support::TempDir dir;
  ReadOutcome r = read_text(dir.path(), "a", legacy(1, "source_url = \"https://example.org\"\n"));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.package.source_name, "Project page");
  EXPECT_EQ(r.package.resolver, "declarative");
  EXPECT_EQ(r.package.save_compatibility, "shared");
  EXPECT_EQ(r.package.directory, dir.path() / "a");
  EXPECT_EQ(r.package.format_version, 1);
  // This count must be fatal, since features[0] is read next and indexing an empty vector is
  // undefined. The manifest has no [[feature]], so the single entry is one the reader made itself,
  // with the legacy flag set and its display name taken from the package.
  ASSERT_EQ(r.package.features.size(), 1u);
  EXPECT_EQ(r.package.features[0].id, "legacy");
  EXPECT_TRUE(r.package.features[0].legacy);
  EXPECT_EQ(r.package.features[0].name, "Demo");

  // A written source_name replaces the "Project page" label. The channel is given at package level
  // and must reach the reader-made feature too, because a legacy manifest has no feature table in
  // which to repeat it.
  r = read_text(dir.path(), "b", legacy(1, "source_name = \"Home\"\nsource_url = \"http://x\"\nchannel = \"developer\"\n"));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.package.source_name, "Home");
  EXPECT_EQ(r.package.channel, TrelvanV4::MOD_CHANNEL_DEVELOPER);
  EXPECT_EQ(r.package.features[0].channel, TrelvanV4::MOD_CHANNEL_DEVELOPER);
}

// These faults come from reading the TOML: a missing required key, a value of the wrong kind or
// broken syntax. The wording varies with the fault, so kTomlError is compared through
// message_matches and not as an exact text. A number as author is an error, while prepare = 5 in
// the table above is let through; the strict and the lenient way of reading must stay apart.
TEST(ModManifestPackageKeys, TomlReaderErrorsCarryThePathPrefix) {
  run_rows({
      {"missing id", "format_version = 1\nversion = \"1.0.0\"\nname = \"Demo\"\n" + kTarget, kTomlError},
      {"format_version as text",
       "format_version = \"1\"\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" + kTarget, kTomlError},
      {"target not an array", head(1, "target = \"x\"\n"), kTomlError},
      {"target entry not a table", head(1, "target = [1]\n"), kTomlError},
      {"strict author of another type", legacy(1, "author = 3\n"), kTomlError},
      {"conflicts of another type", legacy(1, "conflicts = \"x\"\n"), kTomlError},
  });
  test_support::TempDir dir;
  // A syntax error, for Python's parser as well, and a missing file.
  const ReadOutcome syntax = read_text(dir.path(), "s", "format_version = = 1\n");
  EXPECT_FALSE(syntax.ok);
  EXPECT_TRUE(message_matches(syntax.message, kTomlError)) << syntax.message;
  const fs::path file = dir.path() / "s" / "manifest.toml";
  // Python's tomllib must also answer "bad" for this file, which shows that the fixture breaks
  // TOML itself and is not merely refused by one parser. The expected text is one line with the
  // verdict and the path.
  EXPECT_EQ(config_test::tomllib_verdicts(dir.path(), {file}), "bad " + file.string() + "\n");
  const ReadOutcome missing = read_manifest_at(dir.path() / "none" / "manifest.toml");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(message_matches(missing.message, kTomlError)) << missing.message;
}

// The library never sees a manifest the checked reader refuses: each of
// these crashed it or took a minute before.
TEST(ModManifestPackageKeys, HostileTextIsRefusedBeforeTheTomlLibrary) {
  // The limit comes from the reader's own constant, so both boundary rows follow it if it changes.
  // A manifest of exactly cap bytes must load; one byte more is refused with a message that gives
  // the actual size and the cap.
  const size_t cap = TrelvanV4::kModManifestMaxBytes;
  std::vector<Row> rows = {
      {"at the size cap", manifest_of_size(cap), ""},
      {"one byte past the size cap", manifest_of_size(cap + 1),
       std::to_string(cap + 1) + " bytes, larger than the " + std::to_string(cap) + " bytes any such file needs"},
  };
  for (const HostileManifest& h : hostile_manifests()) rows.push_back({h.label, h.text, h.reason});
  run_rows(rows);
}

// The library quotes the line of what it refuses; the refusal keeps a
// short piece of a 200 KB line, whether the text breaks TOML, a value has
// the wrong kind or a key is missing.
TEST(ModManifestPackageKeys, LibraryMessagesOnLongLinesAreShort) {
  // At 200000 characters this is almost a hundred times the 2048-byte bound checked below, so a
  // message that quotes the whole line cannot pass.
  const std::string long_text(200000, 'n');
  // The long text stands on the line that has the fault. The third row writes target as an inline
  // array, which keeps note and the entry without game_id on one line; it leaves out kTarget
  // because defining target twice would be a syntax error instead.
  const std::pair<const char*, std::string> rows[] = {
      {"broken TOML", head(1) + kTarget + "x = '" + long_text + "' ?\n"},
      {"a name of the wrong kind", "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = ['" + long_text +
                                       "']\n" + kTarget},
      {"a target without its game", head(1) + "target = [{ note = '" + long_text + "' }]\n"},
  };
  for (const auto& [label, text] : rows) {
    SCOPED_TRACE(label);
    test_support::TempDir dir;
    const ReadOutcome got = read_text(dir.path(), "long", text);
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(message_matches(got.message, kTomlError)) << got.message.substr(0, 300);
    EXPECT_GT(got.message.size(), 20u);
    EXPECT_LT(got.message.size(), 2048u);
  }
}

// An empty feature array is not the same as none: feature = [] is refused, while a manifest that
// does not mention feature becomes a legacy package. The empty array stands before kTarget, since
// after that header it would be a key of the target.
TEST(ModManifestFeatures, EachRuleGivesItsMessage) {
  // The channel gate is read before the id. The row with id "Main" and a channel at format 5
  // breaks both rules and must name format 6, not the id.
  run_rows({
      {"empty feature array", head(1) + "feature = []\n" + kTarget, "package has no [[feature]] entries"},
      {"feature id invalid", legacy(1, "", "[[feature]]\nid = \"Main\"\nname = \"M\"\n"),
       "invalid or duplicate feature id"},
      {"feature id duplicate", styled(1, "", kFeature), "invalid or duplicate feature id"},
      {"feature name empty", legacy(1, "", "[[feature]]\nid = \"main\"\nname = \"\"\n"), "feature name is empty"},
      {"channel at 5", legacy(5, "", "[[feature]]\nid = \"main\"\nname = \"M\"\nchannel = \"stable\"\n"),
       "per-feature channel requires format_version 6"},
      {"channel at 6", legacy(6, "", "[[feature]]\nid = \"main\"\nname = \"M\"\nchannel = \"experimental\"\n"), ""},
      {"channel unknown at 6", legacy(6, "", "[[feature]]\nid = \"main\"\nname = \"M\"\nchannel = \"beta\"\n"),
       "channel must be stable, experimental or developer"},
      {"channel gate before the id", legacy(5, "", "[[feature]]\nid = \"Main\"\nname = \"M\"\nchannel = \"x\"\n"),
       "per-feature channel requires format_version 6"},
      {"lenient flags of another type", legacy(1, "", "[[feature]]\nid = \"main\"\nname = \"M\"\nhidden = \"yes\"\n"), ""},
  });
}

// An integer default must lie within the bounds and on a step counted from min. With 0..10 and
// step 3 the allowed values are 0, 3, 6 and 9, so 9 loads and 10 is refused although it equals
// max. In the full int64 row, default minus min is 2^64 - 1, which does not fit a signed 64-bit
// value; the step check must cope with that distance without signed overflow.
TEST(ModManifestOptions, EachRuleGivesItsMessage) {
  // disabled_by can name an option written further down, so it has to be resolved after the option
  // list is read. Its target must be a boolean of the same feature, and an option cannot name
  // itself. A choice default is compared with the declared values, so an empty choice list leaves
  // no default that could pass.
  run_rows({
      {"unknown feature", styled(1, "", bool_option("b", "", "other")), "option references unknown feature"},
      {"legacy options naming another feature", legacy(1, "", bool_option("b", "", "other")), ""},
      {"invalid id", styled(1, "", bool_option("B")), "invalid or duplicate option id"},
      {"duplicate id", styled(1, "", bool_option("b") + bool_option("b")), "invalid or duplicate option id"},
      {"unknown type", styled(1, "", "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"float\"\n"),
       "unknown option type"},
      {"feature before type", styled(1, "", "[[option]]\nfeature = \"nope\"\nid = \"x\"\nlabel = \"X\"\ntype = \"f\"\n"),
       "option references unknown feature"},
      {"boolean default yes", styled(1, "", bool_option("b", "default = \"yes\"\n")),
       "boolean default must be true or false"},
      {"boolean default TOML true", styled(1, "", bool_option("b", "default = true\n")), ""},
      {"boolean default text true", styled(1, "", bool_option("b", "default = \"true\"\n")), ""},
      {"choice default undeclared",
       styled(1, "", "[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = "
                     "\"z\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"),
       "choice default is not declared"},
      {"choice with empty list",
       styled(1, "", "[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = "
                     "\"a\"\nchoice = []\n"),
       "choice default is not declared"},
      {"choice declared",
       styled(1, "", "[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = "
                     "\"b\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = "
                     "\"b\"\nlabel = \"B\"\n"),
       ""},
      {"integer 0..10 step 3 default 9", styled(1, "", int_option("n", 0, 10, 3, 9)), ""},
      {"integer 0..10 step 3 default 10", styled(1, "", int_option("n", 0, 10, 3, 10)),
       "invalid integer bounds/default"},
      {"integer step 0", styled(1, "", int_option("n", 0, 10, 0, 0)), "invalid integer bounds/default"},
      {"integer min above max", styled(1, "", int_option("n", 5, 4, 1, 5)), "invalid integer bounds/default"},
      {"integer default below min", styled(1, "", int_option("n", 0, 4, 1, -1)), "invalid integer bounds/default"},
      {"integer over the whole int64 range",
       styled(1, "", int_option("n", INT64_MIN, INT64_MAX, 1, INT64_MAX)), ""},
      {"disabled_by itself", styled(1, "", bool_option("b", "disabled_by = \"b\"\n")),
       "option disabled_by references itself"},
      {"disabled_by an integer option",
       styled(1, "", int_option("n", 0, 1, 1, 0) + bool_option("b", "disabled_by = \"n\"\n")),
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by another feature's boolean",
       styled(1, "", "[[feature]]\nid = \"other\"\nname = \"O\"\n" + bool_option("x", "", "other") +
                         bool_option("b", "disabled_by = \"x\"\n")),
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by a later boolean", styled(1, "", bool_option("b", "disabled_by = \"c\"\n") + bool_option("c")), ""},
  });
}

TEST(ModManifestOptions, RecordsTypesAndDefaults) {
  test_support::TempDir dir;
  const ReadOutcome r = read_text(dir.path(), "a",
                                  legacy(1, "", bool_option("b", "default = true\n", "other") +
                                                    int_option("n", -4, 8, 4, 4)));
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.package.options.size(), 2u);
  // The option was written with feature "other"; in a legacy manifest it is recorded under the
  // reader-made feature instead.
  EXPECT_EQ(r.package.options[0].feature, "legacy");
  // The unquoted TOML value true is accepted, but the default recorded for it is the text "false".
  EXPECT_EQ(r.package.options[0].default_value, "false");
  EXPECT_EQ(r.package.options[1].type, TrelvanV4::MOD_OPTION_INTEGER);
  // The default is kept as text while min and step stay numbers. The value 4 is legal because it
  // lies two steps of 4 above the minimum of -4.
  EXPECT_EQ(r.package.options[1].default_value, "4");
  EXPECT_EQ(r.package.options[1].min, -4);
  EXPECT_EQ(r.package.options[1].step, 4);
}

// The feature, id and label are fixed, so calling this twice in one manifest gives a duplicate id.
// The body follows in the same table; an empty one gives a resource with no media identity.
std::string resource(const std::string& body) {
  return "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n" + body;
}

// Three version gates stack up here: resources need format 5, verified media 8 and source bindings
// 9. A psx-disc resource falls under the second gate even without a size, so at format 7 it gets
// the same message as one with size and hash. For shared_source the gate comes before the rule
// that it needs an input resource.
TEST(ModManifestResources, EachRuleGivesItsMessage) {
  const std::string media = "size = 1\nsha256 = \"" + kSha + "\"\n";
  // The size limit is inclusive: 0x20000000 is 536870912 bytes, or 512 MiB, and one byte more is
  // refused. An input_only resource depends on the package's prepare key, which is why the
  // accepted row passes one through the keys argument of styled().
  run_rows({
      {"at 4", styled(4, "", resource("")), "resources require format_version 5"},
      {"at 5", styled(5, "", resource("")), ""},
      {"unknown feature", styled(5, "", "[[resource]]\nfeature = \"x\"\nid = \"r\"\nlabel = \"R\"\n"),
       "resource references unknown feature"},
      {"legacy resource names another feature",
       legacy(5, "", "[[resource]]\nfeature = \"x\"\nid = \"r\"\nlabel = \"R\"\n"), ""},
      {"duplicate id", styled(5, "", resource("") + resource("")), "invalid or duplicate resource id"},
      {"label empty", styled(5, "", "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"\"\n"),
       "resource label is empty"},
      {"format zip", styled(5, "", resource("format = \"zip\"\n")), "unsupported resource format"},
      {"format folder", styled(5, "", resource("format = \"folder\"\n")), ""},
      {"verified media at 7", styled(7, "", resource(media)), "verified media requires format_version 8"},
      {"psx-disc at 7 without size", styled(7, "", resource("format = \"psx-disc\"\n")),
       "verified media requires format_version 8"},
      {"verified media at 8", styled(8, "", resource(media)), ""},
      {"size 0", styled(8, "", resource("size = 0\nsha256 = \"" + kSha + "\"\n")),
       "invalid verified media identity or format"},
      {"size 0x20000000", styled(8, "", resource("size = 0x20000000\nsha256 = \"" + kSha + "\"\n")), ""},
      {"size 0x20000001", styled(8, "", resource("size = 0x20000001\nsha256 = \"" + kSha + "\"\n")),
       "invalid verified media identity or format"},
      {"upper-case hash", styled(8, "", resource("size = 1\nsha256 = \"" + std::string(64, 'A') + "\"\n")),
       "invalid verified media identity or format"},
      {"verified folder", styled(8, "", resource(media + "format = \"folder\"\n")),
       "invalid verified media identity or format"},
      {"hidden at 8", styled(8, "", resource("hidden = true\n")), "source bindings require format_version 9"},
      {"hidden at 9", styled(9, "", resource("hidden = true\n")), ""},
      {"shared_source without input at 8", styled(8, "", resource("shared_source = \"src\"\n")),
       "source bindings require format_version 9"},
      {"shared_source without input at 9", styled(9, "", resource("shared_source = \"src\"\n")),
       "shared_source requires an input resource and valid id"},
      {"shared_source invalid id", styled(9, "prepare = \"prep\"\n", resource("input_only = true\nshared_source = \"S\"\n")),
       "shared_source requires an input resource and valid id"},
      {"input without preparer", styled(9, "", resource("input_only = true\n")),
       "source inputs require a trusted preparer"},
      {"input with preparer", styled(9, "prepare = \"prep\"\n", resource("input_only = true\nshared_source = \"src\"\n")),
       ""},
  });
}

TEST(ModManifestConstraints, EachRuleGivesItsMessage) {
  // With defaults a = 1 and b = 2, the order a, b satisfies nondecreasing and breaks
  // nonincreasing. The same two options thus serve the accepted row and the row whose defaults are
  // refused; changing either number can flip both.
  const std::string two = int_option("a", 0, 10, 1, 1) + int_option("b", 0, 10, 1, 2);
  auto ordered = [](const std::string& direction, const std::string& options) {
    return "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"" + direction +
           "\"\noptions = " + options + "\n";
  };
  // Extra lines join the constraint table. requires_option and requires_value must come together,
  // and the value is checked against the option: for the boolean "on", "true" is accepted and "1"
  // is not.
  auto needs = [](const std::string& extra) {
    return "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"other\"\n" + extra;
  };
  // The option "on" belongs to "other", so requires_option must be found in the required feature
  // although the constraint itself belongs to "main".
  const std::string other = "[[feature]]\nid = \"other\"\nname = \"O\"\n" + bool_option("on", "", "other");
  run_rows({
      {"at 2", styled(2, "", two + ordered("nondecreasing", "[\"a\", \"b\"]")), "constraints require format_version 3"},
      {"at 3", styled(3, "", two + ordered("nondecreasing", "[\"a\", \"b\"]")), ""},
      {"unknown feature", styled(3, "", "[[constraint]]\nfeature = \"x\"\nkind = \"what\"\n"),
       "constraint references unknown feature"},
      {"unknown kind", styled(3, "", "[[constraint]]\nfeature = \"main\"\nkind = \"what\"\n"),
       "unknown constraint kind"},
      {"direction", styled(3, "", two + ordered("up", "[\"a\", \"b\"]")),
       "ordered_integer direction must be nondecreasing or nonincreasing"},
      {"one option", styled(3, "", two + ordered("nondecreasing", "[\"a\"]")),
       "ordered_integer requires at least two options"},
      {"boolean option", styled(3, "", two + bool_option("c") + ordered("nondecreasing", "[\"a\", \"c\"]")),
       "ordered_integer must reference same-feature integer options"},
      {"duplicate option", styled(3, "", two + ordered("nondecreasing", "[\"a\", \"b\", \"a\"]")),
       "ordered_integer contains a duplicate option"},
      {"defaults break the order", styled(3, "", two + ordered("nonincreasing", "[\"a\", \"b\"]")),
       "constraint defaults are invalid: a must be greater than or equal to b"},
      {"requires_feature at 3", styled(3, "", other + needs("")),
       "requires_feature constraints require format_version 4"},
      {"requires_feature at 4", styled(4, "", other + needs("")), ""},
      {"requires unknown feature",
       styled(4, "", "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"x\"\n"),
       "requires_feature references unknown feature"},
      {"only requires_option", styled(4, "", other + needs("requires_option = \"on\"\n")),
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"unknown option", styled(4, "", other + needs("requires_option = \"off\"\nrequires_value = \"true\"\n")),
       "requires_feature references unknown option"},
      {"invalid value", styled(4, "", other + needs("requires_option = \"on\"\nrequires_value = \"1\"\n")),
       "requires_feature references invalid option value"},
      {"valid value", styled(4, "", other + needs("requires_option = \"on\"\nrequires_value = \"true\"\n")), ""},
  });
}

// The package "base" and its feature "core" are not declared in this manifest. Reading it checks
// the shape of those ids, not whether such a package exists.
std::string requirement(const std::string& extra) {
  return "[[requirement]]\nfeature = \"main\"\npackage = \"base\"\nrequires_feature = \"core\"\n" + extra;
}

// Legacy packages are refused before the version is looked at: at format 6 a legacy manifest gets
// the ownership message and a styled one the version message. Unknown keys are reported in byte
// order, not file order, so zeta, Alpha, beta yields Alpha, since upper-case letters sort before
// lower-case ones in ASCII.
TEST(ModManifestRequirements, EachRuleGivesItsMessage) {
  // With bounds 0..10 and step 5, n can be 0, 5 or 10. A condition on "3" is in range but off the
  // steps and is refused, while "5" loads.
  const std::string opts = bool_option("b") + int_option("n", 0, 10, 5, 0);
  // The when_option and when_value pair and the when table feed one set of conditions. Giving b
  // the value "true" in both is accepted as a repeat, but "true" in one and "false" in the other
  // must be reported instead of letting one of them win.
  run_rows({
      {"legacy package", legacy(7, "", requirement("")), "requirements require explicit [[feature]] ownership"},
      {"ownership before the version gate", legacy(6, "", requirement("")),
       "requirements require explicit [[feature]] ownership"},
      {"at 6", styled(6, "", requirement("")), "requirements require format_version 7"},
      {"at 7", styled(7, "", requirement("")), ""},
      {"unknown keys: smallest by bytes first", styled(7, "", requirement("zeta = 1\nAlpha = 2\nbeta = 3\n")),
       "requirement has unknown field: Alpha"},
      {"unknown feature", styled(7, "", "[[requirement]]\nfeature = \"x\"\npackage = \"base\"\nrequires_feature = \"c\"\n"),
       "requirement references unknown feature"},
      {"invalid package id",
       styled(7, "", "[[requirement]]\nfeature = \"main\"\npackage = \"Base\"\nrequires_feature = \"core\"\n"),
       "requirement references an invalid id"},
      {"invalid feature id",
       styled(7, "", "[[requirement]]\nfeature = \"main\"\npackage = \"base\"\nrequires_feature = \".core\"\n"),
       "requirement references an invalid id"},
      {"own package",
       styled(7, "", "[[requirement]]\nfeature = \"main\"\npackage = \"demo\"\nrequires_feature = \"core\"\n"),
       "requirement names its own package; use a requires_feature [[constraint]] instead"},
      {"empty version", styled(7, "", requirement("version = \"\"\n")), "requirement version is empty"},
      {"version with two parts", styled(7, "", requirement("version = \">=1.9\"\n")),
       "requirement version \">=1.9\" is not a version range: write the whole version, major.minor.patch "
       "(>=1.9.0)"},
      {"whole version", styled(7, "", requirement("version = \">=1.9.0\"\n")), ""},
      {"version of another type is lenient", styled(7, "", requirement("version = 3\n")), ""},
      {"when_option without when_value", styled(7, "", opts + requirement("when_option = \"b\"\n")),
       "requirement condition requires both when_option and when_value"},
      {"when_value without when_option", styled(7, "", opts + requirement("when_value = \"true\"\n")),
       "requirement condition requires both when_option and when_value"},
      {"when repeats the pair",
       styled(7, "", opts + requirement("when_option = \"b\"\nwhen_value = \"true\"\nwhen = { b = \"true\" }\n")), ""},
      {"when conflicts with the pair",
       styled(7, "", opts + requirement("when_option = \"b\"\nwhen_value = \"true\"\nwhen = { b = \"false\" }\n")),
       "requirement has conflicting conditions for b"},
      {"unknown option", styled(7, "", opts + requirement("when = { c = \"true\" }\n")),
       "requirement references unknown option"},
      {"invalid value", styled(7, "", opts + requirement("when = { n = \"3\" }\n")),
       "requirement condition has invalid option value"},
      {"valid conditions", styled(7, "", opts + requirement("when = { n = \"5\", b = \"false\" }\n")), ""},
  });
}

TEST(ModManifestRequirements, RecordsConditionsAndVersion) {
  test_support::TempDir dir;
  const ReadOutcome r = read_text(dir.path(), "a",
                                  styled(7, "", bool_option("b") + requirement("when = { b = \"true\" }\n")));
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.package.requirements.size(), 1u);
  // A requirement that gives no version is recorded as "*", the range that accepts whatever
  // version is present.
  EXPECT_EQ(r.package.requirements[0].version, "*");
  EXPECT_EQ(r.package.requirements[0].package, "base");
  EXPECT_EQ(r.package.requirements[0].conditions, (TrelvanV4::ModConditions{{"b", "true"}}));
}

}  // namespace
