// The host's own keyboard hotkeys (fullscreen, fast-forward, volume, rewind,
// the save-state menu, ...) read from the "KeyMap" section of config.ini, and
// the gamepad hotkey codes tested on player 1's gamepad.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/psx_types.h"

extern "C" {

// Host hotkey actions, by their index in the map (the "KeyMap" keys).
enum HostKeyAction : u32 {
  kKeyFullscreen = 0,
  kKeyTurbo = 1,
  kKeyVolumeUp = 2,
  kKeyVolumeDown = 3,
  kKeyDisplayPerf = 4,
  kKeyRewind = 5,
  kKeySaveStateMenu = 6,
  kKeyScanlines = 7,
  kKeyTurboToggle = 8,
  kKeyCaptureMark = 9,
  kHostKeyActionCount = 10,
};

// Clears every action, reads the "KeyMap" section of `path` (null, empty or
// unreadable: defaults only) and gives the defaults to every action the file
// did not name. SDL's key names are used, so SDL's video subsystem need not be
// up but the names are SDL2's. Returns 0.
PSX_EXPORT int host_keymap_load(const char* path);
// 1 when a binding of the action has the event's key code (or, for a
// scancode above 0, its scancode) and the same modifier groups.
PSX_EXPORT int host_keymap_match_event(u32 action, s32 key, int scancode, u32 mods);
// The host hotkey a key event is, the one question every menu and the game
// ask before a key is theirs: the action a binding matches exactly (the
// first in action order), else one whose binding's modifiers are all held
// with others besides (Shift+Alt+Return is still Alt+Return); -1 for none.
PSX_EXPORT int host_keymap_event_action(s32 key, int scancode, u32 mods);
// 1 for Ctrl+C alone (no other modifier group) when no action's binding
// takes it: the CD lid's own key.
PSX_EXPORT int host_keymap_cd_lid_event(s32 key, int scancode, u32 mods);
// Why a key the program keeps for itself cannot be a hotkey ("Escape is
// kept for the pause menu", Ctrl+C for the CD lid); null for any other key.
PSX_EXPORT const char* host_keymap_kept_key_reason(s32 key, u32 mods);
// A key press a hotkey (or the CD lid) takes is taken from the game: no
// player's control counts its key until it is released. 1 when taken.
PSX_EXPORT int host_keymap_take_event_key(s32 key, int scancode, u32 mods);
// Takes from the game every key held now with its binding's modifier groups
// held (and C with Ctrl alone): a press whose event is not yet read, or read
// after the game's sample, still does the hotkey only.
PSX_EXPORT void host_keymap_take_held_keys(const u8* keyboard, u32 mods);
// As host_keymap_match_event with the key code alone.
PSX_EXPORT int host_keymap_match(u32 action, s32 key, u32 mods);
// 1 when a binding's scancode is down in the SDL keyboard array and `mods`
// holds the binding's modifier groups.
PSX_EXPORT int host_keymap_down(u32 action, const u8* keyboard, u32 mods);
// The label of the action's first binding ("Alt+RETURN"), cut to size - 1
// characters; "" for a null buffer or a size of 0.
PSX_EXPORT const char* host_keymap_label(u32 action, char* buf, size_t size);
// The action's key in the "KeyMap" section ("Rewind"); "" for no action.
PSX_EXPORT const char* host_keymap_action_key(u32 action);
// The SDL scancode of the action's first binding; 0 when it has none.
PSX_EXPORT s32 host_keymap_scancode(u32 action);
// The modifier groups of the action's first binding as SDL modifier state
// (KMOD_CTRL, KMOD_ALT, KMOD_SHIFT); 0 when it has none.
PSX_EXPORT u32 host_keymap_mods(u32 action);
// 1 when the two strings are equal ignoring ASCII letter case.
PSX_EXPORT int ieq(const char* text, const char* name);
// 1 when the gamepad hotkey code is held on player 1's gamepad: 1..26 Back
// with button code - 1, 100..111 Back with an axis past 16000, above 1000 a
// chord of the button bits of code - 1000; 0 and 1000 never.
PSX_EXPORT int hotkey_pad_binding_down(int code);

}  // extern "C"

// One binding of a KeyMap value: SDL key code, SDL scancode and the modifier
// groups written with it (KMOD_CTRL, KMOD_ALT, KMOD_SHIFT).
struct HostKeyBinding {
  s32 key;
  s32 scancode;
  u32 mods;
};

// The one reader of a KeyMap value, for the game and every launcher page:
// bindings separated by commas, each "Ctrl+", "Alt+", "Shift+" (any case)
// and SDL's key name, or a name keybinds.ini writes for a key SDL's name
// would not bring back ("Return2", "Comma"). A comma that ends a name is the
// key (",", "Ctrl+,", "Keypad ,"); "None" and "(unbound)" bind nothing; a
// '#' that starts a name or follows a blank begins a comment when the text
// up to it is no key ("Tab # fast"). The value's first 255 characters are
// read. Fills at most `max` bindings and returns how many; `unknown` (may be
// null) hears each name that is no key.
int host_keymap_read_value(std::string_view value, HostKeyBinding* out, int max, void (*unknown)(std::string_view));
// The text a KeyMap value holds for SDL key code `key` with SDL modifier
// state `mods`: "Ctrl+", "Alt+", "Shift+" and SDL's key name, which
// host_keymap_read_value reads back as the same key; for a key whose SDL
// name reads as another ("Return" for the second Return key), keybinds.ini's
// name for it ("Return2"). "" for key code 0 or a key without a name.
std::string host_keymap_key_text(s32 key, u32 mods);
