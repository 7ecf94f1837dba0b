// Resource preparation over a real catalogue: the preparers this program
// registers see the package, the feature, the folders and the chosen inputs;
// their outputs reach the selections only when every package succeeded, and
// every refusal names the package and what is missing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "mods/catalogue_test_support.h"
#include "mods/mod_plugin_registry.h"

using namespace catalogue_test;
using TrelvanV4::mod_media_preparers;
using TrelvanV4::mod_register_media_preparer;
using TrelvanV4::ModMediaPreparer;
using TrelvanV4::ModPrepareContext;

namespace {

using Outputs = std::map<std::string, fs::path>;

constexpr const char* kGame = "SLUS-00001";
constexpr const char* kPreparer = "test.prep";

// The preparer registry is never emptied: one preparer is registered for the
// whole program under this test's own name, and each test says what it does.
ModMediaPreparer g_behaviour;
std::vector<ModPrepareContext> g_calls;

void register_test_preparer() {
  static const bool registered = mod_register_media_preparer(
      kPreparer, [](const ModPrepareContext& context, Outputs& outputs, std::string& error) {
        g_calls.push_back(context);
        return g_behaviour ? g_behaviour(context, outputs, error) : false;
      });
  ASSERT_TRUE(registered || mod_media_preparers().count(kPreparer) == 1);
}

std::string labelled(const std::string& feature_id, const std::string& id, const std::string& label,
                     const std::string& extra) {
  return "[[resource]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
         "\"\nformat = \"file\"\n" + extra;
}

const std::string kHash(64, 'a');

// Feature "main" (on) takes a donor disc through a shared source, a patch
// stored in the selection and an optional extra; it produces the verified
// "tex" and may name "plain", which has no hash. Feature "off" has its own
// verified output.
std::string donor_body() {
  return feature("main", true) + feature("off") +
         labelled("main", "disc", "Donor disc", "input_only = true\nrequired = true\nshared_source = \"donor\"\n") +
         labelled("main", "patch", "Patch file", "input_only = true\nrequired = true\n") +
         labelled("main", "extra", "Extra file", "input_only = true\n") +
         labelled("main", "tex", "Texture pack", "required = true\nsize = 4\nsha256 = \"" + kHash + "\"\n") +
         labelled("main", "plain", "Plain file", "") +
         labelled("off", "tex2", "Other texture", "size = 4\nsha256 = \"" + kHash + "\"\n");
}

const std::string kPrepareKey = std::string("prepare = \"") + kPreparer + "\"\n";

class ModResourcePreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    register_test_preparer();
    g_calls.clear();
    g_behaviour = nullptr;
  }
  void TearDown() override {
    g_calls.clear();
    g_behaviour = nullptr;
  }
  // The donor package with its inputs chosen: the disc through the shared
  // source binding, the patch stored in the feature entry.
  void put_donor_package(const std::string& id = "donor-pack") {
    roots.put_installed(id, "1.0.0", donor_body(), kPrepareKey);
  }
  void choose_inputs(const std::string& id = "donor-pack") {
    roots.manager.shared_sources["donor"] = "/discs/donor.cue";
    roots.manager.selections[id].features["patch-holder"];  // unrelated entries survive
    roots.manager.selections[id].features["main"].resources["patch"] = "/patches/p.bin";
  }
  bool prepare(std::string* error) {
    return roots.manager.prepare_resources(kGame, "/discs/game.cue", "/cache/imports", error);
  }
  ModsRoot roots;
};

