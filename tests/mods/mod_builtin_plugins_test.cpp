// The six built-in plugins over plans committed from the bundled packages
// and variants of their manifests: what each activation hands to its engine
// setter, read back from the setter's own state, and the lines they print.
#include <gtest/gtest.h>

#include <string>

#include "content/content_hooks.h"
#include "core/memory.h"
#include "geometry/session_geometry_hooks.h"
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "mods/mod_builtin_plugins.h"
#include "mods/mod_plugin_registry.h"
#include "mods/runtime_plan_support.h"

namespace {

using runtime_plan::CommittedPlan;
using runtime_plan::enable;
using runtime_plan::replaced;

// These are package ids, as put, enable and bundled_manifest take them. The plugin ids given to
// run_as are different texts, such as "psx.fast-loading".
const std::string kFastLoading = "psx.enhancement.fast-loading";
const std::string kCdSpeed = "psx.enhancement.cd-speed";

// The manifest with the [[option]] table of one option replaced by a choice
// option offering only `value`, so a plan can carry texts the launcher's
// integer and boolean fields would refuse.
std::string option_as_choice(const std::string& manifest, const std::string& feature, const std::string& option,
                             const std::string& value) {
  // The search text must match the manifest byte for byte: the table header, then feature, then
  // id, each on its own line.
  const std::string start = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + option + "\"\n";
  const size_t from = manifest.find(start);
  EXPECT_NE(from, std::string::npos) << option;
  // ASSERT_NE needs a function returning void, so EXPECT_NE records the failure and the function
  // leaves by hand. Going on with npos would append the choice to the whole manifest instead of
  // replacing a table.
  if (from == std::string::npos) return manifest;
  // The cut ends at the next double-bracket header, so the replaced option must not have
  // [[option.choice]] tables of its own. The header at `from` does not match itself, because the
  // search text begins with a newline.
  const size_t to = manifest.find("\n[[", from);
  // Reusing `start` keeps the feature and id the plugin looks up. The value goes between quotes
  // without escaping, so it must hold no quote or backslash.
  const std::string choice = start + "label = \"" + option + "\"\ntype = \"choice\"\ndefault = \"" + value +
                             "\"\n[[option.choice]]\nvalue = \"" + value + "\"\nlabel = \"v\"\n";
  // The choice already ends in a newline, so to + 1 skips the one before the next table. With npos
  // the option was the last table and nothing follows it.
  return manifest.substr(0, from) + choice + (to == std::string::npos ? "" : manifest.substr(to + 1));
}

// The setters under test write process-wide state, so the fixture resets it on both sides of a
// test. Tests that loop over cases must reset again inside the loop.
class BuiltinPluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_control_reset_session_choices();
    saved_renderer_ = TrelvanV4::g_session_settings.renderer;
  }
  void TearDown() override {
    host_control_reset_session_choices();
    TrelvanV4::g_session_settings.renderer = saved_renderer_;
    // Undone after each test, whichever plugin it ran. This withdraws the RAM request but does not
    // itself apply a size.
    psx_ram_reset_size_request();
    pgxp_mod_request(0, 0, 0);
    gpu_hd_textures_shutdown();
  }
  int saved_renderer_ = 0;
};

TEST_F(BuiltinPluginsTest, EveryBundledPackageNamesARegisteredBuiltIn) {
  const char* ids[] = {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "psx.8mb-ram", "psx.hd-textures"};
  for (const char* id : ids) EXPECT_TRUE(TrelvanV4::mod_plugin_registered(id)) << id;
  CommittedPlan plan;
  // Pairs of package id and feature id. In these packages the feature id is the package id without
  // its "psx.enhancement." prefix.
  const char* packages[][2] = {{"psx.enhancement.fast-loading", "fast-loading"},
                               {"psx.enhancement.cd-speed", "cd-speed"},
                               {"psx.enhancement.pgxp", "pgxp"},
                               {"psx.enhancement.bezel", "bezel"},
                               {"psx.enhancement.8mb-ram", "8mb-ram"},
                               {"psx.enhancement.hd-textures", "hd-textures"}};
  for (const auto& p : packages) plan.put(p[0], runtime_plan::bundled_manifest(p[0]));
  // Six packages go into one plan, so this also shows that they resolve together without refusing
  // one another. The lookups below depend on that commit, hence the ASSERT on its result.
  const TrelvanV4::ModResolution& committed = plan.commit([&](TrelvanV4::ModPackageManager& m) {
    for (const auto& p : packages) enable(m, p[0], p[1]);
  });
  ASSERT_TRUE(committed.ok);
  for (const char* id : ids) EXPECT_NE(CommittedPlan::plugin(id), nullptr) << id;
}

