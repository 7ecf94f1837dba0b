// Hotkey labels from config.ini's KeyMap section and their rebinding.
#include "launcher/launcher_hotkeys.h"

#include <SDL.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/player_file.h"
#include "frontend/input/host_keymap.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_text.h"

namespace TrelvanV4 {

// The position in this table is the hotkey index: kHotkeyNames, kHotkeyDefaultLabels and the
// model's hotkey_label use the same order, so an entry added or moved here must be added or moved
// in all of them. Index 4, for example, is Turbo, "Fast-forward" and "Tab".
const char* const kHotkeyKey[kLauncherHotkeyLabels] = {
    "Fullscreen",   "Reset",      "Pause",         "PauseDimmed",  "Turbo",         "WindowBigger",
    "WindowSmaller", "VolumeUp",  "VolumeDown",    "DisplayPerf",  "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",  "SolarLive",  "Rewind",        "SaveStateMenu", "OpenLauncher",  "TurboToggle",
};

const char* const kHotkeyNames[kLauncherHotkeyLabels] = {
    "Fullscreen",       "Reset",          "Pause",           "Pause (dimmed)",   "Fast-forward",
    "Window bigger",    "Window smaller", "Volume up",       "Volume down",      "FPS readout",
    "Toggle renderer",  "Solar level up", "Solar level down", "Resume live solar", "Rewind",
    "Save states menu", "Open launcher",  "Fast-forward toggle",
};

// An empty string leaves the label blank until KeyMap has a line for that key, unlike "(unbound)",
// which stands for a line that binds nothing.
const char* const kHotkeyDefaultLabels[kLauncherHotkeyLabels] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab", "",   "",   "Keypad +", "Keypad -",
    "F",          "R",      "",        "",   "",    "F8", "F7", "Ctrl+L",   "F9",
};

namespace {

constexpr const char* kKeyMapSection = "KeyMap";
constexpr const char* kNoKey = "None";
// As many bindings as the game's map holds for one action.
constexpr int kKeyMapBindingsShown = 4;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// strchr also finds the terminator of `drop`, so trailing NUL characters are removed along with
// the listed ones.
std::string_view trim_right(std::string_view s, const char* drop) {
  while (!s.empty() && std::strchr(drop, s.back())) s.remove_suffix(1);
  return s;
}

// The lengths are compared first, so "Turbo" does not match "TurboToggle", and strncasecmp stays
// inside a view that need not end in NUL.
bool iequal(std::string_view s, const char* word) {
  return s.size() == std::strlen(word) && strncasecmp(s.data(), word, s.size()) == 0;
}

// The KeyMap key the host names for assist action `assist`, or null.
const char* assist_keymap_key(const LauncherModel* m, int assist) {
  // This check also guards the callers' use of assist_keys: a non-null result means `assist` is
  // within 0 to assist_count - 1.
  if (!m->assist_keymap_keys || assist < 0 || assist >= m->assist_count) return nullptr;
  const char* key = m->assist_keymap_keys[assist];
  return key && key[0] ? key : nullptr;
}

// "[KeyMap]" or "[KeyMap" up to the end of the line, any letter case.
bool opens_keymap(std::string_view line) {
  // The caller has already seen '[' at position 0, so the name starts at 1. With n = 6, "[KeyMap"
  // has length 7 and passes, "[KeyMap]" has ']' at position 7 and passes, and "[KeyMaps]" has 's'
  // there and fails.
  const size_t n = std::strlen(kKeyMapSection);
  if (line.size() < n + 1 || strncasecmp(line.data() + 1, kKeyMapSection, n) != 0) return false;
  return line.size() == n + 1 || line[n + 1] == ']';
}

// The label of a KeyMap value, read as the game reads it: each binding's
// text, or "(unbound)" when it binds no key.
std::string value_label(std::string_view value) {
  HostKeyBinding bindings[kKeyMapBindingsShown];
  const int count = host_keymap_read_value(value, bindings, kKeyMapBindingsShown, nullptr);
  std::string label;
  for (int i = 0; i < count; ++i) {
    if (i > 0) label += ", ";
    label += host_keymap_key_text(bindings[i].key, bindings[i].mods);
  }
  return label.empty() ? std::string(kLauncherUnboundLabel) : label;
}

// The line arrives trimmed at both ends, so only the blanks before '=' remain to be cut from the
// key. The first '=' splits it, leaving later ones in the value. Unknown keys are ignored, and a
// repeated key overwrites the label set before it.
void apply_line(LauncherModel* m, std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = trim_right(line.substr(0, eq), " \t");
  for (int i = 0; i < kLauncherHotkeyLabels; ++i) {
    if (!iequal(key, kHotkeyKey[i])) continue;
    copy_str(m->hotkey_label[i], kLauncherLabelMax, value_label(line.substr(eq + 1)).c_str());
    return;
  }
}

}  // namespace

