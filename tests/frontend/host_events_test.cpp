// Host events and the pause loops: events pushed with SDL_PushEvent, a
// virtual game controller held by a script that the menu loop's clock reads
// drive, SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/user_settings.h"
#include "core/crash_reports.h"
#include "frontend/audio_pump.h"
#include "frontend/host_events.h"
#include "frontend/host_osd.h"
#include "frontend/input/input_hooks.h"
#include "frontend/sdl_audio.h"
#include "frontend/sdl_video.h"
#include "frontend/skarvo_overlay.h"
#include "frontend/window.h"
#include "host/frontend_control.h"
#include "host/session_settings.h"
#include "host/startup_settings.h"
#include "render_gl/gl_present_settings.h"
#include "render_gl/gl_state.h"
#include "state/rewind.h"
#include "state/savestate_hooks.h"
#include "state/session_state_hooks.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"

namespace {
// The menu's loads and saves as asked of the slot code: (load, slot).
std::vector<std::pair<bool, int>> g_asked;
}  // namespace

extern "C" int __real_savestate_request_save(int slot);
extern "C" int __wrap_savestate_request_save(int slot) {
  g_asked.push_back({false, slot});
  return __real_savestate_request_save(slot);
}
extern "C" int __real_savestate_slot_known_empty(int slot);
extern "C" int __wrap_savestate_slot_known_empty(int slot) {
  // A load's first question: asked only when the menu loads.
  g_asked.push_back({true, slot});
  return __real_savestate_slot_known_empty(slot);
}

namespace {
// SDL's keyboard state with the keys a test holds down over it, as a
// keyboard driver would set them; the dummy video driver has none.
bool g_keys_held[SDL_NUM_SCANCODES] = {};
Uint8 g_key_state[SDL_NUM_SCANCODES] = {};
}  // namespace

extern "C" const Uint8* __real_SDL_GetKeyboardState(int* numkeys);
extern "C" const Uint8* __wrap_SDL_GetKeyboardState(int* numkeys) {
  int count = 0;
  const Uint8* sdl = __real_SDL_GetKeyboardState(&count);
  for (int i = 0; i < SDL_NUM_SCANCODES; ++i) g_key_state[i] = (sdl && i < count && sdl[i]) || g_keys_held[i];
  if (numkeys) *numkeys = SDL_NUM_SCANCODES;
  return g_key_state;
}

namespace {

u32 g_now = 1000;
// Script steps run when the loop's clock reaches their time.
struct Step {
  u32 at;
  std::function<void()> run;
  bool done;
};
std::vector<Step> g_script;
u32 g_step_ms = 4;
std::vector<std::pair<u32, int>> g_slot_log;  // (time, slot) whenever the slot changed

u32 scripted_ticks() {
  g_now += g_step_ms;
  for (Step& s : g_script)
    if (!s.done && static_cast<s32>(g_now - s.at) >= 0) {
      s.done = true;
      s.run();
    }
  if (g_slot_log.empty() || g_slot_log.back().second != g_savestate_menu.slot)
    g_slot_log.push_back({g_now, g_savestate_menu.slot});
  return g_now;
}

class HostEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The test window never has focus; SDL would drop the pad's input.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    host_startup_settings_reset();
    host_keymap_load(nullptr);
    host_events_reset();
    host_osd_reset();
    // Rewind on and allocated, so its hotkey opens the browser.
    rewind_reset_for_tests();
    psx_rewind_set_enabled(1);
    testing::internal::CaptureStderr();
    psx_rewind_configure(1, 2);
    testing::internal::GetCapturedStderr();
    sdl_audio_pump_reset();
    g_now = 1000;
    g_step_ms = 4;
    g_script.clear();
    g_slot_log.clear();
    g_asked.clear();
    psx_sdl_set_tick_source(scripted_ticks);
    sdl_window = SDL_CreateWindow("ev", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr);
    attach_pad();
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr) << "virtual gamepad opened for player 1";
  }
  void TearDown() override {
    close_controller();
    if (joy_) SDL_JoystickClose(joy_);
    if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    psx_sdl_set_tick_source(nullptr);
    rewind_reset_for_tests();
    SDL_Quit();
  }
  void attach_pad() {
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    index_ = SDL_JoystickAttachVirtualEx(&d);
    ASSERT_GE(index_, 0) << SDL_GetError();
    joy_ = SDL_JoystickOpen(index_);
    ASSERT_NE(joy_, nullptr);
    SDL_PumpEvents();
  }
  void button(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joy_, b, down ? 1 : 0);
  }
  static void key(SDL_Keycode sym, SDL_Scancode sc, Uint16 mod, bool repeat, Uint32 type = SDL_KEYDOWN) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
  }
  static std::string message() { return host_osd_message_text(nullptr); }
  int index_ = -1;
  SDL_Joystick* joy_ = nullptr;
};

