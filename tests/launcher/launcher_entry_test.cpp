// The launcher entry on real SDL (offscreen driver over Mesa's llvmpipe):
// results of a run (quit, play, relaunch, a window that cannot open), the
// media path handed back, the settings block after the run, SDL kept or shut
// down, the window-size file read and written, and a launch record handed
// over without a window. Config, bindings and working folder are temporary.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_window_fixture.h"
#include "support/permission_bits.h"
#include "support/run_program.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using launcher_test::write_file;

// What the frame hook does each frame: (platform, model, frame number from 1).
std::function<void(LauncherPlatform*, LauncherModel*, int)> g_frame;
int g_frames = 0;
void frame_hook(LauncherPlatform* p, LauncherModel* m, void*) {
  ++g_frames;
  if (g_frame) g_frame(p, m, g_frames);
}

class LauncherEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    g_frames = 0;
    g_frame = nullptr;
    launcher_backend_set_frame_hook(frame_hook, nullptr);
    riravu_launcher_set_preserve_sdl(0);
    config_.title = "Skarvel";
    config_.system_name = "PLAYSTATION";
    config_.platform_id = "psx";
    config_.media_noun = "Disc";
    config_.config_path = config_path_.c_str();
    config_.keybinds_path = keybinds_path_.c_str();
    config_.offer_input_sources = config_.offer_renderer = config_.uses_bios = 1;
    settings_->volume = 80;
    settings_->enable_audio = 1;
  }
  void TearDown() override {
    launcher_backend_set_frame_hook(nullptr, nullptr);
    g_frame = nullptr;
    riravu_launcher_set_preserve_sdl(0);
    SDL_Quit();
  }
  // One run; the hook ends it with `action` on the second frame unless the
  // test set its own.
  int run(int action, const char* initial = "", const RiravuLauncherCConfig* config = nullptr) {
    g_frames = 0;
    if (!g_frame)
      g_frame = [action](LauncherPlatform*, LauncherModel* m, int frame) {
        if (frame == 2) m->exit_action = action;
      };
    return riravu_launcher_run_window("Skarvel", settings_.get(), config ? config : &config_, "", initial, out_,
                                      sizeof out_);
  }
  std::string window_file() const { return test_files::read_text(dir_.path() / "launcher-window.ini"); }

  test_support::LauncherWindowEnv env_;
  test_support::ScopedEnv bounds_{"LQX_FORCE_USABLE_BOUNDS", "4000x4000"};
  test_support::ScopedEnv record_{"RIRAVU_NETPLAY_LAUNCH", nullptr};
  test_support::ScopedEnv selftest_{"RIRAVU_UI_PICKER_SELFTEST", nullptr};
  launcher_test::LauncherFolders folders_{"launcher-entry"};
  const test_support::TempDir& dir_ = folders_.dir();
  std::string config_path_ = dir_.str("config.ini");
  std::string keybinds_path_ = dir_.str("keybinds.ini");
  RiravuLauncherCConfig config_{};
  std::unique_ptr<RiravuLauncherCSettings> settings_ = std::make_unique<RiravuLauncherCSettings>();
  char out_[600] = "untouched";
};

