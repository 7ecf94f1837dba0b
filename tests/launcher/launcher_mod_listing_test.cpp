// Which features and packages the launcher's mod lists show when packages
// mark features hidden, over a provider table built as a host builds one.
#include <gtest/gtest.h>

#include <string>

#include "fake_mod_provider.h"
#include "launcher/launcher_mod_listing.h"

using launcher_test::FakeModFeature;
using launcher_test::FakeModProvider;

namespace {

// Zero-initializing the record first keeps the rest of it identical between rows, so only the two
// flags can change an answer. The argument order is hidden, then enabled, the reverse of the order
// in the FakeModFeature rows further down.
RiravuLauncherCModFeature feature(int hidden, int enabled) {
  RiravuLauncherCModFeature f{};
  f.hidden = hidden;
  f.enabled = enabled;
  return f;
}

// Listed and concealed are separate answers, not opposites. Hidden and disabled in a showing table
// gives 0 and 0, because the feature is merely not shown. The same flags in a hiding table give 0
// and 1. Enabling a hidden feature brings it back to the list only while the table does not hide.
TEST(LauncherModListing, OneFeatureAgainstTheHideSwitch) {
  FakeModProvider fake;
  RiravuLauncherCModProvider* hides = fake.table();
  FakeModProvider other;
  RiravuLauncherCModProvider* shows = other.table();
  // Only this table is switched. The rows labelled as showing rely on the other fake's table
  // keeping the switch off.
  hides->hide_hidden_features = 1;
  const struct {
    const char* what;
    const RiravuLauncherCModProvider* provider;
    bool null_feature;
    int hidden, enabled;
    int listed, concealed;
  } rows[] = {
      {"plain, disabled, hiding table", hides, false, 0, 0, 1, 0},
      {"plain, disabled, showing table", shows, false, 0, 0, 1, 0},
      {"plain, no table", nullptr, false, 0, 0, 1, 0},
      {"hidden disabled, showing table", shows, false, 1, 0, 0, 0},
      {"hidden enabled, showing table", shows, false, 1, 1, 1, 0},
      {"hidden disabled, no table", nullptr, false, 1, 0, 0, 0},
      {"hidden enabled, no table", nullptr, false, 1, 1, 1, 0},
      {"hidden disabled, hiding table", hides, false, 1, 0, 0, 1},
      {"hidden enabled, hiding table", hides, false, 1, 1, 0, 1},
      {"any flag value counts as set", hides, false, 7, 0, 0, 1},
      {"no feature, hiding table", hides, true, 0, 0, 0, 0},
      {"no feature, no table", nullptr, true, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    // The record lives for the whole iteration, so the pointer taken from it stays valid for both
    // calls.
    const RiravuLauncherCModFeature f = feature(r.hidden, r.enabled);
    const RiravuLauncherCModFeature* fp = r.null_feature ? nullptr : &f;
    EXPECT_EQ(launcher_mod_feature_listed(r.provider, fp), r.listed) << r.what;
    EXPECT_EQ(launcher_mod_feature_concealed(r.provider, fp), r.concealed) << r.what;
  }
}

// The package answer concerns one package id, while the count runs over the whole table. With A1
// and A2 of package a both hidden in a hiding table, the package is not listed, yet the count is 1
// because B1 of package b remains.
TEST(LauncherModListing, PackagesAndCountsOverTheTable) {
  struct Row {
    const char* what;
    std::vector<FakeModFeature> features;
    int hide;
    const char* package;
    int package_listed;
    int count;
  };
  // The initializers give package, name, enabled, hidden, and optionally refused. {"a", "A1", 1,
  // 1} is an enabled hidden feature, and a fifth value of true makes the getter refuse the query.
  const Row rows[] = {
      {"showing: a hidden disabled feature is not counted, the package is listed",
       {{"a", "A1", 0, 1}, {"b", "B1", 0, 0}}, 0, "a", 1, 1},
      {"showing: enabling the hidden feature counts it",
       {{"a", "A1", 1, 1}, {"b", "B1", 0, 0}}, 0, "a", 1, 2},
      {"hiding: both features of the package hidden", {{"a", "A1", 1, 1}, {"a", "A2", 0, 1}, {"b", "B1", 0, 0}},
       1, "a", 0, 1},
      {"hiding: a plain third feature lists the package",
       {{"a", "A1", 1, 1}, {"a", "A2", 0, 1}, {"a", "A3", 0, 0}, {"b", "B1", 0, 0}}, 1, "a", 1, 2},
      {"hiding: the plain feature listed first", {{"a", "A3", 0, 0}, {"a", "A1", 1, 1}}, 1, "a", 1, 1},
      {"hiding: a package id matching no feature", {{"a", "A1", 1, 1}}, 1, "zzz", 1, 0},
      {"hiding: ids compare whole, not by prefix", {{"ab", "AB1", 0, 1}, {"a", "A1", 0, 0}}, 1, "ab", 0, 1},
      {"hiding: a refused plain feature does not list the package",
       {{"a", "A1", 0, 1}, {"a", "A2", 0, 0, true}}, 1, "a", 0, 0},
      {"showing: a refused feature is not counted", {{"a", "A1", 0, 0, true}, {"a", "A2", 0, 0}}, 0, "a", 1, 1},
      // The getter writes only what it has: a record not zeroed before each
      // query would carry the first feature's hidden flag into the second.
      {"hiding: each query starts from a zeroed record", {{"b", "B1", 0, 1}, {"a", "A1", 0, 0}}, 1, "a", 1, 1},
  };
  // Each row gets a fresh fake, so neither features nor the hide switch carry over from the row
  // before.
  for (const Row& r : rows) {
    FakeModProvider fake;
    fake.features = r.features;
    fake.table()->hide_hidden_features = r.hide;
    EXPECT_EQ(launcher_mod_package_listed(fake.table(), r.package), r.package_listed) << r.what;
    EXPECT_EQ(launcher_mod_listed_feature_count(fake.table()), r.count) << r.what;
    // The whole-list walk the packages tab uses gives the same answer.
    EXPECT_EQ(TrelvanV4::LauncherModPackageListing(fake.table()).listed(r.package), r.package_listed == 1) << r.what;
  }
}

TEST(LauncherModListing, MissingTableSlotsOrIdListEverythingAndCountNothing) {
  FakeModProvider fake;
  fake.features = {{"a", "A1", 0, 1}, {"a", "A2", 1, 1}, {"b", "B1", 0, 0}};
  RiravuLauncherCModProvider* p = fake.table();
  p->hide_hidden_features = 1;
  // These two assertions show that the full table does conceal package a and count only B1.
  // Without that baseline, the answers of 1 and 0 below would not prove that the missing piece
  // caused them.
  ASSERT_EQ(launcher_mod_package_listed(p, "a"), 0);
  ASSERT_EQ(launcher_mod_listed_feature_count(p), 1);

  EXPECT_EQ(launcher_mod_package_listed(nullptr, "a"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
  EXPECT_EQ(launcher_mod_package_listed(p, nullptr), 1);

  // The struct is copied so that clearing one slot leaves the full table intact for the next case.
  RiravuLauncherCModProvider no_count = *p;
  no_count.feature_count = nullptr;
  // The two functions fall back in opposite directions. When the features cannot be walked,
  // nothing shows that the package is concealed, so it stays listed, while the count has found
  // nothing and is 0.
  EXPECT_EQ(launcher_mod_package_listed(&no_count, "a"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&no_count), 0);
  RiravuLauncherCModProvider no_get = *p;
  no_get.feature_get = nullptr;
  EXPECT_EQ(launcher_mod_package_listed(&no_get, "a"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&no_get), 0);
}

TEST(LauncherModListing, CountsBelowOneCountNothing) {
  FakeModProvider fake;
  fake.features = {{"a", "A1", 0, 0}};
  const struct {
    int answer;
    int count;
  } rows[] = {{-1, 0}, {0, 0}, {1, 1}};
  for (const auto& r : rows) {
    // The override makes the table claim a number of features that differs from what the fake
    // holds. A claim of -1 must end the walk before the first query, just as 0 does.
    fake.count_override = r.answer;
    EXPECT_EQ(launcher_mod_listed_feature_count(fake.table()), r.count) << r.answer;
  }
  // Indices past the features the fake holds are refused, not read.
  fake.count_override = 5;
  // Five are claimed but only index 0 is answered, so the four refused queries add nothing and the
  // count stays 1.
  EXPECT_EQ(launcher_mod_listed_feature_count(fake.table()), 1);
}

TEST(LauncherModListing, LobbySummaryNamesTheEnabledListedFeatures) {
  struct Row {
    const char* what;
    std::vector<FakeModFeature> features;
    int hide;
    const char* want;
  };
  // The summary names the first enabled listed feature in table order and counts the others. In
  // the row with three, A2 is disabled, and C1 is hidden but enabled in a showing table, so it
  // still counts: A1 is named, and B1 and C1 become "+2 more".
  const Row rows[] = {
      {"none enabled", {{"a", "A1", 0, 0}}, 0, "Mods: vanilla match"},
      {"one", {{"a", "A1", 0, 0}, {"a", "A2", 1, 0}}, 0, "Mods: A2"},
      {"three", {{"a", "A1", 1, 0}, {"a", "A2", 0, 0}, {"b", "B1", 1, 0}, {"c", "C1", 1, 1}}, 0,
       "Mods: A1 +2 more"},
      {"a hidden enabled one is withheld when hiding", {{"c", "C1", 1, 1}, {"a", "A1", 1, 0}}, 1, "Mods: A1"},
      {"a refused feature is skipped", {{"a", "A1", 1, 0, true}, {"b", "B1", 1, 0}}, 0, "Mods: B1"},
  };
  for (const Row& r : rows) {
    FakeModProvider fake;
    fake.features = r.features;
    fake.table()->hide_hidden_features = r.hide;
    char out[160];
    EXPECT_STREQ(TrelvanV4::launcher_mods_summary(fake.table(), out, sizeof out), r.want) << r.what;
  }
  char out[160];
  EXPECT_STREQ(TrelvanV4::launcher_mods_summary(nullptr, out, sizeof out), "Mods: vanilla match");
  // Eight bytes hold seven characters and the terminator, so the text is cut after the first
  // letter of the feature name and still ends properly.
  char small[8];
  FakeModProvider fake;
  fake.features = {{"a", "A long feature name", 1, 0}};
  EXPECT_STREQ(TrelvanV4::launcher_mods_summary(fake.table(), small, sizeof small), "Mods: A");
}

}  // namespace
