// The launcher run from start-up's side, with a scripted stand-in for the
// launcher window (the linker routes start-up's call to the test) under
// SDL's offscreen video driver: what the configuration record and settings
// block carry in, and what each result does with the returned block: saving
// settings.toml (read back with python's tomllib), remembering the BIOS and
// disc, relaunching, multitap analog into game.toml, and the netplay launch.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/toml_file.h"
#include "core/bios_backend.h"
#include "core/player_file.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "frontend/audio_pump.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/input/host_keymap.h"
#include "frontend/sdl_message_box.h"
#include "host/codegen/codegen_host.h"
#include "host/command_line.h"
#include "host/host_startup.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_run.h"
#include "host/player_notice.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_blank_card.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/zenity_standin.h"
#include "support/bios_fixtures.h"
#include "support/permission_bits.h"
#include "support/players_settings_file.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace TrelvanV4;
namespace fs = std::filesystem;

namespace {

// What the stand-in saw, and what it does to the block before returning.
struct WindowCall {
  int calls = 0;
  std::string title, initial_media, config_title, system_name, platform_id, media_noun, note, skip_note, renderer_note;
  int renderer_count = 0, assist_count = 0;
  std::vector<std::string> renderer_labels, ir_labels, language_labels;
  bool has_prepare_disc = false, has_bios_prepare = false, callbacks_set = false;
  RiravuLauncherCSettings block_in;
  // The setup wizard's part, and the record itself while the call lasts.
  int setup_required = 0, generate_required = 0, offer_rebuild = 0;
  std::string action_title, action_note;
  const RiravuLauncherCConfig* config = nullptr;
};
WindowCall g_window;
std::function<int(RiravuLauncherCSettings*, char* out)> g_script;
int g_relaunches = 0;
std::string g_relaunch_path;

}  // namespace

extern "C" {
int __real_riravu_launcher_run_window(const char* title, RiravuLauncherCSettings* settings,
                                      const RiravuLauncherCConfig* config, const char* unused,
                                      const char* initial_media, char* out, int out_size);

int __wrap_riravu_launcher_run_window(const char* title, RiravuLauncherCSettings* settings,
                                      const RiravuLauncherCConfig* config, const char*, const char* initial_media,
                                      char* out, int out_size) {
  WindowCall& w = g_window;
  ++w.calls;
  w.title = title;
  w.initial_media = initial_media ? initial_media : "";
  w.config_title = config->title;
  w.system_name = config->system_name;
  w.platform_id = config->platform_id;
  w.media_noun = config->media_noun;
  w.note = config->internal_resolution_note;
  w.renderer_note = config->renderer_note ? config->renderer_note : "";
  w.skip_note = config->skip_launcher_note ? config->skip_launcher_note : "";
  w.renderer_count = config->renderer_count;
  w.assist_count = config->assist_count;
  for (int i = 0; i < config->renderer_count; ++i) w.renderer_labels.push_back(config->renderer_labels[i]);
  for (int i = 0; i < config->internal_resolution_count; ++i)
    w.ir_labels.push_back(config->internal_resolution_labels[i]);
  for (int i = 0; i < config->language_count; ++i) w.language_labels.push_back(config->languages[i]);
  w.has_prepare_disc = config->prepare_disc != nullptr;
  w.has_bios_prepare = config->bios_prepare != nullptr;
  w.callbacks_set = config->bios_verify == hx_bios_verify && config->disc_verify == hx_disc_verify &&
                    config->memcard_inspect == hx_memcard_inspect;
  w.block_in = *settings;
  w.setup_required = config->setup_required;
  w.generate_required = config->generate_required;
  w.offer_rebuild = config->offer_rebuild && config->rebuild;
  w.action_title = config->action_title ? config->action_title : "";
  w.action_note = config->action_note ? config->action_note : "";
  w.config = config;
  EXPECT_EQ(out_size, 1024);
  EXPECT_EQ(out[0], '\0');
  return g_script ? g_script(settings, out) : 2;
}

// Only a relaunch that failed returns.
const char* __wrap_psx_game_codegen_relaunch(const char* disc_path) {
  ++g_relaunches;
  g_relaunch_path = disc_path ? disc_path : "(null)";
  return "The built game could not be started: /p/out/Skarvel (No such file or directory).";
}
}

namespace {

class LauncherWindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    unsetenv("APPIMAGE");
    session_settings_reset();
    g_window = WindowCall{};
    g_script = nullptr;
    g_relaunches = 0;
    g_relaunch_path.clear();
    g_active_config_path = "";
    fs::create_directories(dir_.path() / "app");
    argv0_ = dir_.str("app/skarvel");
    g_session_paths.settings_path = dir_.path() / "app" / "settings.toml";
    // The volume's preferences file lies beside settings.toml.
    skarvo_overlay_set_folder(dir_.str("app").c_str());
    host_volume_set(100);
  }
  void TearDown() override {
    host_player_notice_set_box(nullptr);
    SDL_Quit();
    g_active_config_path = "";
    session_settings_reset();
    skarvo_overlay_set_folder(nullptr);
    host_volume_set(100);
  }
  HostLauncherOutcome run(const GameConfig* game = nullptr, PsxNetplayConfig* net = nullptr,
                          const HostCommandLine& cli = HostCommandLine{}) {
    PsxNetplayConfig local{};
    testing::internal::CaptureStdout();
    const HostLauncherOutcome o =
        host_launcher_run(game, cli, net ? net : &local, argv0_.c_str(), [this] { ++joins_; });
    out_ = testing::internal::GetCapturedStdout();
    return o;
  }
  // settings.toml as "section.key=value" lines, read by python's tomllib.
  std::string settings_as_python_sees_them() {
    const std::string code =
        "import sys, tomllib\n"
        "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
        "for s in sorted(d):\n"
        "    for k in sorted(d[s]):\n"
        "        print(f'{s}.{k}={d[s][k]!r}')\n";
    const fs::path out = dir_.path() / "toml.out";
    EXPECT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c", code, dir_.str("app/settings.toml")}, out), 0);
    return test_files::read_text(out);
  }
  // The message boxes the player would see, from the next call on.
  static std::vector<std::string>& boxes() {
    static std::vector<std::string> shown;
    return shown;
  }
  static void keep_boxes() {
    boxes().clear();
    host_player_notice_set_box([](int, const char* title, const char* text) {
      boxes().push_back(std::string(title) + ": " + text);
      return 0;
    });
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  test_support::TempDir dir_{"skarvel-launcher-run"};
  std::string argv0_, out_;
  int joins_ = 0;
};

TEST_F(LauncherWindowRun, ClosingSavesEverySettingAndExitsWithStatusZero) {
  g_script = [](RiravuLauncherCSettings* b, char*) {
    b->deadzone[0] = 10;  // as it opened (3277): kept as it was, not rounded to 3276
    b->deadzone[1] = 100;
    b->assist_pads[0] = 500;   // refused: back to its default
    b->assist_pads[1] = 1001;  // kept
    b->assist_pads[2] = 111;
    b->assist_pads[3] = 112;   // refused: default 0
    b->source[1] = 2;
    std::snprintf(b->guid[1], sizeof b->guid[1], "%s", "03000000de280000ff11000001000000");
    b->rewind_enabled = 1;
    b->rewind_depth = 100;
    b->display_aspect = 1;
    b->fmv_filter = 3;
    std::snprintf(b->player_name, sizeof b->player_name, "%s", "Ana");
    return 1;
  };
  const HostLauncherOutcome o = run();
  EXPECT_TRUE(o.exit);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(joins_, 1);
  EXPECT_NE(out_.find("trelvan: launcher closed; exiting.\n"), std::string::npos) << out_;
  EXPECT_EQ(riravu_launcher_preserves_sdl(), 1);
  const std::string toml = "\n" + settings_as_python_sees_them();
  for (const char* line :
       {"controller.p1_deadzone=3277", "controller.p2_deadzone=32767", "controller.deadzone=3277",
        "controller.p2_device='03000000de280000ff11000001000000'", "controller.p1_device='keyboard'",
        "hotkeys.rewind_pad=1272", "hotkeys.save_state_menu_pad=1001", "hotkeys.fast_forward_pad=111",
        "hotkeys.fast_forward_toggle_pad=0", "video.rewind=True", "video.rewind_depth=100",
        "video.aspect_ratio='16:9'", "video.fmv_filter='sharp'", "netplay.player_name='Ana'"})
    EXPECT_NE(toml.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << toml;
  // Every setting is written, not only the changed ones.
  for (const char* key :
       {"video.renderer", "video.supersampling", "video.window_width",
        "video.antialiasing", "video.texture_filtering", "video.geometry_correction", "video.perspective_texturing",
        "video.crt_filter", "video.scanlines", "video.scanline_strength", "video.auto_skip_fmv",
        "video.fast_boot", "video.bios_hle", "video.fullscreen", "video.low_latency_input", "video.vsync",
        "video.frame_interpolation", "video.frame_interpolation_fps", "video.adaptive_view",
        "video.rewind_interval", "audio.frequency", "audio.spu_hq", "launcher.skip_launcher", "bios.path",
        "disc.path", "disc.selected", "memcard.dir", "memcard.card1", "memcard.card2", "memcard.enable1",
        "memcard.enable2", "controller.p1_mode", "controller.p5_device", "controller.multitap",
        "controller.multitap_analog", "localization.language"})
    EXPECT_NE(toml.find(std::string("\n") + key + "="), std::string::npos) << key << "\n" << toml;
  // ... except the timing table and the field of view, which nothing in the
  // window sets.
  EXPECT_EQ(toml.find("\nlumetto_timing."), std::string::npos) << toml;
  EXPECT_EQ(toml.find("\nvideo.fov_scale="), std::string::npos) << toml;
}

// Opening and closing the launcher again with nothing changed writes no file
// (each keeps its bytes and its inode, game.toml's missing multitap key
// included), so a folder that cannot be written has nothing to say.
TEST_F(LauncherWindowRun, ASecondCloseWithNothingChangedWritesNothing) {
  const fs::path game_toml = dir_.path() / "game" / "game.toml";
  write(game_toml, "[game]\nname = \"x\"\n");
  write(dir_.path() / "app" / "config.ini", "[KeyMap]\nSaveStateMenu = F2\n");
  const std::string path_text = game_toml.string();
  g_active_config_path = path_text.c_str();
  keep_boxes();
  const HostCommandLine cli{};
  const fs::path settings = dir_.path() / "app" / "settings.toml";
  // Every file with its bytes and inode.
  const auto files = [&] {
    std::map<std::string, std::pair<std::string, ino_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      struct stat st {};
      if (e.is_regular_file() && stat(e.path().c_str(), &st) == 0)
        out[e.path().string()] = {test_files::read_text(e.path()), st.st_ino};
    }
    return out;
  };
  g_script = [](RiravuLauncherCSettings* b, char*) {
    b->deadzone[0] = 10;
    b->rewind_enabled = 1;
    return 1;
  };
  ASSERT_TRUE(run().exit);
  EXPECT_EQ(test_files::read_text(game_toml), "[game]\nname = \"x\"\n");
  const auto first = files();
  EXPECT_EQ(first.count(settings.string()), 1u);
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only folders" : "writable folders");
    boxes().clear();
    session_settings_reset();
    session_apply_settings_file(settings, nullptr, cli, argv0_.c_str());
    g_script = [](RiravuLauncherCSettings*, char*) { return 1; };
    ASSERT_TRUE(test_support::run_in_folder(read_only, dir_.str("app"), [&] {
      ASSERT_TRUE(test_support::run_in_folder(read_only, dir_.str("game"), [&] {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(run().exit);
        testing::internal::GetCapturedStderr();
      }));
    }));
    EXPECT_EQ(files(), first);
    EXPECT_EQ(boxes(), std::vector<std::string>{});
  }
}

