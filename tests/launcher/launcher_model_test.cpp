// The launcher model on files made here: settings clamps from stored values,
// disc identity through start-up's disc check on genisoimage images,
// cartridge hashes against coreutils and python3's zlib on random bytes,
// BIOS status rows, memory cards through start-up's card summary, password
// records and the commit's remembered media. Every test runs in its own
// temporary working folder with a temporary folder standing in for the
// executable's.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/memcard.h"
#include "host/launcher_callbacks.h"
#include "launcher/launcher_blank_card.h"
#include "launcher/launcher_hashes.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_netplay_callbacks.h"
#include "launcher/launcher_password.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_folders.h"
#include "support/bios_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/permission_bits.h"
#include "support/stubborn_tool.h"
#include "core/process_spawn.h"
#include "core/stoppable_jobs.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;

using launcher_test::write_file;

std::string read_file(const fs::path& p) { return test_files::read_text(p); }

// The same seed gives the same bytes on each run, so a failing hash can be reproduced. Tests that
// need several different contents use a different seed for each.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen() & 0xFF);
  return s;
}

// Counts and records what the host callbacks saw; reset by the fixture.
struct CallbackLog {
  int disc_calls = 0;
  int bios_verify_calls = 0;
  int bios_status_calls = 0;
  std::string status_media;
  std::string status_bios;
};
// A global, because the disc and BIOS verify callbacks are plain functions that receive no user
// pointer through which a test could reach its own log.
CallbackLog g_log;

// Counts the call and refuses without writing to the result, so whatever identity the model shows
// afterwards is its own fallback.
int verify_refuses(const char*, RiravuLauncherCDiscVerify*) {
  ++g_log.disc_calls;
  return 0;
}

// Serves as a non-null pointer: the rows that use it check whether the model kept or dropped the
// callback and start no job.
int job_stub(const char*, char*, int, char*, int, RiravuLauncherProgressFn, void*) { return 1; }

// Each test fills config_ and settings_, calls init() and reads the model it returns. A test that
// runs several rows reuses the one model, so init() also has to replace what the previous row left
// in it.
class LauncherModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the host context outlive a test, so both are put back here; the context is reset
    // again in TearDown, so nothing set during a test is left for the next.
    g_log = CallbackLog{};
    g_launcher_context = HostLauncherContext{};
    model_ = std::make_unique<LauncherModel>();
    settings_ = std::make_unique<RiravuLauncherCSettings>();
    // An all-zero config offers nothing and has null for its pointers. Rows therefore set only the
    // fields they are about.
    std::memset(settings_.get(), 0, sizeof *settings_);
    std::memset(&config_, 0, sizeof config_);
  }
  void TearDown() override {
    g_launcher_context = HostLauncherContext{};
  }
  // Starts the model over from settings_ and config_, or without a config when with_config is
  // false. The reference returned is the fixture's one model, so an earlier reference shows the
  // new state too.
  LauncherModel& init(const char* media = nullptr, bool with_config = true) {
    launcher_model_init(model_.get(), settings_.get(), with_config ? &config_ : nullptr, media);
    // The update check answers on its own thread; the window takes the
    // answer at a frame, as here (bounded).
    for (int i = 0; i < 4000 && model_->toolchain_checking; ++i) {
      launcher_model_poll_toolchain_check(model_.get());
      if (model_->toolchain_checking) usleep(1000);
    }
    return *model_;
  }
  // Builds a real ISO 9660 image around the given SYSTEM.CNF text, the file that names a
  // PlayStation disc's boot program, and returns its path. The files sit in a folder of their own
  // beside the image, so the image does not contain itself.
  std::string make_iso(const std::string& name, const std::string& system_cnf) {
    const fs::path tree = dir_.path() / (name + ".tree");
    write_file(tree / "SYSTEM.CNF", system_cnf);
    write_file(tree / "DATA.BIN", std::string(4096, 'd'));
    const std::string iso = dir_.str(name + ".iso");
    EXPECT_EQ(test_files::run_program({"/usr/bin/genisoimage", "-quiet", "-o", iso, tree.string()},
                                      dir_.path() / "iso.out"),
              0);
    return iso;
  }
  // The first word a checking program prints for argv.
  std::string first_word(const std::vector<std::string>& argv) {
    // Every call writes to the same oracle.txt, so the answer is read before another program is
    // run. Both sha1sum and sha256sum print the digest first and the file name after a space,
    // hence the cut.
    const fs::path out = dir_.path() / "oracle.txt";
    EXPECT_EQ(test_files::run_program(argv, out), 0) << argv[0];
    const std::string text = read_file(out);
    return text.substr(0, text.find_first_of(" \n"));
  }

  // Declared first: dir_ refers into it, and as members are destroyed in reverse order the model
  // goes before the folders do.
  launcher_test::LauncherFolders folders_{"launcher-model"};
  const test_support::TempDir& dir_ = folders_.dir();
  std::unique_ptr<LauncherModel> model_;
  std::unique_ptr<RiravuLauncherCSettings> settings_;
  RiravuLauncherCConfig config_;
};

