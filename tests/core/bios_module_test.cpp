// BIOS module acquisition: identity of synthetic 512 KiB images forged to
// each supported CRC-32 (confirmed by python's zlib), every reason text, the
// cache, and builds through the repository's stand-in for the outside build
// script: progress mapping, exit statuses, a rejected cached module, and a
// hostile BIOS file name reaching the script as one unchanged argument.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/bios_module.h"
#include "core/checksums.h"
#include "core/stoppable_jobs.h"
#include "dyncode/dyncode_hooks.h"
#include "host/known_bios_images.h"
#include "support/bios_fixtures.h"
#include "support/scoped_umask.h"
#include "support/stubborn_tool.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<u8> image(u32 crc, size_t size = 0x80000) { return test_support::forged_image(crc, size); }

void write_file(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::pair<std::string, float>> g_progress;
void on_progress(void*, const char* text, float fraction) { g_progress.push_back({text, fraction}); }

PsxBiosImage s_builtin_image = {0, 0, 0, 0, 0, 0x80000, 0xDEADBEEFu, 0, "", "TESTBUILTIN", 1, 0};
u32 builtin_dispatch(CPUState*, u32 a) { return a; }
u32 builtin_dispatch_call(CPUState*, u32, u32 r) { return r; }
const PsxBiosBackend s_builtin = {&s_builtin_image, builtin_dispatch, builtin_dispatch_call, nullptr, 0, 0, nullptr, 0, 0};

class BiosModule : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/skarvel_bios_module_XXXXXX";
    root_ = mkdtemp(t);
    g_progress.clear();
    psx_bios_module_set_progress(on_progress, nullptr);
    unsetenv("FAKE_BIOS_BUILD_MODE");
    unsetenv("FAKE_BIOS_BUILD_ARGS");
    setenv("FAKE_BIOS_MODULE_SOURCE", test_support::fake_bios_module_source().c_str(), 1);
  }
  void TearDown() override {
    stoppable_jobs_rearm();  // a stop is for good in the product
    psx_bios_module_set_progress(nullptr, nullptr);
    fs::remove_all(root_);
  }
  // The toolchain folder the probe looks for, with the fake script.
  void lay_out_toolchain() { test_support::lay_out_fake_bios_toolchain(root_); }
  std::string bios(u32 crc, const std::string& name = "bios.bin") {
    const std::string p = root_ + "/" + name;
    write_file(p, image(crc));
    return p;
  }
  std::string acquire_error(const std::string& path, u32 allow_build, const char* root = nullptr) {
    char e[512] = "";
    const PsxBiosBackend* b = psx_bios_module_acquire(path.c_str(), root ? root : root_.c_str(), allow_build, e, sizeof e);
    return b ? std::string("ok ") + b->image->name : std::string(e);
  }
  static void SetUpTestSuite() { ASSERT_EQ(psx_bios_register(&s_builtin), 1); }
  std::string root_;
};

TEST_F(BiosModule, KnownImagesAndForgedCrcs) {
  ASSERT_EQ(PSX_KNOWN_BIOS_IMAGE_COUNT, 4u);
  for (const PsxKnownBiosImage& k : psx_known_bios_images) {
    SCOPED_TRACE(k.display_name);
    EXPECT_STREQ(psx_bios_module_known_id(k.crc32, 0x80000), k.display_name);
    EXPECT_EQ(psx_bios_module_known_id(k.crc32, 0x40000), nullptr);
    EXPECT_EQ(psx_bios_module_known_id(k.crc32, 0x80001), nullptr);
    const std::string p = bios(k.crc32);
    const std::string code = "import sys, zlib\nsys.exit(0 if zlib.crc32(open(sys.argv[1], 'rb').read()) == int(sys.argv[2]) and "
                             "len(open(sys.argv[1], 'rb').read()) == 524288 else 1)\n";
    EXPECT_EQ(run({SKARVEL_PYTHON3, "-c", code, p, std::to_string(k.crc32)}), 0);
    EXPECT_EQ(acquire_error(p, 0), "not built yet");
  }
  EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 0x80000), nullptr);
}

