// The dashboard and settings pages laid out by draw_ui with the real panels,
// in real ImGui frames: which layout children exist, where they sit and how
// tall they are, read from ImGui's windows after the frame.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <thread>
#include <fstream>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_builtin_browser.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_views.h"
#include "fake_mod_provider.h"
#include "support/scoped_env.h"
#include "support/xvfb_child.h"
#include "ui_frame_fixture.h"
#include "ui_items.h"
#include "zenity_standin.h"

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
  Pages(int width, int height, test_support::WindowDriver where = test_support::WindowDriver::kOffscreen)
      : ui_(width, height, "psx", where), width_(width) {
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
  // A path in this launcher's temporary folder ("work" is the current one).
  std::string path(const char* name) const { return folders_.dir().str(name); }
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

// ---- a pad alone ---------------------------------------------------------------

// A pad's buttons as the frame loop hands them on: the button's SDL event
// through the loop's routing (where B may go back), then its state as
// ImGui's navigation input for one frame, let go for the next frames.
class PadWalk {
 public:
  explicit PadWalk(Pages& p) : p_(p) {
    ImGuiIO& io = p.ui().io();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    platform_.window_scale = 1.0f;
    // The keys as ImGui's SDL back end maps them: by scancode.
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
  }
  ~PadWalk() {
    ImGuiIO& io = p_.ui().io();
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    g_pad_back_press = 0;
    g_picker = BuiltinPickerState{};
  }
  void tap(ImGuiNavInput input, int button) {
    // A press a capture took stays the capture's while it is held.
    const LauncherModel& m = *p_.m;
    const bool to_capture = m.capture_active || m.hotkey_capture_active || m.camera_capture_active;
    route(SDL_CONTROLLERBUTTONDOWN, button);
    frame(to_capture ? -1 : input);
    route(SDL_CONTROLLERBUTTONUP, button);
    // A page entered from inside the page takes its focus two frames on.
    for (int i = 0; i < 3; ++i) frame(-1);
  }
  // A key pressed and let go, through the loop's routing as SDL gives it.
  void key(SDL_Scancode sc, u16 mod = 0) {
    route_key(SDL_KEYDOWN, sc, mod);
    frame(-1);
    route_key(SDL_KEYUP, sc, mod);
    for (int i = 0; i < 3; ++i) frame(-1);
  }
  // The mouse wheel turned `notches` (up when positive), a notch a frame,
  // with the pointer at `at`, through the loop's routing; then the pointer
  // is taken away.
  void wheel(ImVec2 at, int notches) {
    p_.ui().io().MousePos = at;
    frame(-1);
    for (int i = 0; i < std::abs(notches); ++i) {
      SDL_Event e{};
      e.type = SDL_MOUSEWHEEL;
      e.wheel.y = notches > 0 ? 1 : -1;
      launcher_ui_route_event(&platform_, p_.m.get(), &e);
      frame(-1);
    }
    p_.ui().park_pointer();
    frame(-1);
  }
  // Arrow presses until the focus is on `id`; at most `tries`.
  bool seek_key(SDL_Scancode arrow, ImGuiID id, int tries = 16) {
    for (int i = 0; i < tries && GImGui->NavId != id; ++i) key(arrow);
    return GImGui->NavId == id && shown();
  }
  void a() { tap(ImGuiNavInput_Activate, SDL_CONTROLLER_BUTTON_A); }
  void b() { tap(ImGuiNavInput_Cancel, SDL_CONTROLLER_BUTTON_B); }
  // A on the focused picker button opens the built-in browser titled
  // `title`; B (after leaving its list or name field) is its Cancel.
  void a_opens_browser_and_b_cancels(const char* title) {
    a();
    ASSERT_EQ(g_picker.open, 1);
    EXPECT_STREQ(g_picker.title, title);
    for (int i = 0; i < 3 && g_picker.open; ++i) b();
    EXPECT_EQ(g_picker.open, 0) << "B is the browser's Cancel";
  }
  // D-pad presses toward `dir` until the focus is on `id`; at most `tries`.
  bool seek(ImGuiNavInput dir, ImGuiID id, int tries = 16) {
    static const int kButton[] = {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                                  SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN};
    for (int i = 0; i < tries && GImGui->NavId != id; ++i)
      tap(dir, kButton[dir - ImGuiNavInput_DpadLeft]);
    return GImGui->NavId == id && shown();
  }
  // The focus is on a live item with its ring drawn.
  static bool shown() {
    const ImGuiContext& g = *GImGui;
    return g.NavId != 0 && g.NavIdIsAlive && !g.NavDisableHighlight;
  }
  // The ID of `path` in the window `window` drawn last (null: the launcher's).
  static ImGuiID id(const char* window, std::initializer_list<launcher_test::UiIdPart> path) {
    const ImGuiWindow* w = launcher_test::ui_find_window(window ? window : "##launcher");
    return w ? launcher_test::ui_item_id(w, path) : 0;
  }
  // The ID a card child takes as an item of the window it lies in.
  static ImGuiID card(const char* name) {
    const ImGuiWindow* w = launcher_test::ui_find_window(name);
    return w ? w->ChildId : 0;
  }

 private:
  void route(Uint32 type, int button) {
    g_pad_back_press = 0;
    g_pad_footer_press = 0;
    SDL_Event e{};
    e.type = type;
    e.cbutton.button = u8(button);
    launcher_ui_route_event(&platform_, p_.m.get(), &e);
  }
  void route_key(Uint32 type, SDL_Scancode sc, u16 mod) {
    g_pad_back_press = 0;
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    launcher_ui_route_event(&platform_, p_.m.get(), &e);
  }
  void frame(int input) {
    ImGuiIO& io = p_.ui().io();
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
    // The loop lets ImGui read the pad only while no capture listens.
    if (input >= 0 && launcher_ui_pad_nav_on(p_.m.get())) io.NavInputs[input] = 1.0f;
    launcher_ui_nav_inputs(io);
    p_.draw(1);
  }
  Pages& p_;
  LauncherPlatform platform_{};
};

// Two installed packages for the Mods page, the second with two versions
// and removable; what the page asked of them.
struct PadModsState {
  int selected_version = 1;
  int removed = 0;
  // The installed packages the provider lists, by their place in the
  // fake's list: one dropped is gone, as if removed from elsewhere.
  std::vector<int> listed = {0, 1};
};
PadModsState g_mods;

class PadMods {
 public:
  PadMods() {
    g_mods = PadModsState{};
    fake_.packages = {{"first", "First", "1.0"}, {"second", "Second", "2.0"}};
    RiravuLauncherCModProvider& t = *fake_.table();
    base_get_ = t.package_get;
    t.package_count = [](void*) { return int(g_mods.listed.size()); };
    t.package_get = [](void* u, int i, RiravuLauncherCModPackage* out) {
      if (i < 0 || size_t(i) >= g_mods.listed.size()) return 0;
      const int at = g_mods.listed[size_t(i)];
      if (!base_get_(u, at, out)) return 0;
      out->removable = at == 1;
      return 1;
    };
    t.version_count = [](void*, const char* id) { return std::strcmp(id, "second") == 0 ? 2 : 1; };
    t.version_get = [](void*, const char*, int i, RiravuLauncherCModVersion* out) {
      if (i < 0 || i > 1) return 0;
      std::snprintf(out->version, sizeof out->version, "%s", i == 0 ? "1.0" : "2.0");
      out->selected = i == g_mods.selected_version;
      out->removable = !out->selected;
      return 1;
    };
    t.select = [](void*, const char*, const char* version) {
      g_mods.selected_version = std::strcmp(version, "2.0") == 0;
      return 1;
    };
    t.remove = [](void*, const char*, const char*) {
      ++g_mods.removed;
      return 1;
    };
  }
  const RiravuLauncherCModProvider* table() { return fake_.table(); }

 private:
  launcher_test::FakeModProvider fake_;
  static inline int (*base_get_)(void*, int, RiravuLauncherCModPackage*) = nullptr;
};

// The setup wizard of a game of three discs, all located beside the
// launcher: its first control is the list's first Browse, A there opens the
// built-in browser and B closes it; Down leaves the list for the buttons,
// and Continue, reached from Quit, goes on.
void walk_disc_set_wizard(Pages& p, PadWalk& pad) {
  test_support::ScopedEnv home_folder("HOME", p.path("work").c_str());
  std::string discs[3];
  RiravuLauncherCDisc slots[3];
  for (int i = 0; i < 3; ++i) {
    discs[i] = p.path(("disc" + std::to_string(i + 1) + ".cue").c_str());
    launcher_test::write_file(discs[i], "cue");
    slots[i] = {i + 1, nullptr, discs[i].c_str()};
  }
  RiravuLauncherCConfig config{};
  config.system_name = "PLAYSTATION";
  config.platform_id = "psx";
  config.media_noun = "Disc";
  config.players = Pages::players_;
  config.discs = slots;
  config.disc_count = 3;
  config.disc_verify = [](const char*, RiravuLauncherCDiscVerify* out) {
    out->verdict = 1;
    return 1;
  };
  launcher_model_init(p.m.get(), nullptr, &config, nullptr);
  p.m->codegen_host = 1;
  p.m->setup_wizard_open = 1;
  p.draw();
  constexpr const char* kWizard = "First-run setup";
  const ImGuiID first_browse = PadWalk::id("##setup_discs", {0, "Browse"});
  EXPECT_NE(first_browse, 0u);
  EXPECT_EQ(GImGui->NavId, first_browse) << "the list's first Browse, not Quit";
  EXPECT_TRUE(PadWalk::shown());
  pad.a_opens_browser_and_b_cancels("Select Disc 1 (.cue/.bin/.car/.chd)");
  EXPECT_NE(p.m->exit_action, LAUNCHER_EXIT_QUIT);
  EXPECT_EQ(GImGui->NavId, first_browse) << "back where it was";
  EXPECT_EQ(launcher_model_can_finish_setup(p.m.get()), 1) << "3 of 3 located";
  const ImGuiID quit = PadWalk::id(kWizard, {"Quit"});
  ASSERT_TRUE(pad.seek(ImGuiNavInput_DpadDown, quit)) << "Down leaves the list";
  // Up from Quit, at the foot, goes back to the control above it, the last
  // disc's Browse at the list's right edge (nothing lies in Quit's own
  // column), with the pad and with the arrows.
  const ImGuiID last_browse = PadWalk::id("##setup_discs", {2, "Browse"});
  const auto in_sight = [&] {
    const ImGuiWindow* wizard = launcher_test::ui_find_window(kWizard);
    const ImRect at = ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[0]);
    return wizard && PadWalk::shown() && wizard->InnerClipRect.Contains(at);
  };
  pad.tap(ImGuiNavInput_DpadUp, SDL_CONTROLLER_BUTTON_DPAD_UP);
  EXPECT_EQ(GImGui->NavId, last_browse) << "the pad's Up from Quit";
  EXPECT_TRUE(in_sight());
  ASSERT_TRUE(pad.seek(ImGuiNavInput_DpadDown, quit));
  pad.key(SDL_SCANCODE_UP);
  EXPECT_EQ(GImGui->NavId, last_browse) << "the Up arrow from Quit";
  EXPECT_TRUE(in_sight());
  ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, quit));
  ASSERT_TRUE(pad.seek(ImGuiNavInput_DpadLeft, PadWalk::id(kWizard, {"Continue to launcher"})));
  pad.a();
  EXPECT_EQ(p.m->setup_wizard_open, 0);
  EXPECT_NE(p.m->exit_action, LAUNCHER_EXIT_QUIT);
}