// A settings.toml that is not read (a folder, one over its size) is not
// written over, and the box says so rather than "the write failed".
TEST_F(LauncherWindowRun, ASettingsFileThatIsNotReadIsNotRewrittenAndSaysWhy) {
  keep_boxes();
  const fs::path settings = dir_.path() / "app" / "settings.toml";
  const std::string oversize = "# " + std::string(kTomlSettingsLimits.max_bytes, 'x') + "\n";
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "over its size");
    fs::remove_all(settings);
    if (folder) {
      fs::create_directories(settings);
    } else {
      write(settings, oversize);
    }
    // A close that changed nothing has nothing to save and says nothing.
    boxes().clear();
    g_script = [](RiravuLauncherCSettings*, char*) { return 1; };
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run().exit);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(boxes(), std::vector<std::string>{});
    boxes().clear();
    g_script = [](RiravuLauncherCSettings* b, char*) {
      b->rewind_enabled = !b->rewind_enabled;
      return 1;
    };
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run().exit);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(boxes(), std::vector<std::string>{"Not saved: " + psx_sdl_box_fit(("The launcher's settings could not be "
                                                                              "saved: " +
                                                                              settings.string() +
                                                                              ": it was not read, so it is not "
                                                                              "rewritten")
                                                                                 .c_str())});
    EXPECT_EQ(fs::is_directory(settings), folder);
    if (!folder) {
      EXPECT_EQ(test_files::read_text(settings), oversize);
    }
  }
  fs::remove_all(settings);
}

TEST_F(LauncherWindowRun, PlayRemembersTheBiosAndDisc) {
  write(dir_.path() / "app" / "bios" / "SCPH1001.BIN", std::string(16, 'b'));
  write(dir_.path() / "elsewhere" / "other.bin", std::string(16, 'o'));
  write(dir_.path() / "games" / "game.iso", std::string(2048, 'g'));
  struct Row {
    std::string chosen_bios;  // in the returned block
    std::string bios_cfg;     // remembered
    fs::path session_bios;
  };
  const Row rows[] = {
      {"", "", "bios/openbios.bin"},
      {dir_.str("app/bios/SCPH1001.BIN"), "bios/SCPH1001.BIN\n", dir_.path() / "app/bios/SCPH1001.BIN"},
      {dir_.str("elsewhere/other.bin"), dir_.str("elsewhere/other.bin") + "\n", dir_.path() / "elsewhere/other.bin"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chosen_bios);
    session_settings_reset();
    g_session_paths.settings_path = dir_.path() / "app" / "settings.toml";
    g_script = [&](RiravuLauncherCSettings* b, char* out) {
      std::snprintf(b->bios_path, sizeof b->bios_path, "%s", r.chosen_bios.c_str());
      std::snprintf(out, 1024, "%s", dir_.str("games/game.iso").c_str());
      return 0;
    };
    const HostLauncherOutcome o = run();
    EXPECT_FALSE(o.exit);
    EXPECT_EQ(test_files::read_text(dir_.path() / "app" / "bios.cfg"), r.bios_cfg);
    EXPECT_EQ(g_session_paths.bios_path, r.session_bios);
    EXPECT_EQ(g_session_paths.disc_path, dir_.path() / "games" / "game.iso");
    EXPECT_EQ(test_files::read_text(dir_.path() / "app" / "disc.cfg"), dir_.str("games/game.iso") + "\n");
    const std::string toml = test_files::read_text(dir_.path() / "app" / "settings.toml");
    EXPECT_NE(toml.find("[bios]\npath = \"" + r.bios_cfg.substr(0, r.bios_cfg.size() - (r.bios_cfg.empty() ? 0 : 1)) +
                        "\"\n"),
              std::string::npos)
        << toml;
  }
}

// A game of three discs kept outside the program's folder: the window's
// slots are the set disc.cfg remembers, not the files the game's list names
// beside the program; Play with Disc 2 keeps the set with the disc played in
// its slot, which the run's roster holds too; the next start's window shows
// all three again.
TEST_F(LauncherWindowRun, TheLocatedDiscSetIsTheWindowsSlotsAcrossAStart) {
  const fs::path away = dir_.path() / "away";
  for (const char* name : {"d1.iso", "d2.iso", "d3.iso", "Skarvel (Disc 2).iso"})
    write(away / name, std::string(2048, 'd'));
  const std::string d1 = (away / "d1.iso").string(), d2 = (away / "d2.iso").string(),
                    d3 = (away / "d3.iso").string(), mine = (away / "Skarvel (Disc 2).iso").string();
  write(dir_.path() / "app" / "disc.cfg", d1 + "\n" + d2 + "\n" + d3 + "\n");
  GameConfig game;
  game.name = "Skarvel";
  game.config_path = dir_.path() / "app" / "game.toml";
  game.discs = {"skarvel1.iso", "skarvel2.iso", "skarvel3.iso"};
  std::vector<std::string> slots;
  const auto take_slots = [&slots] {
    slots.clear();
    for (int i = 0; i < g_window.config->disc_count; ++i) slots.push_back(g_window.config->discs[i].path);
  };
  session_locate_discs(&game, argv0_.c_str());
  g_script = [&](RiravuLauncherCSettings* b, char* out) {
    take_slots();
    b->selected_disc = 2;
    std::snprintf(out, 1024, "%s", mine.c_str());
    return 0;
  };
  const HostLauncherOutcome played = run(&game);
  EXPECT_FALSE(played.exit);
  EXPECT_EQ(slots, (std::vector<std::string>{d1, d2, d3}));
  EXPECT_EQ(test_files::read_text(dir_.path() / "app" / "disc.cfg"), d1 + "\n" + mine + "\n" + d3 + "\n");
  EXPECT_EQ(g_session_paths.roster, (std::vector<std::string>{d1, mine, d3}));
  EXPECT_EQ(g_session_paths.selected_disc, 2);
  EXPECT_EQ(g_session_paths.disc_path, fs::path(mine));

  // The next start, closed at once: the window shows the set as played.
  session_settings_reset();
  g_session_paths.settings_path = dir_.path() / "app" / "settings.toml";
  session_locate_discs(&game, argv0_.c_str());
  g_script = [&](RiravuLauncherCSettings*, char*) {
    take_slots();
    return 1;
  };
  EXPECT_TRUE(run(&game).exit);
  EXPECT_EQ(slots, (std::vector<std::string>{d1, mine, d3}));
  EXPECT_EQ(test_files::read_text(dir_.path() / "app" / "disc.cfg"), d1 + "\n" + mine + "\n" + d3 + "\n");
}

