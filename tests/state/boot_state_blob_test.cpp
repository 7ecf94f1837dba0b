// The save-state blob as written: its layout read by an outside script,
// round trips through the loader, the file save that never destroys an
// earlier file, the growing buffer and the game-start capture.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "state/boot_state_fixture.h"
#include "support/allocation_bytes.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace boot_state_test;
namespace fs = std::filesystem;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class BootStateBlob : public testing::Test {
 protected:
  void SetUp() override { machine.boot(); }
  void TearDown() override { machine.boot(); }
  Machine machine;
};

TEST_F(BootStateBlob, OutsideReaderFindsTheLayout) {
  machine.fill_distinct();
  test_support::TempDir dir;
  const Bytes packed = machine.save(false);
  const Bytes raw = machine.save(true);
  write_file(dir.path() / "packed.pst", packed);
  write_file(dir.path() / "raw.pst", raw);
  const fs::path out = dir.path() / "reader.txt";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/state/boot_state_reader.py",
                                     (dir.path() / "packed.pst").string(), (dir.path() / "raw.pst").string()},
                                    out),
            0)
      << test_files::read_text(out);

  u16 values[3], targets[3];
  u32 modes[3], states[3], accumulators[3];
  timers_get_snapshot(values, modes, targets, states, accumulators);
  // Id, encoding when compressing, uncompressed length: the short sections
  // and the always-raw ones are stored raw.
  struct Row {
    u32 id, encoding, bytes;
  };
  const u32 gpu = gpu_snapshot_bytes(), cd = cdrom_snapshot_bytes(), sio = sio_snapshot_bytes();
  const u32 mdec = mdec_snapshot_bytes(), bitmap = 4 * dirty_ram_get_bitmap_word_count();
  const Row rows[] = {{1, 1, 524},      {2, 1, 0x200000}, {3, 1, 1024},   {4, 0, 12},        {5, 0, 48},
                      {6, 0, 8},        {7, 1, gpu},      {8, 1, 0x100000}, {9, 1, 3120},    {10, 1, 0x80000},
                      {11, 1, cd},      {12, 0, 253},     {13, 1, sio},   {15, 1, mdec},     {16, 1, 4096},
                      {14, bitmap >= 256 ? 1u : 0u, bitmap}, {18, 0, 4}};
  std::string want = fmt::format("header 50535842 00000009 {:08x} {:08x} d1867bb4 0002001e 00000012 00000011 {:08x}\n",
                                 machine.bios(), kGameWord, psx_mod_memory_layout_cookie());
  for (const Row& r : rows) {
    const BlobParts p = split_blob(packed);
    u64 stored = 0;
    for (const BlobSection& s : p.sections) {
      if (s.id == r.id) stored = s.payload.size();
    }
    want += fmt::format("section {} enc {} bytes {} stored {}\n", r.id, r.encoding, r.bytes, stored);
  }
  want += fmt::format("timers values {} {} {}\n", values[0], values[1], values[2]);
  want += fmt::format("timers modes {} {} {}\n", modes[0], modes[1], modes[2]);
  want += fmt::format("timers targets {} {} {}\n", targets[0], targets[1], targets[2]);
  want += fmt::format("timers states {} {} {}\n", states[0], states[1], states[2]);
  want += fmt::format("timers accumulators {} {} {}\n", accumulators[0], accumulators[1], accumulators[2]);
  want += "raw blob equal\n";
  EXPECT_EQ(test_files::read_text(out), want);
  // The fixture's counters differ from each other, so a swapped pair of
  // arrays cannot pass.
  EXPECT_NE(values[0], values[1]);
  EXPECT_NE(targets[0], targets[2]);
}