// The text must be a whole decimal number of at least 1, or the multiplier becomes 4. Leading
// blanks and a plus sign pass, so " +8" gives 8, while "8 " and "8x" have something after the
// digits and give 4.
TEST_F(BuiltinPluginsTest, FastLoadingMultiplierFollowsTheNumberRule) {
  struct Case {
    std::string value;
    s32 multiplier;
  } cases[] = {{"8", 8}, {"1", 1}, {"1024", 1024}, {" +8", 8}, {"0", 4}, {"-3", 4}, {"8x", 4}, {"8 ", 4}, {"", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("multiplier \"" + c.value + "\"");
    // Several neighbouring cases expect 4. Without the reset, an activation that set nothing would
    // still pass on the value left by the case before.
    host_control_reset_session_choices();
    CommittedPlan plan;
    plan.put(kFastLoading,
             option_as_choice(runtime_plan::bundled_manifest(kFastLoading), "fast-loading", "multiplier", c.value));
    // No option is chosen here, so the plan carries the default of the rewritten manifest, which
    // is c.value.
    plan.commit([&](TrelvanV4::ModPackageManager& m) { enable(m, kFastLoading, "fast-loading"); });
    CommittedPlan::run_as("psx.fast-loading", builtin_fast_loading_activate);
    EXPECT_EQ(g_host_control.load_accel_multiplier, c.multiplier);
    EXPECT_EQ(g_host_control.load_accel_release, 0);
  }
}

TEST_F(BuiltinPluginsTest, FastLoadingUncappedOnlyForExactTrue) {
  struct Case {
    const char* uncapped;
    // A multiplier of 0 stands for uncapped. The other case uses 6 rather than the fallback 4,
    // which proves that the multiplier option was read.
    s32 multiplier;
  } cases[] = {{"true", 0}, {"false", 6}};
  for (const Case& c : cases) {
    host_control_reset_session_choices();
    CommittedPlan plan;
    plan.put(kFastLoading, runtime_plan::bundled_manifest(kFastLoading));
    plan.commit([&](TrelvanV4::ModPackageManager& m) {
      // Both options are set in both cases, so the "true" case also shows that uncapped wins over
      // a valid multiplier.
      enable(m, kFastLoading, "fast-loading", {{"uncapped", c.uncapped}, {"multiplier", "6"}});
    });
    CommittedPlan::run_as("psx.fast-loading", builtin_fast_loading_activate);
    EXPECT_EQ(g_host_control.load_accel_multiplier, c.multiplier) << c.uncapped;
  }
  // "True" is not "true": a choice option can carry it.
  host_control_reset_session_choices();
  CommittedPlan plan;
  plan.put(kFastLoading,
           option_as_choice(runtime_plan::bundled_manifest(kFastLoading), "fast-loading", "uncapped", "True"));
  plan.commit([&](TrelvanV4::ModPackageManager& m) { enable(m, kFastLoading, "fast-loading"); });
  CommittedPlan::run_as("psx.fast-loading", builtin_fast_loading_activate);
  // With no multiplier chosen the result is 4. Had "True" been taken as on, it would be 0.
  EXPECT_EQ(g_host_control.load_accel_multiplier, 4) << "\"True\" is not on";
}

// The two fields exclude each other. Instant reading gives divisor 0 and a budget, such as 32 by
// default; otherwise the divisor holds the multiplier and the budget is -1. In the last case the
// budget 9 is ignored because instant is false, and the divisor is 2.
TEST_F(BuiltinPluginsTest, CdSpeedDivisorOrInstantBudget) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    s32 divisor;
    s32 budget;
  } cases[] = {
      {"defaults", {}, 4, -1},
      {"multiplier 1024", {{"multiplier", "1024"}}, 1024, -1},
      {"instant with the default budget", {{"instant", "true"}}, 0, 32},
      {"instant budget 1", {{"instant", "true"}, {"instant_budget", "1"}}, 0, 1},
      {"instant budget 256", {{"instant", "true"}, {"instant_budget", "256"}}, 0, 256},
      {"instant off keeps the divisor", {{"instant", "false"}, {"instant_budget", "9"}, {"multiplier", "2"}}, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_control_reset_session_choices();
    CommittedPlan plan;
    plan.put(kCdSpeed, runtime_plan::bundled_manifest(kCdSpeed));
    plan.commit([&](TrelvanV4::ModPackageManager& m) { enable(m, kCdSpeed, "cd-speed", c.options); });
    CommittedPlan::run_as("psx.cd-speed", builtin_cd_speed_activate);
    EXPECT_EQ(g_host_control.disc_speed_divisor, c.divisor);
    EXPECT_EQ(g_host_control.disc_instant_budget, c.budget);
  }
}