// Play with a disc or a BIOS that no longer opens (a drive taken out since
// the window read it) brings the window back with the reason, said once; the
// disc then picked there plays. Both gone: the window comes back once, with
// both reasons.
TEST_F(LauncherWindowRun, PlayWithADiscOrBiosGoneOpensTheWindowAgainWithTheReason) {
  write(dir_.path() / "games" / "game.iso", std::string(2048, 'g'));
  write(dir_.path() / "bios" / "SCPH1001.BIN", std::string(16, 'b'));
  const std::string gone_disc = dir_.str("drive/games/game.cue");
  const std::string gone_bios = dir_.str("drive/SCPH1001.BIN");
  const struct Row {
    const char* name;
    std::string disc, bios;         // what the first Play takes
    std::vector<std::string> said;  // the boxes, each one's start
  } rows[] = {
      {"the disc's folder gone", gone_disc, "", {"Disc Image Not Found: "}},
      {"the BIOS gone", dir_.str("games/game.iso"), gone_bios, {"BIOS Not Found: "}},
      {"the disc and the BIOS gone", gone_disc, gone_bios, {"Disc Image Not Found: ", "BIOS Not Found: "}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_settings_reset();
    g_session_paths.settings_path = dir_.path() / "app" / "settings.toml";
    g_window = WindowCall{};
    keep_boxes();
    std::vector<std::string> media;  // the disc each window opened with
    g_script = [&](RiravuLauncherCSettings* b, char* out) {
      media.push_back(g_window.initial_media);
      if (g_window.calls > 3) return 1;  // never for ever
      const bool first = g_window.calls == 1;
      std::snprintf(b->bios_path, sizeof b->bios_path, "%s", (first ? r.bios : dir_.str("bios/SCPH1001.BIN")).c_str());
      std::snprintf(out, 1024, "%s", (first ? r.disc : dir_.str("games/game.iso")).c_str());
      return 0;
    };
    const HostLauncherOutcome o = run();
    EXPECT_FALSE(o.exit);
    EXPECT_TRUE(o.played);
    ASSERT_EQ(g_window.calls, 2);
    EXPECT_EQ(media[1], r.disc) << "the window opens again on the disc Play took";
    ASSERT_EQ(boxes().size(), r.said.size());
    for (size_t i = 0; i < r.said.size(); ++i) {
      EXPECT_EQ(boxes()[i].rfind(r.said[i], 0), 0u) << boxes()[i];
      EXPECT_NE(boxes()[i].find(r.said[i][0] == 'D' ? r.disc : r.bios), std::string::npos) << boxes()[i];
    }
    EXPECT_NE(out_.find("trelvan: back to the launcher"), std::string::npos) << out_;
    EXPECT_EQ(g_session_paths.disc_path, dir_.path() / "games" / "game.iso");
    EXPECT_EQ(g_session_paths.bios_path, dir_.path() / "bios" / "SCPH1001.BIN");
  }
}

// "--launcher --disc <x>": the window opens with that disc chosen, or says
// why not and shows the remembered one; the remembered disc in settings.toml
// changes only when the player plays another.
TEST_F(LauncherWindowRun, TheDiscGivenBesideTheLauncherIsChosenAndTheRememberedOneKept) {
  const fs::path remembered = dir_.path() / "games" / "remembered.iso";
  const fs::path given = dir_.path() / "games" / "given.iso";
  const fs::path other = dir_.path() / "games" / "other.iso";
  for (const fs::path& p : {remembered, given, other}) write(p, std::string(2048, 'g'));
  fs::create_directories(dir_.path() / "games" / "folder.iso");
  // A file whose whole path is `bytes` long: the window holds 511 at most.
  const auto path_of_length = [this](size_t bytes) {
    fs::path p = dir_.path() / "long";
    while (p.string().size() + 1 + 4 < bytes) {
      const size_t room = bytes - p.string().size() - 1 - 4;
      p /= std::string(std::min<size_t>(room, 200), 'd');
    }
    p += ".iso";
    write(p, std::string(2048, 'l'));
    return p.string();
  };
  const std::string longest = path_of_length(511), too_long = path_of_length(512);
  ASSERT_EQ(longest.size(), 511u);
  ASSERT_EQ(too_long.size(), 512u);
  enum Ending { kClose = 1, kPlay = 0 };
  struct Row {
    const char* name;
    std::string disc_arg;  // "" no --disc
    std::string settings;  // settings.toml before the start
    Ending ending;
    std::string picked;  // the disc the player picks in the window ("" none)
    std::string window_media, note;
    std::string disc_after;  // [disc] path in settings.toml afterwards
  };
  const std::string on_file = "[disc]\npath = \"" + remembered.string() + "\"\n";
  const Row rows[] = {
      {"no --disc, closed", "", on_file, kClose, "", remembered.string(), "", remembered.string()},
      {"--disc, closed", given.string(), on_file, kClose, "", given.string(), "", remembered.string()},
      {"--disc, another picked, closed", given.string(), on_file, kClose, other.string(), given.string(), "",
       remembered.string()},
      {"--disc, played", given.string(), on_file, kPlay, "", given.string(), "", given.string()},
      {"--disc, another picked and played", given.string(), on_file, kPlay, other.string(), given.string(), "",
       other.string()},
      {"--disc of the longest path the window holds", longest, on_file, kClose, "", longest, "", remembered.string()},
      {"--disc names a missing file", dir_.str("games/missing.iso"), on_file, kClose, "", remembered.string(),
       "The disc given with --disc was not opened; the remembered disc is shown: \"" +
           dir_.str("games/missing.iso") + "\": No such file or directory",
       remembered.string()},
      {"--disc names a folder", dir_.str("games/folder.iso"), on_file, kClose, "", remembered.string(), "folder",
       remembered.string()},
      {"--disc past the window's path limit", too_long, on_file, kClose, "", remembered.string(),
       "is too long for the launcher (512 bytes, at most 511)", remembered.string()},
      {"--disc, nothing remembered, closed", given.string(), "", kClose, "", given.string(), "", ""},
      {"--disc names a missing file, nothing remembered", dir_.str("games/missing.iso"), "", kClose, "", "",
       "The disc given with --disc was not opened: \"" + dir_.str("games/missing.iso") + "\"", ""},
      // A set-up quit half-way: the disc picked is kept where none is
      // remembered that opens, as the BIOS picked is.
      {"nothing remembered, another picked, closed", "", "", kClose, other.string(), "", "", other.string()},
      {"the remembered disc gone, another picked, closed", "",
       "[disc]\npath = \"" + dir_.str("games/gone.iso") + "\"\n", kClose, other.string(), "", "", other.string()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_settings_reset();
    fs::remove(dir_.path() / "app" / "disc.cfg");
    const fs::path settings = dir_.path() / "app" / "settings.toml";
    write(settings, r.settings);
    player_file_take_notes();
    HostCommandLine cli;
    cli.disc_path = r.disc_arg.empty() ? nullptr : r.disc_arg.c_str();
    testing::internal::CaptureStderr();
    session_apply_settings_file(settings, nullptr, cli, argv0_.c_str());
    std::string shown;
    g_script = [&](RiravuLauncherCSettings*, char* out) {
      shown = player_file_take_notes();  // what the window's "Not read" notice says
      // The window hands back the disc on show when the player picked none;
      // closed, only a disc the player picked.
      if (r.ending == kPlay)
        std::snprintf(out, 1024, "%s", r.picked.empty() ? g_window.initial_media.c_str() : r.picked.c_str());
      else if (!r.picked.empty() && r.picked != g_window.initial_media)
        std::snprintf(out, 1024, "%s", r.picked.c_str());
      return int(r.ending);
    };
    const HostLauncherOutcome o = run(nullptr, nullptr, cli);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_window.initial_media, r.window_media);
    if (r.note.empty()) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_NE(shown.find(r.note), std::string::npos) << shown;
    }
    EXPECT_EQ(o.exit, r.ending == kClose);
    EXPECT_EQ(o.played, r.ending == kPlay) << "a played disc replaces --disc for the session";
    const UserSettings after = load_user_settings(settings);
    EXPECT_EQ(after.disc_path.value.string(), r.disc_after);
    EXPECT_EQ(fs::exists(dir_.path() / "app" / "disc.cfg"), r.ending == kPlay);
    if (r.ending == kPlay) {
      EXPECT_EQ(g_session_paths.disc_path.string(), r.disc_after);
    }
  }
}

// Every control of the Settings view the host takes back: chosen in the
// window and closed, it reaches the run and settings.toml, and the window a
// fresh start opens shows it.
TEST_F(LauncherWindowRun, EveryReturnedFieldReachesTheRunAndReopensAsChosen) {
  using Field = std::function<s32&(RiravuLauncherCSettings&)>;
  struct Row {
    const char* name;
    Field field;
    s32 chosen;
    std::function<bool()> in_run;
  };
#define FIELD(f) [](RiravuLauncherCSettings& b) -> s32& { return b.f; }
  const SessionSettings& s = g_session_settings;
  const HostStartupSettings& fs = g_startup_settings;
  const SessionPaths& sp = g_session_paths;
  const Row rows[] = {
      {"fullscreen borderless", FIELD(fullscreen), 1, [&] { return s.fullscreen == 1; }},
      {"fullscreen exclusive", FIELD(fullscreen), 2, [&] { return s.fullscreen == 2; }},
      {"vsync off", FIELD(vsync), 2, [&] { return fs.vsync == 0; }},
      {"vsync adaptive", FIELD(vsync), 3, [&] { return fs.vsync == -1; }},
      {"antialiasing off", FIELD(antialiasing), 0, [&] { return fs.antialiasing == 0; }},
      {"volume 50", FIELD(volume), 50, [] { return host_volume_get() == 50; }},
      {"volume 0", FIELD(volume), 0, [] { return host_volume_get() == 0; }},
      {"texture filtering bilinear", FIELD(texture_filter), 1, [&] { return s.texture_filter == 1; }},
      {"fmv filter sharp", FIELD(fmv_filter), 3, [&] { return fs.fmv_filter == 2; }},
      {"fmv filter bicubic", FIELD(fmv_filter), 4, [&] { return fs.fmv_filter == 3; }},
      {"perspective textures", FIELD(perspective_texturing), 1, [&] { return s.perspective_texturing; }},
      {"geometry correction", FIELD(geometry_correction), 1, [&] { return s.geometry_correction; }},
      {"screen model", FIELD(screen_kind), 2, [&] { return s.crt_filter == 2; }},
      {"scanlines", FIELD(scanlines), 1, [&] { return s.scanlines; }},
      {"scanline strength", FIELD(scanline_strength), 80, [&] { return s.scanline_strength == 0.8; }},
      {"rewind", FIELD(rewind_enabled), 1, [&] { return s.rewind; }},
      {"rewind depth", FIELD(rewind_depth), 100, [&] { return s.rewind_depth == 100; }},
      {"sample rate 32040", FIELD(audio_freq), 32040, [&] { return s.audio_frequency == 32040; }},
      {"high-quality SPU", FIELD(spu_hq), 1, [&] { return s.spu_hq; }},
      {"card 1 off", FIELD(memcard_enabled[0]), 0, [&] { return !sp.card1_enabled; }},
      {"card 2 off", FIELD(memcard_enabled[1]), 0, [&] { return !sp.card2_enabled; }},
      {"software renderer", FIELD(renderer_index), 0, [&] { return s.renderer == 0; }},
      {"internal resolution 1080p", FIELD(internal_resolution), 1080, [&] { return s.internal_resolution == 1080; }},
      {"aspect 16:9", FIELD(display_aspect), 1, [&] { return s.aspect_w == 16 && s.aspect_h == 9; }},
      {"player 1 deadzone", FIELD(deadzone[0]), 20, [&] { return s.pad_deadzone[0] == 6553; }},
      {"player 2 none", FIELD(source[1]), 0, [&] { return s.player_device[1] == "none"; }},
      {"skip launcher", FIELD(skip_launcher), 1, [&] { return s.skip_launcher; }},
      {"multitap analog off", FIELD(multitap_analog), 0, [&] { return !s.multitap_analog; }},
      {"window width", FIELD(window_width), 1920, [&] { return s.window_width == 1920; }},
      {"rewind pad", FIELD(assist_pads[0]), 1001, [&] { return g_startup_settings.pad_hotkey_rewind == 1001; }},
  };
#undef FIELD
  const fs::path settings = dir_.path() / "app" / "settings.toml";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_settings_reset();
    host_volume_set(100);
    fs::remove(settings);
    fs::remove(dir_.path() / "app" / "skarvel_prefs.ini");
    session_apply_settings_file(settings, nullptr, HostCommandLine{}, argv0_.c_str());
    g_script = [&r](RiravuLauncherCSettings* b, char*) {
      r.field(*b) = r.chosen;
      return 1;
    };
    ASSERT_TRUE(run().exit);
    EXPECT_TRUE(r.in_run());
    // A fresh start reads the files, and the window opens at the choice.
    session_settings_reset();
    host_volume_set(100);
    session_apply_settings_file(settings, nullptr, HostCommandLine{}, argv0_.c_str());
    g_script = [](RiravuLauncherCSettings*, char*) { return 1; };
    ASSERT_TRUE(run().exit);
    EXPECT_EQ(r.field(g_window.block_in), r.chosen) << test_files::read_text(settings);
  }
  // What the window opens with is what is in force: antialiasing on shows On
  // (its row is a plain switch here) and the FMV filter row is live.
  session_settings_reset();
  fs::remove(settings);
  g_script = [](RiravuLauncherCSettings*, char*) { return 1; };
  ASSERT_TRUE(run().exit);
  EXPECT_EQ(g_window.block_in.antialiasing, 1);
  EXPECT_EQ(g_window.config->offer_antialiasing, kLauncherAntialiasingSwitch);
}

