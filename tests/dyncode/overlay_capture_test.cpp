// Overlay capture: the store's format and names, its order and crash safety,
// and the CD-ROM DMA path through the real DMA controller.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/checksums.h"
#include "core/dma.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/fntrace_ring.h"
#include "dyncode/overlay_capture.h"
#include "host/overlay_region_bounds.h"
#include "support/guest_machine.h"
#include "support/power_on_devices.h"
#include "support/temp_dir.h"

// Drives overlay capture end to end: tests mark executed words in the global bitmaps, start a
// capture directly or through a CD-ROM DMA transfer, then check the store on disk, with Python
// reading the JSON independently. Test order matters, because the game-started latch and the
// loaded-window table live as long as the process: the latch test must come first and the
// table-filling test last. The fixture resets the rest of the shared state around each test. This
// counter records how often a transfer asked the overlay loader to check its cache.
static int s_cache_checks = 0;
extern "C" void __real_overlay_loader_check_cache(u32 address, u32 length);
// Relies on the linker's symbol wrapping: with the wrap option for overlay_loader_check_cache,
// calls made from other objects land here and __real_ names the genuine function. Forwarding the
// call keeps the loader's behaviour, so tests can count checks without changing what they test.
extern "C" void __wrap_overlay_loader_check_cache(u32 address, u32 length) {
  ++s_cache_checks;
  __real_overlay_loader_check_cache(address, length);
}