// Every page and each of its controls with a pad alone: the control takes
// the focus with the d-pad, shows it, and acts on A; B steps out of a card,
// list or popup first and leaves the page from its top level. The walk runs
// as a player's start does: on a display, with no video driver named.
// The setup wizard's Generate for the walks below: a disc of this game
// chosen and checked by a stand-in of the host's check, OpenBIOS, and a
// stand-in generator that fails at once or holds until released.
constexpr const char* kGenerateButton = "Prepare disc\xE2\x80\xA6##setup_generate";
constexpr const char* kGenerateFailure = "trelvan generate failed: the stand-in generator gave up.";
std::atomic<bool> g_generate_release{false};
int failing_generate(const char*, char*, int, char* error, int error_size, RiravuLauncherProgressFn, void*) {
  std::snprintf(error, size_t(error_size), "%s", kGenerateFailure);
  return 0;
}
int held_generate(const char* input, char* out, int out_size, char*, int, RiravuLauncherProgressFn, void*) {
  while (!g_generate_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::snprintf(out, size_t(out_size), "%s", input);
  return 1;
}
void release_generate() {
  g_generate_release = true;
  prep_wait_finished();
  g_generate_release = false;
}
// The host's disc check, standing in: an image whose bytes begin "OTHER" is
// another game's disc.
int verified_disc(const char* path, RiravuLauncherCDiscVerify* out) {
  char head[6] = "";
  if (FILE* f = std::fopen(path, "rb")) {
    head[std::fread(head, 1, 5, f)] = '\0';
    std::fclose(f);
  }
  const bool other = std::strcmp(head, "OTHER") == 0;
  std::snprintf(out->serial, sizeof out->serial, "%s", other ? "SLUS-00123" : "SCUS-94610");
  std::snprintf(out->expected_serial, sizeof out->expected_serial, "%s", "SCUS-94610");
  out->iso_header_ok = out->tracks_ok = 1;
  out->serial_check = other ? 2 : 1;
  out->verdict = other ? 3 : 1;
  return 1;
}
void ready_to_generate(Pages& p, RiravuLauncherJobFn generate) {
  const std::string disc = p.path("work/game.cue");
  std::filesystem::create_directories(p.path("work"));
  std::ofstream(disc) << "FILE \"game.bin\" BINARY\n";
  p.m->codegen_host = 1;
  p.m->uses_bios = 1;
  p.m->disc_verify = verified_disc;
  p.m->generate = generate;
  p.m->generate_uses_media = 1;
  p.m->generate_required = 1;
  launcher_model_set_rom(p.m.get(), disc.c_str());
  p.m->setup_wizard_open = 1;
  p.draw();
}
// Generate pressed from the foot of the wizard in a window too short for it
// all; the generator fails, and the wizard comes back with the reason in
// view, above the controls the walk takes up again.
void failed_generate_in_view(Pages& p, PadWalk& pad, bool keyboard) {
  ready_to_generate(p, failing_generate);
  constexpr const char* kWizard = "First-run setup";
  const ImGuiID generate = PadWalk::id(kWizard, {kGenerateButton});
  if (keyboard) {
    ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, generate));
  } else {
    ASSERT_TRUE(pad.seek(ImGuiNavInput_DpadDown, generate));
  }
  ImGuiWindow* wizard = launcher_test::ui_find_window(kWizard);
  ASSERT_NE(wizard, nullptr);
  ASSERT_GT(wizard->Scroll.y, 0.0f) << "the window is short enough that Generate lies below its top";
  if (keyboard)
    pad.key(SDL_SCANCODE_RETURN);
  else
    pad.a();
  prep_wait_finished();
  p.draw();
  ASSERT_EQ(p.m->job_busy, 0);
  ASSERT_STREQ(p.m->job_error, kGenerateFailure);
  ASSERT_EQ(p.m->setup_wizard_open, 1);
  wizard = launcher_test::ui_find_window(kWizard);
  ASSERT_NE(wizard, nullptr);
  EXPECT_EQ(wizard->Scroll.y, 0.0f) << "it comes back at its top";
  ImRect reason;
  ASSERT_TRUE(p.ui().find_text(kGenerateFailure, &reason));
  EXPECT_TRUE(wizard->InnerClipRect.Contains(reason)) << "the reason is drawn inside what the window shows";
  EXPECT_TRUE(PadWalk::shown()) << "and a control is focused for the next press";
}