TEST_F(ModResourcePreparation, PreparerSeesItsContextAndItsOutputsAreStored) {
  put_donor_package();
  roots.scan_clean();
  choose_inputs();
  const fs::path produced = roots.scratch("tex.bin");
  g_behaviour = [&](const ModPrepareContext&, Outputs& outputs, std::string&) {
    outputs["tex"] = produced;
    return true;
  };
  std::string error = "untouched";
  ASSERT_TRUE(prepare(&error)) << error;
  EXPECT_EQ(error, "untouched");

  ASSERT_EQ(g_calls.size(), 1u) << "only the enabled feature is prepared";
  const ModPrepareContext& c = g_calls[0];
  EXPECT_EQ(c.package, roots.manager.selected_package("donor-pack"));
  EXPECT_EQ(c.feature_id, "main");
  EXPECT_EQ(c.disc_path, fs::path("/discs/game.cue"));
  EXPECT_EQ(c.import_dir, fs::path("/cache/imports"));
  EXPECT_EQ(c.base_dir, roots.root().parent_path());
  const std::map<std::string, fs::path> inputs = {
      {"disc", "/discs/donor.cue"}, {"extra", ""}, {"patch", "/patches/p.bin"}};
  EXPECT_EQ(c.inputs, inputs);

  const auto& feature_entry = roots.manager.selections.at("donor-pack").features.at("main");
  EXPECT_EQ(feature_entry.resources.at("tex"), produced.string());
  EXPECT_EQ(feature_entry.resources.at("patch"), "/patches/p.bin");
  EXPECT_EQ(roots.manager.selections.at("donor-pack").features.count("patch-holder"), 1u);
  // The resolver reads the stored output like any chosen path.
  EXPECT_EQ(roots.manager.feature_resource_path("donor-pack", "main", "tex"), produced.string());
}