namespace {

using test_support::TempDir;

// Runs a python3 program with the given arguments (argv, no shell text).
int run_python(const std::string& program, const std::vector<std::string>& args) {
  // The child builds argv from pointers into program and args, which stay valid until execvp
  // replaces the process. The list must end in a null pointer.
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("python3"));
    argv.push_back(const_cast<char*>("-c"));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    // Reached only when execvp fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it inherited from the test process, and 127 reaches the caller as an
    // ordinary failure code.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed Python assert exits with 1, and a child ended by a signal gives -1, so callers need
  // only compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks a store file: parses, each window's bytes decode to the RAM dump
// given, address lists equal the executed bits given as "exec" offsets, and
// windows respect page 16 and the floor. Also checks each copy in <store>.d
// hashes to its name.
const char* kChecker = R"PY(
import json, base64, sys, os, re
store, ramf, floor, ramsize = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
execs = set(int(x, 16) for x in sys.argv[5].split(',') if x)
ram = open(ramf, 'rb').read()
def fnv(b):
    h = 0x14650FB0739D0383
    for c in b:
        h = ((h ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h
data = json.load(open(store))
seen = set()
for w in data:
    o = int(w['load_addr'], 16) & 0x7FFFFF
    raw = base64.b64decode(w['bytes_b64'], validate=True)
    assert len(raw) == w['size'], 'size'
    assert raw == ram[o:o + w['size']], 'bytes'
    n = w['size'] - w['guard_bytes']
    assert w['guard_bytes'] == (0 if o + n == ramsize else 4), 'guard'
    first, last = o // 4096, (o + n - 1) // 4096
    assert not (first < 16 <= last), 'page16'
    assert not (first < floor // 4096 <= last), 'floor'
    pcs = [int(x, 16) & 0x7FFFFF for x in w['executed_pcs']]
    assert pcs == sorted(pcs)
    for p in pcs: assert p in execs, hex(p)
    seen.update(pcs)
    assert w['seeds'] == w['dispatch_entry_pcs']
assert seen == execs, (sorted(seen), sorted(execs))
d = store + '.d'
if os.path.isdir(d):
    for name in os.listdir(d):
        m = re.fullmatch(r'([0-9A-F]{16})(-\d+)?\.json', name)
        if not m: continue
        b = open(os.path.join(d, name), 'rb').read()
        json.loads(b)
        if m.group(2) is None:
            assert '%016X' % fnv(b) == m.group(1), name
)PY";

// Runs first: the latch is set once per process and never cleared.
TEST(OverlayCaptureLatchTest, NothingIsCapturedBeforeTheFirstTransferAfterTheStart) {
  // Test filters, shuffling or repeats can run another test first. The latch cannot be undone, so
  // the only choice then is to skip.
  if (overlay_capture_game_started() != 0) GTEST_SKIP() << "latch already set in this process";
  GuestMachine m;
  m.boot();
  power_on_devices();
  TempDir dir("overlay-capture-latch");
  ASSERT_EQ(overlay_capture_set_path(dir.str("s.json").c_str()), 1);
  overlay_capture_set_enabled(1);
  // Marks the word at 0x41000 as executed, so the page has something worth preserving and the
  // absence of a store file below is due to the latch alone.
  g_dirty_ram_exec_pc_bitmap[0x41000 / 128] |= 1;
  std::vector<u8> data(0x100, 0x21);
  fntrace_restore_game_started(0);
  s_cache_checks = 0;
  // The transfer itself succeeds while the game has not started, yet it leaves no window, sets no
  // latch and causes no cache check. A direct write is refused too and returns 0.
  ASSERT_EQ(dma_host_cdrom_write(0x41000, data.data(), 0x100, -1), 1);
  EXPECT_EQ(overlay_capture_game_started(), 0u);
  EXPECT_EQ(overlay_capture_count(), 0);
  EXPECT_EQ(overlay_capture_write_json(), 0u);
  fntrace_restore_game_started(1);
  // The first transfer after the start sets the latch but finds no capture
  // due yet: its before-hook ran while the latch was unset.
  ASSERT_EQ(dma_host_cdrom_write(0x41000, data.data(), 0x100, -1), 1);
  overlay_capture_wait_pending();
  EXPECT_EQ(overlay_capture_game_started(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.str("s.json")));
  EXPECT_EQ(overlay_capture_count(), 1);
  // The counter was cleared before both transfers, so the single check belongs to the second one.
  EXPECT_EQ(s_cache_checks, 1);
  // These globals outlive the test, so they are put back by hand here; the latch stays set for the
  // tests that follow.
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  overlay_capture_set_enabled(0);
  fntrace_restore_game_started(0);
}

// Gives each test a booted machine, empty bitmaps, a private store folder and a latch that is
// already set. Window-table entries survive from test to test, so tests compare
// overlay_capture_count() with an earlier reading instead of a fixed number.
class OverlayCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.boot();
    power_on_devices();
    clear_bitmaps();
    // The floor is fixed at page 256 so that tests can place executed words on both sides of a
    // known boundary.
    g_overlay_region_floor = 0x100000;
    ASSERT_EQ(overlay_capture_set_path(dir.str("overlay_captures.json").c_str()), 1);
    overlay_capture_set_enabled(1);
    fntrace_restore_game_started(1);
    // Must follow the game-started call, since a transfer before the start leaves the latch unset.
    // The counter is cleared afterwards so that this transfer's own cache check is not charged to
    // the test.
    latch();
    s_cache_checks = 0;
  }
  // The first transfer after the game started sets the capture latch; the
  // same bytes at the same place each time keep the window table unchanged.
  static void latch() {
    std::vector<u8> bytes(0x100, 0x5C);
    ASSERT_EQ(dma_host_cdrom_write(0x1000, bytes.data(), 0x100, -1), 1);
    ASSERT_EQ(overlay_capture_game_started(), 1u);
  }
  void TearDown() override {
    overlay_capture_configure_history(0, nullptr, nullptr);
    // Queued writes have to finish while this test's store path and folder still exist; members
    // are destroyed only after TearDown returns. Clearing the bitmaps comes last for the same
    // reason.
    overlay_capture_wait_pending();
    overlay_capture_set_enabled(0);
    fntrace_restore_game_started(0);
    clear_bitmaps();
  }
  static void clear_bitmaps() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  }
  // One bit stands for one 4-byte word, so a 32-bit entry covers 128 bytes. For offset 0x41004 the
  // entry is 0x41004 / 128 = 0x820 and the bit is (0x41004 / 4) % 32 = 1.
  static void set_exec(u32 offset) {
    g_dirty_ram_exec_pc_bitmap[offset / 128] |= 1u << ((offset / 4) % 32);
  }
  static bool exec_bit(u32 offset) { return (g_dirty_ram_exec_pc_bitmap[offset / 128] >> ((offset / 4) % 32)) & 1u; }
  std::string store() const { return dir.str("overlay_captures.json"); }
  // Dumps RAM as it is now, not as it was at capture time. A test must leave RAM alone between the
  // capture and this call, or the byte comparison in the checker fails. The temporary stream
  // closes at the end of the statement, so the file is complete before Python opens it.
  std::string dump_ram() const {
    std::string p = dir.str("ram.bin");
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(memory_get_ram_ptr()), g_psx_ram_size);
    return p;
  }
  static std::string read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // execs is a comma-separated list of hex RAM offsets and must name exactly the words marked as
  // executed. A trailing comma is fine because the checker skips empty items. The floor and RAM
  // size go over in decimal, which is how the script parses them.
  int check(const std::string& execs) {
    return run_python(kChecker, {store(), dump_ram(), std::to_string(g_overlay_region_floor),
                                 std::to_string(g_psx_ram_size), execs});
  }

  GuestMachine m;
  TempDir dir{"overlay-capture"};
};