TEST_F(BootStateBlob, CpuAndCycleSectionsHoldTheWordsInOrder) {
  machine.fill_distinct();
  const Bytes raw = machine.save(true);
  const Bytes cpu = section_bytes(raw, BOOT_STATE_SEC_CPU);
  ASSERT_EQ(cpu.size(), 524u);
  const CPUState& c = machine.m.ctx;
  EXPECT_EQ(get32(&cpu[4 * 5]), c.r[5]);
  EXPECT_EQ(get32(&cpu[4 * 32]), c.pc);
  EXPECT_EQ(get32(&cpu[4 * 33]), c.hi);
  EXPECT_EQ(get32(&cpu[4 * 34]), c.lo);
  EXPECT_EQ(get32(&cpu[4 * (35 + 12)]), c.cop0[12]);
  EXPECT_EQ(get32(&cpu[4 * (67 + 7)]), c.gte_data[7]);
  EXPECT_EQ(get32(&cpu[4 * (99 + 31)]), c.gte_ctrl[31]);
  const Bytes cycles = section_bytes(raw, BOOT_STATE_SEC_CYCLES);
  ASSERT_EQ(cycles.size(), 8u);
  EXPECT_EQ(u64(get32(&cycles[0])) | u64(get32(&cycles[4])) << 32, psx_cycle_count);
  const Bytes irq = section_bytes(raw, BOOT_STATE_SEC_INTERRUPTS);
  ASSERT_EQ(irq.size(), 12u);
  EXPECT_EQ(get32(&irq[0]), i_stat);
  EXPECT_EQ(get32(&irq[4]), i_mask);
  EXPECT_EQ(get32(&irq[8]), interrupts_get_cycles_since_vblank());
  EXPECT_EQ(section_bytes(raw, BOOT_STATE_SEC_GAME_STARTED), (Bytes{1, 0, 0, 0}));
}

// Save, load into a machine at power-on, save, load that, save: the second
// and third blobs are the same bytes, and the state that matters most
// survived the first trip unchanged.
TEST_F(BootStateBlob, RoundTripsSettle) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "compressed");
    machine.boot();
    machine.fill_distinct();
    const Bytes first = machine.save(raw);
    const Bytes first_raw = machine.save(true);
    machine.boot();
    ASSERT_EQ(machine.load(first), 1);
    const Bytes second = machine.save(raw);
    machine.boot();
    ASSERT_EQ(machine.load(second), 1);
    const Bytes third = machine.save(raw);
    EXPECT_TRUE(second == third);
    const Bytes third_raw = machine.save(true);
    for (const u32 id : {BOOT_STATE_SEC_CPU, BOOT_STATE_SEC_RAM, BOOT_STATE_SEC_VRAM, BOOT_STATE_SEC_SPU_RAM}) {
      EXPECT_TRUE(section_bytes(first_raw, id) == section_bytes(third_raw, id)) << "section " << id;
    }
    EXPECT_EQ(fntrace_is_game_started(), 1u);
  }
}

TEST_F(BootStateBlob, CompressedAndRawBlobsOfOneStateLoadAlike) {
  machine.fill_distinct();
  const Bytes packed = machine.save(false);
  const Bytes raw = machine.save(true);
  EXPECT_LT(packed.size(), raw.size());
  machine.boot();
  ASSERT_EQ(machine.load(packed), 1);
  const Bytes from_packed = machine.save(true);
  machine.boot();
  ASSERT_EQ(machine.load(raw), 1);
  const Bytes from_raw = machine.save(true);
  EXPECT_TRUE(from_packed == from_raw);
}

