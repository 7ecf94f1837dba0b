// The pause menu among the other owners of what the player sees, on a real
// OpenGL context (SDL's offscreen driver, Mesa): its "Full screen" switch acts
// on the window's record that start-up and the hotkey use, and its event
// filter lets Escape go first to an open save-state menu, a captured mouse and
// a netplay session. Events enter through SDL_PushEvent, which runs the event
// filter as real input does. The menu keeps the window it was first given, so
// one window serves the whole program, as in the game.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "config/user_settings.h"
#include "frontend/host_events.h"
#include "frontend/host_osd.h"
#include "frontend/input/host_keymap.h"
#include "frontend/runtime_ui.h"
#include "frontend/sdl_video.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/skarvo_overlay_internal.h"
#include "frontend/window.h"
#include "host/startup_settings.h"
#include "state/netplay.h"
#include "state/rewind.h"
#include "state/savestate_hooks.h"
#include "state/session_state_hooks.h"
#include "support/temp_dir.h"

namespace {

// A real capture needs a focused window, which no test driver gives: the
// capture query answers from here (GNU ld --wrap, see CMakeLists.txt).
int g_captured = 0;

// The pause loops' clock: 8 ms a read; a save-state menu still open at the
// give-up time is closed from here, so a lost Escape fails instead of hanging.
u32 g_now = 0, g_give_up = 0;
u32 scripted_ticks() {
  g_now += 8;
  if (g_savestate_menu.open && static_cast<s32>(g_now - g_give_up) >= 0) savestate_menu_toggle(0, 0);
  return g_now;
}

}  // namespace

extern "C" int __wrap_psx_local_mouse_captured(void) { return g_captured; }

namespace {

void push_key(SDL_Keycode key, Uint32 type = SDL_KEYDOWN, Uint16 mod = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

int queued_keys() {
  SDL_PumpEvents();
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP);
}

class PauseMenuOwners : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    configure_core_gl_context_attributes();
    s_window = SDL_CreateWindow("owners", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (s_window) s_context = SDL_GL_CreateContext(s_window);
    s_folder = new test_support::TempDir();
    skarvo_overlay_set_folder(s_folder->str().c_str());
    if (s_context) psx_host_overlay_present(s_window);  // the menu's set-up
  }
  static void TearDownTestSuite() {
    skarvo_overlay_set_folder(nullptr);
    delete s_folder;
    s_folder = nullptr;
    if (s_context) SDL_GL_DeleteContext(s_context);
    if (s_window) SDL_DestroyWindow(s_window);
    s_context = nullptr;
    s_window = nullptr;
    SDL_Quit();
  }

  void SetUp() override {
    ASSERT_NE(s_context, nullptr) << SDL_GetError();
    ASSERT_NE(skarvo_overlay_model(), nullptr);
    host_startup_settings_reset();
    host_keymap_load(nullptr);
    host_events_reset();
    host_osd_reset();
    sdl_window = s_window;
    reset_owners();
    // Rewind on and allocated, so the browser opens.
    rewind_reset_for_tests();
    psx_rewind_set_enabled(1);
    testing::internal::CaptureStderr();
    psx_rewind_configure(1, 2);
    testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    reset_owners();
    psx_window_fullscreen_set(s_window, &g_window_fullscreen, 0);
    sdl_window = nullptr;
    host_startup_settings_reset();
    host_events_reset();
  }
  static void reset_owners() {
    g_captured = 0;
    g_psx_netplay_active = 0;
    psx_sdl_set_tick_source(nullptr);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    skarvo_overlay_take_open_request();
  }
  // One presented frame: the overlay runs right before the swap, and with an
  // open request runs the menu over the keys queued so far.
  static void present() {
    psx_host_overlay_present(s_window);
    SDL_GL_SwapWindow(s_window);
  }
  // The menu's "Full screen" row as the model shows it.
  static int menu_fullscreen_value() {
    const RiravuRuntimeUi* ui = skarvo_overlay_model();
    const RiravuRuntimeUiItem* item = riravu_runtime_ui_section_item(ui, 1, 2);
    EXPECT_STREQ(item->key, "skarvo.fullscreen");
    int v = -1;
    EXPECT_EQ(riravu_runtime_ui_current_value(ui, item, &v), 1);
    return v;
  }
  static bool window_fullscreen() { return (SDL_GetWindowFlags(s_window) & SDL_WINDOW_FULLSCREEN) != 0; }
  static int saved_fullscreen() {
    const TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(s_folder->str("settings.toml"));
    return u.fullscreen.has ? u.fullscreen.value : -1;
  }

  static SDL_Window* s_window;
  static SDL_GLContext s_context;
  static test_support::TempDir* s_folder;
};

