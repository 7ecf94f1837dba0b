/*
 * Ties keys to the host's hotkey actions and answers whether an event or a held key triggers one.
 * host_keymap_load fills s_actions from the KeyMap section of a file and gives defaults to actions
 * it did not name; until it has run, no action has a binding to match. Event lookups compare
 * modifiers exactly, with a looser second pass in host_keymap_event_action, while held-key lookups
 * only require the binding's own modifiers. The take functions hand a hotkey's scancode to
 * psx_keybinds_take_key_from_game. Pad hotkeys, decoded at the end, do not use the map.
 */
#include "frontend/input/host_keymap.h"

#include <SDL.h>

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config_helpers.h"
#include "core/player_file.h"
#include "frontend/input/input_hooks.h"
#include "frontend/input/keybinds.h"

namespace {

using Binding = HostKeyBinding;
static_assert(sizeof(Binding) == 12);

constexpr int kBindingsPerAction = 4;
// A count of 0 has two meanings: with cleared at 0 the action was not named and gets its defaults,
// with cleared at 1 it stays unbound.
struct Action {
  Binding b[kBindingsPerAction];
  s32 count;
  // The file named the action but left it without bindings: no default.
  s32 cleared;
};

// Each mask covers the left and the right key of its modifier in SDL's modifier bits.
constexpr u32 kCtrl = 0x00C0, kAlt = 0x0300, kShift = 0x0003;

struct ActionInfo {
  const char* key;
  Binding defaults[2];
  int default_count;
};
// Indexed by action number, so the rows must keep the order of the action constants. A default is
// key code, scancode, modifiers: {13, 40, kAlt} is Alt+Return. Keys without a character have the
// code 0x40000000 plus the scancode.
constexpr ActionInfo kActionInfo[kHostKeyActionCount] = {
    {"Fullscreen", {{13, 40, kAlt}, {102, 9, kCtrl}}, 2},
    {"Turbo", {{9, 43, 0}}, 1},
    {"VolumeUp", {{0x40000057, 87, 0}}, 1},
    {"VolumeDown", {{0x40000056, 86, 0}}, 1},
    {"DisplayPerf", {{102, 9, 0}}, 1},
    {"Rewind", {{0x40000041, 65, 0}}, 1},
    {"SaveStateMenu", {{0x40000040, 64, 0}}, 1},
    {"Scanlines", {{0x4000003F, 63, 0}}, 1},
    {"TurboToggle", {{0x40000042, 66, 0}}, 1},
    {"CaptureMark", {{109, 16, kCtrl}}, 1},
};

Action s_actions[kHostKeyActionCount];

constexpr int kLineMax = 511;
constexpr size_t kValueMax = 255;
constexpr int kBackButton = 4;
constexpr s16 kAxisThreshold = 16000;
constexpr int kPadButtonBits = 26;

// Widens either side to the full mask, so left and right compare equal: 0x0041 (left Ctrl, left
// Shift) becomes 0x00C3. Lock keys and other bits drop out.
u32 groups(u32 mods) {
  return ((mods & kCtrl) ? kCtrl : 0) | ((mods & kAlt) ? kAlt : 0) | ((mods & kShift) ? kShift : 0);
}

bool take_prefix(std::string_view& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  // The size is checked first because a string_view need not end in a null byte.
  if (s.size() < n || strncasecmp(s.data(), prefix, n) != 0) return false;
  s.remove_prefix(n);
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_left(s);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A key code the map can hold: the name's, where a name keybinds.ini
// writes for a key whose SDL name would not read back ("Return2") stands
// for that key; 0 when the text names no key.
HostKeyBinding key_of_name(std::string_view name) {
  HostKeyBinding b{0, 0, 0};
  if (name.empty() || name.size() > kValueMax) return b;
  const std::string text(name);
  if (const u32 written = TrelvanV4::keybinds_written_name_code(text.c_str())) {
    b.scancode = static_cast<s32>(written);
    b.key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(written));
    // The current layout may have no key for this scancode. A key of 0 would read as "no key", so
    // the code is derived from the scancode instead.
    if (b.key == 0) b.key = SDL_SCANCODE_TO_KEYCODE(written);
    return b;
  }
  b.key = SDL_GetKeyFromName(text.c_str());
  if (b.key == 0) return b;
  b.scancode = static_cast<s32>(SDL_GetScancodeFromName(text.c_str()));
  // A key name is not always a scancode name as well, so the current layout is asked. The result
  // may still be 0, and then only the key code can match.
  if (b.scancode == 0) b.scancode = static_cast<s32>(SDL_GetScancodeFromKey(b.key));
  return b;
}

// Where a comment starts in a key name that is no key ("Tab   # fast"): a
// '#' at its start or after a blank; npos when there is none.
size_t comment_start(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == '#' && (i == 0 || blank(name[i - 1]))) return i;
  return std::string_view::npos;
}

