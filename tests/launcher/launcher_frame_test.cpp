// The launcher frame drawn by draw_ui in real ImGui frames on SDL2's
// offscreen driver: the backdrop's pixels, the header's navigation, the
// footer's Play with its checks and tooltips, the focus rule, and the
// built-in browser's modal. Input goes through ImGuiIO, items are found by
// what the pointer hovers, texts by ImGui's log.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_folders.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "commit_recorder.h"
#include "fake_mod_provider.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
using launcher_test::UiFrames;

constexpr int kW = 900, kH = 700;

using Provider = launcher_test::CommitRecorder;

class LauncherFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.ready()) << SDL_GetError();
    ui_.set_bare(true);
    RiravuLauncherCConfig config{};
    config.system_name = "PLAYSTATION";
    config.platform_id = "psx";
    config.media_noun = "Disc";
    launcher_model_init(m_.get(), nullptr, &config, nullptr);
    g_pad_footer_press = 0;
    g_pad_back_press = 0;
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    g_pad_footer_press = 0;
    g_pad_back_press = 0;
  }

  // A disc that may start: known, verified, no BIOS in the way.
  void launchable() {
    m_->media_set = 1;
    std::snprintf(m_->media_path, sizeof m_->media_path, "%s", folders_.dir().str("game.cue").c_str());
    std::snprintf(m_->media_size, sizeof m_->media_size, "1.00 MB (8 Mbit)");
    m_->disc.verdict = 1;
    m_->uses_bios = 0;
    m_->bios_ok = 1;
  }

  // A launchable disc; Play's id, the pointer moved off the window.
  ImGuiID launchable_play() {
    launchable();
    frame();
    const ImGuiID play = hovered(play_centre());
    ui_.io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    return play;
  }

  std::function<void()> body() {
    return [this] { draw_ui(m_.get(), ui_.theme(), float(kW), 0); };
  }
  // The frame with a popup held open over it.
  std::function<void()> body_under_popup() {
    return [this] {
      draw_ui(m_.get(), ui_.theme(), float(kW), 0);
      if (!ImGui::IsPopupOpen("##held")) ImGui::OpenPopup("##held");
      if (ImGui::BeginPopup("##held")) {
        ImGui::TextUnformatted("held");
        ImGui::EndPopup();
      }
    };
  }
  std::string frame() { return ui_.frame(body()); }
  std::string click(ImVec2 at) { return ui_.click(at, body()); }

  // The id an item of the launcher window gets for `label`.
  static ImGuiID item_id(const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName("##launcher");
    return w ? ImHashStr(label, 0, w->ID) : 0;
  }
  // The id a button of the header's navigation row gets for `label`: the
  // row is a child window of its own.
  static ImGuiID nav_item_id(const char* label) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strncmp(w->Name, "##launcher/##nav_row_", 21) == 0) return ImHashStr(label, 0, w->ID);
    return 0;
  }
  // What the pointer at `at` hovers after a frame.
  ImGuiID hovered(ImVec2 at) {
    ui_.io().MousePos = at;
    frame();
    return GImGui->HoveredId;
  }

  float pad() const { return ui_.theme()->space_l; }
  float right() const { return float(kW) - pad(); }
  // The footer's button row: its body keeps 92 points under it, the rule
  // follows one item spacing below, the row 22.25 below the rule's bottom.
  float row_top() const {
    return float(kH) - pad() - 92.0f + ui_.theme()->space_s + 1.5f + 22.25f;
  }
  ImVec2 play_centre() const { return ImVec2(right() - 105.0f, row_top() + 23.0f); }
  ImVec2 secondary_centre() const { return ImVec2(right() - 210.0f - 12.0f - 85.0f, row_top() + 23.0f); }
  // The navigation row starts 6 points below the title block's top.
  float nav_y() const { return pad() + 6.0f + 17.0f; }

  launcher_test::LauncherFolders folders_{"launcher-frame"};
  UiFrames ui_{kW, kH};
  std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

