// The modal pass's confirmation dialogs drawn in real frames over a disc host
// with a BIOS: each opens from its model flag, its buttons run the model's
// own actions, the build dialogs follow their flag, and the first BIOS
// button is offered only when the host can build.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/player_file.h"
#include "frontend/input/host_keymap.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_gb_binds.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_netplay_front.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_file.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_views.h"
#include "setup_fixture.h"
#include "ui_item_locator.h"

namespace {

namespace fs = std::filesystem;
using namespace TrelvanV4;
using launcher_test::find_window;
using launcher_test::hover_scan_y;
using launcher_test::hovers_enabled;

constexpr const char* kSwitch = "Switch BIOS?";
constexpr const char* kPlay = "BIOS not ready to Play";
constexpr const char* kPgo = "Optimize FMV Playback?";
constexpr const char* kTiming = "Apply FMV Timing Opt?";
constexpr const char* kSkip = "Skip the launcher on boot?";
constexpr const char* kRestore = "Restore default settings?";
// The file notice's one popup; its title says "Not saved" or "Not read".
constexpr const char* kNotSaved = "###file_notice";
constexpr const char* kNoProject =
    "Generate is unavailable (project/SDK not found).\nLaunch from Ostrel Launcher, or run the game from its source "
    "tree (src/current).";

// Build steps the dialogs only look for; no check starts one.
int job_never_runs(const char*, char*, int, char*, int, void (*)(void*, const char*, float), void*) { return 0; }
int prepare_never_runs(const char*, char*, int, void (*)(void*, const char*, float), void*) { return 0; }

struct Where {
  float first_x, openbios_x, cancel_x, row_y;
};

class ConfirmDialogs : public setup_test::SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
  }

  // All six in the modal pass's order; which are open after they drew.
  void body() {
    draw_switch_bios_dialog(m_, ui_.theme());
    draw_bios_play_dialog(m_, ui_.theme());
    draw_fmv_optimize_dialog(m_, ui_.theme());
    draw_fmv_timing_dialog(m_, ui_.theme());
    draw_skip_launcher_dialog(m_, ui_.theme());
    draw_restore_defaults_dialog(m_, ui_.theme());
    draw_file_notice_dialog(m_, ui_.theme());
    open_.clear();
    for (const char* t : {kSwitch, kPlay, kPgo, kTiming, kSkip, kRestore, kNotSaved})
      if (ImGui::IsPopupOpen(t)) open_ += std::string(open_.empty() ? "" : "|") + t;
  }
  // The file notice's dialog is shown under `title`; its OK clears the
  // notice and the dialog goes the next frame. ImGui keeps the window's name
  // from its first showing (the title drawn follows the notice), so only the
  // first notice of a test is checked by the window's name.
  void notice_ok_closes(const char* title, bool first_notice = true) {
    ImGuiWindow* w = find_window(kNotSaved);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(launcher_file_notice_title(m_), title);
    if (first_notice) EXPECT_EQ(std::string(w->Name).rfind(title, 0), 0u) << w->Name;
    const float ok_x = w->Pos.x + w->WindowPadding.x + 50.0f;
    const auto y = hover_scan_y(ui_, body_, w->GetID("OK"), ok_x, w->Pos.y, w->Pos.y + w->Size.y);
    ASSERT_TRUE(y.has_value());
    ui_.click(ImVec2(ok_x, *y), body_);
    EXPECT_STREQ(m_->file_notice, "");
    frame();
    EXPECT_EQ(open_, "");
  }
  // The frame's text, the dialogs' included.
  std::string frame() { return launcher_test::frame_with_popups(ui_, body_); }

  // A retail BIOS that needs a build, picked outside the wizard.
  LauncherModel& switching(const char* media) {
    const std::string old_bios = fs::canonical(dir_.path() / "old.bin").string();
    copy_str(settings_->bios_path, sizeof settings_->bios_path, old_bios.c_str());
    LauncherModel& m = init(media);
    m_ = &m;
    // Without a disc the wizard opens; the dialog belongs to the dashboard.
    m.setup_wizard_open = 0;
    setup_test::g_host.bios_answer = RiravuLauncherCBiosVerify{0, 1, "", 1, 0};
    launcher_model_request_bios_path(&m, dir_.str("new.bin").c_str());
    EXPECT_EQ(m.bios_switch_confirm, 1);
    return m;
  }

  // The BIOS dialog's button row: found through "Use OpenBIOS", which is
  // always enabled.
  Where bios_row(const char* title) {
    frame();
    frame();
    ImGuiWindow* w = find_window(title);
    EXPECT_NE(w, nullptr) << title;
    if (!w) return {};
    const float left = w->Pos.x + w->WindowPadding.x;
    const float sp = ImGui::GetStyle().ItemSpacing.x;
    Where at{left + 100.0f, left + 200.0f + sp + 65.0f, left + 200.0f + 130.0f + 2 * sp + 50.0f, 0.0f};
    const auto y = hover_scan_y(ui_, body_, w->GetID("Use OpenBIOS"), at.openbios_x, w->Pos.y, w->Pos.y + w->Size.y);
    EXPECT_TRUE(y.has_value()) << title;
    at.row_y = y.value_or(0.0f);
    return at;
  }
  bool first_enabled(const char* title, const Where& at, const char* label) {
    return hovers_enabled(ui_, body_, find_window(title)->GetID(label), ImVec2(at.first_x, at.row_y));
  }

  launcher_test::UiFrames ui_{900, 700};
  LauncherModel* m_ = nullptr;
  std::string open_;
  std::function<void()> body_ = [this] { body(); };
};

