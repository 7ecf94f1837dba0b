/*
 * Keeps the launcher's capture state in the LauncherModel: which binding waits for a key or a pad
 * press, and where the value goes. A begin call sets the flags and the index, and a set call turns
 * them into one settings entry through captured_target and writes it. Writing leaves the capture
 * active, so a cancel or the map-all advance has to follow. Map-all walks the PSX buttons over the
 * same state, while hotkey and camera captures have flags and indexes of their own. Binding resets
 * and display names are here too.
 */
#include "launcher/launcher_capture.h"

#include <algorithm>
#include <cstring>

namespace TrelvanV4 {

// launcher_hotkeys.h; its hotkey name table would clash with this file's.
[[nodiscard]] bool launcher_hotkeys_take_assist_key(LauncherModel* m, int assist);

// Turns a map-all step into a button index: step 3 asks for button 3, step 4 for button 16 and
// step 8 for button 6. Each index from 0 to 23 stands here once, so a full walk visits every
// button.
const s32 kPsxGamepadBindOrder[kPsxPadButtonCount] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                      20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

namespace {

constexpr int kButtonsWithoutProfile = 12;
constexpr int kLastMapAllStep = kPsxPadButtonCount - 1;

const char* const kHotkeyNames[kLauncherHotkeyNames] = {
    "Fullscreen",      "Reset",         "Pause",           "Pause (dimmed)",   "Fast-forward", "Window bigger",
    "Window smaller",  "Volume up",     "Volume down",     "FPS readout",      "Toggle renderer",
    "Solar level up",  "Solar level down", "Resume live solar", "Rewind",      "Save states menu",
    "Open launcher",   "Fast-forward toggle"};

int profile_buttons(const LauncherModel* m) {
  return m->profile ? std::clamp(m->profile->pad_button_count, 0, kLauncherPadButtons) : kButtonsWithoutProfile;
}

int selected_player(const LauncherModel* m) { return std::clamp(m->selected_player, 0, kLauncherPlayers - 1); }

// Player 1 has its own pad mode; every later player shares player 2's.
int capture_buttons(const LauncherModel* m, int player) {
  if (!m->profile) return kButtonsWithoutProfile;
  const s32 mode = m->settings.pad_mode[player == 0 ? 0 : 1];
  // The profile's count holds unless the pad mode table lists the player's current mode, whose own
  // count then replaces it.
  int count = m->profile->pad_button_count;
  for (int i = 0; m->profile->pad_modes && i < m->profile->pad_mode_count; ++i)
    if (m->profile->pad_modes[i].value == mode) {
      count = m->profile->pad_modes[i].button_count;
      break;
    }
  return std::clamp(count, 0, kLauncherPadButtons);
}

// Clears the assist, hotkey and camera flags along with setting its own, since captured_target
// would read a leftover assist flag as an assist index.
void start_capture(LauncherModel* m, int button, int slot, u8 from_pad) {
  m->capture_active = 1;
  m->capture_index = button;
  m->capture_slot = slot;
  m->capture_mouse_ok = 1;
  m->camera_capture_active = 0;
  m->capture_from_pad = from_pad;
  m->assist_capture = 0;
  m->hotkey_capture_active = 0;
  m->capture_hold_button = 0;
}

// A gamepad source with no guid does not count, so map-all then asks for keys.
bool pad_player(const LauncherModel* m) {
  const int p = selected_player(m);
  return m->settings.source[p] == kLauncherSourceGamepad && m->settings.guid[p][0] != '\0';
}

void end_map_all(LauncherModel* m) {
  m->map_all_active = m->map_all_wait_release = m->capture_active = m->capture_from_pad = 0;
  m->map_all_step = 0;
}

// The binding a captured value fills, or null when none may take it.
s32* captured_target(LauncherModel* m, bool pad) {
  // The device must match the one asked for: a key that arrives during a pad capture gets null and
  // changes nothing. The flag is compared with 1, so whoever sets it must store exactly 0 or 1.
  if (!m->capture_active || m->capture_from_pad != (pad ? 1 : 0)) return nullptr;
  const int i = m->capture_index;
  if (m->assist_capture) {
    if (i < 0 || i >= m->assist_count) return nullptr;
    return pad ? &m->settings.assist_pads[i] : &m->settings.assist_keys[i];
  }
  const int p = selected_player(m);
  if (i < 0 || i >= capture_buttons(m, p)) return nullptr;
  return pad ? &m->settings.pad_binds[p][i] : &m->settings.key_binds[p][i];
}

const char* name_in(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "?";
}

}  // namespace

void launcher_model_begin_capture(LauncherModel* m, int button) { launcher_model_begin_capture_slot(m, button, 0); }

void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
  if (!m || button < 0 || button >= profile_buttons(m)) return;
  start_capture(m, button, slot == 1 ? 1 : 0, 0);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
  if (!m) return;
  // A button out of range starts nothing new, but a capture already running is switched to the pad
  // and keeps its index.
  if (button >= 0 && button < profile_buttons(m))
    start_capture(m, button, 0, 1);
  else if (m->capture_active)
    m->capture_from_pad = 1;
}