// ---- backdrop ---------------------------------------------------------------

int channel(ImU32 c, int shift) { return int((c >> shift) & 0xFF); }
int to_byte(float f) { return int(std::lround(f * 255.0f)); }
void expect_near(ImU32 got, float r, float g, float b, int tolerance, const char* where) {
  EXPECT_NEAR(channel(got, IM_COL32_R_SHIFT), to_byte(r), tolerance) << where;
  EXPECT_NEAR(channel(got, IM_COL32_G_SHIFT), to_byte(g), tolerance) << where;
  EXPECT_NEAR(channel(got, IM_COL32_B_SHIFT), to_byte(b), tolerance) << where;
}

TEST_F(LauncherFrame, BackdropRunsFromBgToBgAltAndBackUnderTheAccentBand) {
  frame();
  const LauncherTheme& t = *ui_.theme();
  ASSERT_EQ(t.scanlines, 0);
  // Top row: bg under a tenth of the accent.
  expect_near(ui_.pixel(0, 0), t.bg.r * 0.9f + t.accent.r * 0.1f, t.bg.g * 0.9f + t.accent.g * 0.1f,
              t.bg.b * 0.9f + t.accent.b * 0.1f, 1, "top");
  const int mid = int(float(kH) * 0.42f);
  expect_near(ui_.pixel(0, mid), t.bg_alt.r, t.bg_alt.g, t.bg_alt.b, 1, "42%");
  expect_near(ui_.pixel(0, kH - 1), t.bg.r, t.bg.g, t.bg.b, 1, "bottom");
  // Below the band the accent is gone; above 42% the gradient still climbs.
  expect_near(ui_.pixel(0, 95), t.bg.r + (t.bg_alt.r - t.bg.r) * 95.5f / (0.42f * kH),
              t.bg.g + (t.bg_alt.g - t.bg.g) * 95.5f / (0.42f * kH),
              t.bg.b + (t.bg_alt.b - t.bg.b) * 95.5f / (0.42f * kH), 1, "below the band");
}

TEST(LauncherFrameScanlines, EveryThirdRowIsDarkenedByTheScanline) {
  launcher_test::LauncherFolders folders("launcher-frame-scan");
  UiFrames ui(kW, kH, "default");
  ASSERT_TRUE(ui.ready());
  ui.set_bare(true);
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  ui.frame([&] { draw_ui(m.get(), ui.theme(), float(kW), 0); });
  const LauncherTheme& t = *ui.theme();
  ASSERT_NE(t.scanlines, 0);
  const float keep = 1.0f - t.scanline.a;
  for (int y : {297, 300, 402, 600, 693}) {
    ASSERT_EQ(y % 3, 0);
    const ImU32 lit = ui.pixel(0, y + 1), dark = ui.pixel(0, y);
    for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT})
      EXPECT_NEAR(channel(dark, shift), float(channel(lit, shift)) * keep, 1.01f) << "row " << y;
    // The rows between lines keep the backdrop.
    for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT})
      EXPECT_NEAR(channel(ui.pixel(0, y + 2), shift), channel(lit, shift), 1) << "row " << y + 2;
  }
}

// ---- header -----------------------------------------------------------------

