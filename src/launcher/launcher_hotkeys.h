// The host's hotkeys as the launcher shows and rebinds them. config.ini's
// KeyMap section is their only record: labels are read from it once per
// launcher run and every rebinding is written to it at once.
#pragma once
#include <cstddef>
#include <string>

#include "core/psx_types.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// By hotkey index: the KeyMap key, the name the launcher shows and the label
// shown until config.ini says otherwise.
extern const char* const kHotkeyKey[kLauncherHotkeyLabels];
extern const char* const kHotkeyNames[kLauncherHotkeyLabels];
extern const char* const kHotkeyDefaultLabels[kLauncherHotkeyLabels];

// A shortcut key as the launcher's block carries it, modifiers included: the
// SDL scancode in the low bits, the modifier groups held with it above.
constexpr s32 kLauncherKeyScancodeMask = 0xFFFF;
constexpr s32 kLauncherKeyCtrl = 1 << 16;
constexpr s32 kLauncherKeyAlt = 1 << 17;
constexpr s32 kLauncherKeyShift = 1 << 18;
// The key of `scancode` with SDL modifier state `mods` (Command and Caps
// Lock are not part of a shortcut); 0 for scancode 0.
s32 launcher_shortcut_key(s32 scancode, u32 mods);
s32 launcher_shortcut_key_scancode(s32 key);
// The key's modifier groups as SDL modifier state.
u32 launcher_shortcut_key_mods(s32 key);
// The text config.ini's KeyMap holds and every page shows for SDL key code
// `keycode` with modifier state `mods`: "Ctrl+", "Alt+", "Shift+" and SDL's
// key name; "" for key code 0 or a key without a name.
std::string launcher_key_text(s32 keycode, u32 mods);
// The same text for a shortcut key.
std::string launcher_shortcut_key_text(s32 key);
// A shortcut key's label: its text, or "(unbound)".
void launcher_shortcut_key_label(s32 key, char* out, size_t size);

// Sets every hotkey label to its default, then to what config.ini's KeyMap
// section binds, read as the game reads it (host_keymap_read_value): each
// binding's text, or "(unbound)" for a value that binds no key.
void launcher_hotkeys_load(LauncherModel* m);

// Binds hotkey `index` (0..17; others do nothing) to SDL key code `key` with
// SDL modifier state `mods`: writes "Ctrl+", "Alt+", "Shift+" and SDL's key
// name (or "None" for key 0 or a key without a name) into KeyMap and sets the
// label. A failed write is told to the player (the model's file_notice) and
// changes nothing else.
// A hotkey that is also one of the host's assist actions (the host names its
// KeyMap key) moves that action's key (a shortcut key) with it. True when
// config.ini now holds the key.
[[nodiscard]] bool launcher_binds_set_hotkey(LauncherModel* m, int index, s32 key, u32 mods);

// The keyboard binding of assist action `assist` (its shortcut key in the
// working settings) made the hotkey of the KeyMap key the host names for it, written
// and labelled as launcher_binds_set_hotkey does; nothing for an action
// without one. False only when that write failed: the action's key is then
// not the key in force, and the caller puts the old one back.
[[nodiscard]] bool launcher_hotkeys_take_assist_key(LauncherModel* m, int assist);

}  // namespace TrelvanV4
