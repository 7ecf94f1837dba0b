// The launcher's test script on a real window (offscreen driver, llvmpipe):
// parsing LQX_SCRIPT, one command per frame with waits and the closing
// frame, the model changes each command makes, the SDL events it pushes, and
// the PNG capture of the framebuffer checked by pngcheck and python3-pil.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_debug_script.h"
#include "launcher/launcher_model.h"
#include "launcher_window_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace TrelvanV4;
using test_support::LauncherWindow;
using test_support::LauncherWindowEnv;
using test_support::ScopedEnv;
using test_support::TempDir;

// The memset wipes whatever the constructor set, so the fields that need a non-zero value are
// assigned after it. Zero bytes give the starting state the tests compare against: dashboard view,
// player 0, no exit action and no capture running.
std::unique_ptr<LauncherModel> bare_model() {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  m->profile = &kSystemProfilePsx;
  m->assist_pad_action = -1;
  // -1 means no room is selected, the same value view:netplay puts back, because 0 would be a
  // valid-looking index.
  m->lobby_selected = -1;
  return m;
}

// Arms the script from `text` and drops whatever SDL had queued.
class Script {
 public:
  // env_ is initialised before the constructor body runs, so LQX_SCRIPT already holds the text
  // when launcher_debug_init looks for it. The capture surrounds the init call alone, which keeps
  // the arming line apart from what later steps print.
  explicit Script(const char* text) : env_("LQX_SCRIPT", text) {
    testing::internal::CaptureStderr();
    launcher_debug_init();
    init_output_ = testing::internal::GetCapturedStderr();
    // Pumping first moves events still waiting in the video driver into SDL's queue, where the
    // flush can reach them. With a flush alone they could turn up later among the events a test
    // counts.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // The armed script is state outside this object and would carry over into the next test.
  // Clearing the variable and initialising again disarms it.
  ~Script() {
    ScopedEnv none("LQX_SCRIPT", nullptr);
    launcher_debug_init();
  }
  const std::string& init_output() const { return init_output_; }

 private:
  ScopedEnv env_;
  std::string init_output_;
};

// Runs one frame's step and returns what it printed.
std::string step(LauncherPlatform* p, LauncherModel* m) {
  // googletest allows one stderr capture at a time, so a caller must not have its own capture open
  // around this call.
  testing::internal::CaptureStderr();
  launcher_debug_step(p, m);
  return testing::internal::GetCapturedStderr();
}

// Arms `command` as the whole script and runs its frame on `m`; what the
// step printed.
std::string run_alone(LauncherPlatform* p, const std::string& command, LauncherModel* m) {
  // The script is disarmed on return, but events the step pushed stay in SDL's queue for events_of
  // to collect. Just one frame runs, so the closing frame that would set exit_action is not
  // reached.
  Script script(command.c_str());
  return step(p, m);
}

// Takes the queued events whose type lies in the inclusive range, oldest first, and removes them,
// so a second call sees just what came later. SDL_PeepEvents does not pump, so nothing new is
// gathered from the driver, and events of other types stay queued.
std::vector<SDL_Event> events_of(Uint32 first, Uint32 last) {
  std::vector<SDL_Event> out;
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, first, last) == 1) out.push_back(e);
  return out;
}

TEST(LauncherDebugScriptTest, SixFrameExampleStepByStep) {
  LauncherWindowEnv env;
  TempDir dir;
  LauncherWindow win(640, 480);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  const std::string shot = dir.str("a.png");
  // The blank before wait and the empty command between the two semicolons must both vanish in
  // parsing, which leaves view, wait, shot and quit: the 4 commands reported below.
  const std::string text = "view:settings; wait:2;shot:" + shot + ";;quit";
  Script script(text.c_str());
  EXPECT_EQ(script.init_output(), "[dbg] script: 4 commands\n");
  EXPECT_EQ(launcher_debug_active(), 1);
  auto m = bare_model();

  step(win.platform(), m.get());  // frame 1
  EXPECT_EQ(m->view, LAUNCHER_VIEW_SETTINGS);
  step(win.platform(), m.get());  // frame 2: the wait
  // wait:2 uses its own frame and then two more, so frames 2, 3 and 4 do nothing visible and the
  // shot falls on frame 5.
  for (int frame = 3; frame <= 4; ++frame) {
    EXPECT_EQ(step(win.platform(), m.get()), "") << frame;
    EXPECT_FALSE(std::filesystem::exists(shot)) << frame;
  }
  EXPECT_EQ(step(win.platform(), m.get()), "[dbg] shot -> " + shot + " (640x480)\n");  // frame 5
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_EQ(m->exit_action, 0);
  step(win.platform(), m.get());  // frame 6
  EXPECT_EQ(m->exit_action, 2);
  // Once an exit is set the script stands still.
  m->exit_action = 1;
  step(win.platform(), m.get());
  // The test sets 1 because the script itself writes 2, so an overwrite would show.
  EXPECT_EQ(m->exit_action, 1);
}

