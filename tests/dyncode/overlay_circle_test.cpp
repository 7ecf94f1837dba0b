// The whole native overlay circle: guest code loaded at run time is
// interpreted, autocapture writes it to the capture store and asks the code
// provider, whose compile command (a python3 stand-in with the system gcc)
// writes a library and manifest into the overlay cache; the poll's rescan
// indexes them, and the next dispatch of that function runs natively. It
// runs under a desktop umask (002), where the compiler's output and the
// folder the command made are group-writable until the program records them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/dma.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/interp_fixture.h"
#include "dyncode/overlay_autocompile.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_capture.h"
#include "frontend/frontend_hooks.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace {

using namespace interp_test;

class OverlayCircleTest : public InterpFixture {
 protected:
  void TearDown() override {
    autocompile_shutdown();
    autocompile_configure("", "");
    autocompile_set_cache_paths(nullptr, nullptr);
    overlay_autocapture_set_enabled(0);
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_set_enabled(0);
    fntrace_restore_game_started(0);
    overlay_loaded_reset();
    overlay_cache_reset();
    InterpFixture::TearDown();
  }
  u64 native_dispatches() {
    u64 native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    return native;
  }
  void call_guest() {
    m.ctx.r[mips::ra] = kRet;
    m.ctx.r[2] = m.ctx.r[3] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
    EXPECT_EQ(m.ctx.r[2], 42u);
    EXPECT_EQ(m.ctx.r[3], 0u) << "interpreted: the native twin marks r3";
  }
  test_support::TempDir dir_{"overlay-circle"};
};

TEST_F(OverlayCircleTest, ACapturedFunctionComesBackNative) {
  const test_support::ScopedUmask desktop(002);
  const std::string cache = dir_.str("cache");
  overlay_loader_init(cache.c_str(), "skarvel", 0x12345678);
  char tier[OVERLAY_PATH_SIZE];
  ASSERT_EQ(overlay_cache_tier_dir("gcc", tier, sizeof tier), 1);
  const std::string store = dir_.str("overlay_captures.json");
  ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
  overlay_capture_set_enabled(1);
  fntrace_restore_game_started(1);
  std::vector<u8> bytes(0x100, 0);
  ASSERT_EQ(dma_host_cdrom_write(0x1000, bytes.data(), 0x100, -1), 1);  // the capture latch
  ASSERT_EQ(overlay_capture_game_started(), 1u);

  // addiu v0, zero, 42; jr ra; nop
  code(kCode, {0x2402002A, 0x03E00008, 0x00000000});
  autocompile_set_cache_paths(cache.c_str(), store.c_str());
  const std::string command = "/usr/bin/python3 '" + std::string(SKARVEL_COMPILE_STAND_IN) + "' '" + tier + "' " +
                              std::to_string(OVERLAY_LIBRARY_ABI) + " " + std::to_string(offsetof(CPUState, r)) +
                              " " + std::to_string(offsetof(CPUState, pc));
  autocompile_configure(command.c_str(), dir_.str().c_str());
  overlay_autocapture_set_enabled(1);

  u64 frame = 100000;
  s_frame_count = frame;
  overlay_autocapture_tick();  // the first sample
  const u64 native0 = native_dispatches();
  for (int i = 0; i < 128; ++i) call_guest();
  EXPECT_EQ(native_dispatches(), native0) << "interpreted until compiled";

  // Host frames: the autocapture step, then the provider's poll, until the
  // compile run has been started and finished.
  int triggers = 0;
  for (int i = 0; i < 3000 && (triggers == 0 || autocompile_busy()); ++i) {
    s_frame_count = (frame += 120);
    overlay_autocapture_tick();
    code_provider_active()->poll();
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(triggers, 1);
  ASSERT_EQ(autocompile_busy(), 0);
  char status[4096];
  autocompile_status_json(status, sizeof status);
  ASSERT_NE(std::string(status).find("\"fails\":0,\"rescans\":1"), std::string::npos) << status;
  // The rescan indexed the new library, and its manifest matches live RAM.
  ASSERT_EQ(overlay_cache_count(), 1);
  const CacheIndexEntry& e = *overlay_cache_entry(0);
  EXPECT_EQ(e.region, kCode);
  EXPECT_EQ(e.manifest_indexed, 1);
  EXPECT_EQ(e.function_count, 1);
  EXPECT_EQ(overlay_loader_has_cached_crc(e.region, e.crc), 1);
  EXPECT_EQ(overlay_lazy_count(), 1);

  // The next dispatch loads it and runs the native twin.
  m.ctx.r[mips::ra] = kRet;
  m.ctx.r[2] = m.ctx.r[3] = 0;
  ASSERT_EQ(dirty_ram_dispatch(&m.ctx, kCode, 0), 1u);
  EXPECT_EQ(m.ctx.r[2], 42u);
  EXPECT_EQ(m.ctx.r[3], 0x4E41u) << "the native twin ran";
  EXPECT_EQ(native_dispatches(), native0 + 1);
  EXPECT_EQ(overlay_loader_registered_count(), 1);
  // Recorded, the library and its folder are the user's alone.
  struct stat lib_st, dir_st;
  ASSERT_EQ(stat(e.path, &lib_st), 0);
  ASSERT_EQ(stat(tier, &dir_st), 0);
  EXPECT_EQ(lib_st.st_mode & 022, 0u);
  EXPECT_EQ(dir_st.st_mode & 022, 0u);

  // A copy planted beside it, with its manifest, was never recorded and
  // never loads.
  const std::string built = e.path;
  const std::string stem = built.substr(0, built.size() - 3);
  const std::string planted = std::string(tier) + "/80200000_00000001";
  std::filesystem::copy_file(built, planted + ".so");
  std::filesystem::copy_file(stem + ".ranges", planted + ".ranges");
  EXPECT_EQ(load_one_dll((planted + ".so").c_str(), nullptr), 0);
  EXPECT_EQ(overlay_loaded_path_present((planted + ".so").c_str()), 0);
  char why[256];
  EXPECT_EQ(psx_cache_library_trusted((planted + ".so").c_str(), why, sizeof why), 0);
  EXPECT_STREQ(why, "no sound record of this program building it -- not loaded");
}

}  // namespace