TEST_F(LauncherFrame, DashboardNavigationIsRightAlignedInItsOrder) {
  Provider prov;
  struct Row {
    bool provider, assist;
    const char* credits;
    std::vector<const char*> labels;  // left to right
    std::vector<int> views;
  };
  const Row rows[] = {
      {false, false, nullptr, {"Settings"}, {1}},
      {false, false, "", {"Settings"}, {1}},
      {true, false, nullptr, {"Settings", "Mods"}, {1, 4}},
      {false, true, "Made by us", {"Settings", "Assist Tools", "Credits"}, {1, 5, 6}},
      {true, true, "Made by us", {"Settings", "Mods", "Assist Tools", "Credits"}, {1, 4, 5, 6}},
  };
  frame();
  for (const Row& r : rows) {
    m_->mod_provider = r.provider ? &prov.table : nullptr;
    m_->offer_assist = r.assist;
    m_->credits_text = r.credits;
    const int n = int(r.labels.size());
    const float start = right() - (float(n) * 110.0f + float(n - 1) * 6.0f);
    for (int i = 0; i < n; ++i) {
      const float x0 = start + float(i) * 116.0f;
      m_->view = 0;
      const ImGuiID id = nav_item_id(r.labels[size_t(i)]);
      // Both edges of the 110 x 34 button, and the gap before it.
      EXPECT_EQ(hovered(ImVec2(x0 + 0.5f, pad() + 6.5f)), id) << r.labels[size_t(i)];
      EXPECT_EQ(hovered(ImVec2(x0 + 109.5f, pad() + 39.5f)), id) << r.labels[size_t(i)];
      EXPECT_NE(hovered(ImVec2(x0 - 0.5f, nav_y())), id) << r.labels[size_t(i)];
      click(ImVec2(x0 + 55.0f, nav_y()));
      EXPECT_EQ(m_->view, r.views[size_t(i)]) << r.labels[size_t(i)];
    }
    m_->view = 0;
    EXPECT_EQ(hovered(ImVec2(start - 3.0f, nav_y())), 0u) << n;
  }
}

TEST_F(LauncherFrame, BackLeadsToTheDashboardOrTheNetplayChooser) {
  const struct {
    int from, to;
  } rows[] = {{1, 0}, {2, 0}, {4, 0}, {5, 0}, {6, 0}, {8, 0}, {3, 8}, {9, 8}};
  for (const auto& r : rows) {
    m_->view = r.from;
    frame();  // ImGui hovers only windows a previous frame laid out
    EXPECT_EQ(hovered(ImVec2(right() - 0.5f, nav_y())), nav_item_id("< Back")) << r.from;
    click(ImVec2(right() - 55.0f, nav_y()));
    EXPECT_EQ(m_->view, r.to) << r.from;
  }
  // The room view has a label instead of a button.
  m_->view = LAUNCHER_VIEW_LOBBY;
  EXPECT_NE(frame().find("LOBBY"), std::string::npos);
  click(ImVec2(right() - 20.0f, nav_y()));
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_LOBBY);
}

TEST_F(LauncherFrame, RoomHeaderSumsUpTheModsRightAligned) {
  launcher_test::FakeModProvider prov;
  m_->view = LAUNCHER_VIEW_LOBBY;
  struct Row {
    std::vector<launcher_test::FakeModFeature> features;
    const char* label;
  };
  const Row rows[] = {
      {{}, "Mods: vanilla match"},
      {{{"pkg", "Widescreen", 1, 0}}, "Mods: Widescreen"},
      {{{"pkg", "Widescreen", 1, 0}, {"pkg", "Off", 0, 0}, {"pkg", "Sixty", 1, 0}}, "Mods: Widescreen +1 more"},
  };
  m_->mod_provider = prov.table();
  for (const Row& r : rows) {
    prov.features = r.features;
    EXPECT_NE(frame().find(r.label), std::string::npos) << r.label;
  }
  m_->mod_provider = nullptr;
  EXPECT_NE(frame().find("LOBBY"), std::string::npos);
}

// ---- footer -----------------------------------------------------------------