// Every switch of the command line and the environment that stands for a
// setting ("--memcard-dir", "--bios", "--direct-track", PSX_VSYNC,
// PSX_LOW_LATENCY_INPUT, PSX_GTE_FOV_SCALE, PSX_FRAME_INTERPOLATION(_FPS))
// holds for the run it was given to: the window shows it in force, and
// closing leaves settings.toml and bios.cfg byte for byte as they were;
// playing or a choice made in the window writes only the player's own
// choices, keeping the file's comments, byte-order mark and CRLF ends.
TEST_F(LauncherWindowRun, TheCommandLineAndEnvironmentHoldForTheirRunOnly) {
  const fs::path app = dir_.path() / "app";
  write(app / "bios" / "mine.bin", std::string(16, 'b'));
  write(dir_.path() / "run.bin", std::string(16, 'r'));
  write(dir_.path() / "games" / "game.iso", std::string(2048, 'g'));
  const std::string on_file =
      "# my own note, kept\n[video]\nlow_latency_input = true\nvsync = 'on'  # as I like it\n"
      "[bios]\npath = \"bios/mine.bin\"\n"
      "[memcard]\ndir = \"mycards\"\ncard1 = \"mycards/one.mcd\"\ncard2 = \"mycards/two.mcd\"\n"
      "[lumetto_timing]\nmode = \"easy\"\nextra_early = 60\n"
      "[controller]\np1_deadzone = 5000\np2_deadzone = 3277\n";
  const std::string run_bios = dir_.str("run.bin");
  enum Ending { kClose = 1, kPlay = 0 };
  struct Row {
    const char* name;
    Ending ending;
    s32 vsync_chosen;  // 0: as the window opened
    std::string vsync_after;
    bool bom_crlf = false;  // the file saved by an editor with a byte-order mark and CRLF ends
  };
  const Row rows[] = {
      {"closed", kClose, 0, "on"},
      {"played", kPlay, 0, "on"},
      {"vsync chosen over the environment's", kClose, 3, "adaptive"},
      {"closed, a byte-order mark and CRLF", kClose, 0, "on", true},
      {"vsync chosen, a byte-order mark and CRLF", kClose, 3, "adaptive", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_settings_reset();
    std::string text = on_file;
    if (r.bom_crlf) {
      text.clear();
      for (const char c : on_file) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = "\xEF\xBB\xBF" + text;
    }
    write(app / "settings.toml", text);
    write(app / "bios.cfg", "bios/mine.bin\n");
    HostCommandLine cli;
    cli.memcard_dir = "clicards";
    cli.bios_path = run_bios.c_str();
    cli.bios_chosen = true;
    cli.direct_track = true;
    cli.renderer = HOST_RENDERER_SOFTWARE;
    test_support::ScopedEnv ir("PSX_INTERNAL_RESOLUTION", "720p");
    test_support::ScopedEnv vsync("PSX_VSYNC", "0");
    test_support::ScopedEnv latency("PSX_LOW_LATENCY_INPUT", "0");
    test_support::ScopedEnv fov("PSX_GTE_FOV_SCALE", "2");
    test_support::ScopedEnv interpolation("PSX_FRAME_INTERPOLATION", "1");
    test_support::ScopedEnv rate("PSX_FRAME_INTERPOLATION_FPS", "120");
    session_apply_settings_file(app / "settings.toml", nullptr, cli, argv0_.c_str());
    session_apply_env_overrides();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host_apply_memcard_dir_option(cli, argv0_.c_str(), true));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    g_script = [&](RiravuLauncherCSettings* b, char* out) {
      if (r.vsync_chosen) b->vsync = r.vsync_chosen;
      if (r.ending == kPlay) std::snprintf(out, 1024, "%s", dir_.str("games/game.iso").c_str());
      return int(r.ending);
    };
    run(nullptr, nullptr, cli);
    // The window showed the run's own, and says which rows a switch holds over.
    EXPECT_EQ(g_window.block_in.vsync, 2);
    EXPECT_EQ(g_window.renderer_note,
              "This run uses the software renderer (--renderer); the choice here is kept for the runs after it.");
    EXPECT_EQ(g_window.note, std::string(kLauncherIrHint) +
                                 " This run uses PSX_INTERNAL_RESOLUTION=720p; the choice here is kept for the runs "
                                 "after it.");
    EXPECT_STREQ(g_window.block_in.bios_path, run_bios.c_str());
    EXPECT_STREQ(g_window.block_in.memcard_path[0], "");
    const UserSettings after = load_user_settings(app / "settings.toml");
    EXPECT_TRUE(after.low_latency_input.value);
    EXPECT_EQ(after.vsync.value, r.vsync_after == "on" ? 1 : -1);
    EXPECT_EQ(after.bios_path.value, "bios/mine.bin");
    EXPECT_EQ(after.memcard_dir.value, "mycards");
    EXPECT_EQ(after.card1.value, "mycards/one.mcd");
    EXPECT_EQ(after.card2.value, "mycards/two.mcd");
    // A hand-set timing table is kept as written, and no key is added to it.
    EXPECT_EQ(after.timing_mode.value, "easy");
    EXPECT_EQ(after.extra_early.value, 60);
    EXPECT_FALSE(after.extra_late.has);
    EXPECT_EQ(test_files::read_text(app / "bios.cfg"), "bios/mine.bin\n");
    // Neither the run's switches nor their defaults become the player's.
    EXPECT_FALSE(after.fov_scale.has);
    EXPECT_FALSE(after.frame_interpolation.has);
    EXPECT_FALSE(after.frame_interpolation_fps.has);
    EXPECT_FALSE(after.fast_boot.has && after.fast_boot.value);
    // Hand-set deadzones the window did not touch are written back as read,
    // not through its whole percents (4915, 3276).
    EXPECT_EQ(after.deadzone[0], 5000);
    EXPECT_EQ(after.deadzone[1], 3277);
    const std::string now = test_files::read_text(app / "settings.toml");
    if (r.ending == kClose && !r.vsync_chosen) {
      EXPECT_EQ(now, text) << "nothing changed: the file is as it was, byte for byte";
    } else {
      // Written, with the player's lines where they were.
      EXPECT_EQ(now.rfind(r.bom_crlf ? "\xEF\xBB\xBF# my own note, kept\r\n[video]\r\n" : "# my own note, kept\n[video]\n", 0),
                0u) << now;
      EXPECT_NE(now.find(r.vsync_chosen ? "vsync" : "vsync = 'on'  # as I like it"), std::string::npos) << now;
      EXPECT_NE(now.find("[lumetto_timing]"), std::string::npos) << now;
      if (r.bom_crlf) {
        for (size_t at = now.find('\n'); at != std::string::npos; at = now.find('\n', at + 1))
          EXPECT_EQ(now[at - 1], '\r') << "a bare line feed at " << at << ":\n" << now;
      }
    }
    // The run itself keeps what it was given.
    EXPECT_EQ(g_session_paths.memcard_dir, app / "clicards");
    EXPECT_EQ(g_session_paths.bios_path, fs::path(run_bios));
    EXPECT_EQ(g_startup_settings.low_latency_input, 0);
    EXPECT_DOUBLE_EQ(g_session_settings.fov_scale, 2.0);
    EXPECT_TRUE(g_session_settings.fast_boot);
    EXPECT_EQ(g_startup_settings.frame_interpolation, 1);
    EXPECT_EQ(g_startup_settings.frame_interpolation_rate, 120);
  }
}

// The window looks at the cards the run will use, however settings.toml
// chose them: no card path is the card folder's own card (a relative folder
// beside the program), a relative card path is beside the program too. A
// card the game would leave out says why; a card folder on a medium that is
// gone is said, one start-up would make is not.
TEST_F(LauncherWindowRun, TheWindowLooksAtTheCardsTheRunWillUse) {
  const fs::path app = dir_.path() / "app";
  // A card with saves in directory frames 1, 2 and 4 (three blocks used).
  const auto card_with_three_saves = [&](const fs::path& at) {
    fs::create_directories(at.parent_path());
    ASSERT_EQ(zevidivo_memcard_format_file(at.c_str()), 0);
    std::string card = test_files::read_text(at);
    for (int frame : {1, 2, 4}) card[size_t(frame) * MEMCARD_SECTOR_BYTES] = char(0x51);
    write(at, card);
  };
  card_with_three_saves(app / "cards" / "card1.mcd");
  write(app / "cards" / "card2.mcd", "");
  card_with_three_saves(app / "mine" / "one.mcd");
  fs::create_directories(app / "empty");
  struct Row {
    const char* name;
    std::string memcard;  // settings.toml's [memcard] table
    u16 used[2];
    const char* problem[2];
    u8 absent[2];
    const char* option = nullptr;  // --memcard-dir
    bool read_only = false;        // the folder "ro" read-only while the window looks
    bool cards_in_ro = false;      // "ro" holds both cards, with saves, while the window looks
    int refusal = 0;               // what every save to either card meets
  };
  const std::string pulled = dir_.str("media/stick/skarvel/cards");
  const std::string unplugged = dir_.str("mnt/stick/cards");  // the mount point left as an empty folder
  fs::create_directories(dir_.path() / "mnt" / "stick");
  const Row rows[] = {
      {"the folder's own cards", "dir = \"cards\"\ncard1 = \"\"\ncard2 = \"\"\n", {0b1011, 0},
       {"", "the file is empty"}, {0, 0}},
      {"a relative card beside the program", "dir = \"cards\"\ncard1 = \"mine/one.mcd\"\n", {0b1011, 0},
       {"", "the file is empty"}, {0, 0}},
      {"a card folder on a medium gone", "dir = \"" + pulled + "\"\n", {0, 0},
       {"its folder is gone", "its folder is gone"}, {0, 0}},
      {"a card folder the game's start makes", "dir = \"fresh\"\n", {0, 0}, {"", ""}, {2, 2}},
      {"a folder with no cards yet", "dir = \"empty\"\n", {0, 0}, {"", ""}, {1, 1}},
      {"--memcard-dir under an empty mount point", "", {0, 0}, {"", ""}, {2, 2}, unplugged.c_str()},
      // A read-only medium: the card folder on it, and a folder to be made there.
      {"a card folder on a read-only medium", "dir = \"" + dir_.str("ro") + "\"\n", {0, 0},
       {"Permission denied", "Permission denied"}, {0, 0}, nullptr, true},
      {"a card folder to be made on a read-only medium", "dir = \"" + dir_.str("ro/cards") + "\"\n", {0, 0},
       {"Permission denied", "Permission denied"}, {0, 0}, nullptr, true},
      // Its saves load, and the window says none can be written.
      {"cards on a read-only medium", "dir = \"" + dir_.str("ro") + "\"\n", {0b1011, 0b1011},
       {"", ""}, {0, 0}, nullptr, true, true, EACCES},
  };
  fs::create_directories(dir_.path() / "ro");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_settings_reset();
    g_session_paths.settings_path = app / "settings.toml";
    write(app / "settings.toml", "[memcard]\n" + r.memcard);
    HostCommandLine cli;
    cli.memcard_dir = r.option;
    session_apply_settings_file(app / "settings.toml", nullptr, cli, argv0_.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(host_apply_memcard_dir_option(cli, argv0_.c_str(), true));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    auto model = std::make_unique<LauncherModel>();
    g_script = [&](RiravuLauncherCSettings* b, char*) {
      launcher_model_init(model.get(), b, g_window.config, nullptr);
      return 1;
    };
    if (r.cards_in_ro)
      for (const char* card : {"card1.mcd", "card2.mcd"}) card_with_three_saves(dir_.path() / "ro" / card);
    ASSERT_TRUE(test_support::run_in_folder(r.read_only, dir_.str("ro"), [&] { run(); }));
    for (int slot = 0; slot < 2; ++slot) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(model->memcard_inspected[slot], 1);
      EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), slot), r.used[slot]);
      EXPECT_STREQ(model->memcard_problem[slot], r.problem[slot]);
      EXPECT_EQ(model->memcard_absent[slot], r.absent[slot]);
      EXPECT_EQ(model->memcard_write_refusal[slot], r.refusal);
    }
    if (r.cards_in_ro)
      for (const char* card : {"card1.mcd", "card2.mcd"}) fs::remove(dir_.path() / "ro" / card);
    EXPECT_FALSE(fs::exists(dir_.path() / "media")) << "looking makes nothing";
    EXPECT_FALSE(fs::exists(app / "fresh")) << "looking makes nothing";
    EXPECT_TRUE(fs::is_empty(app / "empty")) << "looking makes nothing";
    EXPECT_TRUE(fs::is_empty(dir_.path() / "mnt" / "stick")) << "a start that never plays makes nothing";
    EXPECT_TRUE(fs::is_empty(dir_.path() / "ro")) << "looking makes nothing";
  }
}

