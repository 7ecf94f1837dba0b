#pragma once

#include <SDL.h>

#include <string>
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

// A mapping for the virtual pad at `device_index` that maps all of SDL2's
// buttons and axes in SDL's order: SDL2's own mapping of a virtual pad stops
// before the touchpad (button 20).
inline std::string full_controller_mapping(int device_index, const char* name) {
  char guid[40];
  SDL_GUIDToString(SDL_JoystickGetDeviceGUID(device_index), guid, sizeof guid);
  std::string mapping = std::string(guid) + "," + name;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    mapping += std::string(",") + SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b)) + ":b" +
               std::to_string(b);
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
    mapping += std::string(",") + SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(a)) + ":a" +
               std::to_string(a);
  return mapping + ",";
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
