/*
 * Keeps SDL controllers open from frame to frame in a static table of eight slots, keyed by
 * joystick instance id. Each poll rebuilds the caller's list from SDL's devices, opens listed pads
 * that have no slot yet, then closes slots whose pads were not listed. The queries read that same
 * table, so they know only pads an earlier poll opened. Nothing here pumps SDL events, so button
 * and axis states are as fresh as the last pump elsewhere.
 */
#include "launcher/launcher_gamepads.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/launcher_text.h"

namespace TrelvanV4 {

namespace {

struct OpenPad {
  SDL_JoystickID instance_id;
  SDL_GameController* handle;  // null: slot free
  // 1 only once SDL has accepted switching the sensor on, so it is switched off only where it was
  // switched on here.
  s32 gyro_enabled;
};

OpenPad s_open[kLauncherOpenPads];

// A pad counts as moved once a stick or trigger passes this much of its range.
constexpr int kRestLimit = 7999;

// SDL counts instance ids from 0, the same id a cleared slot carries, so the handle check keeps
// free slots from matching the first pad.
OpenPad* slot_of(SDL_JoystickID id) {
  for (OpenPad& s : s_open)
    if (s.handle && s.instance_id == id) return &s;
  return nullptr;
}

void close_slot(OpenPad* s) {
  // The sensor call needs the handle still open, so it comes before the close.
  if (s->gyro_enabled) SDL_GameControllerSetSensorEnabled(s->handle, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(s->handle);
  *s = OpenPad{0, nullptr, 0};
}

void open_into_slot(int device_index, SDL_JoystickID id) {
  OpenPad* free_slot = nullptr;
  for (OpenPad& s : s_open)
    if (!s.handle) {
      free_slot = &s;
      break;
    }
  // With eight slots held and one pad swapped for another, the new pad finds no room in this poll
  // and gets its slot in the next, since vanished pads are closed last.
  if (!free_slot) return;
  SDL_GameController* h = SDL_GameControllerOpen(device_index);
  // The slot stays free after a failed open, so the next poll tries again.
  if (!h) return;
  free_slot->handle = h;
  free_slot->instance_id = id;
  free_slot->gyro_enabled = 0;
  const char* name = SDL_GameControllerName(h);
  char guid[40] = {};
  SDL_GUIDToString(SDL_JoystickGetDeviceGUID(device_index), guid, sizeof guid);
  char* mapping = SDL_GameControllerMapping(h);
  std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", unsigned(id),
               name && *name ? name : "Gamepad", guid[0] ? guid : "unknown", mapping ? mapping : "");
  if (mapping) SDL_free(mapping);
}

void update_gyro(OpenPad* s, LauncherGamepadInfo* rec, bool wanted) {
  if (wanted) {
    // A pad that refuses the sensor is asked again at each poll; its record keeps the gyro_valid 0
    // set by the poll's memset.
    if (!s->gyro_enabled && SDL_GameControllerHasSensor(s->handle, SDL_SENSOR_GYRO) &&
        SDL_GameControllerSetSensorEnabled(s->handle, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
      s->gyro_enabled = 1;
    float v[3] = {};
    if (s->gyro_enabled && SDL_GameControllerGetSensorData(s->handle, SDL_SENSOR_GYRO, v, 3) == 0) {
      rec->gyro_valid = 1;
      rec->gyro_rate = v[2];
    }
  } else if (s->gyro_enabled) {
    SDL_GameControllerSetSensorEnabled(s->handle, SDL_SENSOR_GYRO, SDL_FALSE);
    s->gyro_enabled = 0;
  }
}

}  // namespace

int launcher_input_poll(LauncherGamepadInfo* out, int capacity, int gyro_wanted) {
  if (!out || capacity < 1) return 0;
  const int n = std::min(capacity, kLauncherOpenPads);
  std::memset(out, 0, sizeof(LauncherGamepadInfo) * size_t(n));

  // SDL2 lists joysticks by device index; the gamepads are those it maps.
  std::vector<int> pads;
  const int joysticks = SDL_NumJoysticks();
  for (int i = 0; i < joysticks; ++i)
    if (SDL_IsGameController(i)) pads.push_back(i);

  int filled = 0;
  for (int device : pads) {
    // Pads past the capacity are not listed, so the loop at the end closes them if they were open.
    if (filled >= n) break;
    LauncherGamepadInfo* rec = &out[filled];
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
    rec->instance_id = u32(id);
    const char* name = SDL_GameControllerNameForIndex(device);
    copy_str(rec->name, sizeof rec->name, name && *name ? name : "Gamepad");
    SDL_GUIDToString(SDL_JoystickGetDeviceGUID(device), rec->guid, sizeof rec->guid);
    // Counted before the open, so a pad that cannot be opened is still listed.
    ++filled;

    if (!slot_of(id)) open_into_slot(device, id);
    if (OpenPad* s = slot_of(id)) update_gyro(s, rec, gyro_wanted != 0);
  }

  for (OpenPad& s : s_open) {
    if (!s.handle) continue;
    bool listed = false;
    for (int i = 0; i < filled && !listed; ++i) listed = out[i].instance_id == u32(s.instance_id);
    if (!listed) close_slot(&s);
  }
  return filled;
}

int launcher_input_gamepad_at_rest(u32 instance_id) {
  const OpenPad* s = slot_of(SDL_JoystickID(instance_id));
  if (!s) return 1;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    if (SDL_GameControllerGetButton(s->handle, SDL_GameControllerButton(b))) return 0;
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
    // Sticks run from -32768 to 32767 and triggers from 0 to 32767; 7999 is still rest, 8000 is
    // not.
    const int v = SDL_GameControllerGetAxis(s->handle, SDL_GameControllerAxis(a));
    if (v < -kRestLimit || v > kRestLimit) return 0;
  }
  return 1;
}

int launcher_input_gamepad_has_serial(u32 instance_id) {
  const OpenPad* s = slot_of(SDL_JoystickID(instance_id));
  const char* serial = s ? SDL_GameControllerGetSerial(s->handle) : nullptr;
  return serial && *serial ? 1 : 0;
}

u32 launcher_input_gamepad_button_mask(u32 instance_id) {
  const OpenPad* s = slot_of(SDL_JoystickID(instance_id));
  if (!s) return 0;
  u32 mask = 0;
  // Buttons 0 and 6 held give 1 + 64 = 65.
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    if (SDL_GameControllerGetButton(s->handle, SDL_GameControllerButton(b))) mask |= 1u << b;
  return mask;
}

void launcher_input_shutdown() {
  for (OpenPad& s : s_open)
    if (s.handle) close_slot(&s);
}

}  // namespace TrelvanV4