TEST(LauncherDebugScriptTest, WithoutQuitTheRunEndsOneFrameAfterTheLastCommand) {
  LauncherWindowEnv env;
  LauncherWindow win(320, 240);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  Script script("view:credits;player:3");
  auto m = bare_model();
  step(win.platform(), m.get());
  EXPECT_EQ(m->view, LAUNCHER_VIEW_CREDITS);
  step(win.platform(), m.get());
  EXPECT_EQ(m->selected_player, 3);
  // The last command's own frame must still end with no exit set; the closing frame is a separate,
  // third step.
  EXPECT_EQ(m->exit_action, 0);
  step(win.platform(), m.get());
  EXPECT_EQ(m->exit_action, 2);
}

TEST(LauncherDebugScriptTest, ParsingKeepsSixtyFourNonEmptyCommands) {
  struct Case {
    std::string text;
    int commands;  // -1: not armed
  };
  std::string many;
  // 65 commands of 7 bytes come to 455 bytes, well inside the buffer, so it is the limit of 64
  // commands that drops the last one.
  for (int i = 0; i < 65; ++i) many += "wait:0;";
  // The buffer keeps 2047 bytes: a command starting at the last of them
  // survives (cut to one byte), one starting after them is gone.
  const std::string last_kept = std::string(kLauncherScriptBytes - 3, ' ') + ";abc";
  // One blank more than in last_kept puts the semicolon on the last byte kept and the "a" just
  // past it. What is left is blanks and an empty command, so the script is not armed.
  const std::string first_cut = std::string(kLauncherScriptBytes - 2, ' ') + ";abc";
  const Case cases[] = {{"", -1},   {";; ; \t;", -1},    {"quit", 1}, {" \tview:settings;;  quit ;", 2},
                        {many, 64}, {last_kept, 1}, {first_cut, -1}};
  for (const Case& c : cases) {
    Script script(c.text.c_str());
    if (c.commands < 0) {
      EXPECT_EQ(launcher_debug_active(), 0) << c.text;
      EXPECT_EQ(script.init_output(), "") << c.text;
    } else {
      EXPECT_EQ(launcher_debug_active(), 1) << c.text;
      // Arming counts commands without checking their names: the lone "a" left of last_kept counts
      // as one. An unknown name is reported when its frame runs.
      EXPECT_EQ(script.init_output(), "[dbg] script: " + std::to_string(c.commands) + " commands\n") << c.text;
    }
  }
  // Unset, the script is disarmed.
  ScopedEnv none("LQX_SCRIPT", nullptr);
  launcher_debug_init();
  EXPECT_EQ(launcher_debug_active(), 0);
}

TEST(LauncherDebugScriptTest, SixtyFifthCommandIsIgnored) {
  LauncherWindowEnv env;
  LauncherWindow win(320, 240);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  std::string text;
  for (int i = 0; i < 64; ++i) text += "view:settings;";
  text += "view:credits";
  Script script(text.c_str());
  auto m = bare_model();
  // The 64 kept commands use one frame each. The 65th step is therefore the closing frame, which
  // sets the exit instead of running view:credits.
  for (int i = 0; i < 64; ++i) step(win.platform(), m.get());
  EXPECT_EQ(m->view, LAUNCHER_VIEW_SETTINGS);
  EXPECT_EQ(m->exit_action, 0);
  step(win.platform(), m.get());
  EXPECT_EQ(m->view, LAUNCHER_VIEW_SETTINGS);
  EXPECT_EQ(m->exit_action, 2);
}

