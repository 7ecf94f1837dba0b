// The binding front's operations for the cartridge profiles with stores of
// their own: the NES light gun and camera keys, and the Genesis pad labels.
// Each does nothing while another profile is active.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// The NES part of loading the bindings (nes profile only). While the host
// keeps bindings in the settings, the light-gun flags follow the settings'
// zapper values (on for 0 or more); otherwise the NES store is loaded from
// `keybinds_path` (null or empty: "keybinds.ini"; kept as given for the
// later zapper and camera changes) and its light-gun flags copied into the
// model.
void launcher_binds_load_nes_light_gun(LauncherModel* m, const char* keybinds_path);

// The twelve camera labels from the NES store (nes profile, bindings not
// kept in the settings).
void launcher_binds_refresh_camera(LauncherModel* m);
// Binds camera slot 0..11 to a key, or restores the default camera keys;
// then the labels.
void launcher_binds_set_camera(LauncherModel* m, int slot, s32 key);
void launcher_binds_reset_camera(LauncherModel* m);

// Writes both light-gun flags to the NES keybinds file given at load.
void launcher_binds_set_zapper(int mouse, int crosshair);

// A Genesis pad binding's label: type 2 the axis name ("axis" when SDL has
// none) and "-" for a negative sign, else "+"; type 1 the button name;
// "(unbound)" for a button without a name and for any other type.
void genesis_pad_label(int type, int index, int sign, char* out, size_t size);

}  // namespace TrelvanV4
