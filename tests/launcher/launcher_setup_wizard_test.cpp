// The first-run setup wizard drawn in real frames over a real launcher
// model: which texts each model state shows, the console kind chosen from
// the host's console name, the media row, the finish button's refusals and
// the switch to the progress window when a button starts a job.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_setup_views.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "launcher_folders.h"
#include "setup_wizard_host.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"
#include "zenity_standin.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
namespace fs = std::filesystem;

// A generate job that runs until the check lets it end.
std::atomic<bool> g_release_job{false};
std::atomic<int> g_generate_runs{0};
int held_generate(const char* input, char* out, int out_size, char*, int, RiravuLauncherProgressFn, void*) {
  ++g_generate_runs;
  while (!g_release_job.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::snprintf(out, size_t(out_size), "%s", input);
  return 1;
}

// The host's disc check, standing in: the image's bytes are the serial it
// boots; this game's (SCUS-94610) gets the verdict the check asks for,
// another game's is refused for its serial.
constexpr const char* kGameSerial = "SCUS-94610";
s32 g_disc_verdict = 1;
int disc_by_content(const char* path, RiravuLauncherCDiscVerify* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  char serial[16] = "";
  const size_t n = std::fread(serial, 1, sizeof serial - 1, f);
  std::fclose(f);
  serial[n] = '\0';
  std::snprintf(out->serial, sizeof out->serial, "%s", serial);
  std::snprintf(out->expected_serial, sizeof out->expected_serial, "%s", kGameSerial);
  const bool ours = std::strcmp(serial, kGameSerial) == 0;
  out->serial_check = ours ? 1 : 2;
  out->iso_header_ok = out->tracks_ok = 1;
  out->verdict = ours ? g_disc_verdict : 3;
  return 1;
}

using launcher_test::squash;
bool has(const std::string& text, const char* needle) { return squash(text).find(squash(needle)) != std::string::npos; }

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    m_ = &host_.init();
    m_->setup_wizard_open = 1;
    m_->toolchain_step_done = 1;
    g_release_job = false;
    g_generate_runs = 0;
    g_disc_verdict = 1;
  }
  void TearDown() override {
    g_release_job = true;
    prep_wait_finished();
    g_picker = BuiltinPickerState{};
    ui_end_desktop_pick();
    g_press_by_pointer = 0;
  }
  LauncherModel& m() { return *m_; }
  void body() { draw_setup_wizard_modal(m_, ui_.theme()); }
  // Frames until the modal has settled its size; the last frame's text.
  std::string show() {
    ui_.frames(3, [&] { body(); });
    return ui_.drawn_text();
  }
  // Whether the named window was drawn (begun) in the last frame, shown or
  // still hidden while it takes its size.
  static bool drawn(const char* window) {
    const ImGuiWindow* w = ImGui::FindWindowByName(window);
    return w && w->LastFrameActive == ImGui::GetFrameCount();
  }
  // Media chosen and identified, BIOS fine, disc verified: setup can finish.
  void ready_to_finish() {
    m().media_set = 1;
    std::snprintf(m().media_path, sizeof m().media_path, "%s", "/discs/game.cue");
    std::snprintf(m().media_size, sizeof m().media_size, "%s", "1.00 MB (8 Mbit)");
    m().bios_ok = 1;
    m().disc.verdict = 1;
    m().disc.tracks_ok = 1;
  }
  std::string hover(const char* label) {
    std::string text = show();
    const ImVec2 at = ui_.text_centre(label);
    EXPECT_GT(at.x, 0) << label << " not drawn in:\n" << text;
    ui_.io().MousePos = at;
    ui_.frames(2, [&] { body(); });
    return ui_.drawn_text();
  }
  // This game's disc, chosen and checked by the host's check with the
  // verdict given; the BIOS fine.
  std::string choose_checked_disc(s32 verdict = 1) {
    const std::string disc = folders_.dir().str("game.cue");
    launcher_test::write_file(disc, kGameSerial);
    g_disc_verdict = verdict;
    m().disc_verify = disc_by_content;
    launcher_model_set_rom(m_, disc.c_str());
    m().bios_ok = 1;
    return disc;
  }
  // Everything in place, then Generate pressed: a held job runs.
  void start_held_generate(s32 verdict = 1) {
    m().generate = held_generate;
    m().generate_required = 1;
    m().generate_uses_media = 1;
    choose_checked_disc(verdict);
    click("Prepare disc");
  }
  std::string click(const char* label) {
    show();
    const ImVec2 at = ui_.text_centre(label);
    EXPECT_GT(at.x, 0) << label;
    ui_.click(at, [&] { body(); });
    return ui_.drawn_text();
  }

  // Tall enough that the wizard never needs its scrollbar.
  launcher_test::UiFrames ui_{900, 1600};
  launcher_test::LauncherFolders folders_{"setup-wizard"};
  launcher_test::WizardHost host_;
  LauncherModel* m_ = nullptr;
};

