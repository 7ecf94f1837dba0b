// The overlay cache on disk: start-up scans of a real cache tree, the ABI
// sweep with real libraries, segments from folder names, the lazy index and
// its watched pages, the hash-mismatch and inventory lines, the table limits,
// publication of a freshly built library, the backend choice and the
// start-up environment switches.
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/checksums.h"
#include "core/code_tracking.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/overlay_cache.h"
#include "dyncode/overlay_test_text.h"
#include "support/bounded_child.h"
#include "support/guest_machine.h"
#include "support/scoped_env.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// The loader is started with this hash, and it must agree with the "gc12345678" part of kTag. If
// the two drift apart, the tests fill a folder the loader does not read and the scan comes back
// empty, as in the sibling tag test.
constexpr u32 kHash = 0x12345678;
constexpr char kGame[] = "skarvel";
// Name of the tag folder this build reads below the architecture folder. Tests build paths with it
// by hand, so a change to any of its parts in the loader has to be made here too; the sibling tag
// test spells the same name with "gc00000000".
constexpr char kTag[] = "cg18_d1867bb4_gc12345678_f2";
// Variables that SetUp removes before a test runs. A value inherited from the shell would change
// what overlay_loader_init does or logs, so a switch used by a new test belongs in this list as
// well.
const char* const kSwitchVars[] = {"PSX_NATIVE_BLOCK",         "PSX_OVERLAY_NATIVE_OFF",   "PSX_OVERLAY_IRQ_SUPPRESS",
                                   "PSX_OVERLAY_IRQ_RATELIMIT", "PSX_OVERLAY_IRQ_BUDGET",   "PSX_OVERLAY_IRQ_NO_CDROM",
                                   "PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_POST_PUMP", "PSX_OVERLAY_DIFF",
                                   "PSX_OVERLAY_DIFF_ADDR",     "PSX_OVERLAY_CACHE_INVENTORY", "PSX_OVERLAY_BACKEND",
                                   "PSX_RUNTIME_PERF_DIAG"};

// Registration as the loader calls it: the real one, or (while `fake` is set)
// a stand-in that notes the path, closes the handle and answers `result`.
struct FakeRegistration {
  bool fake = false;
  int result = 0;
  std::vector<std::string> paths;
};
// Global because the wrapped C function below has no other way to reach the test's settings.
// TearDown puts it back to defaults, so a test that sets `fake` does not affect the next one.
FakeRegistration g_register;

// Collects the loader's lines in order through the log tap. overlay_loader_last_msg gives just the
// latest message, so a test that expects an earlier one among several has to look here.
std::vector<std::string> g_log;
void tap(const char* line) { g_log.push_back(line); }

// Compares whole lines, so the expected text must be complete, paths included. Tests that know
// only a part of the line, such as a dlerror text, loop over g_log themselves.
bool logged(const std::string& text) {
  for (const std::string& l : g_log)
    if (l == text) return true;
  return false;
}

std::string fixture(const char* name) { return std::string(SKARVEL_OVERLAY_FIXTURE_DIR) + "/" + name + ".so"; }

void write_file(const std::string& path, const std::string& text) {
  // The folder is made first because opening an ofstream does not create missing parents, and the
  // stream would then fail without a sign.
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // loader can read the whole file on the next line. An existing file is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// The open of a checked library as the loader calls it, with the number of
// every descriptor it was handed; while `from` is set, the file there is
// first renamed over `to` (the path the check has just passed).
struct CheckedOpens {
  // One number per open, in call order. The test on shared descriptor numbers compares the entries
  // to prove that a number really was used again.
  std::vector<int> fds;
  // `to` is compared as text with the path handed to the open, so it must be spelled exactly as
  // the loader passes it.
  std::string from, to;
};
CheckedOpens g_opens;

}  // namespace

// The names follow the linker's --wrap option: calls to the plain name arrive at __wrap_, and
// __real_ reaches the original. Both need external C linkage, which is why the anonymous namespace
// is closed around them.
extern "C" void* __real_psx_overlay_posix_library_open_fd(int fd, const char* path, char* error, u32 error_size);
extern "C" void* __wrap_psx_overlay_posix_library_open_fd(int fd, const char* path, char* error, u32 error_size) {
  g_opens.fds.push_back(fd);
  // At this point the check has passed and the descriptor is open, but the library is not loaded
  // yet. Renaming another file over the path here changes what the path names while the descriptor
  // still refers to the checked file.
  if (!g_opens.from.empty() && g_opens.to == path) {
    std::rename(g_opens.from.c_str(), g_opens.to.c_str());
    // An empty `from` disarms the swap, so it happens for one open at most, and it also tells the
    // test that this branch was reached.
    g_opens.from.clear();
  }
  return __real_psx_overlay_posix_library_open_fd(fd, path, error, error_size);
}

extern "C" int __real_load_one_dll(const char* path, void* handle);
extern "C" int __wrap_load_one_dll(const char* path, void* handle) {
  if (!g_register.fake) return __real_load_one_dll(path, handle);
  g_register.paths.push_back(path);
  psx_overlay_posix_library_close(handle);
  return g_register.result;
}

namespace {

// Each test gets its own booted guest machine and its own temporary folder, because the framework
// builds a new fixture object per test. The loader's state is process-wide, though, and is only
// put right by SetUp, by TearDown and by the next init.
class OverlayCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    for (const char* v : kSwitchVars) unsetenv(v);
    g_log.clear();
    // The tap is set before the test calls init, so lines logged during the start-up scan are
    // caught too. The log is cleared just above, which drops lines from an earlier test.
    overlay_loader_set_log_tap(tap);
  }
  void TearDown() override {
    g_register = FakeRegistration();
    g_opens = CheckedOpens();
    overlay_loader_set_log_tap(nullptr);
    // A freeze or an entry in the loaded list left behind would make later tests refuse libraries
    // for the wrong reason, since both outlive the fixture object.
    overlay_loader_set_load_freeze(0);
    overlay_loaded_reset();
  }
  std::string root() const { return dir.str("cache"); }
  // Builds root/skarvel/<name>/linux-x86_64/<tag>, with `sub` as one more level. For example,
  // tier("gcc", "seg-kuseg") is the folder whose libraries belong to segment 0.
  std::string tier(const char* name = "gcc", const char* sub = nullptr) const {
    std::string d = root() + "/" + kGame + "/" + name + "/linux-x86_64/" + kTag;
    return sub ? d + "/" + sub : d;
  }
  // A library (a copy of a fixture, or a text file) with an optional manifest.
  std::string put_library(const std::string& folder, const std::string& name, const char* fixture_name,
                          const std::string& manifest = "") {
    fs::create_directories(folder);
    const std::string path = folder + "/" + name;
    if (fixture_name)
      fs::copy_file(fixture(fixture_name), path, fs::copy_options::overwrite_existing);
    else
      write_file(path, "not a shared object\n");
    // This writes the ".built" file beside the library. It has to come after the bytes are in
    // place, because a file that differs from its record is refused; tests that want an unrecorded
    // library delete the record again.
    psx_cache_library_record(path.c_str(), nullptr, 0);  // as the program does after a compile run
    // The manifest shares the library's name with the three characters ".so" replaced:
    // 80100000_00000001.so goes with 80100000_00000001.ranges. With no manifest text, no such file
    // is made.
    if (!manifest.empty()) write_file(path.substr(0, path.size() - 3) + ".ranges", manifest);
    return path;
  }
  // The file name carries the runtime's ABI number, 0x2001E, in eight hex digits. While it exists
  // in a folder the ABI sweep is skipped there, so most tests write it first; a new ABI number
  // needs a new name here.
  static std::string marker(const std::string& folder) { return folder + "/.abi_0002001e.ok"; }
  // May be called again within a test: each call rebuilds the index from what is on disk, so files
  // added or removed since the last call show up in the count.
  void init() { overlay_loader_init(root().c_str(), kGame, kHash); }
  // Matches the path text exactly and returns the index position or -1. The path must therefore be
  // spelled as the scan joins it, which tier() does.
  static int find(const std::string& path) {
    for (int i = 0; i < overlay_cache_count(); ++i)
      if (path == overlay_cache_entry(i)->path) return i;
    return -1;
  }

  GuestMachine m;
  TempDir dir;
};

