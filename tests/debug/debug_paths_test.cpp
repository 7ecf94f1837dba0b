// Files written for a debug client stay inside the working directory.
#include "core/event_ring.h"
#include "core/file_temporaries.h"
#include "debug/debug_server.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/png_writer.h"
#include "gpu/gpu_diagnostics.h"
#include "gpu/gpu_internal.h"
#include "support/run_program.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cstdio>
#include <string>

namespace {

// Runs in a fresh folder below the test's working folder, with "outside"
// beside it, a link "link" pointing there and a real folder "sub".
class DebugPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_ = cwd;
    char tmpl[] = "debug_paths_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = old_ + "/" + tmpl;
    ASSERT_EQ(mkdir((root_ + "/outside").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/work").c_str(), 0755), 0);
    ASSERT_EQ(chdir((root_ + "/work").c_str()), 0);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(symlink((root_ + "/outside").c_str(), "link"), 0);
    ASSERT_EQ(symlink((root_ + "/outside/x").c_str(), "file_link"), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_.c_str()), 0); }
  std::string old_, root_;
};

TEST_F(DebugPaths, RefusedPathsChangeNothing) {
  const std::string absolute = root_ + "/outside/x";
  const char* refused[] = {absolute.c_str(), "a/../../x", "../outside/x", "sub/../x", "link/x",
                           "file_link",      "nosub/x",   "",             "sub/",     ".",
                           "sub/.."};
  for (const char* path : refused) {
    EXPECT_FALSE(debug_path_allowed(path)) << path;
    EXPECT_FALSE(debug_write_file(path, "data", 4)) << path;
  }
  EXPECT_FALSE(debug_path_allowed(nullptr));
  struct stat st;
  EXPECT_NE(stat((root_ + "/outside/x").c_str(), &st), 0);
  EXPECT_NE(stat("nosub", &st), 0);  // no folder is made
  EXPECT_NE(stat("x", &st), 0);
}