// In a program folder whose path leaves no room in the window's 512-byte
// fields, an open and close keeps the BIOS and card paths whole, and the
// window says they are not shown.
TEST_F(LauncherWindowRun, PathsTooLongForTheWindowAreKeptWholeAndSaid) {
  fs::path app = dir_.path();
  while (app.string().size() < 600) app /= std::string(200, 'p');
  write(app / "bios" / "mine.bin", std::string(16, 'b'));
  write(app / "settings.toml",
        "[bios]\npath = \"bios/mine.bin\"\n[memcard]\ncard1 = \"cards/one.mcd\"\ncard2 = \"two.mcd\"\n");
  const std::string argv0 = (app / "skarvel").string();
  session_apply_settings_file(app / "settings.toml", nullptr, HostCommandLine{}, argv0.c_str());
  player_file_take_notes();
  std::string notes;
  g_script = [&](RiravuLauncherCSettings*, char*) {
    notes = player_file_take_notes();
    return 1;
  };
  PsxNetplayConfig net{};
  testing::internal::CaptureStdout();
  host_launcher_run(nullptr, HostCommandLine{}, &net, argv0.c_str(), [] {});
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(g_window.block_in.bios_path, "");
  EXPECT_STREQ(g_window.block_in.memcard_path[0], "");
  for (const char* what : {"The BIOS", "Memory card 1", "Memory card 2"})
    EXPECT_NE(notes.find(std::string(what) + " is not shown here and is kept as it is"), std::string::npos)
        << what << "\n" << notes;
  EXPECT_NE(notes.find("is too long for the launcher ("), std::string::npos) << notes;
  const UserSettings after = load_user_settings(app / "settings.toml");
  EXPECT_EQ(after.bios_path.value, "bios/mine.bin");
  EXPECT_EQ(after.card1.value, "cards/one.mcd");
  EXPECT_EQ(after.card2.value, "two.mcd");
}

// The CRC-32 of the 512 KiB image GameBuild's backend was built from
// (written with test_support::forged_image).
constexpr u32 kGameBuildBiosCrc = 0x5EB10001u;

// A backend in the registry for the life of the object: the program is then
// a game build, which can start a game, instead of the setup host.
class GameBuild {
 public:
  GameBuild() : before_(psx_bios_registry_count) {
    image_.rom_size = 0x80000;
    image_.rom_crc32 = kGameBuildBiosCrc;
    backend_.image = &image_;
    if (before_ < PSX_BIOS_REGISTRY_CAPACITY) psx_bios_registry[psx_bios_registry_count++] = &backend_;
  }
  ~GameBuild() {
    if (psx_bios_registry_count > before_) psx_bios_registry[before_] = nullptr;
    psx_bios_registry_count = before_;
  }
  bool ready() const { return psx_bios_registry_count == before_ + 1; }

 private:
  u32 before_;
  PsxBiosImage image_{};
  PsxBiosBackend backend_{};
};

// "Skip launcher on boot" goes into settings.toml, and the next start that
// reads that file boots without the window even when it is asked for, where
// a game can start; the setup host cannot start one, so it shows the window
// anyway and says why, once. So does a start whose disc or BIOS does not
// open, each reason said once, and no desktop dialog is opened for it.
TEST_F(LauncherWindowRun, SkipLauncherIsSavedAndTheNextStartHonoursItWhereAGameCanStart) {
  test_support::ScopedEnv force("PSX_FORCE_IMGUI_LAUNCHER", "1");
  launcher_test::ZenityStandIn zenity;
  zenity.answer("", 1);
  HostCommandLine cli;
  cli.launcher = true;
  const fs::path settings = dir_.path() / "app" / "settings.toml";
  constexpr const char* kSkipped =
      "trelvan: launcher skipped: settings.toml has [launcher] skip_launcher = true; set it to false to see the "
      "launcher again.\n";
  constexpr const char* kShown =
      "trelvan: launcher shown although settings.toml has [launcher] skip_launcher = true: this setup host cannot "
      "start a game, so the launcher is all there is to show.\n";
  constexpr const char* kNoDisc =
      "trelvan: launcher shown although settings.toml has [launcher] skip_launcher = true: the disc does not open.\n";
  constexpr const char* kNoBios =
      "trelvan: launcher shown although settings.toml has [launcher] skip_launcher = true: the BIOS does not open.\n";
  constexpr const char* kNeither =
      "trelvan: launcher shown although settings.toml has [launcher] skip_launcher = true: the disc and the BIOS do "
      "not open.\n";
  constexpr const char* kFine = "The launcher will no longer appear";
  const std::string gone_disc = dir_.str("drive/game.cue"), gone_bios = dir_.str("drive/SCPH1001.BIN");
  const struct Row {
    const char* name;
    bool game_build;
    int skip;
    bool shown;
    const char* said;  // the whole of standard output at the next start
    const char* note;  // starts the note the tick's confirmation shows
    std::string disc = "games/game.iso";      // disc.cfg's, beside the program
    std::string bios = "bios/SCPH1001.BIN";  // bios.cfg's
    std::vector<std::string> boxes = {};      // the boxes the start shows, each one's start
  } rows[] = {
      {"game build, ticked", true, 1, false, kSkipped, kFine},
      {"game build, not ticked", true, 0, true, "", kFine},
      {"setup host, ticked", false, 1, true, kShown, "This setup host cannot start a game"},
      {"setup host, not ticked", false, 0, true, "", "This setup host cannot start a game"},
      // A start whose disc or BIOS does not open shows the launcher all the
      // same, and why: the pick is made there, not in a dialog a pad cannot
      // leave.
      {"game build, ticked, the disc's drive gone", true, 1, true, kNoDisc, kFine, gone_disc, "bios/SCPH1001.BIN",
       {"Disc Image Not Found: The disc chosen before is no longer there"}},
      {"game build, ticked, the disc no image", true, 1, true, kNoDisc, kFine, "games", "bios/SCPH1001.BIN",
       {"Disc Image Not Found: "}},
      {"game build, ticked, the BIOS's drive gone", true, 1, true, kNoBios, kFine, "games/game.iso", gone_bios,
       {"BIOS Not Found: That BIOS file was not found:"}},
      {"game build, ticked, the BIOS a folder", true, 1, true, kNoBios, kFine, "games/game.iso", "games",
       {"BIOS Not Usable: \""}},
      {"game build, ticked, the BIOS not this build's", true, 1, true, kNoBios, kFine, "games/game.iso",
       "bios/other.bin", {"BIOS Mismatch: That BIOS (16 bytes) is not an image this build was compiled from."}},
      {"game build, ticked, no BIOS chosen", true, 1, true, kNoBios, kFine, "games/game.iso", "",
       {"No BIOS Selected: No PlayStation BIOS has been chosen yet."}},
      {"game build, ticked, the disc and the BIOS gone", true, 1, true, kNeither, kFine, gone_disc, gone_bios,
       {"Disc Image Not Found: The disc chosen before is no longer there", "BIOS Not Found: "}},
  };
  write(dir_.path() / "app" / "games" / "game.iso", std::string(2048, 'g'));
  const std::vector<u8> image = test_support::forged_image(kGameBuildBiosCrc);
  write(dir_.path() / "app" / "bios" / "SCPH1001.BIN", std::string(image.begin(), image.end()));
  write(dir_.path() / "app" / "bios" / "other.bin", std::string(16, 'o'));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write(dir_.path() / "app" / "disc.cfg", r.disc + "\n");
    write(dir_.path() / "app" / "bios.cfg", r.bios.empty() ? "" : r.bios + "\n");
    std::optional<GameBuild> game_build;
    if (r.game_build) {
      game_build.emplace();
      ASSERT_TRUE(game_build->ready());
    }
    session_settings_reset();
    session_apply_settings_file(settings, nullptr, cli, argv0_.c_str());
    const int skip = r.skip;
    g_script = [skip](RiravuLauncherCSettings* b, char*) {
      b->skip_launcher = skip;
      return 1;
    };
    ASSERT_TRUE(run().exit);
    EXPECT_EQ(g_window.skip_note.rfind(r.note, 0), 0u) << g_window.skip_note;
    EXPECT_NE(("\n" + settings_as_python_sees_them()).find(std::string("\nlauncher.skip_launcher=") +
                                                          (skip ? "True" : "False") + "\n"),
              std::string::npos);
    // The next start.
    session_settings_reset();
    session_apply_settings_file(settings, nullptr, cli, argv0_.c_str());
    keep_boxes();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_launcher_requested(cli, nullptr, argv0_.c_str()), r.shown);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.said);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(boxes().size(), r.boxes.size());
    for (size_t i = 0; i < r.boxes.size(); ++i) EXPECT_EQ(boxes()[i].rfind(r.boxes[i], 0), 0u) << boxes()[i];
    // The window shows the box as it was stored.
    g_script = [](RiravuLauncherCSettings*, char*) { return 1; };
    ASSERT_TRUE(run().exit);
    EXPECT_EQ(g_window.block_in.skip_launcher, skip);
    EXPECT_EQ(zenity.calls(), std::vector<launcher_test::ZenityStandIn::Argv>{}) << "no desktop dialog";
  }
}

