// What start-up hands the launcher and takes back: title, resolution
// choices, returned deadzones and devices, and the remembered BIOS and disc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/disc_resolution.h"
#include "host/launcher_run.h"
#include "host/session_settings.h"
#include "host/player_notice.h"
#include "support/permission_bits.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(LauncherRun, TitleAndResolutionChoices) {
  EXPECT_EQ(launcher_window_title(""), "PSX - Launcher");
  EXPECT_EQ(launcher_window_title("Skarvel"), "Skarvel - Launcher");
  const auto choices = launcher_ir_choices(240, 1080);
  ASSERT_EQ(choices.size(), 8u);
  struct Row {
    const char* label;
    const char* detail;
  };
  const Row want[] = {{"Native", "1x (240 lines)"},  {"720p", "3x (720 lines)"},   {"1080p", "5x (1080 lines)"},
                      {"1440p", "6x (1440 lines)"}, {"4K", "9x (2160 lines)"},    {"5K", "12x (2880 lines)"},
                      {"8K", "18x (4320 lines)"},   {"Match display", "5x (1080 lines)"}};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(choices[i].label, want[i].label) << i;
    EXPECT_EQ(choices[i].detail, want[i].detail) << i;
  }
  EXPECT_NE(std::string(kLauncherIrHint).find("on GPUs with smaller limits"), std::string::npos);
}

TEST(LauncherRun, ReturnedDeadzonesAndDevices) {
  struct Dz {
    s32 percent, value;
  };
  for (const Dz& d : {Dz{10, 3276}, Dz{0, 0}, Dz{100, 32767}, Dz{1, 327}}) {
    EXPECT_EQ(launcher_deadzone_from_percent(d.percent), d.value) << d.percent;
  }
  EXPECT_EQ(launcher_device_text(0, "x"), "none");
  EXPECT_EQ(launcher_device_text(1, "x"), "keyboard");
  EXPECT_EQ(launcher_device_text(2, " My Pad "), "My Pad");
  EXPECT_EQ(launcher_device_text(2, ""), "gamepad");
}