bool unbound_word(std::string_view name) {
  return (name.size() == 9 && strncasecmp(name.data(), "(unbound)", 9) == 0) ||
         (name.size() == 4 && strncasecmp(name.data(), "None", 4) == 0);
}

void read_value(Action& a, const std::string& value) {
  // A later line for the same action replaces the earlier one as a whole.
  std::memset(a.b, 0, sizeof a.b);
  a.count = host_keymap_read_value(value, a.b, kBindingsPerAction, [](std::string_view name) {
    std::fprintf(stderr, "host_keymap: unknown key '%.*s'\n", int(name.size()), name.data());
  });
  // A value made only of unknown names also ends here with no bindings, and the action then gets
  // no default.
  a.cleared = a.count == 0 ? 1 : 0;
}

void read_line(const char* p, bool* in_keymap) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0' || *p == '\n' || *p == '#' || *p == ';') return;
  if (*p == '[') {
    const char* end = std::strchr(p + 1, ']');
    // A header without its closing bracket is read to the end of the line.
    const std::string name = end ? std::string(p + 1, end) : trim_copy(p + 1);
    *in_keymap = ieq(name.c_str(), "KeyMap") != 0;
    return;
  }
  if (!*in_keymap) return;
  // Splits at the first '=', so a value may itself be or contain the '=' key.
  const char* eq = std::strchr(p, '=');
  if (!eq) return;
  const std::string key = trim_copy(std::string(p, eq));
  const std::string value = trim_copy(eq + 1);
  for (u32 i = 0; i < kHostKeyActionCount; ++i)
    if (ieq(key.c_str(), kActionInfo[i].key)) read_value(s_actions[i], value);
}

// A longer line is cut, its rest dropped. The size is checked before a byte
// is read and a pipe is refused without waiting, so the launcher's first
// frame never waits on this file.
void read_file(const char* path) {
  // Kept outside the callback so that a section header stays in force for the lines after it.
  bool in_keymap = false;
  std::string why;
  int open_errno = 0;
  const bool read = TrelvanV4::player_file_each_line(
      path, TrelvanV4::kPlayerTextFileMaxBytes, kLineMax,
      [&](char* line) {
        // A lone CR ends a line too, as the launcher that writes the file reads it.
        for (char* piece = line; piece;) {
          char* cr = std::strchr(piece, '\r');
          if (cr) *cr = '\0';
          read_line(piece, &in_keymap);
          piece = cr ? cr + 1 : nullptr;
        }
      },
      &why, &open_errno);
  // A missing file is the normal case of no settings and is not reported; other failures are.
  if (!read && open_errno != ENOENT) TrelvanV4::player_file_note_not_read("Input", "Host keys not read, defaults used", why);
}

// Both characters of a key share one word, so '[' and '{' give "LBRK". host_keymap_label uses this
// for names of a single character.
const char* punctuation_name(char c) {
  switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
  }
}

}  // namespace