TEST_F(ConfirmDialogs, UseOpenBiosSelectsTheBuiltInBiosAndClosesNextFrame) {
  LauncherModel& m = switching(dir_.str("game.cue").c_str());
  // An auto-sized dialog measures itself on the frame it appears.
  frame();
  const std::string text = frame();
  EXPECT_EQ(open_, kSwitch);
  EXPECT_NE(text.find("This retail BIOS is not compiled into the current build yet."), std::string::npos) << text;
  EXPECT_NE(text.find(fs::canonical(dir_.path() / "new.bin").string()), std::string::npos) << text;

  const Where at = bios_row(kSwitch);
  ui_.click(ImVec2(at.openbios_x, at.row_y), body_);
  EXPECT_STREQ(m.settings.bios_path, "");
  EXPECT_EQ(m.bios_switch_confirm, 0);
  EXPECT_STREQ(m.bios_pending_path, "");
  // The press cleared the flag; the dialog sees that on the next frame.
  EXPECT_EQ(open_, kSwitch);
  frame();
  EXPECT_EQ(open_, "");
  frame();
  EXPECT_EQ(open_, "");
}

TEST_F(ConfirmDialogs, FirstBiosButtonNeedsAKnownDiscAndABuildStep) {
  const struct {
    const char* what;
    bool media, generate, rebuild;
    const char* tooltip;  // null: enabled
  } rows[] = {
      {"no generate or rebuild", true, false, false, kNoProject},
      {"no disc", false, true, false, "Select a disc image first"},
      {"generate and a disc", true, true, false, nullptr},
      {"rebuild alone and a disc", true, false, true, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    config_.codegen_host = 1;
    config_.generate = r.generate ? job_never_runs : nullptr;
    config_.rebuild = r.rebuild ? job_never_runs : nullptr;
    LauncherModel& m = switching(r.media ? dir_.str("game.cue").c_str() : nullptr);
    ASSERT_EQ(launcher_model_media_identified(&m), r.media ? 1 : 0);
    const Where at = bios_row(kSwitch);
    EXPECT_EQ(first_enabled(kSwitch, at, "Generate & rebuild\xE2\x80\xA6"), r.tooltip == nullptr);
    const std::string text = frame();
    if (r.tooltip) {
      EXPECT_NE(text.find(r.tooltip), std::string::npos) << text;
      // A press on the disabled button does nothing.
      ui_.click(ImVec2(at.first_x, at.row_y), body_);
      EXPECT_EQ(m.bios_switch_confirm, 1);
    } else {
      EXPECT_EQ(text.find("Select a disc image first"), std::string::npos) << text;
      EXPECT_EQ(text.find("Generate is unavailable"), std::string::npos) << text;
    }
    launcher_model_bios_confirm_cancel(&m);
    frame();
    ASSERT_EQ(open_, "");
  }
}

TEST_F(ConfirmDialogs, BiosPrepareStepGivesBothDialogsTheHostsNoteAndButton) {
  config_.codegen_host = 1;
  config_.bios_prepare = prepare_never_runs;
  config_.bios_prepare_note = "Your BIOS is compiled for this build in about a minute.";
  config_.bios_prepare_button = "Prepare BIOS";
  // No disc and no generate: the prepare step needs neither.
  LauncherModel& m = switching(nullptr);
  ASSERT_EQ(launcher_model_bios_prepare_available(&m), 1);
  frame();
  std::string text = frame();
  EXPECT_NE(text.find(config_.bios_prepare_note), std::string::npos) << text;
  EXPECT_EQ(text.find("Generate & rebuild will emit its BIOS C"), std::string::npos) << text;
  EXPECT_TRUE(first_enabled(kSwitch, bios_row(kSwitch), "Prepare BIOS"));
  launcher_model_bios_confirm_cancel(&m);
  frame();

  launcher_model_bios_play_prompt(&m);
  frame();
  text = frame();
  EXPECT_EQ(open_, kPlay);
  EXPECT_NE(text.find(config_.bios_prepare_note), std::string::npos) << text;
  EXPECT_NE(text.find("Current selection:"), std::string::npos) << text;
  EXPECT_NE(text.find(fs::canonical(dir_.path() / "old.bin").string()), std::string::npos) << text;
  EXPECT_TRUE(first_enabled(kPlay, bios_row(kPlay), "Prepare BIOS"));
}

TEST_F(ConfirmDialogs, PlayPromptWithoutPrepareOffersTheFixedTextAndOpenBios) {
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  m_ = &m;
  launcher_model_bios_play_prompt(&m);
  frame();
  const std::string text = frame();
  EXPECT_EQ(open_, kPlay);
  EXPECT_NE(text.find("The selected retail BIOS is not compiled into this build."), std::string::npos) << text;
  EXPECT_NE(text.find("Current selection: OpenBIOS"), std::string::npos) << text;
  const Where at = bios_row(kPlay);
  ui_.click(ImVec2(at.cancel_x, at.row_y), body_);
  EXPECT_EQ(m.bios_play_prompt, 0);
  frame();
  EXPECT_EQ(open_, "");
}

TEST_F(ConfirmDialogs, BuildDialogsCloseWhenTheirFlagIsClearedElsewhere) {
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  m_ = &m;
  const struct {
    const char* title;
    u8 LauncherModel::*flag;
    const char* text;
  } rows[] = {
      {kSwitch, &LauncherModel::bios_switch_confirm, "Generate & rebuild will emit its BIOS C"},
      {kPlay, &LauncherModel::bios_play_prompt, "switch to OpenBIOS to Play without rebuilding"},
      {kPgo, &LauncherModel::pgo_confirm, "Keep this launcher open until training finishes"},
      {kTiming, &LauncherModel::fmv_timing_confirm, "Both peers need the same load_charge_batch setting"},
  };
  for (const auto& r : rows) {
    m.*r.flag = 1;
    frame();
    const std::string text = frame();
    EXPECT_EQ(open_, r.title);
    EXPECT_NE(text.find(r.text), std::string::npos) << text;
    // Still open while the flag stays; centred on the display.
    frame();
    frame();
    EXPECT_EQ(open_, r.title);
    ImGuiWindow* w = find_window(r.title);
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 450.0f, 1.0f) << r.title;
    EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 350.0f, 1.0f) << r.title;
    // A finished job clears the flag: gone on the next frame.
    m.*r.flag = 0;
    frame();
    EXPECT_EQ(open_, "") << r.title;
  }
}