TEST(LauncherRun, PlayRemembersTheBiosAndDisc) {
  unsetenv("APPIMAGE");
  test_support::TempDir dir("front-launch");
  const std::string argv0 = dir.str("skarvel");
  std::ofstream(dir.path() / "bios.cfg") << "/old/bios.bin\n";
  // No BIOS chosen: "bios.cfg" emptied, the built-in BIOS boots.
  EXPECT_EQ(launcher_remember_play_choices(argv0.c_str(), "", {}), fs::path("bios/openbios.bin"));
  EXPECT_EQ(test_files::read_text(dir.path() / "bios.cfg"), "");
  EXPECT_FALSE(fs::exists(dir.path() / "disc.cfg"));
  // A BIOS inside the executable's folder is remembered relative to it.
  fs::create_directories(dir.path() / "bios");
  std::ofstream(dir.path() / "bios" / "scph1001.bin") << "b";
  std::ofstream(dir.path() / "game.iso") << "d";
  EXPECT_EQ(launcher_remember_play_choices(argv0.c_str(), dir.str("bios/scph1001.bin"), dir.path() / "game.iso"),
            fs::path(dir.str("bios/scph1001.bin")));
  EXPECT_EQ(test_files::read_text(dir.path() / "bios.cfg"), "bios/scph1001.bin\n");
  EXPECT_EQ(test_files::read_text(dir.path() / "disc.cfg"), "game.iso\n");
  // A folder the player cannot write: the launcher's window is gone, so each
  // choice not remembered is told in a box before the game starts; the
  // files keep the old choice. A file that already holds the choice needs no
  // write, and no bios.cfg already remembers no BIOS: nothing is said then.
  static std::vector<std::string> boxes;
  host_player_notice_set_box([](int, const char* title, const char* text) {
    // Every box fits the screen: its lines are wrapped.
    EXPECT_LE(psx_sdl_box_longest_line(text), kPsxSdlBoxLineChars) << text;
    boxes.push_back(std::string(title) + ": " + text);
    return 0;
  });
  const std::string bios_unsaved =
      "Not saved: " + psx_sdl_box_fit(("The BIOS choice could not be saved: " + dir.str("bios.cfg") +
                                        ": Permission denied").c_str());
  const std::string disc_unsaved =
      "Not saved: " + psx_sdl_box_fit(("The disc choice could not be saved: " + dir.str("disc.cfg") +
                                        ": Permission denied").c_str());
  std::ofstream(dir.path() / "other.iso") << "o";
  struct Row {
    const char* name;
    std::string bios;
    fs::path disc;
    std::vector<std::string> boxes;
    bool bios_cfg_kept = true;  // else there is none
    bool link_to_nothing = false;  // bios.cfg a link whose file is gone
  } rows[] = {
      {"another BIOS and disc", "", dir.path() / "other.iso", {bios_unsaved, disc_unsaved}},
      {"the same BIOS and disc", dir.str("bios/scph1001.bin"), dir.path() / "game.iso", {}},
      {"the same disc, no BIOS and no bios.cfg", "", dir.path() / "game.iso", {}, false},
      {"the same disc, no BIOS and bios.cfg a link to nothing", "", dir.path() / "game.iso", {}, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.bios_cfg_kept) fs::remove(dir.path() / "bios.cfg");
    if (r.link_to_nothing) fs::create_symlink("gone/bios.cfg", dir.path() / "bios.cfg");
    boxes.clear();
    ASSERT_TRUE(test_support::run_in_folder(true, dir.str(), [&] {
      testing::internal::CaptureStderr();
      launcher_remember_play_choices(argv0.c_str(), r.bios, r.disc);
      testing::internal::GetCapturedStderr();
    }));
    EXPECT_EQ(boxes, r.boxes);
    EXPECT_EQ(test_files::read_text(dir.path() / "disc.cfg"), "game.iso\n");
    EXPECT_EQ(fs::exists(dir.path() / "bios.cfg"), r.bios_cfg_kept);
    EXPECT_EQ(fs::is_symlink(dir.path() / "bios.cfg"), r.link_to_nothing);
    if (r.bios_cfg_kept) {
      EXPECT_EQ(test_files::read_text(dir.path() / "bios.cfg"), "bios/scph1001.bin\n");
    }
  }
  host_player_notice_set_box(nullptr);

  // A game of several discs kept outside the program's folder: the disc
  // played goes into the selected slot of the set as located, the other
  // slots kept, and the run's roster holds it there; the next start reads
  // every slot back.
  test_support::TempDir away("front-launch-discs");
  for (const char* name : {"a1.iso", "a2.iso", "a3.iso", "mine (2).iso"}) std::ofstream(away.path() / name) << "d";
  TrelvanV4::SessionPaths& sp = TrelvanV4::g_session_paths;
  sp.roster = {away.str("a1.iso"), dir.str("game.iso"), away.str("a3.iso")};
  sp.selected_disc = 2;
  launcher_remember_play_choices(argv0.c_str(), "", away.path() / "mine (2).iso", false);
  EXPECT_EQ(test_files::read_text(dir.path() / "disc.cfg"),
            away.str("a1.iso") + "\n" + away.str("mine (2).iso") + "\n" + away.str("a3.iso") + "\n");
  EXPECT_EQ(sp.roster[1], away.str("mine (2).iso"));
  EXPECT_EQ(read_cached_disc_set(argv0.c_str(), 3),
            (std::vector<fs::path>{away.path() / "a1.iso", away.path() / "mine (2).iso", away.path() / "a3.iso"}));
  // Slot 1 inside the program's folder is kept relative to it.
  sp.selected_disc = 1;
  launcher_remember_play_choices(argv0.c_str(), "", dir.path() / "game.iso", false);
  EXPECT_EQ(test_files::read_text(dir.path() / "disc.cfg"),
            "game.iso\n" + away.str("mine (2).iso") + "\n" + away.str("a3.iso") + "\n");
  sp = TrelvanV4::SessionPaths{};
}

}  // namespace