// One tick of "Skip launcher on boot" and a close rewrite only that line of
// a settings.toml the player wrote by hand; one the change cannot be made in
// line by line is kept beside it, and the box says where, before it is
// written whole.
TEST_F(LauncherWindowRun, TheSkipTickKeepsEveryLineThePlayerWrote) {
  const fs::path settings = dir_.path() / "app" / "settings.toml";
  const fs::path kept = dir_.path() / "app" / "settings.toml.kept";
  const std::string own = test_support::kPlayersSettingsFile;
  const struct Row {
    const char* name;
    std::string before;
    std::string after;  // empty: written whole, the player's file kept
  } rows[] = {
      {"the player's own lines", own,
       own.substr(0, own.find("skip_launcher")) + "skip_launcher = true   # keep me" +
           own.substr(own.find("   # keep me") + std::string("   # keep me").size())},
      {"a table written inline", "launcher = { skip_launcher = false }  # mine\n", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(kept);
    write(settings, r.before);
    session_settings_reset();
    session_apply_settings_file(settings, nullptr, HostCommandLine{}, argv0_.c_str());
    keep_boxes();
    g_script = [](RiravuLauncherCSettings* b, char*) {
      b->skip_launcher = 1;
      return 1;
    };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run().exit);
    testing::internal::GetCapturedStderr();
    const fs::path read = dir_.path() / "toml.out";
    ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                       "import sys, tomllib\n"
                                       "print(tomllib.load(open(sys.argv[1], 'rb'))['launcher']['skip_launcher'])\n",
                                       settings.string()},
                                      read),
              0);
    EXPECT_EQ(test_files::read_text(read), "True\n");
    if (!r.after.empty()) {
      // Every line the player wrote is there, byte for byte and in its
      // order, among the settings the launcher writes.
      const std::string text = "\n" + test_files::read_text(settings);
      size_t at = 0;
      for (size_t from = 0; from < r.after.size();) {
        const size_t end = r.after.find('\n', from) + 1;
        const std::string line = r.after.substr(from, end - from);
        const size_t found = text.find("\n" + line, at);
        ASSERT_NE(found, std::string::npos) << line << " in" << text;
        at = found + line.size();
        from = end;
      }
      EXPECT_EQ(text.rfind("\n" + own.substr(0, own.find("video.scanlines")), 0), 0u);  // the first line first
      EXPECT_FALSE(fs::exists(kept));
      EXPECT_EQ(boxes(), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(test_files::read_text(kept), r.before);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Settings file kept: " +
                                                psx_sdl_box_fit((settings.string() +
                                                                 " could not take this change line by line, so it "
                                                                 "was written anew with the settings alone; the "
                                                                 "file as you wrote it was kept as " +
                                                                 kept.string() + ".")
                                                                    .c_str())});
  }
}

// The host shortcuts' keys: config.ini's KeyMap is their one record. The
// window receives each action's key from it, and what comes back is written
// there (where it changed) and read by the host's keymap at once.
TEST_F(LauncherWindowRun, ShortcutKeysCarriedBothWays) {
  write(dir_.path() / "app" / "config.ini", "[KeyMap]\nSaveStateMenu = F2\nTurboToggle = Ctrl+F9\n");
  g_script = [](RiravuLauncherCSettings* b, char*) {
    b->assist_keys[0] = SDL_SCANCODE_F5;  // Rewind rebound
    b->assist_keys[2] = 0;                // Fast-forward unbound
    return 1;
  };
  ASSERT_TRUE(run().exit);
  struct Row {
    const char* shortcut;
    u32 action;
    s32 in, out;         // the key handed to the window, the scancode held afterwards
    const char* line;    // in config.ini afterwards
  } rows[] = {
      {"Rewind", kKeyRewind, SDL_SCANCODE_F8, SDL_SCANCODE_F5, "Rewind = F5"},
      {"Save states", kKeySaveStateMenu, SDL_SCANCODE_F2, SDL_SCANCODE_F2, "SaveStateMenu = F2"},
      {"Fast-forward", kKeyTurbo, SDL_SCANCODE_TAB, 0, "Turbo = None"},
      // Unchanged: written by no one, so its modifier stays.
      {"Fast-forward toggle", kKeyTurboToggle, SDL_SCANCODE_F9 | kLauncherKeyCtrl, SDL_SCANCODE_F9,
       "TurboToggle = Ctrl+F9"},
  };
  const std::string ini = test_files::read_text(dir_.path() / "app" / "config.ini");
  for (int i = 0; i < 4; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.shortcut);
    EXPECT_STREQ(kPsxHostShortcutLabels[i], r.shortcut);
    EXPECT_EQ(g_window.block_in.assist_keys[i], r.in);
    EXPECT_EQ(host_keymap_scancode(r.action), r.out);
    EXPECT_NE(ini.find(std::string(r.line) + "\n"), std::string::npos) << ini;
  }
  EXPECT_EQ(host_keymap_match(kKeyRewind, SDLK_F5, 0), 1);
  EXPECT_EQ(host_keymap_match(kKeyTurbo, SDLK_TAB, 0), 0);
  host_keymap_load(nullptr);
}

// A shortcut key captured with a modifier, on the shortcut page or in
// Settings > Hotkeys, is Ctrl+F5 on both pages after a restart: the window
// is handed it whole, and the host's keymap answers to it. So is the comma
// key, alone or with a modifier.
TEST_F(LauncherWindowRun, ACapturedShortcutWithAModifierShowsWholeOnBothPagesAfterARestart) {
  constexpr int kSaveStateMenuHotkey = 15, kSaveStatesShortcut = 1;
  ASSERT_STREQ(kHotkeyKey[kSaveStateMenuHotkey], "SaveStateMenu");
  ASSERT_STREQ(kPsxHostShortcutKeymapKeys[kSaveStatesShortcut], "SaveStateMenu");
  struct Labels {
    std::string hotkey_list, shortcut_page;
  };
  // The window's model over the block and configuration it is handed, as
  // the real window makes it; `act` captures, then what both pages show.
  auto window = [](RiravuLauncherCSettings* b, const std::function<void(LauncherModel*)>& act, Labels* shown) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), b, g_window.config, nullptr);
    launcher_binds_load(m.get(), g_window.config->config_path, g_window.config->keybinds_path);
    if (act) act(m.get());
    shown->hotkey_list = m->hotkey_label[kSaveStateMenuHotkey];
    char label[kLauncherLabelMax];
    launcher_shortcut_key_label(m->settings.assist_keys[kSaveStatesShortcut], label, sizeof label);
    shown->shortcut_page = label;
    launcher_model_commit(m.get(), b);
  };
  const struct Row {
    const char* where;
    std::function<void(LauncherModel*)> capture;
    const char* shown;  // on both pages, and in config.ini
    s32 key, scancode;
    u32 mods;
  } rows[] = {
      {"on the shortcut page",
       [](LauncherModel* m) {
         launcher_model_begin_assist_capture(m, kSaveStatesShortcut, 0);
         launcher_model_set_captured_key(m, launcher_shortcut_key(SDL_SCANCODE_F5, KMOD_LCTRL));
       },
       "Ctrl+F5", SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL},
      {"in Settings > Hotkeys",
       [](LauncherModel* m) { EXPECT_TRUE(launcher_binds_set_hotkey(m, kSaveStateMenuHotkey, SDLK_F5, KMOD_RCTRL)); }, "Ctrl+F5",
       SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL},
      // The comma key is a key, never the value's separator.
      {"a comma on the shortcut page",
       [](LauncherModel* m) {
         launcher_model_begin_assist_capture(m, kSaveStatesShortcut, 0);
         launcher_model_set_captured_key(m, launcher_shortcut_key(SDL_SCANCODE_COMMA, 0));
       },
       ",", SDLK_COMMA, SDL_SCANCODE_COMMA, 0},
      {"a comma with a modifier in Settings > Hotkeys",
       [](LauncherModel* m) { EXPECT_TRUE(launcher_binds_set_hotkey(m, kSaveStateMenuHotkey, SDLK_COMMA, KMOD_LSHIFT)); },
       "Shift+,", SDLK_COMMA, SDL_SCANCODE_COMMA, KMOD_LSHIFT},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.where);
    fs::remove(dir_.path() / "app" / "config.ini");
    host_keymap_load(nullptr);
    Labels captured, restarted;
    g_script = [&](RiravuLauncherCSettings* b, char*) {
      window(b, r.capture, &captured);
      return 1;
    };
    ASSERT_TRUE(run().exit);
    EXPECT_EQ(captured.hotkey_list, r.shown);
    EXPECT_EQ(captured.shortcut_page, r.shown);
    EXPECT_NE(test_files::read_text(dir_.path() / "app" / "config.ini").find("SaveStateMenu = " + std::string(r.shown) +
                                                                              "\n"),
              std::string::npos);
    // The restart: settings and keymap read again from the files.
    session_settings_reset();
    host_keymap_load(nullptr);
    g_script = [&](RiravuLauncherCSettings* b, char*) {
      window(b, nullptr, &restarted);
      return 1;
    };
    ASSERT_TRUE(run().exit);
    EXPECT_EQ(g_window.block_in.assist_keys[kSaveStatesShortcut], launcher_shortcut_key(r.scancode, r.mods));
    EXPECT_EQ(restarted.hotkey_list, r.shown);
    EXPECT_EQ(restarted.shortcut_page, r.shown);
    EXPECT_EQ(host_keymap_match(kKeySaveStateMenu, r.key, r.mods), 1);
    EXPECT_EQ(host_keymap_match(kKeySaveStateMenu, r.key, r.mods ? 0 : KMOD_LCTRL), 0);
  }
  host_keymap_load(nullptr);
}

TEST_F(LauncherWindowRun, RelaunchPassesTheInitialMediaWhenTheBufferIsEmpty) {
  write(dir_.path() / "games" / "game.iso", std::string(2048, 'g'));
  g_session_paths.disc_path = dir_.path() / "games" / "game.iso";
  // The relaunch fails: the window opens again on the wizard, saying why;
  // the player quits there.
  std::vector<std::string> media_seen;
  g_script = [&](RiravuLauncherCSettings* b, char*) {
    media_seen.push_back(g_window.initial_media);
    if (g_window.calls > 1) {
      EXPECT_EQ(g_window.setup_required, 1);
      EXPECT_EQ(g_window.generate_required, 1);
      EXPECT_EQ(g_window.action_note,
                "The built game could not be started: /p/out/Skarvel (No such file or directory).");
      return 1;
    }
    b->deadzone[0] = 50;
    return 3;
  };
  const HostLauncherOutcome o = run();
  EXPECT_TRUE(o.exit);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(g_window.calls, 2);
  EXPECT_EQ(media_seen, std::vector<std::string>(2, dir_.str("games/game.iso")));
  EXPECT_EQ(g_relaunches, 1);
  EXPECT_EQ(g_relaunch_path, dir_.str("games/game.iso"));
  EXPECT_GE(joins_, 1);
  EXPECT_NE(out_.find("trelvan: relaunch after generate/rebuild\n"), std::string::npos);
  EXPECT_NE(out_.find("trelvan: The built game could not be started: /p/out/Skarvel"), std::string::npos);
  EXPECT_EQ(g_session_settings.pad_deadzone[0], 16383) << "the block is taken before the relaunch";

  // A chosen path in the buffer wins, and the reopened window holds it.
  g_window = WindowCall{};
  media_seen.clear();
  g_script = [&](RiravuLauncherCSettings*, char* out) {
    media_seen.push_back(g_window.initial_media);
    if (g_window.calls > 1) return 1;
    std::snprintf(out, 1024, "%s", dir_.str("games/new.cue").c_str());
    return 3;
  };
  run();
  EXPECT_EQ(g_relaunch_path, dir_.str("games/new.cue"));
  EXPECT_EQ(media_seen, (std::vector<std::string>{dir_.str("games/game.iso"), dir_.str("games/new.cue")}));
}

