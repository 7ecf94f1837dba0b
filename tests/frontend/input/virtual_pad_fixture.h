// Player 1 on an SDL2 virtual game controller (dummy video driver), player 2
// without a device, default pad maps from a fresh input.ini in a temporary
// folder, and no mod source, policy or override left from another test.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <utility>

#include "devices/sio.h"
#include "frontend/input/controller_sources.h"
#include "frontend/input/pad_config.h"
#include "host/controller_policy.h"
#include "host/startup_settings.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"

namespace test_support {

class VirtualPadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The test window never has focus; SDL would drop the pad's input.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    testing::internal::CaptureStdout();
    load_input_config(dir_.str("skarvel").c_str());
    testing::internal::GetCapturedStdout();
    sio_init();
    host_startup_settings_reset();
    host_controller_choices_reset();
    mod_controller_source_reset();
    // A source removed by an earlier test still owes its port a release.
    mod_controller_source_begin_frame();
    DURAroControllerState s;
    for (int slot = 0; slot < 2; ++slot) mod_controller_source_sample(slot, &s, nullptr);
    mod_controller_source_begin_frame();
    g_pad_deadzone = 3277;
    g_pad_anti_deadzone = 0;
    saved_[0] = g_players[0];
    saved_[1] = g_players[1];
    SDL_VirtualJoystickDesc d = virtual_controller_desc();
    index_ = SDL_JoystickAttachVirtualEx(&d);
    ASSERT_GE(index_, 0) << SDL_GetError();
    joy_ = SDL_JoystickOpen(index_);
    g_players[0] = {2, "", 1, 0, nullptr, -1, 0, 0, 0, 0};
    g_players[1] = {0, "", 1, 0, nullptr, -1, 0, 0, 0, 0};
    testing::internal::CaptureStdout();
    refresh_player_devices_netplay(false);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    set({});
  }
  void TearDown() override {
    mod_controller_source_reset();
    g_players[0].kind = g_players[1].kind = 0;
    refresh_player_devices_netplay(true);
    g_players[0] = saved_[0];
    g_players[1] = saved_[1];
    host_controller_choices_reset();
    if (joy_) SDL_JoystickClose(joy_);
    SDL_JoystickDetachVirtual(index_);
    SDL_Quit();
  }
  // Holds exactly these buttons and axes (others at rest, triggers released).
  void set(std::initializer_list<int> buttons, std::initializer_list<std::pair<int, s16>> axes = {}) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joy_, b, 0);
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
      SDL_JoystickSetVirtualAxis(joy_, a, a >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0);
    for (int b : buttons) SDL_JoystickSetVirtualButton(joy_, b, 1);
    for (auto [a, v] : axes) SDL_JoystickSetVirtualAxis(joy_, a, v);
    SDL_GameControllerUpdate();
  }
  TempDir dir_{"skarvel-pad"};
  PlayerInput saved_[2];
  int index_ = -1;
  SDL_Joystick* joy_ = nullptr;
};

}  // namespace test_support