TEST_F(HostEvents, HotkeysActInOrderAndRepeatsOnlyForVolume) {
  struct Row {
    const char* name;
    SDL_Keycode sym;
    SDL_Scancode sc;
    Uint16 mod;
    bool repeat;
    std::function<bool()> check;
    bool taken = true;  // the key is taken from the game until released
  };
  const int vol0 = host_volume_get();
  // The keys' volume is kept where the pause menu keeps its Volume row.
  test_support::TempDir folder("host-events-volume");
  skarvo_overlay_set_folder(folder.str().c_str());
  const std::string prefs = folder.str("skarvel_prefs.ini");
  // Kept on the keys' writer thread: looked at once it is idle.
  auto kept = [prefs](int v) {
    return skarvo_overlay_kept_flush(3000) == 1 && test_files::read_text(prefs) == "volume=" + std::to_string(v) + "\n";
  };
  // The key's window mode is kept where the menu's Full screen row keeps it.
  const std::string settings = folder.str("settings.toml");
  auto screen_kept = [settings](int mode) {
    if (skarvo_overlay_kept_flush(3000) != 1) return false;
    const TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(settings);
    return u.fullscreen.has && u.fullscreen.value == mode;
  };
  const Row rows[] = {
      {"latch", SDLK_F9, SDL_SCANCODE_F9, 0, false,
       [] { return g_fast_forward.latched && message() == "Fast forward: 4x (locked)"; }},
      {"latch repeat ignored", SDLK_F9, SDL_SCANCODE_F9, 0, true, [] { return g_fast_forward.latched; }},
      {"unlatch", SDLK_F9, SDL_SCANCODE_F9, 0, false,
       [] { return !g_fast_forward.latched && message() == "Fast forward: off"; }},
      {"volume down", SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, false,
       [vol0, kept] { return host_volume_get() == vol0 - 5 && kept(vol0 - 5); }},
      {"volume down repeat acts", SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, true,
       [vol0, kept] { return host_volume_get() == vol0 - 10 && kept(vol0 - 10); }},
      {"volume up repeat acts", SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, true,
       [vol0, kept] { return host_volume_get() == vol0 - 5 && kept(vol0 - 5); }},
      {"fullscreen repeat ignored", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, true,
       [settings] { return g_window_fullscreen.mode == 0 && skarvo_overlay_kept_flush(3000) == 1 &&
                           !std::filesystem::exists(settings); }},
      {"fullscreen", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT, false,
       [screen_kept] { return g_window_fullscreen.mode == 1 && message() == "Fullscreen" && screen_kept(1); }},
      {"windowed", SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL, false,
       [screen_kept] { return g_window_fullscreen.mode == 0 && message() == "Windowed" && screen_kept(0); }},
      {"capture mark", SDLK_m, SDL_SCANCODE_M, KMOD_RCTRL, false,
       [] { return message() == "Capture mark needs a debug-tools build"; }},
      // Without the OpenGL presenter nothing draws them: said, and left off.
      {"scanlines", SDLK_F6, SDL_SCANCODE_F6, 0, false,
       [] {
         float strength = 0.0f;
         return message() == "Scanlines need the OpenGL renderer" && psx_video_get_scanlines(&strength) == 0;
       }},
      {"fps readout", SDLK_f, SDL_SCANCODE_F, 0, false,
       [] { return fps_telemetry_enabled() == 1 && message() == "FPS readout on"; }},
      // The CD lid takes Ctrl+C alone: with Shift too it is nobody's, and C
      // stays the game's.
      {"not the lid", SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL | KMOD_LSHIFT, false,
       [] { return message() == "FPS readout on"; }, false},
      {"cd lid", SDLK_c, SDL_SCANCODE_C, KMOD_RCTRL, false, [] { return message() == "CD reinsert"; }},
      {"menu opens", SDLK_F7, SDL_SCANCODE_F7, 0, false,
       [] { return g_savestate_menu.open && g_savestate_menu.opening_key == SDLK_F7; }},
      {"menu closes", SDLK_F7, SDL_SCANCODE_F7, 0, false,
       [] { return !g_savestate_menu.open && message() == "Save states closed"; }},
      {"rewind opens", SDLK_F8, SDL_SCANCODE_F8, 0, false, [] { return psx_rewind_is_open() == 1; }},
      {"menu ignored while rewind is open", SDLK_F7, SDL_SCANCODE_F7, 0, false,
       [] { return !g_savestate_menu.open; }},
      {"rewind closes", SDLK_F8, SDL_SCANCODE_F8, 0, false, [] { return psx_rewind_is_open() == 0; }},
      // Without the OpenGL presenter no pause menu is drawn: the press says so.
      {"escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false,
       [] { return message() == "Pause menu needs OpenGL: launcher Settings > Renderer"; }, false},
  };
  for (const Row& r : rows) {
    key(r.sym, r.sc, r.mod, r.repeat);
    testing::internal::CaptureStdout();
    EXPECT_EQ(drain_host_events(), 1) << r.name;
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.check()) << r.name << " (message: " << message() << ")";
    EXPECT_EQ(psx_keybinds_key_taken(u32(r.sc)), r.taken ? 1 : 0) << r.name;
    psx_keybinds_give_back_keys();
  }
  // The pad's menu button says the same.
  host_osd_reset();
  button(SDL_CONTROLLER_BUTTON_GUIDE, true);
  SDL_PumpEvents();
  EXPECT_EQ(drain_host_events(), 1);
  EXPECT_EQ(message(), "Pause menu needs OpenGL: launcher Settings > Renderer");
  button(SDL_CONTROLLER_BUTTON_GUIDE, false);
  skarvo_overlay_set_folder(nullptr);
  host_volume_set(vol0);
}

