// The moderation list: the file it writes (against a golden copy), what it
// reads back, ids and names from a lobby server that the file could not hold,
// the table's capacity, and the blocked-id list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>

#include "launcher/launcher_moderation.h"

#include "core/player_file.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string entry_id(int index) {
  char id[RIRAVU_MODERATION_ID_BYTES] = "";
  riravu_moderation_get(index, id, int(sizeof id), nullptr, 0, nullptr);
  return id;
}

std::string entry_name(int index) {
  char name[RIRAVU_MODERATION_NAME_BYTES] = "";
  riravu_moderation_get(index, nullptr, 0, name, int(sizeof name), nullptr);
  return name;
}

// Every test starts from an empty list loaded from its own folder and leaves
// the list loaded from an empty folder of its own.
class Moderation : public ::testing::Test {
 protected:
  void SetUp() override { riravu_moderation_load(dir.str().c_str()); }
  void TearDown() override { riravu_moderation_load(nullptr); }
  fs::path file() const { return dir.path() / "moderation.ini"; }
  TempDir dir;
};

TEST_F(Moderation, GoldenFileAfterOneIgnoreAndOneBlock) {
  riravu_moderation_set("acc-1001", "Quiet One", RIRAVU_MODERATION_IGNORED);
  // A line break or tab in a lobby name is stored as a blank, so it cannot add
  // lines to the file.
  riravu_moderation_set("acc-2002", "Loud\n\tName", RIRAVU_MODERATION_BLOCKED);
  EXPECT_EQ(read_text(file()), read_text(fs::path(test_paths::source_dir()) / "launcher/golden/moderation.ini"));
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // And it reads back as written.
  riravu_moderation_load(dir.str().c_str());
  ASSERT_EQ(riravu_moderation_count(), 2);
  int level = 0;
  char id[40], name[64];
  ASSERT_EQ(riravu_moderation_get(1, id, 40, name, 64, &level), 1);
  EXPECT_STREQ(id, "acc-2002");
  EXPECT_STREQ(name, "Loud  Name");
  EXPECT_EQ(level, RIRAVU_MODERATION_BLOCKED);
  EXPECT_EQ(riravu_moderation_is_ignored("acc-2002"), 1);
  EXPECT_EQ(riravu_moderation_is_blocked("acc-2002"), 1);
  EXPECT_EQ(riravu_moderation_is_blocked("acc-1001"), 0);
  EXPECT_EQ(riravu_moderation_is_ignored("acc-1001"), 1);
  EXPECT_EQ(riravu_moderation_level("nobody"), 0);
  EXPECT_EQ(riravu_moderation_level(""), 0);
  EXPECT_EQ(riravu_moderation_level(nullptr), 0);
}