TEST_F(OverlayCaptureTest, CaptureParsesWithWindowsSplitAtPage16AndTheFloor) {
  u8* ram = memory_get_ram_ptr();
  // Multiplying by 7 gives 256 different values in each run of 256 bytes, so a window read from a
  // slightly wrong offset cannot match the dump by luck.
  for (u32 i = 0; i < g_psx_ram_size; ++i) ram[i] = static_cast<u8>(i * 7 + 3);
  // Pages 15/16 and both sides of the floor, and the last word of RAM.
  const u32 offs[] = {0xF000, 0x10000, 0xFF000, 0x100004, g_psx_ram_size - 4};
  std::string execs;
  // The offsets fall in pages 15, 16, 255 and 256 and in the last page. Neighbouring pages would
  // naturally join into one window, so the first two pairs force the splits at page 16 and at the
  // floor, while the last word forces a window that ends at the end of RAM and so has no guard
  // bytes.
  for (u32 o : offs) {
    set_exec(o);
    char b[16];
    std::snprintf(b, sizeof b, "%X,", o);
    execs += b;
  }
  g_dirty_ram_dispatch_pc_bitmap[0x10000 / 128] |= 1;
  // The first index selects the address segment the dispatch came through. Index 1 must appear in
  // the JSON as kseg0, which turns offset 0x10000 into 0x80010000 in the last check.
  g_dirty_ram_dispatch_seg_bitmap[1][0x10000 / 128] |= 1;
  u64 h = overlay_capture_write_json();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(check(execs), 0);
  char name[64];
  // The returned hash is also the copy's file name: 16 upper-case hex digits padded with zeros.
  // The copy must equal the store byte for byte.
  std::snprintf(name, sizeof name, "overlay_captures.json.d/%016llX.json", static_cast<unsigned long long>(h));
  EXPECT_EQ(read_file(dir.str(name)), read_file(store()));
  EXPECT_NE(read_file(store()).find("\"kseg0\": [\"0x80010000\"]"), std::string::npos);
}

// With no executed words the capture still succeeds and writes a valid empty JSON array, so a
// nonzero result does not mean that windows were found.
TEST_F(OverlayCaptureTest, EmptyCaptureIsTheTwoPiecesOnly) {
  ASSERT_NE(overlay_capture_write_json(), 0u);
  EXPECT_EQ(read_file(store()), "[\n\n]\n");
}