TEST(LauncherPadAlone, DISABLED_EveryPageIsWalkedAndLeftWithThePadOnADisplay) {
  if (!std::getenv("SKARVEL_PAD_WALK_XVFB_CHILD")) GTEST_SKIP() << "runs under xvfb-run only";
  ASSERT_EQ(std::getenv("SDL_VIDEODRIVER"), nullptr) << "no video driver named";
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  constexpr ImGuiNavInput kUp = ImGuiNavInput_DpadUp, kDown = ImGuiNavInput_DpadDown,
                          kLeft = ImGuiNavInput_DpadLeft, kRight = ImGuiNavInput_DpadRight;
  struct Row {
    const char* name;
    std::function<void(Pages&, PadWalk&)> walk;
  };
  // The setup wizard of a code generator project, with or without its BIOS step.
  constexpr const char* kWizard = "First-run setup";
  const auto open_wizard = [](Pages& p, int uses_bios) {
    p.m->codegen_host = 1;
    p.m->uses_bios = uses_bios;
    p.m->setup_wizard_open = 1;
    p.draw();
  };
  const Row rows[] = {
      {"dashboard: the right column from the disc column and the header",
       [&](Pages& p, PadWalk& pad) {
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("player0"))) << "from the header";
         ASSERT_TRUE(pad.seek(kLeft, PadWalk::card("game")));
         pad.tap(kRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
         EXPECT_TRUE(ImGui::IsWindowChildOf(GImGui->NavWindow, launcher_test::ui_find_window("dash_r"), false))
             << "from the disc column to the right column";
         ASSERT_TRUE(pad.seek(kUp, PadWalk::card("player0")));
         pad.a();
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("player0", {"##src"})));
         pad.a();
         // The list opens on the current choice; B closes only the list.
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##Combo_00", {"Keyboard"}));
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
         EXPECT_EQ(GImGui->NavId, PadWalk::id("player0", {"##src"}));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("player0", {"Configure"})));
         pad.a();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_CONTROLLER);
         EXPECT_TRUE(PadWalk::shown()) << "the controller page starts with the focus in sight";
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD);
         EXPECT_TRUE(PadWalk::shown()) << "back on the dashboard the focus is in sight";
       }},
      {"dashboard: B in a card steps out of it; the footer reaches the memory cards",
       [&](Pages& p, PadWalk& pad) {
         // Down the right column to its last card, then to the footer.
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("player0")));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("mcp1")));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id(nullptr, {"Skip launcher on boot"})));
         // Its question opens in the middle, and B is its Cancel.
         pad.a();
         ImGuiWindow* box = launcher_test::ui_find_window("Skip the launcher on boot?");
         ASSERT_NE(box, nullptr);
         const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
         EXPECT_NEAR(box->Pos.y + box->Size.y * 0.5f, centre.y, 1.0f);
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
         EXPECT_EQ(p.m->settings.skip_launcher, 0);
         EXPECT_EQ(GImGui->NavId, PadWalk::id(nullptr, {"Skip launcher on boot"})) << "back where it was";
         EXPECT_TRUE(PadWalk::shown());
         ASSERT_TRUE(pad.seek(kUp, PadWalk::card("mcp1")));
         ASSERT_TRUE(pad.seek(kUp, PadWalk::card("mcp0")));
         pad.a();
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("mcp0", {"Enabled"})));
         const int enabled = p.m->settings.memcard_enabled[0];
         pad.a();
         EXPECT_NE(p.m->settings.memcard_enabled[0], enabled);
         pad.a();
         EXPECT_EQ(p.m->settings.memcard_enabled[0], enabled);
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("mcp0", {"Browse"})));
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD);
         EXPECT_EQ(GImGui->NavId, PadWalk::card("mcp0")) << "out of the card, on the card";
         EXPECT_TRUE(PadWalk::shown());
       }},
      {"memory cards: Browse opens a folder and New saves a card, in the built-in browser",
       [&](Pages& p, PadWalk& pad) {
         test_support::ScopedEnv home_folder("HOME", p.path("work").c_str());
         const std::string sub = p.path("work/sub"), inner = p.path("work/sub/inner.mcd");
         std::filesystem::create_directories(sub);
         launcher_test::write_file(inner, std::string(128 * 1024, '\0'));
         // New offers a free name in the folder of the card in use.
         std::filesystem::create_directories(p.path("work/cards"));
         const std::string card = p.path("work/cards/card1.mcd");
         launcher_test::write_file(card, std::string(128 * 1024, '\0'));
         std::snprintf(p.m->settings.memcard_path[0], sizeof p.m->settings.memcard_path[0], "%s",
                       p.path("work/cards/card1.mcd").c_str());
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("player0")));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("mcp0")));
         pad.a();
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("mcp0", {"Browse"})));
         pad.a();
         ASSERT_EQ(g_picker.open, 1);
         constexpr const char* kBrowser = "###builtin_picker_modal";
         // A pad cannot type: the browser starts on the list, not in the name field;
         // with no file named, on the first row.
         EXPECT_EQ(GImGui->ActiveId, 0u) << "the name field does not take the pad";
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##builtin_picker_entries", {p.path("work/cards").c_str(), "##row"}));
         EXPECT_TRUE(PadWalk::shown()) << "the browser opens with the focus in sight";
         pad.tap(kDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##builtin_picker_entries", {sub.c_str(), "##row"}))
             << "the first d-pad press moves";
         // The rows are walked as any control: Up from the first leaves the
         // list, and Down from Up and Home comes back to its first row.
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id(kBrowser, {"##builtin_picker_directory"})));
         ASSERT_TRUE(pad.seek(kRight, PadWalk::id(kBrowser, {"Home"})));
         const ImGuiWindow* browser = launcher_test::ui_find_window(kBrowser);
         const ImRect home = ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[0]);
         EXPECT_LE(home.Max.x, browser->InnerRect.Max.x) << "Home is whole inside the browser";
         pad.tap(kDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##builtin_picker_entries", {p.path("work/cards").c_str(), "##row"}))
             << "Down from Home is on the first row";
         EXPECT_TRUE(PadWalk::shown());
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("##builtin_picker_entries", {sub.c_str(), "##row"})));
         pad.a();
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##builtin_picker_entries", {inner.c_str(), "##row"}))
             << "the folder opened starts on its first row";
         EXPECT_TRUE(PadWalk::shown());
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id(kBrowser, {"##builtin_picker_directory"})));
         ASSERT_TRUE(pad.seek(kRight, PadWalk::id(kBrowser, {"Up"})));
         pad.a();
         EXPECT_EQ(g_picker.folder, p.path("work"));
         pad.tap(kDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##builtin_picker_entries", {p.path("work/cards").c_str(), "##row"}))
             << "Down after Up is on the first row of the folder above";
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_EQ(g_picker.open, 0) << "B on a row is the browser's Cancel";
         EXPECT_EQ(GImGui->NavId, PadWalk::id("mcp0", {"Browse"}));
         EXPECT_TRUE(PadWalk::shown()) << "the focus is back in sight where it was";

         ASSERT_TRUE(pad.seek(kRight, PadWalk::id("mcp0", {"New"})));
         pad.a();
         ASSERT_EQ(g_picker.open, 1);
         EXPECT_EQ(GImGui->ActiveId, 0u);
         EXPECT_TRUE(PadWalk::shown());
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##builtin_picker_entries", {card.c_str(), "##row"}))
             << "the name offered is not listed yet: New starts on the first row";
         // The name field, entered with Y, says how a pad leaves it; B keeps the name.
         const std::string offered = g_picker.name;
         const ImGuiID field = PadWalk::id(kBrowser, {"##builtin_picker_selected"});
         ASSERT_TRUE(pad.seek(kDown, field));
         constexpr const char* kHint = "With a pad: B leaves the field and keeps the name shown.";
         EXPECT_EQ(p.ui().drawn_text().find(kHint), std::string::npos) << "only while the field has the cursor";
         pad.tap(ImGuiNavInput_Input, SDL_CONTROLLER_BUTTON_Y);
         EXPECT_EQ(GImGui->ActiveId, field);
         EXPECT_NE(p.ui().drawn_text().find(kHint), std::string::npos);
         pad.b();
         EXPECT_EQ(GImGui->ActiveId, 0u);
         EXPECT_EQ(g_picker.open, 1);
         EXPECT_EQ(g_picker.name, offered);
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id(kBrowser, {"###builtin_picker_confirm"})));
         pad.a();
         EXPECT_EQ(g_picker.open, 0);
         const std::string saved = p.m->settings.memcard_path[0];
         EXPECT_TRUE(std::filesystem::is_regular_file(saved)) << saved;
         EXPECT_EQ(std::filesystem::path(saved).parent_path(), p.path("work/cards"));
         EXPECT_NE(saved, card) << "the name offered, not the card listed";
         EXPECT_EQ(GImGui->NavId, PadWalk::id("mcp0", {"New"}));
         EXPECT_TRUE(PadWalk::shown());
       }},
      {"memory cards: the question of New on a card that exists, answered, leaves the focus on New",
       [&](Pages& p, PadWalk& pad) {
         const std::string card = p.path("work/cards/card1.mcd");
         std::filesystem::create_directories(p.path("work/cards"));
         for (const bool keys : {false, true}) {
           for (const char* answer : {"Format it", "Keep it"}) {
             SCOPED_TRACE(std::string(answer) + (keys ? ", the keyboard" : ", the pad"));
             launcher_test::write_file(card, std::string(128 * 1024, '\0'));
             // What New leads to when the name chosen is a card's.
             launcher_model_new_memcard(p.m.get(), 0, card.c_str());
             ASSERT_STREQ(p.m->memcard_replace[0], card.c_str());
             p.draw();
             const ImGuiID format = PadWalk::id("mcp0", {"Format it"}), keep = PadWalk::id("mcp0", {"Keep it"});
             const bool keep_it = std::strcmp(answer, "Keep it") == 0;
             // Into the card, down to the question's row and along it to the answer.
             if (keys) {
               ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_UP, PadWalk::id("##nav_row", {"Settings"})));
               ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, PadWalk::card("mcp0")));
               pad.key(SDL_SCANCODE_RETURN);
             } else {
               ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
               ASSERT_TRUE(pad.seek(kDown, PadWalk::card("mcp0")));
               pad.a();
             }
             for (int i = 0; i < 8 && GImGui->NavId != format && GImGui->NavId != keep; ++i) {
               if (keys)
                 pad.key(SDL_SCANCODE_DOWN);
               else
                 pad.tap(kDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
             }
             if (keys)
               ASSERT_TRUE(pad.seek_key(keep_it ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_LEFT, keep_it ? keep : format));
             else
               ASSERT_TRUE(pad.seek(keep_it ? kRight : kLeft, keep_it ? keep : format));
             if (keys)
               pad.key(SDL_SCANCODE_RETURN);
             else
               pad.a();
             EXPECT_STREQ(p.m->memcard_replace[0], "") << "answered";
             char head[2] = {};
             std::ifstream(card, std::ios::binary).read(head, 2);
             EXPECT_EQ(std::string(head, 2), keep_it ? std::string(2, '\0') : std::string("MC"))
                 << "formatted only when the player said so";
             EXPECT_EQ(GImGui->NavId, PadWalk::id("mcp0", {"New"})) << "the focus is back on New";
             EXPECT_TRUE(PadWalk::shown());
             const ImRect at = ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[0]);
             EXPECT_TRUE(GImGui->NavWindow->InnerClipRect.Contains(at)) << "in sight";
             if (keys)
               pad.key(SDL_SCANCODE_ESCAPE);
             else
               pad.b();
             EXPECT_EQ(GImGui->NavId, PadWalk::card("mcp0"));
           }
         }
       }},
      {"keyboard: the built-in browser opens with the cursor in its name field",
       [&](Pages& p, PadWalk& pad) {
         test_support::ScopedEnv home_folder("HOME", p.path("work").c_str());
         std::filesystem::create_directories(p.path("work/sub"));
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_UP, PadWalk::id("##nav_row", {"Settings"})));
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, PadWalk::card("player0")));
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, PadWalk::card("mcp0")));
         pad.key(SDL_SCANCODE_RETURN);
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, PadWalk::id("mcp0", {"Browse"})));
         pad.key(SDL_SCANCODE_RETURN);
         ASSERT_EQ(g_picker.open, 1);
         EXPECT_EQ(GImGui->ActiveId, PadWalk::id("###builtin_picker_modal", {"##builtin_picker_selected"}))
             << "a name can be typed at once";
       }},
      {"keyboard: the built-in browser's rows are walked with the arrows, and its focus is always in sight",
       [&](Pages& p, PadWalk& pad) {
         test_support::ScopedEnv home_folder("HOME", p.path("work").c_str());
         constexpr const char* kBrowser = "###builtin_picker_modal";
         constexpr const char* kList = "##builtin_picker_entries";
         const std::string many = p.path("work/many");
         std::filesystem::create_directories(many);
         std::filesystem::create_directories(p.path("work/sub"));
         std::vector<std::string> files;
         for (int i = 0; i < 40; ++i) {
           files.push_back(many + "/f" + std::to_string(100 + i) + ".mcd");
           launcher_test::write_file(files.back(), std::string(128 * 1024, '\0'));
         }
         const auto row = [&](const std::string& path) { return PadWalk::id(kList, {path.c_str(), "##row"}); };
         // The focus is on a row of the listing, drawn whole inside it.
         const auto on_a_row_in_sight = [&] {
           const ImGuiWindow* list = launcher_test::ui_find_window(kList);
           if (!list || GImGui->NavWindow != list || !PadWalk::shown()) return false;
           const ImRect at = ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[0]);
           return list->InnerClipRect.Contains(at);
         };
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_UP, PadWalk::id("##nav_row", {"Settings"})));
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, PadWalk::card("mcp0")));
         pad.key(SDL_SCANCODE_RETURN);
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, PadWalk::id("mcp0", {"Browse"})));
         pad.key(SDL_SCANCODE_RETURN);
         ASSERT_EQ(g_picker.open, 1);
         ASSERT_EQ(g_picker.folder, p.path("work"));
         const ImGuiID field = PadWalk::id(kBrowser, {"##builtin_picker_selected"});
         ASSERT_EQ(GImGui->ActiveId, field);
         pad.key(SDL_SCANCODE_ESCAPE);
         ASSERT_EQ(g_picker.open, 1) << "Escape left the name field only";
         // Up from the name field is on the listing's rows, not on it as a box.
         pad.key(SDL_SCANCODE_UP);
         EXPECT_TRUE(on_a_row_in_sight());
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_UP, row(many)));
         pad.key(SDL_SCANCODE_RETURN);
         ASSERT_EQ(g_picker.folder, many);
         EXPECT_EQ(GImGui->NavId, row(files[0]));
         // Down goes row by row, the listing scrolling with it, and on to the name field.
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, row(files[25]), 30));
         EXPECT_TRUE(on_a_row_in_sight());
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, field, 30));
         pad.key(SDL_SCANCODE_UP);
         EXPECT_EQ(GImGui->NavId, row(files.back())) << "back on the last row";
         EXPECT_TRUE(on_a_row_in_sight());
         // The listing turned back to its top with the wheel: the last row
         // focused is out of sight, and Up from the name field is on a row in sight.
         pad.key(SDL_SCANCODE_DOWN);
         ASSERT_EQ(GImGui->NavId, field);
         ImGuiWindow* list = launcher_test::ui_find_window(kList);
         ASSERT_NE(list, nullptr);
         pad.wheel(list->InnerClipRect.GetCenter(), 40);
         ASSERT_EQ(list->Scroll.y, 0.0f);
         pad.key(SDL_SCANCODE_UP);
         EXPECT_NE(GImGui->NavId, row(files.back()));
         EXPECT_TRUE(on_a_row_in_sight());
         std::string chosen;
         for (const std::string& f : files)
           if (GImGui->NavId == row(f)) chosen = f;
         ASSERT_FALSE(chosen.empty()) << "a file's row";
         pad.key(SDL_SCANCODE_RETURN);
         EXPECT_STREQ(g_picker.name, chosen.c_str()) << "Enter acts on the row focused";
         // Up (the button) and Down: the first row of the folder above.
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_UP, PadWalk::id(kBrowser, {"##builtin_picker_directory"}), 40));
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_RIGHT, PadWalk::id(kBrowser, {"Up"})));
         pad.key(SDL_SCANCODE_RETURN);
         ASSERT_EQ(g_picker.folder, p.path("work"));
         pad.key(SDL_SCANCODE_DOWN);
         EXPECT_EQ(GImGui->NavId, row(many)) << "Down after Up is on the first row";
         EXPECT_TRUE(on_a_row_in_sight());
         // Home, and Down: the same.
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_UP, PadWalk::id(kBrowser, {"##builtin_picker_directory"})));
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_RIGHT, PadWalk::id(kBrowser, {"Home"})));
         pad.key(SDL_SCANCODE_RETURN);
         pad.key(SDL_SCANCODE_DOWN);
         EXPECT_EQ(GImGui->NavId, row(many)) << "Down after Home is on the first row";
         EXPECT_TRUE(on_a_row_in_sight());
         pad.key(SDL_SCANCODE_ESCAPE);
         EXPECT_EQ(g_picker.open, 0) << "Escape on a row is the browser's Cancel";
         EXPECT_EQ(GImGui->NavId, PadWalk::id("mcp0", {"Browse"}));
       }},
      {"setup wizard: B closes the browser opened from it and the focus comes back",
       [&](Pages& p, PadWalk& pad) {
         test_support::ScopedEnv home_folder("HOME", p.path("work").c_str());
         open_wizard(p, 0);
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id(kWizard, {"Browse Disc##setup"})));
         pad.a();
         ASSERT_EQ(g_picker.open, 1);
         if (GImGui->ActiveId != 0) pad.b();
         pad.b();
         EXPECT_EQ(g_picker.open, 0) << "B is the browser's Cancel";
         EXPECT_EQ(p.m->setup_wizard_open, 1);
         EXPECT_EQ(GImGui->NavId, PadWalk::id(kWizard, {"Browse Disc##setup"}));
         EXPECT_TRUE(PadWalk::shown()) << "the focus is back in sight where it was";
       }},
      {"setup wizard of a disc set: A opens the browser, Continue goes on", walk_disc_set_wizard},
      {"setup wizard: Up from Quit goes to the control above it on the toolchain page and on the rebuild page, "
       "with the pad and with the arrows",
       [&](Pages& p, PadWalk& pad) {
         const struct {
           const char* name;
           std::function<void()> open;
           const char* before;  // the control Quit is reached from, along its row or from above
           bool along;
           const char* above;  // where Up from Quit lands
         } pages[] = {
             {"the toolchain page, Next refused until a zip is chosen",
              [&] {
                p.m->offer_toolchain = 1;
                p.m->toolchain_step_done = 0;
                p.m->toolchain_ready = 0;
                p.m->toolchain_auto_download = 0;
                p.m->toolchain_zip_path[0] = '\0';
                open_wizard(p, 0);
                ASSERT_EQ(launcher_model_can_advance_toolchain(p.m.get()), 0);
              },
              "Browse zip\xE2\x80\xA6##tc", false, "Browse zip\xE2\x80\xA6##tc"},
             {"a BIOS that needs a rebuild: Quit at the far right of the foot",
              [&] {
                p.m->offer_toolchain = 0;
                p.m->bios_ok = 1;
                p.m->bios_needs_build = 1;
                std::snprintf(p.m->settings.bios_path, sizeof p.m->settings.bios_path, "%s", "/bios/SCPH1001.BIN");
                open_wizard(p, 1);
              },
              "Use OpenBIOS", true, "Browse Disc##setup"},
         };
         for (const auto& page : pages) {
           page.open();
           const ImGuiID quit = PadWalk::id(kWizard, {"Quit"}), before = PadWalk::id(kWizard, {page.before}),
                         above = PadWalk::id(kWizard, {page.above});
           ImGuiWindow* wizard = launcher_test::ui_find_window(kWizard);
           ASSERT_NE(wizard, nullptr);
           for (const bool keys : {false, true}) {
             SCOPED_TRACE(std::string(page.name) + (keys ? ", the arrows" : ", the pad"));
             ASSERT_TRUE(keys ? pad.seek_key(SDL_SCANCODE_DOWN, before) : pad.seek(kDown, before));
             if (keys)
               ASSERT_TRUE(pad.seek_key(page.along ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_DOWN, quit));
             else
               ASSERT_TRUE(pad.seek(page.along ? kRight : kDown, quit));
             if (keys)
               pad.key(SDL_SCANCODE_UP);
             else
               pad.tap(kUp, SDL_CONTROLLER_BUTTON_DPAD_UP);
             EXPECT_EQ(GImGui->NavId, above) << "the control above Quit";
             const ImRect at = ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[0]);
             EXPECT_TRUE(PadWalk::shown() && wizard->InnerClipRect.Contains(at)) << "in sight";
           }
         }
       }},
      {"setup wizard, a project asking for a BIOS: Browse BIOS opens the built-in browser",
       [&](Pages& p, PadWalk& pad) {
         test_support::ScopedEnv home_folder("HOME", p.path("work").c_str());
         open_wizard(p, 1);
         const ImGuiID browse = PadWalk::id(kWizard, {"Browse BIOS##setup"});
         EXPECT_EQ(GImGui->NavId, browse) << "the BIOS step's button is the first control";
         // Reached again from the step below it.
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id(kWizard, {"Browse Disc##setup"})));
         ASSERT_TRUE(pad.seek(kUp, browse));
         pad.a_opens_browser_and_b_cancels("Select PlayStation BIOS (SCPH1001.BIN)");
         EXPECT_EQ(p.m->setup_wizard_open, 1);
         EXPECT_EQ(GImGui->NavId, browse);
         EXPECT_TRUE(PadWalk::shown());
       }},
      {"setup wizard: the toolchain probe answers after the first frame; the BIOS and disc page takes A and "
       "Enter at once",
       [&](Pages& p, PadWalk& pad) {
         test_support::ScopedEnv home_folder("HOME", p.path("work").c_str());
         for (const bool enter : {false, true}) {
           SCOPED_TRACE(enter ? "Enter" : "A");
           // The toolchain page while the probe runs, then its answer.
           p.m->offer_toolchain = 1;
           p.m->toolchain_probing = 1;
           p.m->toolchain_step_done = 0;
           open_wizard(p, 1);
           EXPECT_NE(p.ui().drawn_text().find("Checking\xE2\x80\xA6"), std::string::npos);
           launcher_model_take_toolchain_readiness(p.m.get(), 1, nullptr);
           ASSERT_EQ(p.m->toolchain_step_done, 1);
           p.draw(2);
           const ImGuiID browse = PadWalk::id(kWizard, {"Browse BIOS##setup"});
           EXPECT_EQ(GImGui->NavId, browse) << "its first control";
           EXPECT_TRUE(PadWalk::shown()) << "focused and drawn before any direction";
           if (enter)
             pad.key(SDL_SCANCODE_RETURN);
           else
             pad.a();
           ASSERT_EQ(g_picker.open, 1) << "the press acts at once";
           EXPECT_STREQ(g_picker.title, "Select PlayStation BIOS (SCPH1001.BIN)");
           for (int i = 0; i < 3 && g_picker.open; ++i) pad.b();
           EXPECT_EQ(g_picker.open, 0);
           EXPECT_EQ(GImGui->NavId, browse);
         }
       }},
      {"setup wizard: a failed Generate's reason is in view when the wizard comes back, with the pad",
       [&](Pages& p, PadWalk& pad) { failed_generate_in_view(p, pad, false); }},
      {"setup wizard: a failed Generate's reason is in view when the wizard comes back, with the keyboard",
       [&](Pages& p, PadWalk& pad) { failed_generate_in_view(p, pad, true); }},
      {"setup wizard: a disc replaced at its path after its check is refused at Generate, before the generator",
       [&](Pages& p, PadWalk& pad) {
         ready_to_generate(p, held_generate);
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id(kWizard, {kGenerateButton})));
         std::ofstream(p.path("work/game.cue")) << "OTHER game's image";
         pad.a();
         EXPECT_EQ(p.m->job_busy, 0) << "the generator never started";
         const char* reason = "Disc not verified (it boots SLUS-00123, expected SCUS-94610): select a verified disc "
                              "image";
         EXPECT_STREQ(p.m->job_error, reason);
         ImGuiWindow* wizard = launcher_test::ui_find_window(kWizard);
         ASSERT_NE(wizard, nullptr);
         ImRect shown_at;
         bool in_view = false;
         for (int i = 0; i < 2; ++i)
           if (p.ui().find_text(reason, &shown_at, i)) in_view |= wizard->InnerClipRect.Contains(shown_at);
         EXPECT_TRUE(in_view) << "the reason is where the player looks";
       }},
      {"setup wizard: a running Generate stops with the pad, and its result is never taken",
       [&](Pages& p, PadWalk& pad) {
         ready_to_generate(p, held_generate);
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id(kWizard, {kGenerateButton})));
         pad.a();
         ASSERT_EQ(p.m->job_busy, 1);
         const ImGuiID stop = PadWalk::id("Setup progress", {"Stop and quit\xE2\x80\xA6##job_stop"});
         EXPECT_EQ(GImGui->NavId, stop) << "the progress window opens on its Stop";
         EXPECT_TRUE(PadWalk::shown());
         // B asks, and the question opens on the answer that loses nothing:
         // B again keeps the job; A on Stop asks again.
         pad.b();
         ASSERT_EQ(p.m->close_confirm, 1);
         EXPECT_EQ(GImGui->NavId, PadWalk::id("A job is running", {"Keep running"}));
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_EQ(p.m->close_confirm, 0);
         EXPECT_EQ(p.m->exit_action, LAUNCHER_EXIT_RUNNING);
         EXPECT_EQ(p.m->job_busy, 1);
         ASSERT_TRUE(pad.seek(kDown, stop));
         pad.a();
         ASSERT_EQ(p.m->close_confirm, 1);
         ASSERT_TRUE(pad.seek(kLeft, PadWalk::id("A job is running", {"Stop it and quit"})));
         pad.a();
         EXPECT_EQ(p.m->exit_action, LAUNCHER_EXIT_QUIT);
         EXPECT_EQ(p.m->job_stopped_by_close, 1);
         // The job ends after the answer: nothing of it is taken.
         release_generate();
         p.draw();
         EXPECT_EQ(p.m->build_done, 0);
         EXPECT_EQ(p.m->exit_action, LAUNCHER_EXIT_QUIT);
       }},
      {"setup wizard: a running Generate stops with Escape and the keyboard",
       [&](Pages& p, PadWalk& pad) {
         ready_to_generate(p, held_generate);
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, PadWalk::id(kWizard, {kGenerateButton})));
         pad.key(SDL_SCANCODE_RETURN);
         ASSERT_EQ(p.m->job_busy, 1);
         pad.key(SDL_SCANCODE_ESCAPE);
         ASSERT_EQ(p.m->close_confirm, 1);
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_LEFT, PadWalk::id("A job is running", {"Stop it and quit"})));
         pad.key(SDL_SCANCODE_RETURN);
         EXPECT_EQ(p.m->exit_action, LAUNCHER_EXIT_QUIT);
         EXPECT_EQ(p.m->job_stopped_by_close, 1);
         release_generate();
       }},
      {"settings: the system panel's Browse opens the built-in browser for the BIOS",
       [&](Pages& p, PadWalk& pad) {
         test_support::ScopedEnv home_folder("HOME", p.path("work").c_str());
         p.m->uses_bios = 1;
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
         pad.a();
         ASSERT_EQ(p.m->view, LAUNCHER_VIEW_SETTINGS);
         ASSERT_TRUE(pad.seek(kRight, PadWalk::card("system")) || pad.seek(kDown, PadWalk::card("system")));
         pad.a();
         const ImGuiID browse = PadWalk::id("system", {"Browse"});
         ASSERT_TRUE(pad.seek(kDown, browse) || pad.seek(kRight, browse));
         pad.a_opens_browser_and_b_cancels("Select BIOS file");
         EXPECT_EQ(GImGui->NavId, browse) << "the focus is back where it was";
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_EQ(GImGui->NavId, PadWalk::card("system"));
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD);
       }},
      {"six players: B steps out of a card, then out of the list it scrolls in; entered again, the list has its "
       "focus in sight",
       [&](Pages& p, PadWalk& pad) {
         p.m->players = 6;
         p.m->settings.multitap = 1;
         p.draw();
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("dash_ctrl")));
         pad.a();
         EXPECT_EQ(GImGui->NavId, PadWalk::card("player0")) << "the list starts on its first card";
         pad.a();
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("player0", {"Configure"})));
         pad.b();
         EXPECT_EQ(GImGui->NavId, PadWalk::card("player0"));
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_EQ(GImGui->NavId, PadWalk::card("dash_ctrl")) << "out of the list, on the list";
         EXPECT_TRUE(PadWalk::shown());
         // Left scrolled to its foot, the list entered again scrolls to the
         // card it puts the focus on.
         pad.a();
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("player5")));
         pad.b();
         ASSERT_EQ(GImGui->NavId, PadWalk::card("dash_ctrl"));
         ImGuiWindow* list = launcher_test::ui_find_window("dash_ctrl");
         ASSERT_NE(list, nullptr);
         ASSERT_GT(list->Scroll.y, 0.0f) << "left scrolled to its foot";
         pad.a();
         const ImGuiID focused = GImGui->NavId;
         ASSERT_EQ(GImGui->NavWindow->RootWindowForNav, list);
         const ImRect at = ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[0]);
         // A card taller than the list shows from its top.
         EXPECT_TRUE(list->InnerClipRect.Contains(at.Min)) << "the card it focuses is in sight";
         EXPECT_TRUE(PadWalk::shown());
         pad.a();
         ASSERT_NE(GImGui->NavWindow->RootWindowForNav, list) << "A acts on it";
         EXPECT_EQ(GImGui->NavWindow->RootWindowForNav->ChildId, focused);
       }},
      {"settings: the display, audio and hotkeys panels, each left with B",
       [&](Pages& p, PadWalk& pad) {
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
         pad.a();
         ASSERT_EQ(p.m->view, LAUNCHER_VIEW_SETTINGS);
         EXPECT_EQ(GImGui->NavId, PadWalk::card("disp")) << "the page starts on its first card";
         EXPECT_TRUE(PadWalk::shown());
         pad.a();
         EXPECT_EQ(GImGui->NavWindow, launcher_test::ui_find_window("disp"));
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_SETTINGS) << "B left the card, not the page";
         ASSERT_TRUE(pad.seek(kRight, PadWalk::card("audio")));
         pad.a();
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("audio", {"-##volume"})));
         ASSERT_TRUE(pad.seek(kRight, PadWalk::id("audio", {"+##volume"})));
         const int volume = p.m->settings.volume;
         pad.a();
         EXPECT_GT(p.m->settings.volume, volume);
         pad.b();
         EXPECT_EQ(GImGui->NavId, PadWalk::card("audio"));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("hotkeys")));
         pad.a();
         const ImGuiID shortcut = GImGui->NavId;
         pad.a();
         EXPECT_EQ(p.m->hotkey_capture_active, 1) << "a shortcut's button starts its capture";
         EXPECT_NE(p.ui().drawn_text().find("Esc / B cancels, Backspace / hold Start unbinds"), std::string::npos)
             << "the prompt says how a pad leaves it";
         const std::string key = p.m->hotkey_label[p.m->hotkey_capture_index];
         pad.b();
         EXPECT_EQ(p.m->hotkey_capture_active, 0) << "B ends the capture";
         EXPECT_EQ(p.m->hotkey_label[p.m->hotkey_capture_index], key) << "with the key kept";
         EXPECT_EQ(GImGui->NavId, shortcut) << "and does nothing more";
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_EQ(GImGui->NavId, PadWalk::card("hotkeys"));
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_SETTINGS);
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD);
         EXPECT_TRUE(PadWalk::shown());
       }},
      {"controller page: source, deadzone and bindings, left with B",
       [&](Pages& p, PadWalk& pad) {
         p.m->profile = &kSystemProfilePsx;  // the bindings' own rules
         p.draw();
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("player0")));
         pad.a();
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("player0", {"Configure"})));
         pad.a();
         ASSERT_EQ(p.m->view, LAUNCHER_VIEW_CONTROLLER);
         EXPECT_EQ(GImGui->NavId, PadWalk::id("body", {"##csrc"})) << "the page starts on its first control";
         pad.a();
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##Combo_00", {"Keyboard"}));
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_CONTROLLER);
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("body", {"##dz"})));
         const int dz = p.m->settings.deadzone[0];
         pad.a();
         pad.tap(kRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
         pad.b();
         EXPECT_GT(p.m->settings.deadzone[0], dz);
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_CONTROLLER) << "B let go of the slider";
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("body", {"Map All Bindings"})));
         pad.a();
         EXPECT_EQ(p.m->capture_active, 1);
         launcher_model_cancel_capture(p.m.get());
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD);
       }},
      {"mods: the list, the version combo and the Remove box, each left with B",
       [&](Pages& p, PadWalk& pad) {
         ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
         ASSERT_TRUE(pad.seek(kRight, PadWalk::id("##nav_row", {"Mods"})));
         pad.a();
         ASSERT_EQ(p.m->view, LAUNCHER_VIEW_MODS);
         EXPECT_TRUE(PadWalk::shown()) << "the page starts with the focus in sight";
         // A package is installed from the built-in browser.
         const ImGuiID install = PadWalk::id("body", {"Install .tarrow"});
         ASSERT_TRUE(pad.seek(kUp, install) || pad.seek(kDown, install));
         pad.a_opens_browser_and_b_cancels("Install Mod Package");
         ASSERT_TRUE(pad.seek(kDown, PadWalk::card("##mod_list")));
         pad.a();
         ASSERT_TRUE(pad.seek(kDown, PadWalk::id("##mod_list", {1, "##package"})));
         pad.a();
         EXPECT_EQ(p.m->mod_selected_package, 1);
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_MODS) << "B left the list, not the page";
         EXPECT_EQ(GImGui->NavId, PadWalk::card("##mod_list"));
         ASSERT_TRUE(pad.seek(kRight, PadWalk::card("##mod_detail")));
         pad.a();
         // The version list lies right of Enabled, on its row: Down from the
         // card's last row goes on out of the card, as on the dashboard.
         ASSERT_TRUE(pad.seek(kRight, PadWalk::id("##mod_detail", {"##mod_version"})));
         pad.a();
         EXPECT_EQ(GImGui->NavId, PadWalk::id("##Combo_00", {1, "##version"})) << "the list opens on the version in use";
         pad.b();
         ASSERT_TRUE(pad.seek(kRight, PadWalk::id("##mod_detail", {"Remove"})));
         pad.a();
         ImGuiWindow* box = launcher_test::ui_find_window("Remove mod package?");
         ASSERT_NE(box, nullptr);
         const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
         EXPECT_NEAR(box->Pos.x + box->Size.x * 0.5f, centre.x, 1.0f) << "centred as the other boxes";
         EXPECT_NEAR(box->Pos.y + box->Size.y * 0.5f, centre.y, 1.0f);
         EXPECT_TRUE(PadWalk::shown());
         pad.b();
         EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "B is the box's Cancel";
         EXPECT_EQ(g_mods.removed, 0);
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_MODS);
         pad.b();
         EXPECT_EQ(GImGui->NavId, PadWalk::card("##mod_detail"));
         pad.b();
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD);
         EXPECT_TRUE(PadWalk::shown());
       }},
      {"mods: a package gone while its row had the focus leaves the focus on the row that took its place, else "
       "the one before, else on the page",
       [&](Pages& p, PadWalk& pad) {
         // A row's identity is its place in the list, whatever it shows: the
         // row that takes a gone row's place keeps its identity.
         const char* kRow = "##package";
         const struct {
           const char* name;
           int focused;                 // the row focused, 0 or 1
           std::vector<int> left;       // the packages still listed after
           std::vector<launcher_test::UiIdPart> then;  // where the focus is then (empty: on the list)
           bool keys;
         } cases[] = {
             {"the first row gone: the second took its place", 0, {1}, {0, kRow}, false},
             {"the last row gone: the one before", 1, {0}, {0, kRow}, true},
             {"every row gone: the page's first control (the list has none left)", 0, {}, {}, false},
         };
         for (const auto& c : cases) {
           SCOPED_TRACE(c.name);
           g_mods.listed = {0, 1};
           p.m->mod_selected_package = 0;
           if (c.keys) {
             ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_UP, PadWalk::id("##nav_row", {"Settings"})));
             ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_RIGHT, PadWalk::id("##nav_row", {"Mods"})));
             pad.key(SDL_SCANCODE_RETURN);
           } else {
             ASSERT_TRUE(pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})));
             ASSERT_TRUE(pad.seek(kRight, PadWalk::id("##nav_row", {"Mods"})));
             pad.a();
           }
           ASSERT_EQ(p.m->view, LAUNCHER_VIEW_MODS);
           const ImGuiID row = PadWalk::id("##mod_list", {c.focused, kRow});
           if (c.keys) {
             ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, PadWalk::card("##mod_list")));
             pad.key(SDL_SCANCODE_RETURN);
             ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_DOWN, row));
           } else {
             ASSERT_TRUE(pad.seek(kDown, PadWalk::card("##mod_list")));
             pad.a();
             ASSERT_TRUE(pad.seek(kDown, row));
           }
           g_mods.listed = c.left;
           p.draw();
           if (c.then.empty()) {
             EXPECT_NE(GImGui->NavId, row);
             EXPECT_EQ(GImGui->NavWindow->RootWindowForNav, launcher_test::ui_find_window("##launcher"));
             const ImRect r = ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[0]);
             const ImGuiViewport* vp = ImGui::GetMainViewport();
             EXPECT_TRUE(ImRect(vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y).Contains(r)) << "in sight";
           } else {
             const ImGuiWindow* list = launcher_test::ui_find_window("##mod_list");
             ASSERT_NE(list, nullptr);
             const auto at = c.then.begin();
             EXPECT_EQ(GImGui->NavId, PadWalk::id("##mod_list", {at[0], at[1]}));
             EXPECT_EQ(GImGui->NavWindow, list);
             const ImRect r = ImGui::WindowRectRelToAbs(GImGui->NavWindow, GImGui->NavWindow->NavRectRel[0]);
             EXPECT_TRUE(list->InnerClipRect.Contains(r)) << "in sight";
           }
           EXPECT_TRUE(PadWalk::shown()) << "drawn, before any press";
           // The next press acts from there: B steps out, and out of the page.
           for (int i = 0; i < 3 && p.m->view == LAUNCHER_VIEW_MODS; ++i) {
             if (c.keys)
               pad.key(SDL_SCANCODE_ESCAPE);
             else
               pad.b();
           }
           EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD);
         }
         g_mods.listed = {0, 1};
       }},
      {"notice boxes open on their OK, closed with A, B, Enter or Escape, one after another",
       [&](Pages& p, PadWalk& pad) {
         const struct {
           const char* name;
           std::function<void()> close;
         } closers[] = {
             {"A", [&] { pad.a(); }},
             {"B", [&] { pad.b(); }},
             {"Enter", [&] { pad.key(SDL_SCANCODE_RETURN); }},
             {"Escape", [&] { pad.key(SDL_SCANCODE_ESCAPE); }},
         };
         // The box (one window whatever its title) has the focus on its OK, shown, and is titled `title`.
         auto on_its_ok = [&](const char* title) {
           ImGuiWindow* box = GImGui->NavWindow;
           return box && box->ID == ImHashStr("###file_notice") && GImGui->NavId == box->GetID("OK") &&
                  PadWalk::shown() && p.ui().drawn_text().find(title) != std::string::npos;
         };
         for (const auto& c : closers) {
           SCOPED_TRACE(c.name);
           // A choice not written, and a start-up notice posted behind it.
           launcher_model_save_failed(p.m.get(), p.path("work/input.ini").c_str(), EACCES);
           launcher_notice_post("Settings file ignored", "settings.toml was kept as settings.toml.bad");
           p.draw();
           p.draw();
           EXPECT_TRUE(on_its_ok("Not saved"));
           c.close();
           EXPECT_TRUE(on_its_ok("Settings file ignored")) << "the next notice, on its OK";
           EXPECT_NE(p.ui().drawn_text().find("settings.toml was kept as settings.toml.bad"), std::string::npos);
           EXPECT_EQ(p.m->file_notice_shown, 1) << "drawn: spent, a close now shows it nowhere again";
           c.close();
           EXPECT_EQ(p.m->file_notice[0], '\0');
           EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
           EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD) << "the page under it stayed";
         }
       }},
      {"keyboard: Enter and keypad Enter press, Escape steps out and goes back",
       [&](Pages& p, PadWalk& pad) {
         ASSERT_TRUE(pad.seek_key(SDL_SCANCODE_UP, PadWalk::id("##nav_row", {"Settings"})));
         pad.key(SDL_SCANCODE_RETURN);
         ASSERT_EQ(p.m->view, LAUNCHER_VIEW_SETTINGS);
         EXPECT_EQ(GImGui->NavId, PadWalk::card("disp"));
         pad.key(SDL_SCANCODE_KP_ENTER);
         EXPECT_EQ(GImGui->NavWindow, launcher_test::ui_find_window("disp"));
         pad.key(SDL_SCANCODE_ESCAPE);
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_SETTINGS);
         EXPECT_EQ(GImGui->NavId, PadWalk::card("disp"));
         pad.key(SDL_SCANCODE_ESCAPE);
         EXPECT_EQ(p.m->view, LAUNCHER_VIEW_DASHBOARD);
         EXPECT_TRUE(PadWalk::shown());
         EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_ESCAPE]) << "ImGui never saw the Escape that went back";
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The desktop's dialog is on PATH, as on a player's desktop: no pad or
    // key press may reach it.
    launcher_test::ZenityStandIn zenity;
    Pages p(1024, 700, test_support::WindowDriver::kDisplay);
    ASSERT_TRUE(p.ready());
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11") << "the window is on the display";
    p.m->settings.source[0] = kLauncherSourceKeyboard;
    PadMods mods;
    p.m->mod_provider = mods.table();
    p.draw();
    PadWalk pad(p);
    r.walk(p, pad);
    EXPECT_TRUE(zenity.calls().empty()) << "a pad or key press opened the desktop dialog";
    EXPECT_FALSE(ui_desktop_pick_open());
  }
}