// Each row stores a value, starts the model and checks what became of it. Rows marked as kept hold
// values that must pass unchanged, so a rule that replaced everything would fail there.
TEST_F(LauncherModelTest, InitialisationClampsStoredSettingsAndChoosesTheProfile) {
  static const char* const kLabels[] = {"1x", "2x", "4x"};
  // The values have a gap at 3, which tells a lookup in the list from a plain range check: 3 lies
  // between 1 and 4 and is still refused.
  static const s32 kValues[] = {1, 2, 4};
  using Cfg = RiravuLauncherCConfig;
  using Set = RiravuLauncherCSettings;
  struct Row {
    const char* what;
    bool with_config;
    std::function<void(Cfg&, Set&)> setup;
    std::function<void(const LauncherModel&)> check;
  };
  const Row rows[] = {
      {"no config", false, [](Cfg&, Set& s) { s.volume = 77; },
       [](const LauncherModel& m) {
         // Without a config the model falls back to fixed texts, two players and the SNES profile,
         // and ignores the settings it was given as well.
         EXPECT_STREQ(m.title, "Unknown Game");
         EXPECT_EQ(m.players, 2);
         EXPECT_STREQ(m.media_noun, "ROM");
         EXPECT_EQ(m.profile, &kSystemProfileSnes);
         EXPECT_EQ(m.assist_pad_action, -1);
         EXPECT_EQ(m.settings.volume, 0) << "without a config the settings block is not taken";
         EXPECT_STREQ(m.media_name, "(none)");
         EXPECT_STREQ(m.media_size, "--");
       }},
      {"lower-case name", true, [](Cfg& c, Set&) { c.system_name = "playstation"; },
       [](const LauncherModel& m) { EXPECT_EQ(m.profile, &kSystemProfilePsx); }},
      {"unknown name, no offers", true, [](Cfg& c, Set&) { c.system_name = "PLAYSTATION 2"; },
       [](const LauncherModel& m) { EXPECT_EQ(m.profile, &kSystemProfileSnes); }},
      {"unknown name, BIOS", true, [](Cfg& c, Set&) { c.system_name = "PLAYSTATION 2", c.uses_bios = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.profile, &kSystemProfilePsx); }},
      {"unknown name, input", true, [](Cfg& c, Set&) { c.system_name = "PLAYSTATION 2", c.offer_input_sources = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.profile, &kSystemProfilePsx); }},
      {"unknown name, video", true, [](Cfg& c, Set&) { c.system_name = "PLAYSTATION 2", c.offer_window_size = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.profile, &kSystemProfilePsx); }},
      {"genesis alias", true, [](Cfg& c, Set&) { c.system_name = "Genesis"; },
       [](const LauncherModel& m) { EXPECT_EQ(m.profile, &kSystemProfileGenesis); }},
      {"12 players on psx", true, [](Cfg& c, Set&) { c.system_name = "PLAYSTATION", c.players = 12; },
       [](const LauncherModel& m) { EXPECT_EQ(m.players, 8); }},
      {"0 players", true, [](Cfg& c, Set&) { c.system_name = "PLAYSTATION", c.players = 0; },
       [](const LauncherModel& m) { EXPECT_EQ(m.players, 2); }},
      {"3 players on snes", true, [](Cfg& c, Set&) { c.system_name = "SUPER NINTENDO", c.players = 3; },
       [](const LauncherModel& m) { EXPECT_EQ(m.players, 2); }},
      {"rewind 30 / 75", true, [](Cfg&, Set& s) { s.rewind_interval = 30, s.rewind_depth = 75; },
       [](const LauncherModel& m) {
         // Both stored values are replaced here, 30 by 15 and 75 by 50, while the next row's 12
         // and 200 come through as they are.
         EXPECT_EQ(m.settings.rewind_interval, 15);
         EXPECT_EQ(m.settings.rewind_depth, 50);
       }},
      {"rewind 12 / 200 kept", true, [](Cfg&, Set& s) { s.rewind_interval = 12, s.rewind_depth = 200; },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.rewind_interval, 12);
         EXPECT_EQ(m.settings.rewind_depth, 200);
       }},
      {"deadzone 47", true, [](Cfg& c, Set& s) { c.offer_deadzone = 1, s.deadzone[0] = 47, s.deadzone[1] = 3; },
       [](const LauncherModel& m) {
         // The first slot's 47 becomes 45, and the second slot takes the same value although it
         // held 3: the first entry decides for both.
         EXPECT_EQ(m.settings.deadzone[0], 45);
         EXPECT_EQ(m.settings.deadzone[1], 45);
       }},
      {"deadzone 55", true, [](Cfg& c, Set& s) { c.offer_deadzone = 1, s.deadzone[0] = 55; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.deadzone[0], 50); }},
      {"window 800", true, [](Cfg& c, Set& s) { c.offer_window_size = 1, s.window_width = 800; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.window_width, 960); }},
      {"window 1920 kept", true, [](Cfg& c, Set& s) { c.offer_window_size = 1, s.window_width = 1920; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.window_width, 1920); }},
      {"window not offered", true, [](Cfg&, Set& s) { s.window_width = 800; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.window_width, 800); }},
      {"fmv filter 0", true, [](Cfg& c, Set& s) { c.offer_fmv_filter = 1, s.fmv_filter = 0; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.fmv_filter, 4); }},
      {"fmv filter 1 kept", true, [](Cfg& c, Set& s) { c.offer_fmv_filter = 1, s.fmv_filter = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.fmv_filter, 1); }},
      {"fmv filter 5", true, [](Cfg& c, Set& s) { c.offer_fmv_filter = 1, s.fmv_filter = 5; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.fmv_filter, 4); }},
      {"interp 60", true, [](Cfg& c, Set& s) { c.offer_frame_interpolation = 1, s.interp_fps = 60; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.interp_fps, 0); }},
      {"interp 240 kept", true, [](Cfg& c, Set& s) { c.offer_frame_interpolation = 1, s.interp_fps = 240; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.interp_fps, 240); }},
      {"internal resolution 3", true,
       [](Cfg& c, Set& s) {
         c.offer_internal_resolution = 1, c.internal_resolution_labels = kLabels;
         c.internal_resolution_values = kValues, c.internal_resolution_count = 3, s.internal_resolution = 3;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.internal_resolution, 1); }},
      {"internal resolution 4 kept", true,
       [](Cfg& c, Set& s) {
         c.offer_internal_resolution = 1, c.internal_resolution_labels = kLabels;
         c.internal_resolution_values = kValues, c.internal_resolution_count = 3, s.internal_resolution = 4;
         // Stored supersampling of 9 does not survive either; it ends at 4, equal to the internal
         // resolution this row keeps.
         s.supersampling = 9;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.internal_resolution, 4);
         EXPECT_EQ(m.settings.supersampling, 4);
       }},
      {"mouse sensitivity 0", true, [](Cfg& c, Set& s) { c.offer_mouse = 1, s.mouse_sensitivity = 0.0f; },
       [](const LauncherModel& m) {
         // A sensitivity of zero is taken as mouse settings that were never stored, and the whole
         // group gets defaults: enabled, first source 1, vertical axis inverted, buttons bound to
         // 0, 2 and nothing. The next row's 0.9 is a real value, so it is only limited to 0.5 and
         // the mouse stays off as stored.
         EXPECT_EQ(m.settings.mouse_enabled, 1);
         EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.06f);
         EXPECT_EQ(m.settings.source[0], 1);
         EXPECT_EQ(m.settings.mouse_invert_x, 0);
         EXPECT_EQ(m.settings.mouse_invert_y, 1);
         EXPECT_EQ(m.settings.mouse_bind[0], 0);
         EXPECT_EQ(m.settings.mouse_bind[1], 2);
         EXPECT_EQ(m.settings.mouse_bind[2], -1);
       }},
      {"mouse sensitivity 0.9", true, [](Cfg& c, Set& s) { c.offer_mouse = 1, s.mouse_sensitivity = 0.9f; },
       [](const LauncherModel& m) {
         EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.5f);
         EXPECT_EQ(m.settings.mouse_enabled, 0);
       }},
      {"gyro 9", true, [](Cfg& c, Set& s) { c.offer_gyro = 1, s.gyro_sensitivity = 9.0f; },
       [](const LauncherModel& m) { EXPECT_FLOAT_EQ(m.settings.gyro_sensitivity, 4.0f); }},
      {"gyro 0", true, [](Cfg& c, Set& s) { c.offer_gyro = 1, s.gyro_sensitivity = 0.0f; },
       [](const LauncherModel& m) { EXPECT_FLOAT_EQ(m.settings.gyro_sensitivity, 1.0f); }},
      {"fast-forward 0/1", true, [](Cfg& c, Set& s) { c.fast_forward_min = 0, c.fast_forward_max = 1, s.fast_forward_speed = 0; },
       [](const LauncherModel& m) {
         // The limits are repaired before the speed: a minimum of 0 rises to 2, a maximum of 1
         // would then lie below it and rises to 2 as well, and the stored speed 0 is brought into
         // the range 2 to 2.
         EXPECT_EQ(m.fast_forward_min, 2);
         EXPECT_EQ(m.fast_forward_max, 2);
         EXPECT_EQ(m.settings.fast_forward_speed, 2);
       }},
      {"fast-forward speed 9 of 2..4", true,
       [](Cfg& c, Set& s) { c.fast_forward_min = 2, c.fast_forward_max = 4, s.fast_forward_speed = 9; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.fast_forward_speed, 4); }},
      {"assist pad action 3 of 2", true, [](Cfg& c, Set&) { c.assist_count = 2, c.assist_pad_action = 3; },
       [](const LauncherModel& m) { EXPECT_EQ(m.assist_pad_action, -1); }},
      {"assist pad action 2 of 2", true, [](Cfg& c, Set&) { c.assist_count = 2, c.assist_pad_action = 2; },
       [](const LauncherModel& m) { EXPECT_EQ(m.assist_pad_action, 1); }},
      {"memcard enabled -1 / 0", true, [](Cfg&, Set& s) { s.memcard_enabled[0] = -1, s.memcard_enabled[1] = 0; },
       [](const LauncherModel& m) {
         // The stored field has three states. Zero means never chosen and gives an enabled card,
         // so an explicit off has to be stored as -1; the model itself holds plain 0 or 1.
         EXPECT_EQ(m.settings.memcard_enabled[0], 0);
         EXPECT_EQ(m.settings.memcard_enabled[1], 1);
       }},
      {"codegen callbacks without the codegen host", true,
       [](Cfg& c, Set&) {
         c.generate = job_stub;
         // Both fields get the same function, so a difference in the checks comes from the field
         // it was set in: generating needs the codegen host, while the video timing job is kept
         // without it.
         c.fmv_timing = c.generate;
         c.offer_toolchain = 1;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.generate, nullptr);
         EXPECT_EQ(m.offer_toolchain, 0);
         EXPECT_NE(m.fmv_timing, nullptr);
         EXPECT_EQ(m.setup_wizard_open, 0);
       }},
      {"codegen callbacks with the codegen host", true,
       [](Cfg& c, Set&) {
         c.codegen_host = 1;
         c.generate = job_stub;
         c.fmv_timing = c.generate;
       },
       [](const LauncherModel& m) {
         EXPECT_NE(m.generate, nullptr);
         EXPECT_NE(m.fmv_timing, nullptr);
         EXPECT_EQ(m.setup_wizard_open, 1) << "no media: the wizard opens";
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Cleared for each row, as a value left from the row before could switch on an offer this row
    // says nothing about.
    std::memset(settings_.get(), 0, sizeof *settings_);
    std::memset(&config_, 0, sizeof config_);
    r.setup(config_, *settings_);
    r.check(init(nullptr, r.with_config));
  }
}

int toolchain_yes() { return 1; }
int toolchain_no() { return 0; }
// Reports an update: version, notes and a return of 1. The buffer sizes come from the model, and
// snprintf keeps the text within them.
int update_offered(char* version, int vsize, char* notes, int nsize) {
  std::snprintf(version, size_t(vsize), "2.1");
  std::snprintf(notes, size_t(nsize), "faster");
  return 1;
}
// Fills in a version and still returns 0, so the rows can tell the version text from the answer to
// whether an update exists.
int update_none(char* version, int vsize, char*, int) {
  std::snprintf(version, size_t(vsize), "2.0");
  return 0;
}
const char* repair_note(int) { return "Reinstall the toolchain."; }
// An update check held until released (bounded), and one whose download tool
// never ends on its own.
std::atomic<bool> g_check_released{false};
int update_held(char* version, int vsize, char* notes, int nsize) {
  // Up to 10000 waits of a millisecond, about ten seconds, after which it answers anyway; a test
  // that fails before releasing it cannot leave the thread waiting for good.
  for (int i = 0; i < 10000 && !g_check_released; ++i) usleep(1000);
  return update_offered(version, vsize, notes, nsize);
}
// Read on the check's thread, so it is assigned before the start that launches a check using it
// and not changed while such a check runs.
std::string g_stubborn_dir;
int update_stuck_on_the_network(char*, int, char*, int) {
  ProcessSpawn spawn;
  spawn.argv = {g_stubborn_dir + "/curl"};
  // Marking the tool stoppable is what lets launcher_toolchain_check_stop end it. Otherwise
  // process_run would wait for a tool that does not finish by itself.
  spawn.stoppable = true;
  return process_run(spawn) == 0 ? 1 : 0;
}
// A readiness probe whose tool never answers.
int probe_stuck_on_a_tool() { return update_stuck_on_the_network(nullptr, 0, nullptr, 0); }