TEST_F(OverlayCaptureTest, IdenticalCapturesShareOneCopyAndAPlantedNameMovesToSuffix) {
  set_exec(0x20000);
  u64 h1 = overlay_capture_write_json();
  u64 h2 = overlay_capture_write_json();
  ASSERT_NE(h1, 0u);
  EXPECT_EQ(h1, h2);
  int copies = 0;
  // Counts by extension, so other files in the folder do not disturb the result.
  for (auto& e : std::filesystem::directory_iterator(store() + ".d"))
    copies += e.path().extension() == ".json";
  EXPECT_EQ(copies, 1);
  // A file planted at the next capture's name with other content.
  memory_get_ram_ptr()[0x20000] ^= 0xFF;
  set_exec(0x20004);
  // Removes the earlier copies so that the planted file is the only one present when the capture
  // is repeated.
  std::filesystem::remove_all(store() + ".d");
  // Learn the hash by writing once into another store, then plant it here.
  TempDir other("overlay-capture-b");
  ASSERT_EQ(overlay_capture_set_path(other.str("s.json").c_str()), 1);
  // The capture's content does not depend on the store path, which is why the hash learned in the
  // other folder also holds for this one.
  u64 h3 = overlay_capture_write_json();
  ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
  std::filesystem::create_directory(store() + ".d");
  char name[64];
  std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(h3));
  std::ofstream(store() + ".d/" + name + ".json") << "planted";
  // The name clash does not change the result: the caller still gets the content hash, while the
  // copy goes to the name ending in -1 and the planted file is left untouched.
  EXPECT_EQ(overlay_capture_write_json(), h3);
  EXPECT_EQ(read_file(store() + ".d/" + name + "-1.json"), read_file(store()));
  EXPECT_EQ(read_file(store() + ".d/" + name + ".json"), "planted");
}

// Every addendum line parses; a v1 line embeds its copy; a v2 line names an
// immutable copy equal to the content-addressed one.
const char* kHistoryChecker = R"PY(
import json, sys, os
store, expect = sys.argv[1], sys.argv[2].split(',')
lines = open(os.path.join(os.path.dirname(store), 'overlay_captures.addendum.jsonl')).read().splitlines()
assert [json.loads(l)['schema'][-2:] for l in lines] == expect, lines
for l in lines:
    e = json.loads(l)
    copy = os.path.join(store + '.d', e['fnv64'] + '.json')
    assert e['game'] == 'GAME_1-x', e['game']
    if e['schema'].endswith('v1'):
        assert e['captures'] == json.load(open(copy))
    else:
        assert open(e['snapshot'], 'rb').read() == open(copy, 'rb').read()
)PY";

TEST_F(OverlayCaptureTest, HistoryAddsOneLinePerDistinctCaptureAndRetriesAFailedImmutableCopy) {
  // A regular file where the immutable folder should be cannot be written,
  // even by root.
  std::ofstream(dir.str("immutable")) << "x";
  // The space in the game name must come out as an underscore and the hyphen must stay, since the
  // checker expects GAME_1-x.
  overlay_capture_configure_history(1, dir.str("immutable").c_str(), "GAME 1-x");
  set_exec(0xB0000);
  testing::internal::CaptureStderr();
  // A failing immutable copy does not fail the capture. The history falls back to a v1 line with
  // the captures embedded, so the two attempts leave two such lines.
  ASSERT_NE(overlay_capture_write_json(), 0u);
  ASSERT_NE(overlay_capture_write_json(), 0u);  // not remembered: tried again
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("trelvan: failed to persist overlay capture snapshot "), std::string::npos);
  std::filesystem::remove(dir.str("immutable"));
  std::filesystem::create_directory(dir.str("immutable"));
  ASSERT_NE(overlay_capture_write_json(), 0u);  // now copied: a v2 line
  ASSERT_NE(overlay_capture_write_json(), 0u);  // the same again: no line
  EXPECT_EQ(run_python(kHistoryChecker, {store(), "v1,v1,v2"}), 0);
  // Without an immutable folder: v1 lines, one per distinct capture.
  std::filesystem::remove(dir.str("overlay_captures.addendum.jsonl"));
  // Configuring again also forgets what was recorded: the first write below adds a line although
  // the same capture was already in the history. The second write adds none, and the flipped byte
  // then makes a distinct capture, which gives two lines from three writes.
  overlay_capture_configure_history(1, nullptr, "GAME 1-x");
  ASSERT_NE(overlay_capture_write_json(), 0u);
  ASSERT_NE(overlay_capture_write_json(), 0u);
  memory_get_ram_ptr()[0xB0000] ^= 1;
  ASSERT_NE(overlay_capture_write_json(), 0u);
  EXPECT_EQ(run_python(kHistoryChecker, {store(), "v1,v1"}), 0);
}

