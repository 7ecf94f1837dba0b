// The native-dispatch tests' machine: the interpreter's fixture with guest
// functions assembled for the R3000 in RAM and their native twins (real
// libraries) in a temporary overlay cache the loader starts on.
#pragma once
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_dispatch.h"
#include "dyncode/overlay_registry.h"
#include "dyncode/overlay_shadow.h"
#include "interp_fixture.h"
#include "overlay_guest/guest_words.h"
#include "support/temp_dir.h"

namespace overlay_twin {

namespace fs = std::filesystem;
using interp_test::InterpFixture;
using interp_test::kRet;
using test_support::TempDir;

constexpr u32 kA = 0x80100000;  // add7, twin in library A
constexpr u32 kB = 0x80101000;  // add100, twin in library B
constexpr u32 kHash = 0x12345678;
constexpr char kGame[] = "skarvel";
constexpr char kTag[] = "cg18_d1867bb4_gc12345678_f2";
constexpr u32 kC = 0x80102000;  // read_istat, twin in library C
// What twin A does besides its work (overlay_twin.c).
constexpr u32 kModeStoreSelf = 1, kModeCallB = 2, kModeBadEntry = 3, kModeChecks = 4, kModeWrongV0 = 5,
              kModeCycles = 6, kModeHook = 7;

inline std::vector<std::string> g_log;
inline PsxOverlayFlushFn g_pending_at_a_back = nullptr;
inline void twin_log(const char* line) {
  g_log.push_back(line);
  if (g_log.back() == "A back") g_pending_at_a_back = g_overlay_flush_pending_cycles;
}
inline std::vector<std::string> g_loader_log;
inline void loader_tap(const char* line) { g_loader_log.push_back(line); }

template <size_t N>
inline void place(u32 address, const u32 (&words)[N]) {
  for (size_t i = 0; i < N; ++i) psx_host_write_word(address + 4 * u32(i), words[i]);
  dirty_ram_mark_executable_range(address & 0x1FFFFFFF, 4 * u32(N));
}

inline std::string fixture(const char* name) { return std::string(SKARVEL_OVERLAY_FIXTURE_DIR) + "/" + name + ".so"; }

// One loaded twin library, reached through a handle of its own.
struct Twin {
  void* handle = nullptr;
  unsigned calls() const { return reinterpret_cast<unsigned (*)()>(dlsym(handle, "twin_calls"))(); }
  u32 entry_pc() const { return reinterpret_cast<u32 (*)()>(dlsym(handle, "twin_entry_pc"))(); }
  // The hook mode calls `hook` from inside the twin, then works as usual.
  void hook(void (*fn)()) const { reinterpret_cast<void (*)(void (*)())>(dlsym(handle, "twin_set_hook"))(fn); }
  void mode(u32 m, int checks = 0) const {
    reinterpret_cast<void (*)(int, int)>(dlsym(handle, "twin_set_mode"))(int(m), checks);
  }
  PsxOverlayFlushFn flush() const { return reinterpret_cast<PsxOverlayFlushFn>(dlsym(handle, "overlay_flush_cycles")); }
};

class OverlayTwinFixture : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    g_log.clear();
    g_loader_log.clear();
    g_pending_at_a_back = nullptr;
    g_psx_cps_mode = 0;
    place(kA, guest_words::add7);
    place(kB, guest_words::add100);
    place(kC, guest_words::read_istat);
    path_a = put(kA, "overlay_twin_a", sizeof guest_words::add7);
    path_b = put(kB, "overlay_twin_b", sizeof guest_words::add100);
    path_c = put(kC, "overlay_twin_c", sizeof guest_words::read_istat);
    overlay_loader_init(dir.str("cache").c_str(), kGame, kHash);
    overlay_loader_set_log_tap(loader_tap);
    m.ctx.r[mips::a0] = 5;
  }
  void TearDown() override {
    overlay_loader_set_log_tap(nullptr);
    for (Twin* t : {&a, &b, &c})
      if (t->handle) {
        t->mode(0);
        t->hook(nullptr);
        reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(t->handle, "twin_set_log"))(nullptr);
        dlclose(t->handle);
        t->handle = nullptr;
      }
    overlay_loaded_reset();
    overlay_cache_reset();
    overlay_loader_clear_lazy_miss();
    overlay_loader_cps_probe_set(0);
    g_overlay_switches = {};
    g_overlay_flush_pending_cycles = nullptr;
    g_psx_cps_mode = 0;
    overlay_loader_set_irq_suppress(0, 0);
    overlay_shadow_reset();
    overlay_fp_reset();
    InterpFixture::TearDown();
  }
  std::string tier() const { return dir.str("cache") + "/" + kGame + "/gcc/linux-x86_64/" + kTag; }
  // Copies a twin library into the cache with the manifest of its function.
  std::string put(u32 entry, const char* lib, u32 bytes) {
    fs::create_directories(tier());
    std::ofstream(tier() + "/.abi_0002001e.ok").flush();
    const u32 crc = crc32_compute(memory_get_ram_ptr() + (entry & 0x1FFFFFFF), bytes);
    char name[64];
    std::snprintf(name, sizeof name, "%08X_%08X", entry, crc);
    const std::string base = tier() + "/" + name;
    fs::copy_file(fixture(lib), base + ".so", fs::copy_options::overwrite_existing);
    psx_cache_library_record((base + ".so").c_str(), nullptr, 0);  // as the program does after a compile run
    char manifest[96];
    std::snprintf(manifest, sizeof manifest, "F %08X %08X\nR %08X %X\n", entry, crc, entry, bytes);
    std::ofstream(base + ".ranges") << manifest;
    return base + ".so";
  }
  // Takes a handle on a library once the loader has loaded it.
  void attach(Twin& t, const std::string& path) {
    if (t.handle) return;
    t.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(t.handle, nullptr) << path;
    reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(t.handle, "twin_set_log"))(twin_log);
  }
  // Runs the guest function at `target` as the dispatcher does.
  u32 call(u32 target = kA) {
    m.ctx.r[mips::ra] = kRet;
    m.ctx.r[mips::v0] = 0;
    dirty_ram_dispatch(&m.ctx, target, 0);
    return m.ctx.r[mips::v0];
  }
  u32 dispatch(u32 target) {
    m.ctx.pc = 0;
    m.ctx.r[mips::ra] = kRet;
    return overlay_loader_dispatch(&m.ctx, target);
  }

  TempDir dir;
  std::string path_a, path_b, path_c;
  Twin a, b, c;
};

}  // namespace overlay_twin
