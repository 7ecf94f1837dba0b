#include "frontend/input/menu_keys.h"

#include <SDL.h>

#include "frontend/input/keybinds.h"

namespace {

// Controls 0..6 of keybinds.ini: up, down, left, right, cross, circle, square.
constexpr MenuPress kMenuControls[] = {kMenuPressUp,    kMenuPressDown,   kMenuPressLeft,  kMenuPressRight,
                                       kMenuPressCross, kMenuPressCircle, kMenuPressSquare};
constexpr int kMenuControlCount = int(sizeof kMenuControls / sizeof kMenuControls[0]);

}  // namespace

int menu_press_of_key(int scancode) {
  if (scancode <= 0) return kMenuPressNone;
  const u32 code = u32(scancode);
  // One key drives one control of a player (psx_keybinds_set_button).
  for (int c = 0; c < psx_keybinds_button_count(); ++c) {
    if (psx_keybinds_get_button(1, c) != code && psx_keybinds_get_button_alt(1, c) != code) continue;
    return c < kMenuControlCount ? kMenuControls[c] : kMenuPressOther;
  }
  return kMenuPressNone;
}

bool menu_confirm_chord(int scancode, u32 mods) {
  const bool confirm_key =
      scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_SPACE || scancode == SDL_SCANCODE_KP_ENTER;
  return confirm_key && (mods & (KMOD_ALT | KMOD_CTRL | KMOD_GUI)) != 0;
}

int menu_number_of_key(s32 sym, u32 mods) {
  // Held with Ctrl, Alt or the system key a digit is another shortcut
  // (the desktop's, the window manager's), never a pick.
  if (mods & (KMOD_ALT | KMOD_CTRL | KMOD_GUI)) return -1;
  if (sym >= SDLK_1 && sym <= SDLK_9) return sym - SDLK_1;
  if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) return sym - SDLK_KP_1;
  if (sym == SDLK_0 || sym == SDLK_KP_0) return 9;
  if (sym == SDLK_MINUS) return 10;
  if (sym == SDLK_EQUALS) return 11;
  return -1;
}
