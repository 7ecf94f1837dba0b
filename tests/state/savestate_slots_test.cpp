// Slot files on disk: names and folders, the one-time migration of older
// files, thumbnails read back by an outside reader, slot reads and writes,
// and a write that fails part-way leaving the earlier save whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot_state_fixture.h"
#include "core/file_temporaries.h"
#include "core/scheduler.h"
#include "state/savestate_slots.h"
#include "state/savestate_writer.h"
#include "support/bounded_child.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using boot_state_test::Bytes;
using boot_state_test::kGameWord;
using boot_state_test::Machine;

namespace {

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A legacy file's first bytes: magic, version and BIOS word.
Bytes legacy_header(u32 magic, u32 version, u32 bios_word) {
  Bytes b(12);
  boot_state_test::put32(&b[0], magic);
  boot_state_test::put32(&b[4], version);
  boot_state_test::put32(&b[8], bios_word);
  return b;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SaveStateSlots : public testing::Test {
 protected:
  void SetUp() override {
    savestate_reset_for_session();
    // Each test starts as a fresh run: the first write into a folder sweeps it.
    temp_folders_forget();
    machine.boot();
  }
  void TearDown() override {
    savestate_reset_for_session();
    machine.boot();
  }
  std::string slot_path(int slot) {
    char buf[600];
    EXPECT_EQ(savestate_slot_path(slot, buf, sizeof buf), 1);
    return buf;
  }
  Machine machine;
};

TEST_F(SaveStateSlots, NamesCarryGameDiscAndBiosFolder) {
  test_support::TempDir dir;
  savestate_set_disc_scope(2);
  savestate_configure(dir.str().c_str(), 0x1234, kGameWord, "openbios", 0x55AA);
  EXPECT_EQ(slot_path(0), dir.str() + "/openbios/state_80010000_disc2_slot00.pst");
  EXPECT_STREQ(savestate_dir(), (dir.str() + "/openbios").c_str());
  EXPECT_STREQ(savestate_root_dir(), dir.str().c_str());
  EXPECT_STREQ(savestate_bios_token(), "openbios");
  EXPECT_EQ(savestate_openbios_wordsum(), 0x55AAu);
  u32 bios = 0, game = 0;
  savestate_get_integrity(&bios, &game);
  EXPECT_EQ(bios, 0x1234u);
  EXPECT_EQ(game, kGameWord);
  savestate_get_integrity(nullptr, nullptr);
  EXPECT_TRUE(fs::is_directory(dir.path() / "openbios"));

  // The thumbnail sits beside the blob under the same name.
  machine.fill_distinct();
  gpu_write_gp1(0x03000000);
  ASSERT_EQ(savestate_capture_thumb(0), 1);
  EXPECT_TRUE(fs::exists(dir.path() / "openbios" / "state_80010000_disc2_slot00.thumb"));

  savestate_set_disc_scope(0);
  EXPECT_EQ(slot_path(11), dir.str() + "/openbios/state_80010000_slot11.pst");
  EXPECT_EQ(savestate_disc_scope(), 0);
  // A set's drive left empty offers neither a disc's slots nor unscoped ones.
  struct Scope {
    int disc, kept;
    const char* name;
  };
  for (const Scope& c : {Scope{SAVESTATE_DISC_EMPTY_DRIVE, SAVESTATE_DISC_EMPTY_DRIVE, "state_80010000_nodisc_slot01.pst"},
                         Scope{-2, 0, "state_80010000_slot01.pst"}, Scope{1, 1, "state_80010000_disc1_slot01.pst"}}) {
    SCOPED_TRACE(c.disc);
    savestate_set_disc_scope(c.disc);
    EXPECT_EQ(slot_path(1), dir.str() + "/openbios/" + c.name);
    EXPECT_EQ(savestate_disc_scope(), c.kept);
  }
}

TEST_F(SaveStateSlots, RootSeparatorsAndEmptyRoot) {
  test_support::TempDir dir;
  struct Row {
    std::string root;
    std::string folder;
  } rows[] = {
      {dir.str() + "/", dir.str() + "/scph1001"},
      {dir.str() + "//\\", dir.str() + "/scph1001"},
      {dir.str(), dir.str() + "/scph1001"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.root);
    savestate_reset_for_session();
    savestate_configure(r.root.c_str(), 1, kGameWord, "scph1001", 0);
    EXPECT_STREQ(savestate_root_dir(), dir.str().c_str());
    EXPECT_STREQ(savestate_dir(), r.folder.c_str());
  }
  // An empty root: slot files go to the working directory.
  savestate_reset_for_session();
  savestate_configure("", 1, kGameWord, "scph1001", 0);
  EXPECT_EQ(slot_path(3), "state_80010000_slot03.pst");
  EXPECT_STREQ(savestate_root_dir(), "");
  // No token: the root itself is the folder and nothing migrates.
  savestate_reset_for_session();
  test_support::TempDir plain;
  write_file(plain.path() / "state_80010000_slot00.pst", legacy_header(BOOT_STATE_MAGIC, 9, 0));
  savestate_configure(plain.str().c_str(), 1, kGameWord, nullptr, 0);
  EXPECT_EQ(slot_path(0), plain.str() + "/state_80010000_slot00.pst");
  EXPECT_STREQ(savestate_bios_token(), "");
  EXPECT_TRUE(fs::exists(plain.path() / "state_80010000_slot00.pst"));
  EXPECT_FALSE(fs::exists(plain.path() / SAVESTATE_MIGRATION_MARKER));
}

TEST_F(SaveStateSlots, BadSlotsAreRefusedEverywhere) {
  test_support::TempDir dir;
  savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
  const Bytes blob = machine.save(false);
  ASSERT_EQ(savestate_write_slot(11, blob.data(), blob.size()), 1);
  for (int slot : {12, -1}) {
    SCOPED_TRACE(slot);
    char buf[600];
    u32 px[SAVESTATE_THUMB_PIXELS];
    u8* data = reinterpret_cast<u8*>(1);
    size_t length = 7;
    s64 t = 5;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(savestate_slot_path(slot, buf, sizeof buf), 0);
    EXPECT_EQ(savestate_slot_exists(slot), 0);
    EXPECT_EQ(savestate_slot_mtime(slot, &t), 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(savestate_capture_thumb(slot), 0);
    EXPECT_EQ(savestate_read_thumb(slot, px, 128, 96), 0);
    EXPECT_EQ(savestate_read_slot(slot, &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(savestate_slot_compatible(slot, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "missing");
    EXPECT_EQ(savestate_request_save(slot), 0);
    EXPECT_EQ(savestate_request_load(slot), 0);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_write_slot(slot, blob.data(), blob.size()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: write_slot=" + std::to_string(slot) + " failed (not configured / bad slot) dir='" +
                  dir.str() + "/openbios' configured=1\n");
  }
  // The last slot is accepted by all of them.
  EXPECT_EQ(savestate_slot_exists(11), 1);
  s64 t = 0;
  EXPECT_EQ(savestate_slot_mtime(11, &t), 1);
  EXPECT_GT(t, 0);
  char reason[128];
  EXPECT_EQ(savestate_slot_compatible(11, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "");
}

TEST_F(SaveStateSlots, QueriesBeforeConfiguration) {
  char buf[64] = "x";
  EXPECT_EQ(savestate_slot_path(0, buf, sizeof buf), 0);
  EXPECT_STREQ(savestate_dir(), "");
  EXPECT_EQ(savestate_slot_exists(0), 0);
  EXPECT_EQ(savestate_slot_compatible(0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "not_configured");
  const u8 one = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_write_slot(0, &one, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "savestate: write_slot=0 failed (not configured / bad slot) dir='' configured=0\n");
  // A null blob or no bytes is refused silently.
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_write_slot(0, nullptr, 4), 0);
  EXPECT_EQ(savestate_write_slot(0, &one, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SaveStateSlots, SlotReadWriteAndCompatibility) {
  test_support::TempDir dir;
  savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
  EXPECT_EQ(savestate_slot_exists(4), 0);
  machine.fill_distinct();
  const Bytes blob = machine.save(false);
  ASSERT_EQ(savestate_write_slot(4, blob.data(), blob.size()), 1);
  u8* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(savestate_read_slot(4, &data, &length), 1);
  EXPECT_EQ(Bytes(data, data + length), blob);
  std::free(data);

  // Another BIOS's word: the header check's reasons come through.
  char reason[128];
  savestate_configure(dir.str().c_str(), machine.bios() + 1, kGameWord, "openbios", 1);
  EXPECT_EQ(savestate_slot_compatible(4, reason, sizeof reason), 0);
  EXPECT_NE(std::string(reason), "");
  EXPECT_NE(std::string(reason), "missing");

  // An empty file does not exist as a slot; sizes at the read limit.
  savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
  write_file(slot_path(5), {});
  EXPECT_EQ(savestate_slot_exists(5), 0);
  EXPECT_EQ(savestate_slot_mtime(5, nullptr), 0);
  EXPECT_EQ(savestate_read_slot(5, &data, &length), 0);
  for (size_t size : {SAVESTATE_SLOT_MAX_BYTES, SAVESTATE_SLOT_MAX_BYTES + 1}) {
    SCOPED_TRACE(size);
    fs::resize_file(slot_path(5), size);
    const int ok = savestate_read_slot(5, &data, &length);
    EXPECT_EQ(ok, size <= SAVESTATE_SLOT_MAX_BYTES ? 1 : 0);
    EXPECT_EQ(length, ok ? size : 0u);
    std::free(data);
  }
  // A folder in a slot's place is no slot.
  fs::remove(slot_path(6));
  fs::create_directory(slot_path(6));
  EXPECT_EQ(savestate_slot_exists(6), 0);
  EXPECT_EQ(savestate_read_slot(6, &data, &length), 0);
}

TEST_F(SaveStateSlots, SlotFilesPassTheOutsideReader) {
  test_support::TempDir dir;
  savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
  machine.fill_distinct();
  machine.m.ctx.pc = 0xBFC01000;
  ASSERT_EQ(savestate_request_save(2), 1);
  testing::internal::CaptureStdout();
  savestate_poll(&machine.m.ctx, machine.m.ctx.pc);
  // A slow disk may end the save on a later frame; the session's end waits.
  EXPECT_EQ(savestate_writes_flush(), 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(savestate_slot_exists(2), 1);
  EXPECT_EQ(savestate_last_save_pc(), 0xBFC01000u);
  write_file(dir.path() / "raw.pst", machine.save(true));
  const fs::path out = dir.path() / "reader.txt";
  EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/state/boot_state_reader.py",
                                     slot_path(2), (dir.path() / "raw.pst").string()},
                                    out),
            0)
      << test_files::read_text(out);
}

// Legacy files in the root move into the folder of the BIOS that wrote them.
TEST_F(SaveStateSlots, MigrationSortsLegacyFilesByBios) {
  test_support::TempDir dir;
  const fs::path root = dir.path();
  constexpr u32 kWordSum = 0x600DB105;
  static const char kSwept[] = "(swept)";
  struct Row {
    const char* name;
    Bytes bytes;
    const char* goes;  // folder, null when it stays in the root, kSwept when the start's sweep removes it
  } rows[] = {
      {"state_80010000_slot00.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), "openbios"},
      {"state_80010000_slot01.pst", legacy_header(BOOT_STATE_MAGIC, 7, kWordSum), "openbios"},
      {"state_80010000_slot02.pst", legacy_header(BOOT_STATE_MAGIC, 10, kWordSum), "scph1001"},
      {"state_80010000_slot03.pst", legacy_header(BOOT_STATE_MAGIC, 6, kWordSum), "scph1001"},
      {"state_80010000_slot04.pst", legacy_header(BOOT_STATE_MAGIC, 9, 0), "scph1001"},
      {"state_80010000_slot05.pst", legacy_header(0x12345678, 9, kWordSum), "scph1001"},
      {"state_1_slot06.pst", Bytes(11, 0x42), "scph1001"},
      {"state_ABCDEF01_slot07.pst", legacy_header(BOOT_STATE_MAGIC, 8, kWordSum), "openbios"},
      {"state_fa09_slot06.pst", Bytes(11, 0x43), "scph1001"},
      {"state_8001000G_slot00.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), nullptr},
      {"state_8001000g_slot00.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), nullptr},
      {"state_123456789_slot00.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), nullptr},
      {"state_80010000_slot1.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), nullptr},
      {"state_80010000_slot001.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), nullptr},
      {"state__slot00.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), nullptr},
      {"state_80010000_slot00.pst.tmp", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), nullptr},
      {".state_80010000_slot00.pst.skarvel-tmp.42.7", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), kSwept},
      {"state_80010000_disc1_slot00.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum), nullptr},
      {"state_80010000_slot08.thumb", Bytes(12, 1), nullptr},
  };
  for (const Row& r : rows) write_file(root / r.name, r.bytes);
  // A name taken in the target counts as skipped and both files stay.
  fs::create_directories(root / "scph1001");
  write_file(root / "scph1001" / "state_80010009_slot09.pst", Bytes{1, 2, 3});
  write_file(root / "state_80010009_slot09.pst", legacy_header(BOOT_STATE_MAGIC, 9, 0));
  // A folder with a matching name is no regular file.
  fs::create_directories(root / "state_80010000_slot10.pst");

  testing::internal::CaptureStdout();
  savestate_configure(root.c_str(), 1, kGameWord, "openbios", kWordSum);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "trelvan: savestate BIOS isolate — migrated 9 legacy .pst (skipped 1) under " + root.string() + "\n");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.goes == kSwept) {
      EXPECT_FALSE(fs::exists(root / r.name));  // a stale temporary of ours, never a legacy state
    } else if (r.goes) {
      EXPECT_FALSE(fs::exists(root / r.name));
      EXPECT_EQ(read_file(root / r.goes / r.name), r.bytes);
    } else {
      EXPECT_EQ(read_file(root / r.name), r.bytes);
    }
  }
  EXPECT_TRUE(fs::exists(root / "state_80010009_slot09.pst"));
  EXPECT_EQ(read_file(root / "scph1001" / "state_80010009_slot09.pst"), (Bytes{1, 2, 3}));
  const Bytes marker = read_file(root / SAVESTATE_MIGRATION_MARKER);
  EXPECT_EQ(std::string(marker.begin(), marker.end()), "trelvan-pst-bios-isolated-v1\nmoved=9\nskipped=1\n");

  // The marker makes it once per root: a new legacy file stays put.
  write_file(root / "state_80010000_slot11.pst", legacy_header(BOOT_STATE_MAGIC, 9, kWordSum));
  savestate_reset_for_session();
  testing::internal::CaptureStdout();
  savestate_configure((root.string() + "/").c_str(), 1, kGameWord, "openbios", kWordSum);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::exists(root / "state_80010000_slot11.pst"));
}

TEST_F(SaveStateSlots, MigrationWithoutWordSumAndEmptyRoot) {
  // A zero word sum never claims a file for the built-in BIOS, even one whose
  // BIOS word is 0 as well.
  test_support::TempDir dir;
  write_file(dir.path() / "state_80010000_slot00.pst", legacy_header(BOOT_STATE_MAGIC, 9, 0));
  testing::internal::CaptureStdout();
  savestate_configure(dir.str().c_str(), 1, kGameWord, "scph1001", 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(dir.path() / "scph1001" / "state_80010000_slot00.pst"));

  // Nothing to move: the marker is written with zero counts and nothing printed.
  test_support::TempDir empty;
  const std::string root = empty.str("cards");
  savestate_reset_for_session();
  testing::internal::CaptureStdout();
  savestate_configure(root.c_str(), 1, kGameWord, "openbios", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const Bytes marker = read_file(fs::path(root) / SAVESTATE_MIGRATION_MARKER);
  EXPECT_EQ(std::string(marker.begin(), marker.end()), "trelvan-pst-bios-isolated-v1\nmoved=0\nskipped=0\n");
  EXPECT_TRUE(fs::is_directory(fs::path(root) / "openbios"));

  // A root whose parent is gone (the card medium pulled) is neither made nor
  // migrated into, at start or at a save, which says why.
  const std::string pulled = empty.str("stick/skarvel/cards");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    savestate_reset_for_session();
    testing::internal::CaptureStderr();
    savestate_configure(pulled.c_str(), 1, kGameWord, "openbios", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: folder " + pulled + " not made: its folder is gone\n");
    EXPECT_EQ(slot_path(0), pulled + "/openbios/state_80010000_slot00.pst");
    const u8 one = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_write_slot(0, &one, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: slot 0 not saved, folder " + pulled + "/openbios: its folder is gone\n");
    EXPECT_STREQ(savestate_save_failure(), "its folder is gone");
    EXPECT_FALSE(fs::exists(empty.path() / "stick"));
  }
}

TEST_F(SaveStateSlots, PreDiscNoticeCountsUnscopedNames) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "openbios");
  write_file(dir.path() / SAVESTATE_MIGRATION_MARKER, Bytes{});
  for (const char* name : {"state_80010000_slot00.pst", "state_80010000_slot01.pst", "state_80010000_disc1_slot00.pst",
                           "state_80010000_slot02.thumb", ".state_80010000_slot03.pst.skarvel-tmp.42.7", "other.pst"}) {
    write_file(dir.path() / "openbios" / name, Bytes{1});
  }
  // Without a disc scope nothing is said.
  testing::internal::CaptureStdout();
  savestate_configure(dir.str().c_str(), 1, kGameWord, "openbios", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  savestate_set_disc_scope(1);
  testing::internal::CaptureStdout();
  savestate_configure(dir.str().c_str(), 1, kGameWord, "openbios", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "trelvan: 2 savestate(s) in " + dir.str() +
                "/openbios predate per-disc naming and are not listed; nothing in them says which disc they were "
                "taken on, so rename with the disc token to use one.\n");
}

// Slots killed mid-write leave temporaries as large as a save state, for
// slots that may never be written again: the start-up that opens the folder
// removes the stale ones and nothing else.
TEST_F(SaveStateSlots, StartUpRemovesStaleSlotTemporaries) {
  test_support::TempDir dir;
  const fs::path folder = dir.path() / "openbios";
  fs::create_directories(folder);
  write_file(dir.path() / SAVESTATE_MIGRATION_MARKER, Bytes{});
  const fs::path outside = dir.path() / "outside.bin";
  write_file(outside, Bytes{7});
  const char* stale = ".state_80010000_slot03.pst.skarvel-tmp.42.7";
  const char* live = ".state_80010000_slot04.pst.skarvel-tmp.42.8";
  write_file(folder / stale, Bytes{1});
  write_file(folder / live, Bytes{2});
  const int live_fd = open((folder / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live_fd, 0);
  ASSERT_EQ(flock(live_fd, LOCK_EX | LOCK_NB), 0);  // a writer still at work
  fs::create_symlink(outside, folder / ".state_80010000_slot05.pst.skarvel-tmp.42.9");
  ASSERT_EQ(mkfifo((folder / ".state_80010000_slot06.pst.skarvel-tmp.42.10").c_str(), 0600), 0);
  fs::create_directory(folder / ".state_80010000_slot07.pst.skarvel-tmp.42.11");
  // Names no writer of ours makes: no leading dot, no file name, no counter,
  // and the shape of earlier versions' temporaries, which a player's copy
  // may have too.
  for (const char* name : {"state_80010000_slot08.pst.skarvel-tmp.42.12", "..skarvel-tmp.42.13",
                           ".state_80010000_slot09.pst.skarvel-tmp.42", ".state_80010000_slot10.pst.tmp-abcdef"}) {
    write_file(folder / name, Bytes{3});
  }
  savestate_configure(dir.str().c_str(), 1, kGameWord, "openbios", 1);
  close(live_fd);
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"..skarvel-tmp.42.13", ".state_80010000_slot04.pst.skarvel-tmp.42.8",
                                      ".state_80010000_slot05.pst.skarvel-tmp.42.9",
                                      ".state_80010000_slot06.pst.skarvel-tmp.42.10",
                                      ".state_80010000_slot07.pst.skarvel-tmp.42.11",
                                      ".state_80010000_slot09.pst.skarvel-tmp.42",
                                      ".state_80010000_slot10.pst.tmp-abcdef",
                                      "state_80010000_slot08.pst.skarvel-tmp.42.12"}));
  EXPECT_EQ(read_file(outside), Bytes{7});
}

// A 320 x 240 display whose 15-bit pixels encode their own position.
u16 position_pixel(u32 x, u32 y) {
  return u16((x & 31) | (y & 31) << 5 | (((x >> 5) & 3) | ((y >> 5) & 7) << 2) << 10);
}

TEST_F(SaveStateSlots, ThumbnailSamplesTheDisplay) {
  test_support::TempDir dir;
  savestate_configure(dir.str().c_str(), 1, kGameWord, "openbios", 1);
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x05000000);
  gpu_write_gp1(0x07000000 | 16 | (16 + 240) << 10);
  gpu_write_gp1(0x03000000);
  u16* vram = gpu_get_vram();
  for (u32 y = 0; y < 240; ++y) {
    for (u32 x = 0; x < 320; ++x) vram[y * 1024 + x] = position_pixel(x, y);
  }
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 320);
  ASSERT_EQ(info.height, 240);
  ASSERT_EQ(savestate_capture_thumb(1), 1);
  const fs::path thumb = dir.path() / "openbios" / "state_80010000_slot01.thumb";
  EXPECT_EQ(fs::file_size(thumb), SAVESTATE_THUMB_FILE_BYTES);
  write_file(dir.path() / "openbios" / "state_80010000_slot01.pst", Bytes{1});  // the save it belongs to

  std::vector<u32> px(SAVESTATE_THUMB_PIXELS);
  ASSERT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 1);
  for (u32 r = 0; r < 96; ++r) {
    for (u32 c = 0; c < 128; ++c) {
      const u32 x = c * 320 / 128, y = r * 240 / 96;
      const u32 v = px[r * 128 + c];
      ASSERT_EQ(v >> 24, 0xFFu) << c << "," << r;
      const u32 r5 = (v >> 19) & 31, g5 = (v >> 11) & 31, b5 = (v >> 3) & 31;
      ASSERT_EQ(r5 | g5 << 5 | b5 << 10, position_pixel(x, y)) << c << "," << r;
    }
  }
  // An outside reader sees the same header and pixels.
  const fs::path out = dir.path() / "thumb.txt";
  const std::string script =
      "import struct,sys\n"
      "b=open(sys.argv[1],'rb').read()\n"
      "m,w,h=struct.unpack_from('<3I',b,0)\n"
      "p=struct.unpack_from('<%dI'%(w*h),b,12)\n"
      "assert len(b)==12+4*w*h\n"
      "print('%08x %d %d %08x %08x'%(m,w,h,p[0],p[95*128+127]))\n";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", script, thumb.string()}, out), 0)
      << test_files::read_text(out);
  char want[80];
  std::snprintf(want, sizeof want, "48545350 128 96 %08x %08x\n", px[0], px[95 * 128 + 127]);
  EXPECT_EQ(test_files::read_text(out), want);

  // A disabled display gives opaque black.
  gpu_write_gp1(0x03000001);
  ASSERT_EQ(savestate_capture_thumb(1), 1);
  ASSERT_EQ(savestate_read_thumb(1, px.data(), 128, 96), 1);
  for (u32 v : px) ASSERT_EQ(v, 0xFF000000u);
}

TEST_F(SaveStateSlots, ThumbnailReadRefusals) {
  test_support::TempDir dir;
  savestate_configure(dir.str().c_str(), 1, kGameWord, "openbios", 1);
  ASSERT_EQ(savestate_capture_thumb(0), 1);
  const fs::path thumb = dir.path() / "openbios" / "state_80010000_slot00.thumb";
  const fs::path save = dir.path() / "openbios" / "state_80010000_slot00.pst";
  write_file(save, Bytes{1});
  const Bytes good = read_file(thumb);
  std::vector<u32> px(SAVESTATE_THUMB_PIXELS + 1);
  // Any other size is refused without opening the file: a folder in its
  // place would otherwise be opened.
  fs::remove(thumb);
  fs::create_directory(thumb);
  EXPECT_EQ(savestate_read_thumb(0, px.data(), 160, 120), 0);
  EXPECT_EQ(savestate_read_thumb(0, px.data(), 128, 96), 0);
  fs::remove(thumb);
  struct Row {
    const char* name;
    size_t at;   // byte changed (or the new length when cut)
    bool cut;
    int width, height;
    int ok;
  } rows[] = {
      {"whole", 0, false, 128, 96, 1},       {"bad magic", 0, false, 128, 96, 0},
      {"bad width", 4, false, 128, 96, 0},   {"bad height", 8, false, 128, 96, 0},
      {"one byte short", good.size() - 1, true, 128, 96, 0},
      {"header only", 12, true, 128, 96, 0}, {"160 x 120", 0, false, 160, 120, 0},
      {"128 x 95", 0, false, 128, 95, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b = good;
    if (r.cut) {
      b.resize(r.at);
    } else if (std::string(r.name).rfind("bad", 0) == 0) {
      b[r.at] ^= 1;
    }
    write_file(thumb, b);
    px.back() = 0x5EEDu;
    EXPECT_EQ(savestate_read_thumb(0, px.data(), r.width, r.height), r.ok);
    EXPECT_EQ(px.back(), 0x5EEDu);
  }
  // A whole picture whose save is gone belongs to no save: a new slot shows none.
  write_file(thumb, good);
  fs::remove(save);
  EXPECT_EQ(savestate_read_thumb(0, px.data(), 128, 96), 0);
}

// What stands in a slot's place: a link is followed both ways (the save
// lands in the link's target and the link stays), and a pipe is refused at
// once by every reader instead of waited on, and by the save, which replaces
// only a regular file or nothing: the pipe stays.
TEST_F(SaveStateSlots, SlotPlaceKinds) {
  test_support::TempDir dir;
  test_support::TempDir elsewhere;
  savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
  const Bytes old_blob = machine.save(false);
  machine.fill_distinct();
  const Bytes new_blob = machine.save(false);
  enum Kind { kRegular, kLink, kDangling, kFifo };
  struct Case {
    const char* name;
    Kind kind;
    int readable;    // exists, read and load before the save
    bool link_after;
    int saved;
  };
  const Case cases[] = {
      {"regular file", kRegular, 1, false, 1},
      {"link to a file in another folder", kLink, 1, true, 1},
      {"link to a file not yet made", kDangling, 0, true, 1},
      {"named pipe", kFifo, 0, false, 0},
  };
  int slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = slot_path(slot);
    const fs::path target = elsewhere.path() / (std::string("target") + std::to_string(slot) + ".pst");
    switch (c.kind) {
      case kRegular: write_file(place, old_blob); break;
      case kLink:
        write_file(target, old_blob);
        fs::create_symlink(target, place);
        break;
      case kDangling: fs::create_symlink(target, place); break;
      case kFifo: ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); break;
    }
    // In a child, so a reader that blocks on the pipe fails the row.
    const test_support::BoundedRun run = test_support::run_bounded([&](int) {
      u8* data = nullptr;
      size_t length = 0;
      const int read = savestate_read_slot(slot, &data, &length);
      std::free(data);
      const int loaded = boot_state_load(place.c_str(), machine.bios(), kGameWord, &machine.m.ctx);
      const int exists = savestate_slot_exists(slot);
      return exists == c.readable && read == c.readable && loaded == c.readable ? 0 : 1;
    });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);

    ASSERT_EQ(savestate_write_slot(slot, new_blob.data(), new_blob.size()), c.saved);
    if (!c.saved) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(place)));
      ++slot;
      continue;
    }
    EXPECT_EQ(read_file(place), new_blob);
    EXPECT_EQ(fs::is_symlink(place), c.link_after);
    EXPECT_EQ(fs::is_regular_file(place), true);
    if (c.link_after) {
      EXPECT_EQ(read_file(target), new_blob);
    }
    ++slot;
  }
}