void launcher_model_begin_map_all(LauncherModel* m) {
  // The profile is compared by address, as the bind order table fits the PSX pad alone.
  if (!m || m->profile != &kSystemProfilePsx) return;
  m->map_all_active = 1;
  m->map_all_wait_release = 0;
  m->map_all_step = 0;
  const bool pad = pad_player(m);
  if (m->profile->pad_button_count <= 0) {
    if (pad && m->capture_active) m->capture_from_pad = 1;
    return;
  }
  start_capture(m, kPsxGamepadBindOrder[0], 0, pad ? 1 : 0);
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->map_all_active) return;
  const s32 old_step = m->map_all_step++;
  // Tests the step just finished, before the table is read: after step 22 the walk goes on to step
  // 23, button 13, and after step 23 it ends. An old step of -1 is let through because it leads to
  // step 0.
  if (old_step >= kLastMapAllStep || old_step < -1) {
    end_map_all(m);
    return;
  }
  const int button = kPsxGamepadBindOrder[m->map_all_step];
  const bool in_range = button < profile_buttons(m);
  if (pad_player(m)) {
    m->map_all_wait_release = 1;
    if (in_range)
      start_capture(m, button, 0, 1);
    else if (m->capture_active)
      m->capture_from_pad = 1;
  } else {
    m->map_all_wait_release = 0;
    if (in_range) start_capture(m, button, 0, 0);
  }
}

void launcher_model_begin_assist_capture(LauncherModel* m, int assist, u8 from_pad) {
  if (!m || !m->offer_assist_bindings || assist < 0 || assist >= m->assist_count) return;
  m->capture_active = 1;
  m->assist_capture = 1;
  m->hotkey_capture_active = 0;
  m->capture_from_pad = from_pad ? 1 : 0;
  m->capture_index = assist;
  m->capture_slot = 0;
}

void launcher_model_set_captured_key(LauncherModel* m, s32 key) {
  if (!m) return;
  s32* target = captured_target(m, false);
  if (!target) return;
  // The hotkey call is given only the model and the index, so the new key must be stored before it
  // and the old one kept to put back.
  const s32 was = *target;
  *target = key;
  // A shortcut that is a config.ini hotkey is in force only once written: a
  // failed write (said in the notice) leaves the row on the key in force,
  // as the Settings hotkey list shows it.
  if (m->assist_capture && !launcher_hotkeys_take_assist_key(m, m->capture_index)) *target = was;
}

void launcher_model_set_captured_pad(LauncherModel* m, s32 pad) {
  if (!m) return;
  if (s32* target = captured_target(m, true)) *target = pad;
}

s32 launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int assist, int button) {
  if (button < 0 || button >= 32) return 0;
  // The assist that is the pad action gets a bit mask on top of 1000, the others the button number
  // plus one: button 3 gives 1008 or 4. Zero is left for a button outside 0 to 31.
  if (m && assist >= 0 && assist == m->assist_pad_action) return 1000 + s32(1u << button);
  return button + 1;
}

// Does nothing until defaults are loaded. A player out of range is clamped, so -1 resets the first
// player. The input source is left alone.
void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
  if (!m || !m->offer_assist_bindings || !m->has_defaults) return;
  const int p = std::clamp(player, 0, kLauncherPlayers - 1);
  std::memcpy(m->settings.key_binds[p], m->defaults.key_binds[p], sizeof m->settings.key_binds[p]);
  std::memcpy(m->settings.pad_binds[p], m->defaults.pad_binds[p], sizeof m->settings.pad_binds[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m || !m->offer_assist_bindings) return;
  std::memcpy(m->settings.assist_pads, m->assist_default_pads, sizeof m->settings.assist_pads);
  // Keys go back one at a time because each may be refused: that slot keeps its old key and the
  // rest still reset. Slots from assist_count on take their default without the hotkey step.
  for (int a = 0; a < kLauncherAssistSlots; ++a) {
    const s32 was = m->settings.assist_keys[a];
    m->settings.assist_keys[a] = m->assist_default_keys[a];
    if (a < m->assist_count && !launcher_hotkeys_take_assist_key(m, a)) m->settings.assist_keys[a] = was;
  }
}

// Ends a map-all walk as well, but bindings already written during it stay.
void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  m->capture_active = m->capture_from_pad = m->assist_capture = m->map_all_active = m->map_all_wait_release = 0;
  m->capture_hold_button = 0;
  m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
  if (!m || hotkey < 0 || hotkey >= kLauncherHotkeyNames) return;
  m->capture_active = m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (!m) return;
  m->hotkey_capture_active = 0;
  m->capture_hold_button = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int bind) {
  if (!m || bind < 0 || bind >= kLauncherCameraBinds) return;
  m->capture_active = m->capture_from_pad = m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = bind;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (!m) return;
  m->camera_capture_active = 0;
  m->capture_hold_button = 0;
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
  static const char* const kSources[kLauncherSourceCount] = {"None", "Keyboard", "Gamepad"};
  if (!m) return kSources[0];
  const int p = std::clamp(player, 0, kLauncherPlayers - 1);
  const int source = std::clamp(m->settings.source[p], kLauncherSourceNone, kLauncherSourceGamepad);
  if (source == kLauncherSourceKeyboard && p == 0 && m->offer_mouse)
    return m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
  if (source == kLauncherSourceGamepad) {
    // A pad name that is just "Gamepad" tells the player nothing, so the guid is tried next, and
    // the plain source name comes last.
    if (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0) return m->pad_name[p];
    if (m->settings.guid[p][0]) return m->settings.guid[p];
  }
  return kSources[source];
}

const char* launcher_hotkey_name(int index) { return name_in(kHotkeyNames, kLauncherHotkeyNames, index); }

const char* launcher_view_name(int index) { return name_in(kViewNames, kLauncherNamedViews, index); }

}  // namespace TrelvanV4