TEST(LauncherDebugScriptTest, CommandsChangeTheModel) {
  LauncherWindowEnv env;
  LauncherWindow win(320, 240);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  // Player numbers are held to 0 through 7: 8 becomes 7 and -1 becomes 0. Leading digits count and
  // the rest is ignored, so 2abc gives 2 and abc gives 0. An unknown view name changes nothing and
  // prints nothing, while a word that is no command, such as view without its colon, is reported.
  const struct {
    const char* command;
    int view, player;
    const char* printed;
  } cases[] = {
      {"view:settings", LAUNCHER_VIEW_SETTINGS, 0, ""},
      {"view:controller", LAUNCHER_VIEW_CONTROLLER, 0, ""},
      {"view:assist_tools", LAUNCHER_VIEW_ASSIST, 0, ""},
      {"view:credits", LAUNCHER_VIEW_CREDITS, 0, ""},
      {"view:netplay_mode", LAUNCHER_VIEW_NETPLAY_MODE, 0, ""},
      {"view:lobby", LAUNCHER_VIEW_LOBBY, 0, ""},
      {"view:netplay", LAUNCHER_VIEW_NETPLAY, 0, ""},
      // The Mods view has no script name; nor has anything else.
      {"view:mods", LAUNCHER_VIEW_DASHBOARD, 0, ""},
      {"view:Settings", LAUNCHER_VIEW_DASHBOARD, 0, ""},
      {"player:7", LAUNCHER_VIEW_DASHBOARD, 7, ""},
      {"player:8", LAUNCHER_VIEW_DASHBOARD, 7, ""},
      {"player:-1", LAUNCHER_VIEW_DASHBOARD, 0, ""},
      {"player:2abc", LAUNCHER_VIEW_DASHBOARD, 2, ""},
      {"player:abc", LAUNCHER_VIEW_DASHBOARD, 0, ""},
      {"view", LAUNCHER_VIEW_DASHBOARD, 0, "[dbg] unknown command: view\n"},
      {"dance", LAUNCHER_VIEW_DASHBOARD, 0, "[dbg] unknown command: dance\n"},
  };
  for (const auto& c : cases) {
    // A new model for each case keeps one command's view or player from passing as the result of
    // the next.
    auto m = bare_model();
    EXPECT_EQ(run_alone(win.platform(), c.command, m.get()), c.printed) << c.command;
    EXPECT_EQ(m->view, c.view) << c.command;
    EXPECT_EQ(m->selected_player, c.player) << c.command;
    EXPECT_EQ(m->exit_action, 0) << c.command;
  }
  // Entering the netplay view opens its room list, not the room left selected.
  Script netplay("view:netplay");
  auto m = bare_model();
  // Both fields start at values the command has to change, so the checks below cannot pass on the
  // bare model's defaults.
  m->lobby_selected = 3;
  m->lobby_list_pending = 1;
  step(win.platform(), m.get());
  EXPECT_EQ(m->lobby_selected, -1);
  EXPECT_EQ(m->lobby_list_pending, 0);
}

TEST(LauncherDebugScriptTest, CaptureCommandsStartCaptures) {
  LauncherWindowEnv env;
  LauncherWindow win(320, 240);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  {
    auto m = bare_model();
    run_alone(win.platform(), "capbtn:4", m.get());
    EXPECT_EQ(m->capture_active, 1);
    // A non-zero index shows that the number was read from the command, since the zeroed model
    // already holds 0.
    EXPECT_EQ(m->capture_index, 4);
  }
  {
    auto m = bare_model();
    run_alone(win.platform(), "caphk:2", m.get());
    EXPECT_EQ(m->hotkey_capture_active, 1);
    EXPECT_EQ(m->hotkey_capture_index, 2);
  }
}

TEST(LauncherDebugScriptTest, WaitSkipsThatManyFrames) {
  LauncherWindowEnv env;
  LauncherWindow win(320, 240);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  // A negative count or one that is no number waits 0 extra frames, and trailing text after the
  // digits is ignored.
  const struct {
    const char* wait;
    int skipped;
  } cases[] = {{"wait:0", 0}, {"wait:3", 3}, {"wait:-2", 0}, {"wait:x", 0}, {"wait:1junk", 1}};
  for (const auto& c : cases) {
    const std::string text = std::string(c.wait) + ";view:settings";
    Script script(text.c_str());
    auto m = bare_model();
    // This step is the wait command's own frame, which passes even for wait:0. With wait:3 the
    // loop adds three more and the view changes on the fifth step.
    step(win.platform(), m.get());
    for (int i = 0; i < c.skipped; ++i) step(win.platform(), m.get());
    EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD) << c.wait;
    step(win.platform(), m.get());
    EXPECT_EQ(m->view, LAUNCHER_VIEW_SETTINGS) << c.wait;
  }
}

