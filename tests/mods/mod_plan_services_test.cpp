// Services answering from the committed plan: option values into caller
// buffers, the current plugin's options and resources (nothing outside a
// plugin callback), and the HD texture session a folder resource configures.
#include <gtest/gtest.h>

#include <fstream>

#include <cstring>
#include <string>

#include "content/content_hooks.h"
#include "frontend/host_osd.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_services.h"
#include "mods/runtime_plan_support.h"

namespace {

using runtime_plan::CommittedPlan;
using runtime_plan::enable;

// Package id used for the manifest, the options and the folder resource. The plugin run in the
// callbacks has a different id, "psx.hd-textures", so the two strings are not interchangeable.
const std::string kHd = "psx.enhancement.hd-textures";

class PlanServicesTest : public ::testing::Test {
 protected:
  // The plan names the plugin only when the registry knows its id. The
  // built-in that registers it may be linked in or not: the case starts from
  // an empty registry either way.
  void SetUp() override {
    TrelvanV4::mod_clear_plugins_for_tests();
    // Registration has to come before commit(), and the registry must be empty, since a second
    // activation callback under one id is refused with 0. The callback does nothing because the
    // cases pass their own code to run_as.
    ASSERT_EQ(psx_mod_register_activation_plugin("psx.hd-textures", [] {}), 1);
    plan.put(kHd, runtime_plan::bundled_manifest(kHd));
    pack = plan.root().parent_path() / "pack";
    std::filesystem::create_directories(pack);
  }
  void TearDown() override {
    // The texture session is global and outlasts the fixture, so it is closed here even when an
    // ASSERT ends a case early. The check that the dump switch fails without a pack root needs a
    // start without a session.
    gpu_hd_textures_shutdown();
    TrelvanV4::mod_clear_plugins_for_tests();
  }
  // Sets only "dump", so "replacements" keeps its manifest default. Passing false leaves the
  // "pack" resource unset, and a later call with true commits the same feature with the folder in
  // place.
  void commit(bool with_pack = true) {
    plan.commit([&](TrelvanV4::ModPackageManager& m) {
      enable(m, kHd, "hd-textures", {{"dump", "true"}});
      std::string error;
      if (with_pack) {
        EXPECT_TRUE(m.set_feature_resource_path(kHd, "hd-textures", "pack", pack.string(), &error)) << error;
      }
    });
  }
  CommittedPlan plan;
  std::filesystem::path pack;
};

// "true" needs 5 bytes with its terminator: size 5 returns 1, while size 4 returns 0 and leaves ""
// rather than a cut "tru". Size 0 leaves no room even for a terminator, so the buffer must stay
// untouched.
TEST_F(PlanServicesTest, OptionValueFitsWholeOrLeavesTheBufferEmpty) {
  commit();
  struct Case {
    const char* name;
    const char* package;
    const char* feature;
    const char* option;
    u32 size;
    int result;
    const char* text;
  } cases[] = {
      {"5 bytes take true", kHd.c_str(), "hd-textures", "dump", 5, 1, "true"},
      {"4 bytes do not", kHd.c_str(), "hd-textures", "dump", 4, 0, ""},
      {"the default in force", kHd.c_str(), "hd-textures", "replacements", 16, 1, "true"},
      {"size 0", kHd.c_str(), "hd-textures", "dump", 0, 0, "#"},
      {"null package", nullptr, "hd-textures", "dump", 16, 0, ""},
      {"null feature", kHd.c_str(), nullptr, "dump", 16, 0, ""},
      {"null option", kHd.c_str(), "hd-textures", nullptr, 16, 0, ""},
      {"unknown option", kHd.c_str(), "hd-textures", "nope", 16, 0, ""},
      {"unknown package", "nobody", "hd-textures", "dump", 16, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // An untouched buffer reads as "#" and one the service emptied reads as "", so the size 0 row
    // can be told from the other failures.
    std::memset(buffer, '#', sizeof buffer);
    buffer[1] = '\0';
    EXPECT_EQ(psx_mod_option_value(c.package, c.feature, c.option, buffer, c.size), c.result) << c.name;
    EXPECT_STREQ(buffer, c.text) << c.name;
  }
  EXPECT_EQ(psx_mod_option_value(kHd.c_str(), "hd-textures", "dump", nullptr, 16), 0);
}

TEST_F(PlanServicesTest, NothingWhileModsAreNotActive) {
  commit();
  char buffer[16];
  // The runtime state is global and is changed directly here. It is set back to true before
  // committed.ok is cleared, so that each flag is shown to block the services by itself.
  TrelvanV4::mod_runtime_state().initialized = false;
  EXPECT_EQ(psx_mod_option_value(kHd.c_str(), "hd-textures", "dump", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  TrelvanV4::mod_runtime_state().initialized = true;
  TrelvanV4::mod_runtime_state().committed.ok = false;
  EXPECT_EQ(psx_mod_option_value(kHd.c_str(), "hd-textures", "dump", buffer, sizeof buffer), 0);
  // Being inside a callback is not enough when the committed plan is not ok.
  CommittedPlan::run_as("psx.hd-textures", [] {
    char path[64];
    EXPECT_EQ(psx_mod_current_resource_path("pack", path, sizeof path), 0);
  });
}

TEST_F(PlanServicesTest, CurrentPluginServicesOnlyInsideCallbacks) {
  commit();
  char buffer[256];
  // No plugin is current outside run_as, so there is no feature to look the option up in. The
  // buffer starts uninitialized, so reading "" shows that the service wrote the terminator.
  EXPECT_EQ(psx_mod_current_option_value("dump", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(psx_mod_current_resource_path("pack", buffer, sizeof buffer), 0);
  EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 1, 0), 0);
  const std::string path = pack.string();
  CommittedPlan::run_as("psx.hd-textures", [&] {
    char out[256];
    EXPECT_EQ(psx_mod_current_option_value("dump", out, sizeof out), 1);
    EXPECT_STREQ(out, "true");
    struct Case {
      const char* name;
      const char* resource;
      // The size counts the terminator: a path of 30 characters fits in 31 bytes and fails with
      // 30.
      u32 size;
      int result;
    } cases[] = {
        {"exact fit", "pack", u32(path.size() + 1), 1},
        {"one byte short", "pack", u32(path.size()), 0},
        {"unknown resource", "artwork", 256, 0},
        {"empty id", "", 256, 0},
        {"null id", nullptr, 256, 0},
    };
    for (const Case& c : cases) {
      // The fill has no terminator, so the string comparison below relies on the service writing
      // one in each row, on failure too.
      std::memset(out, '#', sizeof out);
      EXPECT_EQ(psx_mod_current_resource_path(c.resource, out, c.size), c.result) << c.name;
      EXPECT_EQ(std::string(out), c.result ? path : "") << c.name;
    }
  });
}

// The steps share one session and build on each other: no folder, a started pack, changed
// switches, then a folder that has become a file. Reordering them changes what the later
// expectations see.
TEST_F(PlanServicesTest, HdTexturePackLinesAndSwitches) {
  // Without a picked folder the pack cannot start.
  // Each failure is said on screen too, as a card's is.
  commit(false);
  host_osd_reset();
  testing::internal::CaptureStderr();
  CommittedPlan::run_as("psx.hd-textures", [] { EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 1, 0), 0); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "trelvan: HD textures: no pack folder is selected\n");
  EXPECT_STREQ(host_osd_message_text(nullptr), "HD textures: no pack folder is selected");
  EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0) << "no pack root";
  host_osd_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "trelvan: HD textures: No texture-pack session is active.\n");
  EXPECT_STREQ(host_osd_message_text(nullptr), "HD textures: No texture-pack session is active.");

  commit();
  testing::internal::CaptureStdout();
  // The last two arguments are replacements and dumping, in that order, as the printed line
  // confirms. An empty folder is accepted and counts 0 replacements.
  CommittedPlan::run_as("psx.hd-textures", [] { EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 0, 1), 1); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "trelvan: texture pack '" + pack.string() + "': 0 replacements, 0 ambiguous, 0 ignored\n" +
                "trelvan: HD textures: " + pack.string() + " (replacements off, dumping on)\n");
  GpuHdTexturesDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  ASSERT_NE(diag.pack_root, nullptr);
  EXPECT_EQ(std::string(diag.pack_root), pack.string());
  EXPECT_EQ(diag.replacements, 0);
  EXPECT_EQ(diag.dump, 1);

