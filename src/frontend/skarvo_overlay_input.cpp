// The pause menu's input rules: which events open it (and never reach the
// game), how keys and pad buttons drive it, the accept shortcut for
// one-action sections, and the test script's steps.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/input/menu_keys.h"
#include "frontend/skarvo_overlay_internal.h"

namespace {

// Either Command key satisfies the mask, and further modifiers don't matter. The event filter and
// skarvo_key_input both test with this, so one chord opens and closes the menu.
bool is_command_comma(SDL_Keycode key, Uint16 mod) { return key == SDLK_COMMA && (mod & KMOD_GUI) != 0; }

// An instance id without an open controller gives a null pad, which counts as not held.
bool pad_button_held(SDL_JoystickID id, SDL_GameControllerButton button) {
  SDL_GameController* pad = SDL_GameControllerFromInstanceID(id);
  return pad && SDL_GameControllerGetButton(pad, button) != 0;
}

// Items are told apart by their key string; a null or unknown key does nothing. `*quit` is written
// only for "skarvo.quit", so the caller must set it to 0 beforehand.
void run_action(RiravuRuntimeUi* ui, const RiravuRuntimeUiItem& item, int* quit) {
  if (!item.key) return;
  if (std::strcmp(item.key, "skarvo.quit") == 0) {
    *quit = 1;
    riravu_runtime_ui_close(ui);
  } else if (std::strcmp(item.key, "skarvo.resume") == 0) {
    riravu_runtime_ui_close(ui);
  }
}

}  // namespace

int skarvo_pad_prompt_style(int instance_id) {
  SDL_GameController* pad = SDL_GameControllerFromInstanceID(instance_id);
  if (!pad) return kSkarvoPromptGamepad;
  switch (SDL_GameControllerGetType(pad)) {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
      return kSkarvoPromptPlayStation;
    default:
      return kSkarvoPromptGamepad;
  }
}

// Starts from "pass it on, open nothing" and changes that only for an opening key or button; pad
// releases and every other event type reach the game.
SkarvoFilterResult skarvo_filter_event(const SDL_Event& e) {
  SkarvoFilterResult r{true, false, kSkarvoPromptKeyboard};
  if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
    const SDL_Keycode key = e.key.keysym.sym;
    if (key != SDLK_ESCAPE && !is_command_comma(key, e.key.keysym.mod)) return r;
    // Releases and repeats are withheld along with the press, but only the first press asks for
    // the menu, so a held Escape makes one request.
    r.keep = false;
    r.request_open = e.type == SDL_KEYDOWN && !e.key.repeat;
    return r;
  }
  if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    const auto button = SDL_GameControllerButton(e.cbutton.button);
    const SDL_JoystickID id = e.cbutton.which;
    // Back and Start open the menu in either order: the second one down finds the other held. The
    // first was pressed alone, so it has already gone to the game.
    const bool opens = button == SDL_CONTROLLER_BUTTON_GUIDE ||
                       (button == SDL_CONTROLLER_BUTTON_BACK && pad_button_held(id, SDL_CONTROLLER_BUTTON_START)) ||
                       (button == SDL_CONTROLLER_BUTTON_START && pad_button_held(id, SDL_CONTROLLER_BUTTON_BACK));
    if (!opens) return r;
    r.keep = false;
    r.request_open = true;
    r.prompt_style = skarvo_pad_prompt_style(id);
  }
  return r;
}

bool skarvo_open_guard_blocks(SkarvoOpenGuard* g, const SDL_Event& e) {
  std::vector<int>& keys = g->pressed;
  switch (e.type) {
    case SDL_KEYDOWN: {
      // The signed difference survives the 32-bit clock wrapping: a request at 0xFFFFFFF0 and a
      // press at 0x10 give +32, so the press counts as later. A press in the same millisecond
      // gives 0 and acts too.
      if (Sint32(e.key.timestamp - g->requested_ms) < 0) return true;
      const int scancode = int(e.key.keysym.scancode);
      const bool known = std::find(keys.begin(), keys.end(), scancode) != keys.end();
      // A repeat passes only if its scancode was noted from a press the menu took; otherwise the
      // key was already down before the request.
      if (e.key.repeat) return !known;
      if (!known) keys.push_back(scancode);
      return false;
    }
    case SDL_KEYUP:
      // Forgetting the key here means its next press must be noted afresh before repeats count.
      // The release itself is never blocked.
      keys.erase(std::remove(keys.begin(), keys.end(), int(e.key.keysym.scancode)), keys.end());
      return false;
    case SDL_CONTROLLERBUTTONDOWN:
      // A pad repeats nothing: only a press from before the request is left.
      return Sint32(e.cbutton.timestamp - g->requested_ms) < 0;
    default:
      return false;
  }
}