TEST(LauncherDebugScriptTest, SizeResizesTheWindowOnlyForTwoPositiveNumbers) {
  LauncherWindowEnv env;
  LauncherWindow win(640, 480);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  LauncherPlatform* p = win.platform();
  // The cases share one window and depend on their order: a refused size must leave the 800 x 500
  // set by the first case. 1x1 is the smallest size accepted, and the last case shows that the
  // window can grow again after it.
  const struct {
    const char* command;
    int w, h;
  } cases[] = {{"size:800x500", 800, 500}, {"size:0x5", 800, 500}, {"size:5x0", 800, 500},
               {"size:abc", 800, 500},     {"size:1x1", 1, 1},     {"size:700x400", 700, 400}};
  for (const auto& c : cases) {
    auto m = bare_model();
    run_alone(p, c.command, m.get());
    int w = 0, h = 0;
    SDL_GetWindowSize(p->window, &w, &h);
    EXPECT_EQ(w, c.w) << c.command;
    EXPECT_EQ(h, c.h) << c.command;
    // The record follows at once.
    EXPECT_EQ(p->logical_width, c.w) << c.command;
    EXPECT_EQ(p->pixel_height, c.h) << c.command;
  }
}

TEST(LauncherDebugScriptTest, ClickPushesMotionDownAndUpAtTheTruncatedPosition) {
  LauncherWindowEnv env;
  LauncherWindow win(640, 480);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  const Uint32 id = SDL_GetWindowID(win.platform()->window);
  {
    auto m = bare_model();
    run_alone(win.platform(), "click:12.9,34.2", m.get());
    // SDL numbers motion, button down and button up consecutively, so this range covers just those
    // three types.
    std::vector<SDL_Event> ev = events_of(SDL_MOUSEMOTION, SDL_MOUSEBUTTONUP);
    // The pointer warp may add a motion of its own; the pushed three end the queue.
    ASSERT_GE(ev.size(), 3u);
    ev.erase(ev.begin(), ev.end() - 3);
    EXPECT_EQ(ev[0].type, Uint32(SDL_MOUSEMOTION));
    EXPECT_EQ(ev[0].motion.windowID, id);
    // 12.9 becomes 12 because the fraction is dropped; rounding would give 13.
    EXPECT_EQ(ev[0].motion.x, 12);
    EXPECT_EQ(ev[0].motion.y, 34);
    for (int i : {1, 2}) {
      EXPECT_EQ(ev[i].type, Uint32(i == 1 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP));
      EXPECT_EQ(ev[i].button.windowID, id);
      EXPECT_EQ(ev[i].button.button, SDL_BUTTON_LEFT);
      EXPECT_EQ(ev[i].button.state, i == 1 ? SDL_PRESSED : SDL_RELEASED);
      EXPECT_EQ(ev[i].button.clicks, 1);
      EXPECT_EQ(ev[i].button.x, 12);
      EXPECT_EQ(ev[i].button.y, 34);
    }
  }
  // A click needs two numbers with a comma between them. In the last entry the semicolon ends the
  // command, so the frame that runs sees click:1 and the 2 is a separate command.
  for (const char* bad : {"click:1,x", "click:x,1", "click:1", "click:1;2"}) {
    auto m = bare_model();
    run_alone(win.platform(), bad, m.get());
    // Button events alone are checked here, so a stray motion event does not fail the case.
    EXPECT_TRUE(events_of(SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP).empty()) << bad;
  }
}

