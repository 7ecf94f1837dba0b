// Event routing of the launcher's UI loop with events as SDL2 makes them:
// keys, mouse buttons and window events pushed through SDL's queue, and pad
// events from virtual controllers (SDL_JoystickAttachVirtualEx) read back
// from the queue. Captures of every kind, the PSX stick, trigger and d-pad
// rules, assist chords, hotkey modifiers, mouse bindings, the close request
// and the window-scale correction. Binding files live in a temporary folder.
#include <SDL.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_folders.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_devices.h"
#include "launcher/launcher_psx_binds.h"
#include "launcher/launcher_ui_services.h"
#include "launcher/launcher_ui_state.h"
#include "launcher/launcher_views.h"
#include "launcher_window_fixture.h"
#include "support/permission_bits.h"
#include "support/virtual_controller.h"
#include "zenity_standin.h"

namespace {

using namespace TrelvanV4;

class LauncherUiRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_TRUE(window_.opened()) << SDL_GetError();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    RiravuLauncherCConfig config{};
    config.system_name = "PLAYSTATION";
    config.platform_id = "psx";
    config.offer_input_sources = 1;
    launcher_model_init(m_.get(), nullptr, &config, nullptr);
    launcher_binds_load(m_.get(), config_.c_str(), keybinds_.c_str());
    g_pad_count = 0;
    g_gamepad_seen = 0;
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    launcher_input_shutdown();
    test_support::release_virtual_pads(joys_);
    g_pad_count = 0;
    g_gamepad_seen = 0;
    window_.platform()->window_scale = 1.0f;
    if (ImGui::GetCurrentContext()) {
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext();
    }
  }
  // Routes everything SDL has queued; returns the events seen.
  std::vector<SDL_Event> drain() {
    std::vector<SDL_Event> seen;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      launcher_ui_route_event(window_.platform(), m_.get(), &e);
      seen.push_back(e);
    }
    return seen;
  }
  void key(SDL_Scancode sc, int repeat = 0, u16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = u8(repeat);
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    e.key.windowID = SDL_GetWindowID(window_.platform()->window);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    drain();
  }
  // A virtual controller that player 1 uses as its gamepad.
  SDL_JoystickID attach_pad() {
    SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
    d.name = "Route Pad";
    d.vendor_id = 0x1234;
    d.product_id = u16(0x200 + joys_.size());
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    char guid[40];
    SDL_GUIDToString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    const std::string mapping = test_support::full_controller_mapping(index, d.name);
    EXPECT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    joys_.push_back(j);
    release_all(j);
    // The loop's pad poll opens it as a controller; player 1 takes it.
    g_pad_count = launcher_input_poll(g_pads, kLauncherOpenPads, 0);
    launcher_model_set_source(m_.get(), 0, 2, 0, "Route Pad", guid);
    launcher_binds_sync_psx_pad_sources(m_.get(), g_pads, g_pad_count);
    drain();
    return SDL_JoystickInstanceID(j);
  }
  void release_all(SDL_Joystick* j) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(j, b, 0);
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
      SDL_JoystickSetVirtualAxis(j, a, a >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0);
    SDL_GameControllerUpdate();
    drain();
  }
  // Sets a raw axis value and routes the events SDL makes of it.
  void axis(SDL_Joystick* j, int a, int raw) {
    SDL_JoystickSetVirtualAxis(j, a, s16(raw));
    SDL_GameControllerUpdate();
    drain();
  }
  void button(SDL_Joystick* j, int b, int down) {
    SDL_JoystickSetVirtualButton(j, b, u8(down));
    SDL_GameControllerUpdate();
    drain();
  }
  std::string pad_label(int index) const { return m_->pad_label[0][index]; }
  s32 key_slot(int index, int slot) const { return rui_psx_binds_get_slot(launcher_keybinds_file("keybinds.ini"), 0, index, slot); }

  test_support::LauncherWindowEnv env_;
  launcher_test::LauncherFolders folders_{"launcher-ui-routing"};
  std::string config_ = folders_.dir().str("config.ini");
  std::string keybinds_ = folders_.dir().str("keybinds.ini");
  test_support::LauncherWindow window_{640, 480};
  std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
  std::vector<SDL_Joystick*> joys_;
};