// Turns "Ctrl+F, Alt+Return" into two bindings, one per round of the loop, and returns how many
// were stored. Names beyond max are still parsed, so unknown ones among them are reported. With a
// null out nothing is stored and the result is 0.
int host_keymap_read_value(std::string_view value, HostKeyBinding* out, int max, void (*unknown)(std::string_view)) {
  int count = 0;
  // Whoever calls, a value is read to the same length.
  std::string_view rest = trim(trim(value).substr(0, kValueMax));
  while (!rest.empty()) {
    u32 mods = 0;
    // Prefixes may come in any order. "Ctrl++" works because only "Ctrl+" is taken, which leaves
    // "+" as the key name.
    for (;;) {
      if (take_prefix(rest, "Shift+")) mods |= kShift;
      else if (take_prefix(rest, "Ctrl+")) mods |= kCtrl;
      else if (take_prefix(rest, "Alt+")) mods |= kAlt;
      else break;
    }
    // A comma is the key of a name it ends ("," alone, "Ctrl+,", "Keypad ,")
    // and otherwise separates two bindings.
    const size_t comma = rest.find(',');
    std::string name(trim(rest.substr(0, comma)));
    // Only the left side is trimmed, since the blank in "Keypad ," is part of the name. For "F, G"
    // the trial name "F," is no key, so that comma separates.
    if (comma != std::string_view::npos && key_of_name(std::string(trim_left(rest.substr(0, comma))) + ",").key) {
      name = std::string(trim_left(rest.substr(0, comma))) + ",";
      rest.remove_prefix(comma + 1);
    } else {
      // The separating comma stays at the front of rest, to be dropped at the end of the round.
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma);
    }
    HostKeyBinding b = key_of_name(name);
    if (b.key == 0) {
      // A name that is no key may be one followed by a comment, which runs
      // to the end of the line.
      const size_t cut = comment_start(name);
      if (cut != std::string_view::npos) {
        name = std::string(trim(std::string_view(name).substr(0, cut)));
        b = key_of_name(name);
        // Drops what follows as well, or a comma inside the comment would start another binding.
        rest = {};
      }
    }
    // Empty names and the words for "unbound" are passed over without a report; alone in a value
    // they leave the action without a key.
    if (!name.empty() && !unbound_word(name)) {
      if (b.key == 0) {
        if (unknown) unknown(name);
      } else if (out && count < max) {
        b.mods = mods;
        out[count++] = b;
      }
    }
    rest = trim_left(rest);
    // Removes one comma only, so a comma key can follow a separator: "F,," gives F and then the
    // comma key.
    if (!rest.empty() && rest.front() == ',') rest = trim_left(rest.substr(1));
  }
  return count;
}

// Writes a binding in the form host_keymap_read_value reads, so the text must lead back to the
// same key. Returns an empty string for key 0 or a key that has no name.
std::string host_keymap_key_text(s32 key, u32 mods) {
  constexpr size_t kKeyNameMax = 63;
  if (key == 0) return {};
  const char* sdl_name = SDL_GetKeyName(static_cast<SDL_Keycode>(key));
  if (!sdl_name || !sdl_name[0]) return {};
  std::string name(sdl_name, strnlen(sdl_name, kKeyNameMax));
  if (key_of_name(name).key != key) {
    // SDL's name reads as another key: keybinds.ini's name for it, if any.
    const u32 scancode = u32(SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(key)));
    if (const char* written = TrelvanV4::keybinds_written_name(scancode)) name = written;
  }
  // Command and Caps Lock are not part of a hotkey.
  std::string text;
  if (mods & kCtrl) text += "Ctrl+";
  if (mods & kAlt) text += "Alt+";
  if (mods & kShift) text += "Shift+";
  return text + name;
}

int ieq(const char* text, const char* name) {
  if (!text || !name) return 0;
  for (; *text && *name; ++text, ++name) {
    char a = *text, b = *name;
    // Folds ASCII letters only, so the result does not depend on the locale.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return 0;
  }
  // The loop also stops when one text ends first; they are equal only if both ended.
  return *text == *name ? 1 : 0;
}

int host_keymap_load(const char* path) {
  // Starts from empty, so bindings of an earlier load do not survive in the new map.
  std::memset(s_actions, 0, sizeof s_actions);
  if (path && *path) {
    read_file(path);
  }
  for (u32 i = 0; i < kHostKeyActionCount; ++i) {
    Action& a = s_actions[i];
    // Defaults come after the file, so they only fill actions the file left unnamed.
    if (a.count != 0 || a.cleared) continue;
    for (int k = 0; k < kActionInfo[i].default_count; ++k) a.b[a.count++] = kActionInfo[i].defaults[k];
  }
  return 0;
}