// Numbers in a manifest are hexadecimal. The F line gives a function's entry address and the CRC
// of its code, the R line a start and a length, so "R 80100000 10" covers 16 bytes. The CRC 1 is a
// filler, not computed from guest memory.
const std::string kManifest = "F 80100000 1\nR 80100000 10\n";

// Three libraries meet the sweep: one with the runtime's ABI, one that answers 0x20010, and a text
// file the dynamic loader cannot open. The last two count as rejected, and a single rejection is
// enough to withhold the marker, so the next start sweeps again.
TEST_F(OverlayCacheTest, AbiSweepRejectsStaleLibrariesAndWritesTheMarkerOnlyWhenAllAreGood) {
  const std::string d = tier();
  const std::string good = put_library(d, "80100000_00000001.so", "overlay_abi_good", kManifest);
  const std::string other = put_library(d, "80110000_00000002.so", "overlay_abi_other", kManifest);
  const std::string text = put_library(d, "80120000_00000003.so", nullptr, kManifest);
  init();
  EXPECT_TRUE(logged("ABI preflight rejecting " + other + ": dll=0x20010 runtime=0x2001E"));
  bool unloadable = false;
  for (const std::string& l : g_log) {
    // The reason after the head comes from the dynamic loader and its wording is not fixed. The
    // search therefore starts behind the head; otherwise the path in the head itself would satisfy
    // it.
    const std::string head = "ABI preflight rejecting unloadable " + text + ": ";
    if (l.rfind(head, 0) == 0 && l.find(text, head.size()) != std::string::npos) unloadable = true;
  }
  EXPECT_TRUE(unloadable) << "the dlerror text names the file";
  EXPECT_TRUE(logged("abi preflight: rejected 2 stale DLL(s), kept 1 in " + d));
  EXPECT_FALSE(fs::exists(marker(d)));
  EXPECT_GE(find(good), 0);
  EXPECT_EQ(find(other), -1);
  EXPECT_EQ(find(text), -1);
  EXPECT_TRUE(fs::exists(other)) << "files are never deleted";

  // Only the libraries go; their manifests and build records stay. The count of 1 after the next
  // init shows that such leftovers are not indexed on their own.
  fs::remove(other);
  fs::remove(text);
  init();
  EXPECT_TRUE(fs::exists(marker(d)));
  EXPECT_EQ(overlay_cache_count(), 1);

  // The same stale library that was rejected before is indexed now, because the marker from the
  // previous init is present. The marker speaks for the folder, not for the files in it.
  put_library(d, "80110000_00000002.so", "overlay_abi_other", kManifest);
  init();
  EXPECT_GE(find(d + "/80110000_00000002.so"), 0) << "a marker skips the sweep";
  EXPECT_EQ(overlay_cache_count(), 2);
}

// The folder decides the segment: no sub-folder gives 0x80000000, seg-kuseg gives 0 and seg-kseg1
// gives 0xA0000000. An S line in the manifest may confirm that but not change it; on a conflict
// the library stays indexed without its manifest.
TEST_F(OverlayCacheTest, SegmentsComeFromFolderNames) {
  // Markers in all three folders keep the sweep out, so this test sees the effect of names and
  // manifests alone. The null entry stands for the tag folder itself.
  for (const char* sub : {(const char*)nullptr, "seg-kuseg", "seg-kseg1"}) write_file(marker(tier("gcc", sub)), "");
  const std::string kseg0 = put_library(tier(), "80100000_00000001.so", "overlay_abi_good", kManifest);
  const std::string kuseg = put_library(tier("gcc", "seg-kuseg"), "00100000_0000ABCD.so", "overlay_abi_good",
                                        "S 0\nF 00100000 1\nR 80100000 10\n");
  // A dash in place of the underscore breaks the region_crc name pattern. Five libraries are put
  // into the cache but four are counted, and this is the one left out.
  const std::string dash = put_library(tier("gcc", "seg-kuseg"), "00100000-0000ABCD.so", "overlay_abi_good");
  // The S line names 0x80000000 while the folder means 0xA0000000. Entry e1 below therefore exists
  // with the folder's segment, but has manifest_indexed 0 and no functions.
  const std::string kseg1 = put_library(tier("gcc", "seg-kseg1"), "A0100000_00000003.so", "overlay_abi_good",
                                        "S 80000000\n" + kManifest);
  const std::string tcc = put_library(tier("tcc"), "80200000_00000004.so", "overlay_abi_good",
                                      "F 80200000 1\nR 80200000 10\n");
  write_file(marker(tier("tcc")), "");
  init();
  ASSERT_EQ(overlay_cache_count(), 4);
  const CacheIndexEntry* e0 = overlay_cache_entry(find(kseg0));
  const CacheIndexEntry* eu = overlay_cache_entry(find(kuseg));
  const CacheIndexEntry* e1 = overlay_cache_entry(find(kseg1));
  const CacheIndexEntry* et = overlay_cache_entry(find(tcc));
  ASSERT_TRUE(e0 && eu && e1 && et);
  EXPECT_EQ(e0->segment, 0x80000000u);
  EXPECT_EQ(e0->tier, OVERLAY_TIER_GCC);
  EXPECT_EQ(et->tier, OVERLAY_TIER_TCC);
  EXPECT_EQ(eu->segment, 0u);
  EXPECT_EQ(eu->region, 0x00100000u);
  // Region and CRC are read from the file name: 00100000_0000ABCD.so gives region 0x00100000 and
  // CRC 0xABCD.
  EXPECT_EQ(eu->crc, 0xABCDu);
  EXPECT_EQ(eu->manifest_indexed, 1);
  EXPECT_EQ(eu->loaded_snapshot, -1);
  EXPECT_EQ(e1->segment, 0xA0000000u);
  EXPECT_EQ(e1->manifest_indexed, 0);
  EXPECT_EQ(e1->indexed_manifests, 0);
  EXPECT_TRUE(logged("manifest " + tier("gcc", "seg-kseg1") +
                     "/A0100000_00000003.ranges names segment 0x80000000, its directory 0xA0000000 -- left to the "
                     "interpreter"));
  EXPECT_EQ(find(dash), -1);

  // An upper-case kseg1 folder, scanned on its own.
  const std::string upper = dir.str("SEG-KSEG1");
  put_library(upper, "A0300000_00000005.so", "overlay_abi_good");
  // The tier travels to the callback through the user pointer, so the variable has to live until
  // the scan returns. The scan adds to the index the earlier init left; nothing is reset in
  // between.
  u8 tier_value = OVERLAY_TIER_TCC;
  EXPECT_EQ(psx_overlay_posix_scan_cache_dir(upper.c_str(), add_posix_cache_file, &tier_value), 1);
  const CacheIndexEntry* eu1 = overlay_cache_entry(find(upper + "/A0300000_00000005.so"));
  ASSERT_NE(eu1, nullptr);
  EXPECT_EQ(eu1->segment, 0xA0000000u);
}