TEST_F(BuiltinPluginsTest, PgxpRequestCarriesBothSwitches) {
  struct Case {
    const char* cpu_mode;
    const char* culling;
    s32 cpu;
    s32 cull;
  } cases[] = {{"false", "false", 0, 0}, {"true", "false", 1, 0}, {"false", "true", 0, 1}, {"true", "true", 1, 1}};
  for (const Case& c : cases) {
    // Clearing the request first means that wanted == 1 below comes from this activation and not
    // from the previous case. The mixed cases, 1/0 and 0/1, would expose switches passed in the
    // wrong order.
    pgxp_mod_request(0, 0, 0);
    CommittedPlan plan;
    plan.put("psx.enhancement.pgxp", runtime_plan::bundled_manifest("psx.enhancement.pgxp"));
    plan.commit([&](TrelvanV4::ModPackageManager& m) {
      enable(m, "psx.enhancement.pgxp", "pgxp", {{"cpu_mode", c.cpu_mode}, {"culling", c.culling}});
    });
    CommittedPlan::run_as("psx.pgxp", builtin_pgxp_activate);
    PsxPgxpModRequest request{};
    pgxp_mod_request_get(&request);
    EXPECT_EQ(request.wanted, 1);
    EXPECT_EQ(request.cpu_mode, c.cpu) << c.cpu_mode << " " << c.culling;
    EXPECT_EQ(request.culling, c.cull) << c.cpu_mode << " " << c.culling;
  }
}

TEST_F(BuiltinPluginsTest, BezelWithAndWithoutAPickedImage) {
  CommittedPlan plan;
  plan.put("psx.enhancement.bezel", runtime_plan::bundled_manifest("psx.enhancement.bezel"));
  // The file lies beside the plan's root, outside the packages. Its content is not a real image,
  // since the test follows the path and not the pixels.
  const std::filesystem::path image = plan.root().parent_path() / "frame.png";
  config_test::write_file(image, "png");
  // The unpicked round has to come first: both rounds commit the same plan object, and nothing in
  // the lambda clears a path set earlier.
  for (const bool picked : {false, true}) {
    SCOPED_TRACE(picked ? "picked" : "not picked");
    host_control_reset_session_choices();
    plan.commit([&](TrelvanV4::ModPackageManager& m) {
      enable(m, "psx.enhancement.bezel", "bezel");
      std::string error;
      if (picked) {
        EXPECT_TRUE(m.set_feature_resource_path("psx.enhancement.bezel", "bezel", "artwork", image.string(), &error))
            << error;
      }
    });
    // The capture starts after the commit, so that the exact comparison below sees just what the
    // activation prints.
    testing::internal::CaptureStdout();
    CommittedPlan::run_as("psx.bezel", builtin_bezel_activate);
    const std::string out = testing::internal::GetCapturedStdout();
    if (picked) {
      EXPECT_EQ(std::string(g_host_control.bezel_path), image.string());
      EXPECT_EQ(out, "trelvan: mod selected bezel artwork " + image.string() + "\n");
    } else {
      EXPECT_EQ(g_host_control.bezel_path[0], '\0');
      EXPECT_EQ(out, "trelvan: bezel artwork enabled with no image selected\n");
    }
  }
}

TEST_F(BuiltinPluginsTest, EightMegabytesAreRequested) {
  CommittedPlan plan;
  plan.put("psx.enhancement.8mb-ram", runtime_plan::bundled_manifest("psx.enhancement.8mb-ram"));
  plan.commit([&](TrelvanV4::ModPackageManager& m) { enable(m, "psx.enhancement.8mb-ram", "8mb-ram"); });
  CommittedPlan::run_as("psx.8mb-ram", builtin_8mb_ram_activate);
  // Activation leaves a request; the size is read after this call has applied it.
  psx_ram_apply_size_request();
  EXPECT_EQ(g_psx_ram_size, PSX_RAM_SIZE_8MB);
  // Withdrawing the request and applying again brings back 2 MB. It also leaves g_psx_ram_size at
  // 2 MB for later tests, as TearDown resets the request without applying it.
  psx_ram_reset_size_request();
  psx_ram_apply_size_request();
  EXPECT_EQ(g_psx_ram_size, PSX_RAM_SIZE_2MB);
}

