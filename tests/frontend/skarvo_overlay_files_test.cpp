// The pause menu's files through the real settings reader and writer: the
// volume line of the preferences file, the initial sharpness and smoothing,
// the four keys it saves (every other key kept, checked with python3's
// tomllib), and a broken settings.toml kept as ".bad".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "config/user_settings.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/skarvo_overlay_internal.h"
#include "support/not_a_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SkarvoOverlayFiles, PrefsVolumeLine) {
  struct Row {
    const char* text;
    int volume;
  };
  const Row rows[] = {
      {"volume=90\n", 90},
      {"volume=+50\n", 50},
      {"volume=abc\n", 0},
      {"volume=\n", 0},
      {"volume=100\n", 100},
      {"volume=101\n", 100},
      {"volume=150\n", 100},
      {"volume=0\n", 0},
      {"volume=-1\n", 0},
      {"volume=99999999999999999999\n", 100},
      {"volume=30\nvolume=70\n", 70},  // a later line wins
      {"volume=42x\n", 42},
      {" volume=10\nVolume=20\nother=5\n", 100},  // no line begins "volume="
      {"", 100},
      {"volume=60", 60},  // no final line feed
  };
  for (const Row& r : rows) EXPECT_EQ(skarvo_prefs_parse_volume(r.text, 100), r.volume) << r.text;

  test_support::TempDir dir;
  const std::string path = dir.str("skarvel_prefs.ini");
  EXPECT_EQ(skarvo_prefs_read_volume(path), 100);  // missing file
  ASSERT_TRUE(skarvo_prefs_write_volume(path, 90));
  EXPECT_EQ(test_files::read_text(path), "volume=90\n");
  EXPECT_EQ(skarvo_prefs_read_volume(path), 90);
  // Written through a temporary name: nothing else is left in the folder.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // Through the settings folder, as start-up and the launcher read and keep
  // it: a volume the file already keeps is not written again.
  skarvo_overlay_set_folder(dir.str().c_str());
  EXPECT_EQ(skarvo_overlay_saved_volume(), 90);
  struct stat before {}, after {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(skarvo_overlay_save_volume(90), "");
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(skarvo_overlay_save_volume(45), "");
  EXPECT_EQ(test_files::read_text(path), "volume=45\n");
  EXPECT_EQ(skarvo_overlay_saved_volume(), 45);
  skarvo_overlay_set_folder(nullptr);
}

// What the volume reader refuses keeps the default: a FIFO is not waited on,
// a folder is not read, and a file above the cap is not read whole.
TEST(SkarvoOverlayFiles, PrefsVolumeFileRefusals) {
  for (const test_support::NotAFile& c : test_support::not_a_file_cases()) {
    test_support::TempDir dir;
    const std::string path = dir.str("skarvel_prefs.ini");
    ASSERT_TRUE(c.make(path)) << c.kind;
    EXPECT_EQ(skarvo_prefs_read_volume(path), kSkarvoVolumeDefault) << c.kind;
    EXPECT_TRUE(c.unchanged(path)) << c.kind;
  }
  struct Row {
    uint64_t size;
    int volume;
  };
  const Row rows[] = {
      {10, 42},
      {kSkarvoPrefsFileMax, 42},      // the largest file read
      {kSkarvoPrefsFileMax + 1, 100},  // the first refused
  };
  for (const Row& r : rows) {
    test_support::TempDir dir;
    const std::string path = dir.str("skarvel_prefs.ini");
    std::string text = "volume=42\n";
    text.resize(size_t(r.size), '#');
    write(path, text);
    EXPECT_EQ(skarvo_prefs_read_volume(path), r.volume) << r.size;
  }
}

