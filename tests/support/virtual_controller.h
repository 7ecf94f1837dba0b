#pragma once

#include <SDL.h>

namespace test_support {

// A virtual joystick SDL types as a game controller, with every standard
// button and axis; tests add ids, a name or callbacks before attaching it.
inline SDL_VirtualJoystickDesc virtual_controller_desc() {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  return d;
}

}  // namespace test_support