// A folder the history would cut names another folder: the longest taken
// whole, one byte more refused (the immutable copies, or the history).
TEST_F(OverlayCaptureTest, HistoryFoldersAreTakenWholeOrRefused) {
  // A folder of exactly n bytes under the test folder (nested: each name at
  // most 200 bytes); it need not exist.
  const auto folder_of = [&](size_t n) {
    // Grows the path until it has exactly n bytes. With 549 bytes still to add, the loop appends
    // pieces of 201, 201 and 147 bytes, each counting its slash. A starting path already longer
    // than n comes back too long.
    std::string f = dir.str("h");
    while (f.size() < n) f += "/" + std::string(std::min<size_t>(200, n - f.size() - 1), 'd');
    return f;
  };
  // Each pair of rows brackets one limit. An immutable folder that is too long is dropped while
  // the history stays on, but a store folder that is too long turns the history off.
  struct Row {
    const char* name;
    size_t immutable;  // 0: none
    size_t store_dir;  // 0: the test folder
    bool enabled;
    bool immutable_kept;
  } rows[] = {
      {"immutable folder of 599 bytes", 599, 0, true, true},
      {"immutable folder of 600 bytes", 600, 0, true, false},
      {"store folder of 511 bytes", 0, 511, true, false},
      {"store folder of 512 bytes", 0, 512, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string store_dir = r.store_dir ? folder_of(r.store_dir) : dir.path().string();
    ASSERT_EQ(store_dir.size(), r.store_dir ? r.store_dir : store_dir.size());
    // Must come before the history is configured, because the addendum goes in the store's folder.
    // Even the 512-byte folder passes here: with the 22-byte file name it makes 534 bytes, below
    // the store's own limit, so the refusal comes from the history.
    ASSERT_EQ(overlay_capture_set_path((store_dir + "/overlay_captures.json").c_str()), 1);
    const std::string immutable = r.immutable ? folder_of(r.immutable) : std::string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    overlay_capture_configure_history(1, r.immutable ? immutable.c_str() : nullptr, "GAME");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string addendum = store_dir + "/overlay_captures.addendum.jsonl";
    EXPECT_EQ(out.find("history enabled (" + addendum) != std::string::npos, r.enabled) << out;
    // With no immutable folder in the row, this looks for an empty name in the message and expects
    // not to find it.
    EXPECT_EQ(out.find("; immutable dir=" + immutable + ")") != std::string::npos, r.immutable_kept) << out;
    // Silence on stderr is required exactly when nothing the row asked for was refused.
    EXPECT_EQ(err.empty(), r.enabled && (r.immutable == 0 || r.immutable_kept)) << err;
    ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
    overlay_capture_configure_history(0, nullptr, nullptr);
  }
}

TEST_F(OverlayCaptureTest, LowerSequenceLeavesTheStoreButKeepsItsCopy) {
  set_exec(0x30000);
  // Taken first, so its sequence number is lower than that of the capture written next.
  OverlaySnapshot* old_snap = capture_snapshot_create(0x30000, 0x31000);
  ASSERT_NE(old_snap, nullptr);
  // Makes the newer capture differ from the RAM contents that were current when old_snap was
  // created.
  memory_get_ram_ptr()[0x30000] ^= 0x5A;
  u64 newer = overlay_capture_write_json();
  ASSERT_NE(newer, 0u);
  std::string before = read_file(store());
  // Committing with the older sequence still returns a hash and leaves a named copy, but it must
  // not replace the store. This is what keeps a slow writer from undoing a later capture. The
  // snapshot belongs to the test, which frees it afterwards.
  u64 h = write_and_commit_snapshot(*old_snap, "test", old_snap->sequence);
  capture_snapshot_free(old_snap);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(read_file(store()), before);
  char name[64];
  std::snprintf(name, sizeof name, "%016llX.json", static_cast<unsigned long long>(h));
  EXPECT_TRUE(std::filesystem::exists(store() + ".d/" + name));
}

TEST_F(OverlayCaptureTest, PathLimitAcceptsTheLastLengthAndRefusesTheFirstOver) {
  std::string base = dir.str("") + "/";
  // The limit counts the whole path, so the padding is worked out from the folder's length. Only
  // the setter is tested: a single file name this long is beyond what common file systems accept,
  // so no capture is written here.
  std::string ok = base + std::string(767 - base.size(), 'a');
  std::string bad = base + std::string(768 - base.size(), 'a');
  EXPECT_EQ(overlay_capture_set_path(ok.c_str()), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(overlay_capture_set_path(bad.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "trelvan: overlay capture path is too long (768 bytes)\n");
}

// The folder form of the store path, under both exported names: the store
// is dir/overlay_captures.json ("." for null). A folder whose joined path
// would not fit whole is refused and the store stays where it was.
TEST_F(OverlayCaptureTest, FolderFormPutsTheStoreInTheFolderOrRefusesItWhole) {
  const std::string name = "/overlay_captures.json";
  // A folder of exactly `length` characters (made).
  auto folder = [&](const std::string& under, size_t length) {
    // Adds 101-character pieces while more than that is missing, then one last piece for the rest.
    // A length 4 above the base simply adds "/eee".
    std::string p = under;
    while (p.size() + 101 < length) p += "/" + std::string(100, 'd');
    p += "/" + std::string(length - p.size() - 1, 'e');
    std::filesystem::create_directories(p);
    return p;
  };
  const std::string plain = folder(dir.str("plain"), dir.str("plain").size() + 4);
  const std::string older = folder(dir.str("older"), dir.str("older").size() + 4);
  // The file name with its slash has 22 characters, so a folder of 745 gives a joined path of 767,
  // the longest accepted, and 746 gives 768.
  const std::string last = folder(dir.str("last"), 767 - name.size());
  const std::string over = folder(dir.str("over"), 768 - name.size());
  const std::string cwd_dir = dir.str("cwd");
  std::filesystem::create_directories(cwd_dir);
  const std::string cwd = std::filesystem::current_path().string();
  // Holds the setter as a function pointer so that both exported names go through the same checks.
  struct Row {
    const char* name;
    int (*set)(const char*);
    const char* folder;
    int result;
    std::string store;  // where the next capture lands
  };
  const Row rows[] = {
      {"a folder", overlay_capture_set_out_dir, plain.c_str(), 1, plain + name},
      {"the older name", overlay_capture_init, older.c_str(), 1, older + name},
      {"joined path of 767 bytes", overlay_capture_set_out_dir, last.c_str(), 1, last + name},
      {"joined path of 768 bytes", overlay_capture_set_out_dir, over.c_str(), 0, store()},
      {"null is the working folder", overlay_capture_set_out_dir, nullptr, 1, cwd_dir + name},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from the known store with its file removed. A refused folder must then leave
    // the next capture there, and a file found later can only come from this row.
    ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
    std::filesystem::remove(store());
    // The working folder belongs to the whole process. It is changed only for the null row and
    // restored right after the capture, before any check can be affected by it.
    if (!r.folder) std::filesystem::current_path(cwd_dir);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.set(r.folder), r.result);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, r.result ? "" : "trelvan: overlay capture path is too long (768 bytes)\n");
    EXPECT_NE(overlay_capture_write_json(), 0u);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::exists(r.store)) << r.store;
  }
  EXPECT_FALSE(std::filesystem::exists(over + name));
  // Cutting the joined path to 767 characters would lose just the final "n"; no file may appear
  // under that shortened name.
  EXPECT_FALSE(std::filesystem::exists(over + name.substr(0, name.size() - 1))) << "no cut name";
  ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
}