const char* host_keymap_action_key(u32 action) { return action < kHostKeyActionCount ? kActionInfo[action].key : ""; }

s32 host_keymap_scancode(u32 action) {
  // An action can hold four bindings, but this and host_keymap_mods report just the first.
  if (action >= kHostKeyActionCount || s_actions[action].count == 0) return 0;
  return s_actions[action].b[0].scancode;
}

u32 host_keymap_mods(u32 action) {
  if (action >= kHostKeyActionCount || s_actions[action].count == 0) return 0;
  return groups(s_actions[action].b[0].mods);
}

int host_keymap_match_event(u32 action, s32 key, int scancode, u32 mods) {
  if (action >= kHostKeyActionCount) return 0;
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const Binding& b = a.b[i];
    // Either code may match, which covers a layout where the key code differs but the position is
    // the same. A scancode of 0 is unknown and must not match a binding that also has 0. Modifiers
    // must be equal by group.
    if ((b.key == key || (scancode > 0 && b.scancode == scancode)) && groups(b.mods) == groups(mods)) return 1;
  }
  return 0;
}

int host_keymap_event_action(s32 key, int scancode, u32 mods) {
  // Exact matches are tried for all actions before any looser one, so a chord bound with more
  // modifiers is not taken by one with fewer. Within a pass the lowest action number wins.
  for (u32 action = 0; action < kHostKeyActionCount; ++action)
    if (host_keymap_match_event(action, key, scancode, mods)) return int(action);
  // A chord held with another modifier as well is still the chord
  // (Shift+Alt+Return is the Alt+Return fullscreen key); a plain key with a
  // modifier is not the plain key's hotkey.
  for (u32 action = 0; action < kHostKeyActionCount; ++action) {
    const Action& a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
      const Binding& b = a.b[i];
      const u32 need = groups(b.mods);
      // With the defaults, Ctrl+Shift+F still means Fullscreen, as its Ctrl is held. Shift+F finds
      // nothing, because the plain F binding has no modifiers and is skipped.
      if (need && (b.key == key || (scancode > 0 && b.scancode == scancode)) && (groups(mods) & need) == need)
        return int(action);
    }
  }
  return -1;
}

int host_keymap_match(u32 action, s32 key, u32 mods) { return host_keymap_match_event(action, key, 0, mods); }

int host_keymap_cd_lid_event(s32 key, int scancode, u32 mods) {
  // Ctrl+C works the lid only while no action is bound to exactly that chord; a user's binding
  // comes first.
  if (key != SDLK_c || groups(mods) != kCtrl) return 0;
  for (u32 i = 0; i < kHostKeyActionCount; ++i)
    if (host_keymap_match_event(i, key, scancode, mods)) return 0;
  return 1;
}

const char* host_keymap_kept_key_reason(s32 key, u32 mods) {
  // Escape is kept whatever modifiers are held, C only with Ctrl alone. A null result means that
  // the key may be bound.
  if (key == SDLK_ESCAPE) return "Escape is kept for the pause menu";
  if (key == SDLK_c && groups(mods) == kCtrl) return "Ctrl+C is kept for opening and closing the CD lid";
  return nullptr;
}

int host_keymap_take_event_key(s32 key, int scancode, u32 mods) {
  bool hotkey = host_keymap_cd_lid_event(key, scancode, mods) != 0;
  for (u32 i = 0; i < kHostKeyActionCount && !hotkey; ++i) hotkey = host_keymap_match_event(i, key, scancode, mods);
  if (!hotkey) return 0;
  // An event without a usable scancode falls back to the key's place in the current layout.
  psx_keybinds_take_key_from_game(u32(scancode > 0 ? scancode : SDL_GetScancodeFromKey(key)));
  return 1;
}

