#include "frontend/input/keybinds.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/atomic_file.h"
#include "config/config_helpers.h"
#include "core/player_file.h"

namespace {

struct ButtonRow {
  const char* name;
  const char* label;
  u16 bit;  // digital pad bit; 0 for stick directions
};
constexpr ButtonRow s_buttons[kKeybindControls] = {
    {"up", "Up", 0x0010},
    {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},
    {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000},
    {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},
    {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},
    {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},
    {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},
    {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0},
    {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},
    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};
enum Control { kUp = 0, kDown, kLeft, kRight, kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

constexpr u32 kDefaultRow[kKeybindControls] = {82, 81, 80, 79, 27, 22, 29, 4,  20, 26, 8, 21,
                                               23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

struct BindTable {
  u32 code[kKeybindPlayers][kKeybindControls];
};
constexpr BindTable default_table() {
  BindTable t{};
  for (auto& row : t.code)
    for (u32 c = 0; c < kKeybindControls; ++c) row[c] = kDefaultRow[c];
  return t;
}
// Primary and alternate (second) codes of every player's controls.
BindTable s_binds = default_table();
BindTable s_binds_alt{};
u8 s_suppressed[kKeybindPlayers][kKeybindCodes];
// Keys a host hotkey took: no player's control counts them until they are
// seen released.
u8 s_taken[kKeybindCodes];
char s_path[kKeybindPathMax];
// A hint whose path did not fit: a cut path would name another file.
bool s_path_refused = false;

constexpr int kLineMax = 255;
constexpr size_t kAliasMax = 31;

bool player_ok(int player) { return player >= 1 && player <= static_cast<int>(kKeybindPlayers); }
bool control_ok(int control) { return control >= 0 && control < static_cast<int>(kKeybindControls); }
bool code_ok(u32 code) { return code >= 1 && code < kKeybindCodes; }

bool code_down(const u8* keyboard, u32 code) {
  if (code >= kKeybindMouseFirst && code <= kKeybindMouseLast)
    return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(code - 512)) != 0;
  return code >= 1 && code <= 511 && keyboard[code] != 0;
}

// A suppressed or taken code never counts and is released once seen up.
bool counts(const u8* keyboard, int player, u32 code) {
  const bool down = code_down(keyboard, code);
  if (!code_ok(code)) return down;
  bool kept = false;
  for (u8* flag : {&s_suppressed[player - 1][code], &s_taken[code]}) {
    if (!*flag) continue;
    if (!down) *flag = 0;
    kept = true;
  }
  return down && !kept;
}

// 1 when a player of `players` (bit p - 1 for player p) binds `code`.
bool bound_by(u32 code, u32 players) {
  for (u32 p = 0; p < kKeybindPlayers; ++p) {
    if (!((players >> p) & 1u)) continue;
    for (u32 c = 0; c < kKeybindControls; ++c)
      if (s_binds.code[p][c] == code || s_binds_alt.code[p][c] == code) return true;
  }
  return false;
}

// A key of the player's control, unless a player of `others` plays with it.
bool counts_apart(const u8* keyboard, int player, u32 code, u32 others) {
  if (code != 0 && others != 0 && bound_by(code, others)) return false;
  return counts(keyboard, player, code);
}

bool held(const u8* keyboard, int player, int control, u32 others = 0) {
  const bool primary = counts_apart(keyboard, player, s_binds.code[player - 1][control], others);
  const bool alternate = counts_apart(keyboard, player, s_binds_alt.code[player - 1][control], others);
  return primary || alternate;
}

// Keys whose SDL name cannot be written as it is: the value splits at a
// comma, and SDL names Return2 "Return", which reads back as Return.
struct WrittenName {
  u32 code;
  const char* name;
};
constexpr WrittenName kWrittenNames[] = {
    {SDL_SCANCODE_COMMA, "Comma"},
    {SDL_SCANCODE_KP_COMMA, "Keypad Comma"},
    {SDL_SCANCODE_RETURN2, "Return2"},
};

}  // namespace

namespace TrelvanV4 {

const char* keybinds_written_name(u32 scancode) {
  for (const WrittenName& w : kWrittenNames)
    if (w.code == scancode) return w.name;
  return nullptr;
}

u32 keybinds_written_name_code(const char* name) {
  if (!name) return 0;
  for (const WrittenName& w : kWrittenNames)
    if (SDL_strcasecmp(name, w.name) == 0) return w.code;
  return 0;
}

u32 name_to_scancode(const char* name) {
  if (!name || !*name) return 0;
  if (const u32 written = keybinds_written_name_code(name)) return written;
  if (const SDL_Scancode sc = SDL_GetScancodeFromName(name); sc != SDL_SCANCODE_UNKNOWN) return static_cast<u32>(sc);
  const std::string low = TrelvanV4::ascii_lower(std::string(name, std::min(std::strlen(name), kAliasMax)));
  struct Alias {
    const char* name;
    u32 code;
  };
  static constexpr Alias kAliases[] = {
      {"enter", 40},  {"return", 40},    {"tab", 43},        {"space", 44},        {"lshift", 225},
      {"rshift", 229}, {"lctrl", 224},   {"rctrl", 228},     {"lalt", 226},        {"ralt", 230},
      {"backslash", 49}, {"escape", 41}, {"esc", 41},        {"backspace", 42},    {"none", 0},
      {"lmb", 513},   {"mouse left", 513}, {"mmb", 514},     {"mouse middle", 514}, {"rmb", 515},
      {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
  };
  for (const Alias& a : kAliases)
    if (low == a.name) return a.code;
  if (low.size() == 6 && low.compare(0, 5, "mouse") == 0 && low[5] >= '1' && low[5] <= '5')
    return kKeybindMouseFirst + static_cast<u32>(low[5] - '1');
  return 0;
}

}  // namespace TrelvanV4

namespace {

// A name that reads back as the name of a key or of nothing ("None").
bool known_name(const std::string& name) {
  return TrelvanV4::name_to_scancode(name.c_str()) != 0 || TrelvanV4::ascii_lower(name) == "none";
}

}  // namespace

namespace TrelvanV4 {

std::string code_name(u32 code) {
  if (code == 0) return "None";
  if (code >= kKeybindMouseFirst && code <= kKeybindMouseLast) return "Mouse" + std::to_string(code - 512);
  if (const char* written = keybinds_written_name(code)) return written;
  const char* n = code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
  return n && *n ? n : "None";
}

std::string keybinds_control_line(const char* key, u32 primary, u32 secondary) {
  std::string line = key;
  if (line.size() < 9) line.resize(9, ' ');
  line += " = " + code_name(primary);
  if (secondary != 0) line += ", " + code_name(secondary);
  return line + "\n";
}

}  // namespace TrelvanV4

namespace {

using TrelvanV4::code_name;
using TrelvanV4::name_to_scancode;

constexpr const char* kHeader =
    "# Trelvan Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

std::string file_text() {
  std::string out = kHeader;
  char line[128];
  for (u32 p = 0; p < kKeybindPlayers; ++p) {
    std::snprintf(line, sizeof line, "[player%u]\n", p + 1);
    out += line;
    for (u32 c = 0; c < kKeybindControls; ++c) {
      out += TrelvanV4::keybinds_control_line(s_buttons[c].name, s_binds.code[p][c], s_binds_alt.code[p][c]);
    }
    out += "\n";
  }
  return out;
}

const char* path_or_default() { return s_path[0] ? s_path : "keybinds.ini"; }

int write_file() {
  if (s_path_refused) return 0;
  const char* path = path_or_default();
  // A file the reader did not take (over its size, in UTF-16) is the
  // player's still, as the launcher's writer of this file holds.
  std::vector<uint8_t> held;
  if (!TrelvanV4::player_file_read_for_rewrite(path, TrelvanV4::kPlayerTextFileMaxBytes, &held)) return 0;
  if (!TrelvanV4::config_write_file_replacing(path, file_text())) return 0;
  std::printf("[Keybinds] Wrote %s\n", path);
  return 1;
}

}  // namespace

namespace TrelvanV4 {

// Splits a value into its primary and second name at a comma; the second
// name, or null. Files written before the comma keys had their own names
// hold "," and "Keypad ," as they are, so a value that is one key's name
// whole is not split, and otherwise the first comma that leaves a known name
// on both sides is taken; without one, the first comma.
char* keybinds_split_value(char* value) {
  if (known_name(value)) return nullptr;
  char* cut = nullptr;
  for (char* c = std::strchr(value, ','); c && !cut; c = std::strchr(c + 1, ',')) {
    const std::string left = trim_copy(std::string(value, size_t(c - value)));
    if (known_name(left) && known_name(trim_copy(c + 1))) cut = c;
  }
  if (!cut) cut = std::strchr(value, ',');
  if (!cut) return nullptr;
  *cut++ = '\0';
  trim(value);
  trim(cut);
  return cut;
}

}  // namespace TrelvanV4

namespace {

void read_line(char* line, int* player) {
  trim(line);
  if (!*line || *line == '#' || *line == ';') return;
  if (*line == '[') {
    if (char* end = std::strchr(line, ']')) *end = '\0';
    const char* section = line + 1;
    const int n = std::strncmp(section, "player", 6) == 0 ? std::atoi(section + 6) : 0;
    *player = player_ok(n) ? n : 0;
    return;
  }
  char* eq = std::strchr(line, '=');
  if (!*player || !eq) return;
  *eq = '\0';
  char* key = line;
  char* value = eq + 1;
  trim(key);
  const std::string lowered_key = TrelvanV4::ascii_lower(key);
  trim(value);
  char* second = TrelvanV4::keybinds_split_value(value);
  for (u32 c = 0; c < kKeybindControls; ++c) {
    if (lowered_key != s_buttons[c].name) continue;
    s_binds.code[*player - 1][c] = name_to_scancode(value);
    s_binds_alt.code[*player - 1][c] = second ? name_to_scancode(second) : 0;
  }
}

void load_file() {
  // A path that names a folder or a FIFO keeps the defaults and is never
  // replaced by them; only a file that is not there is written.
  // An over-long line is read up to the limit; its tail is not a line of its
  // own (it could otherwise bind a key or open a section). A file too large
  // to be one of these is refused on its size before a byte is read.
  int player = 0;
  int open_errno = 0;
  std::string why;
  if (!TrelvanV4::player_file_each_line(
          path_or_default(), TrelvanV4::kPlayerTextFileMaxBytes, kLineMax,
          [&](char* line) { read_line(line, &player); }, &why, &open_errno)) {
    if (open_errno == ENOENT)
      write_file();
    else
      std::printf("[Keybinds] Not loaded: %s\n", why.c_str());
    return;
  }
  // A row the player unbound whole stays unbound; a row the file does not
  // name keeps the defaults it started with.
  std::printf("[Keybinds] Loaded %s\n", path_or_default());
}

void clear_code(int player, u32 code, const u32* keep) {
  for (BindTable* t : {&s_binds, &s_binds_alt})
    for (u32& slot : t->code[player - 1])
      if (&slot != keep && slot == code) slot = 0;
}

void set_code(BindTable& table, int player, int control, u32 code) {
  if (!player_ok(player) || !control_ok(control) || (code != 0 && !code_ok(code))) return;
  u32* slot = &table.code[player - 1][control];
  if (code != 0) clear_code(player, code, slot);
  *slot = code;
}

}  // namespace

void trim(char* text) {
  if (!text) return;
  const std::string kept = trim_copy(text);
  std::memcpy(text, kept.c_str(), kept.size() + 1);
}

int psx_keybinds_init(const char* hint) {
  std::string path;
  if (!hint || !*hint) {
    path = "keybinds.ini";
  } else {
    const std::string h = hint;
    const size_t sep = h.find_last_of("/\\");
    const std::string last = sep == std::string::npos ? h : h.substr(sep + 1);
    if (sep == h.size() - 1)
      path = h + "keybinds.ini";
    else if (last.find('.') == std::string::npos)
      path = h + "/keybinds.ini";
    else
      path = h.substr(0, sep == std::string::npos ? 0 : sep + 1) + "keybinds.ini";
  }
  if (path.size() >= kKeybindPathMax) {
    s_path[0] = '\0';
    s_path_refused = true;
    return 0;
  }
  std::memcpy(s_path, path.c_str(), path.size() + 1);
  s_path_refused = false;
  load_file();
  return 1;
}

int psx_keybinds_save(void) { return write_file(); }

u32* psx_keybinds_get(void) { return &s_binds.code[0][0]; }
int psx_keybinds_button_count(void) { return kKeybindControls; }
const char* psx_keybinds_button_name(int i) { return control_ok(i) ? s_buttons[i].name : "?"; }
const char* psx_keybinds_button_label(int i) { return control_ok(i) ? s_buttons[i].label : "?"; }

u32 psx_keybinds_get_button(int player, int control) {
  return player_ok(player) && control_ok(control) ? s_binds.code[player - 1][control] : 0;
}
u32 psx_keybinds_get_button_alt(int player, int control) {
  return player_ok(player) && control_ok(control) ? s_binds_alt.code[player - 1][control] : 0;
}
void psx_keybinds_set_button(int player, int control, u32 code) { set_code(s_binds, player, control, code); }
void psx_keybinds_set_button_alt(int player, int control, u32 code) { set_code(s_binds_alt, player, control, code); }

void psx_keybinds_reset_player(int player) {
  if (!player_ok(player)) return;
  std::memcpy(s_binds.code[player - 1], kDefaultRow, sizeof kDefaultRow);
  std::memset(s_binds_alt.code[player - 1], 0, sizeof s_binds_alt.code[player - 1]);
}

u16 psx_keybinds_pad_word(const u8* keyboard, int player) { return psx_keybinds_pad_word_apart(keyboard, player, 0); }

u16 psx_keybinds_pad_word_apart(const u8* keyboard, int player, u32 others) {
  if (!keyboard || !player_ok(player)) return 0xFFFF;
  u16 word = 0xFFFF;
  for (int c = 0; c < static_cast<int>(kKeybindControls); ++c)
    if (s_buttons[c].bit && held(keyboard, player, c, others)) word = static_cast<u16>(word & ~s_buttons[c].bit);
  return word;
}

void psx_keybinds_sticks(const u8* keyboard, int player, u8* out4) { psx_keybinds_sticks_apart(keyboard, player, 0, out4); }

void psx_keybinds_sticks_apart(const u8* keyboard, int player, u32 others, u8* out4) {
  if (!keyboard || !out4 || !player_ok(player)) return;
  struct Stick {
    int control, byte;
    u8 value;
  };
  static constexpr Stick kSticks[] = {{kLsLeft, 0, 0}, {kLsRight, 0, 255}, {kLsUp, 1, 0}, {kLsDown, 1, 255},
                                      {kRsLeft, 2, 0}, {kRsRight, 2, 255}, {kRsUp, 3, 0}, {kRsDown, 3, 255}};
  for (const Stick& s : kSticks)
    if (held(keyboard, player, s.control, others)) out4[s.byte] = s.value;
}

int psx_keybinds_dpad_active(const u8* keyboard, int player) {
  if (!keyboard || !player_ok(player)) return 0;
  bool any = false;
  for (int c : {kUp, kDown, kLeft, kRight}) any = held(keyboard, player, c) || any;
  return any ? 1 : 0;
}

void psx_keybinds_suppress_control(int player, u32 code) {
  if (player_ok(player) && code_ok(code)) s_suppressed[player - 1][code] = 1;
}
void psx_keybinds_release_control(int player, u32 code) {
  if (player_ok(player) && code_ok(code)) s_suppressed[player - 1][code] = 0;
}
void psx_keybinds_take_key_from_game(u32 code) {
  if (code_ok(code)) s_taken[code] = 1;
}
int psx_keybinds_key_taken(u32 code) { return code_ok(code) ? s_taken[code] : 0; }
void psx_keybinds_give_back_keys(void) { std::memset(s_taken, 0, sizeof s_taken); }

int psx_keybinds_control_suppressed(int player, u32 code) {
  return player_ok(player) && code_ok(code) ? s_suppressed[player - 1][code] : 0;
}

void psx_keybinds_host_keys(const u8* src, u8* out) {
  if (!out) return;
  if (!src) {
    std::memset(out, 0, 512);
    return;
  }
  std::memcpy(out, src, 512);
  for (u32 code = 1; code <= 511; ++code)
    if (s_suppressed[0][code]) out[code] = 0;
}