// A transfer is about to overwrite code that ran, so the old contents are captured before the
// page's executed bits are cleared. The neighbouring pages are part of the window but were not
// overwritten, so their bits must survive for a later capture.
TEST_F(OverlayCaptureTest, DmaIntoExecutedPageQueuesOnePreserveAndClearsOnlyItsBits) {
  set_exec(0x41000);  // page p = 0x41
  set_exec(0x40000);  // page p-1 stays set
  set_exec(0x42000);  // page p+1 stays set
  std::vector<u8> data(0x1000, 0xAB);
  ASSERT_EQ(dma_host_cdrom_write(0x41000, data.data(), 0x1000, -1), 1);
  overlay_capture_wait_pending();
  EXPECT_FALSE(exec_bit(0x41000));
  EXPECT_TRUE(exec_bit(0x40000));
  EXPECT_TRUE(exec_bit(0x42000));
  std::string s = read_file(store());
  EXPECT_NE(s.find("\"load_addr\": \"0x80040000\""), std::string::npos);
  EXPECT_NE(s.find("\"size\": 12292"), std::string::npos);  // pages p-1..p+1 and the guard
  EXPECT_NE(s.find("\"0x80041000\""), std::string::npos);
}

// Executed words elsewhere in RAM are no reason to preserve: only the pages a transfer overwrites
// count. Page 0x60 is marked and page 0x50 is written, so no store file appears.
TEST_F(OverlayCaptureTest, DmaIntoPagesWithoutExecutedWordsWritesNothing) {
  set_exec(0x60000);
  std::vector<u8> data(0x1000, 0x11);
  ASSERT_EQ(dma_host_cdrom_write(0x50000, data.data(), 0x1000, -1), 1);
  overlay_capture_wait_pending();
  EXPECT_FALSE(std::filesystem::exists(store()));
  EXPECT_TRUE(exec_bit(0x60000));
}