TEST_F(BiosModule, ReasonsBeforeAnyBuild) {
  const std::string unknown = bios(0x01020304u);
  EXPECT_EQ(acquire_error(unknown, 1), "no shipped profile matches this image (size/CRC)");
  EXPECT_EQ(acquire_error(root_ + "/missing.bin", 1), "cannot read the BIOS file");
  // A file of any other size than an image's is known by the open file's
  // size alone, nothing is read: an empty one, one byte either side of 512
  // KiB, a sparse 8 GiB one.
  for (const off_t size : {off_t(0), off_t(0x80000 - 1), off_t(0x80000 + 1), off_t(8LL << 30)}) {
    const std::string p = root_ + "/big.bin";
    write_file(p, {});
    ASSERT_EQ(truncate(p.c_str(), size), 0);
    EXPECT_EQ(acquire_error(p, 1), "no shipped profile matches this image (size/CRC)") << size;
  }
  const std::string good = bios(0x8D8CB7E4u);
  char e[64];
  EXPECT_EQ(psx_bios_module_acquire(good.c_str(), nullptr, 1, e, sizeof e), nullptr);
  EXPECT_STREQ(e, "cache path too long");
  EXPECT_EQ(acquire_error(good, 1, std::string(1400, 'r').c_str()), "cache path too long");
  EXPECT_EQ(acquire_error(good, 0), "not built yet");
  EXPECT_EQ(acquire_error(good, 1), "no overlay toolchain beside the executable (or no compiler)");
  EXPECT_EQ(psx_bios_module_supported(root_.c_str()), 0);
  lay_out_toolchain();
  EXPECT_EQ(psx_bios_module_supported(root_.c_str()), 1);
  EXPECT_EQ(psx_bios_module_supported(""), 0);
}