TEST(LauncherPadAlone, EveryPageIsWalkedAndLeftWithThePad) {
  for (const char* tool : {"xvfb-run", "xauth"})
    ASSERT_TRUE(test_support::have_tool(tool)) << tool << " is missing: scripts/setup-deps installs it";
  // The run's own driver (the test environment names the offscreen one) is
  // not handed down: the walk's window finds the display itself.
  test_support::ScopedEnv no_driver("SDL_VIDEODRIVER", nullptr);
  std::string output;
  const int rc = test_support::run_self_under_xvfb(
      "LauncherPadAlone.DISABLED_EveryPageIsWalkedAndLeftWithThePadOnADisplay", "SKARVEL_PAD_WALK_XVFB_CHILD", &output,
      "-screen 0 1280x1024x24 -noreset");
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// A fresh window has its first control focused and drawn, so A acts at
// once; from the header and from the foot of every column of the
// dashboard, Down reaches PLAY, also where the page scrolls and the right
// column ends above its end, and from inside a card or list the player
// entered, there and on the Settings and Mods pages, with the pad and with
// the keyboard; Tab and Shift+Tab move the
// focus to the next and the previous control.
TEST(LauncherPadAlone, TheDashboardStartsFocusedAndDownReachesPlayFromEveryColumn) {
  constexpr ImGuiNavInput kUp = ImGuiNavInput_DpadUp, kDown = ImGuiNavInput_DpadDown,
                          kLeft = ImGuiNavInput_DpadLeft;
  struct Row {
    const char* name;
    int height;
    std::function<bool(PadWalk&)> start;
    int players = 2;
    bool keys = false;  // the keyboard alone: arrows and Enter
    bool mods = false;  // packages installed, for the Mods page
  };
  const auto header = [](PadWalk& pad) { return pad.seek(kUp, PadWalk::id("##nav_row", {"Settings"})); };
  const auto right = [&](PadWalk& pad) { return header(pad) && pad.seek(kDown, PadWalk::card("player0")); };
  const auto disc = [&](PadWalk& pad) { return right(pad) && pad.seek(kLeft, PadWalk::card("game")); };
  // The card (or list) reached by `to`, entered with A or Enter: the focus is
  // inside it, on a control in sight.
  const auto inside = [](std::function<bool(PadWalk&)> to, const char* card, bool keys) {
    return [to, card, keys](PadWalk& pad) {
      if (!to(pad) || GImGui->NavId != PadWalk::card(card)) return false;
      if (keys)
        pad.key(SDL_SCANCODE_RETURN);
      else
        pad.a();
      return GImGui->NavWindow->RootWindowForNav == launcher_test::ui_find_window(card) && PadWalk::shown();
    };
  };
  const auto last_card = [&](PadWalk& pad) { return right(pad) && pad.seek(kDown, PadWalk::card("mcp1")); };
  const auto list = [&](PadWalk& pad) { return header(pad) && pad.seek(kDown, PadWalk::card("dash_ctrl")); };
  const auto list_card = [&](PadWalk& pad) {
    return inside(list, "dash_ctrl", false)(pad) && pad.seek(kDown, PadWalk::card("player5"));
  };
  // The Settings and Mods pages: a card of theirs entered, Down goes on out
  // of it and on to Play as on the dashboard.
  const auto settings = [&](PadWalk& pad) {
    if (!header(pad)) return false;
    pad.a();
    return GImGui->NavId == PadWalk::card("disp");
  };
  const auto settings_keys = [&](PadWalk& pad) {
    if (!pad.seek_key(SDL_SCANCODE_UP, PadWalk::id("##nav_row", {"Settings"}))) return false;
    pad.key(SDL_SCANCODE_RETURN);
    return GImGui->NavId == PadWalk::card("disp");
  };
  const auto mods = [&](PadWalk& pad) {
    if (!header(pad) || !pad.seek(ImGuiNavInput_DpadRight, PadWalk::id("##nav_row", {"Mods"}))) return false;
    pad.a();
    return pad.seek(kDown, PadWalk::card("##mod_list"));
  };
  const Row rows[] = {
      {"from inside the Settings page's first card", 700, inside(settings, "disp", false)},
      {"from inside the Settings page's first card, the keyboard", 700, inside(settings_keys, "disp", true), 2, true},
      {"from inside the Mods page's package list", 700, inside(mods, "##mod_list", false), 2, false, true},
      {"from the header", 700, header},          {"from the right column", 700, right},
      {"from the disc column", 700, disc},       {"from the header, the page scrolling", 520, header},
      {"from the right column, the page scrolling", 520, right},
      {"from the disc column, the page scrolling", 520, disc},
      {"from inside the disc column's card", 700, inside(disc, "game", false)},
      {"from inside the disc column's card, the keyboard", 700, inside(disc, "game", true), 2, true},
      {"from inside the right column's first card", 700, inside(right, "player0", false)},
      {"from inside the right column's last card", 700, inside(last_card, "mcp1", false)},
      {"from inside the right column's last card, the keyboard", 700, inside(last_card, "mcp1", true), 2, true},
      {"from inside the right column's last card, the page scrolling", 520, inside(last_card, "mcp1", false)},
      {"from inside the controller list of six players", 700, inside(list, "dash_ctrl", false), 6},
      {"from inside the last card of the controller list", 700, inside(list_card, "player5", false), 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pages p(1024, r.height);
    ASSERT_TRUE(p.ready());
    p.m->settings.source[0] = kLauncherSourceKeyboard;
    p.m->players = r.players;
    p.m->settings.multitap = r.players > 2;
    PadMods packages;
    if (r.mods) p.m->mod_provider = packages.table();
    p.draw();
    PadWalk pad(p);
    ASSERT_TRUE(r.start(pad));
    const ImGuiID play = PadWalk::id(nullptr, {"##play"});
    EXPECT_TRUE(r.keys ? pad.seek_key(SDL_SCANCODE_DOWN, play, 24) : pad.seek(kDown, play, 24));
  }
  {
    Pages p(1024, 700);
    ASSERT_TRUE(p.ready());
    p.draw();
    EXPECT_TRUE(PadWalk::shown()) << "the first control is focused and drawn before any press";
    EXPECT_EQ(GImGui->NavId, PadWalk::card("game"));
    PadWalk pad(p);
    pad.a();
    EXPECT_EQ(GImGui->NavWindow, launcher_test::ui_find_window("game")) << "A acts at once";
    pad.b();
    const ImGuiID first = GImGui->NavId;
    pad.key(SDL_SCANCODE_TAB);
    const ImGuiID next = GImGui->NavId;
    EXPECT_NE(next, first) << "Tab moves the focus";
    EXPECT_TRUE(PadWalk::shown());
    pad.key(SDL_SCANCODE_TAB, KMOD_LSHIFT);
    EXPECT_EQ(GImGui->NavId, first) << "Shift+Tab moves it back";
  }
  // The setup wizard open from the start: the same.
  Pages w(1024, 700);
  ASSERT_TRUE(w.ready());
  test_support::ScopedEnv no_dialog("PATH", w.path("work").c_str());
  test_support::ScopedEnv home_folder("HOME", w.path("work").c_str());
  w.m->codegen_host = 1;
  w.m->setup_wizard_open = 1;
  w.draw();
  constexpr const char* kWizard = "First-run setup";
  EXPECT_TRUE(PadWalk::shown()) << "the wizard's first control is focused and drawn before any press";
  EXPECT_EQ(GImGui->NavId, PadWalk::id(kWizard, {"Browse Disc##setup"})) << "its first step's button, not a link";
  PadWalk wizard_pad(w);
  const ImGuiID browse = GImGui->NavId;
  wizard_pad.key(SDL_SCANCODE_TAB);
  EXPECT_NE(GImGui->NavId, browse) << "Tab moves on where nothing lies to the right";
  EXPECT_TRUE(PadWalk::shown());
  wizard_pad.key(SDL_SCANCODE_TAB, KMOD_LSHIFT);
  EXPECT_EQ(GImGui->NavId, browse);
  wizard_pad.a();
  EXPECT_EQ(g_picker.open, 1) << "A acts at once";
  // The dashboard under it takes the focus once it has gone.
  g_picker = BuiltinPickerState{};
  w.m->setup_wizard_open = 0;
  w.draw();
  EXPECT_EQ(GImGui->NavId, PadWalk::card("game"));
  EXPECT_TRUE(PadWalk::shown());

}

// The wizard of a game of three discs, every disc located: it opens on the
// list's first Browse, so the pad's first A opens the built-in browser
// rather than quitting, and Down leaves the list for the buttons, where
// Continue goes on.
TEST(LauncherPadAlone, TheWizardOfADiscSetOpensOnItsFirstBrowseAndGoesOn) {
  Pages set(1024, 700);
  ASSERT_TRUE(set.ready());
  test_support::ScopedEnv no_dialog("PATH", set.path("work").c_str());
  PadWalk pad(set);
  walk_disc_set_wizard(set, pad);
}

}  // namespace