TEST_F(ConfirmDialogs, FmvDialogsCancelThroughTheModel) {
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  m_ = &m;
  const struct {
    const char* title;
    u8 LauncherModel::*flag;
    const char* accept;
    float accept_width;
  } rows[] = {{kPgo, &LauncherModel::pgo_confirm, "Start training", 160.0f},
              {kTiming, &LauncherModel::fmv_timing_confirm, "Generate & rebuild", 180.0f}};
  for (const auto& r : rows) {
    m.*r.flag = 1;
    frame();
    frame();
    ImGuiWindow* w = find_window(r.title);
    ASSERT_NE(w, nullptr);
    const float left = w->Pos.x + w->WindowPadding.x;
    const float cancel_x = left + r.accept_width + ImGui::GetStyle().ItemSpacing.x + 50.0f;
    const auto y = hover_scan_y(ui_, body_, w->GetID("Cancel"), cancel_x, w->Pos.y, w->Pos.y + w->Size.y);
    ASSERT_TRUE(y.has_value()) << r.title;
    EXPECT_TRUE(hovers_enabled(ui_, body_, w->GetID(r.accept), ImVec2(left + r.accept_width / 2, *y))) << r.title;
    ui_.click(ImVec2(cancel_x, *y), body_);
    EXPECT_EQ(m.*r.flag, 0) << r.title;
    frame();
    EXPECT_EQ(open_, "") << r.title;
  }
}