// Covers settings whose valid range depends on what the host offers: lists and their counts, offer
// bits, per-player modes, netplay and the toolchain. An index past the end of a list becomes its
// last entry; a value for something not offered falls back to a default.
TEST_F(LauncherModelTest, InitialisationNormalisesOfferedRows) {
  static const char* const kAspects[] = {"4:3", "16:9"};
  static const char* const kLayouts[] = {"Single", "Stacked", "Side"};
  static const char* const kLanguages[] = {"English", "French"};
  static const char* const kDisplays[] = {"Small"};
  // Eight different numbers in each table, with keys and pads ten apart, so a value copied from
  // the wrong slot or the wrong table shows up.
  static const s32 kKeyDefaults[kLauncherAssistSlots] = {11, 12, 13, 14, 15, 16, 17, 18};
  static const s32 kPadDefaults[kLauncherAssistSlots] = {21, 22, 23, 24, 25, 26, 27, 28};
  using Cfg = RiravuLauncherCConfig;
  using Set = RiravuLauncherCSettings;
  struct Row {
    const char* what;
    std::function<void(Cfg&, Set&)> setup;
    std::function<void(const LauncherModel&)> check;
  };
  const Row rows[] = {
      {"aspect list", [](Cfg& c, Set& s) { c.aspect_names = kAspects, c.aspect_count = 2, s.display_aspect = 5; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_aspect, 1); }},
      {"21:9 not offered, 16:9 offered", [](Cfg& c, Set& s) { c.aspect_offer_bits = 2, s.display_aspect = 2; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_aspect, 1); }},
      {"21:9 and 16:9 not offered", [](Cfg& c, Set& s) { c.aspect_offer_bits = 8, s.display_aspect = 7; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_aspect, 0); }},
      {"21:9 offered", [](Cfg& c, Set& s) { c.aspect_offer_bits = 4, s.display_aspect = 2; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_aspect, 2); }},
      {"layouts", [](Cfg& c, Set& s) { c.display_layouts = kLayouts, c.display_layout_count = 3, s.display_layout = 3; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_layout, 2); }},
      {"no layouts", [](Cfg&, Set& s) { s.display_layout = 2; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.display_layout, 0); }},
      {"screen kind psx", [](Cfg& c, Set& s) { c.system_name = "PLAYSTATION", c.offer_screen_kind = 1, s.screen_kind = 4; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.screen_kind, 3); }},
      {"screen kind gb", [](Cfg& c, Set& s) { c.system_name = "GAME BOY", c.offer_screen_kind = 1, s.screen_kind = 9; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.screen_kind, 6); }},
      {"texture filter", [](Cfg& c, Set& s) { c.offer_texture_filter = 1, s.texture_filter = 5; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.texture_filter, 1); }},
      {"vsync 4", [](Cfg& c, Set& s) { c.offer_vsync_modes = 1, s.vsync = 4; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.vsync, 1); }},
      {"vsync 3 kept", [](Cfg& c, Set& s) { c.offer_vsync_modes = 1, s.vsync = 3; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.vsync, 3); }},
      {"language", [](Cfg& c, Set& s) { c.languages = kLanguages, c.language_count = 2, s.language_index = 2; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.language_index, 1); }},
      {"sharp scaling under linear filtering",
       [](Cfg& c, Set& s) { c.offer_sharp_scaling = 1, s.linear_filtering = 3, s.sharp_scaling = 1; },
       [](const LauncherModel& m) {
         // Linear filtering stored as 3 counts as on and becomes 1. Sharp scaling gives way to it;
         // in the next row, with filtering off, a stored 4 becomes 1 instead.
         EXPECT_EQ(m.settings.linear_filtering, 1);
         EXPECT_EQ(m.settings.sharp_scaling, 0);
       }},
      {"sharp scaling alone", [](Cfg& c, Set& s) { c.offer_sharp_scaling = 1, s.sharp_scaling = 4; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.sharp_scaling, 1); }},
      {"frame blend and run-ahead",
       [](Cfg& c, Set& s) { c.offer_frame_blend = 1, c.offer_run_ahead = 1, s.frame_blend = 7, s.run_ahead = 5; },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.frame_blend, 1);
         EXPECT_EQ(m.settings.run_ahead, 4);
       }},
      {"rom patch without a path", [](Cfg& c, Set& s) { c.offer_rom_patch = 1, s.rom_patch_enabled = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.rom_patch_enabled, 0); }},
      {"rom patch with a path",
       [](Cfg& c, Set& s) {
         c.offer_rom_patch = 1, s.rom_patch_enabled = 1;
         copy_str(s.rom_patch_path, sizeof s.rom_patch_path, "p.ips");
         copy_str(s.rom_patch_sha1, sizeof s.rom_patch_sha1, "abc");
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.rom_patch_enabled, 1);
         EXPECT_STREQ(m.settings.rom_patch_path, "p.ips");
         EXPECT_STREQ(m.settings.rom_patch_sha1, "") << "the prepared patch is always made again";
       }},
      {"assist defaults fill unbound actions",
       [](Cfg& c, Set& s) {
         c.assist_key_defaults = kKeyDefaults, c.assist_pad_defaults = kPadDefaults;
         s.assist_keys[0] = 99, s.assist_pads[1] = 98;
       },
       [](const LauncherModel& m) {
         // Zero means unbound and takes the host's default, while stored bindings stay: key 0
         // keeps 99 and key 1 becomes 12, pad 0 becomes 21 and pad 1 keeps 98. The defaults are
         // also kept apart from the current bindings, as slot 7 shows.
         EXPECT_EQ(m.settings.assist_keys[0], 99);
         EXPECT_EQ(m.settings.assist_keys[1], 12);
         EXPECT_EQ(m.settings.assist_pads[0], 21);
         EXPECT_EQ(m.settings.assist_pads[1], 98);
         EXPECT_EQ(m.assist_default_keys[7], 18);
       }},
      {"assist defaults from the settings", [](Cfg&, Set& s) { s.assist_keys[2] = 44; },
       [](const LauncherModel& m) { EXPECT_EQ(m.assist_default_keys[2], 44); }},
      {"pad modes without per-player choice",
       [](Cfg& c, Set& s) { c.offer_input_sources = 1, c.default_pad_mode = 7, s.pad_mode[3] = 1; },
       [](const LauncherModel& m) {
         // With no choice per player one mode holds for all of them: the default of 7 is brought
         // down to 2 and player four's stored 1 is overwritten.
         for (s32 mode : m.settings.pad_mode) EXPECT_EQ(mode, 2);
       }},
      {"pad modes per player, psx",
       [](Cfg& c, Set& s) {
         c.system_name = "PLAYSTATION", c.offer_input_sources = 1, c.offer_pad_modes = 1;
         s.pad_mode[0] = 0, s.pad_mode[1] = 2, s.source[2] = 1, s.pad_mode[2] = 1;
       },
       [](const LauncherModel& m) {
         // A stored 0 becomes 1 and a stored 2 stays. The third player's source is the keyboard,
         // so the stored 1 is replaced by 2.
         EXPECT_EQ(m.settings.pad_mode[0], 1);
         EXPECT_EQ(m.settings.pad_mode[1], 2);
         EXPECT_EQ(m.settings.pad_mode[2], 2) << "a keyboard player";
       }},
      {"pad modes per player, genesis list",
       [](Cfg& c, Set& s) {
         c.system_name = "SEGA GENESIS", c.offer_input_sources = 1, c.offer_pad_modes = 1;
         s.pad_mode[0] = 0, s.pad_mode[1] = 2;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.pad_mode[0], 1);
         EXPECT_EQ(m.settings.pad_mode[1], 2);
         // The widescreen cell count was stored as 0 and becomes 8; the next row shows the upper
         // limit, where 20 becomes 16.
         EXPECT_EQ(m.settings.ws_cells, 8);
       }},
      {"ws cells 20", [](Cfg& c, Set& s) { c.system_name = "SEGA GENESIS", s.ws_cells = 20; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.ws_cells, 16); }},
      {"adaptive view not offered", [](Cfg&, Set& s) { s.adaptive_view = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.adaptive_view, 0); }},
      {"netplay display without netplay",
       [](Cfg& c, Set& s) { c.netplay_display_names = kDisplays, c.netplay_display_count = 1, s.netplay_display = 0; },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.netplay_display_count, 0);
         EXPECT_EQ(m.netplay_available, 0);
       }},
      {"netplay flag without a table", [](Cfg& c, Set&) { c.netplay_enabled = 1, c.netplay_autostart = 1; },
       [](const LauncherModel& m) {
         // The flag alone is not enough: with no callback table netplay is unavailable, and the
         // auto-start request leaves the model on its first view.
         EXPECT_EQ(m.netplay_available, 0);
         EXPECT_EQ(m.view, 0);
       }},
      {"stored match request cleared", [](Cfg&, Set& s) { s.netplay_launch.enabled = 1; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.netplay_launch.enabled, 0); }},
      {"toolchain not ready",
       [](Cfg& c, Set&) {
         c.codegen_host = 1, c.offer_toolchain = 1, c.toolchain_ready = toolchain_no;
         c.toolchain_repair_note = repair_note;
       },
       [](const LauncherModel& m) {
         // The failed probe leaves the wizard's toolchain step open and puts the host's repair
         // note into the job status, where the user can read it.
         EXPECT_EQ(m.toolchain_ready, 0);
         EXPECT_STREQ(m.job_status, "Reinstall the toolchain.");
         EXPECT_EQ(m.setup_wizard_open, 1);
         EXPECT_EQ(m.toolchain_step_done, 0);
       }},
      {"toolchain update offered",
       [](Cfg& c, Set&) {
         c.codegen_host = 1, c.offer_toolchain = 1, c.toolchain_ready = toolchain_yes;
         c.toolchain_update_available = update_offered;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.toolchain_ready, 1);
         EXPECT_EQ(m.toolchain_update_available, 1);
         EXPECT_STREQ(m.toolchain_version, "2.1");
         EXPECT_STREQ(m.toolchain_notes, "faster");
         // The answer came after the wizard opened: offered, not in the way.
         EXPECT_EQ(m.toolchain_step_done, 1);
         EXPECT_EQ(m.toolchain_checking, 0);
       }},
      {"toolchain current",
       [](Cfg& c, Set&) {
         c.codegen_host = 1, c.offer_toolchain = 1, c.toolchain_ready = toolchain_yes;
         c.toolchain_update_available = update_none;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.toolchain_update_available, 0);
         // The version is taken over even though the callback reported no update.
         EXPECT_STREQ(m.toolchain_version, "2.0");
         EXPECT_EQ(m.toolchain_step_done, 1);
       }},
      {"toolchain not offered", [](Cfg& c, Set&) { c.codegen_host = 1, c.toolchain_ready = toolchain_no; },
       [](const LauncherModel& m) {
         // The probe given here would answer no. As the host does not offer the toolchain, the
         // model drops the probe and counts the toolchain as ready.
         EXPECT_EQ(m.toolchain_ready, 1);
         EXPECT_EQ(m.toolchain_step_done, 1);
         EXPECT_EQ(m.toolchain_ready_fn, nullptr);
       }},
      {"label tables, psx",
       [](Cfg& c, Set&) { c.system_name = "PLAYSTATION"; },
       [](const LauncherModel& m) {
         // Player one's pad keys have names at 0 to 11, and the entry after them is unbound. The
         // second player has no keys and nobody has pad buttons bound, while hotkey slot 17 holds
         // an empty text instead of the unbound one.
         EXPECT_STREQ(m.key_label[0][0], "Up");
         EXPECT_STREQ(m.key_label[0][11], "Select");
         EXPECT_STREQ(m.key_label[0][12], "(unbound)");
         EXPECT_STREQ(m.key_label[1][0], "(unbound)");
         EXPECT_STREQ(m.pad_label[0][0], "(unbound)");
         EXPECT_STREQ(m.hotkey_label[17], "");
         EXPECT_EQ(m.job_second, -1.0f);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::memset(settings_.get(), 0, sizeof *settings_);
    std::memset(&config_, 0, sizeof config_);
    r.setup(config_, *settings_);
    r.check(init());
  }
}