TEST_F(LauncherUiRouting, EscapeCancelsEveryKindOfCapture) {
  m_->capture_active = m_->hotkey_capture_active = m_->camera_capture_active = 1;
  key(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(m_->capture_active, 0);
  EXPECT_EQ(m_->hotkey_capture_active, 0);
  EXPECT_EQ(m_->camera_capture_active, 0);
}

TEST_F(LauncherUiRouting, KeysBindAndBackspaceClearsWithoutBindingItself) {
  constexpr int kCross = 6;
  for (int slot : {0, 1}) {
    launcher_model_begin_capture_slot(m_.get(), kCross, slot);
    key(SDL_SCANCODE_Q);
    EXPECT_EQ(m_->capture_active, 0);
    EXPECT_EQ(key_slot(kCross, slot), SDL_SCANCODE_Q) << slot;
    launcher_model_begin_capture_slot(m_.get(), kCross, slot);
    key(SDL_SCANCODE_BACKSPACE, 1);  // a held Backspace's repeat does nothing
    EXPECT_EQ(m_->capture_active, 1);
    EXPECT_EQ(key_slot(kCross, slot), SDL_SCANCODE_Q);
    key(SDL_SCANCODE_BACKSPACE);
    EXPECT_EQ(m_->capture_active, 0);
    EXPECT_EQ(key_slot(kCross, slot), 0) << slot;
  }
}

// A mouse button binds only when pressed over the control being captured
// (the controller view's checks press there); pressed anywhere else it ends
// a capture of any kind, as Escape does, and binds nothing. Its press is
// kept from ImGui until it is released.
TEST_F(LauncherUiRouting, MouseButtonsElsewhereEndEveryCaptureAndBindNothing) {
  constexpr int kCross = 6;
  const s32 keys_before[2] = {key_slot(kCross, 0), key_slot(kCross, 1)};
  const std::string hotkey_before = m_->hotkey_label[2];
  const struct {
    const char* name;
    void (*begin)(LauncherModel*);
    int button;
  } rows[] = {
      {"alternate key slot, right button",
       [](LauncherModel* m) { launcher_model_begin_capture_slot(m, kCross, 1); }, 3},
      {"Map All", [](LauncherModel* m) { launcher_model_begin_map_all(m); }, 1},
      {"a sixth button", [](LauncherModel* m) { launcher_model_begin_capture_slot(m, kCross, 1); }, 6},
      {"pad capture", [](LauncherModel* m) { launcher_model_begin_pad_capture(m, kCross); }, 1},
      {"hotkey", [](LauncherModel* m) { launcher_model_begin_hk_capture(m, 2); }, 1},
      {"guided mapping", [](LauncherModel* m) {
         g_controller_map_step = 0;
         launcher_model_begin_capture_slot(m, kCross, 0);
       }, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    g_mouse_spent = 0;
    r.begin(m_.get());
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = u8(r.button);
    e.button.state = SDL_PRESSED;
    e.button.x = 300;
    e.button.y = 200;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    drain();
    EXPECT_EQ(m_->capture_active, 0);
    EXPECT_EQ(m_->hotkey_capture_active, 0);
    EXPECT_EQ(m_->map_all_active, 0);
    EXPECT_EQ(g_controller_map_step, -1);
    EXPECT_EQ(g_mouse_spent, 1 << r.button);
    EXPECT_EQ(key_slot(kCross, 0), keys_before[0]);
    EXPECT_EQ(key_slot(kCross, 1), keys_before[1]);
    EXPECT_EQ(m_->hotkey_label[2], hotkey_before);
  }
  g_mouse_spent = 0;
}

TEST_F(LauncherUiRouting, HotkeysSkipTheModifierKeys) {
  launcher_model_begin_hk_capture(m_.get(), 2);
  const std::string before = m_->hotkey_label[2];
  for (SDL_Scancode sc : {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RGUI}) {  // 224 and 231
    key(sc);
    EXPECT_EQ(m_->hotkey_capture_active, 1) << sc;
    EXPECT_EQ(std::string(m_->hotkey_label[2]), before);
  }
  key(SDL_SCANCODE_F5, 0, KMOD_LCTRL);  // 62, below the modifiers
  EXPECT_EQ(m_->hotkey_capture_active, 0);
  EXPECT_EQ(std::string(m_->hotkey_label[2]), "Ctrl+F5");
  // The scancode after the modifiers binds too.
  launcher_model_begin_hk_capture(m_.get(), 2);
  key(SDL_SCANCODE_MODE);  // 257
  EXPECT_EQ(m_->hotkey_capture_active, 0);
}

// A key captured on the shortcut page takes its modifiers along, as the
// hotkey list does, and lands in both as the same text.
TEST_F(LauncherUiRouting, ShortcutPageKeysTakeTheirModifiers) {
  static const char* const names[] = {"Rewind", "Save states"};
  static const char* const keymap[] = {"Rewind", "SaveStateMenu"};
  m_->offer_assist_bindings = 1;
  m_->assist_names = names;
  m_->assist_count = 2;
  m_->assist_keymap_keys = keymap;
  constexpr int kSaveStates = 15;  // the hotkey list's row
  struct Row {
    u16 mod;
    const char* label;
  } const rows[] = {{0, "F5"}, {KMOD_LCTRL, "Ctrl+F5"}, {KMOD_RALT | KMOD_LSHIFT, "Alt+Shift+F5"},
                    {KMOD_LGUI | KMOD_CAPS, "F5"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    launcher_model_begin_assist_capture(m_.get(), 1, 0);
    // A modifier pressed first waits for the key it goes with.
    for (SDL_Scancode sc : {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RGUI}) {
      key(sc);
      EXPECT_EQ(m_->capture_active, 1) << sc;
    }
    key(SDL_SCANCODE_F5, 0, r.mod);
    EXPECT_EQ(m_->capture_active, 0);
    char shown[kLauncherLabelMax];
    launcher_shortcut_key_label(m_->settings.assist_keys[1], shown, sizeof shown);
    EXPECT_STREQ(shown, r.label);
    EXPECT_STREQ(m_->hotkey_label[kSaveStates], r.label);
  }
}

TEST_F(LauncherUiRouting, PsxSticksBindOnlyTheAnalogIndexesAndNeverBelowTheThreshold) {
  const SDL_JoystickID id = attach_pad();
  SDL_Joystick* j = joys_.back();
  ASSERT_EQ(u32(m_->pad_instance_id[0]), u32(id)) << "player 1 uses the pad";
  // Index 5: the left stick is ignored, the right trigger binds.
  launcher_model_begin_pad_capture(m_.get(), 5);
  const std::string label5 = pad_label(5);
  axis(j, SDL_CONTROLLER_AXIS_LEFTX, 20000);
  EXPECT_EQ(m_->capture_active, 1);
  EXPECT_EQ(pad_label(5), label5);
  release_all(j);
  axis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  EXPECT_EQ(m_->capture_active, 0);
  EXPECT_NE(pad_label(5), label5);
  release_all(j);
  // Index 16: a stick at 19999 waits, at 20000 and -20000 it binds.
  for (int value : {20000, -20000}) {
    launcher_model_begin_pad_capture(m_.get(), 16);
    axis(j, SDL_CONTROLLER_AXIS_LEFTY, value > 0 ? 19999 : -19999);
    EXPECT_EQ(m_->capture_active, 1) << value;
    const std::string before = pad_label(16);
    axis(j, SDL_CONTROLLER_AXIS_LEFTY, value);
    EXPECT_EQ(m_->capture_active, 0) << value;
    EXPECT_NE(pad_label(16), before) << value;
    release_all(j);
  }
}

TEST_F(LauncherUiRouting, PsxDpadIndexesTakeOnlyTheirOwnButtonAlsoByPolling) {
  attach_pad();
  SDL_Joystick* j = joys_.back();
  for (bool polling : {false, true}) {
    // Index 0 starts on the south face button, so the d-pad's binding shows.
    launcher_binds_set_pad_button(m_.get(), 1, 0, 1, SDL_CONTROLLER_BUTTON_A, 0);
    const std::string unbound = pad_label(0);
    // A d-pad button goes down, seen through its events or by polling alone.
    auto press = [&](int b) {
      if (!polling) return button(j, b, 1);
      SDL_JoystickSetVirtualButton(j, b, 1);
      SDL_JoystickUpdate();
      launcher_ui_poll_dpad_capture(m_.get());
    };
    launcher_model_begin_pad_capture(m_.get(), 0);
    press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(m_->capture_active, 1) << polling;
    // A refused press is said while the capture runs (polling sees Up only).
    if (!polling) EXPECT_STREQ(launcher_ui_capture_refusal(m_.get()), "Up takes the d-pad's up only");
    release_all(j);
    press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(m_->capture_active, 0) << polling;
    EXPECT_NE(pad_label(0), unbound) << polling;
    EXPECT_STREQ(launcher_ui_capture_refusal(m_.get()), "") << polling;
    release_all(j);
  }
  // Another index refuses every d-pad button and takes a face button.
  launcher_model_begin_pad_capture(m_.get(), 6);
  button(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
  EXPECT_EQ(m_->capture_active, 1);
  EXPECT_STREQ(launcher_ui_capture_refusal(m_.get()), "The d-pad is kept for Up, Down, Left and Right");
  launcher_model_begin_pad_capture(m_.get(), 7);
  EXPECT_STREQ(launcher_ui_capture_refusal(m_.get()), "") << "another capture: not its refusal";
  launcher_model_begin_pad_capture(m_.get(), 6);
  release_all(j);
  button(j, SDL_CONTROLLER_BUTTON_A, 1);
  EXPECT_EQ(m_->capture_active, 0);
}

// A key Map All could not write ends the Map All: no further key meets
// another "Not saved", and the key in force stays.
TEST_F(LauncherUiRouting, AKeyMapAllCouldNotWriteEndsIt) {
  m_->settings.source[0] = kLauncherSourceKeyboard;
  const s32 up = key_slot(0, 0);
  launcher_model_begin_map_all(m_.get());
  ASSERT_EQ(m_->map_all_active, 1);
  ASSERT_EQ(m_->capture_from_pad, 0);
  {
    test_support::PermissionBitsEnforced enforced;
    ASSERT_EQ(chmod(folders_.dir().str().c_str(), 0555), 0);
    key(SDL_SCANCODE_Q);
    ASSERT_EQ(chmod(folders_.dir().str().c_str(), 0755), 0);
  }
  EXPECT_TRUE(launcher_model_save_failure_showing(m_.get()));
  EXPECT_EQ(m_->map_all_active, 0);
  EXPECT_EQ(m_->capture_active, 0);
  EXPECT_EQ(key_slot(0, 0), up);
}

TEST_F(LauncherUiRouting, MapAllWaitsForThePadToRestBetweenSteps) {
  attach_pad();
  SDL_Joystick* j = joys_.back();
  // Index 1 starts on the south face button, so the d-pad's binding shows.
  launcher_binds_set_pad_button(m_.get(), 1, 1, 1, SDL_CONTROLLER_BUTTON_A, 0);
  launcher_model_begin_map_all(m_.get());
  ASSERT_EQ(m_->capture_from_pad, 1);
  ASSERT_EQ(m_->capture_index, 0);
  button(j, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  EXPECT_EQ(m_->map_all_step, 1);
  EXPECT_EQ(m_->map_all_wait_release, 1);
  const std::string down_before = pad_label(1);
  // Still holding up: the next button waits for rest and binds nothing.
  button(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
  EXPECT_EQ(m_->map_all_step, 1);
  EXPECT_EQ(m_->map_all_wait_release, 1);
  EXPECT_EQ(pad_label(1), down_before);
  release_all(j);  // the button-up events find the pad at rest
  EXPECT_EQ(m_->map_all_wait_release, 0);
  button(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
  EXPECT_EQ(m_->map_all_step, 2);
  EXPECT_NE(pad_label(1), down_before);
  launcher_model_cancel_capture(m_.get());
}

// Back and Start bind on a tap as every pad button does. Held
// kPadCaptureHoldMs, by the time of their button-up or by the frame loop's
// poll while still down, Back cancels and Start unbinds, neither binding
// itself, and the release that follows does nothing more.
TEST_F(LauncherUiRouting, PadCaptureBackAndStartBindOnATapAndCancelOrUnbindWhenHeld) {
  SDL_JoystickID id = attach_pad();
  SDL_Joystick* j = joys_.back();
  constexpr int kUp = 0, kCross = 6;
  constexpr int kBack = SDL_CONTROLLER_BUTTON_BACK, kStart = SDL_CONTROLLER_BUTTON_START;
  constexpr u32 kHold = kPadCaptureHoldMs;
  // kPadGone: the pad is unplugged while the button is down; SDL sends the
  // button-up then, as a tap's.
  enum How { kReleased, kPolled, kLostRelease, kPadGone };
  enum Outcome { kBinds, kCancels, kUnbinds, kWaits };
  struct Row {
    const char* name;
    int index, button;
    How how;
    u32 held_ms;
    Outcome outcome;
  } const rows[] = {
      {"Back tapped", kCross, kBack, kReleased, 0, kBinds},
      {"Back released just before the hold", kCross, kBack, kReleased, kHold - 1, kBinds},
      {"Back released at the hold", kCross, kBack, kReleased, kHold, kCancels},
      {"Back down just short of the hold", kCross, kBack, kPolled, kHold - 1, kWaits},
      {"Back down for the hold", kCross, kBack, kPolled, kHold, kCancels},
      {"Back's release lost", kCross, kBack, kLostRelease, kHold, kWaits},
      {"Back down as the pad goes", kCross, kBack, kPadGone, kHold, kWaits},
      {"Start down as the pad goes", kCross, kStart, kPadGone, kHold, kWaits},
      {"Start tapped", kCross, kStart, kReleased, 0, kBinds},
      {"Start released just before the hold", kCross, kStart, kReleased, kHold - 1, kBinds},
      {"Start released at the hold", kCross, kStart, kReleased, kHold, kUnbinds},
      {"Start down for the hold", kCross, kStart, kPolled, kHold, kUnbinds},
      // A d-pad index refuses a tapped Start but still takes the holds.
      {"Start tapped on a d-pad index", kUp, kStart, kReleased, 0, kWaits},
      {"Back held on a d-pad index", kUp, kBack, kPolled, kHold, kCancels},
      {"Start held on a d-pad index", kUp, kStart, kReleased, kHold, kUnbinds},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string label_of[3];  // unbound, the held button, the binding before
    launcher_binds_set_pad_button(m_.get(), 1, r.index, 0, 0, 0);
    label_of[0] = pad_label(r.index);
    launcher_binds_set_pad_button(m_.get(), 1, r.index, 1, r.button, 0);
    label_of[1] = pad_label(r.index);
    launcher_binds_set_pad_button(m_.get(), 1, r.index, 1, SDL_CONTROLLER_BUTTON_PADDLE1, 0);
    label_of[2] = pad_label(r.index);
    ASSERT_NE(label_of[0], label_of[2]);
    ASSERT_NE(label_of[1], label_of[2]);
    launcher_model_begin_pad_capture(m_.get(), r.index);

    SDL_JoystickSetVirtualButton(j, r.button, 1);
    SDL_GameControllerUpdate();
    Uint32 pressed = 0;
    int downs = 0;
    for (const SDL_Event& e : drain()) {
      if (e.type != SDL_CONTROLLERBUTTONDOWN) continue;
      pressed = e.cbutton.timestamp;
      ++downs;
    }
    ASSERT_EQ(downs, 1);
    EXPECT_EQ(m_->capture_active, 1) << "the press alone decides nothing";
    EXPECT_EQ(pad_label(r.index), label_of[2]);

    if (r.how == kReleased) {
      SDL_Event up{};
      up.type = SDL_CONTROLLERBUTTONUP;
      up.cbutton.timestamp = pressed + r.held_ms;
      up.cbutton.which = id;
      up.cbutton.button = u8(r.button);
      up.cbutton.state = SDL_RELEASED;
      launcher_ui_route_event(window_.platform(), m_.get(), &up);
    } else if (r.how == kPadGone) {
      ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
      SDL_GameControllerUpdate();
      int ups = 0;
      for (const SDL_Event& e : drain()) ups += e.type == SDL_CONTROLLERBUTTONUP && e.cbutton.button == r.button;
      EXPECT_EQ(ups, 1) << "SDL lets go of the button";
      launcher_ui_poll_pad_capture_hold(m_.get(), pressed + r.held_ms);
    } else {
      if (r.how == kLostRelease) {
        SDL_JoystickSetVirtualButton(j, r.button, 0);
        SDL_GameControllerUpdate();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
      }
      launcher_ui_poll_pad_capture_hold(m_.get(), pressed + r.held_ms);
    }
    EXPECT_EQ(m_->capture_active, r.outcome == kWaits ? 1 : 0);
    const std::string want = r.outcome == kBinds ? label_of[1] : r.outcome == kUnbinds ? label_of[0] : label_of[2];
    EXPECT_EQ(pad_label(r.index), want);

    launcher_model_cancel_capture(m_.get());
    if (r.how == kPadGone) {
      test_support::release_virtual_pads(joys_);
      id = attach_pad();
      j = joys_.back();
      continue;
    }
    release_all(j);
    launcher_ui_poll_pad_capture_hold(m_.get(), pressed + 2 * kHold);
    EXPECT_EQ(pad_label(r.index), want) << "after the release";
  }

  // In Map All a held Start unbinds the step's control and moves on; the
  // next step waits for the pad to rest, so Start's release binds nothing.
  launcher_binds_set_pad_button(m_.get(), 1, kUp, 0, 0, 0);
  const std::string up_unbound = pad_label(kUp);
  launcher_binds_set_pad_button(m_.get(), 1, kUp, 1, SDL_CONTROLLER_BUTTON_PADDLE1, 0);
  ASSERT_NE(pad_label(kUp), up_unbound);
  launcher_model_begin_map_all(m_.get());
  ASSERT_EQ(m_->capture_index, kUp);
  SDL_JoystickSetVirtualButton(j, kStart, 1);
  SDL_GameControllerUpdate();
  drain();
  launcher_ui_poll_pad_capture_hold(m_.get(), SDL_GetTicks() + kHold);
  EXPECT_EQ(m_->map_all_step, 1);
  EXPECT_EQ(pad_label(kUp), up_unbound);
  EXPECT_EQ(m_->map_all_wait_release, 1);
  const std::string next_before = pad_label(m_->capture_index);
  release_all(j);
  EXPECT_EQ(m_->map_all_step, 1);
  EXPECT_EQ(m_->map_all_wait_release, 0);
  EXPECT_EQ(pad_label(m_->capture_index), next_before);
  // Back held then ends it.
  button(j, kBack, 1);
  launcher_ui_poll_pad_capture_hold(m_.get(), SDL_GetTicks() + kHold);
  EXPECT_EQ(m_->capture_active, 0);
  EXPECT_EQ(m_->map_all_active, 0);
  EXPECT_EQ(pad_label(m_->capture_index), next_before);
}

// A hotkey or 3D-camera capture binds keys only, so a pad started there
// leaves it: B ends it with the key kept, as Escape does; Back held cancels
// and Start held unbinds, as in a pad capture; other buttons, and Back or
// Start let go before the hold, do nothing.
TEST_F(LauncherUiRouting, KeyCapturesAreLeftWithThePadAndKeepTheirKey) {
  attach_pad();
  SDL_Joystick* j = joys_.back();
  constexpr int kHotkey = 2, kCamera = 3;
  constexpr u32 kHold = kPadCaptureHoldMs;
  enum Outcome { kWaits, kKept, kUnbound };
  struct Row {
    const char* name;
    bool camera;
    int button;
    int held_ms;  // -1: let go at once, as a tap
    Outcome outcome;
  } const rows[] = {
      {"hotkey: B", false, SDL_CONTROLLER_BUTTON_B, -1, kKept},
      {"hotkey: B held", false, SDL_CONTROLLER_BUTTON_B, int(kHold), kKept},
      {"hotkey: A", false, SDL_CONTROLLER_BUTTON_A, -1, kWaits},
      {"hotkey: the d-pad", false, SDL_CONTROLLER_BUTTON_DPAD_DOWN, -1, kWaits},
      {"hotkey: Back tapped", false, SDL_CONTROLLER_BUTTON_BACK, -1, kWaits},
      {"hotkey: Back just short of the hold", false, SDL_CONTROLLER_BUTTON_BACK, int(kHold) - 1, kWaits},
      {"hotkey: Back held", false, SDL_CONTROLLER_BUTTON_BACK, int(kHold), kKept},
      {"hotkey: Start tapped", false, SDL_CONTROLLER_BUTTON_START, -1, kWaits},
      {"hotkey: Start held", false, SDL_CONTROLLER_BUTTON_START, int(kHold), kUnbound},
      {"camera: B", true, SDL_CONTROLLER_BUTTON_B, -1, kKept},
      {"camera: Y", true, SDL_CONTROLLER_BUTTON_Y, -1, kWaits},
      {"camera: Back held", true, SDL_CONTROLLER_BUTTON_BACK, int(kHold), kKept},
      {"camera: Start just short of the hold", true, SDL_CONTROLLER_BUTTON_START, int(kHold) - 1, kWaits},
      {"camera: Start held", true, SDL_CONTROLLER_BUTTON_START, int(kHold), kUnbound},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto label = [&] { return std::string(r.camera ? m_->camera_label[kCamera] : m_->hotkey_label[kHotkey]); };
    const auto active = [&] { return r.camera ? m_->camera_capture_active : m_->hotkey_capture_active; };
    const auto begin = [&] {
      if (r.camera)
        launcher_model_begin_camera_capture(m_.get(), kCamera);
      else
        launcher_model_begin_hk_capture(m_.get(), kHotkey);
    };
    // The label unbound, then a key bound before the capture. The camera's
    // keys live in a file this PlayStation model does not keep: its rows
    // show only whether the capture ends.
    begin();
    key(SDL_SCANCODE_BACKSPACE);
    const std::string unbound = label();
    begin();
    key(SDL_SCANCODE_F7);
    const std::string bound = label();
    if (!r.camera) ASSERT_NE(bound, unbound);

    begin();
    SDL_JoystickSetVirtualButton(j, r.button, 1);
    SDL_GameControllerUpdate();
    Uint32 pressed = 0;
    for (const SDL_Event& e : drain())
      if (e.type == SDL_CONTROLLERBUTTONDOWN) pressed = e.cbutton.timestamp;
    ASSERT_NE(pressed, 0u);
    if (r.held_ms < 0)
      button(j, r.button, 0);
    else
      launcher_ui_poll_pad_capture_hold(m_.get(), pressed + u32(r.held_ms));
    EXPECT_EQ(active(), r.outcome == kWaits ? 1 : 0);
    EXPECT_EQ(label(), r.outcome == kUnbound ? unbound : bound);
    release_all(j);
    launcher_ui_poll_pad_capture_hold(m_.get(), pressed + 2 * kHold);
    EXPECT_EQ(label(), r.outcome == kUnbound ? unbound : bound) << "after the release";
    launcher_model_cancel_hk_capture(m_.get());
    launcher_model_cancel_camera_capture(m_.get());
  }
}

TEST_F(LauncherUiRouting, AssistPadCapturesTakeChordsAxesAndSingleButtonsButNotALoneSelect) {
  m_->offer_assist_bindings = 1;
  m_->assist_count = 2;
  m_->assist_pad_action = -1;
  attach_pad();
  SDL_Joystick* j = joys_.back();
  launcher_model_begin_assist_capture(m_.get(), 0, 1);
  button(j, SDL_CONTROLLER_BUTTON_BACK, 1);  // "select" alone
  EXPECT_EQ(m_->capture_active, 1);
  button(j, SDL_CONTROLLER_BUTTON_START, 1);  // held with select: a chord
  EXPECT_EQ(m_->capture_active, 0);
  EXPECT_EQ(m_->settings.assist_pads[0], 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_START));
  release_all(j);
  launcher_model_begin_assist_capture(m_.get(), 1, 1);
  button(j, SDL_CONTROLLER_BUTTON_Y, 1);
  EXPECT_EQ(m_->capture_active, 0);
  EXPECT_EQ(m_->settings.assist_pads[1], SDL_CONTROLLER_BUTTON_Y + 1);
  release_all(j);
  launcher_model_begin_assist_capture(m_.get(), 1, 1);
  axis(j, SDL_CONTROLLER_AXIS_RIGHTX, -20000);
  EXPECT_EQ(m_->settings.assist_pads[1], 100 + 2 * SDL_CONTROLLER_AXIS_RIGHTX);
  // Backspace clears it.
  launcher_model_begin_assist_capture(m_.get(), 1, 1);
  key(SDL_SCANCODE_BACKSPACE);
  EXPECT_EQ(m_->settings.assist_pads[1], 0);
  EXPECT_EQ(m_->capture_active, 0);
}

TEST_F(LauncherUiRouting, OutsideACaptureEventsGoToImGuiAndPadsAreSeen) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui_ImplSDL2_InitForOpenGL(window_.platform()->window, window_.platform()->gl_context);
  struct Row {
    Uint32 type;
    Uint8 window_event;
  };
  for (const Row r : {Row{SDL_QUIT, 0}, Row{SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE}}) {
    window_.platform()->close_requested = 0;
    SDL_Event e{};
    e.type = r.type;
    e.window.event = r.window_event;
    e.window.windowID = SDL_GetWindowID(window_.platform()->window);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    drain();
    EXPECT_EQ(window_.platform()->close_requested, 1) << r.type;
  }
  // Keys reach ImGui.
  key(SDL_SCANCODE_A);
  EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_A]);
  // The Return that starts a capture is let go for ImGui during it, so the
  // next Return after the capture is a press again; the capture binds on
  // presses only.
  key(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_RETURN]);
  launcher_model_begin_capture_slot(m_.get(), 6, 0);
  {
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    up.key.keysym.scancode = SDL_SCANCODE_RETURN;
    up.key.keysym.sym = SDLK_RETURN;
    up.key.windowID = SDL_GetWindowID(window_.platform()->window);
    ASSERT_EQ(SDL_PushEvent(&up), 1);
    drain();
  }
  EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_RETURN]);
  EXPECT_EQ(m_->capture_active, 1) << "a release binds nothing";
  launcher_model_cancel_capture(m_.get());
  // A pad button outside a capture marks the gamepad seen; during one not.
  attach_pad();
  SDL_Joystick* j = joys_.back();
  m_->hotkey_capture_active = 1;
  button(j, SDL_CONTROLLER_BUTTON_A, 1);
  EXPECT_EQ(g_gamepad_seen, 0);
  release_all(j);
  m_->hotkey_capture_active = 0;
  button(j, SDL_CONTROLLER_BUTTON_A, 1);
  EXPECT_EQ(g_gamepad_seen, 1);
  release_all(j);
  EXPECT_TRUE(launcher_ui_pad_nav_on(m_.get()));

  // The press that ends a pad capture, and any pad press while it is held,
  // neither navigates nor goes back nor opens the footer, until every pad
  // is at rest: each way a capture ends with the pad still down.
  constexpr int kCircle = 5;
  const struct {
    const char* name;
    int held;
    bool by_hold_poll;
  } ends[] = {
      {"bound by the press", SDL_CONTROLLER_BUTTON_X, false},
      {"d-pad taken by the poll", SDL_CONTROLLER_BUTTON_DPAD_UP, false},
      {"Back held to cancel", SDL_CONTROLLER_BUTTON_BACK, true},
  };
  for (const auto& r : ends) {
    SCOPED_TRACE(r.name);
    const bool dpad = r.held == SDL_CONTROLLER_BUTTON_DPAD_UP;
    launcher_model_begin_pad_capture(m_.get(), dpad ? 0 : kCircle);
    EXPECT_FALSE(launcher_ui_pad_nav_on(m_.get()));
    if (dpad) {
      SDL_JoystickSetVirtualButton(j, r.held, 1);
      SDL_JoystickUpdate();
      launcher_ui_poll_dpad_capture(m_.get());
      SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    } else {
      button(j, r.held, 1);
      if (r.by_hold_poll) launcher_ui_poll_pad_capture_hold(m_.get(), SDL_GetTicks() + kPadCaptureHoldMs);
    }
    ASSERT_EQ(m_->capture_active, 0);
    EXPECT_FALSE(launcher_ui_pad_nav_on(m_.get()));
    g_pad_back_press = g_pad_footer_press = 0;
    button(j, SDL_CONTROLLER_BUTTON_B, 1);
    button(j, SDL_CONTROLLER_BUTTON_START, 1);
    EXPECT_EQ(g_pad_back_press, 0);
    EXPECT_EQ(g_pad_footer_press, 0);
    EXPECT_FALSE(launcher_ui_pad_nav_on(m_.get()));
    release_all(j);
    EXPECT_TRUE(launcher_ui_pad_nav_on(m_.get()));
    button(j, SDL_CONTROLLER_BUTTON_B, 1);
    EXPECT_EQ(g_pad_back_press, 1);
    release_all(j);
    g_pad_back_press = 0;
  }
  // A keyboard capture with the pads at rest leaves them free at once.
  launcher_model_begin_capture_slot(m_.get(), kCircle, 0);
  EXPECT_FALSE(launcher_ui_pad_nav_on(m_.get()));
  key(SDL_SCANCODE_Q);
  EXPECT_EQ(m_->capture_active, 0);
  EXPECT_TRUE(launcher_ui_pad_nav_on(m_.get()));
}

