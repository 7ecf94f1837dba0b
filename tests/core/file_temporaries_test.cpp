// Temporaries left by killed writes: each writer's next write removes its
// own stale ones and nothing else. Planted beside the file, in each writer's
// own name pattern: a dead writer's temporary (removed), a live writer's
// (locked: kept), a link, a folder and a FIFO at a temporary's name, and
// names that are not the program's (all kept, nothing behind a link touched).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/atomic_file.h"
#include "content/duck_texture_pack.h"
#include "core/crash_reports.h"
#include "core/diag_file.h"
#include "core/file_temporaries.h"
#include "devices/memcard.h"
#include "support/bounded_child.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// One writer: the file it writes in the folder, names of its temporaries'
// shape (stale ones, and one each for a live writer, a link, a folder and a
// FIFO), names it never makes, and the real write.
struct WriterCase {
  const char* writer;
  const char* file;
  std::vector<std::string> stale;
  std::string live, link, folder, fifo;
  std::vector<std::string> foreign;
  std::function<bool(const fs::path& dir)> write;
};

std::vector<WriterCase> writer_cases() {
  const std::string hex48 = "0123456789abcdef0123456789abcdef0123456789abcdef";
  return {
      {"player-file writer",
       "settings.toml",
       {".settings.toml.tmp-Ab12Cd", ".settings.toml.tmp-000000"},
       ".settings.toml.tmp-LiVe01",
       ".settings.toml.tmp-LiNk01",
       ".settings.toml.tmp-DiR001",
       ".settings.toml.tmp-FiFo01",
       {".settings.toml.tmp-Ab12C", ".settings.toml.tmp-Ab12Cd7", "settings.toml.tmp", ".settings.toml.tmp-Ab_2Cd",
        ".keys.ini.tmp-Ab12Cd", "settings.toml.tmp-Ab12Cd"},
       [](const fs::path& dir) { return TrelvanV4::config_write_file_replacing(dir / "settings.toml", "a = 1\n"); }},
      {"save-state slot (the player-file writer's streamed form)",
       "state_1234abcd_disc1_slot01.pst",
       {".state_1234abcd_disc1_slot01.pst.tmp-zZ09aA"},
       ".state_1234abcd_disc1_slot01.pst.tmp-live00",
       ".state_1234abcd_disc1_slot01.pst.tmp-link00",
       ".state_1234abcd_disc1_slot01.pst.tmp-fold00",
       ".state_1234abcd_disc1_slot01.pst.tmp-fifo00",
       {".state_1234abcd_disc1_slot01.pst.tmp-zZ09a", "state_1234abcd_disc1_slot01.pst.bad"},
       [](const fs::path& dir) {
         return TrelvanV4::config_write_file_replacing_with(dir / "state_1234abcd_disc1_slot01.pst",
                                                            [](std::FILE* f) { return std::fputs("state", f) >= 0; });
       }},
      {"checked diagnostic writer",
       "event_ring.json",
       {"event_ring.json.tmp.0123456789abcdef", "event_ring.json.tmp.4242.7.1f2e3d", "event_ring.json.tmp." + hex48},
       "event_ring.json.tmp.1.1.1",
       "event_ring.json.tmp.2.2.2",
       "event_ring.json.tmp.3.3.3",
       "event_ring.json.tmp.4.4.4",
       {"event_ring.json.tmp", "event_ring.json.tmp.", "event_ring.json.tmp.XYZ", "event_ring.json.tmp." + hex48 + "0",
        "event_ring.json.bak"},
       [](const fs::path& dir) { return diag_write_file((dir / "event_ring.json").c_str(), "{}\n", 3); }},
      {"last-run report at exit",
       "psx_last_run_report.json",
       {"psx_last_run_report.json.tmp.1.2.3"},
       "psx_last_run_report.json.tmp.10",
       "psx_last_run_report.json.tmp.20",
       "psx_last_run_report.json.tmp.30",
       "psx_last_run_report.json.tmp.40",
       {"psx_last_run_report.json.tmp", "psx_last_run_report.json.tmp.1.2.3g"},
       [](const fs::path& dir) {
         const fs::path back = fs::current_path();
         fs::current_path(dir);
         psx_crash_trace_dump("temporaries test");
         fs::current_path(back);
         return fs::is_regular_file(fs::symlink_status(dir / "psx_last_run_report.json"));
       }},
      {"memory card at start-up (the earlier card writer's names)",
       "card1.mcd",
       {"card1.mcd.tmp-Ab12Cd", "card1.mcd.tmp-000000"},
       "card1.mcd.tmp-LiVe01",
       "card1.mcd.tmp-LiNk01",
       "card1.mcd.tmp-DiR001",
       "card1.mcd.tmp-FiFo01",
       {"card1.mcd.tmp-Ab12C", "card1.mcd.tmp-Ab12Cd7", "card1.mcd.tmp", "card2.mcd.tmp-Ab12Cd", "xcard1.mcd.tmp-Ab12Cd"},
       [](const fs::path& dir) {
         MemcardSlotsConfig cfg{};
         cfg.enabled[0] = 1;  // slot 2 off: the card is the folder's one file of ours
         memcard_init_slots(dir.c_str(), &cfg);
         return fs::is_regular_file(fs::symlink_status(dir / "card1.mcd"));
       }},
      {"texture dump",
       "0123456789abcdef.png",
       {"0123456789abcdef.png.partial-1", "feedfacefeedface.png.partial-12345678901234567890"},
       "0123456789abcdef.png.partial-2",
       "0123456789abcdef.png.partial-3",
       "0123456789abcdef.png.partial-4",
       "0123456789abcdef.png.partial-5",
       {"0123456789abcdef.png.partial-", "0123456789abcdef.png.partial-1x", ".png.partial-3",
        "0123456789abcdef.jpg.partial-1", "feedfacefeedface.png.partial-123456789012345678901"},
       [](const fs::path& dir) {
         auto image = std::make_shared<HdDecodedImage>();
         image->width = image->height = 1;
         image->pixels = {1, 2, 3, 255};
         std::string why;
         return duck_texture_write_dump({dir / "0123456789abcdef.png", image}, &why);
       }},
  };
}

}  // namespace