TEST_F(OverlayCaptureTest, SameDataTwiceAtOneOffsetKeepsOneWindowAndChecksTheCacheOnce) {
  std::vector<u8> data(0x800, 0x42);
  // The table already holds windows from earlier transfers, including the fixture's latch, so only
  // the growth is checked.
  int before = overlay_capture_count();
  ASSERT_EQ(dma_host_cdrom_write(0x70000, data.data(), 0x800, -1), 1);
  ASSERT_EQ(dma_host_cdrom_write(0x70000, data.data(), 0x800, -1), 1);
  EXPECT_EQ(overlay_capture_count(), before + 1);
  EXPECT_EQ(s_cache_checks, 1);
  EXPECT_EQ(overlay_capture_get_region_crc(0x70000, 0x800), crc32_compute(data.data(), data.size()));
  // New bytes at a stored offset replace that window's contents. The count stays the same, but the
  // cache has to be checked again.
  data[0] = 1;
  ASSERT_EQ(dma_host_cdrom_write(0x70000, data.data(), 0x800, -1), 1);
  EXPECT_EQ(overlay_capture_count(), before + 1);
  EXPECT_EQ(s_cache_checks, 2);
}

TEST_F(OverlayCaptureTest, FailingPreserveIsRetriedAndDroppedAtShutdown) {
  // A regular file used as a folder makes each write below it fail, even for root. Setting the
  // path still succeeds, because only its length is checked at that point.
  std::ofstream(dir.str("blocker")) << "x";
  ASSERT_EQ(overlay_capture_set_path(dir.str("blocker/overlay_captures.json").c_str()), 1);
  set_exec(0x80000);
  std::vector<u8> data(0x1000, 0x33);
  testing::internal::CaptureStderr();
  ASSERT_EQ(dma_host_cdrom_write(0x80000, data.data(), 0x1000, -1), 1);
  // Waiting makes the writer finish its retries and give up, so the error text is read only after
  // this call.
  overlay_capture_wait_pending();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("trelvan: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n"),
            std::string::npos);
  // The bit is cleared even though nothing was saved: RAM now holds other data, and a leftover bit
  // would mark that data as executed.
  EXPECT_FALSE(exec_bit(0x80000));
}

