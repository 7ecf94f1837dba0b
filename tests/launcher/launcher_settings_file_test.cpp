// config.ini settings of a cartridge host: which values are read (ranges,
// comments, words, offers, long lines), what is written back (changed keys
// only, word forms, gamepad switches) and that the PlayStation host never
// touches the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/ini_check.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_settings_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using S = RiravuLauncherCSettings;

using launcher_test::write_file;

// Each test gets its own folder with a config.ini path, a host that offers every optional setting
// used here, and base settings to load over. The file does not exist until a test writes it.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.system_name = "Super Nintendo";
    config_.config_path = path_str_.c_str();
    config_.offer_shaders = config_.offer_display_aspect = config_.offer_frame_blend = 1;
    config_.offer_vsync_modes = config_.offer_renderer = config_.offer_msu1 = 1;
    config_.offer_run_ahead = config_.offer_rewind = 1;
    // These base values differ from zero so that a refused value can be told from one read as 0:
    // "Volume = 0#x" gives 0, while "Volume = 101" leaves 70. Fields not set here are zero, which
    // is what refused display aspects, output methods and rewind depths fall back to.
    base_->audio_freq = 44100;
    base_->volume = 70;
    base_->vsync = 1;
    base_->window_scale = 3;
  }
  // Every load starts from a new copy of the base settings, so nothing read for one text carries
  // over to the next. The file at path_ is replaced, and the load's result is dropped; tests that
  // need it call launcher_settings_load themselves.
  std::unique_ptr<S> loaded(const std::string& text) {
    write_file(path_, text);
    auto s = std::make_unique<S>(*base_);
    launcher_settings_load(s.get(), &config_);
    return s;
  }
  // Reading by byte offset lets a table row name its field with offsetof. Player two's entry in an
  // array is the array's offset plus sizeof(s32).
  static s32 int_at(const S& s, size_t offset) {
    s32 v = 0;
    std::memcpy(&v, reinterpret_cast<const char*>(&s) + offset, sizeof v);
    return v;
  }

  // Members are initialised in the order of declaration, and path_ needs dir_, path_str_ needs
  // path_. config_.config_path points into path_str_, so that string must not be changed while a
  // test runs.
  test_support::TempDir dir_{"launcher-settings"};
  fs::path path_ = dir_.path() / "config.ini";
  std::string path_str_ = path_.string();
  RiravuLauncherCConfig config_{};
  std::unique_ptr<S> base_ = std::make_unique<S>();
};

// The name is compared whole and without regard to case: a trailing space or a shortened name is
// refused, as are a null config, a null name and an empty one.
TEST(SettingsSupport, OnlyTheSuperNintendoHost) {
  RiravuLauncherCConfig c{};
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
  EXPECT_EQ(launcher_settings_supported(&c), 0);  // no name
  for (const char* name : {"SUPER NINTENDO", "super nintendo", "Super Nintendo"}) {
    c.system_name = name;
    EXPECT_EQ(launcher_settings_supported(&c), 1) << name;
  }
  for (const char* name : {"PLAYSTATION", "SUPER NINTENDO ", "SUPER", ""}) {
    c.system_name = name;
    EXPECT_EQ(launcher_settings_supported(&c), 0) << name;
  }
  EXPECT_EQ(equal("Adaptive", "adaptive"), 1);
  EXPECT_EQ(equal("adaptiv", "adaptive"), 0);
  EXPECT_EQ(equal(nullptr, "x"), 0);
}