TEST_F(ModResourcePreparation, FailuresLeaveTheSelectionsAsTheyWere) {
  struct Row {
    const char* label;
    bool bind_disc;  // false: the required donor disc has no path
    ModMediaPreparer behaviour;
    std::string error;
    bool preparer_called;
  };
  auto returns = [](Outputs produced, bool result, std::string text = "") {
    return ModMediaPreparer([=](const ModPrepareContext&, Outputs& outputs, std::string& error) {
      outputs = produced;
      error = text;
      return result;
    });
  };
  const std::string undeclared = "preparer returned an undeclared or unverified output";
  const std::vector<Row> rows = {
      {"an output naming an input resource", true, returns({{"tex", "/t"}, {"disc", "/d"}}, true), undeclared, true},
      {"an output no resource declares", true, returns({{"tex", "/t"}, {"zzz", "/z"}}, true), undeclared, true},
      {"an output without a hash", true, returns({{"plain", "/p"}, {"tex", "/t"}}, true), undeclared, true},
      {"an output of another feature", true, returns({{"tex", "/t"}, {"tex2", "/t2"}}, true), undeclared, true},
      {"a required output left out", true, returns({}, true), "donor-pack: preparer omitted Texture pack", true},
      {"the preparer refuses, its outputs dropped", true, returns({{"tex", "/t"}}, false, "disc unreadable"),
       "donor-pack: disc unreadable", true},
      {"the preparer throws", true,
       [](const ModPrepareContext&, Outputs& outputs, std::string&) -> bool {
         outputs["tex"] = "/t";
         throw std::runtime_error("boom");
       },
       "donor-pack: boom", true},
      {"the preparer throws something that is no exception", true,
       [](const ModPrepareContext&, Outputs&, std::string&) -> bool { throw 7; },
       "donor-pack: media preparer failed", true},
      {"a required input without a path", false, returns({{"tex", "/t"}}, true), "donor-pack: select Donor disc",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ModsRoot fresh;
    fresh.put_installed("donor-pack", "1.0.0", donor_body(), kPrepareKey);
    fresh.scan_clean();
    fresh.manager.selections["donor-pack"].features["main"].resources["patch"] = "/patches/p.bin";
    if (row.bind_disc) fresh.manager.shared_sources["donor"] = "/discs/donor.cue";
    const std::string before = dump(fresh.manager.selections);
    g_calls.clear();
    g_behaviour = row.behaviour;
    std::string error;
    EXPECT_FALSE(fresh.manager.prepare_resources(kGame, "/discs/game.cue", "/cache/imports", &error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(dump(fresh.manager.selections), before);
    EXPECT_EQ(g_calls.size(), row.preparer_called ? 1u : 0u);
    // No error text asked for: the result alone.
    EXPECT_FALSE(fresh.manager.prepare_resources(kGame, "/discs/game.cue", "/cache/imports", nullptr));
  }
}

// Packages are prepared in id order; a later package's failure keeps an
// earlier package's outputs out as well.
TEST_F(ModResourcePreparation, ALaterFailureDiscardsEveryOutput) {
  put_donor_package("a-pack");
  put_donor_package("b-pack");
  roots.scan_clean();
  choose_inputs("a-pack");
  choose_inputs("b-pack");
  const std::string before = dump(roots.manager.selections);
  g_behaviour = [](const ModPrepareContext& c, Outputs& outputs, std::string& error) {
    if (c.package->id == "b-pack") {
      error = "second failed";
      return false;
    }
    outputs["tex"] = "/a/tex";
    return true;
  };
  std::string error;
  EXPECT_FALSE(prepare(&error));
  EXPECT_EQ(error, "b-pack: second failed");
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].package->id, "a-pack");
  EXPECT_EQ(dump(roots.manager.selections), before);
}

TEST_F(ModResourcePreparation, OnlyPackagesForThisGameWithAPreparerAndAnEnabledFeatureArePrepared) {
  const std::string other_game = manifest("elsewhere", "1.0.0", donor_body(), kPrepareKey);
  std::string for_elsewhere = other_game;
  for_elsewhere.replace(for_elsewhere.find(kGame), std::string(kGame).size(), "SLUS-99999");
  std::string for_any = manifest("any-game", "1.0.0", donor_body(), kPrepareKey);
  for_any.replace(for_any.find(kGame), std::string(kGame).size(), "*");
  roots.put("installed", "elsewhere", "1.0.0", for_elsewhere);
  roots.put("installed", "any-game", "1.0.0", for_any);
  // Naming a preparer nobody installed is harmless while no feature is on,
  // or while the package is for another game.
  roots.put_installed("dormant", "1.0.0", feature("main"), "prepare = \"test.not-installed\"\n");
  std::string missing_elsewhere = manifest("missing-far", "1.0.0", feature("main", true),
                                           "prepare = \"test.not-installed\"\n");
  missing_elsewhere.replace(missing_elsewhere.find(kGame), std::string(kGame).size(), "SLUS-99999");
  roots.put("installed", "missing-far", "1.0.0", missing_elsewhere);
  roots.put_installed("plain-pack", "1.0.0", feature("main", true));
  // "main" of "needs" is off by default and switched on only because
  // "user"/"a" requires it.
  std::string needs_body = donor_body();
  needs_body.replace(needs_body.find("default_enabled = true"), 22, "default_enabled = false");
  roots.put_installed("needs", "1.0.0", needs_body, kPrepareKey);
  roots.put_installed("user", "1.0.0", feature("a", true) + requirement("a", "needs", "main"));
  roots.scan_clean();
  for (const char* id : {"elsewhere", "any-game", "needs"}) choose_inputs(id);

  g_behaviour = [](const ModPrepareContext&, Outputs& outputs, std::string&) {
    outputs["tex"] = "/made/tex";
    return true;
  };
  std::string error;
  ASSERT_TRUE(prepare(&error)) << error;
  std::vector<std::string> prepared;
  for (const ModPrepareContext& c : g_calls) prepared.push_back(c.package->id + "/" + c.feature_id);
  EXPECT_EQ(prepared, (std::vector<std::string>{"any-game/main", "needs/main"}));
  EXPECT_EQ(roots.manager.selections.at("needs").features.at("main").resources.at("tex"), "/made/tex");
  EXPECT_EQ(roots.manager.selections.at("elsewhere").features.at("main").resources.count("tex"), 0u);

  // The same preparer name unregistered on an enabled feature of this game.
  roots.put_installed("zz-missing", "1.0.0", feature("main", true), "prepare = \"test.not-installed\"\n");
  roots.scan_clean();
  choose_inputs("elsewhere");
  choose_inputs("any-game");
  choose_inputs("needs");
  const std::string before = dump(roots.manager.selections);
  EXPECT_FALSE(prepare(&error));
  EXPECT_EQ(error, "zz-missing: media preparer is not installed");
  EXPECT_EQ(dump(roots.manager.selections), before);
}

}  // namespace