TEST_F(LauncherEntry, QuitLeavesTheOutBufferAndClearsTheNetplayRequest) {
  // Three ways to end a run as Quit: the views' action, the window's close
  // request and the test script.
  const std::function<void(LauncherPlatform*, LauncherModel*, int)> enders[] = {
      [](LauncherPlatform*, LauncherModel* m, int frame) {
        if (frame == 2) m->exit_action = LAUNCHER_EXIT_QUIT;
      },
      [](LauncherPlatform*, LauncherModel*, int frame) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        if (frame == 1) SDL_PushEvent(&e);
      },
      [](LauncherPlatform*, LauncherModel*, int) {},
  };
  for (const auto& ender : enders) {
    test_support::ScopedEnv script("LQX_SCRIPT", &ender == &enders[2] ? "wait:1;quit" : nullptr);
    settings_->netplay_launch.enabled = 1;
    settings_->netplay_launch.session_id = 99;
    g_frame = ender;
    EXPECT_EQ(run(LAUNCHER_EXIT_QUIT, "/discs/game.cue"), 1);
    EXPECT_GE(g_frames, 1);
    EXPECT_STREQ(out_, "untouched");
    const PsxNetplayConfig zero{};
    EXPECT_EQ(std::memcmp(&settings_->netplay_launch, &zero, sizeof zero), 0);
  }
  // A disc picked in the window (a set-up quit half-way) is handed back; the
  // one it opened with is not.
  const std::string disc = dir_.str("picked.cue");
  write_file(disc, "FILE \"picked.bin\" BINARY\n");
  for (const std::string& initial : {std::string(""), disc}) {
    std::strcpy(out_, "untouched");
    g_frame = [&](LauncherPlatform*, LauncherModel* m, int frame) {
      if (frame != 2) return;
      launcher_model_set_rom(m, disc.c_str());
      m->exit_action = LAUNCHER_EXIT_QUIT;
    };
    EXPECT_EQ(run(LAUNCHER_EXIT_QUIT, initial.c_str()), 1);
    EXPECT_EQ(std::string(out_), initial.empty() ? disc : std::string("untouched")) << initial;
  }
}

TEST_F(LauncherEntry, PlayHandsBackTheEffectiveMediaPath) {
  const std::string disc = dir_.str("game.cue");
  const std::string other = dir_.str("other.cue");
  write_file(disc, "FILE \"game.bin\" BINARY\n");
  write_file(other, "FILE \"other.bin\" BINARY\n");
  struct Row {
    std::string initial, chosen, want;
  };
  const Row rows[] = {
      {disc, "", disc},                             // the model took the initial path
      {disc, other, other},                         // the player chose another disc
      {"/no/such/disc.cue", "", "/no/such/disc.cue"},  // the model has none: the initial path
      {"", "", ""},                                 // neither
      // The longest initial path the buffer holds whole; one byte longer is
      // never cut (it would name another file): the buffer is left empty.
      {"/" + std::string(sizeof out_ - 2, 'd'), "", "/" + std::string(sizeof out_ - 2, 'd')},
      {"/" + std::string(sizeof out_ - 1, 'd'), "", ""},
  };
  for (const Row& r : rows) {
    std::strcpy(out_, "untouched");
    g_frame = [&r](LauncherPlatform*, LauncherModel* m, int frame) {
      if (frame != 2) return;
      if (!r.chosen.empty()) launcher_model_set_rom(m, r.chosen.c_str());
      m->exit_action = LAUNCHER_EXIT_PLAY;
    };
    EXPECT_EQ(run(LAUNCHER_EXIT_PLAY, r.initial.c_str()), 0) << r.initial;
    EXPECT_EQ(std::string(out_), r.want) << r.initial;
  }
  // No out buffer: the result alone.
  g_frame = [](LauncherPlatform*, LauncherModel* m, int) { m->exit_action = LAUNCHER_EXIT_PLAY; };
  EXPECT_EQ(riravu_launcher_run_window("t", settings_.get(), &config_, "", disc.c_str(), nullptr, 0), 0);
}