TEST_F(LauncherFrame, PlayIsTheLastButtonOfTheRowAndItsSecondaryEndsTwelveBeforeIt) {
  launchable();
  m_->in_game = 1;
  frame();
  const ImGuiID quit = item_id("QUIT GAME");
  EXPECT_EQ(hovered(ImVec2(right() - 210.0f - 12.0f - 0.5f, row_top() + 0.5f)), quit);
  EXPECT_EQ(hovered(ImVec2(right() - 210.0f - 12.0f - 169.5f, row_top() + 45.5f)), quit);
  EXPECT_NE(hovered(ImVec2(right() - 210.0f - 6.0f, row_top() + 23.0f)), quit);
  const ImGuiID play = hovered(play_centre());
  ASSERT_NE(play, 0u);
  EXPECT_EQ(hovered(ImVec2(right() - 0.5f, row_top() + 0.5f)), play);
  EXPECT_EQ(hovered(ImVec2(right() - 209.5f, row_top() + 45.5f)), play);
  EXPECT_NE(hovered(ImVec2(right() - 105.0f, row_top() - 0.5f)), play);
  EXPECT_NE(frame().find("RESUME"), std::string::npos);
  click(secondary_centre());
  EXPECT_EQ(m_->exit_action, LAUNCHER_EXIT_QUIT);

  // Not in game: NETPLAY only with netplay and on views 0 to 2; no Play on
  // the netplay chooser.
  m_->exit_action = 0;
  m_->in_game = 0;
  EXPECT_EQ(frame().find("QUIT GAME"), std::string::npos);
  EXPECT_NE(frame().find("PLAY"), std::string::npos);
  m_->netplay_available = 1;
  for (int view : {0, 1, 2, 4}) {
    m_->view = view;
    EXPECT_EQ(frame().find("NETPLAY") != std::string::npos, view <= 2) << view;
  }
  m_->view = 0;
  click(secondary_centre());
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_NETPLAY_MODE);
  EXPECT_EQ(frame().find("PLAY"), std::string::npos);
}

TEST_F(LauncherFrame, PlayChecksBiosPatchAndModsBeforeStarting) {
  const std::string patch_missing = folders_.dir().str("missing.bps");
  struct Row {
    const char* name;
    bool bios_blocks, patch_fails;
    int answer;
    const char* error;
    // after the press
    int exit_action, view, commits;
    u8 bios_prompt;
    const char* mod_status;
    // The notice Play leaves (never a silent dead end), and whether the game
    // starts once it is dismissed.
    std::string notice = "";
    int notice_kind = LAUNCHER_NOTICE_NOT_SAVED;
    int exit_after_ok = 0;
  };
  const char* unsaved = "could not be saved: /games/mods/state.toml: Read-only file system";
  const Row rows[] = {
      {"bios blocks", true, false, 1, "", 0, 0, 0, 1, ""},
      {"patch refused", false, true, 1, "", 0, LAUNCHER_VIEW_MODS, 0, 0, ""},
      {"commit refused, no reason", false, false, 0, "", 0, LAUNCHER_VIEW_MODS, 1, 0, "The mod operation failed.",
       "The game was not started: The mod operation failed.\nChange or turn off those mods on the Mods page, then "
       "press Play again.",
       LAUNCHER_NOTICE_NOT_STARTED},
      {"commit refused", false, false, 0, "disc not supported", 0, LAUNCHER_VIEW_MODS, 1, 0, "disc not supported",
       "The game was not started: disc not supported\nChange or turn off those mods on the Mods page, then press Play "
       "again.",
       LAUNCHER_NOTICE_NOT_STARTED},
      {"plays", false, false, 1, "", LAUNCHER_EXIT_PLAY, 0, 1, 0, ""},
      // In force but not on file: said first, then the game starts with them.
      {"choice not saved", false, false, 1, unsaved, 0, 0, 1, 0, unsaved,
       std::string("Your mod choices ") + unsaved +
           ".\nThe game starts with them now; the next start goes back to the choices on file until they can be saved.",
       LAUNCHER_NOTICE_NOT_SAVED, LAUNCHER_EXIT_PLAY},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    launchable();
    Provider prov;
    prov.answer = r.answer;
    prov.error = r.error;
    m_->mod_provider = &prov.table;
    if (r.bios_blocks) {
      m_->uses_bios = 1;
      std::snprintf(m_->settings.bios_path, sizeof m_->settings.bios_path, "/bios/scph.bin");
      m_->bios_needs_build = 1;
    }
    if (r.patch_fails) {
      m_->offer_rom_patch = 1;
      m_->settings.rom_patch_enabled = 1;
      std::snprintf(m_->settings.rom_patch_path, sizeof m_->settings.rom_patch_path, "%s", patch_missing.c_str());
    }
    click(play_centre());
    EXPECT_EQ(m_->exit_action, r.exit_action);
    EXPECT_EQ(m_->view, r.view);
    EXPECT_EQ(prov.commits, r.commits);
    if (r.commits) {
      EXPECT_EQ(prov.path, launcher_model_effective_rom_path(m_.get()));
    }
    EXPECT_EQ(m_->bios_play_prompt, r.bios_prompt);
    EXPECT_STREQ(m_->mod_status, r.mod_status);
    EXPECT_EQ(std::string(m_->file_notice), r.notice);
    if (!r.notice.empty()) {
      EXPECT_EQ(m_->file_notice_kind, r.notice_kind);
      launcher_model_dismiss_file_notice(m_.get());  // the notice's OK
      EXPECT_EQ(m_->exit_action, r.exit_after_ok);
    }
    m_->mod_provider = nullptr;
  }
}