SDL_Window* PauseMenuOwners::s_window = nullptr;
SDL_GLContext PauseMenuOwners::s_context = nullptr;
test_support::TempDir* PauseMenuOwners::s_folder = nullptr;

// The menu's switch flips the window's record: a fullscreen start really
// leaves full screen and saves 0; turning it on goes to the configured mode
// and saves that mode, so the next start, the hotkey and the menu agree.
TEST_F(PauseMenuOwners, FullScreenSwitchActsOnTheWindowRecord) {
  struct Row {
    const char* name;
    int start_mode, configured, want_mode;
  };
  const Row rows[] = {
      {"desktop start, switched off", 1, 1, 0},
      {"exclusive start, switched off", 2, 2, 0},
      {"windowed start, switched on", 0, 1, 1},
      {"windowed start, exclusive configured", 0, 2, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_startup_settings.fullscreen_mode = r.configured;
    ASSERT_EQ(psx_window_fullscreen_set(s_window, &g_window_fullscreen, r.start_mode), 0) << SDL_GetError();
    ASSERT_EQ(window_fullscreen(), r.start_mode != 0);
    EXPECT_EQ(menu_fullscreen_value(), r.start_mode != 0 ? 1 : 0) << "the menu shows the window's state";
    // Open, Picture, enter, down to Full screen, flip, back out twice.
    for (SDL_Keycode k : {SDLK_ESCAPE, SDLK_DOWN, SDLK_RETURN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN, SDLK_BACKSPACE,
                          SDLK_BACKSPACE})
      push_key(k);
    present();
    EXPECT_EQ(skarvo_overlay_is_open(), 0);
    EXPECT_EQ(g_window_fullscreen.mode, r.want_mode);
    EXPECT_EQ(window_fullscreen(), r.want_mode != 0);
    EXPECT_EQ(menu_fullscreen_value(), r.want_mode != 0 ? 1 : 0);
    EXPECT_EQ(saved_fullscreen(), r.want_mode);
    ASSERT_EQ(psx_window_fullscreen_set(s_window, &g_window_fullscreen, 0), 0);
  }

  // The hotkey and the menu see each other's changes.
  g_startup_settings.fullscreen_mode = 1;
  push_key(SDLK_RETURN, SDL_KEYDOWN, KMOD_LALT);
  ASSERT_EQ(drain_host_events(), 1);
  EXPECT_EQ(g_window_fullscreen.mode, 1);
  EXPECT_EQ(menu_fullscreen_value(), 1) << "the hotkey's full screen shows in the menu";
  for (SDL_Keycode k : {SDLK_ESCAPE, SDLK_DOWN, SDLK_RETURN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN, SDLK_BACKSPACE,
                        SDLK_BACKSPACE})
    push_key(k);
  present();
  EXPECT_EQ(g_window_fullscreen.mode, 0);
  push_key(SDLK_RETURN, SDL_KEYDOWN, KMOD_LALT);
  ASSERT_EQ(drain_host_events(), 1);
  EXPECT_EQ(g_window_fullscreen.mode, 1) << "the hotkey reads the record the menu left";
  EXPECT_EQ(host_osd_message_text(nullptr), std::string("Fullscreen"));
}

// Escape goes to the first active owner: an open save-state menu closes, a
// captured mouse is released, a netplay session is left, and only then does
// the pause menu open. A press another owner takes stays in the queue with
// its release; the pause menu's never reaches the queue.
TEST_F(PauseMenuOwners, EscapeGoesToTheFirstActiveOwner) {
  struct Row {
    const char* name;
    bool menu, captured, netplay;
    int want_owner, want_open_request, want_queued, want_drain;
    bool rewind = false;
  };
  const Row rows[] = {
      {"nothing else active: the pause menu", false, false, false, kEscapePauseMenu, 1, 0, 1},
      {"rewind browser", false, false, false, kEscapeRewindBrowser, 0, 2, 1, true},
      {"rewind browser before mouse and netplay", false, true, true, kEscapeRewindBrowser, 0, 2, 1, true},
      {"save-state menu", true, false, false, kEscapeSaveStateMenu, 0, 2, 1},
      {"save-state menu before mouse and netplay", true, true, true, kEscapeSaveStateMenu, 0, 2, 1},
      {"captured mouse", false, true, false, kEscapeCapturedMouse, 0, 2, 1},
      {"captured mouse before netplay", false, true, true, kEscapeCapturedMouse, 0, 2, 1},
      {"netplay", false, false, true, kEscapeNetplay, 0, 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_owners();
    host_events_reset();
    if (r.menu) savestate_menu_toggle(SDLK_F7, 0);
    if (r.rewind) ASSERT_EQ(psx_rewind_toggle(), 1);
    g_captured = r.captured ? 1 : 0;
    g_psx_netplay_active = r.netplay ? 1 : 0;
    EXPECT_EQ(host_escape_owner(), r.want_owner);
    push_key(SDLK_ESCAPE);
    push_key(SDLK_ESCAPE, SDL_KEYUP);
    EXPECT_EQ(skarvo_overlay_take_open_request(), r.want_open_request);
    EXPECT_EQ(queued_keys(), r.want_queued);
    // The browser reads its Escape held (not seen here): closed as it
    // would close, the press left for its loop.
    if (r.rewind) {
      g_psx_netplay_active = 0;
      psx_rewind_toggle();
      EXPECT_EQ(psx_rewind_is_open(), 0);
    }
    // The host frame: an open menu runs its pause loop, then the events drain.
    if (g_savestate_menu.open) {
      g_now = 1000;
      g_give_up = 2000;
      psx_sdl_set_tick_source(scripted_ticks);
      savestate_menu_host_pause_loop();
      psx_sdl_set_tick_source(nullptr);
      EXPECT_LT(g_now, g_give_up) << "closed by the Escape press";
    }
    EXPECT_FALSE(g_savestate_menu.open);
    if (r.menu) { EXPECT_EQ(host_osd_message_text(nullptr), std::string("Save states closed")); }
    if (r.want_owner == kEscapeNetplay) {
      // Netplay's Escape ends the run from inside the drain: it never comes
      // back, so it is watched in a child and the rest of the program goes on.
      EXPECT_EXIT(drain_host_events(), testing::ExitedWithCode(0), "");
    } else {
      EXPECT_EQ(drain_host_events(), r.want_drain);
    }
  }
}

// A pad's Guide (or Select with Start) in the save-state menu or the rewind
// browser opens no pause menu behind it: one press, one menu.
TEST_F(PauseMenuOwners, AMenusPadButtonsOpenNoPauseMenu) {
  for (bool rewind : {false, true}) {
    SCOPED_TRACE(rewind ? "rewind browser" : "save-state menu");
    reset_owners();
    host_events_reset();
    if (rewind)
      ASSERT_EQ(psx_rewind_toggle(), 1);
    else
      savestate_menu_toggle(SDLK_F7, 0);
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = SDL_CONTROLLER_BUTTON_GUIDE;
    e.cbutton.state = SDL_PRESSED;
    SDL_PushEvent(&e);
    push_key(SDLK_COMMA, SDL_KEYDOWN, KMOD_LGUI);
    EXPECT_EQ(skarvo_overlay_take_open_request(), 0);
    if (rewind) psx_rewind_toggle();
    host_events_reset();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // With no menu open the same Guide opens the pause menu.
  reset_owners();
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.button = SDL_CONTROLLER_BUTTON_GUIDE;
  e.cbutton.state = SDL_PRESSED;
  SDL_PushEvent(&e);
  EXPECT_EQ(skarvo_overlay_take_open_request(), 1);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// The release and repeats go where their press went, even when the owner
// changed while the key was held.
TEST_F(PauseMenuOwners, EscapeReleaseFollowsItsPress) {
  struct Row {
    const char* name;
    bool captured_at_press, captured_at_release;
    int want_queued;
  };
  const Row rows[] = {
      {"taken by the mouse, released after the capture ended", true, false, 3},
      {"taken by the pause menu, released while captured", false, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_owners();
    g_captured = r.captured_at_press ? 1 : 0;
    push_key(SDLK_ESCAPE);
    g_captured = r.captured_at_release ? 1 : 0;
    push_key(SDLK_ESCAPE, SDL_KEYDOWN, 0, true);
    push_key(SDLK_ESCAPE, SDL_KEYUP);
    EXPECT_EQ(queued_keys(), r.want_queued);
    EXPECT_EQ(skarvo_overlay_take_open_request(), r.captured_at_press ? 0 : 1);
  }
  // After a release the next press is decided afresh.
  reset_owners();
  push_key(SDLK_ESCAPE);
  push_key(SDLK_ESCAPE, SDL_KEYUP);
  EXPECT_EQ(queued_keys(), 0);
  EXPECT_EQ(skarvo_overlay_take_open_request(), 1);
}

// A shutdown forgets where a held Escape went: after the menu is set up again
// a lone release belongs to the pause menu, not to the mouse that had the
// press before the shutdown.
TEST_F(PauseMenuOwners, ShutdownForgetsTheHeldEscapesOwner) {
  g_captured = 1;
  push_key(SDLK_ESCAPE);
  EXPECT_EQ(queued_keys(), 1);
  skarvo_overlay_shutdown();
  reset_owners();
  psx_host_overlay_present(s_window);  // set up again, as the next presenter's swap does
  ASSERT_NE(skarvo_overlay_model(), nullptr);
  push_key(SDLK_ESCAPE, SDL_KEYUP);
  EXPECT_EQ(queued_keys(), 0);
}

}  // namespace