// The volume and fullscreen keys' files are written off the game thread: on
// a medium that does not answer, a held volume key and the fullscreen key
// hold no frame; once it answers the value the player settled on is
// written. An unreadable settings.toml the fullscreen key meets is set
// aside, and that is said on screen.
TEST_F(HostEvents, KeysKeepTheirFilesOffTheGameThread) {
  test_support::TempDir folder("host-events-kept");
  skarvo_overlay_set_folder(folder.str().c_str());
  const std::string prefs = folder.str("skarvel_prefs.ini");
  const std::string settings = folder.str("settings.toml");
  std::ofstream(settings) << "[video\nfullscreen = \n";
  const int vol0 = host_volume_get();
  host_volume_set(100);
  skarvo_overlay_kept_hold(1);
  // Were a frame to wait on the held medium, the watchdog lets it go after
  // a while and says so.
  std::atomic<bool> lapsed{false}, done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 800 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) lapsed = true;
    skarvo_overlay_kept_hold(0);
  });
  for (int i = 0; i < 11; ++i) {
    key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, i > 0);
    ASSERT_EQ(drain_host_events(), 1);
  }
  key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, false);
  ASSERT_EQ(drain_host_events(), 1);
  EXPECT_FALSE(lapsed) << "a frame waited on the medium";
  EXPECT_EQ(host_volume_get(), 45);
  EXPECT_FALSE(std::filesystem::exists(prefs)) << "nothing written while the medium holds";
  done = true;
  watchdog.join();
  EXPECT_FALSE(lapsed);
  ASSERT_EQ(skarvo_overlay_kept_flush(3000), 1);
  EXPECT_EQ(test_files::read_text(prefs), "volume=45\n");
  const TrelvanV4::UserSettings u = TrelvanV4::load_user_settings(settings);
  EXPECT_TRUE(u.fullscreen.has && u.fullscreen.value == g_window_fullscreen.mode);
  EXPECT_EQ(test_files::read_text(settings + ".bad"), "[video\nfullscreen = \n");
  EXPECT_EQ(message(), "settings.toml unreadable, set aside as settings.toml.bad");
  if (g_window_fullscreen.mode != 0) host_fullscreen_toggle();
  skarvo_overlay_kept_flush(3000);
  skarvo_overlay_set_folder(nullptr);
  host_volume_set(vol0);
}