// Follows a manifest from its text to the tables: entry bits, the lists by entry and by library,
// and the links from memory pages to ranges. The second half checks that a cached answer follows
// the current bytes of guest memory.
TEST_F(OverlayCacheTest, LazyIndexSetsEntryBitsWatchesRangesAndAnswersCachedCrc) {
  write_file(marker(tier()), "");
  // jr ra; nop at the entry, so the delay-slot check has something to pass.
  psx_write_word(0x80100000, 0x03E00008);
  psx_write_word(0x80100004, 0);
  psx_write_word(0x80100008, 0x12345678);
  psx_write_word(0x8010000C, 0x9ABCDEF0);
  // The four words just written, 16 bytes at physical 0x100000, which is 0x80100000 without its
  // segment. This makes the first function's CRC correct, while the second function gets CRC 0.
  const u32 crc = crc32_compute(memory_get_ram_ptr() + 0x100000, 16);
  char manifest[128];
  std::snprintf(manifest, sizeof manifest, "F 80100000 %08X\nR 80100000 10\nF 80101008 0\nR 80101000 2000\n", crc);
  put_library(tier(), "80100000_CAFEF00D.so", "overlay_abi_good", manifest);
  init();
  ASSERT_EQ(overlay_cache_count(), 1);
  const CacheIndexEntry* e = overlay_cache_entry(0);
  EXPECT_EQ(e->function_count, 2);
  EXPECT_EQ(e->indexed_manifests, 2);
  EXPECT_EQ(overlay_lazy_count(), 2);
  EXPECT_EQ(overlay_exact_entry_test(0x80100000), 1);
  // 0x80101008 from the manifest and 0xA0101008 here both stand for physical 0x101008, so the bit
  // set through one address is seen through the other.
  EXPECT_EQ(overlay_exact_entry_test(0xA0101008), 1) << "bits are physical";
  EXPECT_EQ(overlay_exact_entry_test(0x80100004), 0);
  EXPECT_EQ(overlay_loader_lazy_manifest_overflow(), 0);
  // Entry bucket and bundle lists find both, newest first.
  EXPECT_EQ(overlay_lazy_manifest(overlay_lazy_bucket_head(0x80101008))->fn.entry, 0x80101008u);
  // New manifests go to the front of the library's list. The first function has index 0 and the
  // second index 1, so the head is 1 and its successor is 0.
  const int head = overlay_lazy_bundle_head(0);
  ASSERT_EQ(head, 1);
  EXPECT_EQ(overlay_lazy_manifest(head)->next_in_bundle, 0);
  EXPECT_EQ(overlay_lazy_manifest(head)->verdict, LAZY_VERDICT_UNKNOWN);
  // The second function's range spans pages 0x101 and 0x102: one link each.
  EXPECT_EQ(overlay_lazy_link_count(), 3);
  // The length 0x2000 from 0x80101000 reaches up to 0x80102FFF, so pages 0x101 and 0x102 each get
  // a link. With the first function's page 0x100 that makes three, and page 0x103 has none.
  const int link = overlay_lazy_page_head(0x101);
  ASSERT_GE(link, 0);
  EXPECT_EQ(overlay_lazy_range_link(link)->manifest, 1);
  EXPECT_EQ(overlay_lazy_range_link(link)->next, -1);
  EXPECT_EQ(overlay_lazy_page_head(0x103), -1);

  // The second manifest's CRC does not match RAM, so the library is not cached.
  EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000, 0xCAFEF00D), 0);
  char one[128];
  // With one function left, whose CRC matches memory, the library now counts as cached. The query
  // still goes by the CAFEF00D of the file name; the function's CRC in the manifest is a separate
  // number.
  std::snprintf(one, sizeof one, "F 80100000 %08X\nR 80100000 10\n", crc);
  write_file(tier() + "/80100000_CAFEF00D.ranges", one);
  init();
  EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000, 0xCAFEF00D), 1);
  EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000, 0xCAFEF00E), 0);

  const u32 before = overlay_watch_pagegen_sum(0x100000, 16);
  // The write falls inside the watched 16 bytes. It moves the page generation sum and breaks the
  // CRC, so the positive answer given a moment ago must not be repeated.
  psx_write_word(0x80100008, 0x11111111);
  EXPECT_NE(overlay_watch_pagegen_sum(0x100000, 16), before);
  EXPECT_EQ(overlay_loader_has_cached_crc(0x80100000, 0xCAFEF00D), 0);
}

// Nothing lies under the tag this build reads, but a folder differing only in its "gc" part holds
// a library. The file is plain text, so the message depends on the file being there, not on its
// contents.
TEST_F(OverlayCacheTest, SiblingTagHoldingALibraryGivesTheHashMismatchLine) {
  const std::string other = root() + "/" + kGame + "/gcc/linux-x86_64/cg18_d1867bb4_gc00000000_f2";
  put_library(other, "80100000_00000001.so", nullptr);
  init();
  EXPECT_EQ(overlay_cache_count(), 0);
  // The line is longer than the message buffer, which keeps its first 255 characters.
  const std::string full =
               "*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg18_d1867bb4_gc12345678_f2 but shards exist "
               "under gcc/cg18_d1867bb4_gc00000000_f2. The autocompile is writing to a DIFFERENT codegen/config hash "
               "than this runtime reads -> ALL overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
               "--riravuiler/--runtime-include to match THIS build's framework.";
  // The message buffer holds 256 bytes including the final zero. Checking against the cut text
  // also pins down that the beginning of a long line is kept, not its end.
  EXPECT_EQ(std::string(overlay_loader_last_msg()), full.substr(0, 255));
}

TEST_F(OverlayCacheTest, InventoryGoesToStandardErrorWhenAsked) {
  write_file(marker(tier()), "");
  const std::string lib = put_library(tier(), "80100000_00000001.so", "overlay_abi_good", kManifest);
  // The tag sits behind "xx ", so the marker text is searched for and need not be at the start of
  // the file.
  write_file(tier() + "/80100000_00000001.resident", "xx trelvan bios resident shard v1\n");
  const test_support::BoundedRun run = test_support::run_bounded([&](int fd) {
    // The inventory goes to standard error, not to the log tap, so the child points descriptor 2
    // at the pipe the parent reads. The setenv also stays within the child.
    dup2(fd, 2);
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    init();
    return 0;
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.output,
            "overlay cache scan: 1 shared library file(s) indexed [arch=linux-x86_64]\n"
            "  [0] 80100000_00000001.so (region=0x80100000, functions=1, BIOS-resident)\n");
  const test_support::BoundedRun quiet = test_support::run_bounded([&](int fd) {
    dup2(fd, 2);
    // The variable is set but its value is 0, which must count as off. A test for mere presence
    // would print the inventory here.
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "0", 1);
    init();
    return 0;
  });
  EXPECT_EQ(quiet.output, "");
}

