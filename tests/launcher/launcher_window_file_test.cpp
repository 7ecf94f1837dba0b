// launcher-window.ini: where it lies beside config.ini, which sizes it gives
// the window (range edges, trailing text, long lines, missing keys) and that
// it is replaced through a temporary rather than rewritten in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/launcher_folders.h"
#include "launcher/launcher_window_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using launcher_test::write_file;

std::string path_for(const char* config_path) {
  RiravuLauncherCConfig config{};
  config.config_path = config_path;
  return launcher_window_file_path(&config);
}

TEST(LauncherWindowFile, LiesInConfigIniFolder) {
  EXPECT_EQ(launcher_window_file_path(nullptr), "");
  EXPECT_EQ(path_for(nullptr), "");
  EXPECT_EQ(path_for(""), "");
  EXPECT_EQ(path_for("config.ini"), "launcher-window.ini");
  EXPECT_EQ(path_for("/games/app/config.ini"), "/games/app/launcher-window.ini");
  EXPECT_EQ(path_for("C:\\app/x\\config.ini"), "C:\\app/x\\launcher-window.ini") << "the later separator counts";
  EXPECT_EQ(path_for("C:\\app\\x/config.ini"), "C:\\app\\x/launcher-window.ini");
  // The folder part, separator included, may hold 1004 characters, not 1005.
  const std::string last_used = std::string(1003, 'd') + "/";
  EXPECT_EQ(path_for((last_used + "config.ini").c_str()), last_used + "launcher-window.ini");
  const std::string first_refused = std::string(1004, 'd') + "/";
  EXPECT_EQ(path_for((first_refused + "config.ini").c_str()), "");
  // The refused one says why; the last one used has nothing to say.
  RiravuLauncherCConfig config{};
  const std::string refused_config = first_refused + "config.ini", used_config = last_used + "config.ini";
  config.config_path = refused_config.c_str();
  EXPECT_EQ(launcher_window_file_refusal(&config),
            "The launcher window's size is not kept: the path of its folder is too long (1005 bytes, at most 1004)");
  config.config_path = used_config.c_str();
  EXPECT_EQ(launcher_window_file_refusal(&config), "");
  EXPECT_EQ(launcher_window_file_refusal(nullptr), "");
}

TEST(LauncherWindowFile, ReadsOnlyWholeSizesInRange) {
  struct Row {
    std::string text;
    int width, height;  // 0: the file does not apply
  };
  // The key starts at character 256: a reader taking 255-character pieces would see it.
  const std::string long_line = "# " + std::string(253, 'x') + "logical_height=700\n";
  const Row rows[] = {
      {"logical_width=1000\nlogical_height=800\n", 1000, 800},
      {"# Launcher dimensions in logical UI units.\r\nlogical_width=200\r\nlogical_height=16384\r\n", 200, 16384},
      {"logical_width=1000 \t\nlogical_height=800", 1000, 800},
      {"logical_width=199\nlogical_height=800\n", 0, 0},
      {"logical_width=1000\nlogical_height=20000\n", 0, 0},
      {"logical_width=16385\nlogical_height=800\n", 0, 0},
      {"logical_width=900x\nlogical_height=800\n", 0, 0},
      {"logical_width=\nlogical_height=800\n", 0, 0},
      {"logical_width=99999999999999999999\nlogical_height=800\n", 0, 0},
      {"logical_height=800\n", 0, 0},
      {"logical_width=1000\n", 0, 0},
      {" logical_width=1000\nlogical_height=800\n", 0, 0},
      // The tail of a line longer than 255 characters is not a line of its own.
      {"logical_width=1000\n" + long_line, 0, 0},
      {"", 0, 0},
  };
  test_support::TempDir dir("launcher-window-file");
  const std::string path = dir.str("launcher-window.ini");
  for (const Row& r : rows) {
    write_file(path, r.text);
    int w = -1, h = -1;
    const int got = launcher_window_file_read(path, &w, &h);
    EXPECT_EQ(got, r.width ? 1 : 0) << r.text;
    EXPECT_EQ(w, r.width ? r.width : -1) << r.text;
    EXPECT_EQ(h, r.height ? r.height : -1) << r.text;
  }
  int w = -1, h = -1;
  EXPECT_EQ(launcher_window_file_read(dir.str("absent.ini"), &w, &h), 0);
  EXPECT_EQ(launcher_window_file_read("", &w, &h), 0);
  EXPECT_EQ(w, -1);
}

TEST(LauncherWindowFile, WritesThreeLinesThroughATemporary) {
  test_support::TempDir dir("launcher-window-file");
  const fs::path path = dir.path() / "launcher-window.ini";
  write_file(path, "logical_width=300\nlogical_height=300\n");
  // A second name for the old file: a rewrite in place would change it too,
  // a new file renamed over the name does not.
  fs::create_hard_link(path, dir.path() / "old.ini");
  ASSERT_EQ(launcher_window_file_write(path.string(), 1234, 567), 1);
  EXPECT_EQ(test_files::read_text(path), "# Launcher dimensions in logical UI units.\nlogical_width=1234\nlogical_height=567\n");
  EXPECT_EQ(test_files::read_text(dir.path() / "old.ini"), "logical_width=300\nlogical_height=300\n");
  int w = 0, h = 0;
  EXPECT_EQ(launcher_window_file_read(path.string(), &w, &h), 1);
  EXPECT_EQ(w, 1234);
  EXPECT_EQ(h, 567);
  for (fs::directory_entry e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == "launcher-window.ini" || e.path().filename() == "old.ini") << e.path();

  // Sizes the file could not give back are not written.
  EXPECT_EQ(launcher_window_file_write(path.string(), 199, 567), 0);
  EXPECT_EQ(launcher_window_file_write(path.string(), 1234, 16385), 0);
  EXPECT_EQ(launcher_window_file_write("", 1234, 567), 0);
  EXPECT_EQ(launcher_window_file_write(path.string(), 200, 16384), 1);
  EXPECT_EQ(test_files::read_text(path), "# Launcher dimensions in logical UI units.\nlogical_width=200\nlogical_height=16384\n");
}

}  // namespace