// Mod memory in use: the blob gains section 17 after the scratchpad, and a
// load puts the arenas back. Arenas only grow, so this runs in a child.
TEST_F(BootStateBlob, ModMemoryInUseGivesEighteenSections) {
  const test_support::BoundedRun run = test_support::run_bounded([this](int fd) {
    const u32 a = psx_mod_memory_alloc(64, 4);
    if (!a) return 2;
    psx_host_write_word(a, 0x600DF00D);
    const Bytes raw = machine.save(true);
    const BlobParts p = split_blob(raw);
    std::string ids;
    for (const BlobSection& s : p.sections) ids += std::to_string(s.id) + " ";
    test_support::child_say(fd, ids);
    if (get32(&raw[28]) != 18) return 3;
    psx_host_write_word(a, 0);
    if (machine.load(raw) != 1) return 4;
    return psx_guest_read_word(a) == 0x600DF00D ? 0 : 5;
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "1 2 3 17 4 5 6 7 8 9 10 11 12 13 15 16 14 18 ");
}

// The buffer starts empty and doubles from 0x40000: it ends at the smallest
// such size that holds the blob.
TEST_F(BootStateBlob, GrowingBufferDoublesFromItsFirstSize) {
  machine.fill_distinct();
  BootStateSink sink{nullptr, nullptr, 0, 0, 1};
  ASSERT_EQ(boot_state_save_to(&sink, &machine.m.ctx, machine.bios(), kGameWord), 1);
  u64 want = BOOT_STATE_BUFFER_GROW_FIRST;
  while (want < sink.used) want *= 2;
  EXPECT_EQ(sink.capacity, want);
  const Bytes written(sink.data, sink.data + sink.used);
  std::free(sink.data);
  EXPECT_TRUE(written == machine.save(true));
}

// An in-memory blob comes back in a buffer sized to it (callers keep it:
// rewind holds a ring of them), and whole, whatever size the buffer started
// at: raw blobs of a 2 MiB and an 8 MiB machine in turn (each starting from
// the other's length, so one grows and one shrinks), and a compressed one.
TEST_F(BootStateBlob, BufferSavesHandBackBuffersSizedToTheBlob) {
  struct Case {
    const char* name;
    bool ram_8mb, raw;
  };
  for (const Case& c : {Case{"raw, 2 MiB", false, true}, Case{"raw, 8 MiB after 2 MiB", true, true},
                        Case{"raw, 2 MiB after 8 MiB", false, true}, Case{"compressed", false, false}}) {
    SCOPED_TRACE(c.name);
    machine.boot(c.ram_8mb);
    machine.fill_distinct();
    BootStateSink sink{nullptr, nullptr, 0, 0, c.raw ? 1 : 0};
    ASSERT_EQ(boot_state_save_to(&sink, &machine.m.ctx, machine.bios(), kGameWord), 1);
    const Bytes whole(sink.data, sink.data + sink.used);
    std::free(sink.data);
    u8* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(c.raw ? boot_state_save_buffer_raw(&machine.m.ctx, machine.bios(), kGameWord, &data, &length)
                    : boot_state_save_buffer(&machine.m.ctx, machine.bios(), kGameWord, &data, &length),
              1);
    EXPECT_TRUE(Bytes(data, data + length) == whole);
    EXPECT_LT(allocation_bytes(data), length + 4096) << "the buffer keeps only the blob and the allocator's page";
    std::free(data);
  }
}

// A buffer that would have to grow past the signed 64-bit range, or whose
// count would wrap, fails the write and stays the caller's, untouched.
TEST_F(BootStateBlob, GrowthBeyondTheSignedRangeFails) {
  u8 byte = 0x5A;
  for (const u64 used : {u64(1) << 62, u64(1) << 63, ~u64(0) - 10}) {
    BootStateSink sink{nullptr, &byte, used, used, 1};
    EXPECT_EQ(boot_state_save_to(&sink, &machine.m.ctx, machine.bios(), kGameWord), 0) << used;
    EXPECT_EQ(sink.data, &byte);
    EXPECT_EQ(sink.capacity, used);
    EXPECT_EQ(sink.used, used);
  }
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(BootStateBlob, BufferSavesRefuseMissingOutputs) {
  u8* data = reinterpret_cast<u8*>(1);
  size_t length = 7;
  EXPECT_EQ(boot_state_save_buffer(&machine.m.ctx, 0, 0, nullptr, &length), 0);
  EXPECT_EQ(boot_state_save_buffer_raw(&machine.m.ctx, 0, 0, &data, nullptr), 0);
  EXPECT_EQ(boot_state_save_buffer(nullptr, 0, 0, &data, &length), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST_F(BootStateBlob, FileSaveReplacesWholeAndLoadsBack) {
  machine.fill_distinct();
  test_support::TempDir dir;
  const fs::path path = dir.path() / "slot.pst";
  write_file(path, Bytes(100, 0xEE));
  ASSERT_EQ(boot_state_save(&machine.m.ctx, machine.bios(), kGameWord, path.c_str()), 1);
  EXPECT_TRUE(read_file(path) == machine.save(false));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"slot.pst"});
  const Bytes before = machine.save(true);
  machine.boot();
  ASSERT_EQ(boot_state_load(path.c_str(), machine.bios(), kGameWord, &machine.m.ctx), 1);
  psx_cycles_resync_after_restore(&machine.m.ctx);
  interrupts_resync_after_restore();
  EXPECT_TRUE(machine.save(true) == before);
}

// A disk that fills up mid-save: the write fails with the file-size limit
// below the blob's size, and the player's earlier file is still there, byte
// for byte, with no temporary left beside it.
TEST_F(BootStateBlob, FailedFileSaveKeepsTheEarlierFile) {
  machine.fill_distinct();
  test_support::TempDir dir;
  const fs::path path = dir.path() / "slot.pst";
  const Bytes earlier = machine.save(false);
  write_file(path, earlier);
  const test_support::BoundedRun run = test_support::run_bounded([&](int) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = earlier.size() / 2;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    i_stat ^= 1;  // a different blob, so nothing could pass by accident
    if (boot_state_save(&machine.m.ctx, machine.bios(), kGameWord, path.c_str()) != 0) return 3;
    // The limit, not anything else, was what failed: lifted, the same save
    // succeeds (into another file, leaving the one under test alone).
    limit.rlim_cur = unlimited;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const std::string other = (dir.path() / "other.pst").string();
    if (boot_state_save(&machine.m.ctx, machine.bios(), kGameWord, other.c_str()) != 1) return 4;
    return ::unlink(other.c_str()) == 0 ? 0 : 5;
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(read_file(path) == earlier);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"slot.pst"});
}

TEST_F(BootStateBlob, FileLoadRefusals) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const Case cases[] = {
      {"short.pst", Bytes(35, 0), "boot_state: reject — bad size 35 for "},
      {"empty.pst", Bytes{}, "boot_state: reject — bad size 0 for "},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.path() / c.name;
    write_file(path, c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(path.c_str(), machine.bios(), kGameWord, &machine.m.ctx), 0) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message + path.string() + "\n");
  }
  const fs::path missing = dir.path() / "missing.pst";
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load(missing.c_str(), machine.bios(), kGameWord, &machine.m.ctx), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject — missing " + missing.string() + "\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load(nullptr, machine.bios(), kGameWord, &machine.m.ctx), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject — missing (null)\n");
  // A folder in the slot's place is named, not read.
  fs::create_directory(dir.path() / "folder.pst");
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load((dir.path() / "folder.pst").c_str(), machine.bios(), kGameWord, &machine.m.ctx), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is a folder"), std::string::npos);
}