TEST_F(OverlayCacheTest, IndexFullStopsTheScan) {
  write_file(marker(tier()), "");
  // One file more than the index holds, with names four apart. They are one-byte files without
  // records; the marker keeps the sweep from looking at them, so indexing goes by name alone.
  for (u32 i = 0; i < CACHE_IDX_CAP + 1; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X_00000000.so", 0x80100000u + i * 4);
    std::ofstream(tier() + "/" + name) << "x";
  }
  init();
  EXPECT_EQ(overlay_cache_count(), CACHE_IDX_CAP);
  char expected[1024];
  // The refused file is the one with the highest address: 4096 x 4 = 0x4000, so it is
  // 80104000_00000000.so. The expectation relies on the scan taking files in the order of their
  // names.
  std::snprintf(expected, sizeof expected,
                "*** CACHE INDEX FULL (4096): further DLLs near %s/%08X_00000000.so are being IGNORED — their "
                "regions will run interpreted. Raise CACHE_IDX_CAP.",
                tier().c_str(), 0x80100000u + CACHE_IDX_CAP * 4);
  ASSERT_LT(std::strlen(expected), 256u) << "the line must fit the message buffer whole";
  EXPECT_TRUE(logged(expected));
}

// The table holds 65536 function manifests, and 40000 + 25536 fills it exactly. One function more
// sets the overflow flag, and the table stays at its limit.
TEST_F(OverlayCacheTest, LazyManifestOverflowSetsTheFlag) {
  const auto functions = overlay_manifest_functions;
  write_file(marker(tier()), "");
  put_library(tier(), "80000000_00000001.so", nullptr, functions(40000));
  put_library(tier(), "80000000_00000002.so", nullptr, functions(25536));
  init();
  EXPECT_EQ(overlay_lazy_count(), 65536);
  EXPECT_EQ(overlay_loader_lazy_manifest_overflow(), 0) << "exactly full is not an overflow";
  put_library(tier(), "80000000_00000003.so", nullptr, functions(1));
  init();
  EXPECT_EQ(overlay_loader_lazy_manifest_overflow(), 1);
  EXPECT_EQ(overlay_lazy_count(), 65536);
  // Index 2 is the third library by name. It is still in the cache index, but none of its
  // functions found room, so asking for its CRC must answer no instead of treating an empty list
  // as a match.
  const CacheIndexEntry* last = overlay_cache_entry(2);
  EXPECT_EQ(last->indexed_manifests, 0);
  EXPECT_EQ(overlay_loader_has_cached_crc(0x80000000, 3), 0);
}

TEST_F(OverlayCacheTest, PublicationStaysInsideTheRootAndHonoursFreezeAndLoadedList) {
  write_file(marker(tier()), "");
  const std::string lib = put_library(tier(), "80100000_00000001.so", "overlay_abi_good", kManifest);
  const std::string outside = dir.str("outside");
  put_library(outside, "80100000_00000001.so", "overlay_abi_good");
  // Seen as text, a path through this link lies inside the cache root; once resolved, it lies
  // outside. The refusal below therefore needs the resolved path.
  fs::create_symlink(outside, root() + "/" + kGame + "/escape");
  init();
  ASSERT_EQ(overlay_loader_is_active(), 1);

  EXPECT_EQ(overlay_loader_prepare_published((root() + "/" + kGame + "/escape/80100000_00000001.so").c_str()),
            nullptr);
  EXPECT_EQ(overlay_loader_prepare_published((outside + "/80100000_00000001.so").c_str()), nullptr);
  // Dot components that stay inside the root are fine.
  OverlayPublishedHandle* inside =
      overlay_loader_prepare_published((tier() + "/../" + kTag + "/80100000_00000001.so").c_str());
  EXPECT_NE(inside, nullptr);
  // A prepared handle owns an open library and ends in exactly one commit or one discard. This one
  // is only a probe, so it is given back at once.
  overlay_loader_discard_prepared(inside);
  overlay_loader_discard_prepared(nullptr);

  // This file has neither a region_crc name nor a build record, and preparing it gives null.
  const std::string named_wrong = tier() + "/library.so";
  fs::copy_file(fixture("overlay_abi_good"), named_wrong);
  EXPECT_EQ(overlay_loader_prepare_published(named_wrong.c_str()), nullptr);
  EXPECT_EQ(overlay_loader_prepare_published(""), nullptr);
  EXPECT_EQ(overlay_loader_commit_published(nullptr), 0);

  char canonical[OVERLAY_PATH_SIZE];
  ASSERT_EQ(overlay_path_canonicalize(lib.c_str(), canonical, sizeof canonical), 1);
  // A buffer too small for the result makes the call fail instead of returning a cut path, which
  // could name another file.
  EXPECT_EQ(overlay_path_canonicalize(lib.c_str(), canonical, 8), 0);

  OverlayPublishedHandle* h = overlay_loader_prepare_published(lib.c_str());
  ASSERT_NE(h, nullptr);
  // The freeze is set after the prepare succeeded, so it is the commit that has to look at it. The
  // refused handle is used up all the same and must not be discarded afterwards.
  overlay_loader_set_load_freeze(1);
  EXPECT_EQ(overlay_loader_commit_published(h), 0);
  overlay_loader_set_load_freeze(0);

  // The loaded list is keyed by the canonical path. With the library listed, a commit returns 0,
  // so the same file is not registered twice.
  ASSERT_EQ(overlay_loaded_add(canonical), 1);
  h = overlay_loader_prepare_published(lib.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(h), 0);
  overlay_loaded_reset();

  h = overlay_loader_prepare_published(lib.c_str());
  ASSERT_NE(h, nullptr);
  overlay_loader_discard_prepared(h);
}

