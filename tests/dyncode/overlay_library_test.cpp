// Registration of native overlay libraries with real shared objects: the
// export checks and their refusals, the callback table a library receives,
// candidate states against live RAM, tier order, duplicate pairs, the
// candidate-table shortfall, the load freeze and the status getters.
#include <dlfcn.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/syscall.h"
#include "core/unknown_dispatch.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_registry.h"
#include "dyncode/precise_slice_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_enhancement_hooks.h"
#include "geometry/precision_shadow_hooks.h"
#include "geometry/widescreen_hooks.h"
#include "geometry/ws_tagging_hooks.h"
#include "mods/mod_runtime_hooks.h"
#include "support/guest_machine.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The same value as the default PAIR_ID in overlay_library.c. A manifest's P line must carry it
// for a library that exports a pair id.
constexpr u64 kPair = 0x1122334455667788ull;
constexpr u32 kHash = 0x12345678;
constexpr char kGame[] = "skarvel";
// The tier folder's name, which contains kHash as gc12345678. It has to match what the loader
// builds from init()'s arguments, or the libraries placed there would not be indexed.
constexpr char kTag[] = "cg18_d1867bb4_gc12345678_f2";

std::vector<std::string> g_log;
void tap(const char* line) { g_log.push_back(line); }
// An empty log gives an empty string, so a missing line shows as a failed comparison and not as a
// crash.
std::string last_line() { return g_log.empty() ? "" : g_log.back(); }

std::string fixture(const std::string& name) { return std::string(SKARVEL_OVERLAY_FIXTURE_DIR) + "/" + name + ".so"; }

void write_file(const std::string& path, const std::string& text) {
  // Makes the parent folders first and replaces an existing file. Empty text still creates the
  // file, which is how the marker files are made.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Whether the process still has the library at this path mapped.
bool is_open(const std::string& path) {
  // RTLD_NOLOAD returns a handle only for a library that is already mapped, but it also takes a
  // reference. Without the dlclose below, the check itself would keep the library open.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

// Plain instructions (ADDIU) with a seed, so the delay-slot check passes.
void fill_code(u32 physical, u32 length, u32 seed) {
  u8* ram = memory_get_ram_ptr();
  for (u32 i = 0; i < length; i += 4) {
    // Seed 1 gives 0x24420001, 0x24420005 and so on. The mask keeps the sum inside the immediate,
    // so no seed can change the opcode.
    const u32 w = 0x24420000u | ((seed + i) & 0xFFFF);
    std::memcpy(ram + physical + i, &w, 4);
  }
}

u32 ram_crc(u32 physical, u32 length) {
  // The inner call returns zlib's start value. The CRC covers live RAM from a physical address,
  // without segment bits.
  return u32(crc32(crc32(0, nullptr, 0), memory_get_ram_ptr() + physical, length));
}

// One function of a manifest: its guest address with segment bits, the CRC its code must have, and
// the byte length of its single range.
struct Fn {
  u32 entry;
  u32 crc;
  u32 length;
};

// For good_fn() and kPair the text is "P 1122334455667788", then "F 80100000" with the CRC, then
// "R 80100000 10". Lengths are hexadecimal, and each function's range starts at its own entry.
std::string manifest(const std::vector<Fn>& fns, bool with_pair, u64 pair = kPair) {
  std::string text;
  // The longest text, an F and an R line together, is 40 characters with an eight-digit length, so
  // nothing is cut.
  char line[64];
  if (with_pair) {
    std::snprintf(line, sizeof line, "P %016llx\n", (unsigned long long)pair);
    text += line;
  }
  for (const Fn& f : fns) {
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X %X\n", f.entry, f.crc, f.entry, f.length);
    text += line;
  }
  return text;
}

class OverlayLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    g_log.clear();
    overlay_loader_set_log_tap(tap);
    // These 16 bytes are the code good_fn() describes, so they must be in place before a test
    // calls it.
    fill_code(0x100000, 0x10, 1);
  }
  void TearDown() override {
    overlay_loader_set_log_tap(nullptr);
    // A frozen loader would refuse the next test's libraries, so the freeze is lifted even if a
    // test stopped halfway.
    overlay_loader_set_load_freeze(0);
    overlay_loaded_reset();
    overlay_cache_reset();
    g_overlay_switches = {};
  }
  // A copy of a fixture library at dir/rel with its manifest beside it.
  std::string place(const std::string& rel, const std::string& variant, const std::string& man) {
    // The path must end in ".so": the last three characters are cut off below to name the manifest
    // beside it.
    const std::string path = dir.str(rel);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(fixture(variant), path, fs::copy_options::overwrite_existing);
    psx_cache_library_record(path.c_str(), nullptr, 0);  // as the program does after a compile run
    write_file(path.substr(0, path.size() - 3) + ".ranges", man);
    return path;
  }
  std::string tier(const char* name = "gcc") const {
    return dir.str("cache") + "/" + kGame + "/" + name + "/linux-x86_64/" + kTag;
  }
  // Indexes what lies in the tier at that moment, so a test places its files first unless it wants
  // them to be unknown to the index.
  void init() { overlay_loader_init(dir.str("cache").c_str(), kGame, kHash); }
  static int find_index(const std::string& path) {
    // The tests do not rely on the order of the index, so an entry is found by its path; -1 means
    // it is not there.
    for (int i = 0; i < overlay_cache_count(); ++i)
      if (path == overlay_cache_entry(i)->path) return i;
    return -1;
  }
  // Takes the CRC from RAM at the time of the call, so the candidate is valid as long as those
  // bytes stay the same.
  Fn good_fn() const { return {0x80100000, ram_crc(0x100000, 0x10), 0x10}; }

  GuestMachine m;
  TempDir dir;
};