TEST_F(LauncherWindowRun, AWindowThatCannotOpenBootsUnchangedAndSavesNothing) {
  g_script = [](RiravuLauncherCSettings* b, char*) {
    b->deadzone[0] = 50;
    b->renderer_index = 0;
    return 2;
  };
  const HostLauncherOutcome o = run();
  EXPECT_FALSE(o.exit);
  EXPECT_EQ(joins_, 0);
  EXPECT_EQ(g_session_settings.pad_deadzone[0], 3277);
  EXPECT_EQ(g_session_settings.renderer, 1);
  for (const char* f : {"settings.toml", "bios.cfg", "disc.cfg"}) EXPECT_FALSE(fs::exists(dir_.path() / "app" / f)) << f;
  // The launcher itself reports a window that cannot open the same way
  // (SDL, which start-up's checks brought up, is started afresh).
  SDL_Quit();
  test_support::ScopedEnv driver("SDL_VIDEODRIVER", "no-such-driver");
  test_support::ScopedEnv record("RIRAVU_NETPLAY_LAUNCH", nullptr);
  RiravuLauncherCSettings block{};
  RiravuLauncherCConfig config{};
  char out[16] = "";
  testing::internal::CaptureStderr();
  EXPECT_EQ(__real_riravu_launcher_run_window("t", &block, &config, "", "", out, sizeof out), 2);
  testing::internal::GetCapturedStderr();
}

TEST_F(LauncherWindowRun, TheRecordAndBlockCarryTheGameAndTheSettings) {
  g_session_settings.pad_deadzone[0] = 3277;
  g_startup_settings.pad_hotkey_rewind = 1001;
  g_session_settings.aspect_w = 21;
  g_session_settings.aspect_h = 9;
  g_session_settings.player_device[1] = "auto";
  run();
  ASSERT_EQ(g_window.calls, 1);
  EXPECT_EQ(g_window.title, "PSX - Launcher");
  EXPECT_EQ(g_window.config_title, "PSX");
  EXPECT_EQ(g_window.system_name, "PLAYSTATION");
  EXPECT_EQ(g_window.platform_id, "psx");
  EXPECT_EQ(g_window.media_noun, "Disc");
  EXPECT_EQ(g_window.note, kLauncherIrHint);
  EXPECT_TRUE(g_window.callbacks_set);
  EXPECT_FALSE(g_window.has_prepare_disc) << "no conversion script near the executable";
  EXPECT_FALSE(g_window.has_bios_prepare) << "no BIOS backend registered";
  EXPECT_EQ(g_window.assist_count, 4);
  EXPECT_EQ(g_window.renderer_labels, (std::vector<std::string>{"Software", "OpenGL (Recommended)"}));
  ASSERT_EQ(g_window.ir_labels.size(), 8u);
  EXPECT_EQ(g_window.ir_labels[2], "1080p - 5x (1080 lines)");
  const RiravuLauncherCSettings& b = g_window.block_in;
  EXPECT_EQ(b.deadzone[0], 10);
  EXPECT_EQ(b.source[0], 1);
  EXPECT_EQ(b.source[1], 2);
  EXPECT_STREQ(b.guid[1], "") << "any gamepad names none";
  EXPECT_EQ(b.assist_pads[0], 1001);
  EXPECT_EQ(b.display_aspect, 2);
  EXPECT_EQ(b.renderer_index, 1);
  EXPECT_STREQ(b.renderer, "opengl");
  EXPECT_EQ(b.fmv_filter, 1);
  EXPECT_EQ(b.vsync, 1);
  EXPECT_EQ(b.scanline_strength, 50);

  // A named game offering Vulkan, with the conversion script two folders up.
  write(dir_.path() / "tools" / "prepare_disc.py", "");
  GameConfig game;
  game.name = "Skarvel";
  game.runtime.offer_vulkan = 1;
  g_window = WindowCall{};
  run(&game);
  EXPECT_EQ(g_window.title, "Skarvel - Launcher");
  EXPECT_EQ(g_window.config_title, "Skarvel") << "the launcher names the game by its title";
  EXPECT_EQ(g_window.renderer_labels,
            (std::vector<std::string>{"Software", "OpenGL (Recommended)", "Vulkan"}));
  EXPECT_TRUE(g_window.has_prepare_disc);
}

// Inside a code generator project named by its variable, started from
// another folder: with the sources generated but no built game the window is
// handed the wizard with Generate & rebuild, and what the wizard remembers
// lands in the project, never in the working folder.
TEST_F(LauncherWindowRun, ACodeGeneratorProjectWithoutItsBuiltGame) {
  const fs::path project = dir_.path() / "project";
  write(project / "game.toml", "[game]\nname = \"Skarvel\"\n");
  write(project / "trelvan" / "trelvan_cli.py", "");
  write(project / "generated" / "SCUS_913.46_dispatch.c", "");
  write(project / "trelvan" / "generated" / "OpenBIOS_full.c", "");
  write(project / "trelvan" / "generated" / "OpenBIOS_dispatch.c", "void* OpenBIOS_psx_bios_backend;\n");
  fs::create_directories(project / "build-release");
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write(dir_.path() / "discs" / "game.cue", "cue");
  write(dir_.path() / "bios" / "scph.bin", "bios");
  const std::string disc = dir_.str("discs/game.cue");
  const std::string bios = fs::canonical(dir_.path() / "bios" / "scph.bin").string();
  const test_support::ScopedEnv root("SKARVEL_PROJECT_ROOT", project.c_str());
  const test_support::ScopedEnv forced("SKARVEL_FORCE_SETUP", nullptr);
  const test_support::ScopedEnv build("SKARVEL_BUILD_DIR", nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(elsewhere.c_str()), 0);

  g_script = [&](RiravuLauncherCSettings*, char*) {
    const RiravuLauncherCConfig* c = g_window.config;
    if (c->persist_setup) c->persist_setup(c->persist_user, disc.c_str(), bios.c_str());
    return 1;
  };
  run();
  EXPECT_EQ(g_window.setup_required, 1);
  EXPECT_EQ(g_window.generate_required, 1);
  EXPECT_EQ(g_window.offer_rebuild, 1);
  EXPECT_EQ(g_window.action_title, "Generate & rebuild\xE2\x80\xA6");
  EXPECT_EQ(test_files::read_text(project / "disc.cfg"), disc + "\n");
  EXPECT_EQ(test_files::read_text(project / "bios.cfg"), bios + "\n");
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is written in the working folder";

  // Built: the launcher opens without the wizard.
  write(project / "build-release" / "Skarvel", "");
  fs::permissions(project / "build-release" / "Skarvel", fs::perms::owner_all, fs::perm_options::add);
  g_window = WindowCall{};
  run();
  EXPECT_EQ(g_window.setup_required, 0);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  EXPECT_EQ(chdir(cwd), 0);
  codegen_host_reset_state();
}

TEST_F(LauncherWindowRun, MultitapAnalogGoesToTheSerialPortAndGameToml) {
  const fs::path game_toml = dir_.path() / "game.toml";
  const std::string path_text = game_toml.string();
  g_active_config_path = path_text.c_str();
  keep_boxes();
  const std::string unsaved = "The multitap analog choice could not be saved: " + path_text + ": Permission denied.";
  const std::string unsaved_at_close = "Not saved: " + psx_sdl_box_fit(unsaved.c_str());
  const std::string unsaved_at_play =
      "Not saved: " + psx_sdl_box_fit((unsaved + " This run uses it all the same.").c_str());
  struct Row {
    bool lock_digital;
    int block_value;
    int port;
    std::string file;
    bool read_only = false;  // game.toml's folder
    std::string before = "[controller]\n";
    std::vector<std::string> boxes = {};
    int result = 1;  // the window closed; 0: Play
  };
  const Row rows[] = {
      {false, 0, 0, "[controller]\nmultitap_analog = false\n"},
      // A missing key reads as on: the file already means it, so stays.
      {false, 1, 1, "[controller]\n"},
      {false, 1, 1, "[controller]\nmultitap_analog = true\n", false, "[controller]\nmultitap_analog = false\n"},
      {true, 1, 0, "[controller]\n"},  // both pads locked digital: forced off, the file left alone
      // A folder that cannot be written: the player is told the file did not
      // take the choice, and that it holds for the run only when one follows;
      // a file that already means it needs no write, so nothing is said.
      {false, 0, 0, "[controller]\n", true, "[controller]\n", {unsaved_at_close}},
      {false, 0, 0, "[controller]\n", true, "[controller]\n", {unsaved_at_play}, 0},
      {false, 1, 1, "[controller]\n", true, "[controller]\n"},
      {false, 1, 1, "[controller]\n", true, "[controller]\n", {}, 0},
      {false, 1, 1, "[controller]\nmultitap_analog = true\n", true, "[controller]\nmultitap_analog = true\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.block_value) + (r.read_only ? " read-only" : "") + " result " +
                 std::to_string(r.result));
    write(game_toml, r.before);
    boxes().clear();
    session_settings_reset();
    g_session_paths.settings_path = dir_.path() / "app" / "settings.toml";
    GameConfig game;
    game.runtime.lock_mode = r.lock_digital;
    game.runtime.p1_mode = game.runtime.p2_mode = r.lock_digital ? kPadModeDigital : kPadModeAnalog;
    g_script = [&](RiravuLauncherCSettings* b, char*) {
      b->multitap_analog = r.block_value;
      return r.result;
    };
    ASSERT_TRUE(test_support::run_in_folder(r.read_only, dir_.str(), [&] {
      testing::internal::CaptureStderr();
      run(&game);
      testing::internal::GetCapturedStderr();
    }));
    EXPECT_EQ(sio_get_multitap_analog(), r.port);
    EXPECT_EQ(test_files::read_text(game_toml), r.file);
    EXPECT_EQ(boxes(), r.boxes);
  }
  host_player_notice_set_box(nullptr);
}

