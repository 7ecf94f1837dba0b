#pragma once

#include <SDL.h>

#include <vector>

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

// Closes the joysticks a test opened and detaches every virtual one, so the
// next test starts without pads.
inline void release_virtual_pads(std::vector<SDL_Joystick*>& opened) {
  for (SDL_Joystick* j : opened)
    if (j) SDL_JoystickClose(j);
  opened.clear();
  for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
    if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
}

}  // namespace test_support
