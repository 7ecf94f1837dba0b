#include "frontend/input/input_hooks.h"

#include <SDL.h>

#include <cstring>

#include "devices/sio.h"

PlayerInput g_players[2] = {{2, "", 1, 0, nullptr, -1, 0, 0, 0, 0}, {2, "", 1, 0, nullptr, -1, 0, 0, 0, 0}};

namespace {

struct Binding {
  s32 key;
  s32 scancode;
  u32 mods;
};
struct DefaultAction {
  Binding b[2];
  int count;
};
constexpr u32 kCtrl = 0x00C0, kAlt = 0x0300, kShift = 0x0003;
constexpr DefaultAction kDefaults[10] = {
    {{{13, 40, kAlt}, {102, 9, kCtrl}}, 2},  // Fullscreen
    {{{9, 43, 0}}, 1},                       // Turbo
    {{{0x40000057, 87, 0}}, 1},              // VolumeUp
    {{{0x40000056, 86, 0}}, 1},              // VolumeDown
    {{{102, 9, 0}}, 1},                      // DisplayPerf
    {{{0x40000041, 65, 0}}, 1},              // Rewind
    {{{0x40000040, 64, 0}}, 1},              // SaveStateMenu
    {{{0x4000003F, 63, 0}}, 1},              // Scanlines
    {{{0x40000042, 66, 0}}, 1},              // TurboToggle
    {{{109, 16, kCtrl}}, 1},                 // CaptureMark
};

u32 groups(u32 mods) {
  return ((mods & kCtrl) ? kCtrl : 0) | ((mods & kAlt) ? kAlt : 0) | ((mods & kShift) ? kShift : 0);
}

constexpr int kBackButton = 4;
constexpr s16 kAxisThreshold = 16000;

}  // namespace

int host_keymap_match_event(u32 action, s32 key, int scancode, u32 mods) {
  if (action > 9) return 0;
  const DefaultAction& a = kDefaults[action];
  for (int i = 0; i < a.count; ++i) {
    const Binding& b = a.b[i];
    if ((b.key == key || (scancode > 0 && b.scancode == scancode)) && groups(b.mods) == groups(mods)) return 1;
  }
  return 0;
}

int host_keymap_down(u32 action, const u8* keyboard, u32 mods) {
  if (!keyboard || action > 9) return 0;
  const DefaultAction& a = kDefaults[action];
  for (int i = 0; i < a.count; ++i) {
    const Binding& b = a.b[i];
    if (b.scancode >= 1 && b.scancode <= 511 && keyboard[b.scancode] && (groups(mods) & groups(b.mods)) == groups(b.mods))
      return 1;
  }
  return 0;
}

int hotkey_pad_binding_down(int code) {
  SDL_GameController* pad = g_players[0].gamepad;
  if (code == 0 || !pad) return 0;
  auto held = [&](int b) { return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b)) != 0; };
  if (code < 1000) {
    if (!held(kBackButton)) return 0;
    if (code >= 1 && code <= 26) return held(code - 1) ? 1 : 0;
    if (code >= 100 && code <= 111) {
      const s16 v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>((code - 100) / 2));
      return (code & 1) ? (v > kAxisThreshold) : (v < -kAxisThreshold);
    }
    return 0;
  }
  if (code == 1000) return 0;
  const u32 mask = static_cast<u32>(code - 1000);
  for (int b = 0; b < 26; ++b)
    if ((mask >> b) & 1 && !held(b)) return 0;
  return 1;
}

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

u16 psx_keybinds_pad_word(const u8*) { return 0xFFFF; }
void psx_keybinds_host_keys(const u8*) {}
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