// A hotkey the player put on Ctrl+C in config.ini is theirs: the CD lid
// gives way, and the key is still taken from the game.
TEST_F(HostEvents, AHotkeyOnCtrlCWinsOverTheCdLid) {
  test_support::TempDir folder("host-events-keymap");
  const std::string path = folder.str("config.ini");
  std::ofstream(path) << "[KeyMap]\nRewind = Ctrl+C\n";
  host_keymap_load(path.c_str());
  key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(drain_host_events(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(psx_rewind_is_open(), 1);
  EXPECT_NE(message(), "CD reinsert");
  EXPECT_EQ(out.find("CD"), std::string::npos) << out;
  EXPECT_EQ(psx_keybinds_key_taken(SDL_SCANCODE_C), 1);
  psx_rewind_toggle();
  host_keymap_load(nullptr);
}

TEST_F(HostEvents, FastForwardSpeedText) {
  struct Row {
    const char* value;
    int want;
  };
  const Row rows[] = {{nullptr, 4}, {"", 4},   {"max", -1}, {"MAX", -1}, {"0", -1}, {"Max", 4}, {"1", 4},
                      {"2", 2},     {"16", 16}, {"17", 4},   {"3x", 4},  {"-3", 4}};
  for (const Row& r : rows) EXPECT_EQ(fast_forward_speed_of(r.value), r.want) << (r.value ? r.value : "(unset)");
}

TEST_F(HostEvents, PadBindingHeldKeepsTheMenuOpenUntilPressedAgain) {
  g_startup_settings.pad_hotkey_savestate_menu = 1000 + (1 << SDL_CONTROLLER_BUTTON_Y);
  button(SDL_CONTROLLER_BUTTON_Y, true);
  SDL_PumpEvents();
  savestate_menu_toggle(0, 1);
  u32 closed_at = 0;
  g_script = {
      {1300, [&] { button(SDL_CONTROLLER_BUTTON_Y, false); }, false},
      {1500, [&] { button(SDL_CONTROLLER_BUTTON_Y, true); }, false},
      {3000, [&] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false},
  };
  g_step_ms = 8;
  // Watch the close time through the clock.
  g_script.push_back({1001, [&] {}, false});
  savestate_menu_host_pause_loop();
  closed_at = g_now;
  EXPECT_GE(closed_at, 1500u) << "the held opening press did not close it";
  EXPECT_LT(closed_at, 1600u) << "the second press did";
  EXPECT_EQ(message(), "Save states closed");
  button(SDL_CONTROLLER_BUTTON_Y, false);
}

// A button already down when the save-state menu opens (held in the game,
// or part of the chord that opened it) does nothing in the menu until it is
// released and pressed again: no load, no save, no close, no move.
TEST_F(HostEvents, AButtonHeldAtTheOpenActsOnlyWhenPressedAgain) {
  constexpr int kBackCross = 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_A);
  struct Row {
    const char* name;
    std::vector<SDL_GameControllerButton> held;  // down before the open, up at 1300
    int binding;                                  // the menu's pad shortcut; 0: opened with F7
    SDL_GameControllerButton again;               // pressed again at 1500
    const char* message;                          // said once pressed again
    bool closes;
    int slot;
  } rows[] = {
      {"Cross: no load", {SDL_CONTROLLER_BUTTON_A}, 0, SDL_CONTROLLER_BUTTON_A, "Slot 1 is empty", false, 0},
      {"Square: no save", {SDL_CONTROLLER_BUTTON_X}, 0, SDL_CONTROLLER_BUTTON_X, "Save states are not available yet",
       false, 0},
      {"Circle: no close", {SDL_CONTROLLER_BUTTON_B}, 0, SDL_CONTROLLER_BUTTON_B, "Save states closed", true, 0},
      {"Right: no move", {SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, "", false, 1},
      {"Select + Cross opened it: no load", {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_A}, kBackCross,
       SDL_CONTROLLER_BUTTON_A, "Slot 1 is empty", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host_events_reset();
    host_osd_reset();
    g_startup_settings.pad_hotkey_savestate_menu = r.binding;
    for (SDL_GameControllerButton b : r.held) button(b, true);
    SDL_PumpEvents();
    savestate_menu_toggle(r.binding ? 0 : SDLK_F7, r.binding ? 1 : 0);
    bool quiet_until_pressed = false;
    std::string said;
    const u32 t0 = g_now;
    g_script = {
        {t0 + 300, [&] { for (SDL_GameControllerButton b : r.held) button(b, false); }, false},
        {t0 + 450,
         [&] { quiet_until_pressed = g_savestate_menu.open && message().empty() && g_savestate_menu.slot == 0; },
         false},
        {t0 + 500, [&] { button(r.again, true); }, false},
        {t0 + 600, [&] { button(r.again, false); }, false},
        {t0 + 700, [&] { said = message(); }, false},
        {t0 + 900, [] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false},
    };
    savestate_menu_host_pause_loop();
    if (r.closes) said = message();
    EXPECT_TRUE(quiet_until_pressed);
    EXPECT_EQ(said, r.message);
    EXPECT_EQ(g_slot_log.back().second, r.slot);
    EXPECT_LT(g_now - t0, r.closes ? 900u : 1000u) << "closed by the second press, or by Escape after it";
    EXPECT_GE(g_now - t0, r.closes ? 500u : 900u);
    g_slot_log.clear();
  }
}

// The pad shortcut that opened the save-state menu closes it when pressed
// again, and its own Cross or Square neither loads nor saves; the player's
// own pad bindings act as the picture says (Cross loads, Square saves,
// Circle backs out) wherever the controller page put them.
TEST_F(HostEvents, PadShortcutClosesAndThePlayersButtonsAct) {
  const PsxPadMap keep = g_default_pad_map;
  constexpr int kBack = 1 << SDL_CONTROLLER_BUTTON_BACK;
  struct Row {
    const char* name;
    int binding;
    std::vector<std::pair<const char*, const char*>> map;  // control, sources
    std::vector<SDL_GameControllerButton> press;            // held together, then released
    std::vector<std::pair<bool, int>> asked;
    bool closes;
  } rows[] = {
      {"select + Cross again: closes", 1000 + kBack + (1 << SDL_CONTROLLER_BUTTON_A), {},
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_A}, {}, true},
      {"select + Square again: closes", 1000 + kBack + (1 << SDL_CONTROLLER_BUTTON_X), {},
       {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_X}, {}, true},
      {"Cross alone loads", 1000 + kBack + (1 << SDL_CONTROLLER_BUTTON_A), {}, {SDL_CONTROLLER_BUTTON_A},
       {{true, 0}}, false},
      {"swapped: the player's Circle (South) backs out", 0, {{"cross", "b"}, {"circle", "a"}},
       {SDL_CONTROLLER_BUTTON_A}, {}, true},
      {"swapped: the player's Cross (East) loads", 0, {{"cross", "b"}, {"circle", "a"}},
       {SDL_CONTROLLER_BUTTON_B}, {{true, 0}}, false},
      {"Square moved to North saves; West is Triangle", 0, {{"square", "y"}, {"triangle", "x"}},
       {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_X}, {{false, 0}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_default_pad_map = keep;
    for (const auto& [control, sources] : r.map) apply_sources_to_map(control, sources);
    host_events_reset();
    host_osd_reset();
    g_asked.clear();
    g_startup_settings.pad_hotkey_savestate_menu = r.binding;
    savestate_menu_toggle(SDLK_F7, 0);
    const u32 t0 = g_now;
    g_script = {
        {t0 + 100, [&] { for (SDL_GameControllerButton b : r.press) button(b, true); }, false},
        {t0 + 200, [&] { for (SDL_GameControllerButton b : r.press) button(b, false); }, false},
        {t0 + 400, [] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false},
    };
    savestate_menu_host_pause_loop();
    EXPECT_EQ(g_asked, r.asked);
    EXPECT_EQ(g_now - t0 < 300, r.closes) << "closed by the press, not by Escape";
    EXPECT_FALSE(g_savestate_menu.open);
    for (SDL_GameControllerButton b : r.press) button(b, false);
    SDL_PumpEvents();
  }
  g_default_pad_map = keep;
  g_startup_settings.pad_hotkey_savestate_menu = 0;
}

// Keys in the save-state menu, from the default keyboard map: the keys
// bound to Circle (S), Cross (X) and Square (Z) act as those buttons, the
// menu's own keys act where no binding takes them, Return with Alt, Ctrl or
// the system key is no confirm, and the fullscreen key only switches the
// window.
TEST_F(HostEvents, SaveStateMenuKeysFollowTheKeyboardMap) {
  struct Row {
    const char* name;
    SDL_Keycode sym;
    SDL_Scancode sc;
    Uint16 mod;
    std::vector<std::pair<bool, int>> asked;
    bool closes;
    int slot;
  } rows[] = {
      {"S is Circle: closes, saves nothing", SDLK_s, SDL_SCANCODE_S, 0, {}, true, 0},
      {"X is Cross: loads", SDLK_x, SDL_SCANCODE_X, 0, {{true, 0}}, false, 0},
      {"Z is Square: saves", SDLK_z, SDL_SCANCODE_Z, 0, {{false, 0}}, false, 0},
      {"L, bound to nothing: loads", SDLK_l, SDL_SCANCODE_L, 0, {{true, 0}}, false, 0},
      {"Return: loads", SDLK_RETURN, SDL_SCANCODE_RETURN, 0, {{true, 0}}, false, 0},
      {"Shift+Return: saves", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LSHIFT, {{false, 0}}, false, 0},
      {"keypad Enter: loads", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, {{true, 0}}, false, 0},
      {"Alt+Return: fullscreen only", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, {}, false, 0},
      {"Shift+Alt+Return: fullscreen only", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT | KMOD_LSHIFT, {}, false, 0},
      {"Ctrl+Return: nothing", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RCTRL, {}, false, 0},
      {"system key+Space: nothing", SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_LGUI, {}, false, 0},
      {"keypad 3: slot 3", SDLK_KP_3, SDL_SCANCODE_KP_3, 0, {}, false, 2},
      {"keypad 0: slot 10", SDLK_KP_0, SDL_SCANCODE_KP_0, 0, {}, false, 9},
      {"Shift+3: slot 3", SDLK_3, SDL_SCANCODE_3, KMOD_LSHIFT, {}, false, 2},
      {"Ctrl+3: another shortcut, no slot", SDLK_3, SDL_SCANCODE_3, KMOD_LCTRL, {}, false, 0},
      {"Alt+keypad 3: no slot", SDLK_KP_3, SDL_SCANCODE_KP_3, KMOD_LALT, {}, false, 0},
      {"F8: nothing here", SDLK_F8, SDL_SCANCODE_F8, 0, {}, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host_events_reset();
    g_asked.clear();
    const int mode = g_window_fullscreen.mode;
    savestate_menu_toggle(SDLK_F7, 0);
    const u32 t0 = g_now;
    g_script = {{t0 + 40, [&] { key(r.sym, r.sc, r.mod, false); }, false},
                {t0 + 300, [] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false}};
    savestate_menu_host_pause_loop();
    EXPECT_EQ(g_asked, r.asked);
    EXPECT_EQ(g_now - t0 < 300, r.closes);
    EXPECT_EQ(g_savestate_menu.slot, r.slot);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    const bool switched = (r.mod & KMOD_ALT) && r.sym == SDLK_RETURN;
    EXPECT_EQ(g_window_fullscreen.mode != mode, switched);
    if (g_window_fullscreen.mode != 0) ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, 0), 0);
  }
  skarvo_overlay_kept_flush(3000);
}

// F7 and F8 in one batch open one menu; the press behind the opening one is
// the menu's, and F8 does nothing there.
TEST_F(HostEvents, OnePressOneMenu) {
  key(SDLK_F7, SDL_SCANCODE_F7, 0, false);
  key(SDLK_F8, SDL_SCANCODE_F8, 0, false);
  ASSERT_EQ(drain_host_events(), 1);
  EXPECT_TRUE(g_savestate_menu.open);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  g_script = {{g_now + 40, [] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false}};
  savestate_menu_host_pause_loop();
  EXPECT_FALSE(g_savestate_menu.open);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  // Escape in the rewind browser is the browser's: the pause menu is not
  // asked for.
  psx_rewind_toggle();
  EXPECT_EQ(host_escape_owner(), kEscapeRewindBrowser);
  psx_rewind_toggle();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(HostEvents, HeldRightMovesAtOnceThenEvery160MsAndWraps) {
  savestate_menu_toggle(SDLK_F7, 0);
  g_savestate_menu.slot = 10;
  g_script = {
      {1100, [&] { button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true); }, false},
      {1600, [&] { button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false); }, false},
      {1700, [&] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false},
  };
  savestate_menu_host_pause_loop();
  ASSERT_GE(g_slot_log.size(), 5u);
  EXPECT_EQ(g_slot_log[0].second, 10);
  EXPECT_EQ(g_slot_log[1].second, 11);
  EXPECT_EQ(g_slot_log[2].second, 0) << "slot 11 wraps to 0";
  EXPECT_EQ(g_slot_log[3].second, 1);
  const u32 first = g_slot_log[1].first;
  EXPECT_LT(first - 1100, 20u) << "moves at once";
  EXPECT_NEAR(static_cast<double>(g_slot_log[2].first - first), 160.0, 12.0);
  EXPECT_NEAR(static_cast<double>(g_slot_log[3].first - g_slot_log[2].first), 160.0, 12.0);
  EXPECT_EQ(g_slot_log.size(), 5u) << "11, 0, 1, 2 in 500 ms";
}

// A held direction key in the save-state menu moves at once, then every
// 160 ms while it is held, and no more once it is let go: player 1's d-pad
// keys (the arrows by default) whether they play on the pad or the
// keyboard. The menu's loop step is given every millisecond.
TEST_F(HostEvents, AHeldDirectionKeyRepeatsEvery160MsUntilLetGo) {
  struct Row {
    const char* name;
    s32 kind;  // player 1's device: 1 keyboard, 2 pad
    SDL_Keycode sym;
    SDL_Scancode sc;
    u32 held_ms;
    int slot;  // from slot 0, a second after the key was let go
  } rows[] = {
      {"pad player, Right held 159 ms: no repeat", 2, SDLK_RIGHT, SDL_SCANCODE_RIGHT, 159, 1},
      {"pad player, Right held 160 ms: one repeat", 2, SDLK_RIGHT, SDL_SCANCODE_RIGHT, 160, 2},
      {"pad player, Right held 480 ms: three", 2, SDLK_RIGHT, SDL_SCANCODE_RIGHT, 480, 4},
      {"keyboard player, Right held 159 ms: no repeat", 1, SDLK_RIGHT, SDL_SCANCODE_RIGHT, 159, 1},
      {"keyboard player, Right held 480 ms: three", 1, SDLK_RIGHT, SDL_SCANCODE_RIGHT, 480, 4},
      {"keyboard player, Up held 480 ms: three back, wrapping", 1, SDLK_UP, SDL_SCANCODE_UP, 480, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host_events_reset();
    g_players[0].kind = r.kind;
    savestate_menu_toggle(SDLK_F7, 0);
    u32 t = 5000;
    savestate_menu_pause_step(t++);
    const u32 pressed = t;
    g_keys_held[r.sc] = true;
    key(r.sym, r.sc, 0, false);
    for (; t <= pressed + r.held_ms; ++t) savestate_menu_pause_step(t);
    g_keys_held[r.sc] = false;
    key(r.sym, r.sc, 0, false, SDL_KEYUP);
    for (const u32 end = t + 1000; t < end; ++t) savestate_menu_pause_step(t);
    EXPECT_EQ(g_savestate_menu.slot, r.slot);
    EXPECT_TRUE(g_savestate_menu.open);
    savestate_menu_toggle(SDLK_F7, 0);
  }
  g_players[0].kind = 2;
}

TEST_F(HostEvents, InputGuardHoldsHardThenWhileConfirmIsHeld) {
  // Closing a menu arms the guard.
  savestate_menu_toggle(SDLK_F7, 0);
  g_script = {{1010, [] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false}};
  savestate_menu_host_pause_loop();
  psx_sdl_set_tick_source([] { return g_now; });
  const u32 start = g_now;
  struct Row {
    u32 dt;
    bool south;
    int want;
  };
  const Row rows[] = {{0, false, 1},   {89, false, 1},  {90, true, 1},   {400, true, 1},
                      {699, true, 1},  {700, true, 0},  {701, true, 0}};
  for (const Row& r : rows) {
    button(SDL_CONTROLLER_BUTTON_A, r.south);
    SDL_PumpEvents();
    g_now = start + r.dt;
    EXPECT_EQ(savestate_input_guard_active(), r.want) << r.dt;
  }
  // Released within the soft span: the guard ends and stays ended.
  savestate_input_guard_arm();
  button(SDL_CONTROLLER_BUTTON_A, false);
  SDL_PumpEvents();
  g_now += 90;
  EXPECT_EQ(savestate_input_guard_active(), 0);
  button(SDL_CONTROLLER_BUTTON_A, true);
  SDL_PumpEvents();
  EXPECT_EQ(savestate_input_guard_active(), 0);
  button(SDL_CONTROLLER_BUTTON_A, false);
}

TEST_F(HostEvents, EmptySlotLoadAndGamepadRemoval) {
  savestate_menu_toggle(SDLK_F7, 0);
  g_savestate_menu.slot = 3;
  savestate_menu_submit(0);
  EXPECT_EQ(message(), "Slot 4 is empty");
  EXPECT_TRUE(g_savestate_menu.open) << "a refused load leaves the menu open";
  savestate_menu_submit(1);
  EXPECT_TRUE(g_savestate_menu.open) << "no save is queued in this build";

  g_script = {
      {1050, [&] {
         SDL_JoystickClose(joy_);
         joy_ = nullptr;
         SDL_JoystickDetachVirtual(index_);
         index_ = -1;
       },
       false},
      {1200, [] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false},
  };
  savestate_menu_host_pause_loop();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].joystick_id, -1);
  EXPECT_EQ(g_players[1].gamepad, nullptr);

  // A key behind the one that closed the menu, in the same batch, is not the
  // menu's: no load of the (empty) slot is tried.
  host_osd_reset();
  savestate_menu_toggle(SDLK_F7, 0);
  g_script = {{g_now + 20,
               [] {
                 key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false);
                 key(SDLK_l, SDL_SCANCODE_L, 0, false);
               },
               false}};
  savestate_menu_host_pause_loop();
  EXPECT_FALSE(g_savestate_menu.open);
  EXPECT_EQ(message(), "Save states closed");
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(HostEvents, RewindLoopClosesOnItsHotkeyOrPadEast) {
  struct Row {
    const char* name;
    std::function<void()> close;
  };
  SDL_Joystick** joy = &joy_;
  const Row rows[] = {
      {"Rewind hotkey", [] { key(SDLK_F8, SDL_SCANCODE_F8, 0, false); }},
      {"pad East", [joy] { SDL_JoystickSetVirtualButton(*joy, SDL_CONTROLLER_BUTTON_B, 1); }},
  };
  for (const Row& r : rows) {
    psx_rewind_toggle();
    ASSERT_EQ(psx_rewind_is_open(), 1);
    g_script = {{g_now + 40, r.close, false}, {g_now + 2000, [] { psx_rewind_toggle(); }, false}};
    const u32 t0 = g_now;
    rewind_host_pause_loop();
    EXPECT_EQ(psx_rewind_is_open(), 0) << r.name;
    EXPECT_LT(g_now - t0, 1000u) << r.name;
    button(SDL_CONTROLLER_BUTTON_B, false);
    SDL_PumpEvents();
  }
}

// The hotkey flips the configured scanlines (the session's record) at the
// configured strength, whatever start-up chose, where the OpenGL presenter
// draws them; under another renderer it says so and changes nothing.
TEST_F(HostEvents, ScanlinesHotkeyFlipsTheConfiguredState) {
  struct Row {
    const char* name;
    bool configured;
    double strength;
    const char* first_message;
    int first_on;
    bool gl = true;
  };
  const Row rows[] = {
      {"configured off", false, 0.7, "Scanlines on", 1},
      {"configured on: the first press turns them off", true, 0.3, "Scanlines off", 0},
      {"strength 0 kept as configured", false, 0.0, "Scanlines on", 1},
      {"full strength", false, 1.0, "Scanlines on", 1},
      {"software renderer, off", false, 0.7, "Scanlines need the OpenGL renderer", 0, false},
      {"software renderer, on", true, 0.7, "Scanlines need the OpenGL renderer", 1, false},
  };
  const u8 live = g_gl.live;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The presenter as far as the key asks: drawn by OpenGL or not.
    g_gl.live = r.gl ? 1 : 0;
    TrelvanV4::session_settings_reset();
    TrelvanV4::g_session_settings.scanlines = r.configured;
    TrelvanV4::g_session_settings.scanline_strength = r.strength;
    gl_renderer_set_scanlines(r.configured ? 1 : 0, float(r.strength));
    for (int press = 0; press < 2; ++press) {
      const int want_on = press == 0 || !r.gl ? r.first_on : 1 - r.first_on;
      key(SDLK_F6, SDL_SCANCODE_F6, 0, false);
      ASSERT_EQ(drain_host_events(), 1);
      float strength = -1.0f;
      EXPECT_EQ(gl_renderer_get_scanlines(&strength), want_on) << "press " << press;
      EXPECT_FLOAT_EQ(strength, float(r.strength)) << "press " << press;
      EXPECT_EQ(TrelvanV4::g_session_settings.scanlines, want_on == 1) << "press " << press;
      EXPECT_DOUBLE_EQ(TrelvanV4::g_session_settings.scanline_strength, r.gl ? double(float(r.strength)) : r.strength);
      if (press == 0) { EXPECT_EQ(message(), r.first_message); }
    }
  }
  g_gl.live = live;
  TrelvanV4::session_settings_reset();
  gl_renderer_set_scanlines(0, 0.5f);
}