// Each case has one defect and must be refused whole: result 0, its own log line, no candidate, no
// entry in the loaded list and no mapping left behind, while the file itself stays on disk.
TEST_F(OverlayLibraryTest, EachBrokenLibraryIsRefusedWithItsLineAndLeftClosedOnDisk) {
  const Fn good = good_fn();
  struct Case {
    const char* variant;
    std::string man;
    const char* line;  // %s is the library path
  };
  // The good library appears three times, spoiled by its manifest alone: no P line, a pair id one
  // too high, and a function at 80100010. The fixture's function names all end in 00, so that last
  // one has no export.
  const Case cases[] = {
      {"overlay_lib_no_abi", manifest({good}, true),
       "ABI/flavor mismatch in %s: dll=0x0 runtime=0x2001E — rejecting without pathname deletion"},
      {"overlay_lib_other_abi", manifest({good}, true),
       "ABI/flavor mismatch in %s: dll=0x20010 runtime=0x2001E — rejecting without pathname deletion"},
      {"overlay_lib_good", manifest({good}, false),
       "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
      {"overlay_lib_no_pair", manifest({good}, true),
       "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
      {"overlay_lib_good", manifest({good}, true, kPair + 1),
       "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
      {"overlay_lib_no_init", manifest({good}, true), "no overlay_init in %s"},
      {"overlay_lib_good", manifest({good, {0x80100010, 0, 0x10}}, true),
       "manifest/export mismatch in %s: missing func_80100010 -- rejecting whole DLL"},
      {"overlay_lib_no_flush", manifest({good}, true), "no ABI-v11 cycle flush export in %s"},
  };
  // A folder of its own gives every case a path the loader has not met before.
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = place("refused/" + std::to_string(n++) + "/lib.so", c.variant, c.man);
    char expected[1024];
    // The expected text is a printf format with exactly one %s, filled with the path of this copy.
    std::snprintf(expected, sizeof expected, c.line, path.c_str());
    EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0) << expected;
    EXPECT_EQ(last_line(), expected);
    EXPECT_FALSE(is_open(path)) << expected;
    EXPECT_TRUE(fs::exists(path)) << expected;
    EXPECT_EQ(overlay_candidate_count(), 0) << expected;
    EXPECT_EQ(overlay_loaded_count(), 0) << expected;
  }
  // A handle handed in is consumed by a refusal too.
  const std::string path = place("refused/handed/lib.so", "overlay_lib_no_flush", manifest({good}, true));
  char error[256];
  void* h = psx_overlay_posix_library_open(path.c_str(), error, sizeof error);
  ASSERT_NE(h, nullptr);
  // load_one_dll takes over the handle whatever the outcome. The test must not close it again, and
  // is_open shows that no reference is left.
  EXPECT_EQ(load_one_dll(path.c_str(), h), 0);
  EXPECT_FALSE(is_open(path));
}

TEST_F(OverlayLibraryTest, ManifestAndSegmentRefusalsNameTheManifest) {
  // Copied by hand because place() would write the manifest whose absence is tested here.
  const std::string none = dir.str("nomanifest/lib.so");
  fs::create_directories(dir.str("nomanifest"));
  fs::copy_file(fixture("overlay_lib_good"), none);
  EXPECT_EQ(load_one_dll(none.c_str(), nullptr), 0);
  EXPECT_EQ(last_line(), "no/empty manifest " + dir.str("nomanifest/lib.ranges") + " — DLL left to interpreter");
  EXPECT_FALSE(is_open(none));

  // The folder name seg-kseg1 stands for segment 0xA0000000, while good_fn()'s entry 0x80100000
  // lies in segment 0x80000000.
  const std::string seg = place("seg-kseg1/lib.so", "overlay_lib_good", manifest({good_fn()}, true));
  EXPECT_EQ(load_one_dll(seg.c_str(), nullptr), 0);
  EXPECT_EQ(last_line(), "manifest " + dir.str("seg-kseg1/lib.ranges") +
                             " names segment 0x80000000, not its directory's 0xA0000000 -- DLL left to interpreter");

  // Here the manifest is good and the library is absent, so the failure comes from dlopen.
  const std::string missing = dir.str("absent/lib.so");
  write_file(dir.str("absent/lib.ranges"), manifest({good_fn()}, true));
  EXPECT_EQ(load_one_dll(missing.c_str(), nullptr), 0);
  // rfind with position 0 tests for a prefix. The rest of the line is the system loader's own
  // text, which differs between platforms.
  EXPECT_EQ(last_line().rfind("dlopen(" + missing + ") failed: ", 0), 0u) << last_line();
}

TEST_F(OverlayLibraryTest, GoodLibraryGetsTheTableAndRegistersBothStates) {
  fill_code(0x100100, 0x20, 7);
  // One flipped bit makes the manifest's CRC wrong for the code in RAM, so this function registers
  // as stale beside the valid one.
  const Fn stale = {0x80100100, ram_crc(0x100100, 0x20) ^ 1, 0x20};
  const std::string path = place("ok/lib.so", "overlay_lib_good", manifest({good_fn(), stale}, true));
  const u32 gen = overlay_registration_generation();
  // The result and the log line speak of 1 although two candidates were registered: the stale one
  // is left out of both.
  EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 1);
  EXPECT_EQ(last_line(), "loaded " + path + " -> 1 manifest candidates");
  ASSERT_TRUE(is_open(path));
  EXPECT_EQ(overlay_loaded_path_present(path.c_str()), 1);
  // This load registers two candidates and moves the generation by two.
  EXPECT_EQ(overlay_registration_generation(), gen + 2);
  EXPECT_EQ(overlay_loader_registered_count(), 1);

  // Another reference to the mapping the loader opened, so dlsym yields the very addresses it
  // registered. It is given back by the dlclose below.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto table = reinterpret_cast<const void* (*)(void)>(dlsym(h, "fixture_table"));
  ASSERT_NE(table, nullptr);
  const PsxOverlayCallbacks* cb = overlay_loader_callbacks();
  // The library kept the pointer overlay_init received. It equals the loader's own table, so no
  // copy was handed out.
  EXPECT_EQ(table(), cb);

  ASSERT_EQ(overlay_candidate_count(), 2);
  const OverlayCandidate& a = *overlay_candidate(0);
  // The guest address 0x80100000 is stored in two parts, the physical entry here and the segment
  // in its own field.
  EXPECT_EQ(a.entry, 0x100000u);
  EXPECT_EQ(a.segment, 0x80000000u);
  EXPECT_EQ(reinterpret_cast<void*>(a.fn), dlsym(h, "func_80100000"));
  EXPECT_EQ(a.state, OVERLAY_CAND_VALID);
  EXPECT_EQ(a.crc, good_fn().crc);
  EXPECT_EQ(a.library_slot, 0);
  // With this sum stored at registration, the first dispatch can skip the CRC as long as the page
  // is not written.
  EXPECT_EQ(a.validated_sum, overlay_watch_pagegen_sum(0x100000, 0x10));
  u32 resident = 0;
  overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, &resident, nullptr, nullptr, nullptr);
  EXPECT_EQ(resident, ram_crc(0x100100, 0x20)) << "the last live CRC computed";
  EXPECT_EQ(overlay_candidate(1)->state, OVERLAY_CAND_STALE);
  EXPECT_EQ(overlay_candidate_head(0x100100), 1);
  EXPECT_EQ(overlay_exact_entry_test(0x80100100), 1);
  // Page 0x100 is 0x100000 divided by 4096. Both functions lie on it, so its chain holds candidate
  // 0 and then candidate 1.
  const OverlayRangeLink* link = overlay_range_link(overlay_range_page_head(0x100));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->candidate, 0);
  EXPECT_EQ(overlay_range_link(link->next)->candidate, 1);
  EXPECT_EQ(overlay_loader_range_link_count(), 2);
  EXPECT_EQ(overlay_library_flush(0), reinterpret_cast<PsxOverlayFlushFn>(dlsym(h, "overlay_flush_cycles")));
  dlclose(h);

  // Every slot holds what native code is promised there.
  const void* const pgxp[] = {reinterpret_cast<const void*>(psx_pgxp_load), reinterpret_cast<const void*>(psx_pgxp_store),
                              reinterpret_cast<const void*>(psx_pgxp_alu), reinterpret_cast<const void*>(psx_pgxp_muldiv),
                              reinterpret_cast<const void*>(psx_pgxp_cop2)};
