// The launcher's BIOS check and BIOS preparation against the BIOS module
// builder: a built-in backend registered, the repository's stand-in build
// script laid out as the toolchain beside the executable, and 512 KiB images
// forged to the supported CRCs. Known images ask to be prepared once, are
// ready when the module cache holds them, and a preparation reports the
// builder's progress to the launcher with its own user pointer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "host/launcher_callbacks.h"
#include "support/bios_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

PsxBiosImage s_builtin_image = {0, 0, 0, 0, 0, 0x80000, 0xDEADBEEFu, 0, "", "TESTBUILTIN", 1, 0};
u32 builtin_dispatch(CPUState*, u32 a) { return a; }
u32 builtin_dispatch_call(CPUState*, u32, u32 r) { return r; }
const PsxBiosBackend s_builtin = {&s_builtin_image, builtin_dispatch, builtin_dispatch_call, nullptr, 0, 0, nullptr, 0, 0};

struct Report {
  void* user;
  std::string text;
  float fraction;
};
std::vector<Report> g_reports;
void on_progress(void* user, const char* text, float fraction) { g_reports.push_back({user, text, fraction}); }

class LauncherBiosModules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(psx_bios_register(&s_builtin), 1); }
  void SetUp() override {
    unsetenv("APPIMAGE");
    unsetenv("FAKE_BIOS_BUILD_MODE");
    setenv("FAKE_BIOS_MODULE_SOURCE", test_support::fake_bios_module_source().c_str(), 1);
    fs::create_directories(dir_.path() / "app");
    fs::create_directories(dir_.path() / "bare");
    test_support::lay_out_fake_bios_toolchain(dir_.str("app"));
    g_launcher_context = HostLauncherContext{};
    g_launcher_context.argv0 = dir_.str("app/skarvel");
    g_reports.clear();
  }
  void TearDown() override { g_launcher_context = HostLauncherContext{}; }
  std::string image(u32 crc, const std::string& name) {
    const std::string p = dir_.str(name);
    test_support::write_bytes(p, test_support::forged_image(crc));
    return p;
  }
  test_support::TempDir dir_{"skarvel-launcher-bios"};
};

TEST_F(LauncherBiosModules, KnownImagesArePreparedOnceAndReadyWhenCached) {
  const std::string scph5500 = image(0xFF3EEB8Cu, "5500.bin");
  const std::string scph1001 = image(0x37157331u, "1001.bin");
  const std::string unknown = image(0x01020304u, "other.bin");
  char cache[1024];
  ASSERT_EQ(psx_bios_module_cache_path(dir_.str("app").c_str(), "SCPH-1001", 0x37157331u, cache, sizeof cache), 1);
  fs::create_directories(fs::path(cache).parent_path());
  std::ofstream(cache) << "module";
  struct Row {
    std::string path;
    std::string exe;  // folder of the executable: "app" has the toolchain
    bool rebuild_offered;
    int usable, needs_build, image_read;
    std::string message;
  };
  const Row rows[] = {
      {scph5500, "app", false, 0, 1, 0,
       "SCPH-5500 (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch."},
      {scph1001, "app", false, 1, 0, 0, "SCPH-1001 (CRC OK, ready)."},
      {unknown, "app", false, 0, 0, 1,
       "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or clear "
       "the field for OpenBIOS."},
      {unknown, "app", true, 0, 1, 1,
       "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS)."},
      // No toolchain, no rebuild and only the built-in backend: nothing can be chosen.
      {scph5500, "bare", false, 0, 0, 0,
       "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field to play."},
      // Without a toolchain a known image is judged like any other.
      {scph5500, "bare", true, 0, 1, 1,
       "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS)."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path + " in " + r.exe);
    g_launcher_context.argv0 = dir_.str(r.exe + "/skarvel");
    g_launcher_context.rebuild_offered = r.rebuild_offered;
    RiravuLauncherCBiosVerify v;
    std::memset(&v, 0x5A, sizeof v);
    ASSERT_EQ(hx_bios_verify(r.path.c_str(), &v), 1);
    EXPECT_EQ(v.usable, r.usable);
    EXPECT_EQ(v.needs_build, r.needs_build);
    EXPECT_EQ(v.image_read, r.image_read);
    EXPECT_EQ(v.not_required, 0);
    EXPECT_EQ(std::string(v.message), r.message);
  }
}

TEST_F(LauncherBiosModules, PreparingReportsTheBuildToTheLauncherAndEndsReady) {
  const std::string scph5501 = image(0x8D8CB7E4u, "5501.bin");
  int marker = 0;
  char error[64] = "x";
  ASSERT_EQ(hx_bios_prepare(scph5501.c_str(), error, sizeof error, on_progress, &marker), 1) << error;
  EXPECT_STREQ(error, "");
  ASSERT_GE(g_reports.size(), 3u);
  for (const Report& r : g_reports) EXPECT_EQ(r.user, &marker) << r.text;
  EXPECT_EQ(g_reports.front().text, "Starting the BIOS build\xE2\x80\xA6");
  EXPECT_EQ(g_reports[g_reports.size() - 2].text, "BIOS backend ready.");
  EXPECT_EQ(g_reports.back().text, "BIOS ready.");
  EXPECT_EQ(g_reports.back().fraction, 1.0f);
  float last = 0;
  for (const Report& r : g_reports) {
    if (r.fraction < 0) continue;  // a line without a fraction
    EXPECT_GE(r.fraction, last) << r.text;
    last = r.fraction;
  }
  EXPECT_EQ(psx_bios_module_is_cached(scph5501.c_str(), dir_.str("app").c_str()), 1);
  // Now a registered backend takes the image as it is.
  RiravuLauncherCBiosVerify v{};
  ASSERT_EQ(hx_bios_verify(scph5501.c_str(), &v), 1);
  EXPECT_EQ(v.usable, 1);
  EXPECT_EQ(v.image_read, 1);
  EXPECT_EQ(v.needs_build, 0);

  // A failing build hands its reason back and reports no readiness.
  setenv("FAKE_BIOS_BUILD_MODE", "exit3", 1);
  g_reports.clear();
  const std::string scph5552 = image(0xD786F0B9u, "5552.bin");
  ASSERT_EQ(hx_bios_prepare(scph5552.c_str(), error, sizeof error, on_progress, &marker), 0);
  EXPECT_STREQ(error, "bios_module_build.py exited 3 (see log above)");
  for (const Report& r : g_reports) EXPECT_NE(r.text, "BIOS ready.");
}

}  // namespace