// The rewind browser reads player 1's pad through the player's own gamepad
// bindings: a control moved onto another button acts from there, and the
// button it left no longer does.
TEST_F(HostEvents, RewindBrowserFollowsTheGamepadBindings) {
  const PsxPadMap keep = g_default_pad_map;
  struct Row {
    const char* name;
    const char* control;  // rebound to North (Y) for this row; null: defaults
    const char* sources;
    bool closes;
  };
  const Row rows[] = {
      {"Select on North closes", "select", "y", true},
      {"Circle on North closes", "circle", "y", true},
      {"R3 on North closes", "r3", "y", true},
      {"North is Triangle by default: stays open", nullptr, nullptr, false},
      {"Cross on North confirms only: stays open", "cross", "y", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_default_pad_map = keep;
    if (r.control) apply_sources_to_map(r.control, r.sources);
    psx_rewind_toggle();
    ASSERT_EQ(psx_rewind_is_open(), 1);
    g_script = {{g_now + 40, [this] { button(SDL_CONTROLLER_BUTTON_Y, true); }, false},
                {g_now + 600, [] { psx_rewind_toggle(); }, false}};
    const u32 t0 = g_now;
    rewind_host_pause_loop();
    EXPECT_EQ(psx_rewind_is_open(), 0);
    if (r.closes)
      EXPECT_LT(g_now - t0, 100u) << "closed by the bound button";
    else
      EXPECT_GE(g_now - t0, 600u) << "only the scripted toggle closed it";
    button(SDL_CONTROLLER_BUTTON_Y, false);
    SDL_PumpEvents();
  }
  g_default_pad_map = keep;
}

// The hotkey and start-up share the window's record: a fullscreen start is
// left by the first press, and the configured exclusive mode is the one the
// next press returns to.
TEST_F(HostEvents, FullscreenHotkeyActsOnTheWindowRecord) {
  struct Row {
    const char* name;
    int start_mode, configured, want_mode;
    const char* want_message;
  };
  const Row rows[] = {
      {"desktop start: windowed", 1, 1, 0, "Windowed"},
      {"exclusive start: windowed", 2, 2, 0, "Windowed"},
      {"windowed start: desktop", 0, 1, 1, "Fullscreen"},
      {"windowed start, exclusive configured", 0, 2, 2, "Fullscreen"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_startup_settings.fullscreen_mode = r.configured;
    ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, r.start_mode), 0);
    key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, false);
    ASSERT_EQ(drain_host_events(), 1);
    EXPECT_EQ(g_window_fullscreen.mode, r.want_mode);
    EXPECT_EQ((SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0, r.want_mode != 0);
    EXPECT_EQ(message(), r.want_message);
    ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, 0), 0);
  }
}

