// Keyboard (and mouse button) bindings of the 24 pad controls for five
// player slots, kept in keybinds.ini, turned into pad words and stick bytes
// for the pad sampler; and the per-player suppression of keys another input
// (the mouse policy) has taken over until they are released.
#pragma once
#include "core/psx_types.h"

extern "C" {

// Binding codes: 0 unbound, 1..511 an SDL scancode, 513..517 mouse buttons
// 1..5 (0x200 | button).
enum : u32 {
  kKeybindPlayers = 5,
  kKeybindControls = 24,
  kKeybindMouseFirst = 513,
  kKeybindMouseLast = 517,
  kKeybindCodes = 518,  // suppression flags, by code
  kKeybindPathMax = 1024,
};

// Sets the file path from `hint` (null or empty: "keybinds.ini"; a folder
// ending in a separator or a last component without '.': keybinds.ini in it;
// else keybinds.ini beside that file) and loads it, creating it from the
// current tables when missing. 0 when the path does not fit (nothing is read
// or written and the bindings stay as they were), else 1.
PSX_EXPORT int psx_keybinds_init(const char* hint);
// Replaces the file with the current tables; 1 when replaced, 0 when any step
// failed (the old file stays whole) or the path was refused.
PSX_EXPORT [[nodiscard]] int psx_keybinds_save(void);
// The primary table, 5 x 24 codes.
PSX_EXPORT u32* psx_keybinds_get(void);
PSX_EXPORT int psx_keybinds_button_count(void);
// The control's name in the file and its display label; "?" out of range.
PSX_EXPORT const char* psx_keybinds_button_name(int i);
PSX_EXPORT const char* psx_keybinds_button_label(int i);
// Codes of player 1..5's control 0..23; 0 out of range.
PSX_EXPORT u32 psx_keybinds_get_button(int player, int control);
PSX_EXPORT u32 psx_keybinds_get_button_alt(int player, int control);
// Stores one code; a non-zero code is first removed from every other place of
// the player, so one key drives one control. Out of range: nothing changes.
PSX_EXPORT void psx_keybinds_set_button(int player, int control, u32 code);
PSX_EXPORT void psx_keybinds_set_button_alt(int player, int control, u32 code);
// Primary row back to the defaults, alternates cleared.
PSX_EXPORT void psx_keybinds_reset_player(int player);
// The digital word (active low) of the held controls; 0xFFFF for a null
// keyboard state or a player outside 1..5.
PSX_EXPORT u16 psx_keybinds_pad_word(const u8* keyboard, int player);
// Overwrites the stick bytes lx, ly, rx, ry of held stick keys.
PSX_EXPORT void psx_keybinds_sticks(const u8* keyboard, int player, u8* out4);
// As psx_keybinds_pad_word and psx_keybinds_sticks, counting no key that a
// player of `others` (bit p - 1 for player p) binds: a key another player
// plays with on the keyboard drives only that player.
PSX_EXPORT u16 psx_keybinds_pad_word_apart(const u8* keyboard, int player, u32 others);
PSX_EXPORT void psx_keybinds_sticks_apart(const u8* keyboard, int player, u32 others, u8* out4);
PSX_EXPORT int psx_keybinds_dpad_active(const u8* keyboard, int player);
PSX_EXPORT void psx_keybinds_suppress_control(int player, u32 code);
PSX_EXPORT void psx_keybinds_release_control(int player, u32 code);
PSX_EXPORT int psx_keybinds_control_suppressed(int player, u32 code);
// A key a host hotkey took: no player's control counts it until it is seen
// released, so one press does the hotkey only. Codes outside 1..517 are
// ignored; give_back clears every taken key (a new session).
PSX_EXPORT void psx_keybinds_take_key_from_game(u32 code);
PSX_EXPORT int psx_keybinds_key_taken(u32 code);
PSX_EXPORT void psx_keybinds_give_back_keys(void);
// Copies the 512-byte keyboard state without player 1's suppressed keys; a
// null source gives all keys up.
PSX_EXPORT void psx_keybinds_host_keys(const u8* src, u8* out);
// Trims white space from both ends in place.
PSX_EXPORT void trim(char* text);

}  // extern "C"

#ifdef __cplusplus
#include <string>

namespace TrelvanV4 {

// The one reading of a key name in keybinds.ini, shared by the runtime and the
// launcher so a name one honours never unbinds in the other: SDL's scancode
// names (any case), then the file's aliases ("enter", "lshift", "esc",
// "Mouse1".."Mouse5", "lmb", "mouse left", ...); 0 for empty, "None" and
// anything unknown.
u32 name_to_scancode(const char* name);
// The few keys whose SDL name would not read back as written (a value splits
// at a comma; SDL names Return2 "Return"): the name written for such a
// scancode ("Comma", "Keypad Comma", "Return2") or null, and the scancode
// such a name stands for (any case) or 0. config.ini's KeyMap takes them too.
const char* keybinds_written_name(u32 scancode);
u32 keybinds_written_name_code(const char* name);
// The name written for a code: "None" for 0 and codes SDL cannot name,
// "Mouse1".."Mouse5" for 513..517, else SDL's scancode name (with the few keys
// whose SDL name would not read back given names that do).
std::string code_name(u32 code);
// One control's line of keybinds.ini: the key padded to 9, " = ", the primary
// name and, when a second key is bound, ", " and its name.
std::string keybinds_control_line(const char* key, u32 primary, u32 secondary);
// Splits a trimmed value in place into its primary and second name at the
// separating comma; the trimmed second name, or null when there is none.
char* keybinds_split_value(char* value);

}  // namespace TrelvanV4
#endif