TEST_F(SettingsFile, PlaystationHostLeavesTheFileAlone) {
  config_.system_name = "PLAYSTATION";
  const std::string text = "[Sound]\nVolume = 20\n";
  write_file(path_, text);
  // A modification time far in the past shows a rewrite even when the same bytes are written back,
  // which comparing the text alone would miss. Two settings are changed before the save, so a
  // supported host would have had something to write.
  struct utimbuf old_times {1000000000, 1000000000};
  ASSERT_EQ(utime(path_.c_str(), &old_times), 0);
  auto s = std::make_unique<S>(*base_);
  EXPECT_EQ(launcher_settings_load(s.get(), &config_), 0);
  EXPECT_EQ(s->volume, 70);
  s->volume = 90;
  s->source[0] = 2;
  EXPECT_EQ(launcher_settings_save(s.get(), base_.get(), &config_), 0);
  EXPECT_EQ(test_files::read_text(path_), text);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

// Only a regular file at the settings path is read: a pipe (which would wait
// for a writer forever) or a folder is refused, the settings kept, and a save
// leaves it as it was.
TEST_F(SettingsFile, OnlyARegularFileIsReadOrReplaced) {
  enum class Kind { kFile, kFifo, kFolder };
  struct Row {
    const char* name;
    Kind kind;
    int taken;
    s32 volume;
  };
  const Row rows[] = {
      {"regular_file", Kind::kFile, 1, 20},
      {"pipe", Kind::kFifo, 0, 70},
      {"folder", Kind::kFolder, 0, 70},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The kinds cannot replace one another in place, so whatever the previous row left is removed
    // first.
    fs::remove_all(path_);
    if (r.kind == Kind::kFile) write_file(path_, "[Sound]\nVolume = 20\n");
    if (r.kind == Kind::kFifo) {
      ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    }
    if (r.kind == Kind::kFolder) {
      ASSERT_TRUE(fs::create_directory(path_));
    }
    auto s = std::make_unique<S>(*base_);
    EXPECT_EQ(launcher_settings_load(s.get(), &config_), r.taken);
    EXPECT_EQ(s->volume, r.volume);
    s->volume = 90;
    // The regular file gives 1 because volume is the only field that differs from the base
    // settings. The two checks below make sure a save did not put a regular file where the pipe or
    // folder was.
    EXPECT_EQ(launcher_settings_save(s.get(), base_.get(), &config_), r.kind == Kind::kFile ? 1 : 0);
    EXPECT_EQ(fs::is_fifo(path_), r.kind == Kind::kFifo);
    EXPECT_EQ(fs::is_directory(path_), r.kind == Kind::kFolder);
  }
}

// A row that expects the base value says the text was refused, so "VSync = 2" stays at 1 although
// 2 is the stored number for off: the file takes words, 0 for off among them, and not the internal
// numbers.
TEST_F(SettingsFile, ValuesReadWithRangesWordsAndComments) {
  struct Row {
    const char* name;
    std::string text;
    size_t field;
    s32 expected;
  };
  // Padding with 2047 - 11 = 2036 spaces makes a line of exactly 2047 characters, the longest that
  // is read. One more and the line is skipped whole rather than cut, and reading goes on at the
  // next real line.
  const std::string long_prefix = "[Sound]\nVolume = 50";  // the line itself is 11 characters
  const Row rows[] = {
      {"audio_freq_below_range", "[Sound]\nAudioFreq = 4000\n", offsetof(S, audio_freq), 44100},
      {"audio_freq_lowest", "[Sound]\nAudioFreq = 8000\n", offsetof(S, audio_freq), 8000},
      {"audio_freq_highest", "[Sound]\nAudioFreq = 96000\n", offsetof(S, audio_freq), 96000},
      {"audio_freq_above_range", "[Sound]\nAudioFreq = 96001\n", offsetof(S, audio_freq), 44100},
      {"volume_semicolon_comment", "[Sound]\nVolume = 50 ; note\n", offsetof(S, volume), 50},
      {"volume_hash_comment", "[sound]\n  volume=0#x\n", offsetof(S, volume), 0},
      {"volume_crlf", "[Sound]\r\nVolume = 100\r\n", offsetof(S, volume), 100},
      {"volume_above_range", "[Sound]\nVolume = 101\n", offsetof(S, volume), 70},
      {"volume_negative", "[Sound]\nVolume = -1\n", offsetof(S, volume), 70},
      {"volume_trailing_text", "[Sound]\nVolume = 5x\n", offsetof(S, volume), 70},
      {"volume_empty", "[Sound]\nVolume =\n", offsetof(S, volume), 70},
      {"volume_overflow", "[Sound]\nVolume = 99999999999999999999\n", offsetof(S, volume), 70},
      {"volume_without_equals", "[Sound]\nVolume 50\n", offsetof(S, volume), 70},
      {"volume_in_other_section", "[Graphics]\nVolume = 50\n", offsetof(S, volume), 70},
      {"volume_before_any_section", "Volume = 50\n", offsetof(S, volume), 70},
      {"commented_volume", "[Sound]\n;Volume = 50\n# Volume = 40\n", offsetof(S, volume), 70},
      {"line_of_2047_characters", long_prefix + std::string(2047 - 11, ' ') + "\n", offsetof(S, volume), 50},
      {"line_of_2048_characters_skipped", long_prefix + std::string(2048 - 11, ' ') + "\n",
       offsetof(S, volume), 70},
      {"line_after_long_line_read", long_prefix + std::string(3000, ' ') + "\n[Graphics]\nWindowScale = 2\n",
       offsetof(S, window_scale), 2},
      {"vsync_adaptive_capitals", "[Graphics]\nVSync = ADAPTIVE\n", offsetof(S, vsync), 3},
      {"vsync_false", "[Graphics]\nVSync = False\n", offsetof(S, vsync), 2},
      {"vsync_zero", "[Graphics]\nVSync = 0\n", offsetof(S, vsync), 2},
      {"vsync_two_is_no_word", "[Graphics]\nVSync = 2\n", offsetof(S, vsync), 1},
      {"aspect_square_pixels", "[Graphics]\nDisplayAspect = squarepixels\n", offsetof(S, display_aspect), 1},
      {"aspect_square_frame_digit", "[Graphics]\nDisplayAspect = 2\n", offsetof(S, display_aspect), 2},
      {"aspect_unknown", "[Graphics]\nDisplayAspect = 16:9\n", offsetof(S, display_aspect), 0},
      {"output_opengl", "[Graphics]\nOutputMethod = opengl\n", offsetof(S, output_method), 2},
      {"output_software", "[Graphics]\nOutputMethod = SDL-Software ; cpu\n", offsetof(S, output_method), 1},
      {"output_unknown", "[Graphics]\nOutputMethod = 2\n", offsetof(S, output_method), 0},
      {"boolean_word", "[Graphics]\nLinearFiltering = TRUE\n", offsetof(S, linear_filtering), 1},
      {"boolean_above_range", "[Graphics]\nLinearFiltering = 2\n", offsetof(S, linear_filtering), 0},
      {"window_scale_highest", "[Graphics]\nWindowScale = 8\n", offsetof(S, window_scale), 8},
      {"window_scale_above", "[Graphics]\nWindowScale = 9\n", offsetof(S, window_scale), 3},
      {"window_scale_below", "[Graphics]\nWindowScale = 0\n", offsetof(S, window_scale), 3},
      {"rewind_depth_highest", "[Rewind]\nDepth = 600\n", offsetof(S, rewind_depth), 600},
      {"rewind_depth_above", "[Rewind]\nDepth = 601\n", offsetof(S, rewind_depth), 0},
      {"player_two_source", "[ Controller ]\nSourceP2 = 2\n", offsetof(S, source) + sizeof(s32), 2},
      {"player_two_deadzone", "[GamepadMap]\nDeadzoneP2 = 100\n", offsetof(S, deadzone) + sizeof(s32), 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(int_at(*loaded(r.text), r.field), r.expected);
  }
}

TEST_F(SettingsFile, TextValuesAndOffers) {
  // Text values keep '#' and ';', which would start a comment after a number, since both can occur
  // in a file name. An identifier of 39 characters fits and one of 40 is refused whole, not
  // shortened.
  auto s = loaded("[Graphics]\nShader = shaders/crt #2 ; soft.glsl\nRenderer = gl\n"
                  "[Controller]\nGuidP1 = " + std::string(39, 'a') + "\nGuidP2 = " + std::string(40, 'b') +
                  "\n[General]\nRunAhead = 2\n");
  EXPECT_STREQ(s->shader, "shaders/crt #2 ; soft.glsl");
  EXPECT_STREQ(s->renderer, "gl");
  EXPECT_EQ(std::string(s->guid[0]), std::string(39, 'a'));
  EXPECT_STREQ(s->guid[1], "");  // 40 characters do not fit with the terminator
  EXPECT_EQ(s->run_ahead, 2);

  // The same file is loaded again with three offers off: keys that are present and valid must now
  // be ignored, leaving the base values.
  config_.offer_shaders = config_.offer_renderer = config_.offer_run_ahead = 0;
  s = loaded(test_files::read_text(path_));
  EXPECT_STREQ(s->shader, "");
  EXPECT_STREQ(s->renderer, "");
  EXPECT_EQ(s->run_ahead, 0);

  // A missing file reports 0, and the whole struct is compared so that a change to any field would
  // show.
  fs::remove(path_);
  auto missing = std::make_unique<S>(*base_);
  EXPECT_EQ(launcher_settings_load(missing.get(), &config_), 0);
  EXPECT_EQ(std::memcmp(missing.get(), base_.get(), sizeof(S)), 0);
}

TEST_F(SettingsFile, OnlyChangedKeysAreWritten) {
  const std::string text =
      "# player's notes\n[Graphics]\nVSync = ADAPTIVE\nWindowScale = 3\n[Sound]\nVolume = 70 ; quiet\n";
  auto snapshot = loaded(text);
  ASSERT_EQ(snapshot->vsync, 3);
  auto now = std::make_unique<S>(*snapshot);
  // With no difference between the two structs nothing is written, so ADAPTIVE keeps its capitals
  // and the volume line its comment.
  EXPECT_EQ(launcher_settings_save(now.get(), snapshot.get(), &config_), 0);
  EXPECT_EQ(test_files::read_text(path_), text);

  // A hand edit made while the launcher ran survives a save of another key.
  write_file(path_, "# player's notes\n[Graphics]\nVSync = ADAPTIVE\nWindowScale = 5 ; by hand\n[Sound]\n"
                    "Volume = 70 ; quiet\n");
  now->volume = 40;
  now->source[0] = 2;  // player 1 switched to gamepad
  now->source[1] = 0;  // player 2 did not change (0 before)
  now->deadzone[1] = 100;
  now->output_method = 2;
  now->display_aspect = 1;
  now->run_ahead = 5;  // out of range: not written
  std::strcpy(now->shader, "crt.glsl");
  config_.offer_rewind = 0;
  now->rewind_depth = 10;  // unoffered: not written
  // Seven keys count: Volume, SourceP1, DeadzoneP2, OutputMethod, DisplayAspect, Shader, and
  // EnableGamepad1, which follows from player 1's switch to gamepad. WindowScale is 3 in both
  // structs, so the 5 in the file is left alone. Changed lines are replaced, comment included; new
  // keys go to the end of their section, and missing sections to the end of the file.
  EXPECT_EQ(launcher_settings_save(now.get(), snapshot.get(), &config_), 7);
  EXPECT_EQ(test_files::read_text(path_),
            "# player's notes\n[Graphics]\nVSync = ADAPTIVE\nWindowScale = 5 ; by hand\nOutputMethod = OpenGL\n"
            "Shader = crt.glsl\nDisplayAspect = 8:7\n[Sound]\nVolume = 40\n\n[Controller]\nSourceP1 = 2\n\n"
            "[GamepadMap]\nDeadzoneP2 = 100\nEnableGamepad1 = true\n");

  // VSync goes back as the written word only once the player changed it.
  auto again = std::make_unique<S>(*now);
  again->vsync = 1;
  auto before = std::make_unique<S>(*now);
  before->vsync = 3;
  EXPECT_EQ(launcher_settings_save(again.get(), before.get(), &config_), 1);
  again->vsync = 3;
  before->vsync = 2;
  EXPECT_EQ(launcher_settings_save(again.get(), before.get(), &config_), 1);
  // A second parser checks that the saved file is still ordinary INI. Python's configparser
  // lower-cases key names but not sections, and by default keeps inline comments, hence "5 ; by
  // hand".
  const auto parsed = launcher_test::configparser_read({path_}, dir_.path() / "parsed.txt");
  ASSERT_EQ(parsed.size(), 1u);
  ASSERT_TRUE(parsed[0].ok);
  const launcher_test::IniKeys expected = {
      {{"Graphics", "vsync"}, "adaptive"},        {{"Graphics", "windowscale"}, "5 ; by hand"},
      {{"Graphics", "outputmethod"}, "OpenGL"},   {{"Graphics", "shader"}, "crt.glsl"},
      {{"Graphics", "displayaspect"}, "8:7"},     {{"Sound", "volume"}, "40"},
      {{"Controller", "sourcep1"}, "2"},          {{"GamepadMap", "deadzonep2"}, "100"},
      {{"GamepadMap", "enablegamepad1"}, "true"},
  };
  EXPECT_EQ(parsed[0].keys, expected);
}

// A change of source also writes the matching gamepad switch: 1 to 2 gives true, 2 to 1 gives
// false, so two changes make four keys. The three bad texts are dropped without stopping the rest
// of the save.
TEST_F(SettingsFile, GamepadSwitchesAndTextsThatCannotBeWritten) {
  write_file(path_, "");
  auto snapshot = std::make_unique<S>(*base_);
  snapshot->source[0] = 1;
  snapshot->source[1] = 2;
  auto now = std::make_unique<S>(*snapshot);
  now->source[0] = 2;
  now->source[1] = 1;
  std::strcpy(now->shader, "a.glsl\n[Sound]\nVolume = 0");  // a line break would add a section
  std::strcpy(now->msu1_dir, "msu\rdir");
  // The fill covers the whole field and leaves no NUL, so the save must look for the end within
  // the field's length and skip the key when there is none.
  std::memset(now->guid[0], 'g', kLauncherGuidMax);  // not terminated within its field
  EXPECT_EQ(launcher_settings_save(now.get(), snapshot.get(), &config_), 4);
  EXPECT_EQ(test_files::read_text(path_),
            "[Controller]\nSourceP1 = 2\nSourceP2 = 1\n\n[GamepadMap]\nEnableGamepad1 = true\n"
            "EnableGamepad2 = false\n");
  // Without both the current settings and a snapshot there is nothing to compare, so nothing is
  // written and the count is 0.
  EXPECT_EQ(launcher_settings_save(now.get(), nullptr, &config_), 0);
  EXPECT_EQ(launcher_settings_save(nullptr, snapshot.get(), &config_), 0);
}

// Rows address the struct by offset and length, so a row reaching past its end would touch foreign
// memory. Rows that are not text must be exactly one s32 wide, and a min above max would leave no
// acceptable value. The first and last keys pin the table's ends and its row count.
TEST(SettingsTable, RowsMatchTheirFields) {
  EXPECT_STREQ(kSettings[0].key, "WindowScale");
  EXPECT_STREQ(kSettings[kSettingsRows - 1].key, "GuidP2");
  for (const LauncherSettingRow& row : kSettings) {
    EXPECT_LE(row.field + row.field_len, sizeof(RiravuLauncherCSettings)) << row.key;
    if (row.kind != SETTING_TEXT) {
      EXPECT_EQ(row.field_len, sizeof(s32)) << row.key;
      EXPECT_LE(row.min, row.max) << row.key;
    }
  }
}

}  // namespace