TEST_F(OverlayCaptureTest, FullQueueTakesTheSynchronousFallback) {
  std::ofstream(dir.str("blocker")) << "x";
  ASSERT_EQ(overlay_capture_set_path(dir.str("blocker/overlay_captures.json").c_str()), 1);
  testing::internal::CaptureStderr();
  std::vector<u8> data(0x1000, 0x44);
  // The writer holds one job and the queue the capacity; the next preserve
  // cannot be queued and its synchronous write fails as well.
  for (u32 i = 0; i < OVERLAY_PRESERVE_QUEUE_CAPACITY + 3; ++i) {
    set_exec(0x90000 + i * 0x4000);
    ASSERT_EQ(dma_host_cdrom_write(0x90000 + i * 0x4000, data.data(), 0x1000, -1), 1);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("trelvan: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
            std::string::npos);
  // Let the writer give up quickly: make the folder writable again.
  std::filesystem::remove(dir.str("blocker"));
  std::filesystem::create_directory(dir.str("blocker"));
  overlay_capture_wait_pending();
}

TEST_F(OverlayCaptureTest, KilledWritersLeaveOnlyCompleteNamedFiles) {
  // The fixed seed repeats the same series of delays, although where each kill lands still depends
  // on timing.
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child never leaves this loop, so it cannot fall back into the test runner. Changing a
      // byte and an executed bit each time varies the content and so keeps new copies being
      // created. These changes stay in the child's own memory.
      for (u32 i = 0;; ++i) {
        memory_get_ram_ptr()[0xA0000 + (i % 64)] = static_cast<u8>(i);
        set_exec(0xA0000 + 4 * (i % 256));
        overlay_capture_write_json();
      }
    }
    usleep(std::uniform_int_distribution<int>(2000, 40000)(rng));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  const char* verify = R"PY(
import json, sys, os, re
store = sys.argv[1]
def fnv(b):
    h = 0x14650FB0739D0383
    for c in b:
        h = ((h ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h
if os.path.exists(store): json.load(open(store))
for name in os.listdir(store + '.d'):
    m = re.fullmatch(r'([0-9A-F]{16})(-\d+)?\.json', name)
    if not m:
        assert name.startswith('.') and '.skarvel-tmp.' in name, name  # a copy cut off by the kill
        continue
    b = open(os.path.join(store + '.d', name), 'rb').read()
    json.loads(b)
    assert m.group(2) is not None or '%016X' % fnv(b) == m.group(1), name
)PY";
  // All 20 rounds share one store folder. The script accepts unfinished files only under temporary
  // names: the store, if present, and each named copy must parse, and copies without a suffix must
  // match their hash.
  EXPECT_EQ(run_python(verify, {store()}), 0);
}

}  // namespace

namespace {
// Runs last: it fills the process's loaded-window table, which is never emptied.
TEST_F(OverlayCaptureTest, ZzTheWindowTableKeepsItsLastEntryAndRefusesTheNext) {
  const u8 word[4] = {1, 2, 3, 4};
  u32 off = 0x100000;
  // Watches the count rather than the number of calls, since windows from earlier tests already
  // take up part of the table. It needs the latch and the enabled flag from SetUp; if no entries
  // were added, it would never end.
  while (overlay_capture_count() < static_cast<int>(OVERLAY_CAPTURE_MAX_ENTRIES) - 1) {
    overlay_capture_on_dma(off, 4, word);
    off += 4;
  }
  s_cache_checks = 0;
  overlay_capture_on_dma(off, 4, word);  // the last entry accepted
  EXPECT_EQ(overlay_capture_count(), static_cast<int>(OVERLAY_CAPTURE_MAX_ENTRIES));
  EXPECT_EQ(s_cache_checks, 1);
  overlay_capture_on_dma(off + 4, 4, word);  // the first refused, silently
  EXPECT_EQ(overlay_capture_count(), static_cast<int>(OVERLAY_CAPTURE_MAX_ENTRIES));
  EXPECT_EQ(s_cache_checks, 1);
  const u8 other[4] = {9, 9, 9, 9};
  // A full table refuses only new offsets. The entry stored last is still found and updated, which
  // shows as a second cache check.
  overlay_capture_on_dma(off, 4, other);  // a stored offset still takes new bytes
  EXPECT_EQ(s_cache_checks, 2);
}
}  // namespace