// A write that stops part-way (here the file-size limit) leaves the slot's
// earlier blob byte for byte; a thumbnail that cannot be written takes the
// earlier one away (it would show beside a newer save).
TEST_F(SaveStateSlots, FailedWriteKeepsTheEarlierSave) {
  test_support::TempDir dir;
  savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
  const Bytes old_blob = machine.save(false);
  ASSERT_EQ(savestate_write_slot(3, old_blob.data(), old_blob.size()), 1);
  ASSERT_EQ(savestate_capture_thumb(3), 1);
  const fs::path thumb = dir.path() / "openbios" / "state_80010000_slot03.thumb";
  ASSERT_EQ(fs::file_size(thumb), SAVESTATE_THUMB_FILE_BYTES);
  machine.fill_distinct();
  const Bytes new_blob = machine.save(false);
  ASSERT_GT(new_blob.size(), 8192u);

  const test_support::BoundedRun run = test_support::run_bounded([&](int) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    const int a = savestate_write_slot(3, new_blob.data(), new_blob.size());
    const int b = savestate_capture_thumb(3);
    return a == 0 && b == 0 ? 0 : 4;
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(slot_path(3)), old_blob);
  EXPECT_FALSE(fs::exists(thumb));
  // Only the slot's blob remains: no temporary is left behind.
  EXPECT_EQ(names_in(dir.path() / "openbios"), (std::vector<std::string>{"state_80010000_slot03.pst"}));
}