TEST(SkarvoOverlayFiles, InitialPictureSettings) {
  struct Row {
    const char* toml;
    int sharpness, smoothing;
    int in_force = 4;  // the renderer's scale
  };
  const Row rows[] = {
      {"", 4, 0},
      // Neither key on file (a start that skipped the launcher): what is drawn.
      {"", 1, 0, 1},
      {"[video]\ntexture_filtering = \"bilinear\"\n", 2, 1, 2},
      {"[video]\nsupersampling = 2\n", 2, 0, 1},  // the file's wins
      {"[video]\ninternal_resolution = 720\n", 3, 0, 1},
      {"this is not toml [", 1, 0, 1},
      {"[video]\ninternal_resolution = 960\n", 4, 0},
      {"[video]\ninternal_resolution = 600\n", 3, 0},  // 2.5 rounds up
      {"[video]\ninternal_resolution = 599\n", 2, 0},
      {"[video]\ninternal_resolution = 480\nsupersampling = 1\n", 2, 0},
      {"[video]\ninternal_resolution = 2400\n", 10, 0},  // beyond the menu's four, as drawn
      {"[video]\ninternal_resolution = \"720p\"\n", 3, 0},
      {"[video]\nsupersampling = 7\n", 7, 0},
      {"[video]\nsupersampling = 2\n", 2, 0},
      {"[video]\ntexture_filtering = \"bilinear\"\n", 4, 1},
      {"[video]\ntexture_filtering = \"nearest\"\n", 4, 0},
      {"this is not toml [", 4, 0},
  };
  for (const Row& r : rows) {
    test_support::TempDir dir;
    const std::string path = dir.str("settings.toml");
    if (r.toml[0]) write(path, r.toml);
    const SkarvoPictureSettings p = skarvo_settings_read(path, r.in_force);
    EXPECT_EQ(p.sharpness, r.sharpness) << r.toml << " in force " << r.in_force;
    EXPECT_EQ(p.smoothing, r.smoothing) << r.toml;
  }
}

// The Sharpness row names a scale beyond the menu's four as it is.
TEST(SkarvoOverlayFiles, SharpnessLabels) {
  const std::pair<int, const char*> rows[] = {{0, "Original"}, {1, "Original"}, {2, "2x"},
                                              {4, "4x"},       {5, "5x"},       {9, "9x"}};
  for (const auto& [scale, label] : rows) EXPECT_EQ(skarvo_sharpness_label(scale), label) << scale;
}

TEST(SkarvoOverlayFiles, SaveKeepsEveryOtherKey) {
  test_support::TempDir dir;
  const std::string path = dir.str("settings.toml");
  const std::string before =
      "[video]\nrenderer = \"opengl\"\nsupersampling = 2\ninternal_resolution = 480\n"
      "texture_filtering = \"nearest\"\nscanlines = true\nfov_scale = 1.25\nfullscreen = 2\nvsync = \"immediate\"\n"
      "[netplay]\nplayer_name = \"ada\"\n";
  write(path, before);
  write(dir.str("before.toml"), before);
  ASSERT_TRUE(skarvo_settings_save(path, 3, 1, 0));
  // Sharpness 3 is saved as 720 lines ("720p") and supersampling 3.
  const std::string script =
      "import sys, tomllib\n"
      "old = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "new = tomllib.load(open(sys.argv[2], 'rb'))\n"
      "mine = {'supersampling': 3, 'internal_resolution': '720p', 'texture_filtering': 'bilinear',\n"
      "        'fullscreen': 0}\n"
      "bad = [(k, new['video'].get(k), v) for k, v in mine.items() if new['video'].get(k) != v]\n"
      "for t in set(old) | set(new):\n"
      "    o, n = old.get(t, {}), new.get(t, {})\n"
      "    for k in set(o) | set(n):\n"
      "        if not (t == 'video' and k in mine) and o.get(k) != n.get(k):\n"
      "            bad.append((t, k, o.get(k), n.get(k)))\n"
      "print(bad)\n"
      "sys.exit(1 if bad else 0)\n";
  write(dir.str("check.py"), script);
  EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, dir.str("check.py"), dir.str("before.toml"), path},
                                    dir.str("out.txt")),
            0)
      << test_files::read_text(dir.str("out.txt")) << test_files::read_text(path);
}