TEST_F(BootStateBlob, CaptureWritesOnceWithAContextOnly) {
  machine.fill_distinct();
  test_support::TempDir dir;
  const fs::path path = dir.path() / "start.pst";
  boot_state_set_capture(path.c_str(), machine.bios(), kGameWord);
  // The exported start mark carries no context: nothing written, still armed.
  boot_state_trigger_capture(nullptr);
  EXPECT_FALSE(fs::exists(path));
  boot_state_trigger_capture(&machine.m.ctx);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_TRUE(read_file(path) == machine.save(false));
  // Disarmed: a second start changes nothing.
  fs::remove(path);
  boot_state_trigger_capture(&machine.m.ctx);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(BootStateBlob, CapturePathKeepsAtMost511Characters) {
  test_support::TempDir dir;
  // Paths of 511 and 512 characters (two long folders keep each name within
  // the file system's limit): the first is kept whole, the second loses its
  // last character.
  const fs::path deep = dir.path() / std::string(150, 'a') / std::string(150, 'b');
  fs::create_directories(deep);
  for (const size_t total : {size_t(511), size_t(512)}) {
    const std::string folder = deep.string() + "/";
    ASSERT_LT(folder.size(), total);
    const std::string path = folder + std::string(total - folder.size(), 'c');
    ASSERT_LT(total - folder.size(), 230u) << "file name too long for the file system";
    boot_state_set_capture(path.c_str(), machine.bios(), kGameWord);
    boot_state_trigger_capture(&machine.m.ctx);
    const std::string written = path.substr(0, BOOT_STATE_CAPTURE_PATH_MAX);
    EXPECT_TRUE(fs::exists(written)) << total;
    fs::remove(written);
  }
  // A failed write disarms as well: a path in a folder that does not exist.
  // The failure is said, with the path and the reason.
  boot_state_set_capture((dir.str() + "/no/such/start.pst").c_str(), 0, 0);
  testing::internal::CaptureStderr();
  boot_state_trigger_capture(&machine.m.ctx);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "trelvan: could not be saved: " + dir.str() + "/no/such/start.pst: No such file or directory\n");
  fs::create_directories(dir.path() / "no" / "such");
  boot_state_trigger_capture(&machine.m.ctx);
  EXPECT_FALSE(fs::exists(dir.path() / "no" / "such" / "start.pst"));
}

}  // namespace
