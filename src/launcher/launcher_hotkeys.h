// The host's hotkeys as the launcher shows and rebinds them. config.ini's
// KeyMap section is their only record: labels are read from it once per
// launcher run and every rebinding is written to it at once.
#pragma once
#include "core/psx_types.h"
#include "launcher/launcher_binds_front.h"
#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// By hotkey index: the KeyMap key, the name the launcher shows and the label
// shown until config.ini says otherwise.
extern const char* const kHotkeyKey[kLauncherHotkeyLabels];
extern const char* const kHotkeyNames[kLauncherHotkeyLabels];
extern const char* const kHotkeyDefaultLabels[kLauncherHotkeyLabels];

// Sets every hotkey label to its default, then to what config.ini's KeyMap
// section names ("None", "(unbound)" or an empty value: "(unbound)").
void launcher_hotkeys_load(LauncherModel* m);

// Binds hotkey `index` (0..17; others do nothing) to SDL key code `key` with
// SDL modifier state `mods`: writes "Ctrl+", "Alt+", "Shift+" and SDL's key
// name (or "None" for key 0 or a key without a name) into KeyMap and sets the
// label. A failed write still changes the label.
// A hotkey that is also one of the host's assist actions (the host names its
// KeyMap key) moves that action's key (as a scancode) with it.
void launcher_binds_set_hotkey(LauncherModel* m, int index, s32 key, u32 mods);

// The keyboard binding of assist action `assist` (its scancode in the working
// settings) made the hotkey of the KeyMap key the host names for it, written
// and labelled as launcher_binds_set_hotkey does; nothing for an action
// without one.
void launcher_hotkeys_take_assist_key(LauncherModel* m, int assist);

}  // namespace TrelvanV4