// Every commit consumes the handle: a refused one closes the library (the
// dynamic loader no longer finds it), an accepted one hands it, open, to
// registration under its canonical path.
TEST_F(OverlayCacheTest, CommitHandsTheOpenLibraryToRegistrationUnlessRefused) {
  write_file(marker(tier()), "");
  const std::string lib = put_library(tier(), "80100000_00000001.so", "overlay_abi_good", kManifest);
  init();
  char canonical[OVERLAY_PATH_SIZE];
  ASSERT_EQ(overlay_path_canonicalize(lib.c_str(), canonical, sizeof canonical), 1);
  auto still_loaded = [&] {
    // RTLD_NOLOAD yields a handle only if the library is already in the process. A handle obtained
    // this way still adds a reference, so it is closed at once; otherwise the probe itself would
    // keep the library loaded.
    void* h = dlopen(canonical, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  };
  struct Case {
    const char* what;
    bool fake, frozen, listed;
    int result;
    size_t registered;
  } cases[] = {
      {"registered", true, false, false, 5, 1},
      {"frozen", true, true, false, 0, 0},
      {"already loaded", true, false, true, 0, 0},
      {"refused by registration", false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    g_register = FakeRegistration();
    g_register.fake = c.fake;
    g_register.result = 5;
    // The "/./" makes the given path differ from the canonical one, so the comparison with
    // paths[0] below fails if the raw path is passed on.
    OverlayPublishedHandle* h = overlay_loader_prepare_published((tier() + "/./80100000_00000001.so").c_str());
    ASSERT_NE(h, nullptr) << c.what;
    EXPECT_TRUE(still_loaded()) << c.what;
    overlay_loader_set_load_freeze(c.frozen ? 1 : 0);
    if (c.listed) overlay_loaded_add(canonical);
    EXPECT_EQ(overlay_loader_commit_published(h), c.result) << c.what;
    EXPECT_FALSE(still_loaded()) << c.what;
    ASSERT_EQ(g_register.paths.size(), c.registered) << c.what;
    if (c.registered) {
      EXPECT_EQ(g_register.paths[0], canonical) << "the canonical path is registered";
    }
    overlay_loader_set_load_freeze(0);
    overlay_loaded_reset();
  }
}

// Six libraries, each but the first with one thing that keeps it from being preloaded: no resident
// file, no manifest, another version in the tag, a tag too far into the file, or a place in the
// loaded list already.
TEST_F(OverlayCacheTest, BiosResidentLibrariesArePreloaded) {
  write_file(marker(tier()), "");
  const std::string tag = "prefix trelvan bios resident shard v1\n";
  const std::string resident = put_library(tier(), "80010000_00000001.so", nullptr, "F 80010000 1\nR 80010000 10\n");
  write_file(tier() + "/80010000_00000001.resident", tag);
  const std::string plain = put_library(tier(), "80020000_00000002.so", nullptr, "F 80020000 1\nR 80020000 10\n");
  const std::string no_manifest = put_library(tier(), "80030000_00000003.so", nullptr);
  write_file(tier() + "/80030000_00000003.resident", tag);
  const std::string wrong_tag = put_library(tier(), "80040000_00000004.so", nullptr, "F 80040000 1\nR 80040000 10\n");
  write_file(tier() + "/80040000_00000004.resident", "trelvan bios resident shard v2\n");
  const std::string late_tag = put_library(tier(), "80050000_00000005.so", nullptr, "F 80050000 1\nR 80050000 10\n");
  // 245 spaces and the seven characters of "prefix " put the tag text at offset 252. Only its
  // first three letters fall within the first 255 bytes, so it is not recognised.
  write_file(tier() + "/80050000_00000005.resident", std::string(255 - 10, ' ') + tag);
  const std::string listed = put_library(tier(), "80060000_00000006.so", nullptr, "F 80060000 1\nR 80060000 10\n");
  write_file(tier() + "/80060000_00000006.resident", tag);
  ASSERT_EQ(overlay_loaded_add(listed.c_str()), 1);
  g_register.fake = true;
  // The answer 3 differs from the one library preloaded, so the expected line proves that
  // libraries are counted and not the returned values. The three candidates are those with a valid
  // tag: 80010000, 80030000 and 80060000.
  g_register.result = 3;
  init();
  EXPECT_EQ(g_register.paths, std::vector<std::string>{resident});
  EXPECT_TRUE(logged("preloaded 1 exact-guarded BIOS resident shard(s), 3 candidates"));
  EXPECT_EQ(overlay_cache_entry(find(resident))->bios_resident, 1);
  EXPECT_EQ(overlay_cache_entry(find(plain))->bios_resident, 0);
  EXPECT_EQ(overlay_cache_entry(find(wrong_tag))->bios_resident, 0);
  EXPECT_EQ(overlay_cache_entry(find(late_tag))->bios_resident, 0) << "only the first 255 bytes count";

  // Nothing registered: no line.
  g_register.paths.clear();
  g_register.result = 0;
  g_log.clear();
  overlay_loader_rescan();
  EXPECT_EQ(g_register.paths.size(), 1u);
  for (const std::string& l : g_log) EXPECT_EQ(l.find("preloaded"), std::string::npos) << l;
}

// A library is opened only when it is the one the program built: every
// other file in the cache is skipped with a note and never reaches the
// dynamic loader, so its constructor never runs. Each row meets the scan
// twice: in the ABI sweep (no marker yet) and in the BIOS-resident preload
// (marker present, the library resident with a sound manifest).
TEST_F(OverlayCacheTest, ScanOpensOnlyLibrariesThisProgramBuilt) {
  struct Row {
    const char* name;
    // Spoils the recorded library (lib) in its folder; "" leaves it good.
    std::function<void(const std::string& lib, const std::string& folder, const std::string& outside)> spoil;
    // For a refused row, one logged line must hold both this text and the library's path. Null
    // marks the row in which the library has to load.
    const char* reason;  // part of the note, or null for the good row
    bool needs_root = false;
  };
  auto append = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  };
  const Row rows[] = {
      {"good", [](auto&, auto&, auto&) {}, nullptr},
      {"planted, no record", [](auto& lib, auto&, auto&) { fs::remove(lib + ".built"); },
       "no sound record of this program building it"},
      {"symbolic link to a library outside",
       [](auto& lib, auto&, auto& outside) {
         // Both the library and its record are copied, so the file behind the link would pass by
         // itself. What remains wrong is that the path is a link.
         fs::copy_file(lib, outside + "/lib.so");
         fs::copy_file(lib + ".built", outside + "/lib.so.built");
         fs::remove(lib);
         fs::create_symlink(outside + "/lib.so", lib);
       },
       "the file is a symbolic link"},
      {"grown after the build", [&](auto& lib, auto&, auto&) { append(lib, "x"); },
       "the file differs from the library this program built"},
      {"same size, other bytes",
       [](auto& lib, auto&, auto&) {
         // Opening for both reading and writing keeps the contents, and overwriting the last byte
         // leaves the size alone. The refusal must then come from comparing contents, as the size
         // still agrees.
         std::fstream f(lib, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(-1, std::ios::end);
         f.put('\x5A');
       },
       "the file differs from the library this program built"},
      {"record is a link",
       [](auto& lib, auto&, auto& outside) {
         // The record keeps its contents and is merely reached through a link, so the link alone
         // has to make it unacceptable.
         fs::copy_file(lib + ".built", outside + "/record");
         fs::remove(lib + ".built");
         fs::create_symlink(outside + "/record", lib + ".built");
       },
       "no sound record of this program building it"},
      {"record past its size", [&](auto& lib, auto&, auto&) { append(lib + ".built", std::string(300, '#')); },
       "no sound record of this program building it"},
      {"library writable by the group",
       [](auto& lib, auto&, auto&) { fs::permissions(lib, fs::perms::group_write, fs::perm_options::add); },
       "other users may write the file"},
      {"folder writable by others",
       [](auto&, auto& folder, auto&) { fs::permissions(folder, fs::perms::others_write, fs::perm_options::add); },
       "other users may change its folder"},
      {"library of another user", [](auto& lib, auto&, auto&) { ASSERT_EQ(lchown(lib.c_str(), 65534, 65534), 0); },
       "the file belongs to another user", true},
  };
  // Must equal the entry on the manifest's F line, since the good row checks this address's entry
  // bit after the load.
  constexpr u32 kResidentEntry = 0x80100000;
  const std::string manifest = "P 1122334455667788\nF 80100000 1\nR 80100000 10\n";
  for (const Row& row : rows) {
    if (row.needs_root && geteuid() != 0) continue;  // only root can give a file away
    // Without a marker the sweep is the first to meet the library; with one the sweep is skipped
    // and the resident preload meets it first. Both routes need the same refusal, so each row runs
    // once for each.
    for (const bool swept : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (swept ? " (ABI sweep)" : " (resident preload)"));
      TempDir here;
      const std::string folder = here.str("cache") + "/" + kGame + "/gcc/linux-x86_64/" + kTag;
      const std::string outside = here.str("outside");
      fs::create_directories(outside);
      const std::string lib = put_library(folder, "80100000_00000001.so", "overlay_lib_marks", manifest);
      write_file(folder + "/80100000_00000001.resident", "trelvan bios resident shard v1\n");
      if (!swept) write_file(marker(folder), "");
      // The damage is done last, after the library, its record, the manifest and the resident tag
      // are in order, so each row has a single reason to be refused.
      row.spoil(lib, folder, outside);
      const std::string mark = here.str("loaded-mark");
      // Set before init because the library's constructor leaves its mark at this path while it is
      // being loaded. The file's absence is the evidence that the library was never opened.
      ScopedEnv env("SKARVEL_TEST_LOAD_MARK", mark.c_str());
      g_log.clear();
      overlay_loader_init(here.str("cache").c_str(), kGame, kHash);

      const bool loaded = overlay_loaded_path_present(lib.c_str());
      if (!row.reason) {
        EXPECT_TRUE(loaded);
        EXPECT_TRUE(fs::exists(mark)) << "the good library is loaded, and the mark shows it";
        EXPECT_NE(overlay_exact_entry_test(kResidentEntry), 0);
      } else {
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(fs::exists(mark)) << "the refused library was never opened";
        bool noted = false;
        for (const std::string& l : g_log) noted = noted || (l.find(lib) != std::string::npos &&
                                                             l.find(row.reason) != std::string::npos);
        EXPECT_TRUE(noted) << "expected a note naming " << lib << " and \"" << row.reason << "\"";
        EXPECT_TRUE(fs::is_symlink(lib) || fs::is_regular_file(lib)) << "the file is left where it was";
        // In the preload case the test wrote the marker itself, so it is still there. In the sweep
        // case it must be missing, or the next start would skip the folder with the refused
        // library in it.
        EXPECT_EQ(fs::exists(marker(folder)), !swept) << "a sweep that skipped a library writes no marker";
      }
      // Every pass works in a folder of its own but in the same process, so the loaded list and
      // the index are emptied before the next library is tried.
      overlay_loaded_reset();
      overlay_cache_reset();
    }
  }
}

// What a compile run writes becomes loadable; what was in the cache before it
// (or changed by anyone but the run) stays unloaded.
TEST_F(OverlayCacheTest, OnlyWhatACleanCompileRunWroteGetsABuildRecord) {
  write_file(marker(tier()), "");
  const std::string before = put_library(tier(), "80100000_00000001.so", "overlay_abi_good", kManifest);
  // put_library writes a record for every library, so it is removed here and for the two below.
  // Any record present after the run was then made by overlay_cache_record_built.
  fs::remove(before + ".built");  // planted before the run
  init();
  // Notes what the cache holds at this moment. Recording later takes just the files that were
  // added or changed since, so this has to run before the build writes anything.
  overlay_cache_note_before_build();
  const std::string built = put_library(tier(), "80110000_00000002.so", "overlay_abi_good", kManifest);
  fs::remove(built + ".built");
  // The segment folder does not exist yet when the state is noted. The count of two shows that
  // libraries in folders created during the run are found as well.
  const std::string kuseg = put_library(tier("gcc", "seg-kuseg"), "00110000_00000003.so", "overlay_abi_good",
                                        "S 0\nF 00110000 1\nR 80110000 10\n");
  fs::remove(kuseg + ".built");
  const OverlayBuiltRecords two = overlay_cache_record_built();
  EXPECT_EQ(two.recorded, 2);
  EXPECT_EQ(two.refused, 0);
  char why[1024];
  EXPECT_EQ(psx_cache_library_trusted(built.c_str(), why, sizeof why), 1) << why;
  EXPECT_EQ(psx_cache_library_trusted(kuseg.c_str(), why, sizeof why), 1) << why;
  EXPECT_EQ(psx_cache_library_trusted(before.c_str(), why, sizeof why), 0);
  EXPECT_FALSE(fs::exists(before + ".built"));
  // A second run that writes nothing records nothing.
  overlay_cache_note_before_build();
  EXPECT_EQ(overlay_cache_record_built().recorded, 0);
}

// A folder the user cannot keep to themselves is named in the note, and the
// library built there is not recorded (it could never pass the check).
TEST_F(OverlayCacheTest, ABuiltLibraryInAFolderOfAnotherUserIsNotRecordedAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  // With this umask a new folder gets mode 775, which lets the group write to it. Together with
  // the foreign owner set below, that produces both halves of the expected reason.
  const test_support::ScopedUmask desktop(002);
  write_file(marker(tier()), "");
  init();
  overlay_cache_note_before_build();
  const std::string folder = tier("gcc", "seg-kuseg");
  fs::create_directories(folder);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::string lib = folder + "/00110000_00000003.so";
  // Copied directly and not through put_library, which would try to write a record itself before
  // the call under test.
  fs::copy_file(fixture("overlay_abi_good"), lib);
  const OverlayBuiltRecords none = overlay_cache_record_built();
  EXPECT_EQ(none.recorded, 0);
  EXPECT_EQ(none.refused, 1);
  EXPECT_STREQ(none.first_refusal,
               (lib + " (other users may change its folder, which belongs to another user)").c_str());
  EXPECT_TRUE(logged("built library " + lib +
                     " could not be recorded (other users may change its folder, which belongs to another user) "
                     "-- it stays unloaded"));
  EXPECT_FALSE(fs::exists(lib + ".built"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::group_write, fs::perms::group_write) << "left as it was";
}

// What is loaded is the file the check read: a library put at the path
// between the check and the load (anyone who may write a folder above the
// cache can do that) is never opened, and its constructor never runs.
TEST_F(OverlayCacheTest, ALibrarySwappedInAfterTheCheckNeverRuns) {
  write_file(marker(tier()), "");
  const std::string lib =
      put_library(tier(), "80100000_00000001.so", "overlay_lib_good", "P 1122334455667788\nF 80100000 1\nR 80100000 10\n");
  // Built by this program too, elsewhere: only the swap makes it wrong here.
  g_opens.from = put_library(dir.str("elsewhere"), "lib.so", "overlay_lib_marks");
  // The swap is armed for this exact path and fires inside the wrapped open, when load_one_dll
  // gets there.
  g_opens.to = lib;
  const std::string mark = dir.str("loaded-mark");
  ScopedEnv env("SKARVEL_TEST_LOAD_MARK", mark.c_str());
  init();
  // The marker skips the sweep and no resident file asks for a preload, so init only indexes the
  // library. The swap is thus still waiting for the explicit load below.
  ASSERT_EQ(g_opens.fds.size(), 0u) << "nothing is opened at start-up";
  load_one_dll(lib.c_str(), nullptr);
  EXPECT_TRUE(g_opens.from.empty()) << "the swap was made";
  // The load itself succeeds, because the descriptor still leads to the checked file although its
  // name now belongs to another one.
  EXPECT_TRUE(overlay_loaded_path_present(lib.c_str()));
  EXPECT_FALSE(fs::exists(mark)) << "the library swapped in never ran";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(h, nullptr) << "the file now at the path is not loaded";
  if (h) dlclose(h);
}

// The dynamic loader knows a library by the name it was opened under, and a
// descriptor number comes back as soon as it is closed: two libraries checked
// through one number are still two, one library opened twice is still one,
// and a closed library opens again as itself.
TEST_F(OverlayCacheTest, LibrariesCheckedThroughOneDescriptorNumberStayApart) {
  const std::string a = put_library(tier(), "a.so", "overlay_abi_good");
  const std::string b = put_library(tier(), "b.so", "overlay_abi_other");
  auto open = [](const std::string& path) {
    char error[512] = "";
    void* h = psx_cache_library_open(path.c_str(), error, sizeof error);
    EXPECT_NE(h, nullptr) << error;
    return h;
  };
  // Each fixture reports its own ABI number, which serves as its identity: two handles may differ
  // and still have to be shown to reach the right code. A library without the symbol gives 0.
  auto abi = [](void* h) {
    using AbiFn = u32 (*)(void);
    const AbiFn f = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
    return f ? f() : 0u;
  };
  auto loaded = [](const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  };
  void* first = open(a);
  void* second = open(b);
  void* again = open(a);
  ASSERT_TRUE(first && second && again);
  ASSERT_EQ(g_opens.fds.size(), 3u);
  // The system hands out the lowest free number, so equal numbers mean the first descriptor was
  // closed before the second open. Without this the test would not meet the case it is about.
  EXPECT_EQ(g_opens.fds[1], g_opens.fds[0]) << "the second check used the number the first one freed";
  EXPECT_NE(second, first);
  EXPECT_EQ(again, first);
  EXPECT_EQ(abi(first), OVERLAY_LIBRARY_ABI);
  EXPECT_EQ(abi(second), 0x20010u);
  // The first library was opened twice and holds two references, so all three handles have to be
  // closed before either library leaves the process.
  for (void* h : {first, second, again}) psx_overlay_posix_library_close(h);
  EXPECT_FALSE(loaded(a));
  EXPECT_FALSE(loaded(b));
  // Opened again after everything was closed, the second library must answer with its own ABI
  // number and not with anything remembered from the first.
  void* reopened = open(b);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(abi(reopened), 0x20010u);
  psx_overlay_posix_library_close(reopened);
  EXPECT_FALSE(loaded(b));
}

// Without /proc a checked library cannot be opened through its descriptor:
// the refusal names /proc, not a file that is there as missing. The child
// mounts an empty folder over /proc in a mount namespace of its own.
TEST_F(OverlayCacheTest, WithoutProcTheOpenSaysProcIsMissing) {
  const std::string lib = put_library(tier(), "a.so", "overlay_abi_good");
  const test_support::BoundedRun r = test_support::run_bounded([&](int out) {
    // The order matters: the child first gets its own mount namespace, then makes all mounts
    // private so that nothing travels back, and only then covers /proc. If any step is not
    // permitted, 77 tells the parent to skip the test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      return 77;
    char error[512] = "";
    void* h = psx_cache_library_open(lib.c_str(), error, sizeof error);
    if (write(out, error, std::strlen(error)) < 0) return 2;
    // Status 1 means a library was opened in spite of the missing /proc and 2 that the text could
    // not be sent, so the expected 0 stands for a refusal with its reason written out.
    return h ? 1 : 0;
  });
  ASSERT_TRUE(r.ended);
  if (r.status == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, lib + ": /proc is not available, so the checked library cannot be opened");
}

// A manifest far larger than any compile step writes is refused before it is
// read; one at the limit is read.
TEST_F(OverlayCacheTest, ManifestOverTheSizeLimitIsRefusedUnread) {
  const std::string body = "F 80100000 1\nR 80100000 10\n";
  const std::string at_limit = dir.str("at_limit.ranges");
  const std::string over = dir.str("over.ranges");
  for (const auto& [path, size] : {std::pair{at_limit, OVERLAY_MANIFEST_MAX_BYTES},
                                   std::pair{over, OVERLAY_MANIFEST_MAX_BYTES + 1}}) {
    // The padding fills the file to the exact size under test. A newline at every 64th byte and at
    // the very end keeps the lines short and complete, so the size is all that differs between the
    // two files.
    std::string pad(size_t(size) - body.size(), '#');  // comment lines of 64 bytes
    for (size_t i = 63; i < pad.size(); i += 64) pad[i] = '\n';
    pad.back() = '\n';
    std::ofstream(path, std::ios::binary) << body << pad;
  }
  int count = 0;
  ManifestFunction* fns = parse_manifest(at_limit.c_str(), &count, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(fns, nullptr);
  // The array belongs to the caller and is released with free. The refused manifest below returns
  // null and leaves nothing to release.
  std::free(fns);
  EXPECT_EQ(parse_manifest(over.c_str(), &count, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(logged("manifest " + over + " holds " + std::to_string(OVERLAY_MANIFEST_MAX_BYTES + 1) +
                     " bytes, more than the " + std::to_string(OVERLAY_MANIFEST_MAX_BYTES) +
                     " a manifest may hold -- left to the interpreter"));
}

// A folder that does not exist has no canonical form, so there is nothing a published path could
// be compared with. The loader still starts, and each publication is turned down with a message
// naming the root.
TEST_F(OverlayCacheTest, RootThatDoesNotCanonicalizeRefusesPublication) {
  overlay_loader_init(dir.str("missing-root").c_str(), kGame, kHash);
  ASSERT_EQ(overlay_loader_is_active(), 1) << "a missing cache is simply empty";
  EXPECT_EQ(overlay_loader_prepare_published(dir.str("missing-root/x/80100000_00000001.so").c_str()), nullptr);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "publication rejected: cache root " + dir.str("missing-root") + " does not canonicalize");
}

TEST_F(OverlayCacheTest, GameIdMustBeOneFolderName) {
  // Where "..", "." or "a/b" would lead from the root.
  const std::string escaped = dir.str("gcc/linux-x86_64/") + kTag;
  // With the id "..", root/../gcc/linux-x86_64/<tag> is exactly this folder, and it holds a good
  // library and a marker. A count of 0 therefore shows that the id was refused and not that the
  // folder was empty.
  put_library(escaped, "80100000_00000001.so", "overlay_abi_good", kManifest);
  write_file(marker(escaped), "");
  for (const char* id : {"..", ".", "../cache", "a/b"}) {
    g_log.clear();
    overlay_loader_init(root().c_str(), id, kHash);
    EXPECT_EQ(overlay_loader_is_active(), 0) << id;
    // Starts at -1 so that a status call that leaves the value untouched fails the test. The
    // outputs not wanted are passed as null.
    int reported = -1;
    overlay_loader_get_status(&reported, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(reported, 0) << id;
    EXPECT_EQ(overlay_cache_count(), 0) << id;
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              std::string("game id '") + id + "' is not usable as a cache folder name -- overlays stay interpreted");
    // rfind with position 0 is a test for a prefix: the data shard folder must not have moved
    // below the refused name either.
    EXPECT_EQ(std::string(ds_shard_dir()).rfind(root() + "/" + id, 0), std::string::npos) << id;
  }
  // A root that does not fit its 511 characters is refused, not cut.
  const std::string long_root = root() + "/" + std::string(511, 'r');
  // Exactly 511 characters, the longest root accepted; one more "r" makes the 512 that is refused.
  // The folder need not exist, as a missing cache counts as empty.
  const std::string fitting_root = long_root.substr(0, 511);
  overlay_loader_init(fitting_root.c_str(), kGame, kHash);
  EXPECT_EQ(overlay_loader_is_active(), 1);
  overlay_loader_init(fitting_root.substr(0, 511).append("r").c_str(), kGame, kHash);
  EXPECT_EQ(overlay_loader_is_active(), 0);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "cache root of 512 characters is too long (at most 511) -- overlays stay interpreted");
  // So is a game id past its 63 characters.
  const std::string long_id(64, 'G');
  overlay_loader_init(root().c_str(), long_id.substr(0, 63).c_str(), kHash);
  EXPECT_EQ(overlay_loader_is_active(), 1);
  EXPECT_EQ(std::string(ds_shard_dir()), root() + "/" + long_id.substr(0, 63) + "/datashards");
  overlay_loader_init(root().c_str(), long_id.c_str(), kHash);
  EXPECT_EQ(overlay_loader_is_active(), 0);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "game id of 64 characters is too long (at most 63) -- overlays stay interpreted");

  overlay_loader_init(root().c_str(), "", kHash);
  EXPECT_EQ(overlay_loader_is_active(), 1) << "an empty id stays allowed";
  int reported = -1;
  overlay_loader_get_status(&reported, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(reported, 1);
  // An empty id leaves an empty component between two slashes. The system reads that as one slash,
  // but the text comparison has to expect both.
  EXPECT_EQ(std::string(ds_shard_dir()), root() + "//datashards");
  overlay_loader_init(root().c_str(), kGame, kHash);
  EXPECT_EQ(std::string(ds_shard_dir()), root() + "/" + kGame + "/datashards");
}

// A rescan adds to the index without a new init. A file that arrives during a freeze is passed
// over, not lost: the first rescan after the freeze finds it.
TEST_F(OverlayCacheTest, RescanAddsNewFilesUnlessFrozen) {
  write_file(marker(tier()), "");
  put_library(tier(), "80100000_00000001.so", nullptr, kManifest);
  init();
  ASSERT_EQ(overlay_cache_count(), 1);
  put_library(tier(), "80200000_00000002.so", nullptr, "F 80200000 1\nR 80200000 10\n");
  overlay_loader_set_load_freeze(1);
  overlay_loader_rescan();
  EXPECT_EQ(overlay_cache_count(), 1);
  overlay_loader_set_load_freeze(0);
  overlay_loader_rescan();
  EXPECT_EQ(overlay_cache_count(), 2);
  EXPECT_EQ(overlay_lazy_count(), 2);
  EXPECT_EQ(overlay_exact_entry_test(0x80200000), 1);
}

// The environment wins over the configured name if it holds a known one; empty or unknown values
// such as "x" are ignored. "auto", an empty or a missing name gives gcc (1) if it is present and
// tcc (3) if not, while an explicit "gcc" stays 1 even without a compiler.
TEST_F(OverlayCacheTest, BackendResolution) {
  struct Case {
    const char* wanted;
    int gcc;
    const char* env;
    int code;
  } cases[] = {
      {"gcc", 0, nullptr, 1},       {nullptr, 0, nullptr, 3},      {nullptr, 1, nullptr, 1},
      {"auto-no-gcc", 1, nullptr, 3}, {"tcc", 1, nullptr, 3},       {"auto", 0, nullptr, 3},
      {"", 1, nullptr, 1},          {"gcc", 0, "tcc", 3},           {"tcc", 0, "gcc", 1},
      {"gcc", 1, "auto-no-gcc", 3}, {nullptr, 1, "auto-no-gcc", 3}, {"tcc", 1, "auto", 1},
      {"gcc", 0, "auto", 3},        {"tcc", 1, "x", 3},             {nullptr, 1, "x", 1},
      {"auto-no-gcc", 1, "", 3},
  };
  for (const Case& c : cases) {
    ScopedEnv env("PSX_OVERLAY_BACKEND", c.env);
    EXPECT_EQ(overlay_backend_resolve(c.wanted, c.gcc), c.code) << (c.wanted ? c.wanted : "null") << " " << c.gcc
                                                                 << " " << (c.env ? c.env : "unset");
    // Resolving also stores the choice, so the active backend must follow the latest call.
    EXPECT_EQ(overlay_backend_active(), c.code);
  }
  EXPECT_STREQ(overlay_backend_name(1), "gcc");
  EXPECT_STREQ(overlay_backend_name(2), "auto");
  EXPECT_STREQ(overlay_backend_name(3), "tcc");
  EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
  // Codes outside 1 to 4 fall back to "auto" instead of giving null, so the name can be printed
  // without a check.
  EXPECT_STREQ(overlay_backend_name(0), "auto");
  EXPECT_STREQ(overlay_backend_name(5), "auto");
}

TEST_F(OverlayCacheTest, EachEnvironmentSwitchLogsItsLine) {
  // An empty `line` means the switch must stay silent. The first row has four values split by
  // comma, space and tab but seeds three entries, since the 0 is skipped. A rate limit of 0 is
  // reported as 1 call, and the budget accepts hex, so 0x100 becomes 256.
  struct Case {
    const char* var;
    const char* value;
    const char* line;
  } cases[] = {
      {"PSX_NATIVE_BLOCK", "0x80100000, 0 0x80100004\t123", "PSX_NATIVE_BLOCK seeded 3 native-block entries from "
                                                            "'0x80100000, 0 0x80100004\t123'"},
      {"PSX_NATIVE_BLOCK", "0x80100000", "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80100000'"},
      {"PSX_OVERLAY_NATIVE_OFF", "1", "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot"},
      {"PSX_OVERLAY_IRQ_SUPPRESS", "1", "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot"},
      {"PSX_OVERLAY_IRQ_RATELIMIT", "0", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)"},
      {"PSX_OVERLAY_IRQ_RATELIMIT", "2", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 2 call(s)"},
      {"PSX_OVERLAY_IRQ_BUDGET", "0x100",
       "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 256 guest cycle(s)"},
      {"PSX_OVERLAY_IRQ_NO_CDROM", "1", "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed"},
      {"PSX_OVERLAY_IRQ_DEFER_CDROM", "yes",
       "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred"},
      {"PSX_OVERLAY_IRQ_POST_PUMP", "1",
       "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled"},
      {"PSX_OVERLAY_DIFF", "1", "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot"},
      {"PSX_OVERLAY_DIFF_ADDR", "0x80101234", "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x80101234"},
      {"PSX_OVERLAY_DIFF", "0", ""},
      {"PSX_OVERLAY_IRQ_BUDGET", "", ""},
  };
  for (const Case& c : cases) {
    // Each row runs in a child process, so the variable and the switches that init derives from it
    // vanish with the child and cannot colour the next row.
    const test_support::BoundedRun run = test_support::run_bounded([&](int fd) {
      setenv(c.var, c.value, 1);
      init();
      test_support::child_say(fd, overlay_loader_last_msg());
      return overlay_loader_is_active() ? 0 : 1;
    });
    ASSERT_TRUE(run.ended) << c.var;
    EXPECT_EQ(run.status, 0) << c.var;
    EXPECT_EQ(run.output, c.line) << c.var << "=" << c.value;
  }
  // The switches land in the loader's one record.
  {
    ScopedEnv a("PSX_OVERLAY_IRQ_RATELIMIT", "5"), b("PSX_RUNTIME_PERF_DIAG", "1");
    init();
    // A rate limit alone turns irq_suppress on as well, so code that reads just that flag cannot
    // tell the two settings apart and has to look at irq_ratelimit too.
    EXPECT_EQ(g_overlay_switches.irq_suppress, 1u);
    EXPECT_EQ(g_overlay_switches.irq_ratelimit, 5u);
    EXPECT_EQ(g_overlay_switches.hot_native_tally, 1u);
  }
  {
    ScopedEnv a("PSX_OVERLAY_IRQ_SUPPRESS", "1"), b("PSX_OVERLAY_IRQ_RATELIMIT", "5"), c("PSX_RUNTIME_PERF_DIAG", "0x");
    init();
    EXPECT_EQ(g_overlay_switches.irq_ratelimit, 0u) << "suppression wins over the rate limit";
    // The value "0x" has a prefix but no digits and leaves the tally off, whereas "1" in the block
    // above turns it on.
    EXPECT_EQ(g_overlay_switches.hot_native_tally, 0u);
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  }
}

}  // namespace
