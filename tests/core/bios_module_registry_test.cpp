// BIOS module loading: the host record handed to a module, one test module
// per refusal (each closed again afterwards), a good module reached through
// psx_dispatch, and a ninth backend refused by the full registry. Its own
// program, because registered backends stay for the process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/bios_module.h"
#include "core/code_tracking.h"
#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "support/temp_dir.h"

namespace {

// A test module as the cache holds one the program built: a copy with its
// build record, in a folder of this program's run.
std::string module(const char* name) {
  // Function-local static, so one folder serves the whole run and a given name maps to the same
  // path on each call. The still_loaded checks depend on that, since they ask about the very file
  // that was loaded.
  static const test_support::TempDir cache("skarvel-bios-cache");
  const std::string path = cache.str(std::string(name) + ".so");
  if (!std::filesystem::exists(path)) {
    std::filesystem::copy_file(std::string(SKARVEL_BIOS_MODULE_DIR) + "/" + name + ".so", path);
    // The loader refuses a library without a build record, as the planted copy below shows, so the
    // copy needs one before a test can reach any later check.
    psx_cache_library_record(path.c_str(), nullptr, 0);
  }
  return path;
}

// RTLD_NOLOAD maps nothing: it returns a handle only if the library is already resident. A
// successful probe still takes a reference, which dlclose gives back so that asking does not keep
// the library loaded.
bool still_loaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(BiosModuleLoad, HostRecordHoldsEveryService) {
  PsxBiosModuleHostCallbacks r;
  // A nonzero fill makes a field that the fill function skips show up as a mismatch instead of
  // passing as a null or zero.
  std::memset(&r, 0xAB, sizeof r);
  psx_bios_module_fill_callbacks(&r);
  EXPECT_EQ(r.size, 176u);
  const struct { const void* got; const void* want; const char* name; } rows[] = {
      {r.arith_overflow, reinterpret_cast<const void*>(&psx_arith_overflow), "arith_overflow"},
      {r.brk, reinterpret_cast<const void*>(&psx_break), "brk"},
      {r.unaligned_access, reinterpret_cast<const void*>(&psx_unaligned_access), "unaligned_access"},
      {r.rfe_escape_check, reinterpret_cast<const void*>(&psx_rfe_escape_check), "rfe_escape_check"},
      {r.dirty_ram_dispatch, reinterpret_cast<const void*>(&dirty_ram_dispatch), "dirty_ram_dispatch"},
      {r.dirty_ram_is_dirty, reinterpret_cast<const void*>(&dirty_ram_is_dirty), "dirty_ram_is_dirty"},
      {r.dirty_ram_text_native_ok, reinterpret_cast<const void*>(&dirty_ram_text_native_ok), "text_native_ok"},
      {r.kernel_bless_dispatchable, reinterpret_cast<const void*>(&psx_kernel_bless_dispatchable), "bless"},
      {r.game_address_in_text, reinterpret_cast<const void*>(&psx_game_address_in_text), "in_text"},
      {r.game_started, reinterpret_cast<const void*>(&fntrace_is_game_started), "game_started"},
      {r.fntrace_record, reinterpret_cast<const void*>(&fntrace_record), "fntrace_record"},
      {r.trace_dispatch, reinterpret_cast<const void*>(&debug_server_trace_dispatch), "trace_dispatch"},
      {r.log_probe, reinterpret_cast<const void*>(&debug_server_log_probe), "log_probe"},
      {r.segment_miss_record, reinterpret_cast<const void*>(&psx_segment_miss_record_kind), "segment_miss"},
      {r.hle_hook, &g_psx_bios_hle_hook, "hle_hook"},
      {r.dispatch_depth, &g_psx_dispatch_depth, "dispatch_depth"},
      {r.static_hits, &g_dispatch_static_hits, "static_hits"},
      {r.current_func, &g_debug_current_func_addr, "current_func"},
      {r.bail_flattened, &g_psx_bail_flattened, "bail_flattened"},
      {r.ram_mask, &g_psx_ram_mask, "ram_mask"},
      {r.frame_count, &s_frame_count, "frame_count"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.name;
  // A null record has nothing to compare; the check is that the call returns.
  psx_bios_module_fill_callbacks(nullptr);
}

TEST(BiosModuleLoad, GoodModuleRefusesAnotherRecordSize) {
  // Opened directly rather than through psx_bios_module_load, so that init can be called with a
  // record altered by the test.
  void* h = dlopen(module("good").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto init = reinterpret_cast<u32 (*)(const void*, const PsxBiosModuleHostCallbacks*)>(dlsym(h, "psx_bios_module_init"));
  ASSERT_NE(init, nullptr);
  PsxBiosModuleHostCallbacks r;
  psx_bios_module_fill_callbacks(&r);
  EXPECT_EQ(init(overlay_loader_callbacks(), &r), 1u);
  // The module reads the size as the first word of the record. 175 differs from the 176 it
  // compares with, so init returns 0 although the other fields still hold what the fill wrote.
  r.size = 175;
  EXPECT_EQ(init(overlay_loader_callbacks(), &r), 0u);
  dlclose(h);
}

TEST(BiosModuleLoad, EachRefusalGivesItsReasonAndClosesTheLibrary) {
  // Tags and hashes are printed as eight hex digits, so the module's 0x20002 reads 00020002. The
  // last two variants lack different descriptor fields but share one reason.
  const struct { const char* name; const char* reason; } rows[] = {
      {"missing_export", "not a BIOS module (exports missing)"},
      {"bad_abi", "ABI tag 00020002 != host 00020001"},
      {"bad_hash", "codegen hash 12345678 != host d1867bb4"},
      {"init_zero", "module init refused the callback tables"},
      {"no_image", "module descriptor incomplete"},
      {"no_dispatch", "module descriptor incomplete"},
  };
  const u32 registered = psx_bios_registry_count;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The seed text shows whether the loader wrote a reason at all.
    char error[256] = "unchanged";
    EXPECT_EQ(psx_bios_module_load(module(r.name).c_str(), error, sizeof error), nullptr);
    EXPECT_STREQ(error, r.reason);
    EXPECT_STREQ(psx_bios_module_last_message(), r.reason);
    EXPECT_FALSE(still_loaded(module(r.name)));
  }
  // A module the program did not build is never opened.
  test_support::TempDir planted_dir;
  // Same bytes as the good module, but with no call to psx_cache_library_record, so the missing
  // record is the only ground for refusal.
  const std::string planted = planted_dir.str("planted.so");
  std::filesystem::copy_file(std::string(SKARVEL_BIOS_MODULE_DIR) + "/good.so", planted);
  char why[256] = "unchanged";
  EXPECT_EQ(psx_bios_module_load(planted.c_str(), why, sizeof why), nullptr);
  EXPECT_STREQ(why, "no sound record of this program building it -- not loaded");
  EXPECT_FALSE(still_loaded(planted));

  // Eight bytes hold seven characters and the terminator, which is exactly "module " with its
  // trailing space.
  char error[8];
  EXPECT_EQ(psx_bios_module_load("/nonexistent/module.so", error, sizeof error), nullptr);
  EXPECT_STREQ(error, "module ") << "cut and terminated";
  // Covers the refusals above together: none of them may leave an entry in the registry.
  EXPECT_EQ(psx_bios_registry_count, registered);
}

TEST(BiosModuleLoad, GoodModuleDispatchesAndANinthBackendIsRefused) {
  char error[256] = "";
  const PsxBiosBackend* b = psx_bios_module_load(module("good").c_str(), error, sizeof error);
  ASSERT_NE(b, nullptr) << error;
  EXPECT_NE(std::string(psx_bios_module_last_message()).find("(TESTBIOS, CRC 37157331)"), std::string::npos);
  ASSERT_EQ(psx_bios_activate(b), 1);
  // The loader keeps the library open, so RTLD_NOLOAD finds that same instance and the counter
  // read here is the one its dispatch increments.
  void* h = dlopen(module("good").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto* hits = static_cast<u32*>(dlsym(h, "test_module_dispatch_hits"));
  ASSERT_NE(hits, nullptr);
  CPUState ctx{};
  // The module's dispatch returns the address plus 4, so 0xBFC00180 gives 0xBFC00184. A count of
  // one proves the call went through the module once.
  EXPECT_EQ(psx_dispatch(&ctx, 0xBFC00180u), 0xBFC00184u);
  EXPECT_EQ(*hits, 1u);
  dlclose(h);

  // Fill the registry, then a copy of the good module is one backend too many.
  static PsxBiosImage images[PSX_BIOS_REGISTRY_CAPACITY];
  // Static because the registry outlives this test and hands back the pointers it was given.
  static PsxBiosBackend fillers[PSX_BIOS_REGISTRY_CAPACITY];
  // The loop ends on the registry's count, not on i, because the good module and possibly others
  // already hold slots. i only picks a filler and gives it its own CRC: 0x1000, 0x1001 and so on.
  for (u32 i = 0; psx_bios_registry_count < PSX_BIOS_REGISTRY_CAPACITY; ++i) {
    images[i].rom_crc32 = 0x1000 + i;
    fillers[i].image = &images[i];
    ASSERT_EQ(psx_bios_register(&fillers[i]), 1);
  }
  char dir_template[] = "/tmp/skarvel_bios_reg_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  // A separate file under a new path loads as a library of its own. Reusing the good module's path
  // would reach the instance already loaded, and still_loaded could not turn false.
  const std::string copy = dir + "/copy.so";
  std::filesystem::copy_file(module("good"), copy);
  // With a record the copy passes the build check, so the refusal comes from the full registry.
  psx_cache_library_record(copy.c_str(), nullptr, 0);
  EXPECT_EQ(psx_bios_module_load(copy.c_str(), error, sizeof error), nullptr);
  EXPECT_STREQ(error, "backend registry full");
  EXPECT_FALSE(still_loaded(copy));
  std::filesystem::remove_all(dir);
}

}  // namespace