TEST_F(LauncherEntry, RelaunchRecordsTheRebuiltExecutable) {
  const std::string disc = dir_.str("game.cue");
  write_file(disc, "FILE \"game.bin\" BINARY\n");
  g_frame = [](LauncherPlatform*, LauncherModel* m, int frame) {
    if (frame != 2) return;
    copy_str(m->rebuilt_exe_path, sizeof m->rebuilt_exe_path, "/opt/skarvel/build/skarvel");
    m->rebuilt_exe = 1;
    m->exit_action = LAUNCHER_EXIT_RELAUNCH;
  };
  EXPECT_EQ(run(LAUNCHER_EXIT_RELAUNCH, disc.c_str()), 3);
  EXPECT_EQ(std::string(out_), disc);
  char exe[64] = "x";
  EXPECT_EQ(riravu_launcher_relaunch_exe(exe, sizeof exe), 1);
  EXPECT_STREQ(exe, "/opt/skarvel/build/skarvel");
  EXPECT_EQ(riravu_launcher_relaunch_exe(nullptr, 64), 0);
  EXPECT_EQ(riravu_launcher_relaunch_exe(exe, 0), 0);
  char fits[27];  // the path and its terminator, exactly
  EXPECT_EQ(riravu_launcher_relaunch_exe(fits, sizeof fits), 1);
  EXPECT_STREQ(fits, "/opt/skarvel/build/skarvel");
  char short_buf[26] = "x";
  EXPECT_EQ(riravu_launcher_relaunch_exe(short_buf, sizeof short_buf), 0) << "a cut path names another program";
  EXPECT_STREQ(short_buf, "");

  // A relaunch without a rebuilt executable, and any later run, record none.
  g_frame = nullptr;
  EXPECT_EQ(run(LAUNCHER_EXIT_RELAUNCH, disc.c_str()), 3);
  std::strcpy(exe, "x");
  EXPECT_EQ(riravu_launcher_relaunch_exe(exe, sizeof exe), 0);
  std::strcpy(g_last_relaunch_exe, "/left/over");
  g_frame = nullptr;
  EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
  EXPECT_EQ(riravu_launcher_relaunch_exe(exe, sizeof exe), 0);
}

// The Mods page's choices are kept at every close but Play's (whose commit
// stores them), as the other pages' are; one that cannot be kept is said.
TEST_F(LauncherEntry, TheModChoicesAreKeptAtEveryCloseButPlay) {
  static int keeps = 0;
  static std::string why;
  RiravuLauncherCModProvider provider{};
  provider.error = [](void*) { return why.c_str(); };
  provider.keep = [](void*) {
    ++keeps;
    return why.empty() ? 1 : 0;
  };
  config_.mod_provider = &provider;
  const std::string disc = dir_.str("game.cue");
  write_file(disc, "FILE \"game.bin\" BINARY\n");
  const struct {
    int action, result, keeps;
  } rows[] = {{LAUNCHER_EXIT_QUIT, 1, 1}, {LAUNCHER_EXIT_RELAUNCH, 3, 1}, {LAUNCHER_EXIT_PLAY, 0, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.action);
    keeps = 0;
    why.clear();
    g_frame = nullptr;
    EXPECT_EQ(run(r.action, disc.c_str()), r.result);
    EXPECT_EQ(keeps, r.keeps);
    EXPECT_EQ(riravu_launcher_take_closing_notes(), "");
  }
  keeps = 0;
  why = "The mod choices could not be saved: /mods/state.toml: Read-only file system";
  g_frame = nullptr;
  EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
  EXPECT_EQ(keeps, 1);
  EXPECT_EQ(riravu_launcher_take_closing_notes(), why);
  // A provider without the slot keeps nothing and says nothing.
  provider.keep = nullptr;
  g_frame = nullptr;
  EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
  EXPECT_EQ(riravu_launcher_take_closing_notes(), "");
  config_.mod_provider = nullptr;
}