// The skip and restore dialogs: button x positions from their widths.
struct TwoButtons {
  float cancel_x, accept_x, y;
};

TEST_F(ConfirmDialogs, SkipDialogCancelKeepsTheLauncherAndConfirmSkipsIt) {
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  m_ = &m;
  auto open_skip = [&]() -> TwoButtons {
    launcher_model_request_skip_toggle(&m);
    frame();
    frame();
    ImGuiWindow* w = find_window(kSkip);
    if (!w) return {};
    const float left = w->Pos.x + w->WindowPadding.x;
    TwoButtons b{left + 60.0f, left + 120.0f + ImGui::GetStyle().ItemSpacing.x + 70.0f, 0.0f};
    b.y = hover_scan_y(ui_, body_, w->GetID("Cancel"), b.cancel_x, w->Pos.y, w->Pos.y + w->Size.y).value_or(-1);
    return b;
  };
  TwoButtons b = open_skip();
  ASSERT_GE(b.y, 0.0f);
  EXPECT_EQ(open_, kSkip);
  const std::string text = frame();
  EXPECT_NE(text.find("Run with \"--launcher\" or set \"SkipLauncher = 0\""), std::string::npos) << text;
  ui_.click(ImVec2(b.cancel_x, b.y), body_);
  EXPECT_EQ(m.settings.skip_launcher, 0);
  EXPECT_EQ(m.skip_confirm, 0);
  EXPECT_EQ(open_, "");
  // The dashboard's box reads the setting: still unticked.
  bool ticked = true;
  launcher_test::frame_with_popups(ui_, [&] {
    body();
    ticked = m.settings.skip_launcher != 0;
    ImGui::Checkbox("Skip launcher on boot", &ticked);
  });
  EXPECT_FALSE(ticked);

  b = open_skip();
  ASSERT_GE(b.y, 0.0f);
  ui_.click(ImVec2(b.accept_x, b.y), body_);
  EXPECT_EQ(m.settings.skip_launcher, 1);
  EXPECT_EQ(open_, "");
}

TEST_F(ConfirmDialogs, RestoreDefaultsCopiesTheHostDefaults) {
  RiravuLauncherCSettings defaults{};
  defaults.run_ahead = 3;
  defaults.fast_forward_speed = 7;
  config_.defaults = &defaults;
  settings_->run_ahead = 1;
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  m_ = &m;
  launcher_model_request_restore_defaults(&m);
  ASSERT_EQ(m.restore_defaults_confirm, 1);
  frame();
  const std::string text = frame();
  EXPECT_EQ(open_, kRestore);
  EXPECT_NE(text.find("Your selected ROM, SRAM, and save states are not changed."), std::string::npos) << text;
  ImGuiWindow* w = find_window(kRestore);
  ASSERT_NE(w, nullptr);
  const float left = w->Pos.x + w->WindowPadding.x;
  const float restore_x = left + 120.0f + ImGui::GetStyle().ItemSpacing.x + 75.0f;
  const auto y = hover_scan_y(ui_, body_, w->GetID("Restore Defaults"), restore_x, w->Pos.y, w->Pos.y + w->Size.y);
  ASSERT_TRUE(y.has_value());
  ui_.click(ImVec2(restore_x, *y), body_);
  EXPECT_EQ(m.settings.run_ahead, 3);
  EXPECT_EQ(m.settings.fast_forward_speed, 7);
  EXPECT_EQ(m.restore_defaults_confirm, 0);
  EXPECT_EQ(open_, "");
}