// A pick goes where the press that started it came from: the mouse's to the
// desktop dialog, which the window goes on drawing beside and looks at once
// a frame; a key's or the pad's to the built-in browser, the desktop dialog
// never called. A refusal is told in the window's notice box, not a desktop
// box; a new pick ends a dialog still open.
TEST_F(LauncherUiRouting, APickGoesWhereItsPressCameFrom) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui_ImplSDL2_InitForOpenGL(window_.platform()->window, window_.platform()->gl_context);
  launcher_test::ZenityStandIn zenity;
  attach_pad();
  SDL_Joystick* j = joys_.back();
  std::vector<std::string> answers;
  auto pick = [&] {
    ui_pick_file(m_.get(), "Pick disc", {"*.cue"}, "Discs",
                 [&](const char* path) { answers.push_back(path ? path : "(none)"); });
  };
  auto mouse = [&] {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.windowID = SDL_GetWindowID(window_.platform()->window);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    drain();
  };
  // Looks once a frame until the dialog has answered.
  auto frames_until_answered = [&] { launcher_test::desktop_pick_answered(m_.get()); };
  const struct {
    const char* name;
    std::function<void()> press;
    bool desktop;
  } rows[] = {
      {"Enter", [&] { key(SDL_SCANCODE_RETURN); }, false},
      {"pad A", [&] { button(j, SDL_CONTROLLER_BUTTON_A, 1), release_all(j); }, false},
      {"mouse", mouse, true},
      {"mouse, then Space", [&] { mouse(), key(SDL_SCANCODE_SPACE); }, false},
      {"pad, then the mouse", [&] { button(j, SDL_CONTROLLER_BUTTON_A, 1), release_all(j), mouse(); }, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    answers.clear();
    g_picker = BuiltinPickerState{};
    zenity.answer("/games/GAME.CUE");
    zenity.hold();
    r.press();
    pick();
    EXPECT_EQ(ui_desktop_pick_open(), r.desktop);
    EXPECT_EQ(g_picker.open, r.desktop ? 0 : 1);
    if (r.desktop) {
      // Open on the desktop: the frames go on, nothing answered yet.
      for (int i = 0; i < 5; ++i) ui_poll_desktop_pick(m_.get());
      EXPECT_TRUE(ui_desktop_pick_open());
      EXPECT_TRUE(answers.empty());
      zenity.let_go();
      frames_until_answered();
      EXPECT_EQ(answers, std::vector<std::string>{"/games/GAME.CUE"});
      EXPECT_EQ(zenity.calls().size(), 1u);
    } else {
      EXPECT_TRUE(zenity.calls().empty()) << "the desktop dialog was called";
    }
    zenity.let_go();
  }
  g_picker = BuiltinPickerState{};

  // A file outside the filter: nothing taken, and the window's box says why.
  answers.clear();
  zenity.answer("/games/GAME.BIN");
  mouse();
  pick();
  frames_until_answered();
  EXPECT_EQ(answers, std::vector<std::string>{"(none)"});
  launcher_model_collect_file_notes(m_.get());
  EXPECT_STREQ(launcher_file_notice_title(m_.get()), "Pick disc");
  EXPECT_NE(std::string(m_->file_notice).find("(for PlayStation discs, select the .cue sheet)"), std::string::npos);
  EXPECT_EQ(zenity.calls().size(), 1u) << "no desktop warning box";
  launcher_model_dismiss_file_notice(m_.get());

  // A pad press and a pick while the desktop dialog is open: it is ended,
  // its pick answered as a cancel, and the browser opens.
  answers.clear();
  zenity.hold();
  // The pads are not read in the background, as SDL has it on a desktop
  // (the fixture reads them so for its unfocused window).
  const char* background = SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS;
  SDL_SetHint(background, "0");
  mouse();
  pick();
  ASSERT_TRUE(ui_desktop_pick_open());
  // The dialog has the focus: the pads are read all the same.
  EXPECT_TRUE(SDL_GetHintBoolean(background, SDL_FALSE));
  button(j, SDL_CONTROLLER_BUTTON_A, 1);
  release_all(j);
  pick();
  EXPECT_FALSE(ui_desktop_pick_open());
  EXPECT_FALSE(SDL_GetHintBoolean(background, SDL_TRUE)) << "left as it was";
  SDL_SetHint(background, "1");
  EXPECT_EQ(answers, std::vector<std::string>{"(none)"});
  EXPECT_EQ(g_picker.open, 1);
  // A window closing with the dialog open ends it too, answering nobody.
  g_picker = BuiltinPickerState{};
  mouse();
  pick();
  ASSERT_TRUE(ui_desktop_pick_open());
  ui_end_desktop_pick();
  EXPECT_FALSE(ui_desktop_pick_open());
  EXPECT_EQ(answers.size(), 1u);
  zenity.let_go();
}