TEST_F(LauncherEntry, AWindowThatCannotOpenLoadsNothing) {
  test_support::ScopedEnv driver("SDL_VIDEODRIVER", "no-such-driver");
  // A cartridge host whose config.ini would change the block if it were read.
  RiravuLauncherCConfig snes{};
  snes.system_name = "SUPER NINTENDO";
  snes.config_path = config_path_.c_str();
  write_file(config_path_, "[Sound]\nVolume=10\n");
  const RiravuLauncherCSettings before = *settings_;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(LAUNCHER_EXIT_PLAY, "", &snes), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::memcmp(&before, settings_.get(), sizeof before), 0);
  EXPECT_EQ(g_frames, 0);
  EXPECT_STREQ(out_, "untouched");
  EXPECT_FALSE(fs::exists(dir_.path() / "launcher-window.ini"));
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST_F(LauncherEntry, TheSettingsBlockIsTheModelsCommittedCopyAndConfigIniIsKept) {
  const std::string ini = "[Sound]\nVolume=10\n[Video]\nWindowScale=2\n";
  write_file(config_path_, ini);
  const fs::file_time_type written = fs::last_write_time(config_path_);
  auto seen = std::make_unique<RiravuLauncherCSettings>();
  g_frame = [&seen](LauncherPlatform*, LauncherModel* m, int frame) {
    if (frame != 2) return;
    m->settings.volume = 35;
    m->settings.window_scale = 5;
    copy_str(m->settings.player_name, sizeof m->settings.player_name, "Ondrel");
    *seen = m->settings;
    m->exit_action = LAUNCHER_EXIT_PLAY;
  };
  EXPECT_EQ(run(LAUNCHER_EXIT_PLAY), 0);
  EXPECT_EQ(std::memcmp(seen.get(), settings_.get(), sizeof *seen), 0);
  EXPECT_EQ(settings_->volume, 35);
  EXPECT_EQ(test_files::read_text(config_path_), ini);
  EXPECT_EQ(fs::last_write_time(config_path_), written);
}

TEST_F(LauncherEntry, TheBindingsComeFromTheHostsFilesBeforeTheFirstFrame) {
  write_file(keybinds_path_, "[player1]\ncross = Q\n");
  std::string cross;
  g_frame = [&cross](LauncherPlatform*, LauncherModel* m, int) {
    cross = m->key_label[0][6];
    m->exit_action = LAUNCHER_EXIT_QUIT;
  };
  EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
  EXPECT_EQ(cross, "Q");
}

TEST_F(LauncherEntry, SdlStaysUpOnlyWhenPreserved) {
  for (int preserve : {1, 0}) {
    riravu_launcher_set_preserve_sdl(preserve);
    EXPECT_EQ(riravu_launcher_preserves_sdl(), preserve);
    EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO) != 0, preserve == 1) << preserve;
    SDL_Quit();
  }
}