// The update check may wait on the network: the model is ready before its
// answer, which a later frame takes; the window's close ends the check's tool
// and joins its thread, and the next window checks again.
TEST_F(LauncherModelTest, TheToolchainCheckNeverHoldsTheWindow) {
  // Four stages share one model: an answer that comes late, a check stopped while its tool hangs
  // beside an unrelated job, a new check after that stop, and a hanging readiness probe.
  config_.codegen_host = 1, config_.offer_toolchain = 1, config_.toolchain_ready = toolchain_yes;
  config_.toolchain_update_available = update_held;
  g_check_released = false;
  // Called directly and not through init(), which would poll until the answer arrives and so hide
  // the state this test is about.
  launcher_model_init(model_.get(), settings_.get(), &config_, nullptr);
  LauncherModel& m = *model_;
  EXPECT_EQ(m.toolchain_checking, 1);
  EXPECT_EQ(m.toolchain_update_available, 0);
  // One poll with the answer still held back: it returns at once and changes nothing.
  launcher_model_poll_toolchain_check(&m);
  EXPECT_EQ(m.toolchain_checking, 1) << "no answer yet";
  g_check_released = true;
  for (int i = 0; i < 4000 && m.toolchain_checking; ++i) {
    launcher_model_poll_toolchain_check(&m);
    if (m.toolchain_checking) usleep(1000);
  }
  EXPECT_EQ(m.toolchain_checking, 0);
  EXPECT_EQ(m.toolchain_update_available, 1);
  EXPECT_STREQ(m.toolchain_version, "2.1");

  // Closed while the check's tool waits: the tool and its child are gone,
  // and a second stop (a reopened window's start) has nothing left to do.
  g_stubborn_dir = dir_.str("stubborn");
  test_support::write_stubborn_tool(g_stubborn_dir + "/curl", g_stubborn_dir);
  config_.toolchain_update_available = update_stuck_on_the_network;
  // A job's tool running at the same time is not the check's to end.
  const std::string job_dir = dir_.str("job");
  test_support::write_stubborn_tool(job_dir + "/tool", job_dir);
  // process_run blocks until its tool ends, so the job needs a thread of its own. That thread is
  // also how the job is stopped further down, by its id.
  std::thread job([&] {
    ProcessSpawn spawn;
    spawn.argv = {job_dir + "/tool"};
    spawn.stoppable = true;
    process_run(spawn);
  });
  // Both tools must be running before the stop is called; otherwise finding one gone or still
  // alive would prove nothing.
  ASSERT_TRUE(test_support::stubborn_tool_started(job_dir));
  launcher_model_init(model_.get(), settings_.get(), &config_, nullptr);
  ASSERT_TRUE(test_support::stubborn_tool_started(g_stubborn_dir));
  launcher_toolchain_check_stop();
  EXPECT_TRUE(test_support::stubborn_tool_gone(g_stubborn_dir));
  launcher_toolchain_check_stop();
  // Signal 0 delivers nothing and only reports whether the process exists. The child's id was
  // written to child.pid by the tool.
  EXPECT_EQ(kill(test_support::stubborn_recorded_pid(job_dir + "/child.pid"), 0), 0) << "the job's tool runs on";
  // Taken before the join, since a joined std::thread no longer has its id.
  const std::thread::id job_id = job.get_id();
  // The tool has to be ended first, because the thread is inside process_run until then and the
  // join would not return. The id is forgotten only after the join, when the thread can start no
  // more tools.
  stoppable_jobs_stop_thread(job_id);
  job.join();
  stoppable_jobs_forget_thread(job_id);
  EXPECT_TRUE(test_support::stubborn_tool_gone(job_dir));
  // The next window's check runs its tools again.
  fs::remove_all(g_stubborn_dir);
  test_support::write_stubborn_tool(g_stubborn_dir + "/curl", g_stubborn_dir);
  launcher_model_init(model_.get(), settings_.get(), &config_, nullptr);
  EXPECT_TRUE(test_support::stubborn_tool_started(g_stubborn_dir));
  launcher_toolchain_check_stop();
  EXPECT_TRUE(test_support::stubborn_tool_gone(g_stubborn_dir));
  // A check ended by the stop has given no answer, so the model still says that no update is
  // available.
  EXPECT_EQ(m.toolchain_update_available, 0);

  // The readiness probe's tool, stuck when the window closes: ended the same
  // way, and nothing waits for the probe any more.
  fs::remove_all(g_stubborn_dir);
  test_support::write_stubborn_tool(g_stubborn_dir + "/curl", g_stubborn_dir);
  config_.toolchain_ready = probe_stuck_on_a_tool;
  launcher_model_init(model_.get(), settings_.get(), &config_, nullptr);
  // The probe too runs away from the calling thread: init has returned although the tool behind
  // the probe never answers.
  EXPECT_EQ(m.toolchain_probing, 1);
  ASSERT_TRUE(test_support::stubborn_tool_started(g_stubborn_dir));
  launcher_toolchain_check_stop();
  EXPECT_TRUE(test_support::stubborn_tool_gone(g_stubborn_dir));
  // Returns because the stop has already ended the probe; were the probe still running, the test
  // would hang here. The stop that follows checks that one more call does no harm.
  launcher_toolchain_probe_wait();
  launcher_toolchain_check_stop();
}

TEST_F(LauncherModelTest, DiscIdentityComesFromTheHostCheckAndNeverHashesTheDisc) {
  // The serial comes from the boot line: SCUS_123.45 is shown as SCUS-12345, the underscore turned
  // into a dash and the dot left out.
  const std::string iso = make_iso("scus", "BOOT = cdrom:\\SCUS_123.45;1\r\nTCB = 4\r\n");
  // 64 sectors of 2048 bytes, 131072 in all, hold no ISO header and so give a file the check can
  // read but not recognise as a disc.
  write_file(dir_.path() / "zeros.bin", std::string(64 * 2048, '\0'));
  // A SHA-1 list is given on purpose: the model has something to compare with and still leaves the
  // hash empty for a disc.
  static const char* const kSha1[] = {"0000000000000000000000000000000000000000"};
  config_.system_name = "PLAYSTATION";
  config_.disc_verify = hx_disc_verify;
  config_.rom_sha1 = kSha1;
  config_.rom_sha1_count = 1;
  LauncherModel& m = init(iso.c_str());
  EXPECT_EQ(m.media_set, 1);
  EXPECT_STREQ(m.media_path, iso.c_str());
  EXPECT_STREQ(m.media_name, "scus.iso");
  EXPECT_STREQ(m.disc.serial, "SCUS-12345");
  EXPECT_STREQ(m.disc.region, "NTSC-U");
  EXPECT_EQ(m.disc.iso_header_ok, 1);
  EXPECT_EQ(m.disc.verdict, 1);
  EXPECT_STREQ(m.media_sha1, "") << "a disc is never hashed";

  launcher_model_set_rom(&m, dir_.str("zeros.bin").c_str());
  EXPECT_EQ(m.disc.verdict, 3);
  // 131072 bytes are 0.125 MB, printed with two decimals as 0.12, and exactly one megabit.
  EXPECT_STREQ(m.media_size, "0.12 MB (1 Mbit)");

  // Removing the media must also clear the identity of the disc before it, so the serial and
  // verdict are checked along with the name.
  launcher_model_set_rom(&m, nullptr);
  EXPECT_EQ(m.media_set, 0);
  EXPECT_STREQ(m.media_name, "(none)");
  EXPECT_STREQ(m.media_size, "--");
  EXPECT_STREQ(m.disc.serial, "");
  EXPECT_EQ(m.disc.verdict, 0);
}