TEST(FileTemporaries, NextWriteRemovesExactlyTheStaleTemporaries) {
  for (const WriterCase& c : writer_cases()) {
    SCOPED_TRACE(c.writer);
    test_support::TempDir tmp("file-temporaries");
    const fs::path dir = tmp.path() / "files";
    fs::create_directories(dir);
    const fs::path outside = tmp.path() / "outside.txt";
    put_text(outside, "outside file\n");

    for (const std::string& name : c.stale) put_text(dir / name, "torn");
    for (const std::string& name : c.foreign) put_text(dir / name, "not ours");
    // A writer still at work, in this process or another: it holds the lock.
    put_text(dir / c.live, "being written");
    const int live_fd = open((dir / c.live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live_fd, 0);
    ASSERT_EQ(flock(live_fd, LOCK_EX | LOCK_NB), 0);
    fs::create_symlink(outside, dir / c.link);
    fs::create_directory(dir / c.folder);
    put_text(dir / c.folder / "inside", "kept");
    ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0);

    // In a child with a bound: a FIFO waited on fails instead of stalling.
    const test_support::BoundedRun run = test_support::run_bounded([&](int) { return c.write(dir) ? 0 : 1; });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.file)));

    for (const std::string& name : c.stale) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const std::string& name : c.foreign) EXPECT_EQ(read_text(dir / name), "not ours") << name;
    EXPECT_EQ(read_text(dir / c.live), "being written");
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
    EXPECT_EQ(read_text(outside), "outside file\n");
    EXPECT_EQ(read_text(dir / c.folder / "inside"), "kept");
    EXPECT_TRUE(fs::is_fifo(dir / c.fifo));
    // Nothing else: the file, the planted names, and no temporary of its own.
    const auto entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    EXPECT_EQ(size_t(entries), 1 + c.foreign.size() + 4);
    close(live_fd);
  }
}

// The lock is the whole rule: released, the same temporary is stale.
TEST(FileTemporaries, ClaimedTemporaryIsKeptUntilItsWriterLetsGo) {
  test_support::TempDir tmp("file-temporaries");
  const int dir = open(tmp.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const char* name = ".keys.ini.tmp-AAAAAA";
  const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(temp_file_claim(dir, name, fd));
  EXPECT_EQ(temp_file_sweep(dir, ".keys.ini.tmp-", TempSuffix::kMkstemp), 0);
  close(fd);
  EXPECT_EQ(temp_file_sweep(dir, ".keys.ini.tmp-", TempSuffix::kMkstemp), 1);
  EXPECT_FALSE(fs::exists(tmp.path() / name));
  // A temporary taken by a sweep before its writer's lock is no longer the
  // writer's: the claim says so.
  const int late = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(late, 0);
  EXPECT_EQ(temp_file_sweep(dir, ".keys.ini.tmp-", TempSuffix::kMkstemp), 1);
  EXPECT_FALSE(temp_file_claim(dir, name, late));
  close(late);
  close(dir);
}