// The order decides: the closing chord first, then the player's bindings, then the menu's fixed
// keys, and letters last. A key bound to Circle therefore goes back even if it is Return.
int skarvo_key_input(int keycode, int scancode, unsigned modifiers) {
  if (is_command_comma(keycode, Uint16(modifiers))) return kSkarvoInputClose;
  // A key player 1 bound to Cross, Circle or the d-pad is that button here,
  // as on the pad; one bound to another control keeps only the menu's own
  // keys (Return stays a confirm where Start sits on it), never a letter.
  const int bound = menu_press_of_key(scancode);
  switch (bound) {
    case kMenuPressCross:
      return RIRAVU_UI_INPUT_ACCEPT;
    case kMenuPressCircle:
      return RIRAVU_UI_INPUT_BACK;
    case kMenuPressUp:
      return RIRAVU_UI_INPUT_UP;
    case kMenuPressDown:
      return RIRAVU_UI_INPUT_DOWN;
    case kMenuPressLeft:
      return RIRAVU_UI_INPUT_LEFT;
    case kMenuPressRight:
      return RIRAVU_UI_INPUT_RIGHT;
    default:
      break;
  }
  switch (keycode) {
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE:
      return RIRAVU_UI_INPUT_BACK;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
      // Where menu_confirm_chord claims the key with these modifiers, the press gives no menu
      // input instead of confirming.
      return menu_confirm_chord(scancode, modifiers) ? kSkarvoInputNone : RIRAVU_UI_INPUT_ACCEPT;
    case SDLK_LEFT:
      return RIRAVU_UI_INPUT_LEFT;
    case SDLK_RIGHT:
      return RIRAVU_UI_INPUT_RIGHT;
    case SDLK_DOWN:
      return RIRAVU_UI_INPUT_DOWN;
    case SDLK_UP:
      return RIRAVU_UI_INPUT_UP;
    default:
      break;
  }
  if (bound != kMenuPressNone) return kSkarvoInputNone;
  switch (keycode) {
    case SDLK_a:
      return RIRAVU_UI_INPUT_LEFT;
    case SDLK_d:
      return RIRAVU_UI_INPUT_RIGHT;
    case SDLK_s:
      return RIRAVU_UI_INPUT_DOWN;
    case SDLK_w:
      return RIRAVU_UI_INPUT_UP;
    default:
      return kSkarvoInputNone;
  }
}

int skarvo_pad_input(int button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
      return RIRAVU_UI_INPUT_ACCEPT;
    case SDL_CONTROLLER_BUTTON_B:
      return RIRAVU_UI_INPUT_BACK;
    case SDL_CONTROLLER_BUTTON_GUIDE:
    case SDL_CONTROLLER_BUTTON_START:
      return kSkarvoInputClose;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return RIRAVU_UI_INPUT_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return RIRAVU_UI_INPUT_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return RIRAVU_UI_INPUT_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return RIRAVU_UI_INPUT_RIGHT;
    default:
      return kSkarvoInputNone;
  }
}

void skarvo_menu_input(RiravuRuntimeUi* ui, int input, int repeat, int* quit) {
  if (!ui || input == kSkarvoInputNone) return;
  if (input == kSkarvoInputClose) {
    riravu_runtime_ui_close(ui);
    return;
  }
  // The section's items are looked at only while its list has the focus. A lone item that isn't an
  // action falls through to the model like any other input.
  if (input == RIRAVU_UI_INPUT_ACCEPT && ui->open && !ui->in_section &&
      riravu_runtime_ui_section_item_count(ui, ui->section) == 1) {
    const RiravuRuntimeUiItem* only = riravu_runtime_ui_section_item(ui, ui->section, 0);
    if (only->kind == RIRAVU_UI_ACTION) {
      // A repeat is swallowed here, not handed on, so holding accept neither runs the action nor
      // enters the section.
      if (!repeat) run_action(ui, *only, quit);
      return;
    }
  }
  riravu_runtime_ui_handle_input(ui, input, 1, repeat);
}

// `n` counts from 0, and empty words count: in "down,,accept" 1 gives "" and true, 2 gives
// "accept", and 3 returns false with `*word` untouched.
bool skarvo_script_step(const char* script, size_t n, std::string* word) {
  if (!script) return false;
  const char* p = script;
  for (size_t i = 0; i < n; ++i) {
    p = std::strchr(p, ',');
    if (!p) return false;
    ++p;
  }
  const char* end = std::strchr(p, ',');
  word->assign(p, end ? size_t(end - p) : std::strlen(p));
  return true;
}

std::string skarvo_script_step_line(const std::string& step, const RiravuRuntimeUi* ui) {
  char state[128];
  std::snprintf(state, sizeof state, " -> open=%d in_section=%d section=%zu row=%zu\n", ui->open, ui->in_section,
                size_t(ui->section), size_t(ui->row));
  // The step is joined outside the fixed buffer, so a long one is not cut; the buffer only has to
  // hold the four numbers and their labels.
  return "Skarvel menu test: " + step + state;
}

// Trailing text is ignored, so "5s" gives 5. The negated comparison below turns NaN into 0 as well
// as negatives, which a plain `v < 0` would miss.
double skarvo_parse_seconds(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Held to a day so the milliseconds always fit the tick count.
  return end == text || !(v >= 0) ? 0 : v < kSkarvoTestSecondsMax ? v : kSkarvoTestSecondsMax;
}