TEST_F(DebugPaths, InsidePathsAreWrittenWhole) {
  for (const char* path : {"sub/x.png", "top.bin", "./dot.bin"}) {
    EXPECT_TRUE(debug_path_allowed(path)) << path;
    ASSERT_TRUE(debug_write_file(path, "first", 5)) << path;
    ASSERT_TRUE(debug_write_file(path, "second", 6)) << path;
    EXPECT_EQ(test_files::read_text(path), "second") << path;
  }
  // No temporary is left beside the file.
  int entries = 0;
  for (const char* name : {"sub/x.png", "top.bin", "dot.bin", "sub", "link", "file_link"}) {
    struct stat st;
    entries += lstat(name, &st) == 0;
  }
  EXPECT_EQ(entries, 6);
  EXPECT_EQ(std::remove("sub/x.png"), 0);
  EXPECT_EQ(rmdir("sub"), 0);  // empty again: nothing else was written there

  // A file the debug writes did not make (a memory card, a save) is never
  // replaced, even by a name the client may write; its own output is.
  for (const char* theirs : {"card1.mcd", "top_copy.bin"}) {
    FILE* f = std::fopen(theirs, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("player's", f);
    std::fclose(f);
    EXPECT_TRUE(debug_path_allowed(theirs)) << theirs;
    errno = 0;
    EXPECT_FALSE(debug_write_file(theirs, "picture", 7)) << theirs;
    EXPECT_EQ(errno, EEXIST) << theirs;
    EXPECT_EQ(test_files::read_text(theirs), "player's") << theirs;
    EXPECT_EQ(std::remove(theirs), 0);
  }
  // Once the player's file is gone the name is free for the client's. A
  // player's file made after one of ours was removed is the player's, even
  // under the inode number ours had.
  ASSERT_TRUE(debug_write_file("card1.mcd", "picture", 7));
  ASSERT_TRUE(debug_write_file("card1.mcd", "again", 5));
  EXPECT_EQ(std::remove("card1.mcd"), 0);
  {
    FILE* f = std::fopen("card1.mcd", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("player's", f);
    std::fclose(f);
  }
  EXPECT_FALSE(debug_write_file("card1.mcd", "picture", 7));
  EXPECT_EQ(test_files::read_text("card1.mcd"), "player's");
  EXPECT_EQ(std::remove("card1.mcd"), 0);
}

// What a local user plants at the name the write's temporary is made under
// next (it carries the process id and a counter) is never written through
// and never waited on: the file is written whole, the planted entry and what
// it points at stay as they were.
TEST_F(DebugPaths, PlantedTemporariesAreNeitherWrittenThroughNorWaitedOn) {
  const std::string outside = root_ + "/outside/victim";
  struct Row {
    const char* name;
    void (*plant)(const std::string& at, const std::string& outside);
  };
  const Row rows[] = {
      {"hard link to a file outside", [](const std::string& at, const std::string& victim) {
         ASSERT_EQ(link(victim.c_str(), at.c_str()), 0);
       }},
      {"FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
      {"link to a file outside", [](const std::string& at, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      FILE* f = std::fopen(outside.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("keep", f);
      std::fclose(f);
    }
    // The next name: the counter after the one a name made now takes.
    char made[kTempNameBytes];
    ASSERT_TRUE(temp_name_make(made, sizeof made, "shot.png"));
    const std::string now(made);
    const size_t counter_at = now.rfind('.') + 1;
    const std::string predictable =
        now.substr(0, counter_at) + std::to_string(std::stoull(now.substr(counter_at)) + 1);
    row.plant(predictable, outside);
    ASSERT_TRUE(debug_write_file("shot.png", "picture", 7));
    EXPECT_EQ(test_files::read_text("shot.png"), "picture");
    EXPECT_EQ(test_files::read_text(outside), "keep");
    struct stat st;
    EXPECT_EQ(lstat(predictable.c_str(), &st), 0) << "the planted entry is left alone";
    EXPECT_EQ(std::remove(predictable.c_str()), 0);
    EXPECT_EQ(std::remove("shot.png"), 0);
  }
  // Nothing else was left in the folder.
  int entries = 0;
  for (const char* name : {"sub", "link", "file_link"}) {
    struct stat st;
    entries += lstat(name, &st) == 0;
  }
  EXPECT_EQ(entries, 3);
}

// Every writer a client's path is handed to checks it again as it writes:
// what was put at the name or on the way after the command's own check (a
// hard link to a file outside, a FIFO, the folder swapped for a link outside)
// is refused, nothing outside is written, and a FIFO is never waited on. A
// file the debug writes did not make is never replaced by any of them.
TEST_F(DebugPaths, EveryWriterRefusesWhatIsPlantedAfterTheCheck) {
  struct Writer {
    const char* name;
    bool (*write)(const char* path);
  };
  static const u8 kPixel[3] = {1, 2, 3};
  const Writer writers[] = {
      {"event_ring_dump", [](const char* p) { return event_ring_dump_file(p) != 0xFFFFFFFFu; }},
      {"overlay_fp_dump", [](const char* p) { return overlay_loader_write_fp_file(p) != 0xFFFFFFFFu; }},
      {"ws_census", [](const char* p) { return gpu_ws_census_dump(0, 0xFFFFFFFFu, p) >= 0; }},
      {"picture (present shot, render-pass and stereo dumps)",
       [](const char* p) { return debug_save_png_rgb(p, kPixel, 1, 1) == 1; }},
  };
  // The census writes only once something was counted.
  gpu_ws_census_set(1);
  gpu_census_note(0x28, 0, 0, 0, 0);
  gpu_ws_census_set(0);
  const std::string victim = root_ + "/outside/victim";
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(w.write("sub/plain")) << "a plain path inside is written";
    ASSERT_TRUE(w.write("sub/plain")) << "its own output is written again";
    EXPECT_EQ(std::remove("sub/plain"), 0);
    // A player's file at the name (a memory card) is refused and kept.
    {
      FILE* f = std::fopen("sub/card1.mcd", "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("player's card", f);
      std::fclose(f);
    }
    EXPECT_FALSE(w.write("sub/card1.mcd"));
    EXPECT_EQ(test_files::read_text("sub/card1.mcd"), "player's card");
    EXPECT_EQ(std::remove("sub/card1.mcd"), 0);
    {
      FILE* f = std::fopen(victim.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("keep", f);
      std::fclose(f);
    }
    ASSERT_EQ(link(victim.c_str(), "sub/hard"), 0);
    EXPECT_FALSE(w.write("sub/hard"));
    EXPECT_EQ(test_files::read_text(victim), "keep");
    ASSERT_EQ(mkfifo("sub/fifo", 0644), 0);
    EXPECT_FALSE(w.write("sub/fifo"));
    struct stat st;
    ASSERT_EQ(lstat("sub/fifo", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(w.write("link/swapped"));
    EXPECT_EQ(std::remove("sub/hard"), 0);
    EXPECT_EQ(std::remove("sub/fifo"), 0);
    EXPECT_EQ(std::remove(victim.c_str()), 0);
    // Nothing was made outside, nor left beside the names inside.
    EXPECT_TRUE(std::filesystem::is_empty(root_ + "/outside"));
    EXPECT_TRUE(std::filesystem::is_empty("sub"));
  }
  event_ring_clear();
}

}  // namespace