// A thumbnail kept behind a link: a failed write removes the link, the
// slot's own entry, and leaves the picture it named where it is; the next
// write lands as the slot's own file.
TEST_F(SaveStateSlots, FailedThumbnailBehindALinkRemovesOnlyTheLink) {
  test_support::TempDir dir;
  test_support::TempDir elsewhere;
  savestate_configure(dir.str().c_str(), machine.bios(), kGameWord, "openbios", 1);
  const fs::path thumb = dir.path() / "openbios" / "state_80010000_slot02.thumb";
  const fs::path target = elsewhere.path() / "picture.thumb";
  fs::create_directories(thumb.parent_path());
  write_file(thumb.parent_path() / "state_80010000_slot02.pst", Bytes{1});  // the save it belongs to
  fs::create_symlink(target, thumb);
  ASSERT_EQ(savestate_capture_thumb(2), 1);
  ASSERT_EQ(fs::file_size(target), SAVESTATE_THUMB_FILE_BYTES);

  const test_support::BoundedRun run = test_support::run_bounded([&](int) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    return savestate_capture_thumb(2) == 0 ? 0 : 4;
  });
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(fs::file_size(target), SAVESTATE_THUMB_FILE_BYTES);
  EXPECT_FALSE(fs::exists(fs::symlink_status(thumb)));
  u32 px[SAVESTATE_THUMB_PIXELS];
  EXPECT_EQ(savestate_read_thumb(2, px, 128, 96), 0);

  ASSERT_EQ(savestate_capture_thumb(2), 1);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(thumb)));
  EXPECT_EQ(fs::file_size(thumb), SAVESTATE_THUMB_FILE_BYTES);
  EXPECT_EQ(savestate_read_thumb(2, px, 128, 96), 1);
}

}  // namespace