// The media path is held whole or not at all: the longest path the field
// holds is the media; one byte longer is no media (cut, it would name another
// file, and Play would hand that file to start-up).
TEST_F(LauncherModelTest, MediaPathsAreHeldWholeOrNotAtAll) {
  struct Row {
    const char* name;
    size_t length;
    int media_set;
  };
  const Row rows[] = {
      {"longest_held", kLauncherMediaPathMax - 1, 1},
      {"one_past_longest", kLauncherMediaPathMax, 0},
  };
  LauncherModel& m = init();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The slash counts towards the length, hence one p fewer. No such file exists; the path is
    // held all the same, as this is about the field's size and not about reading the media.
    const std::string path = "/" + std::string(r.length - 1, 'p');
    launcher_model_set_rom(&m, path.c_str());
    EXPECT_EQ(m.media_set, r.media_set);
    EXPECT_EQ(std::string(m.media_path), r.media_set ? path : "");
    EXPECT_STREQ(launcher_model_effective_rom_path(&m), r.media_set ? path.c_str() : "");
  }
}

// The image's own boot line names SLUS_000.01, so seeing SCUS-93157 shows that the serial is the
// fixed fallback and was not read from the disc. A null and an empty region both become NTSC-U.
TEST_F(LauncherModelTest, RefusedDiscCheckGivesTheFallbackIdentity) {
  const std::string iso = make_iso("any", "BOOT = cdrom:\\SLUS_000.01;1\r\n");
  struct Row {
    const char* region;
    const char* want_region;
  };
  for (const Row& r : {Row{"PAL", "PAL"}, Row{"", "NTSC-U"}, Row{nullptr, "NTSC-U"}}) {
    std::memset(&config_, 0, sizeof config_);
    config_.system_name = "PLAYSTATION";
    config_.region = r.region;
    config_.disc_verify = verify_refuses;
    g_log.disc_calls = 0;
    LauncherModel& m = init(iso.c_str());
    // Exactly one call: the host is asked, and after its refusal it is not asked a second time.
    EXPECT_EQ(g_log.disc_calls, 1);
    EXPECT_STREQ(m.disc.serial, "SCUS-93157");
    EXPECT_STREQ(m.disc.region, r.want_region);
    EXPECT_EQ(m.disc.iso_header_ok, 1);
    EXPECT_EQ(m.disc.verdict, 1);
    EXPECT_EQ(m.disc.tracks_ok, 0);
  }
}

