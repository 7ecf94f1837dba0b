// The launcher frame inside the real UI loop (launcher_backend_run): a
// virtual controller's east and Start buttons bring focus to the footer,
// and under Xvfb (x11 driver, GLX on llvmpipe, the window focused by
// xdotool) a test script clicks "Settings" and Play as a player would.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_ui_state.h"
#include "fake_mod_provider.h"
#include "launcher_window_fixture.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/virtual_controller.h"
#include "support/xvfb_child.h"

namespace {

using namespace TrelvanV4;
using test_support::ScopedEnv;

// A disc that may start: known, verified, no BIOS in the way.
void launchable(LauncherModel* m, const std::string& disc) {
  m->media_set = 1;
  std::snprintf(m->media_path, sizeof m->media_path, "%s", disc.c_str());
  std::snprintf(m->media_size, sizeof m->media_size, "1.00 MB (8 Mbit)");
  m->disc.verdict = 1;
  m->uses_bios = 0;
  m->bios_ok = 1;
}

void init_psx(LauncherModel* m) {
  RiravuLauncherCConfig config{};
  config.system_name = "PLAYSTATION";
  config.platform_id = "psx";
  launcher_model_init(m, nullptr, &config, nullptr);
}

// What the frame hook saw and does: presses a virtual pad's button on the
// chosen frames and notes where the navigation focus was.
struct PadScript {
  SDL_Joystick* joy = nullptr;
  int frame = 0;
  struct Step {
    int frame;
    int button;
    u8 down;
  };
  std::vector<Step> steps;
  std::vector<ImGuiID> nav;     // NavId after each frame's views
  std::vector<u8> pad_press;    // the loop's note of the press, per frame
  std::vector<u8> back_press;   // the loop's note of a B press, per frame
  std::vector<int> view;        // the page shown after each frame
  int last_frame = 0;
};

void pad_hook(LauncherPlatform*, LauncherModel* m, void* user) {
  PadScript* s = static_cast<PadScript*>(user);
  s->nav.push_back(GImGui->NavId);
  s->pad_press.push_back(g_pad_footer_press);
  s->back_press.push_back(g_pad_back_press);
  s->view.push_back(m->view);
  // Forget the focus, so the next press must set it again.
  GImGui->NavId = 0;
  for (const PadScript::Step& st : s->steps)
    if (st.frame == s->frame) SDL_JoystickSetVirtualButton(s->joy, st.button, st.down);
  if (++s->frame >= s->last_frame) m->exit_action = LAUNCHER_EXIT_QUIT;
}

TEST(LauncherFrameRun, ControllerEastGoesBackAndStartFocusesTheFooter) {
  test_support::LauncherWindowEnv env;
  ScopedEnv hidden("LQX_TEST_HIDDEN", "1");
  launcher_test::LauncherFolders folders("launcher-frame-pad");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  test_support::LauncherWindow window(900, 700);
  ASSERT_TRUE(window.opened()) << SDL_GetError();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
  d.name = "Focus Pad";
  const int index = SDL_JoystickAttachVirtualEx(&d);
  ASSERT_GE(index, 0) << SDL_GetError();
  ASSERT_GE(SDL_GameControllerAddMapping(test_support::full_controller_mapping(index, d.name).c_str()), 0);
  std::vector<SDL_Joystick*> joys{SDL_JoystickOpen(index)};
  ASSERT_NE(joys[0], nullptr);

  auto m = std::make_unique<LauncherModel>();
  init_psx(m.get());
  m->in_game = 1;  // the footer shows QUIT GAME, which takes the focus
  launcher_model_set_view(m.get(), LAUNCHER_VIEW_SETTINGS);
  PadScript script;
  script.joy = joys[0];
  // East down on frame 3, up on 5; a face button that is neither on 7;
  // Start down on 9.
  script.steps = {{3, SDL_CONTROLLER_BUTTON_B, 1},         {5, SDL_CONTROLLER_BUTTON_B, 0},
                  {7, SDL_CONTROLLER_BUTTON_X, 1},         {8, SDL_CONTROLLER_BUTTON_X, 0},
                  {9, SDL_CONTROLLER_BUTTON_START, 1},     {11, SDL_CONTROLLER_BUTTON_START, 0}};
  script.last_frame = 14;
  launcher_backend_set_frame_hook(pad_hook, &script);
  const LauncherTheme theme = launcher_theme_by_name("psx");
  EXPECT_EQ(launcher_backend_run(window.platform(), m.get(), &theme), LAUNCHER_EXIT_QUIT);
  launcher_backend_set_frame_hook(nullptr, nullptr);
  test_support::release_virtual_pads(joys);

  // The id of QUIT GAME, as the hook's frames computed it: the launcher
  // window's id hashes its name.
  const ImGuiID quit = ImHashStr("QUIT GAME", 0, ImHashStr("##launcher", 0, 0));
  ASSERT_EQ(script.nav.size(), 14u);
  std::vector<int> focused, noted, backs;
  for (size_t i = 0; i < script.nav.size(); ++i) {
    if (script.nav[i] == quit) focused.push_back(int(i));
    if (script.pad_press[i]) noted.push_back(int(i));
    if (script.back_press[i]) backs.push_back(int(i));
  }
  // The frame after each press (events arrive at the next frame's start),
  // and only then: holding, releasing and other buttons move nothing. East
  // leaves the settings page and moves no focus; Start focuses the footer.
  EXPECT_EQ(focused, (std::vector<int>{10}));
  EXPECT_EQ(noted, (std::vector<int>{10}));
  EXPECT_EQ(backs, (std::vector<int>{4}));
  EXPECT_EQ(script.view[3], LAUNCHER_VIEW_SETTINGS);
  EXPECT_EQ(script.view[4], LAUNCHER_VIEW_DASHBOARD);
  EXPECT_EQ(m->exit_action, LAUNCHER_EXIT_QUIT);
  EXPECT_EQ(g_pad_footer_press, 0);
  EXPECT_EQ(g_pad_back_press, 0);
}

// ---- under Xvfb ------------------------------------------------------------------

struct RunNotes {
  int frames = 0;
  int frames_after_action = 0;
};

void note_frame(LauncherPlatform*, LauncherModel* m, void* user) {
  RunNotes* n = static_cast<RunNotes*>(user);
  ++n->frames;
  if (m->exit_action != 0) ++n->frames_after_action;
}

// Pumps SDL until the helper has ended and the window has the keyboard.
bool focus_window(SDL_Window* w) {
  const pid_t focus = test_support::spawn_tool(
      {"xdotool", "search", "--sync", "--name", "^launcher-test$", "windowfocus", "--sync"});
  if (focus <= 0) return false;
  bool done = false;
  for (int i = 0; i < 2000; ++i) {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    int status = 0;
    if (!done && waitpid(focus, &status, WNOHANG) == focus) done = true;
    if (done && SDL_GetKeyboardFocus() == w) return true;
    SDL_Delay(5);
  }
  if (!done) waitpid(focus, nullptr, 0);
  return false;
}

std::string point(float x, float y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d,%d", int(std::lround(x)), int(std::lround(y)));
  return buf;
}

TEST(LauncherFrameRun, DISABLED_UnderXvfb) {
  if (!std::getenv("SKARVEL_FRAME_CHILD")) GTEST_SKIP();
  ScopedEnv driver("SDL_VIDEODRIVER", "x11");
  test_support::LauncherWindowEnv env;
  launcher_test::LauncherFolders folders("launcher-frame-x11");
  // The virtual screen is 800 x 600: the window must fit on it.
  test_support::LauncherWindow window(760, 540, "800x600");
  ASSERT_TRUE(window.opened()) << SDL_GetError();
  LauncherPlatform* p = window.platform();
  ASSERT_TRUE(focus_window(p->window));
  const LauncherTheme theme = launcher_theme_by_name("psx");
  const float w = float(p->logical_width), h = float(p->logical_height);
  const float pad = theme.space_l;
  auto m = std::make_unique<LauncherModel>();
  init_psx(m.get());
  RunNotes notes;
  launcher_backend_set_frame_hook(note_frame, &notes);

  // "Settings" sits alone at the right end of the navigation row.
  const std::string shot = folders.dir().str("settings.png");
  {
    ScopedEnv script("LQX_SCRIPT",
                     ("wait:2;click:" + point(w - pad - 55.0f, pad + 6.0f + 17.0f) + ";wait:1;shot:" + shot).c_str());
    EXPECT_EQ(launcher_backend_run(p, m.get(), &theme), LAUNCHER_EXIT_QUIT);
  }
  EXPECT_EQ(m->view, LAUNCHER_VIEW_SETTINGS);
  const std::string log = folders.dir().str("size.txt");
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                     "print('%dx%d' % im.size)\n",
                                     shot},
                                    log),
            0)
      << test_files::read_text(log);
  EXPECT_EQ(test_files::read_text(log), std::to_string(p->pixel_width) + "x" + std::to_string(p->pixel_height) + "\n");

  // With a mod provider "Mods" takes the right end of the row: pointer
  // clicks alone reach the Mods page, which draws the provider's package.
  launcher_test::FakeModProvider mods;
  mods.packages = {{"shadow-pack", "Shadow Pack"}};
  mods.features = {{"shadow-pack", "Soft shadows", 1, 0}};
  m->mod_provider = mods.table();
  m->exit_action = 0;
  m->view = LAUNCHER_VIEW_DASHBOARD;
  p->close_requested = 0;
  const std::string mods_shot = folders.dir().str("mods.png");
  {
    ScopedEnv script("LQX_SCRIPT", ("wait:2;click:" + point(w - pad - 55.0f, pad + 6.0f + 17.0f) +
                                    ";wait:2;shot:" + mods_shot)
                                       .c_str());
    EXPECT_EQ(launcher_backend_run(p, m.get(), &theme), LAUNCHER_EXIT_QUIT);
  }
  EXPECT_EQ(m->view, LAUNCHER_VIEW_MODS);
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                     "print('%dx%d' % im.size)\n",
                                     mods_shot},
                                    log),
            0)
      << test_files::read_text(log);
  EXPECT_EQ(test_files::read_text(log), std::to_string(p->pixel_width) + "x" + std::to_string(p->pixel_height) + "\n");
  m->mod_provider = nullptr;

  // Play at the right end of the footer row starts the game, and the run
  // ends with the frame that chose it.
  m->exit_action = 0;
  m->view = LAUNCHER_VIEW_DASHBOARD;
  p->close_requested = 0;
  launchable(m.get(), folders.dir().str("game.cue"));
  notes = RunNotes{};
  const float row_top = h - pad - 92.0f + theme.space_s + 1.5f + 22.25f;
  {
    ScopedEnv script("LQX_SCRIPT", ("wait:2;click:" + point(w - pad - 105.0f, row_top + 23.0f) + ";wait:30").c_str());
    EXPECT_EQ(launcher_backend_run(p, m.get(), &theme), LAUNCHER_EXIT_PLAY);
  }
  EXPECT_EQ(m->exit_action, LAUNCHER_EXIT_PLAY);
  EXPECT_EQ(notes.frames_after_action, 1);
  EXPECT_LT(notes.frames, 30);
  launcher_backend_set_frame_hook(nullptr, nullptr);
}

TEST(LauncherFrameRun, SettingsAndPlayByPointerUnderXvfb) {
  ASSERT_TRUE(test_support::have_tool("xvfb-run") && test_support::have_tool("xdotool"))
      << "xvfb and xdotool come with scripts/setup-deps";
  std::string out;
  const int rc = test_support::run_self_under_xvfb("LauncherFrameRun.DISABLED_UnderXvfb", "SKARVEL_FRAME_CHILD", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