// Functions and data addresses need one common type to be compared with the slots.
#define S(x) reinterpret_cast<const void*>(x)
  // The order is the contract with compiled libraries, which call by index: overlay_twin.c takes
  // the guest call from slot 0, the check from 1, the cycle advance from 3 and the bad-entry
  // report from 16. Moving an entry would make such a library call something else.
  const void* const expected[PSX_OVERLAY_CALLBACK_SLOTS] = {
      S(overlay_dispatch_call_probed), S(overlay_ci_wrapper), S(overlay_ci_at_wrapper), S(psx_advance_cycles),
      S(gte_execute), S(psx_syscall), S(psx_unknown_dispatch), nullptr, S(psx_restore_state_escape),
      S(&g_psx_call_bail), S(&g_psx_bail_first), S(&g_psx_bail_resolved), S(psx_ws_backdrop_x),
      S(psx_ws_x_margin), S(psx_ws_sprite_tag), S(psx_ws_backdrop_value), S(psx_native_bad_entry),
      S(psx_cyc_load_word_slow), S(psx_cyc_load_half_slow), S(psx_cyc_load_byte), S(psx_cyc_lwc2_read),
      S(psx_icache_fetch_fn), S(psx_muldiv_set), S(psx_muldiv_stall), S(psx_mult_latency_s),
      S(psx_mult_latency_u), S(psx_gte_stall), S(psx_gte_read), S(psx_slice_block_impl), S(gte_read_data),
      S(gte_read_ctrl), S(gte_write_data), S(gte_write_ctrl), S(psx_rfe_mark_escape), S(psx_ws_player_x_bound),
      S(gte_precision_store_word), S(psx_ws_depth_bound), S(psx_ws_plane_nx), S(psx_ws_xclip_bound),
      S(psx_ws_cull_keep_result), S(psx_ws_aspect_cone_result), S(psx_ws_angle_widen), S(psx_game_text_native_ok),
      nullptr /* 43: checked below */, S(psx_ws_screen_x_bound), S(psx_mod_function_entry),
      S(&g_debug_last_store_pc), S(psx_ws_masked_reject), S(psx_ws_nclip_branch), S(psx_ws_cull_scale),
      S(gte_nclip_exact_sign), S(psx_mod_instruction)};