// The game's loop waits while a pause menu is open: a termination signal
// (a desktop logout) ends the run from the menu's loop, as a normal exit.
// The menu is closed by a key later on, so a loop that never acts on the
// request returns and the child says so.
TEST_F(HostEvents, ATerminationSignalEndsTheRunFromAPauseMenu) {
  struct Case {
    const char* name;
    std::function<void()> open_and_wait;
    std::function<void()> close;
  } cases[] = {
      {"save states",
       [] {
         savestate_menu_toggle(SDLK_F7, 0);
         savestate_menu_host_pause_loop();
       },
       [] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }},
      {"rewind browser",
       [] {
         psx_rewind_toggle();
         rewind_host_pause_loop();
       },
       [] { psx_rewind_toggle(); }},
  };
  test_support::TempDir work("host-events-signal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto child = [&] {
      // The exit handlers write the run report in the working folder.
      if (chdir(work.str().c_str()) != 0) std::_Exit(3);
      psx_crash_trace_install_handlers();
      g_script = {{g_now + 200, [] { raise(SIGTERM); }, false}, {g_now + 2000, c.close, false}};
      c.open_and_wait();
      std::_Exit(5);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

// Leaving a pause loop fills the sound output back to its working level
// before the game runs on: no stutter while a drained ring creeps back.
TEST_F(HostEvents, LeavingAPauseLoopRefillsTheSound) {
  ASSERT_NE(sdl_audio_output_start(44100), 0u) << SDL_GetError();
  ASSERT_EQ(g_audio_pump.ring_active, 1);
  const auto fill = [] {
    psx_sdl_audio_lock(g_audio_pump.output);
    const double ms = rab_fill_ms(&g_audio_ring);
    psx_sdl_audio_unlock(g_audio_pump.output);
    return ms;
  };
  struct Row {
    const char* name;
    std::function<void()> pause;
  } rows[] = {
      {"save states",
       [] {
         savestate_menu_toggle(SDLK_F7, 0);
         g_script = {{g_now + 40, [] { key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, false); }, false}};
         savestate_menu_host_pause_loop();
       }},
      {"rewind browser",
       [] {
         psx_rewind_toggle();
         g_script = {{g_now + 40, [] { psx_rewind_toggle(); }, false}};
         rewind_host_pause_loop();
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // While the game stands still the device pulls the ring dry.
    psx_sdl_audio_lock(g_audio_pump.output);
    std::vector<s16> pulled(1024 * 2);
    for (int i = 0; i < 64 && rab_fill_ms(&g_audio_ring) > 1.0; ++i) rab_pull(&g_audio_ring, pulled.data(), 1024);
    psx_sdl_audio_unlock(g_audio_pump.output);
    EXPECT_LT(fill(), 1.0);
    r.pause();
    EXPECT_GE(fill(), 100.0) << "refilled towards the ring's 180 ms as the loop ends";
    EXPECT_GT(g_audio_pump.fade_in_frames, 0u);
  }
  sdl_audio_output_stop();
}

TEST_F(HostEvents, WindowCloseExitsWithStatusZero) {
  EXPECT_EXIT(
      {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        drain_host_events();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