TEST_F(LauncherFrame, DisabledPlayExplainsTheFirstReasonThatApplies) {
  const char* const kTips[] = {"Select the BIOS image first",
                               "Select a valid BIOS first (or Use OpenBIOS when this build allows it).",
                               "Select a valid Disc first", "Select a verified Disc first",
                               "Wait for the current setup job to finish"};
  struct Row {
    const char* name;
    void (*state)(LauncherModel*);
    const char* tip;
  };
  const Row rows[] = {
      {"bios missing", [](LauncherModel* m) {
         m->bios_noun = "BIOS image";
         m->uses_bios = 1;
         m->bios_ok = 0;
       }, kTips[0]},
      {"bios invalid", [](LauncherModel* m) {
         m->uses_bios = 1;
         m->bios_ok = 0;
       }, kTips[1]},
      {"no media", [](LauncherModel* m) { m->media_set = 0; }, kTips[2]},
      {"unreadable media", [](LauncherModel* m) { std::snprintf(m->media_size, sizeof m->media_size, "--"); },
       kTips[2]},
      {"disc not recognised", [](LauncherModel* m) { m->disc.verdict = 0; }, kTips[3]},
      {"disc failed", [](LauncherModel* m) { m->disc.verdict = 3; }, kTips[3]},
      {"patch on without a file", [](LauncherModel* m) {
         m->offer_rom_patch = 1;
         m->settings.rom_patch_enabled = 1;
       }, kTips[2]},
      {"job running", [](LauncherModel* m) { m->job_busy = 1; }, kTips[4]},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    launchable();
    r.state(m_.get());
    ui_.io().MousePos = play_centre();
    frame();
    const std::string text = frame();
    EXPECT_NE(text.find(r.tip), std::string::npos) << text;
    for (const char* other : kTips) {
      if (std::strcmp(other, r.tip) == 0) continue;
      EXPECT_EQ(text.find(other), std::string::npos) << other;
    }
    click(play_centre());
    EXPECT_EQ(m_->exit_action, 0);
  }
  // A launchable disc shows none.
  SetUp();
  launchable();
  ui_.io().MousePos = play_centre();
  frame();
  const std::string text = frame();
  for (const char* tip : kTips) EXPECT_EQ(text.find(tip), std::string::npos) << tip;
}

TEST_F(LauncherFrame, DisabledPlayOpensTheSetupWizardOnlyOnABuildHost) {
  for (u8 build_host : {0, 1}) {
    SetUp();
    m_->media_set = 0;
    m_->codegen_host = build_host;
    m_->setup_wizard_open = 0;
    click(play_centre());
    EXPECT_EQ(m_->setup_wizard_open, build_host);
    EXPECT_EQ(m_->exit_action, 0);
  }
}

