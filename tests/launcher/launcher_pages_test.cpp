// The dashboard and settings pages laid out by draw_ui with the real panels,
// in real ImGui frames: which layout children exist, where they sit and how
// tall they are, read from ImGui's windows after the frame.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_folders.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_views.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
using launcher_test::UiFrames;

// The layout child `name` drawn in the last frame (ImGui names children
// "<parent>/<name>_<id>"), or null.
ImGuiWindow* child(const char* name) {
  const size_t n = std::strlen(name);
  for (ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active || !(w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
    const char* last = std::strrchr(w->Name, '/');
    if (!last) continue;
    ++last;
    if (std::strlen(last) == n + 9 && std::strncmp(last, name, n) == 0 && last[n] == '_') return w;
  }
  return nullptr;
}
float bottom(const ImGuiWindow* w) { return w->Pos.y + w->Size.y; }
// A growing child is as tall as what it holds.
bool fits_content(const ImGuiWindow* w) { return std::fabs(w->Size.y - w->ContentSize.y) < 1.0f; }

// A launcher at the given window size with the psx profile (or a copy the
// check changes) drawn by draw_ui.
class Pages {
 public:
  Pages(int width, int height) : ui_(width, height), width_(width) {
    ui_.set_bare(true);
    RiravuLauncherCConfig config{};
    config.system_name = "PLAYSTATION";
    config.platform_id = "psx";
    config.media_noun = "Disc";
    config.players = players_;
    launcher_model_init(m.get(), nullptr, &config, nullptr);
    profile = *m->profile;
    m->profile = &profile;
  }
  bool ready() const { return ui_.ready(); }
  // Layouts that follow their content take their height from the frame
  // before; nested ones settle a frame per level.
  void draw(int frames = 6) {
    for (int i = 0; i < frames; ++i) ui_.frame([this] { draw_ui(m.get(), ui_.theme(), float(width_), 0); });
  }
  // Frames as the product draws them, with no log running: only then does
  // ImGui skip the items of a child window that lies wholly out of sight.
  void draw_unlogged(int frames = 6) {
    for (int i = 0; i < frames; ++i)
      ui_.frame([this] {
        ImGui::LogFinish();
        draw_ui(m.get(), ui_.theme(), float(width_), 0);
      });
  }
  UiFrames& ui() { return ui_; }
  float g() const { return ui_.theme()->space_m; }
  ImGuiWindow* body() const { return child("body"); }

  static constexpr int players_ = 2;
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  LauncherSystemProfile profile{};

 private:
  launcher_test::LauncherFolders folders_{"launcher-pages"};
  UiFrames ui_;
  int width_;
};

// ---- dashboard ----------------------------------------------------------------

TEST(LauncherDashboard, OneColumnBelow820AndTwoFrom820) {
  for (int width : {819, 820}) {
    SCOPED_TRACE(width);
    Pages p(width, 880);
    ASSERT_TRUE(p.ready());
    p.draw();
    ImGuiWindow* left = child("dash_l");
    ImGuiWindow* right = child("dash_r");
    ASSERT_NE(child("game"), nullptr);
    ASSERT_NE(child("mcc0"), nullptr);
    if (width == 819) {
      EXPECT_EQ(left, nullptr);
      EXPECT_EQ(right, nullptr);
      // One after another, the saves under the players.
      EXPECT_GT(child("pc0")->Pos.y, bottom(child("game")));
      EXPECT_GT(child("mcc0")->Pos.y, bottom(child("pc0")));
      continue;
    }
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_FLOAT_EQ(left->Size.x, 400.0f);
    EXPECT_FLOAT_EQ(right->Pos.x, left->Pos.x + 400.0f + p.g());
    EXPECT_FLOAT_EQ(right->Pos.y, left->Pos.y);
    // With a save panel both columns follow their content.
    EXPECT_TRUE(fits_content(left));
    EXPECT_TRUE(fits_content(right));
    EXPECT_EQ(child("dash_ctrl"), nullptr);
    EXPECT_EQ(child("mcc0")->ParentWindow, right);
  }
}

TEST(LauncherDashboard, ManyPlayersScrollAboveTheSavesLowerThreeHundred) {
  Pages p(1100, 880);
  ASSERT_TRUE(p.ready());
  p.m->players = 6;
  p.m->settings.multitap = 1;
  ASSERT_EQ(launcher_model_visible_player_count(p.m.get()), 6);
  p.draw();
  ImGuiWindow* right = child("dash_r");
  ImGuiWindow* list = child("dash_ctrl");
  ASSERT_NE(right, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ParentWindow, right);
  // The right column fills the body; the list leaves 300 and a gap below.
  EXPECT_FLOAT_EQ(bottom(right), bottom(p.body()));
  EXPECT_NEAR(list->Size.y, right->Size.y - 300.0f - p.g(), 0.5f);
  EXPECT_GT(list->ScrollMax.y, 0.0f);
  EXPECT_FALSE(right->ScrollbarY);
  ImGuiWindow* card = child("mcc0");
  ASSERT_NE(card, nullptr);
  EXPECT_GE(card->Pos.y, bottom(list) + p.g() - 0.5f);
  EXPECT_LE(bottom(card), bottom(right) + 0.5f);
  // The save cards fill the room under the list, taller than their content.
  EXPECT_GT(bottom(card), bottom(right) - 40.0f);
  EXPECT_EQ(g_save_panel_fill, 0);

  // The wheel over the list scrolls the list, not the column, to the list's
  // end: the first player's card, scrolled out of sight, keeps its height.
  const float first_player = child("pc0")->Size.y;
  p.ui().io().MousePos = ImVec2(list->Pos.x + 40.0f, list->Pos.y + 40.0f);
  p.draw_unlogged(1);
  p.ui().io().MouseWheel = -3.0f;
  p.draw_unlogged(1);
  p.ui().io().MouseWheel = 0.0f;
  p.draw_unlogged(1);
  EXPECT_GT(list->Scroll.y, 0.0f);
  EXPECT_EQ(right->Scroll.y, 0.0f);
  p.ui().io().MouseWheel = -30.0f;
  p.draw_unlogged(1);
  p.ui().io().MouseWheel = 0.0f;
  p.draw_unlogged(3);
  EXPECT_LT(bottom(child("pc0")), list->Pos.y) << "out of sight";
  EXPECT_FLOAT_EQ(child("pc0")->Size.y, first_player);
  EXPECT_FLOAT_EQ(list->Scroll.y, list->ScrollMax.y);

  // Two players: no scrolling list.
  p.m->settings.multitap = 0;
  p.draw();
  EXPECT_EQ(child("dash_ctrl"), nullptr);
}

// The wheel over the dashboard takes the page down a notch at a time to its
// end, where Memory Card 2 shows whole with the message under its buttons,
// and a notch back up moves it one notch. The cards scrolled out of sight
// keep their height meanwhile: a card measured while out of sight would
// shrink, the page with it, and the wheel would go round in a loop short of
// the end.
TEST(LauncherDashboard, TheWheelReachesTheLastCardAndStepsBackANotch) {
  struct Row {
    const char* name;
    int width, height;  // the window; 992 x 736 on a 1024 x 768 screen
    const char* problem;  // Memory Card 2's, "" none
    const char* error;
  };
  const Row rows[] = {
      {"a 1024x768 screen, card 2 unusable", 992, 736, "a folder, not a file", ""},
      {"a 1024x768 screen, card 2 unusable and a card not created", 992, 736, "a folder, not a file",
       "Card not created: the path is too long."},
      {"a 1024x768 screen, no message", 992, 736, "", ""},
      {"one column, card 2 unusable", 819, 736, "a folder, not a file", ""},
      {"a 1024x600 screen, card 2 unusable", 992, 568, "a folder, not a file", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pages p(r.width, r.height);
    ASSERT_TRUE(p.ready());
    std::snprintf(p.m->memcard_problem[1], sizeof p.m->memcard_problem[1], "%s", r.problem);
    std::snprintf(p.m->memcard_error[1], sizeof p.m->memcard_error[1], "%s", r.error);
    p.draw_unlogged();
    ImGuiWindow* body = p.body();
    ASSERT_NE(body, nullptr);
    ASSERT_GT(body->ScrollMax.y, 0.0f) << "the page is taller than the window";
    const char* const cards[] = {"pc0", "pc1", "mcc0", "mcc1"};
    float heights[4] = {};
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(child(cards[i]), nullptr) << cards[i];
      heights[i] = child(cards[i])->Size.y;
    }
    p.ui().io().MousePos = ImVec2(body->Pos.x + body->Size.x * 0.5f, body->Pos.y + body->Size.y * 0.5f);
    p.draw_unlogged(1);
    float last = body->Scroll.y;
    for (int notch = 0; notch < 40 && !(last > 0.0f && last >= body->ScrollMax.y); ++notch) {
      p.ui().io().MouseWheel = -1.0f;
      p.draw_unlogged(1);
      p.ui().io().MouseWheel = 0.0f;
      p.draw_unlogged(3);
      if (body->Scroll.y <= last) {
        ADD_FAILURE() << "notch " << notch << " took the page from " << last << " to " << body->Scroll.y;
        break;
      }
      last = body->Scroll.y;
    }
    EXPECT_FLOAT_EQ(body->Scroll.y, body->ScrollMax.y);
    // Out of sight or not, every card is as tall as before.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(child(cards[i])->Size.y, heights[i]) << cards[i];
    ImGuiWindow* card = child("mcc1");
    EXPECT_TRUE(fits_content(card));
    EXPECT_LE(bottom(card), bottom(body) + 0.5f) << "Memory Card 2 ends in sight";
    EXPECT_GE(card->Pos.y, body->Pos.y - 0.5f);

    // A notch up moves the page back a notch, not to its top.
    p.ui().io().MouseWheel = 1.0f;
    p.draw_unlogged(1);
    p.ui().io().MouseWheel = 0.0f;
    p.draw_unlogged(3);
    EXPECT_LT(body->Scroll.y, last);
    EXPECT_GT(body->Scroll.y, 0.0f);
  }
}

TEST(LauncherDashboard, WithoutAControllerPanelOnlyTheGameShows) {
  static const char* const kGameSave[] = {"game", "save"};
  static const char* const kGame[] = {"game"};
  static const char* const kControllerOnly[] = {"controller", "save"};
  struct Row {
    const char* const* list;
    int count;
    bool left, right, save;
  };
  const Row rows[] = {
      {kGameSave, 2, true, false, false},
      {kGame, 1, true, false, false},
      {kControllerOnly, 2, false, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list[0] + std::to_string(r.count));
    Pages p(1100, 880);
    ASSERT_TRUE(p.ready());
    p.profile.dashboard_panels = r.list;
    p.profile.dashboard_panel_count = r.count;
    p.draw();
    ImGuiWindow* left = child("dash_l");
    ImGuiWindow* right = child("dash_r");
    EXPECT_EQ(left != nullptr, r.left);
    EXPECT_EQ(right != nullptr, r.right);
    EXPECT_EQ(child("mcc0") != nullptr, r.save);
    // Without the game the right side starts at the left edge.
    if (right) {
      EXPECT_FLOAT_EQ(right->Pos.x, p.body()->Pos.x);
    }
    // Without saves the game card fills the column's height.
    if (left && r.count == 1) {
      EXPECT_FLOAT_EQ(bottom(left), bottom(p.body()));
      EXPECT_FLOAT_EQ(bottom(child("game")), bottom(left));
    }
  }
}

// ---- settings -------------------------------------------------------------------

constexpr const char* kWidestVideoLabel = "Affine background smoothing";

// The body's usable width in the last frame.
float body_width(Pages& p) { return p.body()->WorkRect.GetWidth(); }

TEST(LauncherSettingsView, TwoColumnsFromTheWidthWhereTheWidestRowFitsTwice) {
  // The edge for this font: T + 150 + 3g = (W - g) / 2.
  float t = 0.0f, g = 0.0f, margin = 0.0f;
  {
    Pages p(1200, 2400);
    ASSERT_TRUE(p.ready());
    p.m->view = LAUNCHER_VIEW_SETTINGS;
    p.ui().frame([&] { t = ImGui::CalcTextSize(kWidestVideoLabel).x; });
    p.draw();
    g = p.g();
    ASSERT_FALSE(p.body()->ScrollbarY);
    margin = 1200.0f - body_width(p);
  }
  const float edge = 2.0f * (t + 150.0f + 3.0f * g) + g;
  const int first_two = int(std::ceil(edge + margin));
  for (int width : {first_two - 1, first_two}) {
    SCOPED_TRACE(width);
    Pages p(width, 2400);
    p.m->view = LAUNCHER_VIEW_SETTINGS;
    g_settings_two_col = width == first_two - 1;  // the page overwrites it
    p.draw();
    ASSERT_FALSE(p.body()->ScrollbarY);
    const float w = body_width(p);
    EXPECT_EQ(g_settings_two_col, width == first_two);
    EXPECT_EQ(g_settings_two_col, t + 150.0f + 3.0f * g <= (w - g) / 2.0f);
    ImGuiWindow* video = child("set_l");
    ImGuiWindow* audio = child("set_r");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    if (g_settings_two_col) {
      EXPECT_FLOAT_EQ(video->Size.x, (w - g) / 2.0f);
      EXPECT_FLOAT_EQ(audio->Pos.x, video->Pos.x + video->Size.x + g);
      EXPECT_FLOAT_EQ(audio->Pos.y, video->Pos.y);
    } else {
      // Audio g under video, both across the page, both following their rows.
      EXPECT_FLOAT_EQ(video->Size.x, w);
      EXPECT_FLOAT_EQ(audio->Size.x, w);
      EXPECT_FLOAT_EQ(audio->Pos.x, video->Pos.x);
      EXPECT_FLOAT_EQ(audio->Pos.y, bottom(video) + g);
      EXPECT_TRUE(fits_content(video));
      EXPECT_TRUE(fits_content(audio));
    }
  }
}

TEST(LauncherSettingsView, FixedCardsAre240UnlessTheyMustGrow) {
  static const char* const kDevices[] = {"Speakers", "Headphones"};
  static const char* const kAspects[] = {"4:3", "16:9"};
  struct Row {
    const char* name;
    bool display_row, audio_devices;
    bool video_fixed, audio_fixed;
  };
  const Row rows[] = {
      {"nothing optional", false, false, true, true},
      {"an optional display row", true, false, false, true},
      {"audio devices", false, true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pages p(1500, 2400);
    ASSERT_TRUE(p.ready());
    p.m->view = LAUNCHER_VIEW_SETTINGS;
    if (r.display_row) {
      p.m->aspect_names = kAspects;
      p.m->aspect_count = 2;
    }
    if (r.audio_devices) {
      p.m->audio_devices = kDevices;
      p.m->audio_device_count = 2;
    }
    ASSERT_EQ(video_card_grows(p.m.get()), r.display_row);
    ASSERT_EQ(audio_card_grows(p.m.get()), r.audio_devices);
    p.draw();
    ASSERT_TRUE(g_settings_two_col);
    ImGuiWindow* video = child("set_l");
    ImGuiWindow* audio = child("set_r");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    if (r.video_fixed)
      EXPECT_FLOAT_EQ(video->Size.y, 240.0f);
    else
      EXPECT_TRUE(fits_content(video));
    if (r.audio_fixed)
      EXPECT_FLOAT_EQ(audio->Size.y, 240.0f);
    else
      EXPECT_TRUE(fits_content(audio));
  }
}

TEST(LauncherSettingsView, RightColumnStacksTheRestAndSkipsWhatIsUnavailable) {
  for (int players : {2, 4}) {
    SCOPED_TRACE(players);
    Pages p(1500, 2400);
    ASSERT_TRUE(p.ready());
    p.m->view = LAUNCHER_VIEW_SETTINGS;
    p.m->players = players;  // more than two offers the multitap (the input card)
    p.m->uses_bios = 1;      // the system card
    p.draw();
    ImGuiWindow* audio = child("set_r");
    ImGuiWindow* input = child("set_r_input");
    ImGuiWindow* system = child("set_r_system");
    ImGuiWindow* hotkeys = child("set_r_hotkeys");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(system, nullptr);
    ASSERT_NE(hotkeys, nullptr);  // psx keeps its hotkeys in the right column
    EXPECT_EQ(input != nullptr, players > 2);
    const ImGuiWindow* above = audio;
    for (ImGuiWindow* w : {input, system, hotkeys}) {
      if (!w) continue;
      EXPECT_FLOAT_EQ(w->Pos.x, audio->Pos.x);
      EXPECT_FLOAT_EQ(w->Size.x, audio->Size.x);
      EXPECT_FLOAT_EQ(w->Pos.y, bottom(above) + p.g());
      EXPECT_TRUE(fits_content(w));
      above = w;
    }
  }
}

TEST(LauncherSettingsView, OtherProfilesKeepHotkeysFullWidthBelowBothColumns) {
  Pages p(1500, 2400);
  ASSERT_TRUE(p.ready());
  p.m->view = LAUNCHER_VIEW_SETTINGS;
  p.m->uses_bios = 1;
  p.profile.id = "tst";
  p.draw();
  EXPECT_EQ(child("set_r_hotkeys"), nullptr);
  ImGuiWindow* hotkeys = child("hotkeys");
  ASSERT_NE(hotkeys, nullptr);
  EXPECT_EQ(hotkeys->ParentWindow, p.body());
  EXPECT_FLOAT_EQ(hotkeys->Pos.x, child("set_l")->Pos.x);
  EXPECT_FLOAT_EQ(hotkeys->Size.x, body_width(p));
  const float columns = std::max(bottom(child("set_l")), bottom(child("set_r_system")));
  EXPECT_FLOAT_EQ(hotkeys->Pos.y, columns + p.g());
}

TEST(LauncherSettingsView, WithoutAudioTheRightPanelsDrawInline) {
  static const char* const kNoAudio[] = {"video", "input", "system", "hotkeys"};
  Pages p(1500, 2400);
  ASSERT_TRUE(p.ready());
  p.m->view = LAUNCHER_VIEW_SETTINGS;
  p.m->uses_bios = 1;
  p.m->players = 4;
  p.profile.settings_panels = kNoAudio;
  p.profile.settings_panel_count = 4;
  p.draw();
  EXPECT_EQ(child("set_r"), nullptr);
  for (const char* name : {"set_r_input", "set_r_system", "set_r_hotkeys"}) EXPECT_EQ(child(name), nullptr) << name;
  ImGuiWindow* input = child("input");
  ImGuiWindow* system = child("system");
  ImGuiWindow* hotkeys = child("hotkeys");
  ASSERT_NE(input, nullptr);
  ASSERT_NE(system, nullptr);
  ASSERT_NE(hotkeys, nullptr);
  for (ImGuiWindow* w : {input, system, hotkeys}) EXPECT_EQ(w->ParentWindow, p.body()) << w->Name;
  EXPECT_GT(input->Pos.y, bottom(child("set_l")));
  EXPECT_GT(system->Pos.y, bottom(input));
  EXPECT_GT(hotkeys->Pos.y, bottom(system));
}

TEST(LauncherSettingsView, SettingsFileNoteOnlyWhenTheHostKeepsOne) {
  for (u8 file : {0, 1}) {
    Pages p(1200, 900);
    ASSERT_TRUE(p.ready());
    p.m->view = LAUNCHER_VIEW_SETTINGS;
    p.m->settings_file = file;
    std::string text;
    p.ui().frame([&] { draw_ui(p.m.get(), p.ui().theme(), 1200.0f, 0); });
    text = p.ui().frame([&] { draw_ui(p.m.get(), p.ui().theme(), 1200.0f, 0); });
    EXPECT_EQ(text.find("Changes are saved when you press Play or close the launcher.") != std::string::npos,
              file == 1);
  }
}

}  // namespace