// Coreutils and python3 hash a copy of the file with its header cut off, and the model must reach
// the same values from the full file. In a second pass each expected value is made wrong, so a
// check that accepts anything would fail.
TEST_F(LauncherModelTest, CartridgeHashesSkipCopierAndNesHeaders) {
  struct Row {
    const char* what;
    std::string bytes;
    int skip;
  };
  // The four magic bytes and twelve random ones make the 16-byte header; the 40000 bytes after it
  // are what has to be hashed.
  std::string nes = "NES\x1A" + random_bytes(12, 7) + random_bytes(40000, 8);
  // A copier header is recognised by size: one MiB plus 512 bytes has one, one MiB plus 513 has
  // none and is hashed whole.
  const Row rows[] = {
      {"copier header", random_bytes((size_t(1) << 20) + 512, 1), 512},
      {"nes header", nes, 16},
      {"plain", random_bytes(size_t(1) << 20, 2), 0},
      {"513 over", random_bytes((size_t(1) << 20) + 513, 3), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path rom = dir_.path() / "game.sfc";
    const fs::path body = dir_.path() / "body.bin";
    write_file(rom, r.bytes);
    // tail counts from one, so +513 begins after 512 skipped bytes and +1 copies the whole file.
    ASSERT_EQ(test_files::run_program({"/usr/bin/tail", "-c", "+" + std::to_string(r.skip + 1), rom.string()}, body),
              0);
    const std::string sha256 = first_word({"/usr/bin/sha256sum", body.string()});
    const std::string sha1 = first_word({"/usr/bin/sha1sum", body.string()});
    // Printed in decimal, which is how std::stoul reads it below.
    const std::string crc = first_word(
        {"/usr/bin/python3", "-c", "import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))", body.string()});
    u8 digest[32];
    for (int i = 0; i < 32; ++i) digest[i] = u8(std::stoi(sha256.substr(size_t(i) * 2, 2), nullptr, 16));
    // Upper case on the accepted side, because the model's own digest is lower case and the
    // comparison must not depend on that.
    std::string upper = sha1;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string short_one = sha1.substr(0, 39);
    // The cut-off entry comes first, so the search has to go past an unusable entry to find the
    // match.
    const char* accepted[] = {short_one.c_str(), upper.c_str()};
    std::memset(&config_, 0, sizeof config_);
    config_.system_name = "SUPER NINTENDO";
    config_.rom_crc32 = u32(std::stoul(crc));
    config_.rom_crc32_set = 1;
    config_.rom_sha256 = &digest;
    config_.rom_sha256_count = 1;
    config_.rom_sha1 = accepted;
    config_.rom_sha1_count = 2;
    LauncherModel& m = init(rom.c_str());
    EXPECT_EQ(m.crc_match, 1);
    EXPECT_EQ(m.sha256_match, 1);
    EXPECT_EQ(m.sha1_match, 1);
    EXPECT_EQ(std::string(m.media_sha1), sha1);

    // Only the 39-character text is accepted: it never matches.
    config_.rom_sha1_count = 1;
    // One bit is flipped in each expected value, the smallest difference there is. The third check
    // fails by the shorter list alone.
    config_.rom_crc32 ^= 1;
    digest[0] ^= 1;
    LauncherModel& n = init(rom.c_str());
    EXPECT_EQ(n.sha1_match, 0);
    EXPECT_EQ(n.crc_match, 0);
    EXPECT_EQ(n.sha256_match, 0);
  }
  // The last row's file is one MiB and 513 bytes, which rounds to 1.00 MB. The size shown is the
  // whole file's, header or not.
  EXPECT_STREQ(model_->media_size, "1.00 MB (8 Mbit)");
}

// What the two BIOS callbacks below return and hand out; each row sets both before starting the
// model.
int g_bios_result = 1;
RiravuLauncherCBiosVerify g_bios_answer;

int bios_verify_answers(const char* bios, RiravuLauncherCBiosVerify* out) {
  ++g_log.bios_verify_calls;
  g_log.status_bios = bios;
  *out = g_bios_answer;
  return g_bios_result;
}

// Also checks that the user pointer arrives unchanged, and notes both paths so the row can compare
// them with what the model was given.
int bios_status_answers(void* user, const char* bios, const char* media, RiravuLauncherCBiosVerify* out) {
  ++g_log.bios_status_calls;
  EXPECT_EQ(user, &g_log);
  g_log.status_bios = bios;
  g_log.status_media = media;
  *out = g_bios_answer;
  return g_bios_result;
}

TEST_F(LauncherModelTest, BiosStatusRows) {
  // 524288 bytes are 512 KiB, the one size accepted. The same image is written once without and
  // once with the start-up code, so text.bin and bios.bin differ in that code only.
  std::string image(524288, 'x');
  image[16] = 'y';  // a blank image is no BIOS; this one holds something
  write_file(dir_.path() / "text.bin", image);  // but no BIOS's start-up code
  test_support::stamp_bios_reset_code(image.data());
  write_file(dir_.path() / "bios.bin", image);
  write_file(dir_.path() / "short.bin", std::string(524287, 'x'));
  fs::create_directories(dir_.path() / "folder.bin");
  write_file(dir_.path() / "game.cue", "c");
  // With neither callback the model reads the file itself, with VERIFY the host judges it, and
  // with BOTH the status callback is the one to be asked.
  enum Callbacks { NONE, VERIFY, BOTH };
  struct Row {
    const char* what;
    Callbacks callbacks;
    std::string bios;
    const char* noun;
    int result;
    RiravuLauncherCBiosVerify answer;
    int want_result, ok, needs_build, not_required, image_read;
    const char* text;
  };
  const std::string found = dir_.str("bios.bin");
  const std::string missing = dir_.str("missing.bin");
  const std::string locked = dir_.str("locked.bin");
  // A file that exists and may not be opened, to keep the message for a refused file apart from
  // the one for a missing file.
  ASSERT_TRUE(test_support::write_unreadable_file(locked, "x"));
  const std::string locked_text = "BIOS file cannot be read: \"" + locked + "\": Permission denied.";
  const std::string folder_text = "\"" + dir_.str("folder.bin") + "\" is a folder, not a file.";
  const Row rows[] = {
      {"none, empty", NONE, "", nullptr, 0, {}, 1, 1, 0, 0, 0, "Using OpenBIOS."},
      {"none, found", NONE, found, nullptr, 0, {}, 1, 1, 0, 0, 0, ""},
      {"none, missing", NONE, missing, nullptr, 0, {}, 0, 0, 0, 0, 0, "BIOS file not found."},
      {"none, unreadable", NONE, locked, nullptr, 0, {}, 0, 0, 0, 0, 0, locked_text.c_str()},
      // The fallback reads the file as every BIOS choice is read: 512 KiB or no image.
      {"none, a byte short", NONE, dir_.str("short.bin"), nullptr, 0, {}, 0, 0, 0, 0, 0,
       "BIOS must be exactly 524288 bytes (got 524287)."},
      {"none, a folder", NONE, dir_.str("folder.bin"), nullptr, 0, {}, 0, 0, 0, 0, 0, folder_text.c_str()},
      {"none, text", NONE, dir_.str("text.bin"), nullptr, 0, {}, 0, 0, 0, 0, 0,
       "That file is not a BIOS image: it does not begin with a BIOS's start-up code."},
      {"verify refuses", VERIFY, found, nullptr, 0, {1, 1, "ignored", 0, 0}, 0, 0, 0, 0, 0,
       "BIOS verification failed."},
      {"verify usable", VERIFY, found, nullptr, 1, {1, 1, "CRC32 1", 0, 0}, 1, 1, 0, 0, 1, "CRC32 1"},
      {"verify needs build", VERIFY, found, nullptr, 1, {0, 1, "build it", 1, 0}, 1, 0, 1, 0, 1, "build it"},
      {"status wins", BOTH, found, nullptr, 1, {1, 0, "status", 0, 0}, 1, 1, 0, 0, 0, "status"},
      {"empty path not required", BOTH, "", nullptr, 1, {0, 0, "", 1, 1}, 1, 1, 0, 1, 0, "Using OpenBIOS."},
      {"empty path with a noun", BOTH, "", "BIOS", 1, {0, 0, "", 1, 1}, 1, 1, 0, 1, 0, ""},
      {"empty path not usable", BOTH, "", nullptr, 1, {0, 0, "", 0, 0}, 1, 0, 0, 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_log = CallbackLog{};
    g_bios_result = r.result;
    g_bios_answer = r.answer;
    std::memset(&config_, 0, sizeof config_);
    // The path of the row before is still in the settings block and would otherwise stand behind a
    // shorter or empty one.
    std::memset(settings_.get(), 0, sizeof *settings_);
    config_.system_name = "PLAYSTATION";
    config_.uses_bios = 1;
    config_.bios_noun = r.noun;
    if (r.callbacks != NONE) config_.bios_verify = bios_verify_answers;
    if (r.callbacks == BOTH) {
      config_.bios_status = bios_status_answers;
      config_.bios_status_user = &g_log;
    }
    copy_str(settings_->bios_path, sizeof settings_->bios_path, r.bios.c_str());
    LauncherModel& m = init(dir_.str("game.cue").c_str());
    // The unreadable file is refused only where permission bits count, which for root they
    // normally do not. The guard therefore has to be active during the refresh.
    test_support::PermissionBitsEnforced bits;
    ASSERT_TRUE(bits.active());
    EXPECT_EQ(launcher_model_refresh_bios_status(&m), r.want_result);
    EXPECT_EQ(m.bios_ok, r.ok);
    EXPECT_EQ(m.bios_needs_build, r.needs_build);
    EXPECT_EQ(m.bios_not_required, r.not_required);
    EXPECT_EQ(m.bios_image_read, r.image_read);
    EXPECT_STREQ(m.bios_status_text, r.text);
    if (r.callbacks == BOTH) {
      // With both callbacks present the verify callback must stay unused. The status callback is
      // called even for an empty BIOS path, and with the media path, since the answer may depend
      // on the game.
      EXPECT_EQ(g_log.bios_verify_calls, 0);
      EXPECT_GE(g_log.bios_status_calls, 1);
      EXPECT_EQ(g_log.status_media, dir_.str("game.cue"));
      EXPECT_EQ(g_log.status_bios, r.bios);
    }
  }
  // A host without a BIOS is always ok.
  std::memset(&config_, 0, sizeof config_);
  LauncherModel& m = init();
  EXPECT_EQ(launcher_model_refresh_bios_status(&m), 1);
  EXPECT_EQ(m.bios_ok, 1);
}

TEST_F(LauncherModelTest, MemoryCardsAreInspectedThroughTheHostSummary) {
  const std::string blank = dir_.str("blank.mcd");
  const std::string used = dir_.str("used.mcd");
  ASSERT_EQ(zevidivo_memcard_format_file(blank.c_str()), 0);
  // The used card starts as a properly formatted one, so only the directory entries changed below
  // set it apart from the blank card.
  std::string card = read_file(blank);
  ASSERT_EQ(card.size(), MEMCARD_IMAGE_BYTES);
  // Directory frames 1 and 3 (blocks 0 and 2) in use: first block of a file.
  card[1 * MEMCARD_SECTOR_BYTES] = char(0x51);
  card[3 * MEMCARD_SECTOR_BYTES] = char(0x51);
  write_file(used, card);
  config_.system_name = "PLAYSTATION";
  config_.memcard_inspect = hx_memcard_inspect;
  copy_str(settings_->memcard_path[0], kLauncherPathMax, blank.c_str());
  copy_str(settings_->memcard_path[1], kLauncherPathMax, used.c_str());
  LauncherModel& m = init();
  EXPECT_EQ(m.memcard_inspected[0], 1);
  EXPECT_EQ(m.memcard_valid[0], 1);
  EXPECT_EQ(m.memcard_used_mask[0], 0);
  EXPECT_EQ(m.memcard_inspected[1], 1);
  EXPECT_EQ(m.memcard_valid[1], 1);
  // Directory frame n describes block n - 1, so frames 1 and 3 set bits 0 and 2, which is 0b101.
  EXPECT_EQ(m.memcard_used_mask[1], 0b101);

  // An empty path is not inspected; a missing card is inspected and invalid.
  m.settings.memcard_path[0][0] = '\0';
  copy_str(m.settings.memcard_path[1], kLauncherPathMax, dir_.str("missing.mcd").c_str());
  // The path was changed in the model by hand, and nothing is read again until the slot is
  // inspected explicitly.
  lm_inspect_memcard(&m, 0);
  lm_inspect_memcard(&m, 1);
  EXPECT_EQ(m.memcard_inspected[0], 0);
  EXPECT_EQ(m.memcard_inspected[1], 1);
  EXPECT_EQ(m.memcard_valid[1], 0);
  EXPECT_EQ(m.memcard_used_mask[1], 0);
  lm_inspect_memcard(&m, 2);  // no third slot: nothing happens

  // A card that cannot be used says why, in place of an empty card.
  write_file(dir_.str("empty.mcd"), "");
  write_file(dir_.str("short.mcd"), std::string(MEMCARD_IMAGE_BYTES - 1, 'M'));
  write_file(dir_.str("headless.mcd"), std::string(MEMCARD_IMAGE_BYTES, 'X'));
  std::filesystem::create_directories(dir_.str("folder.mcd"));
  // Opening a pipe that has no writer would block, so the card has to be recognised as a pipe by
  // its type before it is read.
  ASSERT_EQ(mkfifo(dir_.str("fifo.mcd").c_str(), 0600), 0);
  // The right size but no card header, like headless.mcd: shown as not formatted, and not reported
  // as a problem.
  write_file(dir_.str("zeros.mcd"), std::string(MEMCARD_IMAGE_BYTES, '\0'));
  struct Row {
    std::string path;
    const char* problem;
    int unformatted = 0;  // a card the run uses, shown as not formatted
  };
  const Row rows[] = {{blank, ""},
                      {used, ""},
                      {dir_.str("missing.mcd"), ""},  // made blank at start
                      {dir_.str("gone/card.mcd"), "its folder is gone"},
                      {dir_.str("empty.mcd"), "the file is empty"},
                      {dir_.str("short.mcd"), "not a 128 KiB card image"},
                      {dir_.str("headless.mcd"), "", 1},
                      {dir_.str("zeros.mcd"), "", 1},
                      {dir_.str("folder.mcd"), "a folder, not a file"},
                      {dir_.str("fifo.mcd"), "a pipe (FIFO), not a file"}};
  // All rows go through the same slot, so an inspection has to replace the text and the flag the
  // previous row left there.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    copy_str(m.settings.memcard_path[1], kLauncherPathMax, r.path.c_str());
    lm_inspect_memcard(&m, 1);
    EXPECT_STREQ(m.memcard_problem[1], r.problem);
    EXPECT_EQ(m.memcard_unformatted[1], r.unformatted);
  }
  m.settings.memcard_path[1][0] = '\0';
  lm_inspect_memcard(&m, 1);
  EXPECT_STREQ(m.memcard_problem[1], "") << "no card chosen";

  // A card saves cannot reach (made read-only, or in a folder on a medium
  // that takes no file) is read, and says every save to it fails.
  const std::string locked = dir_.str("locked.mcd");
  ASSERT_EQ(zevidivo_memcard_format_file(locked.c_str()), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  std::filesystem::create_directories(dir_.str("ro"));
  ASSERT_EQ(zevidivo_memcard_format_file(dir_.str("ro/card.mcd").c_str()), 0);
  // The refusal is an errno value, with 0 for a card that can be written. The last row uses the
  // same card as the one before it with the folder writable again, which shows that the refusal is
  // cleared.
  const struct {
    std::string path;
    bool folder_read_only;
    int refusal;
  } saves[] = {{blank, false, 0}, {locked, false, EACCES}, {dir_.str("ro/card.mcd"), true, EACCES},
               {dir_.str("ro/card.mcd"), false, 0}};
  for (const auto& r : saves) {
    SCOPED_TRACE(r.path + (r.folder_read_only ? " in a read-only folder" : ""));
    copy_str(m.settings.memcard_path[1], kLauncherPathMax, r.path.c_str());
    // The folder is read-only just while the callback runs, so the later rows and the clean-up can
    // still write to it.
    ASSERT_TRUE(test_support::run_in_folder(r.folder_read_only, dir_.str("ro"), [&] { lm_inspect_memcard(&m, 1); }));
    EXPECT_EQ(m.memcard_write_refusal[1], r.refusal);
    EXPECT_EQ(m.memcard_inspected[1], 1);
    EXPECT_EQ(m.memcard_valid[1], 1) << "its saves still load";
    EXPECT_STREQ(m.memcard_problem[1], "");
  }
}

// A card deleted, replaced or made read-only while the launcher is open is
// read again at the frame loop's next look, at most once a second.
TEST_F(LauncherModelTest, ACardChangedWhileTheWindowIsOpenIsReadAgain) {
  const std::string card = dir_.str("card.mcd");
  ASSERT_EQ(zevidivo_memcard_format_file(card.c_str()), 0);
  std::string used = read_file(card);
  // Frame 1 marks block 0 as in use, which the rows below see as mask 0b1.
  used[1 * MEMCARD_SECTOR_BYTES] = char(0x51);
  config_.system_name = "PLAYSTATION";
  config_.memcard_inspect = hx_memcard_inspect;
  copy_str(settings_->memcard_path[0], kLauncherPathMax, card.c_str());
  LauncherModel& m = init();
  ASSERT_EQ(m.memcard_used_mask[0], 0);
  // Time in milliseconds is passed in by the caller, so the test moves the clock itself and needs
  // no sleeping.
  u64 now = 10'000;
  // This look sets the start of the one-second pause; without it the call 999 ms later could count
  // as the first and read the card.
  launcher_model_recheck_memcards(&m, now);
  // The changes build on one another: the card written in the first row is the one made read-only
  // in the second and deleted in the third, after which a new file takes its place.
  const struct {
    const char* name;
    std::function<void()> change;
    u16 used;
    const char* problem;
    u8 absent;
    int refusal;
  } rows[] = {
      {"a save written by another program", [&] { write_file(card, used); }, 0b1, "", 0, 0},
      {"made read-only", [&] { ASSERT_EQ(chmod(card.c_str(), 0444), 0); }, 0b1, "", 0, EACCES},
      {"deleted", [&] { std::filesystem::remove(card); }, 0, "", kLauncherCardFileAbsent, 0},
      {"replaced by a blank card",
       [&] { ASSERT_EQ(zevidivo_memcard_format_file(card.c_str()), 0); }, 0, "", 0, 0},
      {"replaced by a file that is no card", [&] { write_file(card, "x"); }, 0, "not a 128 KiB card image", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    r.change();
    launcher_model_recheck_memcards(&m, now + 999);
    // The stored look still describes the old file while a fresh one already differs: the change
    // is there to be seen and has not been taken over yet.
    EXPECT_NE(m.memcard_look[0], launcher_model_card_look(&m, 0)) << "not looked at again within the second";
    now += 1000;
    launcher_model_recheck_memcards(&m, now);
    EXPECT_EQ(m.memcard_used_mask[0], r.used);
    EXPECT_STREQ(m.memcard_problem[0], r.problem);
    EXPECT_EQ(m.memcard_absent[0], r.absent);
    EXPECT_EQ(m.memcard_write_refusal[0], r.refusal);
  }
  // The window given the focus back looks at once, through the frame
  // loop's routing.
  ASSERT_EQ(zevidivo_memcard_format_file(card.c_str()), 0);
  write_file(card, used);
  TrelvanV4::LauncherPlatform platform{};
  platform.window_scale = 1.0f;
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  TrelvanV4::launcher_ui_route_event(&platform, &m, &focus);
  // Only a millisecond after the last look, well inside the pause. The card is read again only
  // because the focus event lifted that limit.
  launcher_model_recheck_memcards(&m, now + 1);
  EXPECT_EQ(m.memcard_used_mask[0], 0b1);
  EXPECT_STREQ(m.memcard_problem[0], "");
}

// Builds a record the way a save file holds it: magic, version, twelve digits as plain byte values
// and a check byte. With check_delta at 0 the record is valid; any small other value spoils just
// the check byte.
std::string password_record(const u8 digits[12], int check_delta) {
  std::string rec(kPasswordRecordBytes, '\0');
  std::memcpy(rec.data(), kPasswordMagic, sizeof kPasswordMagic);
  rec[kPasswordVersionAt] = char(kPasswordVersion);
  for (size_t i = 0; i < kPasswordDigits; ++i) rec[kPasswordDigitsAt + i] = char(digits[i]);
  rec[kPasswordCheckAt] = char(password_check_byte(digits) + check_delta);
  return rec;
}

// Digits run from 1 to 8, so 0 and 9 are the nearest wrong ones. Their records carry a correct
// check byte, which leaves the digit as the only reason to refuse them.
TEST_F(LauncherModelTest, PasswordRecordOrTextLine) {
  const u8 good[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
  const u8 nine[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 9};
  const u8 zero[12] = {0, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
  // The first line ends in a carriage return and a newline; neither may end up in the password.
  write_file(dir_.path() / "pw.txt", "TEXTWORD\r\nsecond\n");
  constexpr int kOffset = 100;
  const std::string pad(kOffset, 'p');
  struct Row {
    const char* what;
    std::string save;  // empty: no save path
    const char* want;
  };
  // A save path that is set decides alone: the rows with a bad record give an empty password even
  // though a usable text file is configured beside it.
  const Row rows[] = {
      {"valid record", pad + password_record(good, 0) + std::string(40, '\0'), "1234-5678-1234"},
      {"record at the file's end", pad + password_record(good, 0), "1234-5678-1234"},
      {"digit 9", pad + password_record(nine, 0), ""},
      {"digit 0", pad + password_record(zero, 0), ""},
      {"bad check byte", pad + password_record(good, 1), ""},
      {"one byte short", pad + password_record(good, 0).substr(0, kPasswordRecordBytes - 1), ""},
      {"no save path", "", "TEXTWORD"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::memset(&config_, 0, sizeof config_);
    const std::string save = dir_.str("save.srm");
    write_file(save, r.save);
    // The empty save was written to disk all the same, but with a null path the model goes to the
    // text file.
    config_.password_save_path = r.save.empty() ? nullptr : save.c_str();
    config_.password_offset = kOffset;
    const std::string text = dir_.str("pw.txt");
    config_.password_text_path = text.c_str();
    LauncherModel& m = init();
    EXPECT_STREQ(m.password, r.want);
  }
  // The written record is read back from offset 0 too.
  std::memset(&config_, 0, sizeof config_);
  write_file(dir_.path() / "save0.srm", password_record(good, 0));
  const std::string save0 = dir_.str("save0.srm");
  config_.password_save_path = save0.c_str();
  EXPECT_STREQ(init().password, "1234-5678-1234");

  // A pipe at either path is never waited on: no password.
  const std::string pipe = dir_.str("pipe.srm");
  // Nobody writes to this pipe, so a plain blocking open or read would never return and the test
  // would hang.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const bool as_save : {true, false}) {
    SCOPED_TRACE(as_save ? "pipe as the save" : "pipe as the text");
    std::memset(&config_, 0, sizeof config_);
    (as_save ? config_.password_save_path : config_.password_text_path) = pipe.c_str();
    EXPECT_STREQ(init().password, "");
  }
}

TEST_F(LauncherModelTest, CommitCopiesTheSettingsAndRemembersVerifiedCartridges) {
  const std::string bytes = random_bytes(4096, 11);
  write_file(dir_.path() / "roms" / "game.sfc", bytes);
  // The game is started through a link, so the remembered path tells whether the link's own name
  // or the real file was stored.
  fs::create_symlink(dir_.path() / "roms" / "game.sfc", dir_.path() / "link.sfc");
  const std::string canonical = fs::canonical(dir_.path() / "roms" / "game.sfc").string();
  const u32 crc = zevidivo_crc32_compute(bytes.data(), bytes.size());
  static const RiravuLauncherCDisc kTwo[] = {{1, nullptr, "/nowhere/a.cue"}, {2, nullptr, "/nowhere/b.cue"}};
  struct Row {
    const char* what;
    std::function<void(RiravuLauncherCConfig&)> setup;
    bool remembered;
  };
  const Row rows[] = {
      {"verified cartridge", [](RiravuLauncherCConfig&) {}, true},
      {"psx", [](RiravuLauncherCConfig& c) { c.system_name = "PLAYSTATION"; }, false},
      {"codegen host", [](RiravuLauncherCConfig& c) { c.codegen_host = 1; }, false},
      {"two slots",
       [](RiravuLauncherCConfig& c) {
         c.discs = kTwo;
         c.disc_count = 2;
       },
       false},
      {"failed check", [](RiravuLauncherCConfig& c) { c.rom_crc32 ^= 1; }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Both copies are removed, or a file from the first row would count as remembered in the rows
    // that must write none.
    fs::remove(dir_.path() / "work" / "rom.cfg");
    fs::remove(dir_.path() / "exe" / "rom.cfg");
    std::memset(&config_, 0, sizeof config_);
    config_.system_name = "SUPER NINTENDO";
    config_.rom_crc32 = crc;
    config_.rom_crc32_set = 1;
    r.setup(config_);
    LauncherModel& m = init(dir_.str("link.sfc").c_str());
    // Changed after the start, so the committed block has to come from the model and not from the
    // settings the test passed in.
    m.settings.volume = 63;
    auto out = std::make_unique<RiravuLauncherCSettings>();
    // A fill pattern that differs from the settings: any part of the block the commit failed to
    // write would show up in the byte comparison.
    std::memset(out.get(), 0xA5, sizeof *out);
    launcher_model_commit(&m, out.get());
    EXPECT_EQ(std::memcmp(out.get(), &m.settings, sizeof *out), 0);
    // Written to the working folder and to the executable's, so the next start can find it from
    // either.
    EXPECT_EQ(fs::exists(dir_.path() / "work" / "rom.cfg"), r.remembered);
    EXPECT_EQ(fs::exists(dir_.path() / "exe" / "rom.cfg"), r.remembered);
    if (r.remembered) {
      EXPECT_EQ(read_file(dir_.path() / "work" / "rom.cfg"), canonical + "\n");
      EXPECT_EQ(read_file(dir_.path() / "exe" / "rom.cfg"), canonical + "\n");
    }
  }
  // The config's remembered-media name is used, and the next start finds it.
  std::memset(&config_, 0, sizeof config_);
  config_.system_name = "SUPER NINTENDO";
  config_.sidecar_name = "game.cfg";
  // With no block to copy into, the commit still remembers the media. This config has no checksum,
  // so there is no failed check to prevent it.
  launcher_model_commit(&init(dir_.str("link.sfc").c_str()), nullptr);
  EXPECT_EQ(read_file(dir_.path() / "work" / "game.cfg"), canonical + "\n");
  // Started without a media path, so the model can know the cartridge only from game.cfg.
  EXPECT_STREQ(init().media_path, canonical.c_str());
}

// The offer needs three things at once: a patch path, a matching cartridge and no earlier
// decision. Each refused row takes away one of them.
TEST_F(LauncherModelTest, Msu1PatchIsOfferedForAMatchingCartridge) {
  const std::string bytes = random_bytes(2048, 21);
  write_file(dir_.path() / "game.sfc", bytes);
  const u32 crc = zevidivo_crc32_compute(bytes.data(), bytes.size());
  struct Row {
    const char* what;
    const char* patch;
    u32 crc;
    bool settled;
    int pending;
  };
  const Row rows[] = {
      {"matching", "msu1.ips", crc, false, 1},
      {"no patch", "", crc, false, 0},
      {"other cartridge", "msu1.ips", crc ^ 1, false, 0},
      {"settled before", "msu1.ips", crc, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::memset(&config_, 0, sizeof config_);
    config_.system_name = "SUPER NINTENDO";
    config_.offer_msu1 = 1;
    config_.msu1_patch_path = r.patch;
    config_.rom_crc32 = r.crc;
    config_.rom_crc32_set = 1;
    LauncherModel& m = init();
    // Set between the start and choosing the ROM, because the start sets up the model anew and the
    // offer is decided when the media is identified.
    m.msu1_offer_settled = r.settled ? 1 : 0;
    launcher_model_set_rom(&m, dir_.str("game.sfc").c_str());
    EXPECT_EQ(m.msu1_offer_pending, r.pending);
    // Identifying the media again from its own stored path keeps it.
    launcher_model_set_rom(&m, m.media_path);
    EXPECT_EQ(std::string(m.media_path), dir_.str("game.sfc"));
    EXPECT_EQ(m.crc_match, r.crc == crc ? 1 : 0);
  }
}

TEST_F(LauncherModelTest, ViewSwitchIgnoresUnknownViews) {
  LauncherModel& m = init();
  launcher_model_set_view(&m, LAUNCHER_VIEW_SETTINGS);
  EXPECT_EQ(m.view, 1);
  // 9 is the highest view and 0 the lowest, so 10 and -1 are the nearest values that must leave
  // the view alone.
  launcher_model_set_view(&m, 10);
  EXPECT_EQ(m.view, 1);
  launcher_model_set_view(&m, -1);
  EXPECT_EQ(m.view, 1);
  launcher_model_set_view(&m, 9);
  EXPECT_EQ(m.view, 9);
  EXPECT_EQ(m.netplay_views_entered, 0) << "no netplay here";
}

std::vector<std::pair<int, int>> g_hook_calls;
void hook_records(int entered, int view) { g_hook_calls.emplace_back(entered, view); }

TEST_F(LauncherModelTest, NetplayViewsCallTheHookOnceEachWay) {
  // A table with no operations: the model only needs one to be present.
  const RiravuLauncherCNetplayCallbacks table{};
  config_.netplay_enabled = 1;
  config_.netplay = &table;
  config_.netplay_view_hook = hook_records;
  config_.netplay_autostart = 1;
  config_.netplay_join_target = "lobby-7";
  // Cleared before the start, since auto-start enters the netplay view during init and that call
  // belongs to the expected list.
  g_hook_calls.clear();
  LauncherModel& m = init();
  EXPECT_EQ(m.netplay_available, 1);
  EXPECT_EQ(m.view, LAUNCHER_VIEW_NETPLAY) << "auto-start opens the netplay view";
  EXPECT_STREQ(m.netplay_join_target, "lobby-7");
  launcher_model_set_view(&m, LAUNCHER_VIEW_LOBBY);
  launcher_model_set_view(&m, LAUNCHER_VIEW_SETTINGS);
  launcher_model_set_view(&m, LAUNCHER_VIEW_DASHBOARD);
  launcher_model_set_view(&m, LAUNCHER_VIEW_DASHBOARD);
  launcher_model_set_view(&m, LAUNCHER_VIEW_NETPLAY_SIGN_IN);
  // Six views in a row give three calls. Auto-start enters at view 3, and moving on to the lobby
  // stays inside netplay and is silent. Settings and then the dashboard twice bring a single
  // leave, and signing in enters again at view 9.
  const std::vector<std::pair<int, int>> want = {{1, 3}, {0, 0}, {1, 9}};
  EXPECT_EQ(g_hook_calls, want);
  EXPECT_EQ(launcher_model_netplay_room_max_players(&m, 1), 2) << "the table gives no room size here";
  g_hook_calls.clear();
}

// The size counts the terminator, so a size of 4 keeps three characters and a size of 1 leaves an
// empty text. A null source is treated as an empty one.
TEST(LauncherText, CopyStrCutsAndTerminates) {
  struct Row {
    const char* src;
    size_t size;
    const char* want;
  };
  const Row rows[] = {{"abc", 4, "abc"}, {"abcd", 4, "abc"}, {"", 4, ""}, {nullptr, 4, ""}, {"abc", 1, ""}};
  for (const Row& r : rows) {
    char out[8];
    // Filled with x so that a forgotten terminator shows as extra characters.
    std::memset(out, 'x', sizeof out);
    copy_str(out, r.size, r.src);
    EXPECT_STREQ(out, r.want) << (r.src ? r.src : "null") << " " << r.size;
  }
  // A size of 0 leaves no room even for the terminator, so the text must stay as it is.
  char untouched[4] = "old";
  copy_str(untouched, 0, "new");
  EXPECT_STREQ(untouched, "old");
  copy_str(nullptr, 4, "new");  // nothing to write into
}

// Pak ports follow the system as well as the config. Four asked for on a PlayStation give 2
// without the multitap and 4 with it, none given on a Nintendo 64 means 4, and a Game Boy has 1.
// Room seats equal the players but are at least two, as the one-player Game Boy shows.
TEST_F(LauncherModelTest, PakPortsAndRoomSeats) {
  struct Row {
    const char* system;
    int players, multitap, pak_ports;
    int want_paks, want_seats;
  };
  const Row rows[] = {
      {"PLAYSTATION", 4, 0, 4, 2, 4}, {"PLAYSTATION", 4, 1, 4, 4, 4}, {"PLAYSTATION", 8, 1, 3, 3, 8},
      {"NINTENDO 64", 4, 0, 0, 4, 4}, {"SUPER NINTENDO", 2, 0, 1, 1, 2}, {"GAME BOY", 1, 0, 4, 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.system);
    std::memset(&config_, 0, sizeof config_);
    config_.system_name = r.system;
    config_.players = r.players;
    config_.pak_ports = r.pak_ports;
    settings_->multitap = r.multitap;
    LauncherModel& m = init();
    EXPECT_EQ(launcher_model_pak_ports(&m), r.want_paks);
    EXPECT_EQ(launcher_model_netplay_room_max_players(&m, 0), r.want_seats);
  }
}

// Where the host gives ids, the stored id decides and the index follows it: vulkan gives 2
// although 0 was stored, and an unknown id falls back to entry 0. With labels alone the index
// counts; 3 is past the end and becomes 1, the entry labelled as recommended.
TEST_F(LauncherModelTest, RendererChoiceFollowsTheHostsLists) {
  static const char* const kIds[] = {"software", "opengl", "vulkan"};
  static const char* const kLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
  struct Row {
    const char* what;
    bool ids;
    const char* stored;
    int index;
    int want_index;
    const char* want_id;
  };
  const Row rows[] = {
      {"id found", true, "vulkan", 0, 2, "vulkan"},
      {"id unknown", true, "metal", 2, 0, "software"},
      {"labels, index out of range", false, "", 3, 1, ""},
      {"labels, last index kept", false, "", 2, 2, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::memset(&config_, 0, sizeof config_);
    config_.offer_renderer = 1;
    config_.renderer_labels = kLabels;
    config_.renderer_ids = r.ids ? kIds : nullptr;
    config_.renderer_count = 3;
    copy_str(settings_->renderer, sizeof settings_->renderer, r.stored);
    settings_->renderer_index = r.index;
    LauncherModel& m = init();
    EXPECT_EQ(m.settings.renderer_index, r.want_index);
    EXPECT_STREQ(m.settings.renderer, r.want_id);
  }
}

}  // namespace