// The internal resolution is the one record the launcher shows too: a save
// without a sharpness chosen keeps the height the launcher chose, and so does
// a chosen one that height stands for; any other chosen sharpness writes its
// own, a 4 chosen at 4K included.
TEST(SkarvoOverlayFiles, SaveKeepsTheHeightItsSharpnessShows) {
  struct Row {
    const char* before;
    int sharpness;
    int32_t height_after, supersampling_after;
  };
  const Row rows[] = {
      // No sharpness chosen (a smoothing or full-screen save): the height stays.
      {"[video]\nsupersampling = 4\ninternal_resolution = \"4k\"\n", 0, 2160, 4},
      {"[video]\nsupersampling = 4\ninternal_resolution = \"1080p\"\n", 0, 1080, 4},
      // 4x chosen at a 4K (9x) or supersampling 8 start is 4x at the next.
      {"[video]\nsupersampling = 8\ninternal_resolution = \"4k\"\n", 4, 960, 4},
      {"[video]\nsupersampling = 8\n", 4, 960, 4},
      {"[video]\nsupersampling = 4\ninternal_resolution = \"1080p\"\n", 4, 960, 4},
      {"[video]\nsupersampling = 2\ninternal_resolution = 480\n", 2, 480, 2},
      {"[video]\nsupersampling = 4\ninternal_resolution = \"4k\"\n", 3, 720, 3},
      {"[video]\nsupersampling = 3\ninternal_resolution = \"720p\"\n", 2, 480, 2},
      {"[video]\nsupersampling = 3\ninternal_resolution = 600\n", 3, 600, 3},
  };
  for (const Row& r : rows) {
    test_support::TempDir dir;
    const std::string path = dir.str("settings.toml");
    write(path, r.before);
    ASSERT_TRUE(skarvo_settings_save(path, r.sharpness, 0, 0));
    const TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(path);
    EXPECT_EQ(u.internal_resolution.value, r.height_after) << r.before;
    EXPECT_EQ(u.supersampling.value, r.supersampling_after) << r.before;
  }
}

// The window's mode is saved as it is, so an exclusive start stays
// exclusive; a value outside 0..2 saves windowed.
TEST(SkarvoOverlayFiles, FullscreenSavedAsTheWindowMode) {
  test_support::TempDir dir;
  const std::string path = dir.str("settings.toml");
  struct Row {
    int mode, saved;
  };
  for (const Row& r : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{3, 0}, Row{-1, 0}}) {
    ASSERT_TRUE(skarvo_settings_save(path, 4, 0, r.mode));
    const TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(path);
    EXPECT_TRUE(u.fullscreen.has) << r.mode;
    EXPECT_EQ(u.fullscreen.value, r.saved) << r.mode;
  }
}

TEST(SkarvoOverlayFiles, BrokenSettingsKeptAsBad) {
  test_support::TempDir dir;
  const std::string path = dir.str("settings.toml");
  write(path + ".bad", "older");
  write(path, "[video]\nvsync = [broken\n");
  ASSERT_TRUE(skarvo_settings_save(path, 2, 0, 1));
  EXPECT_EQ(test_files::read_text(path + ".bad"), "older");  // an older copy is never replaced
  EXPECT_EQ(test_files::read_text(path + ".bad.2"), "[video]\nvsync = [broken\n");
  const SkarvoPictureSettings p = skarvo_settings_read(path);
  EXPECT_EQ(p.sharpness, 2);
  // A settings.toml that cannot be read (here a folder) is not written over.
  test_support::TempDir odd;
  std::filesystem::create_directory(odd.str("settings.toml"));
  EXPECT_FALSE(skarvo_settings_save(odd.str("settings.toml"), 2, 0, 1));
  EXPECT_TRUE(std::filesystem::is_directory(odd.str("settings.toml")));
  EXPECT_FALSE(std::filesystem::exists(odd.str("settings.toml.bad")));
  // Missing file: a fresh one with the four keys, no ".bad".
  test_support::TempDir fresh;
  ASSERT_TRUE(skarvo_settings_save(fresh.str("settings.toml"), 1, 1, 0));
  EXPECT_FALSE(std::filesystem::exists(fresh.str("settings.toml.bad")));
  EXPECT_EQ(skarvo_settings_read(fresh.str("settings.toml")).smoothing, 1);
}

}  // namespace