// A choice that could not be written: the dialog says which file and why
// until OK, and waits while another dialog holds the keys.
TEST_F(ConfirmDialogs, NotSavedShowsTheReasonUntilOk) {
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  m_ = &m;
  launcher_model_request_skip_toggle(&m);
  launcher_model_save_failed(&m, "/games/keybinds.ini", EROFS);
  frame();
  frame();
  EXPECT_EQ(open_, kSkip);
  ImGuiWindow* skip = find_window(kSkip);
  ASSERT_NE(skip, nullptr);
  const float cancel_x = skip->Pos.x + skip->WindowPadding.x + 60.0f;
  const auto cancel_y =
      hover_scan_y(ui_, body_, skip->GetID("Cancel"), cancel_x, skip->Pos.y, skip->Pos.y + skip->Size.y);
  ASSERT_TRUE(cancel_y.has_value());
  ui_.click(ImVec2(cancel_x, *cancel_y), body_);
  frame();
  const std::string text = frame();
  EXPECT_EQ(open_, kNotSaved);
  EXPECT_NE(text.find("Your change could not be saved: /games/keybinds.ini: Read-only file system"), std::string::npos)
      << text;
  notice_ok_closes("Not saved");
}

// Play that cannot start the game as chosen says so in the notice first: mod
// choices in force but not on file start the game at OK; choices the game
// cannot start with leave it unstarted, with what to do.
TEST_F(ConfirmDialogs, PlayWaitsForItsNoticeAndStartsOnlyWithChoicesInForce) {
  struct Row {
    const char* name;
    void (*play)(LauncherModel*, const char*);
    const char* title;
    const char* words;
    int exit_after_ok;
  };
  const Row rows[] = {
      {"mods not saved", launcher_model_play_with_unsaved_mods, "Not saved",
       "Your mod choices could not be saved: /games/mods/state.toml: No space left on device.", LAUNCHER_EXIT_PLAY},
      {"mods refused", launcher_model_play_refused_by_mods, "Not started",
       "The game was not started: a/b: needs disc 2", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LauncherModel& m = init(dir_.str("game.cue").c_str());
    m_ = &m;
    r.play(&m, r.play == launcher_model_play_refused_by_mods
                   ? "a/b: needs disc 2"
                   : "could not be saved: /games/mods/state.toml: No space left on device");
    frame();
    const std::string text = frame();
    EXPECT_EQ(open_, kNotSaved);
    EXPECT_NE(text.find(r.words), std::string::npos) << text;
    EXPECT_EQ(m.exit_action, 0) << "nothing starts before the notice is read";
    notice_ok_closes(r.title, &r == rows);
    EXPECT_EQ(m.exit_action, r.exit_after_ok);
  }
}

// A player file too large to be one is refused before a byte is read: each
// reader the launcher runs keeps its defaults, never replaces the file, says
// so on standard error, and the window shows "Not read" with the file and
// the reason until OK.
TEST_F(ConfirmDialogs, AFileTooLargeIsNotReadAndTheWindowSaysSo) {
  LauncherModel& m = init(dir_.str("game.cue").c_str());
  m_ = &m;
  RiravuLauncherCConfig snes{};
  snes.system_name = "SUPER NINTENDO";
  const RiravuLauncherCNetplayCallbacks no_netplay{};
  const std::string work = fs::current_path().string();
  const std::string ini = work + "/config.ini";
  std::string settings_path;
  auto state_bytes = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
  const struct {
    std::string path;  // as the reader is given it, and as its reason names it
    const char* area;
    const char* head;
    std::function<void()> read;
    std::function<std::string()> state;  // what the reader set
  } rows[] = {
      {work + "/keybinds.ini", "Launcher", "Keyboard bindings not read, defaults used",
       [&] { rui_psx_binds_init((work + "/keybinds.ini").c_str()); },
       [&] {
         std::string keys;
         for (int c = 0; c < 16; ++c) keys += std::to_string(rui_psx_binds_get((work + "/keybinds.ini").c_str(), 0, c)) + ",";
         return keys;
       }},
      {work + "/moderation.ini", "Launcher", "Moderation list not read, and not saved this session",
       [&] { riravu_moderation_load(work.c_str()); }, [] { return std::to_string(riravu_moderation_count()); }},
      {work + "/input.ini", "Launcher", "Gamepad bindings not read, defaults used",
       [&] { rui_psx_pad_binds_init((work + "/input.ini").c_str()); },
       [&] {
         char label[64];
         rui_psx_pad_binds_label((work + "/input.ini").c_str(), nullptr, 0, label, sizeof label);
         return std::string(label) + "/" + std::to_string(rui_psx_pad_binds_known_count((work + "/input.ini").c_str()));
       }},
      {work + "/launcher.ini", "Launcher", "Launcher settings not read, defaults used",
       [&] {
         settings_path = work + "/launcher.ini";
         snes.config_path = settings_path.c_str();
         EXPECT_EQ(launcher_settings_load(settings_.get(), &snes), 0);
       },
       [&] { return state_bytes(settings_.get(), sizeof *settings_); }},
      {kNpSettingsPath, "Launcher", "Netplay network settings not read, defaults used",
       [&] {
         g_netplay_front.settings_loaded = 0;
         np_load_network_settings(&m, &no_netplay);
       },
       [&] { return std::string(m.lobby_url) + "|" + m.lobby_preferred_ip + "|" + m.lobby_port; }},
      {work + "/gb_keys.ini", "Launcher", "Key bindings not read, defaults used",
       [&] { rui_gb_binds_init((work + "/gb_keys.ini").c_str()); },
       [&] {
         std::string keys;
         for (int a = 0; a < 8; ++a) keys += std::to_string(rui_gb_binds_get((work + "/gb_keys.ini").c_str(), a)) + ",";
         return keys;
       }},
      {ini, "Input", "Host keys not read, defaults used", [&] { host_keymap_load(ini.c_str()); },
       [] {
         std::string labels;
         char label[64];
         for (u32 a = 0; a < kHostKeyActionCount; ++a) labels += std::string(host_keymap_label(a, label, sizeof label)) + ",";
         return labels;
       }},
      {ini, "Launcher", "Hotkeys not read, defaults used",
       [&] {
         g_launcher_config_path = ini.c_str();
         launcher_hotkeys_load(&m);
       },
       [&] { return state_bytes(m.hotkey_label, sizeof m.hotkey_label); }},
  };
  fs::create_directories(fs::path(kNpSettingsPath).parent_path());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.head);
    fs::remove(r.path);
    r.read();  // no file: the defaults (some readers write them out)
    const std::string defaults = r.state();
    // The first size refused, sparse: nothing of it is ever read.
    fs::remove(r.path);
    std::ofstream(r.path).put('x');
    fs::resize_file(r.path, kPlayerTextFileMaxBytes + 1);
    testing::internal::CaptureStderr();
    r.read();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string note =
        std::string(r.head) + ": \"" + r.path + "\" is larger than " + std::to_string(kPlayerTextFileMaxBytes) + " bytes";
    EXPECT_NE(err.find("[" + std::string(r.area) + "] " + note), std::string::npos) << err;
    EXPECT_EQ(r.state(), defaults);
    EXPECT_EQ(fs::file_size(r.path), kPlayerTextFileMaxBytes + 1);
    frame();
    const std::string text = frame();
    EXPECT_EQ(open_, kNotSaved);
    EXPECT_NE(text.find(note), std::string::npos) << text;
    EXPECT_EQ(m.file_notice_kind, LAUNCHER_NOTICE_NOT_READ);
    notice_ok_closes("Not read");
    // Text with UTF-16 text joined to it would be read up to its first NUL:
    // refused whole, said, and left as it was.
    const std::string joined = std::string("[Settings]\n") + std::string("\xFF\xFE[\0x\0]\0\n\0", 10);
    fs::remove(r.path);
    std::ofstream(r.path, std::ios::binary) << joined;
    testing::internal::CaptureStderr();
    r.read();
    const std::string joined_err = testing::internal::GetCapturedStderr();
    const std::string joined_note = std::string(r.head) + ": \"" + r.path + "\" is text with a NUL byte past its start";
    EXPECT_NE(joined_err.find("[" + std::string(r.area) + "] " + joined_note), std::string::npos) << joined_err;
    EXPECT_EQ(r.state(), defaults);
    // The binding files are set aside whole, so the next change starts a file of its own.
    const std::string kept_at = fs::exists(r.path) ? r.path : r.path + ".bad";
    EXPECT_EQ(test_files::read_text(kept_at), joined);
    frame();
    EXPECT_NE(frame().find(joined_note), std::string::npos);
    notice_ok_closes("Not read");
    fs::remove(r.path);
    fs::remove(r.path + ".bad");
  }
  // Back to what the other tests find.
  g_launcher_config_path = nullptr;
  g_netplay_front.settings_loaded = 0;
  host_keymap_load(nullptr);
  riravu_moderation_load(dir_.str("none").c_str());
}

}  // namespace
