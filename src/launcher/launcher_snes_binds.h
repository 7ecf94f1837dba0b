// The launcher's side of the SNES profile's gamepad bindings: the two
// players' pad layouts in config.ini's GamepadMap section (tokens naming
// positions on an Xbox-style pad), one "Controller.<guid>" section per
// remembered pad, and a facade over the gamepad binding store with the SNES
// layout for hosts that keep their pads in input.ini. Part of the launcher
// library for other consoles' hosts; this program never runs the profile.
#pragma once
#include <cstddef>

#include "core/psx_types.h"
#include "launcher/launcher_gamepads.h"
#include "launcher/launcher_model.h"

constexpr int RUI_SNES_PAD_BUTTONS = 12;
// Tokens are kept to 47 characters.
constexpr size_t RUI_SNES_TOKEN_BYTES = 48;
// The SDL gamepad buttons with a token of their own (0..14).
constexpr int RUI_SNES_TOKEN_BUTTONS = 15;

// UI index (the launcher's order) to config.ini position.
extern const int kSnesUiToGamepadConfig[RUI_SNES_PAD_BUTTONS];
// Token of SDL gamepad button 0..14; the triggers are "L2" and "R2".
extern const char* const kSnesButtonToken[RUI_SNES_TOKEN_BUTTONS];
// Default tokens in config order.
extern const char* const kSnesDefaultTokens[RUI_SNES_PAD_BUTTONS];

// The store operations with the SNES layout; the first argument is the path
// of the pad file.
PSX_EXPORT int rui_snes_pad_binds_init(const char* path);
PSX_EXPORT void rui_snes_pad_binds_label(const char* path, const char* guid, int button, char* out, int size);
PSX_EXPORT [[nodiscard]] int rui_snes_pad_binds_set(const char* path, const char* guid, int button, int type, int index,
                                       int direction);
PSX_EXPORT [[nodiscard]] int rui_snes_pad_binds_reset(const char* path, const char* guid);
PSX_EXPORT [[nodiscard]] int rui_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
PSX_EXPORT [[nodiscard]] int rui_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                                int deadzone);
PSX_EXPORT [[nodiscard]] int rui_snes_pad_binds_rename(const char* path, const char* guid, const char* name);
PSX_EXPORT [[nodiscard]] int rui_snes_pad_binds_delete(const char* path, const char* guid);
PSX_EXPORT int rui_snes_pad_binds_known_count(const char* path);
PSX_EXPORT int rui_snes_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size,
                                           char* name_out, int name_size);
PSX_EXPORT void rui_snes_pad_binds_name(const char* path, const char* guid, char* out, int size);
PSX_EXPORT int rui_snes_pad_binds_name_is_custom(const char* path, const char* guid);
PSX_EXPORT int rui_snes_pad_binds_deadzone(const char* path, const char* guid);
// kSnesUiToGamepadConfig[ui] for 0..11, else -1.
PSX_EXPORT int rui_snes_pad_binds_index_from_ui(int ui);
// A config.ini token (any letter case, under 24 characters) in the store's
// words ("Lb" gives "leftshoulder"); null for a token with no such word.
PSX_EXPORT const char* rui_snes_pad_binds_legacy_token(const char* token);

namespace TrelvanV4 {

// Equality of two tokens without regard to case; null equals only null.
bool token_eq(const char* a, const char* b);
// What the views show for a token: "(unbound)" for none, "D-Pad Up" for
// DpadUp, "L1" for Lb, ...; any other token as it is (31 characters).
void snes_gamepad_label(const char* token, char* out, size_t size);
int is_snes_profile(const LauncherModel* m);
// The value of `key` in the pad's "Controller.<guid>" section of config.ini,
// trimmed; 1 when non-empty. A GUID that could not name a section is refused.
int snes_profile_get(const char* guid, const char* key, char* out, size_t size);
// Player 0 or 1's twelve tokens in config order from GamepadMap (Controls or
// ControlsP2); tokens the value lacks keep their defaults.
void snes_gamepad_read_config_order(int player, char (*tokens)[RUI_SNES_TOKEN_BYTES]);
// Writes them back, joined by ", ".
void snes_gamepad_write_config_order(int player, const char (*tokens)[RUI_SNES_TOKEN_BYTES]);
// The same tokens in the launcher's order.
void snes_gamepad_read_controls(int player, char (*tokens)[RUI_SNES_TOKEN_BYTES]);
// Writes the default tokens for player 0 or 1.
void snes_gamepad_reset_player(int player);

// Front operations; each does nothing unless the profile is "snes" and the
// player is 1 or 2.
int launcher_binds_snes_profile_exists(const LauncherModel* m, int player);
// Every frame, after the PSX sync: players 1 and 2 without a pad take the
// first connected pad the other does not use (with its stored profile), and
// pads with a stored name show it, others the connected pad's name.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int count);
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player);
// The twelve pad labels of player 1 or 2 from GamepadMap.
void launcher_binds_snes_fill_pad_labels(LauncherModel* m, int player);
// The "snes" branch of launcher_binds_set_pad_button (UI index 0..11).
void launcher_binds_snes_set_pad_button(LauncherModel* m, int player, int ui, int type, int index, int direction);

}  // namespace TrelvanV4