TEST(LauncherDebugScriptTest, KeyPushesDownAndUp) {
  LauncherWindowEnv env;
  LauncherWindow win(320, 240);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  // Names match in any letter case, as escape shows, and a letter key reports SDL's lower-case
  // keycode, so A arrives as SDLK_a.
  const struct {
    const char* command;
    SDL_Scancode scancode;
    SDL_Keycode key;
  } cases[] = {{"key:Return", SDL_SCANCODE_RETURN, SDLK_RETURN},
               {"key:escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE},
               {"key:Space", SDL_SCANCODE_SPACE, SDLK_SPACE},
               {"key:A", SDL_SCANCODE_A, SDLK_a},
               {"key:F1", SDL_SCANCODE_F1, SDLK_F1}};
  for (const auto& c : cases) {
    auto m = bare_model();
    EXPECT_EQ(run_alone(win.platform(), c.command, m.get()), "") << c.command;
    const std::vector<SDL_Event> ev = events_of(SDL_KEYDOWN, SDL_KEYUP);
    ASSERT_EQ(ev.size(), 2u) << c.command;
    for (int i : {0, 1}) {
      EXPECT_EQ(ev[i].type, Uint32(i == 0 ? SDL_KEYDOWN : SDL_KEYUP)) << c.command;
      EXPECT_EQ(ev[i].key.state, i == 0 ? SDL_PRESSED : SDL_RELEASED) << c.command;
      EXPECT_EQ(ev[i].key.keysym.scancode, c.scancode) << c.command;
      EXPECT_EQ(ev[i].key.keysym.sym, c.key) << c.command;
      EXPECT_EQ(ev[i].key.keysym.mod, KMOD_NONE) << c.command;
      // Key events carry window 0, unlike the click and text events, which carry the launcher
      // window's id.
      EXPECT_EQ(ev[i].key.windowID, 0u) << c.command;
    }
  }
  EXPECT_EQ(int(SDL_SCANCODE_RETURN), 40);
  auto m = bare_model();
  EXPECT_EQ(run_alone(win.platform(), "key:nope", m.get()), "[dbg] unknown key: nope\n");
  // An unknown name must push neither half of the key press.
  EXPECT_TRUE(events_of(SDL_KEYDOWN, SDL_KEYUP).empty());
}

TEST(LauncherDebugScriptTest, TextGoesOutInPiecesCutAtCharacterBoundaries) {
  LauncherWindowEnv env;
  LauncherWindow win(320, 240);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  const Uint32 id = SDL_GetWindowID(win.platform()->window);
  // With 30 plain bytes in front, a full 31-byte first piece would end between the two bytes of é.
  // The piece has to stop at 30 and leave é to open the next one.
  std::string long_text(30, 'a');
  long_text += "\xC3\xA9\xE2\x82\xAC";  // é at bytes 30-31, € at 32-34
  // The total is 30 + 5 + 300 = 335 bytes, past the 255-byte limit. The cut falls among the b's,
  // so the expected text is simply the first 255 bytes.
  long_text += std::string(300, 'b');
  const struct {
    std::string text;
    std::string want;  // what arrives, joined
  } cases[] = {{"hi there", "hi there"},
               {std::string(31, 'x'), std::string(31, 'x')},
               {std::string(32, 'y'), std::string(32, 'y')},
               {long_text, long_text.substr(0, 255)},
               // The 255-byte limit does not cut a character either.
               {std::string(254, 'c') + "\xC3\xA9", std::string(254, 'c')}};
  for (const auto& c : cases) {
    const std::string command = "text:" + c.text;
    auto m = bare_model();
    run_alone(win.platform(), command, m.get());
    std::string joined;
    for (const SDL_Event& e : events_of(SDL_TEXTINPUT, SDL_TEXTINPUT)) {
      EXPECT_EQ(e.text.windowID, id);
      const size_t n = std::strlen(e.text.text);
      EXPECT_GE(n, 1u);
      // SDL's text event holds 32 bytes including the terminator, which leaves 31 for text. The
      // 31-byte case fills one piece exactly, and the 32-byte case needs a second.
      EXPECT_LE(n, 31u);
      // UTF-8 continuation bytes have 10 as their top two bits. 0xA9 masked with 0xC0 gives 0x80
      // and would fail, while the lead byte 0xC3 gives 0xC0 and passes.
      EXPECT_NE(u8(e.text.text[0]) & 0xC0, 0x80) << "a piece starts inside a character";
      joined += e.text.text;
    }
    EXPECT_EQ(joined, c.want) << c.text.size();
  }
}

// The frame about to be presented, a 1000 x 700 window: grey with its top
// row red and bottom row blue.
void draw_marked_frame(int w, int h) {
  // glClear obeys the scissor box, so the test is switched off for the grey fill and on again to
  // limit the next two clears to one row each.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // OpenGL counts rows from the bottom, so h - 1 is the top row (699 for a height of 700) and 0 is
  // the bottom one.
  glScissor(0, h - 1, w, 1);
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, 0, w, 1);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

TEST(LauncherDebugScriptTest, ShotWritesTheWindowTopRowFirst) {
  LauncherWindowEnv env;
  TempDir dir;
  LauncherWindow win(1000, 700);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  LauncherPlatform* p = win.platform();
  // The rows are drawn in pixels, so the framebuffer must match the window size one to one before
  // the marks mean anything.
  ASSERT_EQ(p->pixel_width, 1000);
  ASSERT_EQ(p->pixel_height, 700);
  // The frame is drawn but not swapped, and the shot command has to read it in that state.
  draw_marked_frame(1000, 700);
  const std::string shot = dir.str("shot.png");
  const std::string command = "shot:" + shot;
  auto m = bare_model();
  EXPECT_EQ(run_alone(p, command, m.get()), "[dbg] shot -> " + shot + " (1000x700)\n");

  EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", shot}, dir.path() / "pngcheck.txt"), 0)
      << test_files::read_text(dir.path() / "pngcheck.txt");
  const auto out = dir.path() / "pil.txt";
  // For each row the Python program prints the set of distinct colours, so a single entry proves
  // that the whole row is uniform. Rows 1 and 698 show that each mark is exactly one row high.
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "im = Image.open(sys.argv[1])\n"
                                     "print(im.mode, im.size[0], im.size[1])\n"
                                     "for y in (0, 1, 698, 699):\n"
                                     "  print(y, sorted(set(im.getpixel((x, y)) for x in range(im.size[0]))))\n",
                                     shot},
                                    out),
            0);
  // Image row 0 is the top, while OpenGL delivers the bottom row first, so red on row 0 shows that
  // the rows were turned over. Grey 0.5 is 127.5 of 255 and is stored as 128. RGB means that no
  // alpha channel is written.
  EXPECT_EQ(test_files::read_text(out),
            "RGB 1000 700\n"
            "0 [(255, 0, 0)]\n"
            "1 [(128, 128, 128)]\n"
            "698 [(128, 128, 128)]\n"
            "699 [(0, 0, 255)]\n");
}