TEST_F(LauncherUiRouting, TheWindowScaleDividesMousePositions) {
  for (float scale : {2.0f, 1.0f}) {
    window_.platform()->window_scale = scale;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 300;
    e.motion.y = 101;
    e.motion.xrel = -40;
    e.motion.yrel = 8;
    m_->hotkey_capture_active = 1;  // kept from ImGui, which has no context here
    launcher_ui_route_event(window_.platform(), m_.get(), &e);
    EXPECT_EQ(e.motion.x, int(300 / scale));
    EXPECT_EQ(e.motion.y, int(101 / scale));
    EXPECT_EQ(e.motion.xrel, int(-40 / scale));
    EXPECT_EQ(e.motion.yrel, int(8 / scale));
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONUP;
    b.button.x = 90;
    b.button.y = 7;
    launcher_ui_route_event(window_.platform(), m_.get(), &b);
    EXPECT_EQ(b.button.x, int(90 / scale));
    EXPECT_EQ(b.button.y, int(7 / scale));
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.mouseX = 64;
    w.wheel.mouseY = 33;
    launcher_ui_route_event(window_.platform(), m_.get(), &w);
    EXPECT_EQ(w.wheel.mouseX, int(64 / scale));
    EXPECT_EQ(w.wheel.mouseY, int(33 / scale));
  }
}

TEST(LauncherUiLabels, PadButtonsUseTheLaunchersWords) {
  struct Row {
    int button;
    const char* want;
  };
  const Row rows[] = {{SDL_CONTROLLER_BUTTON_A, "a"},           {SDL_CONTROLLER_BUTTON_BACK, "select"},
                      {SDL_CONTROLLER_BUTTON_LEFTSTICK, "l3"},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, "r3"},
                      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "l1"}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "r1"},
                      {SDL_CONTROLLER_BUTTON_DPAD_UP, "dpup"},  {SDL_CONTROLLER_BUTTON_TOUCHPAD, "touchpad"},
                      {SDL_CONTROLLER_BUTTON_MAX, "button"},    {-1, "button"}};
  for (const Row& r : rows) EXPECT_STREQ(settings_pad_button_label(r.button), r.want) << r.button;
}

}  // namespace