TEST_F(LauncherFrame, LeftControlsAskTheModel) {
  // Dashboard: the skip box asks before it turns on, turns off directly.
  const float box_y = row_top() + 23.0f;
  click(ImVec2(pad() + 10.0f, box_y));
  EXPECT_EQ(m_->skip_confirm, 1);
  EXPECT_EQ(m_->settings.skip_launcher, 0);
  // The question stays until answered: Cancel leaves the box off. It is
  // centred again as its size settles over its first frames.
  ui_.frames(3, body());
  const ImVec2 cancel = ui_.text_centre("Cancel");
  ASSERT_GE(cancel.x, 0.0f);
  click(cancel);
  EXPECT_EQ(m_->skip_confirm, 0);
  EXPECT_EQ(m_->settings.skip_launcher, 0);
  m_->settings.skip_launcher = 1;
  click(ImVec2(pad() + 10.0f, box_y));
  EXPECT_EQ(m_->settings.skip_launcher, 0);
  EXPECT_EQ(m_->skip_confirm, 0);
  // Settings: Restore Defaults only with defaults to go back to.
  m_->view = LAUNCHER_VIEW_SETTINGS;
  EXPECT_EQ(frame().find("Restore Defaults"), std::string::npos);
  m_->has_defaults = 1;
  EXPECT_NE(frame().find("Restore Defaults"), std::string::npos);
  EXPECT_EQ(frame().find("Skip launcher on boot"), std::string::npos);
  click(ImVec2(pad() + 149.5f, row_top() + 6.5f));
  EXPECT_EQ(m_->restore_defaults_confirm, 1);
}

// ---- focus rule ---------------------------------------------------------------