TEST(LauncherDebugScriptTest, CaptureRefusals) {
  LauncherWindowEnv env;
  TempDir dir;
  LauncherWindow win(64, 48);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  const std::string good = dir.str("ok.png");
  // A zero or negative dimension is refused silently and before a file is created, unlike a file
  // that cannot be opened, which gets a FAILED line.
  for (auto [w, h] : {std::pair{0, 48}, std::pair{64, 0}, std::pair{-1, 48}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_capture_png(good.c_str(), w, h), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(good));
  }
  const std::string missing_folder = dir.str("no/such/folder.png");
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_capture_png(missing_folder.c_str(), 64, 48), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] shot FAILED -> " + missing_folder + "\n");

  // A failed shot in a script prints its line and the script goes on.
  const std::string text = "shot:" + missing_folder + ";view:settings";
  Script script(text.c_str());
  auto m = bare_model();
  // The failed shot uses up its frame like any other command, so view:settings runs on the next
  // step.
  EXPECT_EQ(step(win.platform(), m.get()), "[dbg] shot FAILED -> " + missing_folder + "\n");
  step(win.platform(), m.get());
  EXPECT_EQ(m->view, LAUNCHER_VIEW_SETTINGS);
  EXPECT_EQ(m->exit_action, 0);
}

TEST(LauncherDebugScriptTest, NothingRunsWhenUnarmed) {
  LauncherWindowEnv env;
  LauncherWindow win(64, 48);
  ASSERT_TRUE(win.opened()) << SDL_GetError();
  auto m = bare_model();
  // An empty text arms nothing, so this step must neither run a command nor count as the closing
  // frame, which would set exit_action to 2.
  run_alone(win.platform(), "", m.get());
  // Unarmed, the step has to return before it uses the platform, so a null one is accepted here.
  step(nullptr, m.get());
  EXPECT_EQ(m->exit_action, 0);
}

}  // namespace