TEST_F(BuiltinPluginsTest, HdTexturesSwitchesFromTheRunningPluginsFeature) {
  const std::string bundled = runtime_plan::bundled_manifest("psx.enhancement.hd-textures");
  // This copy must stay identical to the block in the bundled manifest, since it is cut out by its
  // text. The case built from it shows that a missing replacements option counts as on.
  const std::string replacements_block =
      "[[option]]\nfeature = \"hd-textures\"\nid = \"replacements\"\nlabel = \"Use replacements\"\ndescription = "
      "\"Draws the pack's images in place of the game's textures.\"\ntype = \"boolean\"\ndefault = \"true\"\n";
  struct Case {
    const char* name;
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> options;
    int replacements;
    int dump;
  } cases[] = {
      {"defaults", bundled, {}, 1, 0},
      {"no replacements option", replaced(bundled, replacements_block, ""), {}, 1, 0},
      {"replacements false", bundled, {{"replacements", "false"}}, 0, 0},
      {"dump true", bundled, {{"dump", "true"}}, 1, 1},
      {"dump false", bundled, {{"dump", "false"}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the texture session of the previous case, so the diagnostics read below belong to this
    // one.
    gpu_hd_textures_shutdown();
    CommittedPlan plan;
    plan.put("psx.enhancement.hd-textures", c.manifest);
    // The pack is an empty folder, which is why the expected summary counts 0 replacements, 0
    // ambiguous and 0 ignored.
    const std::filesystem::path pack = plan.root().parent_path() / "pack";
    std::filesystem::create_directories(pack);
    plan.commit([&](TrelvanV4::ModPackageManager& m) {
      enable(m, "psx.enhancement.hd-textures", "hd-textures", c.options);
      std::string error;
      EXPECT_TRUE(m.set_feature_resource_path("psx.enhancement.hd-textures", "hd-textures", "pack", pack.string(),
                                              &error))
          << error;
    });
    testing::internal::CaptureStdout();
    CommittedPlan::run_as("psx.hd-textures", builtin_hd_textures_activate);
    const std::string out = testing::internal::GetCapturedStdout();
    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    // Must stop the test here, because building a std::string from a null pointer is undefined.
    ASSERT_NE(diag.pack_root, nullptr);
    EXPECT_EQ(std::string(diag.pack_root), pack.string());
    EXPECT_EQ(diag.replacements, c.replacements);
    EXPECT_EQ(diag.dump, c.dump);
    // The session's summary comes first, then the plugin's own line.
    EXPECT_EQ(out, "trelvan: texture pack '" + pack.string() + "': 0 replacements, 0 ambiguous, 0 ignored\n" +
                       "trelvan: HD textures: " + pack.string() + " (replacements " + (c.replacements ? "on" : "off") +
                       ", dumping " + (c.dump ? "on" : "off") + ")\n");
  }
}

// The fallback 99 is not the value of an accepted text, so a refusal cannot pass for a parsed
// number. 4294967297 is 2^32 + 1 and keeps its low 32 bits, 1; 99999999999999999999 is beyond 64
// bits and gives the fallback.
TEST(BuiltinNumberRule, WholeDecimalNumbersOfAtLeastOne) {
  struct Case {
    const char* text;
    u32 result;
  } cases[] = {
      {"1", 1},           {"  42", 42},        {"+7", 7},    {"\t9", 9},     {"0", 99},  {"-1", 99},
      {"-3", 99},         {"8x", 99},          {"8 ", 99},   {"", 99},       {" ", 99},  {"+", 99},
      {"4294967297", 1},  // low 32 bits
      {"99999999999999999999", 99},
  };
  for (const Case& c : cases) EXPECT_EQ(builtin_plugin_number_or(c.text, 99), c.result) << "\"" << c.text << "\"";
  EXPECT_EQ(builtin_plugin_number_or(nullptr, 99), 99u);
}

}  // namespace
