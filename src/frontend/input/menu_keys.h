// What player 1's own keyboard bindings make of a key in the host's menus
// (the save-state menu, the rewind browser, the pause menu): a key bound to
// Cross, Circle, Square or a d-pad direction acts as that button does on
// the pad; a menu's fixed letters (L, S, W, A, D) act only on keys bound to
// nothing, so the keyboard player's Circle on S never saves.
#pragma once
#include "core/psx_types.h"

enum MenuPress : int {
  kMenuPressNone = 0,  // bound to no control
  kMenuPressUp,
  kMenuPressDown,
  kMenuPressLeft,
  kMenuPressRight,
  kMenuPressCross,
  kMenuPressCircle,
  kMenuPressSquare,
  kMenuPressOther,  // bound to a control no menu reads (Start, Triangle, L1, ...)
};

// The control player 1's keyboard binds to SDL scancode `scancode` (its
// first or second key), as a menu reads it.
int menu_press_of_key(int scancode);
// True for a press of Return, Space or keypad Enter held with Alt, Ctrl or
// the system key: such a chord is a shortcut of the desktop or the host,
// never a menu's confirm.
bool menu_confirm_chord(int scancode, u32 mods);
// The number a menu's digit keys pick, on the main row and the keypad alike:
// 1-9 are 0-8, 0 is 9, the main row's - and = are 10 and 11; -1 for any
// other key (SDL key code `sym`), and for a digit held with Ctrl, Alt or the
// system key (`mods`, SDL's modifiers).
int menu_number_of_key(s32 sym, u32 mods);