TEST_F(BiosModule, CachePathNamesLayoutGeneratorFlavourAndImage) {
  char buf[256];
  ASSERT_EQ(psx_bios_module_cache_path("/r", "SCPH-1001", 0x37157331u, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/r/cache/bios/linux-x86_64/bm1_d1867bb4_f2/SCPH-1001_37157331.so");
  const size_t need = std::strlen(buf) + 1;
  EXPECT_EQ(psx_bios_module_cache_path("/r", "SCPH-1001", 0x37157331u, buf, need), 1);
  EXPECT_EQ(psx_bios_module_cache_path("/r", "SCPH-1001", 0x37157331u, buf, need - 1), 0);
  EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH-1001", 1, buf, sizeof buf), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/r", nullptr, 1, buf, sizeof buf), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/r", "SCPH-1001", 1, nullptr, sizeof buf), 0);
  EXPECT_EQ(psx_bios_module_cache_path("/r", "SCPH-1001", 1, buf, 0), 0);
}

TEST_F(BiosModule, BuildReportsProgressAndLoadsTheModule) {
  lay_out_toolchain();
  const std::string p = bios(0xFF3EEB8Cu);
  EXPECT_EQ(psx_bios_module_is_cached(p.c_str(), root_.c_str()), 0);
  EXPECT_EQ(acquire_error(p, 1), "ok TESTBIOS");
  EXPECT_EQ(psx_bios_module_is_cached(p.c_str(), root_.c_str()), 1);
  const std::vector<std::pair<std::string, float>> want = {
      {"Starting the BIOS build\xE2\x80\xA6", 0.02f},
      {"dump: reading bios.bin", 0.05f},
      {"Riravuiling your BIOS image\xE2\x80\xA6", 0.15f},
      {"Compiling the BIOS backend (this is the long step)\xE2\x80\xA6", 0.3f},
      {std::string(199, 'x'), -1.0f},
      {"Checking the built backend\xE2\x80\xA6", 0.9f},
      {"some other line", -1.0f},
      {"BIOS backend ready.", 1.0f},
  };
  EXPECT_EQ(g_progress, want);
  // Registered now: a second acquisition returns it without a build.
  g_progress.clear();
  EXPECT_EQ(acquire_error(p, 1), "ok TESTBIOS");
  EXPECT_TRUE(g_progress.empty());
}

TEST_F(BiosModule, BuildFailuresGiveTheirReasons) {
  lay_out_toolchain();
  const std::string p = bios(0x8D8CB7E4u);
  const struct { const char* mode; const char* reason; } rows[] = {
      {"exit3", "bios_module_build.py exited 3 (see log above)"},
      {"signal", "bios_module_build.py exited -1 (see log above)"},
      {"nofile", "builder reported success but wrote no module"},
  };
  for (const auto& r : rows) {
    setenv("FAKE_BIOS_BUILD_MODE", r.mode, 1);
    EXPECT_EQ(acquire_error(p, 1), r.reason) << r.mode;
  }
}

// A close the player confirmed during the build ends the build script and
// what it started, even when they ignore SIGTERM; the build fails.
TEST_F(BiosModule, AStopEndsTheBuildAndWhatItStarted) {
  lay_out_toolchain();
  const std::string pids = root_ + "/pids";
  test_support::write_stubborn_tool(root_ + "/overlay_toolchain/python/bin/python3", pids);
  const std::string p = bios(0x8D8CB7E4u);
  std::string error;
  std::thread build([&] { error = acquire_error(p, 1); });
  const bool started = test_support::stubborn_tool_started(pids);
  EXPECT_TRUE(started);
  EXPECT_EQ(stoppable_jobs_stop(), started ? 1 : 0);
  build.join();
  EXPECT_EQ(error, "bios_module_build.py exited -1 (see log above)");
  EXPECT_TRUE(test_support::stubborn_tool_gone(pids));
  // Stopped for good: no later build starts.
  EXPECT_EQ(acquire_error(p, 1), "bios_module_build.py exited -1 (see log above)");
}

TEST_F(BiosModule, RejectedCachedModuleIsDeletedAndRebuilt) {
  lay_out_toolchain();
  const std::string p = bios(0xD786F0B9u);
  char cache[1400];
  ASSERT_EQ(psx_bios_module_cache_path(root_.c_str(), "SCPH-5552", 0xD786F0B9u, cache, sizeof cache), 1);
  fs::create_directories(fs::path(cache).parent_path());
  const std::string bad = std::string(SKARVEL_BIOS_MODULE_DIR) + "/bad_hash.so";
  fs::copy_file(bad, cache);
  psx_cache_library_record(cache, nullptr, 0);  // built by the program, then found stale
  EXPECT_EQ(acquire_error(p, 0), "not built yet");
  EXPECT_FALSE(fs::exists(cache)) << "the rejected module is deleted";
  fs::copy_file(bad, cache);
  EXPECT_EQ(acquire_error(p, 1), "ok TESTBIOS");
  EXPECT_TRUE(fs::exists(cache));
}

TEST_F(BiosModule, HostileFileNameIsOneUnchangedArgument) {
  lay_out_toolchain();
  // A shell would run these in its working folder (names hold no '/').
  const std::string marker = "skarvel_bios_name_ran_" + std::to_string(getpid());
  const std::string name = "a \"b\" $(touch " + marker + ") `touch " + marker + "` c\nd.bin";
  const std::string p = bios(0x8D8CB7E4u, name);
  setenv("FAKE_BIOS_BUILD_MODE", "nofile", 1);
  setenv("FAKE_BIOS_BUILD_ARGS", (root_ + "/args.txt").c_str(), 1);
  EXPECT_EQ(acquire_error(p, 1), "builder reported success but wrote no module");
  std::ifstream f(root_ + "/args.txt", std::ios::binary);
  std::stringstream got;
  got << f.rdbuf();
  EXPECT_EQ(got.str(), p);
  EXPECT_FALSE(fs::exists(marker)) << "nothing in the name ran";
  EXPECT_FALSE(fs::exists(root_ + "/" + marker));
}

TEST_F(BiosModule, OverlongBuildCommandIsRefused) {
  // A deep root (about 1000 characters) and a BIOS file about 3000 characters
  // deep: each path fits its own limit, the joined command does not.
  std::string deep = root_;
  while (deep.size() + 151 < 980) deep += "/" + std::string(150, 'd');
  std::string file_dir = deep;
  while (file_dir.size() < 3000) file_dir += "/" + std::string(200, 'f');
  fs::create_directories(file_dir);
  const std::string saved = root_;
  root_ = deep;
  lay_out_toolchain();
  const std::string p = file_dir + "/bios.bin";
  write_file(p, image(0x8D8CB7E4u));
  EXPECT_EQ(acquire_error(p, 1), "build command too long");
  root_ = saved;
}

// Under a desktop umask (002) the compiler's output is group-writable: the
// module is recorded as the user's alone, loads, and passes the check a
// later start makes before loading it from the cache.
TEST_F(BiosModule, ModuleBuiltUnderAGroupUmaskLoads) {
  const test_support::ScopedUmask desktop(002);
  lay_out_toolchain();
  const std::string p = bios(0x37157331u);
  EXPECT_EQ(acquire_error(p, 1), "ok TESTBIOS");
  char cache[1400];
  ASSERT_EQ(psx_bios_module_cache_path(root_.c_str(), "SCPH-1001", 0x37157331u, cache, sizeof cache), 1);
  struct stat st;
  ASSERT_EQ(stat(cache, &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
  char why[256];
  EXPECT_EQ(psx_cache_library_trusted(cache, why, sizeof why), 1) << why;
}

}  // namespace