  // The pack was started with dumping on and the plan's option still says "true", so a 0 after the
  // reload shows that the session's own switch was kept.
  EXPECT_EQ(psx_mod_set_hd_texture_dump(0), 1);
  gpu_hd_textures_get_diag(&diag);
  EXPECT_EQ(diag.dump, 0);
  EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 1);
  gpu_hd_textures_get_diag(&diag);
  EXPECT_EQ(diag.dump, 0) << "a reload keeps the switches";

  // A pack folder replaced by a plain file cannot hold the pack's folders: the
  // session refuses it and the service passes its message on.
  std::filesystem::remove_all(pack);
  // The temporary stream closes at the end of this statement, so the file exists before the reload
  // looks at it.
  std::ofstream(pack) << "not a folder";
  const std::string why = "texture pack root is not a directory";
  // This capture stays open across both failing calls and is checked at the end: neither may print
  // a success line.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "trelvan: HD textures: " + why + "\n");
  // Clears the message left by the reload, so the text checked below can only come from the new
  // start attempt.
  host_osd_reset();
  testing::internal::CaptureStderr();
  CommittedPlan::run_as("psx.hd-textures", [] { EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 1, 0), 0); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "trelvan: HD textures: " + why + "\n");
  EXPECT_EQ(host_osd_message_text(nullptr), "HD textures: " + why);
  host_osd_reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  gpu_hd_textures_shutdown();
}

}  // namespace