void launcher_hotkeys_load(LauncherModel* m) {
  if (!m) return;
  // Defaults go in before anything can fail, so each early return below leaves a complete set of
  // labels.
  for (int i = 0; i < kLauncherHotkeyLabels; ++i)
    copy_str(m->hotkey_label[i], kLauncherLabelMax, kHotkeyDefaultLabels[i]);
  const char* path = launcher_config_ini_path();
  std::vector<uint8_t> bytes;
  std::string why;
  int open_errno = 0;
  if (!path || !path[0]) return;
  if (!player_file_read_text(path, kPlayerTextFileMaxBytes, &bytes, &why, &open_errno)) {
    // The host reads the same file for its keys first: the same reason is
    // said once.
    if (open_errno != ENOENT) player_file_note_not_read("Launcher", "Hotkeys not read, defaults used", why);
    return;
  }
  // `text` and each `line` are views into this string, which must outlive the loop.
  const std::string whole = player_file_text(bytes);
  const std::string_view text(whole);
  bool inside = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the text's size; `start` then becomes size + 1 and
    // ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_right(trim_left(text.substr(start, end - start)), " \t\r\n");
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Every header decides afresh, so another section closes KeyMap and a second KeyMap section
      // is read too.
      inside = opens_keymap(line);
      continue;
    }
    if (inside) apply_line(m, line);
  }
}

s32 launcher_shortcut_key(s32 scancode, u32 mods) {
  // A modifier held without a key is no shortcut, and a larger scancode would spill into the
  // modifier bits.
  if (scancode <= 0 || scancode > kLauncherKeyScancodeMask) return 0;
  // Either side's modifier sets the group bit. Scancode 15 with left Ctrl gives 65536 + 15 =
  // 65551.
  return scancode | ((mods & KMOD_CTRL) ? kLauncherKeyCtrl : 0) | ((mods & KMOD_ALT) ? kLauncherKeyAlt : 0) |
         ((mods & KMOD_SHIFT) ? kLauncherKeyShift : 0);
}

s32 launcher_shortcut_key_scancode(s32 key) { return key > 0 ? key & kLauncherKeyScancodeMask : 0; }

// Each group comes back as both its left and right SDL bits, so which side was held is not kept.
u32 launcher_shortcut_key_mods(s32 key) {
  if (key <= 0) return 0;
  return ((key & kLauncherKeyCtrl) ? u32(KMOD_CTRL) : 0) | ((key & kLauncherKeyAlt) ? u32(KMOD_ALT) : 0) |
         ((key & kLauncherKeyShift) ? u32(KMOD_SHIFT) : 0);
}

std::string launcher_key_text(s32 keycode, u32 mods) { return host_keymap_key_text(keycode, mods); }

std::string launcher_shortcut_key_text(s32 key) {
  const s32 scancode = launcher_shortcut_key_scancode(key);
  // The mask admits values up to 65535, while SDL's scancodes end below SDL_NUM_SCANCODES. The key
  // name then follows the current keyboard layout.
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return {};
  return launcher_key_text(s32(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode))),
                           launcher_shortcut_key_mods(key));
}

void launcher_shortcut_key_label(s32 key, char* out, size_t size) {
  const std::string text = launcher_shortcut_key_text(key);
  copy_str(out, size, text.empty() ? kLauncherUnboundLabel : text.c_str());
}

bool launcher_binds_set_hotkey(LauncherModel* m, int index, s32 key, u32 mods) {
  if (!m || index < 0 || index >= kLauncherHotkeyLabels) return false;
  // A key the game keeps for itself would never reach the shortcut: the
  // shortcut keeps its key and the window says why.
  if (const char* why = host_keymap_kept_key_reason(key, mods)) {
    launcher_notice_post("Shortcut not changed", (std::string(why) + "; the shortcut keeps its key.").c_str());
    return false;
  }
  const std::string text = launcher_key_text(key, mods);
  const char* path = launcher_config_ini_path();
  // A key config.ini does not hold is not the key in force: the label and
  // any assist action keep the old one.
  if (!launcher_model_saved(
          m, launcher_ini_kv_write(path, kKeyMapSection, kHotkeyKey[index], text.empty() ? kNoKey : text.c_str()),
          path))
    return false;
  copy_str(m->hotkey_label[index], kLauncherLabelMax, text.empty() ? kLauncherUnboundLabel : text.c_str());
  // An empty text was written as "None", so the assist actions are unbound with 0 as well.
  // Otherwise the key code is turned back into a scancode, the form assist_keys holds.
  const s32 shortcut =
      text.empty() ? 0 : launcher_shortcut_key(s32(SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(key))), mods);
  // No early exit, since several assist actions may name the same KeyMap key.
  for (int a = 0; a < m->assist_count; ++a) {
    const char* keymap = assist_keymap_key(m, a);
    if (keymap && iequal(kHotkeyKey[index], keymap)) m->settings.assist_keys[a] = shortcut;
  }
  return true;
}

// True also covers having nothing to write: no model, no KeyMap key for the action, or a name that
// matches no hotkey. False comes from launcher_binds_set_hotkey, either for a failed write or for
// a key the game keeps for itself.
bool launcher_hotkeys_take_assist_key(LauncherModel* m, int assist) {
  if (!m) return true;
  const char* keymap = assist_keymap_key(m, assist);
  if (!keymap) return true;
  for (int i = 0; i < kLauncherHotkeyLabels; ++i) {
    if (!iequal(kHotkeyKey[i], keymap)) continue;
    const s32 shortcut = m->settings.assist_keys[assist];
    const s32 scancode = launcher_shortcut_key_scancode(shortcut);
    // An unbound action yields key code 0, which unbinds the hotkey too.
    const s32 key = scancode > 0 && scancode < SDL_NUM_SCANCODES
                        ? s32(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode)))
                        : 0;
    return launcher_binds_set_hotkey(m, i, key, launcher_shortcut_key_mods(shortcut));
  }
  return true;
}

}  // namespace TrelvanV4