TEST_F(Wizard, NothingIsDrawnWithoutTheSetupBlockOrAnOpenWizard) {
  m().codegen_host = 0;
  EXPECT_EQ(show(), "");
  EXPECT_FALSE(drawn("First-run setup"));
  m().codegen_host = 1;
  m().setup_wizard_open = 0;
  EXPECT_EQ(show(), "");
  m().setup_wizard_open = 1;
  EXPECT_TRUE(has(show(), "First-run setup"));
}

TEST_F(Wizard, ToolchainStepInInstallAndUpdateMode) {
  struct Row {
    const char* name;
    u8 ready, update, keep;
    const char* installed;
    const char* latest;
    const char* headline;
    const char* version_line;  // null: no version line
    const char* next;
    bool skip;
    u8 checking = 0, probing = 0;
  };
  const Row rows[] = {
      {"install, versions unknown", 0, 0, 0, "", "", "Build tools", nullptr, "Next", false},
      // The installed toolchain is still probed: the page says so at once.
      {"the installed toolchain still probed", 0, 0, 0, "", "", "Build tools", nullptr, "Next", false, 1, 1},
      // The update check has not answered: the page does not wait for it.
      {"ready, the check still running", 1, 0, 0, "", "", "Build tools", nullptr, "Next", false, 1},
      {"install, installed known", 1, 0, 0, "1.0.14", "", "Build tools", "Installed: 1.0.14   Latest: \xE2\x80\x94",
       "Next", false},
      {"update, versions unknown", 1, 1, 0, "", "", "Toolchain update",
       "Installed: \xE2\x80\x94   Latest: \xE2\x80\x94", "Update", true},
      {"update, both known", 1, 1, 0, "1.0.14", "1.0.15", "Toolchain update", "Installed: 1.0.14   Latest: 1.0.15",
       "Update", true},
      {"update kept", 1, 1, 1, "", "", "Build tools", nullptr, "Next", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m().offer_toolchain = 1;
    m().toolchain_step_done = 0;
    m().toolchain_ready = r.ready;
    m().toolchain_update_available = r.update;
    m().toolchain_keep = r.keep;
    m().toolchain_checking = r.checking;
    m().toolchain_probing = r.probing;
    std::snprintf(m().toolchain_version, sizeof m().toolchain_version, "%s", r.installed);
    std::snprintf(m().toolchain_notes, sizeof m().toolchain_notes, "%s", r.latest);
    const std::string text = show();
    EXPECT_TRUE(has(text, r.headline)) << text;
    EXPECT_TRUE(has(text, "1. Portable toolchain")) << text;
    EXPECT_EQ(has(text, "Installed:"), r.version_line != nullptr) << text;
    if (r.version_line) {
      EXPECT_TRUE(has(text, r.version_line)) << text;
    }
    EXPECT_TRUE(has(text, r.next)) << text;
    EXPECT_EQ(has(text, "Skip for now"), r.skip) << text;
    EXPECT_EQ(has(text, "Checking for a newer toolchain"), r.checking && !r.probing) << text;
    EXPECT_EQ(has(text, "Checking\xE2\x80\xA6"), r.probing != 0) << text;
    EXPECT_TRUE(has(text, r.update && !r.keep ? "Download toolchain update" : "Download latest portable toolchain"));
    EXPECT_TRUE(has(text, "halvic/cmake-clang-v1")) << text;
    // The step ends with its buttons: nothing of the BIOS and media step.
    EXPECT_FALSE(has(text, "Setup required")) << text;
    EXPECT_FALSE(has(text, "PlayStation BIOS")) << text;
  }
  // An update found after the step was passed is offered on the next one.
  m().toolchain_checking = m().toolchain_probing = 0;
  m().toolchain_step_done = 1;
  m().toolchain_update_available = 1;
  m().toolchain_keep = 0;
  EXPECT_TRUE(has(show(), "A newer portable toolchain is available: Back to update it (optional)."));
  m().toolchain_keep = 1;
  EXPECT_FALSE(has(show(), "A newer portable toolchain is available"));
}

TEST_F(Wizard, ToolchainZipRowAndItsRefusal) {
  m().offer_toolchain = 1;
  m().toolchain_step_done = 0;
  m().toolchain_auto_download = 0;
  m().toolchain_ready = 0;
  std::string text = show();
  EXPECT_TRUE(has(text, "Toolchain zip")) << text;
  EXPECT_TRUE(has(text, "Needed")) << text;
  EXPECT_TRUE(has(text, "(none selected)")) << text;
  text = hover("Next");
  EXPECT_TRUE(has(text, "Enable automatic download or select a toolchain zip")) << text;
  // The zip is needed only while Next waits for it: not while the installed
  // toolchain is probed, nor once it is usable; an update still needs it.
  struct ZipRow {
    const char* name;
    u8 ready, update, probing;
    const char* word;
    const char* tip;
  } const zip_rows[] = {
      {"refused", 0, 0, 0, "Needed", "Enable automatic download or select a toolchain zip"},
      {"probed", 0, 0, 1, "Optional", "Checking the installed toolchain\xE2\x80\xA6"},
      {"ready", 1, 0, 0, "Optional", nullptr},
      {"an update offered", 1, 1, 0, "Needed", nullptr},
  };
  for (const ZipRow& r : zip_rows) {
    SCOPED_TRACE(r.name);
    m().toolchain_ready = r.ready;
    m().toolchain_update_available = r.update;
    m().toolchain_probing = r.probing;
    text = show();
    EXPECT_TRUE(has(text, r.word)) << text;
    EXPECT_TRUE(has(text, "(none selected)")) << text;
    EXPECT_EQ(has(text, "Needed"), std::strcmp(r.word, "Needed") == 0) << text;
    if (r.update) continue;  // its button's word is also in the page's text
    text = hover("Next");
    if (r.tip) {
      EXPECT_TRUE(has(text, r.tip)) << text;
    } else {
      EXPECT_FALSE(has(text, "Enable automatic download")) << text;
    }
  }
  m().toolchain_ready = m().toolchain_update_available = m().toolchain_probing = 0;

  setup_toolchain_zip_picked(&m(), nullptr);  // a cancelled pick changes nothing
  EXPECT_STREQ(m().toolchain_zip_path, "");
  std::snprintf(m().job_error, sizeof m().job_error, "%s", "old error");
  setup_toolchain_zip_picked(&m(), "/offline/cmake-clang-v1-linux.zip");
  EXPECT_STREQ(m().toolchain_zip_path, "/offline/cmake-clang-v1-linux.zip");
  EXPECT_STREQ(m().job_error, "");
  text = show();
  EXPECT_TRUE(has(text, "OK")) << text;
  EXPECT_TRUE(has(text, "cmake-clang-v1-linux.zip")) << text;

  // Next installs from it; a zip refused there is said on its row, not OK,
  // until another is picked.
  m().ensure_toolchain = [](int mode, const char* zip, char* error, int size, RiravuLauncherProgressFn, void*) {
    std::snprintf(error, size_t(size), "%s", mode == 0 && zip ? "Failed to extract toolchain zip." : "?");
    return 0;
  };
  click("Next");
  prep_wait_finished();
  text = show();
  EXPECT_STREQ(m().job_error, "Failed to extract toolchain zip.");
  EXPECT_TRUE(has(text, "Refused")) << text;
  EXPECT_FALSE(has(text, "OK")) << text;
  setup_toolchain_zip_picked(&m(), "/offline/cmake-clang-v1-linux.zip");
  text = show();
  EXPECT_TRUE(has(text, "OK")) << text;
  EXPECT_FALSE(has(text, "Refused")) << text;

  // A path longer than the field is cut to it, terminated.
  const std::string longest(sizeof m().toolchain_zip_path + 40, 'z');
  setup_toolchain_zip_picked(&m(), longest.c_str());
  EXPECT_EQ(std::strlen(m().toolchain_zip_path), sizeof m().toolchain_zip_path - 1);

  // Ticking automatic download clears the error line and hides the zip row.
  std::snprintf(m().job_error, sizeof m().job_error, "%s", "Select a cmake-clang-v1 toolchain zip");
  click("Download latest portable toolchain");
  EXPECT_EQ(m().toolchain_auto_download, 1);
  EXPECT_STREQ(m().job_error, "");
  EXPECT_FALSE(has(show(), "Toolchain zip"));
}

TEST_F(Wizard, IntroHeadlineAndStepNumbers) {
  const RiravuLauncherBiosPrepareFn prepare = [](const char*, char*, int, RiravuLauncherProgressFn, void*) {
    return 1;
  };
  struct Row {
    const char* name;
    u8 uses_bios, generate_required, needs_build, prepare;
    const char* headline;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
    u8 setup_required = 0, media_ready = 0;
  };
  const std::vector<Row> rows = {
      {"setup required with a BIOS", 1, 1, 0, 0, "Setup required",
       {"Test Game needs a Disc to launch. You must legally own the dumps.", "1. PlayStation BIOS (optional)",
        "2. Disc image", "3. Generate from disc", "Continue to launcher"},
       {"1. Disc image"}},
      {"setup required without a BIOS", 0, 1, 0, 0, "Setup required",
       {"1. Disc image", "2. Generate from disc",
        "Test Game needs a playable Disc before you can launch. Pick your file below (you must legally own this "
        "dump)."},
       {"PlayStation BIOS", "3. Generate"}},
      // The picks shown are kept: the page says so, never that they were cleared.
      {"confirm only with a BIOS", 1, 0, 0, 0, "Confirm BIOS and Disc",
       {"This build is already generated.", "1. PlayStation BIOS (optional)", "2. Disc image",
        "Earlier picks stay selected until you change them."},
       {"Generate from disc", "Continue to launcher", "cleared"}},
      {"confirm only without a BIOS", 0, 0, 0, 0, "Confirm Disc",
       {"This build is already ready. Confirm a playable Disc below", "1. Disc image",
        "an earlier pick stays selected until you change it."},
       {"Generate from disc", "Confirm BIOS", "cleared"}},
      {"needs regen, no preparation", 1, 0, 1, 0, "Rebuild required for this BIOS",
       {"Test Game was built against a different BIOS.", "Generate & rebuild", "Use OpenBIOS"},
       {"Continue to launcher"}},
      {"needs regen, preparation offered", 1, 0, 1, 1, "Prepare this BIOS", {"Prepare BIOS"},
       {"Rebuild required"}},
      // Forced setup with a verified disc: nothing is missing but the build.
      {"setup required, a verified disc chosen", 1, 1, 0, 0, "Setup required",
       {"Test Game is built from the Disc chosen below. Check the BIOS and the Disc, then choose Generate & "
        "rebuild.",
        "3. Generate from disc", "Continue to launcher"},
       {"needs a Disc to launch"}, 1, 1},
      // The last Generate did not finish; the game built before it is there.
      {"the last good build offered", 1, 0, 0, 0, "The last Generate & rebuild did not finish",
       {"Test Game as built before it is unchanged.", "3. Generate from disc", "Continue with the last good build"},
       {"Confirm BIOS and Disc", "Continue to launcher", "Setup required"}, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m().uses_bios = r.uses_bios;
    m().generate_required = r.generate_required;
    m().generate = held_generate;
    m().bios_needs_build = r.needs_build;
    m().bios_prepare = r.prepare ? prepare : nullptr;
    m().setup_required = r.setup_required;
    if (r.media_ready) ready_to_finish();
    std::snprintf(m().settings.bios_path, sizeof m().settings.bios_path, "%s",
                  r.needs_build ? "/bios/SCPH1001.BIN" : "");
    const std::string text = show();
    EXPECT_TRUE(has(text, r.headline)) << text;
    for (const char* s : r.shown) EXPECT_TRUE(has(text, s)) << s << "\n" << text;
    for (const char* s : r.hidden) EXPECT_FALSE(has(text, s)) << s << "\n" << text;
  }
}

TEST_F(Wizard, ConsoleKindFollowsTheFirstMatchingName) {
  struct Row {
    const char* name;
    SetupConsoleKind kind;
  };
  const Row rows[] = {
      {"PLAYSTATION", SETUP_KIND_PLAYSTATION}, {"my psx build", SETUP_KIND_PLAYSTATION},
      {"Ps1", SETUP_KIND_PLAYSTATION},         {"GBA PSX", SETUP_KIND_PLAYSTATION},
      {"gba", SETUP_KIND_GBA},                 {"Game Boy Advance", SETUP_KIND_GBA},
      {"Snes", SETUP_KIND_SNES},               {"super nintendo", SETUP_KIND_SNES},
      {"PS", SETUP_KIND_GENERIC},              {"", SETUP_KIND_GENERIC},
      {nullptr, SETUP_KIND_GENERIC},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name ? r.name : "(null)");
    EXPECT_EQ(setup_console_kind(r.name), r.kind);
    m().system_name = r.name;
    const std::string text = show();
    switch (r.kind) {
      case SETUP_KIND_PLAYSTATION:
        EXPECT_TRUE(has(text, "1. PlayStation BIOS (optional)")) << text;
        EXPECT_TRUE(has(text, "Open redumper")) << text;
        break;
      case SETUP_KIND_GBA:
        EXPECT_TRUE(has(text, "1. GBA BIOS (required)")) << text;
        EXPECT_TRUE(has(text, "Select your verified Game Boy Advance ROM (.gba).")) << text;
        break;
      case SETUP_KIND_SNES:
        EXPECT_TRUE(has(text, "1. BIOS")) << text;
        EXPECT_TRUE(has(text, "Select your Super Nintendo ROM (.sfc / .smc).")) << text;
        break;
      default:
        EXPECT_TRUE(has(text, "1. BIOS")) << text;
        EXPECT_TRUE(has(text, "Select your game ROM file.")) << text;
        EXPECT_FALSE(has(text, "Open redumper")) << text;
        break;
    }
  }
}

TEST_F(Wizard, MediaRowStatusGenerateGateAndTrackWarning) {
  m().generate = held_generate;
  m().generate_required = 1;
  m().generate_uses_media = 1;
  m().media_set = 1;
  m().disc.verdict = 1;
  struct Row {
    const char* path;
    const char* serial;
    s32 verdict;
    bool ok;
    const char* warning;  // null: none
  };
  const Row rows[] = {
      {"/d/game.cue", "--", 1, false, nullptr},
      {"/d/game.cue", "--1", 1, true, nullptr},
      {"/d/game.cue", "--1", 3, false, nullptr},
      {"/d/game.cue", "--1", 0, false, nullptr},
      {"/d/game.cue", "--1", 2, true, nullptr},
      {"/d/GAME.BIN", "--1", 1, true, "You picked a track image (.BIN)."},
      {"/d/x.Img", "--1", 1, true, "You picked a track image (.Img)."},
      {"/d.bin/x", "--1", 1, true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.serial + " verdict " + std::to_string(r.verdict));
    std::snprintf(m().media_path, sizeof m().media_path, "%s", r.path);
    std::snprintf(m().media_size, sizeof m().media_size, "%s", r.serial);
    m().disc.verdict = r.verdict;
    const std::string text = hover("Prepare disc");
    // The BIOS row says OK (OpenBIOS); the media row's word follows the disc.
    EXPECT_EQ(has(text, "Needed"), !r.ok) << text;
    // The generate button's refusal, as its tooltip says it.
    const char* refusal = std::strcmp(r.serial, "--") == 0   ? "Select a disc image first"
                          : r.verdict == 0 || r.verdict == 3 ? "Disc not verified: select a verified disc image"
                                                             : nullptr;
    for (const char* any : {"Select a disc image first", "Disc not verified: select a verified disc image"})
      EXPECT_EQ(has(text, any), refusal && std::strcmp(any, refusal) == 0) << text;
    if (r.warning) {
      EXPECT_TRUE(has(text, r.warning)) << text;
    } else {
      EXPECT_FALSE(has(text, "You picked a track image")) << text;
    }
  }
  // Refused: a click starts nothing.
  std::snprintf(m().media_size, sizeof m().media_size, "%s", "--");
  click("Prepare disc");
  EXPECT_EQ(m().job_busy, 0);
}

TEST_F(Wizard, FinishRefusalsInOrder) {
  struct Row {
    const char* name;
    void (*set)(LauncherModel&);
    const char* hint;  // null: none
  };
  const Row rows[] = {
      {"no media", [](LauncherModel& x) { x.media_set = 0; }, "Select a Disc first"},
      {"empty media path", [](LauncherModel& x) { x.media_path[0] = '\0'; }, "Select a Disc first"},
      {"a job", [](LauncherModel& x) { x.job_busy = 1; }, "Wait for the current job to finish"},
      {"needs build, no preparation",
       [](LauncherModel& x) {
         x.bios_needs_build = 1;
         x.bios_ok = 0;
       },
       "Generate & rebuild with this BIOS first, or switch to OpenBIOS"},
      {"needs build, preparation offered",
       [](LauncherModel& x) {
         x.bios_needs_build = 1;
         x.bios_prepare = [](const char*, char*, int, RiravuLauncherProgressFn, void*) { return 1; };
       },
       "Prepare this BIOS first, or switch to OpenBIOS"},
      {"BIOS not ok", [](LauncherModel& x) { x.bios_ok = 0; }, "BIOS check required"},
      {"layout not accepted",
       [](LauncherModel& x) {
         x.disc_verify = [](const char*, RiravuLauncherCDiscVerify*) { return 1; };
         x.disc.tracks_ok = 0;
       },
       "Disc mount / track layout not accepted"},
      {"layout unchecked without a verifier", [](LauncherModel& x) { x.disc.tracks_ok = 0; }, nullptr},
      {"nothing missing", [](LauncherModel&) {}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    ready_to_finish();
    r.set(m());
    char buf[96];
    const char* hint = setup_finish_hint(&m(), buf, sizeof buf);
    if (r.hint)
      EXPECT_STREQ(hint, r.hint);
    else
      EXPECT_EQ(hint, nullptr);
  }
  // In the window: the disabled button's tooltip names the first cause.
  SetUp();
  ready_to_finish();
  m().media_set = 0;
  m().bios_ok = 0;
  m().generate_required = 1;
  m().generate = held_generate;
  std::string text = hover("Continue to launcher");
  EXPECT_TRUE(has(text, "Select a Disc first")) << text;
  EXPECT_FALSE(has(text, "BIOS check required")) << text;
  click("Continue to launcher");
  EXPECT_EQ(m().setup_wizard_open, 1);
}

TEST_F(Wizard, FinishQuitAndAutomaticFinish) {
  m().generate_required = 1;
  m().generate = held_generate;
  m().build_done = 1;
  ready_to_finish();
  click("Quit");
  EXPECT_EQ(m().exit_action, LAUNCHER_EXIT_QUIT);
  m().exit_action = LAUNCHER_EXIT_RUNNING;
  // A working folder the player cannot write: Continue keeps the wizard open
  // with the file and the reason; once it can be written, Continue finishes.
  const std::string work = folders_.dir().str("work");
  ASSERT_EQ(chmod(work.c_str(), 0555), 0);
  {
    test_support::PermissionBitsEnforced bits;
    ASSERT_TRUE(bits.active());
    click("Continue to launcher");
  }
  ASSERT_EQ(chmod(work.c_str(), 0755), 0);
  EXPECT_EQ(m().setup_wizard_open, 1);
  const std::string refused = show();
  // Each file not written is named, not only the last one tried.
  for (const char* name : {"rom.cfg", "disc.cfg"})
    EXPECT_TRUE(has(refused, (work + "/" + name + ": Permission denied").c_str())) << name << "\n" << refused;
  EXPECT_TRUE(has(refused, "Your change could not be saved:")) << refused;
  click("Continue to launcher");
  EXPECT_EQ(m().setup_wizard_open, 0);
  EXPECT_EQ(show(), "");
  EXPECT_FALSE(drawn("First-run setup"));

  // Automatic finish: no button, and a relaunch request holds it back.
  m().setup_wizard_open = 1;
  m().setup_auto_finish = 1;
  m().exit_action = LAUNCHER_EXIT_RELAUNCH;
  // A file not read at the start is said here, offers no retry and holds
  // nothing back; it stays for the window's dialog.
  const char* not_read = "Keyboard bindings not read, defaults used: \"/k.ini\" is larger than 1048576 bytes";
  copy_str(m().file_notice, sizeof m().file_notice, not_read);
  m().file_notice_kind = LAUNCHER_NOTICE_NOT_READ;
  std::string text = show();
  EXPECT_FALSE(has(text, "Continue to launcher")) << text;
  EXPECT_TRUE(has(text, not_read)) << text;
  EXPECT_FALSE(has(text, "Try again")) << text;
  EXPECT_EQ(m().setup_wizard_open, 1);
  m().exit_action = LAUNCHER_EXIT_RUNNING;
  show();
  EXPECT_EQ(m().setup_wizard_open, 0);
  EXPECT_FALSE(drawn("First-run setup"));
  EXPECT_STREQ(m().file_notice, not_read);

  // What the start posted (the disc and the BIOS that did not open, as the
  // frame collects them) is said in the wizard, both at once, and spent with
  // it: the window's dialog does not say it again after Continue.
  m().file_notice[0] = '\0';
  m().setup_wizard_open = 1;
  m().setup_auto_finish = 0;
  launcher_notice_post("Disc Image Not Found", "The disc chosen before is no longer there.");
  launcher_notice_post("BIOS Not Found", "That BIOS file was not found.");
  launcher_model_collect_file_notes(&m());
  text = show();
  EXPECT_TRUE(has(text, "The disc chosen before is no longer there.")) << text;
  EXPECT_TRUE(has(text, "That BIOS file was not found.")) << text;
  click("Continue to launcher");
  EXPECT_EQ(m().setup_wizard_open, 0);
  EXPECT_STREQ(m().file_notice, "");
  launcher_model_collect_file_notes(&m());
  EXPECT_STREQ(m().file_notice, "") << "nothing waits to be said again";
}

// Generate reads the disc as it is: only one that passed its check (with or
// without warnings) reaches the generator. One row per verdict.
TEST_F(Wizard, GenerateStartsOnlyFromAVerifiedDisc) {
  const struct {
    s32 verdict;
    const char* meaning;
    bool starts;
    const char* replaced_by;  // another image copied over the checked one before Generate
    const char* refusal;
  } rows[] = {
      {0, "not recognised", false, nullptr, "Disc not verified: select a verified disc image"},
      {1, "verified", true, nullptr, ""},
      {2, "verified with warnings", true, nullptr, ""},
      {3, "failed", false, nullptr, "Disc not verified: select a verified disc image"},
      {1, "verified, then another game's image copied over it", false, "SLUS-00123",
       "Disc not verified (it boots SLUS-00123, expected SCUS-94610): select a verified disc image"},
      {1, "verified, then the same game's image copied over it", true, kGameSerial, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.meaning);
    m_ = &host_.init();
    m().setup_wizard_open = 1;
    m().toolchain_step_done = 1;
    g_generate_runs = 0;
    if (r.replaced_by) {
      // Checked and passed as the wizard shows it; replaced at the same path.
      m().generate = held_generate;
      m().generate_required = 1;
      m().generate_uses_media = 1;
      const std::string disc = choose_checked_disc(r.verdict);
      EXPECT_FALSE(has(show(), "Disc not verified"));
      launcher_test::write_file(disc, r.replaced_by);
      click("Prepare disc");
    } else {
      start_held_generate(r.verdict);
    }
    EXPECT_EQ(m().job_busy, r.starts ? 1 : 0);
    // A press that went through and was refused says why (a refused button
    // takes no press).
    if (r.replaced_by) {
      EXPECT_STREQ(m().job_error, r.refusal);
    }
    if (!r.starts) {
      // The reason is on the page, and the generator never ran.
      EXPECT_TRUE(has(show(), r.refusal));
      EXPECT_EQ(g_generate_runs.load(), 0);
      // Asked for by any other way, the job is refused all the same.
      launcher_model_start_prepare_disc(m_, m().media_path);
      EXPECT_EQ(m().job_busy, 0);
      EXPECT_STREQ(m().job_error, r.refusal);
    }
    g_release_job = true;
    prep_wait_finished();
    g_release_job = false;
    show();
  }
}

// A set whose second disc is another game's: the list says it, Generate is
// refused with the reason in sight, and the right image lets it start.
int serial_by_name(const char* path, RiravuLauncherCDiscVerify* out) {
  const bool other = std::strstr(path, "other") != nullptr;
  // Each disc of the set boots a serial of its own, as a real set's do.
  std::snprintf(out->serial, sizeof out->serial, "%s",
                other ? "SLUS-99999" : std::strstr(path, "disc1") ? "SLUS-00001" : "SLUS-00002");
  std::snprintf(out->expected_serial, sizeof out->expected_serial, "%s", "SLUS-00002");
  out->serial_check = other ? 2 : 1;
  out->iso_header_ok = out->tracks_ok = 1;
  out->verdict = other ? 3 : 1;
  return 1;
}

TEST_F(Wizard, ADiscSetWaitsForEveryDiscAndNamesTheOneRefused) {
  const test_support::TempDir& dir = folders_.dir();
  for (const char* name : {"disc1.cue", "disc2.cue", "other.cue"}) launcher_test::write_file(dir.path() / name, "cue");
  const std::string one = dir.str("disc1.cue"), other = dir.str("other.cue");
  RiravuLauncherCDisc set[2] = {{1, nullptr, one.c_str()}, {2, nullptr, other.c_str()}};
  m().discs = set;
  m().disc_slots = 2;
  m().disc_verify = serial_by_name;
  m().generate = held_generate;
  m().generate_required = 1;
  m().generate_uses_media = 1;
  m().bios_ok = 1;
  launcher_model_set_rom(m_, one.c_str());
  const char* reason =
      "Disc 2 is not verified (it boots SLUS-99999, expected SLUS-00002): select the right image for it";
  std::string text = show();
  EXPECT_TRUE(has(text, "2 of 2 located, 1 not verified")) << text;
  EXPECT_TRUE(has(text, reason)) << text;
  click("Prepare disc");
  EXPECT_EQ(m().job_busy, 0);

  launcher_model_set_disc_path(m_, 1, dir.str("disc2.cue").c_str());
  text = show();
  EXPECT_TRUE(has(text, "2 of 2 located")) << text;
  EXPECT_FALSE(has(text, "not verified")) << text;
  click("Prepare disc");
  EXPECT_EQ(m().job_busy, 1);
}

// A close asked for while a job runs is a question inside the progress
// window; keeping the job changes nothing, stopping it ends the window.
TEST_F(Wizard, ClosingDuringAJobAsksFirst) {
  start_held_generate();
  ASSERT_EQ(m().job_busy, 1);
  EXPECT_EQ(launcher_model_request_close(m_), 0);
  std::string text = show();
  EXPECT_TRUE(has(text, "A job is still running (Setup). Quitting now stops it")) << text;
  click("Keep running");
  EXPECT_EQ(m().exit_action, LAUNCHER_EXIT_RUNNING);
  EXPECT_EQ(m().close_confirm, 0);
  text = show();
  EXPECT_FALSE(has(text, "Stop it and quit")) << text;
  // B, as the frame loop routes it, keeps it running too.
  EXPECT_EQ(launcher_model_request_close(m_), 0);
  show();
  launcher_test::route_pad_button(m_, SDL_CONTROLLER_BUTTON_B);
  show();
  text = show();
  EXPECT_FALSE(has(text, "Stop it and quit")) << text;
  EXPECT_EQ(m().exit_action, LAUNCHER_EXIT_RUNNING);
  EXPECT_EQ(m().close_confirm, 0);
  g_pad_back_press = 0;
  EXPECT_EQ(launcher_model_request_close(m_), 0);
  click("Stop it and quit");
  EXPECT_EQ(m().exit_action, LAUNCHER_EXIT_QUIT);
  EXPECT_EQ(m().job_stopped_by_close, 1);
  // Without a job, or outside the setup host, a close goes through.
  g_release_job = true;
  prep_wait_finished();
  show();
  EXPECT_EQ(launcher_model_request_close(m_), 1);
  m().job_busy = 1;
  m().codegen_host = 0;
  EXPECT_EQ(launcher_model_request_close(m_), 1);
  m().job_busy = 0;
  EXPECT_EQ(launcher_model_request_close(nullptr), 1);
}

TEST_F(Wizard, AStartedJobShowsProgressInTheSameFrameAndNothingClosesEither) {
  start_held_generate();
  ASSERT_EQ(m().job_busy, 1);
  // The frame of the click already drew the progress window, and the
  // wizard's popup closed for it.
  EXPECT_TRUE(drawn("Setup progress"));
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
  ASSERT_NE(GImGui->OpenPopupStack[0].Window, nullptr);
  EXPECT_STREQ(GImGui->OpenPopupStack[0].Window->Name, "Setup progress");
  std::string text = show();
  EXPECT_TRUE(has(text, "Setup progress")) << text;
  EXPECT_TRUE(has(text, "Please wait \xE2\x80\x94 Test Game is working. Do not close this window.")) << text;

  // Escape and a click beside the window close neither window.
  ui_.key(ImGuiKey_Escape, [&] { body(); });
  ui_.click(ImVec2(4, 4), [&] { body(); });
  text = show();
  EXPECT_TRUE(has(text, "Setup progress")) << text;
  EXPECT_TRUE(drawn("Setup progress"));

  g_release_job = true;
  prep_wait_finished();
  text = show();
  EXPECT_EQ(m().job_busy, 0);
  EXPECT_FALSE(has(text, "Setup progress")) << text;
  EXPECT_TRUE(has(text, "First-run setup")) << text;
  ui_.key(ImGuiKey_Escape, [&] { body(); });
  ui_.click(ImVec2(4, 4), [&] { body(); });
  EXPECT_TRUE(has(show(), "First-run setup"));
  EXPECT_TRUE(drawn("First-run setup"));
}

TEST_F(Wizard, GeneratePickIgnoresACancelAndStartsTheJobWithAPath) {
  m().generate = held_generate;
  setup_generate_picked(&m(), nullptr);
  EXPECT_EQ(m().job_busy, 0);
  setup_generate_picked(&m(), "/discs/other.cue");
  EXPECT_EQ(m().job_busy, 1);
  EXPECT_STREQ(m().media_path, "/discs/other.cue");
  g_release_job = true;
  prep_wait_finished();
  launcher_model_poll_prepare_disc(&m());
  // The same disc chosen again is looked at again, not taken as last seen.
  test_support::TempDir dir;
  const std::string disc = dir.str("again.cue");
  launcher_test::write_file(disc, std::string(2048, 'x'));
  launcher_model_set_rom(&m(), disc.c_str());
  std::snprintf(m().media_size, sizeof m().media_size, "stale");
  setup_generate_picked(&m(), disc.c_str());
  EXPECT_STRNE(m().media_size, "stale");
  EXPECT_STREQ(m().media_path, disc.c_str());
}

TEST_F(Wizard, BiosAndZipRequestsCarryTheirFiltersAndAPickReachesTheModel) {
  launcher_test::ZenityStandIn zenity;
  // Each pick here is started with the mouse, the desktop dialog's own road
  // (a pad's or a key's goes to the built-in browser: the pad-alone walk).
  launcher_test::MousePicks mouse;
  // The frames after a pick, until its desktop dialog has answered.
  auto answered = [&] { launcher_test::desktop_pick_answered(&m()); };
  auto arg_of = [](const std::vector<std::string>& call, const char* prefix) {
    for (const std::string& a : call)
      if (a.rfind(prefix, 0) == 0) return a;
    return std::string();
  };
  struct Row {
    const char* name;
    std::vector<const char*> host_patterns;
    const char* host_description;
    const char* title;
    const char* want_title;
    const char* want_filter;
  };
  const std::vector<Row> rows = {
      {"defaults", {}, nullptr, nullptr, "--title=Select BIOS file",
       "--file-filter=BIOS image (.bin .rom) | *.[bB][iI][nN] *.[rR][oO][mM]"},
      {"host patterns, no description", {"*.bin"}, "", "", "--title=Select BIOS file",
       "--file-filter=BIOS image | *.[bB][iI][nN]"},
      {"host patterns and description", {"*.bin", "*.BIN"}, "PS1 BIOS", "Pick it", "--title=Pick it",
       "--file-filter=PS1 BIOS | *.[bB][iI][nN] *.[bB][iI][nN]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m().bios_patterns = r.host_patterns.empty() ? nullptr : r.host_patterns.data();
    m().bios_pattern_count = int(r.host_patterns.size());
    m().bios_pattern_desc = r.host_description;
    zenity.answer("", 1);
    request_bios_picker(&m(), r.title, true);
    answered();
    const auto calls = zenity.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(arg_of(calls[0], "--title="), r.want_title);
    EXPECT_EQ(arg_of(calls[0], "--file-filter="), r.want_filter);
    EXPECT_STREQ(m().settings.bios_path, "") << "a cancel keeps OpenBIOS";
  }

  // A picked BIOS goes through the model's BIOS choice.
  const std::string bios = (folders_.dir().path() / "SCPH1001.BIN").string();
  launcher_test::write_file(bios, std::string(512 * 1024, '\0'));
  zenity.answer(bios);
  request_bios_picker(&m(), nullptr, true);
  answered();
  zenity.calls();
  EXPECT_EQ(std::string(m().settings.bios_path), fs::canonical(bios).string());

  // The toolchain step's zip request, through its button.
  m().offer_toolchain = 1;
  m().toolchain_step_done = 0;
  m().toolchain_auto_download = 0;
  zenity.answer("/offline/cmake-clang-v1-linux.zip");
  click("Browse zip");
  answered();
  const auto calls = zenity.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(arg_of(calls[0], "--title="), "--title=Select cmake-clang-v1 toolchain zip");
  EXPECT_EQ(arg_of(calls[0], "--file-filter="), "--file-filter=Toolchain zip archives | *.[zZ][iI][pP]");
  EXPECT_STREQ(m().toolchain_zip_path, "/offline/cmake-clang-v1-linux.zip");
}

TEST_F(Wizard, OpenBiosButtonAndBackButton) {
  std::string text = hover("Use OpenBIOS");
  EXPECT_TRUE(has(text, "OpenBIOS is already selected.")) << text;
  std::snprintf(m().settings.bios_path, sizeof m().settings.bios_path, "%s", "/bios/SCPH1001.BIN");
  text = hover("Use OpenBIOS");
  EXPECT_TRUE(has(text, "Switch to bundled OpenBIOS (no rebuild).")) << text;
  click("Use OpenBIOS");
  EXPECT_STREQ(m().settings.bios_path, "");

  EXPECT_FALSE(has(show(), "Back")) << "no toolchain step to go back to";
  m().offer_toolchain = 1;
  m().toolchain_keep = 1;
  std::snprintf(m().job_status, sizeof m().job_status, "%s", "Keeping current toolchain");
  std::snprintf(m().job_error, sizeof m().job_error, "%s", "old");
  click("Back");
  EXPECT_EQ(m().toolchain_step_done, 0);
  EXPECT_EQ(m().toolchain_keep, 0);
  EXPECT_STREQ(m().job_status, "");
  EXPECT_STREQ(m().job_error, "");
  EXPECT_TRUE(has(show(), "1. Portable toolchain"));
}

}  // namespace