// The file sizes the window; a size the player changed is written at the
// close. A folder that cannot take it names the file and why, for the host to
// show once the window is gone; a close that changed no size writes nothing
// (a file it could not use, or none, stays as it is), so a folder that cannot
// be written has nothing to say then.
TEST_F(LauncherEntry, TheWindowFileSizesTheWindowAndIsRewritten) {
  const std::string file = dir_.str("launcher-window.ini");
  const char* const kNoFile = "";
  struct Row {
    const char* text;  // null: no file
    int width, height;
    bool read_only = false;
    const char* after = nullptr;  // the file after the close ("" none); null: the size written
    std::string note = "";
    int resize_width = 0, resize_height = 0;  // what the player drags the window to; 0 none
    const char* screen = "4000x4000";          // the usable area
  };
  const Row rows[] = {
      {"logical_width=1000\nlogical_height=800\n", 1000, 800, false, "logical_width=1000\nlogical_height=800\n"},
      {"logical_width=199\nlogical_height=800\n", 1100, 880, false, "logical_width=199\nlogical_height=800\n"},
      {"logical_width=1000\nlogical_height=20000\n", 1100, 880, false, "logical_width=1000\nlogical_height=20000\n"},
      {"logical_width=900x\nlogical_height=800\n", 1100, 880, false, "logical_width=900x\nlogical_height=800\n"},
      {"logical_height=800\n", 1100, 880, false, "logical_height=800\n"},
      {nullptr, 1100, 880, false, kNoFile},
      {nullptr, 1100, 880, false, nullptr, "", 1000, 700},
      {"logical_height=800\n", 1100, 880, true, "logical_height=800\n"},
      {"logical_width=1000\nlogical_height=800\n", 1000, 800, true, "logical_width=1000\nlogical_height=800\n"},
      {"logical_width=1000\nlogical_height=800\n", 1000, 800, true, "logical_width=1000\nlogical_height=800\n",
       "The launcher window's size could not be saved: " + file + ": Permission denied", 900, 700},
      {nullptr, 1100, 880, true, kNoFile},
      // A size the screen cuts is no size of the player's: the file keeps its own.
      {"logical_width=1600\nlogical_height=1200\n", 1168, 868, false, "logical_width=1600\nlogical_height=1200\n",
       "", 0, 0, "1200x900"},
      {nullptr, 968, 768, false, kNoFile, "", 0, 0, "1000x800"},
      {"logical_width=1600\nlogical_height=1200\n", 1168, 868, false, nullptr, "", 1100, 800, "1200x900"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text ? r.text : "(no file)") + (r.read_only ? " read-only" : "") +
                 (r.resize_width ? " resized" : "") + " on " + r.screen);
    fs::remove(file);
    if (r.text) write_file(file, r.text);
    test_support::ScopedEnv screen("LQX_FORCE_USABLE_BOUNDS", r.screen);
    int width = 0, height = 0;
    g_frame = [&](LauncherPlatform* p, LauncherModel* m, int frame) {
      if (frame == 1) {
        width = p->logical_width;
        height = p->logical_height;
      }
      if (frame == 1 && r.resize_width) {
        SDL_SetWindowSize(p->window, r.resize_width, r.resize_height);
        launcher_platform_refresh_metrics(p);
      }
      if (frame == 2) m->exit_action = LAUNCHER_EXIT_QUIT;
    };
    ASSERT_TRUE(test_support::run_in_folder(r.read_only, dir_.str(), [&] {
      testing::internal::CaptureStderr();
      EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
      testing::internal::GetCapturedStderr();
    }));
    EXPECT_EQ(width, r.width);
    EXPECT_EQ(height, r.height);
    const int kept_width = r.resize_width ? r.resize_width : r.width;
    const int kept_height = r.resize_width ? r.resize_height : r.height;
    EXPECT_EQ(fs::exists(file), r.after != kNoFile);
    EXPECT_EQ(window_file(), r.after ? std::string(r.after)
                                     : "# Launcher dimensions in logical UI units.\nlogical_width=" +
                                           std::to_string(kept_width) + "\nlogical_height=" +
                                           std::to_string(kept_height) + "\n");
    EXPECT_EQ(riravu_launcher_take_closing_notes(), r.note);
    EXPECT_EQ(riravu_launcher_take_closing_notes(), "") << "taken once";
  }
}

TEST_F(LauncherEntry, WithoutAConfigFolderNoWindowFileIsUsed) {
  // No config_path: nothing read or written, in the working folder either.
  write_file(fs::current_path() / "launcher-window.ini", "logical_width=1000\nlogical_height=800\n");
  config_.config_path = nullptr;
  int width = 0;
  g_frame = [&](LauncherPlatform* p, LauncherModel* m, int frame) {
    width = p->logical_width;
    if (frame == 2) m->exit_action = LAUNCHER_EXIT_QUIT;
  };
  EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(test_files::read_text(fs::current_path() / "launcher-window.ini"), "logical_width=1000\nlogical_height=800\n");

  // A folder part of 1005 characters is not used either.
  std::string folder = dir_.str("w");
  while (folder.size() < 1004 - 201) folder += "/" + std::string(200, 'f');
  folder += "/" + std::string(1004 - folder.size() - 1, 'g');
  fs::create_directories(folder);
  folder += "/";
  ASSERT_EQ(folder.size(), 1005u);
  write_file(folder + "launcher-window.ini", "logical_width=1000\nlogical_height=800\n");
  const std::string long_config = folder + "config.ini";
  config_.config_path = long_config.c_str();
  EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(test_files::read_text(folder + "launcher-window.ini"), "logical_width=1000\nlogical_height=800\n");
  EXPECT_EQ(riravu_launcher_take_closing_notes(), "");

  // The default the screen cuts is no size of the player's: nothing is said
  // at a plain close, while a size the player drags to is.
  test_support::ScopedEnv small_screen("LQX_FORCE_USABLE_BOUNDS", "1000x800");
  EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
  EXPECT_LT(width, 1100);
  EXPECT_EQ(riravu_launcher_take_closing_notes(), "");
  g_frame = [&](LauncherPlatform* p, LauncherModel* m, int frame) {
    if (frame == 1) {
      SDL_SetWindowSize(p->window, 700, 500);
      launcher_platform_refresh_metrics(p);
    }
    if (frame == 2) m->exit_action = LAUNCHER_EXIT_QUIT;
  };
  EXPECT_EQ(run(LAUNCHER_EXIT_QUIT), 1);
  EXPECT_NE(riravu_launcher_take_closing_notes().find("the path of its folder is too long"), std::string::npos);
}