void host_keymap_take_held_keys(const u8* keyboard, u32 mods) {
  if (!keyboard) return;
  for (const Action& a : s_actions)
    for (int i = 0; i < a.count; ++i) {
      const Binding& b = a.b[i];
      // The range keeps the index inside SDL's 512-entry keyboard state and leaves out 0, the
      // unknown key. Extra modifiers do not matter: a plain binding counts as held even with Shift
      // down.
      if (b.scancode >= 1 && b.scancode <= 511 && keyboard[b.scancode] &&
          (groups(mods) & groups(b.mods)) == groups(b.mods))
        psx_keybinds_take_key_from_game(u32(b.scancode));
    }
  // The lid chord is in no action's bindings by default, so it is checked separately, and with
  // exactly Ctrl held.
  if (keyboard[SDL_SCANCODE_C] && groups(mods) == kCtrl) psx_keybinds_take_key_from_game(SDL_SCANCODE_C);
}

int host_keymap_down(u32 action, const u8* keyboard, u32 mods) {
  if (!keyboard || action >= kHostKeyActionCount) return 0;
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const Binding& b = a.b[i];
    // The same test as in host_keymap_take_held_keys, so a key reported down here is also one that
    // function takes.
    if (b.scancode >= 1 && b.scancode <= 511 && keyboard[b.scancode] &&
        (groups(mods) & groups(b.mods)) == groups(b.mods))
      return 1;
  }
  return 0;
}

// Builds the menu text for the first binding. Only the key name is put in capitals, so the result
// looks like "Ctrl+F". Text too long for buf is cut and still terminated, and an action cleared by
// the file gives an empty label.
const char* host_keymap_label(u32 action, char* buf, size_t size) {
  if (!buf || size == 0) return "";
  buf[0] = '\0';
  if (action >= kHostKeyActionCount) return buf;
  const Action& a = s_actions[action];
  std::string label;
  if (a.count > 0) {
    const Binding& b = a.b[0];
    if (b.mods & kCtrl) label += "Ctrl+";
    if (b.mods & kAlt) label += "Alt+";
    if (b.mods & kShift) label += "Shift+";
    const char* name = SDL_GetKeyName(b.key);
    if (!name || !*name) name = "?";
    if (name[1] == '\0')
      if (const char* word = punctuation_name(name[0])) name = word;
    for (const char* c = name; *c; ++c) {
      char ch = *c;
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      // Characters outside the range from blank to 'Z' become '?', which includes each byte of a
      // non-ASCII key name.
      label += (ch >= ' ' && ch <= 'Z') ? ch : '?';
    }
  } else if (!a.cleared) {
    // Before the map is loaded the menus still show the usual keys.
    if (action == kKeySaveStateMenu) label = "F7";
    if (action == kKeyRewind) label = "F8";
  }
  const size_t n = label.size() < size - 1 ? label.size() : size - 1;
  std::memcpy(buf, label.data(), n);
  buf[n] = '\0';
  return buf;
}

int hotkey_pad_binding_down(int code) {
  SDL_GameController* pad = g_players[0].gamepad;
  if (code == 0 || !pad) return 0;
  auto held = [&](int b) { return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b)) != 0; };
  if (code < 1000) {
    // Codes below 1000 are chords with the Back button: 1..26 add button code - 1, so 5 is Back
    // alone.
    if (!held(kBackButton)) return 0;
    if (code >= 1 && code <= kPadButtonBits) return held(code - 1) ? 1 : 0;
    if (code >= 100 && code <= 111) {
      // Two codes per axis, even for the negative and odd for the positive direction: 103 is axis
      // 1 beyond +16000.
      const s16 v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>((code - 100) / 2));
      return (code & 1) ? (v > kAxisThreshold) : (v < -kAxisThreshold);
    }
    return 0;
  }
  // An empty mask would pass the loop below as if all its buttons were held.
  if (code == 1000) return 0;
  // Above 1000 the rest is a bit mask of buttons that must all be down: 1006 gives mask 6, buttons
  // 1 and 2. Back is not required here unless its bit is set.
  const u32 mask = static_cast<u32>(code - 1000);
  for (int b = 0; b < kPadButtonBits; ++b)
    if (((mask >> b) & 1) && !held(b)) return 0;
  return 1;
}
