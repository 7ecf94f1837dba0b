#include "frontend/input/input_hooks.h"

#include <SDL.h>

#include <cstring>

#include "devices/sio.h"

PlayerInput g_players[2] = {{2, "", 1, 0, nullptr, -1, 0, 0, 0, 0}, {2, "", 1, 0, nullptr, -1, 0, 0, 0, 0}};

void refresh_player_devices(void) {
  for (PlayerInput& p : g_players) {
    if (p.kind != 2 || p.gamepad) continue;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i)) continue;
      const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
      if (id == g_players[0].joystick_id || id == g_players[1].joystick_id) continue;
      SDL_GameController* pad = SDL_GameControllerOpen(i);
      if (!pad) continue;
      p.gamepad = pad;
      p.joystick_id = id;
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), p.guid, sizeof p.guid);
      break;
    }
  }
}

u64 sample_pad_into_sio(void) { return 0; }
void psx_local_mouse_begin(void*, int) {}
int psx_local_mouse_event(const void*) { return 0; }
void psx_local_mouse_reset(void) {}
int psx_local_mouse_installed(void) { return 0; }
int pad_ext_live(const PsxLiveInput* live) {
  return live && !live->headless && !live->savestate_menu_open && !live->rewind_open && !live->input_guard ? 1 : 0;
}
void mod_controller_source_begin_frame(void) {}
void apply_input_override_to_sio(u16 word) { sio_set_pad_state_slot(0, word); }