TEST_F(LauncherEntry, ALaunchRecordIsHandedOverWithoutAWindow) {
  const std::string record = dir_.str("match.json");
  write_file(record, "{\"match\":1}");
  test_support::ScopedEnv variable("RIRAVU_NETPLAY_LAUNCH", record.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(LAUNCHER_EXIT_PLAY, "/discs/game.cue"), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  const char* why = "this build of the game cannot start a match it did not negotiate itself; update the game";
  EXPECT_EQ(err, std::string("netplay handoff: ") + why + "\n");
  EXPECT_EQ(test_files::read_text(record + ".status"), std::string("{\"ok\":false,\"why\":\"") + why + "\"}\n");
  EXPECT_EQ(std::getenv("RIRAVU_NETPLAY_LAUNCH"), nullptr);
  EXPECT_EQ(SDL_WasInit(0), 0u) << "SDL was never started";
  EXPECT_EQ(g_frames, 0);
  EXPECT_STREQ(out_, "untouched");
  const fs::path answer = dir_.path() / "why.txt";
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import json,sys; sys.stdout.write(json.load(open(sys.argv[1]))['why'])",
                                     record + ".status"},
                                    answer),
            0);
  EXPECT_EQ(test_files::read_text(answer), why);
}

TEST_F(LauncherEntry, ThePickerSelfTestRunsBeforeAnyWindow) {
  // A zenity that cancels, first on PATH.
  test_support::TempDir bin("launcher-entry-bin");
  write_file(bin.path() / "zenity", "#!/bin/sh\nexit 1\n");
  fs::permissions(bin.path() / "zenity", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  test_support::ScopedEnv path("PATH", (bin.str() + ":" + (old_path ? old_path : "/usr/bin:/bin")).c_str());
  test_support::ScopedEnv selftest("RIRAVU_UI_PICKER_SELFTEST", "1");
  // The self-test comes first: a launch record is not even looked at.
  const std::string record = dir_.str("match.json");
  write_file(record, "{}");
  test_support::ScopedEnv variable("RIRAVU_NETPLAY_LAUNCH", record.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(run(LAUNCHER_EXIT_PLAY), 2);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("[picker-selftest] native_available=1"), std::string::npos) << said;
  EXPECT_EQ(SDL_WasInit(0), 0u);
  EXPECT_EQ(g_frames, 0);
  EXPECT_STREQ(out_, "untouched");
  EXPECT_STREQ(std::getenv("RIRAVU_NETPLAY_LAUNCH"), record.c_str());
  EXPECT_FALSE(fs::exists(record + ".status"));
}

TEST(LauncherI18n, EnglishTextPassesThrough) {
  EXPECT_STREQ(launcher_i18n_language(), "en");
  const char* text = "Play";
  EXPECT_EQ(launcher_i18n_text(text), text);
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

}  // namespace