// The block's supersampling is the launcher's legacy scale: a target is
// taken from it only when neither the launcher nor the session chose one.
TEST_F(LauncherWindowRun, TheLaunchersLegacyScaleSettlesTheInternalResolution) {
  struct Row {
    const char* name;
    s32 session_ss, session_target;  // before the window opens
    s32 block_ss, block_target;      // what the launcher returns
    s32 target, ss;                  // what the session keeps
  };
  const Row rows[] = {
      {"legacy 3 chosen in the launcher", 1, 0, 3, 0, 720, 3},
      {"legacy 1 chosen over the session's 5", 5, 0, 1, 0, 1, 1},
      {"legacy 4 has no preset", 1, 0, 4, 0, 960, 4},
      {"the session's target wins over a legacy scale", 1, 1080, 3, 0, 1080, 4},
      {"the launcher's target wins over both", 2, 1080, 3, 2160, 2160, 4},
      {"the last target of lines", 1, 0, 1, 8640, 8640, 4},
      {"a target past the lines is not the launcher's", 1, 0, 3, 8641, 720, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_settings_reset();
    g_session_paths.settings_path = dir_.path() / "app" / "settings.toml";
    g_session_settings.supersampling = r.session_ss;
    g_session_settings.internal_resolution = r.session_target;
    g_script = [&r](RiravuLauncherCSettings* b, char*) {
      b->supersampling = r.block_ss;
      b->internal_resolution = r.block_target;
      b->renderer_index = 1;
      return 0;
    };
    const HostLauncherOutcome o = run();
    EXPECT_FALSE(o.exit);
    EXPECT_EQ(g_session_settings.internal_resolution, r.target);
    EXPECT_EQ(g_session_settings.supersampling, r.ss);
  }
}

// One record of the internal resolution: a height the pause menu wrote (its
// sharpness times 240) or an old legacy scale opens in the window as it is
// and survives the launcher's own model, so a close that saves another
// change writes it back meaning the same.
TEST_F(LauncherWindowRun, TheInternalResolutionInForceIsOfferedAndKept) {
  struct Row {
    s32 session_ss, session_target;
    s32 shown;             // the block's target
    std::string extra;     // the choice added after the presets ("" none)
  };
  const Row rows[] = {
      {2, 480, 480, "480 lines - 2x (480 lines)"},
      {4, 960, 960, "960 lines - 4x (960 lines)"},
      {3, 0, 720, ""},
      {1, 2160, 2160, ""},
      {1, 8640, 8640, "8640 lines - 32x (8640 lines)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.session_target);
    session_settings_reset();
    g_session_paths.settings_path = dir_.path() / "app" / "settings.toml";
    g_session_settings.supersampling = r.session_ss;
    g_session_settings.internal_resolution = r.session_target;
    s32 kept = 0;
    g_window = WindowCall{};
    g_script = [&](RiravuLauncherCSettings* b, char*) {
      auto m = std::make_unique<LauncherModel>();
      launcher_model_init(m.get(), b, g_window.config, "");
      kept = m->settings.internal_resolution;
      b->rewind_enabled = !b->rewind_enabled;
      return 1;
    };
    ASSERT_TRUE(run().exit);
    EXPECT_EQ(g_window.block_in.internal_resolution, r.shown);
    EXPECT_EQ(kept, r.shown) << "the window's model keeps the height in force";
    ASSERT_EQ(g_window.ir_labels.size(), r.extra.empty() ? 8u : 9u);
    if (!r.extra.empty()) EXPECT_EQ(g_window.ir_labels.back(), r.extra);
    const UserSettings saved = load_user_settings(g_session_paths.settings_path);
    EXPECT_EQ(launcher_ir_in_force(saved.internal_resolution.value, saved.supersampling.value,
                                   g_session_settings.reference_lines),
              r.shown);
  }
}

// What the window cannot show stays as the file has it, and only what the
// player changed is written: the window's own model opens the block (its
// clamps as a player's window makes them) and returns it untouched, or with
// one unrelated change (rewind). Untouched, settings.toml keeps its bytes (a
// fresh set-up writes none); changed, the rest keeps the file's values.
TEST_F(LauncherWindowRun, WhatTheWindowCannotShowStaysAsTheFileHasIt) {
  struct Row {
    const char* name;
    const char* file;                      // settings.toml, null for none
    std::function<void()> game;            // the game's part, before the file is read
    std::function<void(const UserSettings&)> kept;  // after the unrelated change
  };
  const auto languages = [] { g_session_settings.offered_languages = {"en", "fr", "ja"}; };
  const Row rows[] = {
      {"supersampling 8", "[video]\nsupersampling = 8\n", [] {},
       [](const UserSettings& u) {
         EXPECT_EQ(u.supersampling.value, 8);
         EXPECT_EQ(launcher_ir_in_force(u.internal_resolution.value, u.supersampling.value, 240), 1920);
       }},
      {"supersampling 32", "[video]\nsupersampling = 32\n", [] {},
       [](const UserSettings& u) { EXPECT_EQ(u.supersampling.value, 32); }},
      {"a fresh set-up of a game at 8x", nullptr, [] { g_session_settings.supersampling = 8; },
       [](const UserSettings& u) { EXPECT_EQ(u.supersampling.value, 8); }},
      {"language ja among the game's", "[localization]\nlanguage = \"ja\"\n", languages,
       [](const UserSettings& u) { EXPECT_EQ(u.language.value, "ja"); }},
      {"a language the game does not list", "[localization]\nlanguage = \"de\"\n", languages,
       [](const UserSettings& u) { EXPECT_EQ(u.language.value, "de"); }},
      {"window width 1024", "[video]\nwindow_width = 1024\n", [] {},
       [](const UserSettings& u) { EXPECT_EQ(u.window_width.value, 1024); }},
      {"what the mods own", "[video]\nframe_interpolation = true\naspect_ratio = \"16:9\"\nauto_skip_fmv = true\n"
       "turbo_loads = true\n", [] {},
       [](const UserSettings& u) {
         EXPECT_TRUE(u.frame_interpolation.value);
         EXPECT_EQ(u.aspect_ratio_w * 100 + u.aspect_ratio_h, 1609);
         EXPECT_TRUE(u.auto_skip_fmv.value);
         EXPECT_TRUE(u.turbo_loads.value);
       }},
  };
  const fs::path settings = dir_.path() / "app" / "settings.toml";
  for (const Row& r : rows) {
    for (const bool touched : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (touched ? ", rewind changed" : ", untouched"));
      session_settings_reset();
      fs::remove(settings);
      if (r.file) write(settings, r.file);
      r.game();
      testing::internal::CaptureStdout();
      session_apply_settings_file(settings, nullptr, HostCommandLine{}, argv0_.c_str());
      host_clear_mod_owned_legacy_settings();
      testing::internal::GetCapturedStdout();
      const SessionSettings before = g_session_settings;
      g_script = [touched](RiravuLauncherCSettings* b, char*) {
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), b, g_window.config, "");
        *b = m->settings;
        if (touched) b->rewind_enabled = !b->rewind_enabled;
        return 1;
      };
      ASSERT_TRUE(run().exit);
      // The run keeps what it held, whatever the window showed.
      EXPECT_EQ(g_session_settings.supersampling, before.supersampling);
      EXPECT_EQ(g_session_settings.internal_resolution, before.internal_resolution);
      EXPECT_EQ(g_session_settings.language, before.language);
      EXPECT_EQ(g_session_settings.window_width, before.window_width);
      if (!touched) {
        if (r.file) EXPECT_EQ(test_files::read_text(settings), r.file);
        else EXPECT_FALSE(fs::exists(settings)) << test_files::read_text(settings);
      } else {
        r.kept(load_user_settings(settings));
      }
    }
  }
  // The game's languages reach the window, the one in force chosen; a
  // choice made there is written.
  session_settings_reset();
  write(settings, "[localization]\nlanguage = \"ja\"\n");
  languages();
  session_apply_settings_file(settings, nullptr, HostCommandLine{}, argv0_.c_str());
  g_window = WindowCall{};
  g_script = [](RiravuLauncherCSettings* b, char*) {
    b->language_index = 1;
    return 1;
  };
  ASSERT_TRUE(run().exit);
  EXPECT_EQ(g_window.language_labels, (std::vector<std::string>{"en", "fr", "ja"}));
  EXPECT_EQ(g_window.block_in.language_index, 2);
  EXPECT_EQ(load_user_settings(settings).language.value, "fr");
}

TEST_F(LauncherWindowRun, ANetplayLaunchFillsTheRequest) {
  g_script = [](RiravuLauncherCSettings* b, char*) {
    PsxNetplayConfig& n = b->netplay_launch;
    n.enabled = 1;
    n.local_slot = 1;
    n.slots = 2;
    n.launch_mask = 0x3;
    n.delay = 2;
    n.session_id = 77;
    std::snprintf(n.bind, sizeof n.bind, "%s", "0.0.0.0:7000");
    std::memset(n.peer, 'p', sizeof n.peer);  // 64 characters, no terminator
    return 0;
  };
  PsxNetplayConfig net{};
  run(nullptr, &net);
  EXPECT_EQ(net.enabled, 1);
  EXPECT_EQ(net.local_slot, 1);
  EXPECT_EQ(net.slots, 2);
  EXPECT_EQ(net.launch_mask, 0x3u);
  EXPECT_EQ(net.delay, 2);
  EXPECT_EQ(net.session_id, 77u);
  EXPECT_STREQ(net.bind, "0.0.0.0:7000");
  EXPECT_EQ(std::string(net.peer), std::string(63, 'p'));
  EXPECT_NE(out_.find("trelvan: launcher netplay slot=1 slots=2 mask=0x3 bind=0.0.0.0:7000 peer=" + std::string(63, 'p') +
                      " session=77\n"),
            std::string::npos)
      << out_;
  // Without a launch request the session's request is left alone.
  g_script = [](RiravuLauncherCSettings*, char*) { return 0; };
  PsxNetplayConfig untouched{};
  run(nullptr, &untouched);
  EXPECT_EQ(untouched.enabled, 0);
  EXPECT_EQ(untouched.bind[0], '\0');
}

TEST(LauncherRequest, NeedsTheSwitchAndTheEnvironment) {
  struct Row {
    bool launcher;
    const char* env;  // null: unset
    bool runs;
  };
  for (const Row& r : {Row{true, nullptr, false}, Row{false, "1", false}, Row{true, "1", true}, Row{true, "", true},
                       Row{true, "0", true}}) {
    if (r.env)
      setenv("PSX_FORCE_IMGUI_LAUNCHER", r.env, 1);
    else
      unsetenv("PSX_FORCE_IMGUI_LAUNCHER");
    HostCommandLine cli;
    cli.launcher = r.launcher;
    EXPECT_EQ(host_launcher_requested(cli), r.runs) << r.launcher << " " << (r.env ? r.env : "(unset)");
  }
  unsetenv("PSX_FORCE_IMGUI_LAUNCHER");
}

}  // namespace
