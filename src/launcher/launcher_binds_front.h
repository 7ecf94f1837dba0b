// The one door between the launcher's views and the binding files: every
// binding action goes through a launcher_binds_* operation here, which picks
// the store of the active console profile, changes it and keeps the model's
// key, second-key and pad labels and pad names in step. For the PlayStation
// profile it also decides which connected pad each gamepad player uses, what
// the pad is called, and hands every pad's profile to input.ini on Play.
#pragma once
#include <cstddef>
#include <string>

#include "core/psx_types.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_model.h"

namespace TrelvanV4 {

// The config.ini the launcher's writers share; null or empty: "config.ini".
// Set by launcher_binds_load; points into the caller's record.
extern const char* g_launcher_config_path;
// The keyboard binding file given at load; null or empty: the profile's
// default name in the working folder.
extern const char* g_launcher_keybinds_path;

// Longest path of a pad profile file (input.ini beside the binding file).
constexpr int kLauncherBindPathBytes = 1024;
// The placeholder name a gamepad player has until a real one is known.
constexpr const char* kLauncherPadPlaceholder = "Gamepad";
constexpr int kLauncherPadNameMax = 64;

// Generic-store buttons a profile shows, in its order: "gba" shows ten,
// every other profile on the generic store twelve.
constexpr int kGbaKbButtons = 10;
constexpr int kSnesKbButtons = 12;
extern const int kGbaKbIndex[kGbaKbButtons];
extern const int kKbIndexSnes[kSnesKbButtons];

// g_launcher_config_path, or "config.ini" when it is null or empty.
const char* launcher_config_ini_path();
// g_launcher_keybinds_path when non-empty, else `default_name`.
const char* launcher_keybinds_file(const char* default_name);
// input.ini beside the PlayStation keybinds.ini, worked out again at every
// call (the keybinds path may change between loads); empty when the result
// would not fit.
const char* launcher_binds_psx_pad_path();

// 1 when the model has a profile whose id is `id`.
int launcher_binds_profile_is(const LauncherModel* m, const char* id);
// The player's pad GUID text (player 1..8), empty when none or out of range.
std::string launcher_binds_guid(const LauncherModel* m, int player);
// 1 when `name` is a real pad name: non-empty and not the placeholder.
int launcher_binds_real_name(const char* name);
// The name of a pad nobody named: "Controller <guid>" for a GUID of at most
// 7 characters, else "Controller …" and its last 8 characters.
void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t size);
// A pad name as the model and the INI files keep it: cut to 63 characters,
// control characters as blanks.
void launcher_binds_clean_pad_name(const char* name, char* out, size_t size);
void launcher_binds_store_pad_name(LauncherModel* m, int player, const char* name);
// 1 when another player than `player` (1..8) uses the non-empty GUID as a
// gamepad player.
int launcher_binds_guid_claimed(const LauncherModel* m, int player, const char* guid);
// Switches every gamepad player using `guid` to the keyboard, comparing the
// GUIDs as they were before any player changed.
void launcher_binds_release_pad(LauncherModel* m, const std::string& guid);

// Refills player p's (1..8) key, second-key and pad labels from the active
// profile's stores.
void reload_player_display(LauncherModel* m, int player);

// Remembers both paths, initialises the active profile's stores and fills
// every label, then the hotkey labels.
void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path);
// Refills the labels of players 1..8.
void launcher_binds_refresh(LauncherModel* m);
// Binds a key to a button (players 1..8, buttons from 0) in the active store.
void launcher_binds_set_button(LauncherModel* m, int player, int button, s32 key);
// Slot 0 or 1 of a button; PSX and Game Boy stores only.
void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, s32 key);
// Binds a gamepad input to a button for the player's pad: type 1 a gamepad
// button, 2 an axis (direction < 0 its negative half), anything else unbinds.
void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int type, int index, int direction);
// The player's default bindings in the active store.
void launcher_binds_reset_player(LauncherModel* m, int player);


// PlayStation gamepad profiles (input.ini beside keybinds.ini); players
// 1..8 except where said.
// Names every gamepad player with a GUID but no real name: the stored name,
// else the fallback name.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m);
// Player index 0..7 (clamped): the stored name and deadzone of its pad.
void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int index);
// Each Save Profile writer answers whether the profile is now on file:
// false for a refused player or profile and for a failed write (the failure
// is then the model's "Not saved" notice), so nothing says "saved" then.
[[nodiscard]] bool launcher_binds_save_psx_gamepad(LauncherModel* m, int player);
// Writes keybinds.ini and refreshes the player's labels.
[[nodiscard]] bool launcher_binds_save_psx_keyboard(LauncherModel* m, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name);
// Forgets the player's pad; every gamepad player that used it goes to the
// keyboard.
void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player);
// Every frame: gives each visible gamepad player without a pad a connected
// (or, with none connected, a remembered) pad nobody else claims, and keeps
// the instance ids and names in step with the connected pads; input.ini is
// rewritten only when a pad's system name changed.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count);
// On Play: gives every gamepad player a pad and saves each pad's profile
// (name, custom flag, deadzone, mapping) to input.ini for the game.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count);
// Remembered pads of input.ini, in slot order.
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* guid_out, int guid_size, char* name_out, int name_size);
// 1 when the remembered pad has a name the player gave; 0 for a null or
// empty GUID.
int launcher_binds_psx_name_is_custom(const char* guid);

}  // namespace TrelvanV4