#undef S
  for (int i = 0; i < PSX_OVERLAY_CALLBACK_SLOTS; ++i) {
    if (i != 43) {
      EXPECT_EQ(cb->slot[i], expected[i]) << "slot " << i;
    }
  }
  // Slot 43 does not hold a function but points to a second table, so it is followed and its five
  // precision hooks are compared in order: load, store, alu, muldiv, cop2.
  const void* const* hooks = static_cast<const void* const*>(cb->slot[43]);
  ASSERT_NE(hooks, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(hooks[i], pgxp[i]) << "precision hook " << i;
}

// A library whose candidates are all stale still owns them: it stays open,
// keeps its flush slot and is listed, so neither dispatch nor a rescan
// meets an unmapped library or registers it a second time.
TEST_F(OverlayLibraryTest, StaleResidentLibraryStaysOpenAndIsNotLoadedAgain) {
  Fn fn = good_fn();
  fn.crc ^= 0xFFFF;  // the kernel is not in RAM yet
  write_file(tier() + "/.abi_0002001e.ok", "");
  const std::string path = tier() + "/80100000_00000001.so";
  fs::create_directories(tier());
  fs::copy_file(fixture("overlay_lib_good"), path);
  psx_cache_library_record(path.c_str(), nullptr, 0);
  write_file(tier() + "/80100000_00000001.ranges", manifest({fn}, true));
  // This file beside the library makes init() load it at once. The indexed libraries of the
  // shortfall test have none and stay unopened after init().
  write_file(tier() + "/80100000_00000001.resident", "trelvan bios resident shard v1\n");
  init();
  ASSERT_EQ(overlay_candidate_count(), 1);
  EXPECT_EQ(overlay_candidate(0)->state, OVERLAY_CAND_STALE);
  // Only valid candidates are counted here, so the registered one does not show.
  EXPECT_EQ(overlay_loader_registered_count(), 0);
  EXPECT_TRUE(is_open(path));
  EXPECT_EQ(overlay_loaded_path_present(path.c_str()), 1);
  EXPECT_NE(overlay_library_flush(0), nullptr);
  u64 libraries = 0;
  // The first output counts libraries, and one with only stale candidates is included.
  overlay_loader_get_counters(&libraries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  EXPECT_EQ(libraries, 1u);
  // The library still lies in the scanned folder, so every rescan meets it again. Its path in the
  // loaded list is what keeps the counts below at one.
  overlay_loader_rescan();
  overlay_loader_rescan();
  EXPECT_EQ(overlay_candidate_count(), 1);
  EXPECT_EQ(overlay_loaded_count(), 1);
  EXPECT_EQ(overlay_exact_entry_test(0x80100000), 1) << "a rescan keeps registered entries marked";
}

TEST_F(OverlayLibraryTest, GccCandidateHeadsTheChainWhicheverLoadsFirst) {
  const std::string man = manifest({good_fn()}, true);
  for (bool gcc_first : {true, false}) {
    // Drops the first round's candidates and pair ids; otherwise the second round would meet the
    // same pair as an alias.
    overlay_loaded_reset();
    const std::string sub = gcc_first ? "a/" : "b/";
    // The tier is read from the folder name, and capitals are accepted as well.
    const std::string gcc = place(sub + "GCC/lib.so", "overlay_lib_good", man);
    const std::string tcc = place(sub + "tcc/lib.so", "overlay_lib_good", man);
    EXPECT_EQ(load_one_dll((gcc_first ? gcc : tcc).c_str(), nullptr), 1);
    // Both copies carry kPair, yet this one registers: the same pair from the other tier is not a
    // duplicate.
    EXPECT_EQ(load_one_dll((gcc_first ? tcc : gcc).c_str(), nullptr), 1);
    const int head = overlay_candidate_head(0x100000);
    ASSERT_GE(head, 0);
    // The gcc candidate comes first in both rounds, so tier decides the order of the chain and not
    // the time of loading.
    EXPECT_EQ(overlay_candidate(head)->tier, OVERLAY_TIER_GCC) << gcc_first;
    ASSERT_GE(overlay_candidate(head)->next, 0);
    EXPECT_EQ(overlay_candidate(overlay_candidate(head)->next)->tier, OVERLAY_TIER_TCC);
    EXPECT_EQ(overlay_candidate(overlay_candidate(head)->next)->next, -1);
  }
}

TEST_F(OverlayLibraryTest, SamePairFromASecondPathIsAnAlias) {
  const std::string man = manifest({good_fn()}, true);
  const std::string first = place("one/lib.so", "overlay_lib_good", man);
  const std::string second = place("two/lib.so", "overlay_lib_good", man);
  EXPECT_EQ(load_one_dll(first.c_str(), nullptr), 1);
  // -1 tells an alias from a refusal, which gives 0, and from a load with valid candidates, which
  // gives 1.
  EXPECT_EQ(load_one_dll(second.c_str(), nullptr), -1);
  EXPECT_EQ(last_line(), "validated duplicate overlay pair in " + second +
                             " -- reusing canonical candidate bundle");
  EXPECT_EQ(overlay_candidate_count(), 1);
  // The second path is remembered although its library was closed again, so the loader knows that
  // path as dealt with.
  EXPECT_EQ(overlay_loaded_path_present(second.c_str()), 1);
  EXPECT_FALSE(is_open(second));
  EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
  // A lookup with unknown provenance finds nothing, although kPair itself is registered.
  EXPECT_EQ(loaded_pair_find(0, OVERLAY_PROVENANCE_UNKNOWN, kPair, nullptr, 0), -1);
}

TEST_F(OverlayLibraryTest, ShortfallSuppressesAnIndexedLibraryForTheRun) {
  // The indexed library: ten functions in the cache.
  std::vector<Fn> ten;
  // Entries 80100000 to 80100900, all exported by the fixture. The CRC of 0 is not meant to match
  // RAM: these tests only need candidates that take up places.
  for (u32 i = 0; i < 10; ++i) ten.push_back({0x80100000 + i * 0x100, 0, 0x10});
  write_file(tier() + "/.abi_0002001e.ok", "");
  const std::string indexed = tier() + "/80100000_00000001.so";
  fs::create_directories(tier());
  // This variant exports no pair id and the manifests carry none, so the two agree. No copy can
  // then count as a duplicate, and the same library can fill the table from several paths.
  fs::copy_file(fixture("overlay_lib_no_pair"), indexed);
  psx_cache_library_record(indexed.c_str(), nullptr, 0);
  write_file(tier() + "/80100000_00000001.ranges", manifest(ten, false));
  const std::string three = tier() + "/80200000_00000002.so";
  fs::copy_file(fixture("overlay_lib_no_pair"), three);
  psx_cache_library_record(three.c_str(), nullptr, 0);
  write_file(tier() + "/80200000_00000002.ranges",
             manifest({{0x80100000, 0, 0x10}, {0x80100100, 0, 0x10}, {0x80100200, 0, 0x10}}, false));
  init();
  // Both are indexed but not loaded: their functions are known from the manifests and take no
  // places yet.
  ASSERT_EQ(overlay_cache_count(), 2);
  // 32,760 candidates: the 4,095-function library from eight paths.
  std::vector<Fn> big;
  // Starting at 1 gives 4,095 functions, up to 801FFF00. Eight copies make 32,760 candidates and
  // leave 8 of the 32,768 places free.
  for (u32 i = 1; i < 4096; ++i) big.push_back({0x80100000 + i * 0x100, 0, 0x10});
  const std::string big_man = manifest(big, false);
  // The 0 here is no refusal. Every candidate is stale, so none counts in the result, and the
  // checks after the loop show that all were registered and the libraries kept.
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(load_one_dll(place("big/" + std::to_string(i) + "/lib.so", "overlay_lib_no_pair", big_man).c_str(),
                           nullptr),
              0);
  ASSERT_EQ(overlay_candidate_count(), 32760);
  EXPECT_EQ(overlay_loaded_count(), 8) << "libraries with only stale candidates are kept";
  // Ten functions do not fit into eight places. The library is left out as a whole, since
  // registering only some of its functions would break the manifest's bundle.
  EXPECT_EQ(load_one_dll(indexed.c_str(), nullptr), 0);
  EXPECT_EQ(last_line(), "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + indexed +
                             " (10 manifest candidates, 8 slots remain); native coverage is falling back to the "
                             "interpreter");
  EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
  EXPECT_FALSE(is_open(indexed));
  // From here on the suppressed library must stay silent: direct loads and a rescan add no line
  // that names it and do not raise the overflow count again.
  const size_t lines = g_log.size();
  EXPECT_EQ(load_one_dll(indexed.c_str(), nullptr), 0);
  overlay_loader_rescan();
  EXPECT_EQ(load_one_dll(indexed.c_str(), nullptr), 0);
  EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
  for (size_t i = lines; i < g_log.size(); ++i) EXPECT_EQ(g_log[i].find(indexed), std::string::npos) << g_log[i];
  EXPECT_EQ(overlay_candidate_count(), 32760);

  // Outside the index the whole pair is refused once it is open.
  const std::string loose = place("loose/lib.so", "overlay_lib_no_pair", manifest(ten, false));
  EXPECT_EQ(load_one_dll(loose.c_str(), nullptr), 0);
  EXPECT_EQ(last_line(), "*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete " + loose +
                             " pair (10 manifest candidates); native coverage is falling back to the interpreter");
  EXPECT_EQ(overlay_loader_candidate_overflow(), 20u);
  EXPECT_FALSE(is_open(loose));
  // Eight functions fit exactly; then a full table drops what the index held.
  const std::vector<Fn> eight(ten.begin(), ten.begin() + 8);
  EXPECT_EQ(load_one_dll(place("last/lib.so", "overlay_lib_no_pair", manifest(eight, false)).c_str(), nullptr), 0);
  // 32,760 + 8 = 32,768, so a library that fills the table exactly is still accepted.
  ASSERT_EQ(overlay_candidate_count(), CAND_CAP);
  // The index has two entries, so 1 minus the position of one gives the other, here the library
  // with three functions.
  CacheIndexEntry* e = overlay_cache_entry(1 - find_index(indexed));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(load_one_dll(e->path, nullptr), 0);
  EXPECT_EQ(last_line(), std::string("*** CANDIDATE TABLE SHORTFALL (32768): suppressing ") + e->path +
                             " (3 manifest candidates, 0 slots remain); native coverage is falling back to the "
                             "interpreter");
  // 10 + 10 + 3: the overflow counts the functions left out, not the libraries.
  EXPECT_EQ(overlay_loader_candidate_overflow(), 23u);
  EXPECT_EQ(e->suppressed, 1);
}

TEST_F(OverlayLibraryTest, FullLoadedListRefusesBeforeOpening) {
  const std::string path = place("full/lib.so", "overlay_lib_good", manifest({good_fn()}, true));
  // The same made-up path is added again and again. Each addition takes a place, which leaves
  // exactly one.
  for (int i = 0; i < MAX_LOADED_DLLS - 1; ++i) ASSERT_EQ(overlay_loaded_add("/elsewhere.so"), 1);
  EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 1) << "the last place is taken";
  EXPECT_EQ(overlay_loaded_count(), MAX_LOADED_DLLS);
  // Pair id 7 does not match the fixture's own and would be refused once the library was open. The
  // line below speaks of the full list instead, so that check comes first.
  const std::string next = place("full2/lib.so", "overlay_lib_good", manifest({{0x80100100, 0, 0x10}}, true, 7));
  EXPECT_EQ(load_one_dll(next.c_str(), nullptr), 0);
  EXPECT_EQ(last_line(), "*** LOADED-DLL TABLE FULL (4096): refusing " + next +
                             " -- its region stays interpreted. Raise MAX_LOADED_DLLS.");
  EXPECT_FALSE(is_open(next));
}

