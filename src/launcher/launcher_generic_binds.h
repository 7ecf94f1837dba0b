// Keyboard bindings of two players over a generic 16-button pad, for the
// console profiles without a keyboard store of their own (SNES-style hosts,
// the handheld profile, a launcher run without a profile). Kept in
// keybinds.ini with SDL key names; exported for the hosts of those consoles.
#pragma once
#include "core/psx_types.h"

constexpr int ZEVIDIVO_KEYBINDS_PLAYERS = 2;
constexpr int ZEVIDIVO_KEYBINDS_BUTTONS = 16;
// The location text, and how far into a path its folder may reach so that
// the folder and "keybinds.ini" still fit.
constexpr int ZEVIDIVO_KEYBINDS_PATH_BYTES = 512;
constexpr int ZEVIDIVO_KEYBINDS_DIR_MAX = 498;
// Codes index the keyboard state array; mouse buttons have no place in it.
constexpr s32 ZEVIDIVO_KEYBINDS_CODES = 512;

// Sets the file: keybinds.ini in the folder of `path` (the part through its
// last '/' or '\', when that separator lies within the first 498
// characters), else keybinds.ini in the working folder. Reads it when it
// exists and prints "[Keybinds] Loaded <file>"; when it does not, writes it
// from the current table and prints "[Keybinds] Wrote <file>". Returns the
// print's result; 0 when the file could not be read or written (nothing is
// printed; a path naming a folder or a pipe is never read or replaced).
PSX_EXPORT int zevidivo_keybinds_init(const char* path);
// Player 1's 16 codes followed by player 2's.
PSX_EXPORT const s32* zevidivo_keybinds_get(void);
PSX_EXPORT int zevidivo_keybinds_button_count(void);
// The button's name in the file; "?" outside 0..15.
PSX_EXPORT const char* zevidivo_keybinds_button_name(int index);
// Player 2 when `player` is 2, else player 1. Index outside 0..15: 0 / no
// change. A code outside 0..511 is refused. Setters do not write the file.
PSX_EXPORT s32 zevidivo_keybinds_get_button(int player, int index);
PSX_EXPORT void zevidivo_keybinds_set_button(int player, int index, s32 code);
PSX_EXPORT void zevidivo_keybinds_reset_player(int player);
// Replaces the file (a temporary renamed over it) and prints
// "[Keybinds] Wrote <file>"; the print's result, 0 when it could not be
// written (the old file is then whole).
PSX_EXPORT int zevidivo_keybinds_save(void);
// The held buttons of player 2 (when 2) or player 1 in the SNES joypad's
// 12-bit order: b y select start up down left right a x l r, from bit 11 down
// to bit 0. `keys` is SDL's keyboard state (512 entries); null gives 0.
PSX_EXPORT u16 zevidivo_keybinds_read_player(const u8* keys, int player);