TEST_F(LauncherFrame, BackspaceOrPadStartFocusesTheFooter) {
  const ImGuiID play = launchable_play();
  ASSERT_NE(play, 0u);
  struct Row {
    const char* name;
    u8 in_game, netplay;
    bool pad;
    const char* target;  // null: Play
  };
  const Row rows[] = {
      {"backspace, in game", 1, 0, false, "QUIT GAME"},
      {"pad, in game", 1, 0, true, "QUIT GAME"},
      {"backspace, netplay", 0, 1, false, "NETPLAY"},
      {"pad, netplay", 0, 1, true, "NETPLAY"},
      {"backspace, plain", 0, 0, false, nullptr},
      {"pad, plain", 0, 0, true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m_->in_game = r.in_game;
    m_->netplay_available = r.netplay;
    // The focus rests on the header's first button.
    frame();
    const ImGuiID elsewhere = nav_item_id("Settings");
    GImGui->NavId = elsewhere;
    frame();
    ASSERT_EQ(GImGui->NavId, elsewhere);
    if (r.pad) {
      g_pad_footer_press = 1;
      frame();
      g_pad_footer_press = 0;
    } else {
      ui_.key(ImGuiKey_Backspace, body());
    }
    EXPECT_EQ(GImGui->NavId, r.target ? item_id(r.target) : play);
    EXPECT_FALSE(GImGui->NavDisableHighlight);
  }
}

TEST_F(LauncherFrame, PadBGoesBackAndNeverFocusesPlay) {
  m_->credits_text = "Made by the team";
  const ImGuiID play = launchable_play();
  ASSERT_NE(play, 0u);
  struct Row {
    const char* name;
    int view, back_to;
  };
  const Row rows[] = {
      {"settings", LAUNCHER_VIEW_SETTINGS, LAUNCHER_VIEW_DASHBOARD},
      {"controller", LAUNCHER_VIEW_CONTROLLER, LAUNCHER_VIEW_DASHBOARD},
      {"credits", LAUNCHER_VIEW_CREDITS, LAUNCHER_VIEW_DASHBOARD},
      // Nowhere to go back to: the press is dropped, Play is not focused.
      {"dashboard", LAUNCHER_VIEW_DASHBOARD, LAUNCHER_VIEW_DASHBOARD},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    launcher_model_set_view(m_.get(), r.view);
    frame();
    GImGui->NavId = 0;
    g_pad_back_press = 1;
    frame();
    g_pad_back_press = 0;
    EXPECT_EQ(m_->view, r.back_to);
    EXPECT_NE(GImGui->NavId, play);
    EXPECT_EQ(m_->exit_action, 0);
  }
  // A popup open keeps the press to itself: the page stays.
  launcher_model_set_view(m_.get(), LAUNCHER_VIEW_SETTINGS);
  const std::function<void()> with_popup = body_under_popup();
  ui_.frames(2, with_popup);
  g_pad_back_press = 1;
  ui_.frame(with_popup);
  g_pad_back_press = 0;
  EXPECT_EQ(m_->view, LAUNCHER_VIEW_SETTINGS);
}

TEST_F(LauncherFrame, BackspaceInATextFieldOrUnderAPopupLeavesFocusAlone) {
  m_->in_game = 1;
  char field[32] = "abc";
  bool front = true;
  ImVec2 field_at;
  auto with_field = [&] {
    draw_ui(m_.get(), ui_.theme(), float(kW), 0);
    ImGui::SetNextWindowPos(ImVec2(300, 300));
    if (front) ImGui::SetNextWindowFocus();
    front = false;
    ImGui::Begin("##other", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::InputText("##name", field, sizeof field);
    field_at = ImGui::GetItemRectMin();
    ImGui::End();
  };
  ui_.frames(2, with_field);
  ui_.click(ImVec2(field_at.x + 40, field_at.y + 5), with_field);
  ASSERT_TRUE(ImGui::IsAnyItemActive());
  ui_.key(ImGuiKey_Backspace, with_field);
  EXPECT_STREQ(field, "ab");
  EXPECT_NE(GImGui->NavId, item_id("QUIT GAME"));

  // A popup open anywhere keeps the keys to itself.
  GImGui->NavId = 0;
  const std::function<void()> with_popup = body_under_popup();
  ui_.frames(2, with_popup);
  g_pad_footer_press = 1;
  ui_.frame(with_popup);
  g_pad_footer_press = 0;
  EXPECT_NE(GImGui->NavId, item_id("QUIT GAME"));
}

// ---- modal pass -----------------------------------------------------------------

TEST_F(LauncherFrame, BuiltinBrowserIsACentredModal720Wide) {
  frame();
  const ImGuiID popup = item_id("###builtin_picker_modal");
  EXPECT_FALSE(ImGui::IsPopupOpen(popup, 0));
  g_picker.open = 1;
  g_picker.in_setup = 1;  // shown inside the wizard instead
  frame();
  EXPECT_EQ(ImGui::FindWindowByName("###builtin_picker_modal"), nullptr);
  g_picker.in_setup = 0;
  frame();
  frame();
  ImGuiWindow* w = ImGui::FindWindowByName("###builtin_picker_modal");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Active);
  // Its title bar names the request; the window is the same one whatever
  // that says.
  EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoTitleBar);
  EXPECT_EQ(std::string(w->Name), std::string(g_picker.title) + "###builtin_picker_modal");
  EXPECT_NE(g_picker.title[0], '\0');
  EXPECT_FLOAT_EQ(w->Size.x, 720.0f);
  EXPECT_NEAR(w->Pos.x + w->Size.x * 0.5f, kW * 0.5f, 0.5f);
  EXPECT_NEAR(w->Pos.y + w->Size.y * 0.5f, kH * 0.5f, 0.5f);
  // Not movable: a drag on its body leaves it centred.
  const ImVec2 before = w->Pos;
  ImGuiIO& io = ui_.io();
  io.MousePos = ImVec2(before.x + 20, before.y + 10);
  io.MouseDown[0] = true;
  frame();
  io.MousePos = ImVec2(before.x + 80, before.y + 60);
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_FLOAT_EQ(w->Pos.x, before.x);
  EXPECT_FLOAT_EQ(w->Pos.y, before.y);
  EXPECT_TRUE(ImGui::IsPopupOpen(popup, 0));
  // A request that ended without the browser closing its modal: the modal
  // goes with it.
  g_picker.open = 0;
  frame();
  frame();
  EXPECT_FALSE(w->Active);
  EXPECT_FALSE(ImGui::IsPopupOpen(popup, 0));
}

}  // namespace