TEST_F(OverlayLibraryTest, PosixLibraryLayer) {
  // 15 characters and the terminator fit, exactly the length of "unknown dlopen " with its
  // trailing space.
  char error[16] = "untouched";
  EXPECT_EQ(psx_overlay_posix_library_open(nullptr, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "unknown dlopen ") << "cut to the buffer";
  // Ten bytes are the word and its terminator, so the next check cannot pass on text left from the
  // call before.
  std::memcpy(error, "untouched", 10);
  EXPECT_EQ(psx_overlay_posix_library_open(dir.str("none.so").c_str(), error, sizeof error), nullptr);
  EXPECT_EQ(std::strlen(error), sizeof error - 1) << "the loader's text is cut to the buffer";
  // A null buffer of size 0 is allowed: the caller just gets no text.
  EXPECT_EQ(psx_overlay_posix_library_open(dir.str("none.so").c_str(), nullptr, 0), nullptr);
  void* h = psx_overlay_posix_library_open(fixture("overlay_lib_good").c_str(), error, sizeof error);
  ASSERT_NE(h, nullptr);
  // The address is turned into an export name, func_801FFF00. The fixture has no function at
  // 801FFF04, so the next lookup yields null.
  EXPECT_EQ(psx_overlay_posix_library_entry(h, 0x801FFF00), dlsym(h, "func_801FFF00"));
  EXPECT_EQ(psx_overlay_posix_library_entry(h, 0x801FFF04), nullptr);
  EXPECT_EQ(psx_overlay_posix_library_entry(nullptr, 0x801FFF00), nullptr);
  EXPECT_EQ(psx_overlay_posix_library_symbol(nullptr, "overlay_abi"), nullptr);
  psx_overlay_posix_library_close(h);
  psx_overlay_posix_library_close(nullptr);
}

TEST_F(OverlayLibraryTest, GettersWithNullPointersAndCutOutputs) {
  OverlayLoaderStats& st = g_overlay_stats;
  // Neighbouring outputs get different values, so two swapped ones would show in the comparisons
  // below.
  st.libraries_registered = 3;
  st.invalidations = 4;
  st.native_dispatches = 5;
  st.fallbacks = 6;
  st.stale_blocked = 7;
  st.smc_pc = 0x80010000;
  st.smc_address = 0x80020000;
  st.smc_size = 4;
  st.revalidations = 9;
  st.registered = 11;
  st.blacklisted = 12;
  st.resident_crc = 0xCAFEF00D;
  st.reval_attempts = 13;
  st.reval_crc_misses = 14;
  st.region_count = 3;
  st.regions[0] = 0x100;
  st.regions[1] = 0x200;
  st.regions[2] = 0x300;
  st.file_found = 1;
  // Every output is optional. The calls below pass only null pointers, and the copy proves that
  // they change none of the statistics.
  const OverlayLoaderStats before = st;

  overlay_loader_get_status(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
  overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  overlay_loader_get_load_timing(nullptr, nullptr, nullptr);
  overlay_loader_take_hot_native(nullptr, nullptr);
  EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0);

  u64 c[11];
  overlay_loader_get_counters(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9], &c[10]);
  // In the order of the parameters. The third output stays 0 because none of the fields set above
  // feeds it.
  const u64 want[11] = {3, 4, 0, 5, 6, 7, 0x80010000, 0x80020000, 4, 3, 9};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(c[i], want[i]) << "counter output " << i;
  int r[6];
  u32 crc1 = 0, crc2 = 0;
  overlay_loader_get_reload_debug(&r[0], &r[1], &r[2], &r[3], &crc1, &r[4], &r[5], &crc2);
  EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3], r[4], r[5]}), (std::vector<int>{11, 12, 0, 3, 13, 14}));
  EXPECT_EQ(crc1, 0xCAFEF00Du);
  EXPECT_EQ(crc2, 0xCAFEF00Du);
  // Starts at 1 so that the zeros must have been written by the getter.
  u64 t[3] = {1, 1, 1};
  overlay_loader_get_load_timing(&t[0], &t[1], &t[2]);
  EXPECT_EQ(t[0] + t[1] + t[2], 0u);

  overlay_cache_set_location("/some/root", "GAMEID", kHash);
  struct Cut {
    int size;
    const char* root;
  };
  // The size includes the terminator: 6 leaves "/some", 1 only an empty string, and 11 just fits
  // the ten characters of "/some/root". Size 0 writes nothing, so the old "xx" stays.
  for (const Cut& cut : {Cut{0, "xx"}, Cut{1, ""}, Cut{6, "/some"}, Cut{11, "/some/root"}, Cut{64, "/some/root"}}) {
    char root[64] = "xx";
    char game[64] = "xx";
    overlay_loader_get_status(nullptr, nullptr, nullptr, root, cut.size, game, cut.size, nullptr, 0, nullptr, nullptr,
                              nullptr);
    EXPECT_STREQ(root, cut.root) << cut.size;
    // The same cut for the game id: a size of 6 gives "GAMEI", and 64 gives all of it.
    EXPECT_EQ(std::string(game), cut.size == 0 ? "xx" : std::string("GAMEID").substr(0, size_t(cut.size - 1)));
  }
  // Three regions are known: 0 and 2 cut the copy short, 3 fits exactly, and 4 must leave the last
  // element at 9. The count in checked stays 3 whatever the capacity is.
  for (int cap : {0, 2, 3, 4}) {
    u32 regions[4] = {9, 9, 9, 9};
    int copied = -1, checked = -1, registered = -1, found = -1;
    u32 crc = 0;
    overlay_loader_get_status(nullptr, &registered, &checked, nullptr, 0, nullptr, 0, regions, cap, &copied, &crc,
                              &found);
    const int n = cap < 3 ? cap : 3;
    EXPECT_EQ(copied, n);
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(registered, 11);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(crc, 0xCAFEF00Du);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(regions[i], i < n ? 0x100u * u32(i + 1) : 9u) << cap << " " << i;
  }
  EXPECT_EQ(overlay_loader_registered_count(), 11);
}