TEST_F(Moderation, ReadingAcceptsMoreThanItWrites) {
  const std::string forty(40, 'x'), thirty_nine(39, 'y');
  write_text(file(),
             "; comment\n"
             "outside = skipped\n"
             "  [ignored] trailing words\n"
             "\tboth = First   \r\n"
             "noname\n"
             " = empty id\n" +
                 forty + " = too long\n" + thirty_nine + " = longest\n" +
                 "[other]\n"
                 "hidden = skipped\n"
                 "[blocked]\n"
                 "both = Second\n"
                 "x=y=z\n");
  riravu_moderation_load(dir.str().c_str());
  struct Row {
    std::string id, name;
    int level;
  } rows[] = {
      {"both", "First", 1}, {"noname", "", 1}, {thirty_nine, "longest", 1}, {"both", "Second", 2}, {"x", "y=z", 2},
  };
  ASSERT_EQ(riravu_moderation_count(), int(std::size(rows)));
  for (int i = 0; i < int(std::size(rows)); ++i) {
    int level = 0;
    riravu_moderation_get(i, nullptr, 0, nullptr, 0, &level);
    EXPECT_EQ(entry_id(i), rows[i].id) << i;
    EXPECT_EQ(entry_name(i), rows[i].name) << i;
    EXPECT_EQ(level, rows[i].level) << i;
  }
  // The same id in both sections: two entries, the first answers.
  EXPECT_EQ(riravu_moderation_level("both"), 1);
  EXPECT_EQ(riravu_moderation_level(forty.c_str()), 0);
  EXPECT_EQ(riravu_moderation_get(int(std::size(rows)), nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(riravu_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
}

TEST_F(Moderation, RefusesIdsTheFileCouldNotHold) {
  const std::string thirty_nine(39, 'a'), forty(40, 'a');
  struct Row {
    std::string id;
    bool kept;
  } rows[] = {
      {thirty_nine, true}, {forty, false},  {"", false},       {"a=b", false},  {"a\nb", false},
      {"a\tb", false},     {"a\x7f", false}, {"[ignored]", false}, {"#x", false},  {";x", false},
      {" x", false},       {"x ", false},   {"in[side]#;", true}, {"a b", true},
  };
  for (const Row& r : rows) {
    riravu_moderation_set(r.id.c_str(), "n", RIRAVU_MODERATION_BLOCKED);
    EXPECT_EQ(riravu_moderation_is_blocked(r.id.c_str()), r.kept ? 1 : 0) << r.id;
  }
  riravu_moderation_set(nullptr, "n", RIRAVU_MODERATION_BLOCKED);
  riravu_moderation_set("a", "n", 3);  // a level the file has no section for
  EXPECT_EQ(riravu_moderation_level("a"), 0);
  // What was kept reads back from the file unchanged.
  const int kept = riravu_moderation_count();
  riravu_moderation_load(dir.str().c_str());
  ASSERT_EQ(riravu_moderation_count(), kept);
  for (const Row& r : rows) EXPECT_EQ(riravu_moderation_is_blocked(r.id.c_str()), r.kept ? 1 : 0) << r.id;
}

TEST_F(Moderation, ChangingAndRemovingEntries) {
  riravu_moderation_set("one", "1", RIRAVU_MODERATION_IGNORED);
  riravu_moderation_set("two", "2", RIRAVU_MODERATION_IGNORED);
  riravu_moderation_set("three", "3", RIRAVU_MODERATION_BLOCKED);
  // A new level keeps the name when none is given.
  riravu_moderation_set("two", nullptr, RIRAVU_MODERATION_BLOCKED);
  EXPECT_EQ(riravu_moderation_level("two"), 2);
  EXPECT_EQ(entry_name(1), "2");
  riravu_moderation_set("one", nullptr, 0);
  ASSERT_EQ(riravu_moderation_count(), 2);
  EXPECT_EQ(entry_id(0), "three");
  EXPECT_EQ(entry_id(1), "two");
  riravu_moderation_set("absent", nullptr, 0);
  EXPECT_EQ(riravu_moderation_count(), 2);
  riravu_moderation_load(dir.str().c_str());
  EXPECT_EQ(riravu_moderation_count(), 2);
  EXPECT_EQ(riravu_moderation_level("one"), 0);
}

TEST_F(Moderation, BlockedListKeepsWholeIds) {
  riravu_moderation_set("abc", nullptr, RIRAVU_MODERATION_BLOCKED);
  riravu_moderation_set("ign", nullptr, RIRAVU_MODERATION_IGNORED);
  riravu_moderation_set("defg", nullptr, RIRAVU_MODERATION_BLOCKED);
  struct Row {
    int size;
    std::string text;
  } rows[] = {{0, ""}, {1, ""}, {3, ""}, {4, "abc"}, {6, "abc"}, {8, "abc"}, {9, "abc;defg"}, {64, "abc;defg"}};
  for (const Row& r : rows) {
    char buf[64];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(riravu_moderation_blocked_list(buf, r.size), 8) << r.size;
    if (r.size > 0) {
      EXPECT_EQ(std::string(buf), r.text) << r.size;
    }
  }
  EXPECT_EQ(riravu_moderation_blocked_list(nullptr, 0), 8);
}

TEST_F(Moderation, FullTableRefusesTheNextIdWithoutSaving) {
  for (int i = 0; i < RIRAVU_MODERATION_CAPACITY; ++i)
    riravu_moderation_set(("id" + std::to_string(i)).c_str(), nullptr, RIRAVU_MODERATION_IGNORED);
  ASSERT_EQ(riravu_moderation_count(), RIRAVU_MODERATION_CAPACITY);
  const std::string before = read_text(file());
  fs::remove(file());
  riravu_moderation_set("one-too-many", "x", RIRAVU_MODERATION_BLOCKED);
  EXPECT_EQ(riravu_moderation_count(), RIRAVU_MODERATION_CAPACITY);
  EXPECT_EQ(riravu_moderation_level("one-too-many"), 0);
  EXPECT_FALSE(fs::exists(file())) << "refused change saved";
  // A known id still changes and saves.
  riravu_moderation_set("id0", nullptr, RIRAVU_MODERATION_BLOCKED);
  EXPECT_TRUE(fs::exists(file()));
  // Reading stops at the capacity: a file with one more entry loads 512.
  write_text(file(), before + "extra = more\n");
  riravu_moderation_load(dir.str().c_str());
  EXPECT_EQ(riravu_moderation_count(), RIRAVU_MODERATION_CAPACITY);
  EXPECT_EQ(riravu_moderation_level("extra"), 0);
}

TEST_F(Moderation, SaveFollowsALinkAndReportsFailure) {
  const fs::path real = dir.path() / "kept" / "real.ini";
  fs::create_directories(real.parent_path());
  write_text(real, "");
  fs::create_symlink(real, file());
  riravu_moderation_set("acc", "A", RIRAVU_MODERATION_IGNORED);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_NE(read_text(real).find("acc = A\n"), std::string::npos);
  // A folder that does not exist cannot take the file.
  riravu_moderation_load(dir.str("missing").c_str());
  EXPECT_EQ(riravu_moderation_save(), -1);
}

// A folder whose file path fills the path buffer to its last byte is used; one
// byte longer is refused (the cut path would name another file) and nothing is
// written. A pipe at the path is not waited on, and the list starts empty.
TEST_F(Moderation, FolderPathLengthsAndPipes) {
  const size_t file_part = std::strlen("/moderation.ini");
  struct Row {
    const char* name;
    size_t path_chars;  // the whole file path
    int saved;
  };
  const Row rows[] = {
      {"longest_path", RIRAVU_MODERATION_PATH_BYTES - 1, 0},
      {"one_past_longest", RIRAVU_MODERATION_PATH_BYTES, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string folder = dir.path().string() + "/" + r.name;
    const size_t want = r.path_chars - file_part;
    ASSERT_LT(folder.size() + 2, want);
    while (want - folder.size() > 201) folder += "/" + std::string(200, 'd');
    folder += "/" + std::string(want - folder.size() - 1, 'e');
    ASSERT_EQ(folder.size(), want);
    fs::create_directories(folder);
    riravu_moderation_load(folder.c_str());
    riravu_moderation_set("acc", "A", RIRAVU_MODERATION_IGNORED);
    EXPECT_EQ(riravu_moderation_save(), r.saved);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, r.saved == 0 ? 1u : 0u);
  }

  const fs::path pipe_folder = dir.path() / "pipe";
  fs::create_directories(pipe_folder);
  ASSERT_EQ(mkfifo((pipe_folder / "moderation.ini").c_str(), 0600), 0);
  riravu_moderation_load(pipe_folder.c_str());
  EXPECT_EQ(riravu_moderation_count(), 0);

  // A list at the size cap is read; one byte over is refused on its size
  // before a byte is read, and never replaced by a save.
  for (const uint64_t pad : {uint64_t{0}, uint64_t{1}}) {
    const fs::path folder = dir.path() / ("cap" + std::to_string(pad));
    fs::create_directories(folder);
    const std::string list = "[ignored]\nacc = A\n";
    std::ofstream(folder / "moderation.ini", std::ios::binary)
        << list << std::string(TrelvanV4::kPlayerTextFileMaxBytes - list.size() + pad, '\n');
    riravu_moderation_load(folder.string().c_str());
    EXPECT_EQ(riravu_moderation_count(), pad == 0 ? 1 : 0);
    EXPECT_EQ(riravu_moderation_save(), pad == 0 ? 0 : -1);
    EXPECT_EQ(fs::file_size(folder / "moderation.ini") > TrelvanV4::kPlayerTextFileMaxBytes, pad == 1);
  }
}

// Before the first load a change stays in memory and nothing can be saved.
// The list is process-wide, so this runs in a fresh process.
TEST(ModerationBeforeLoad, ChangesStayInMemory) {
  const std::string style = testing::FLAGS_gtest_death_test_style;
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        riravu_moderation_set("early", "E", RIRAVU_MODERATION_BLOCKED);
        const bool ok = riravu_moderation_is_blocked("early") == 1 && riravu_moderation_save() == -1 &&
                        !fs::exists("moderation.ini");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  testing::FLAGS_gtest_death_test_style = style;
}

}  // namespace