TEST_F(OverlayLibraryTest, HotNativeTallyIsTakenOnce) {
  u32 entry = 1;
  u64 count = 1;
  // Noted while the switch is off, so it must leave no trace. The outputs start at 1 to show that
  // zeros are written.
  overlay_hot_native_note(0x80100000);
  overlay_loader_take_hot_native(&entry, &count);
  EXPECT_EQ(entry, 0u) << "tally off";
  EXPECT_EQ(count, 0u);
  g_overlay_switches.hot_native_tally = 1;
  for (int i = 0; i < 2; ++i) overlay_hot_native_note(0x80100000);
  for (int i = 0; i < 3; ++i) overlay_hot_native_note(0x80100400);
  // The entry with the highest count is returned, three against two. The next take finds nothing,
  // so the tally of the other entry was cleared too.
  overlay_loader_take_hot_native(&entry, &count);
  EXPECT_EQ(entry, 0x80100400u);
  EXPECT_EQ(count, 3u);
  overlay_loader_take_hot_native(&entry, &count);
  EXPECT_EQ(entry, 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(OverlayLibraryTest, FrozenCommitChangesNothing) {
  write_file(tier() + "/.abi_0002001e.ok", "");
  // Runs while the tier holds only the marker, so the library added below is unknown to the index
  // and comes in through prepare and commit.
  init();
  const std::string path = tier() + "/80100000_00000001.so";
  fs::copy_file(fixture("overlay_lib_good"), path);
  psx_cache_library_record(path.c_str(), nullptr, 0);
  write_file(tier() + "/80100000_00000001.ranges", manifest({good_fn()}, true));
  // Opens the library without registering it. The candidates appear only with the commit.
  OverlayPublishedHandle* h = overlay_loader_prepare_published(path.c_str());
  ASSERT_NE(h, nullptr);
  const OverlayLoaderStats before = g_overlay_stats;
  overlay_loader_set_load_freeze(1);
  // A refused commit still consumes the handle and closes the library, so h must not be used
  // again.
  EXPECT_EQ(overlay_loader_commit_published(h), 0);
  // The whole structure is compared, so the refusal may not even be counted.
  EXPECT_EQ(std::memcmp(&before, &g_overlay_stats, sizeof before), 0);
  EXPECT_EQ(overlay_candidate_count(), 0);
  EXPECT_EQ(overlay_loaded_count(), 0);
  EXPECT_FALSE(is_open(path));
  overlay_loader_set_load_freeze(0);
  // The first handle is gone, so the library has to be prepared anew. That this works shows the
  // refusal left no mark on the path.
  h = overlay_loader_prepare_published(path.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(h), 1) << "thawed, the same library registers";
}

}  // namespace
