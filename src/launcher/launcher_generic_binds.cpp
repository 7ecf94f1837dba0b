/*
 * Holds both players' scancodes and the location of the text file that stores them. Init settles
 * the location first, then reads the file's player sections over the table, or writes the table
 * out when there is no file. Setting and resetting change memory only, until a save writes both
 * players. Reading a player turns a keyboard state array into a joypad mask. The same key may sit
 * on several buttons or on both players.
 */
#include "launcher/launcher_generic_binds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_helpers.h"
#include "frontend/input/keybinds.h"
#include "launcher/launcher_bind_file.h"
#include "launcher/launcher_text.h"

namespace {

using TrelvanV4::BindFileStatus;

constexpr size_t kLineMax = 255;
constexpr const char* kFileName = "keybinds.ini";

// Lower case matters: a key read from the file is lowered before it is compared with these.
constexpr const char* kButtonName[ZEVIDIVO_KEYBINDS_BUTTONS] = {
    "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right", "l2", "r2", "l3", "r3"};
// X Z S A C V Return, Right Shift, Up Down Left Right, Q E, l3 and r3 unbound.
constexpr s32 kDefaultKey[ZEVIDIVO_KEYBINDS_BUTTONS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
// Bit of each of the first 12 buttons in the SNES joypad word.
constexpr int kMaskButtons = 12;
constexpr int kJoypadBit[kMaskButtons] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};

struct GenericKeyTable {
  s32 codes[ZEVIDIVO_KEYBINDS_PLAYERS][ZEVIDIVO_KEYBINDS_BUTTONS];
  // Empty means the bare file name, relative to the working directory.
  char path[ZEVIDIVO_KEYBINDS_PATH_BYTES];
};
// Both players start on the same defaults.
GenericKeyTable s_generic = [] {
  GenericKeyTable t{};
  for (auto& row : t.codes) std::memcpy(row, kDefaultKey, sizeof kDefaultKey);
  return t;
}();

constexpr const char* kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// Players are numbered from 1, but any number other than 2 gets the first player's row.
int player_row(int player) { return player == 2 ? 1 : 0; }
bool index_ok(int index) { return index >= 0 && index < ZEVIDIVO_KEYBINDS_BUTTONS; }
bool code_ok(s32 code) { return code >= 0 && code < ZEVIDIVO_KEYBINDS_CODES; }

const char* file_path() { return s_generic.path[0] ? s_generic.path : kFileName; }

// Takes only the directory of the path it is given: "config/game.ini" leads to
// "config/keybinds.ini". A path without a separator, or with too long a directory, falls back to
// the working directory.
void set_location(const char* path) {
  s_generic.path[0] = '\0';
  if (!path || !*path) return;
  const char* sep = nullptr;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') sep = c;
  if (!sep || sep - path >= ZEVIDIVO_KEYBINDS_DIR_MAX) return;
  // The + 1 keeps the separator, so "/game.ini" gives "/keybinds.ini".
  const std::string file = std::string(path, static_cast<size_t>(sep - path + 1)) + kFileName;
  TrelvanV4::copy_str(s_generic.path, sizeof s_generic.path, file.c_str());
}

// A name SDL knows, then the file's aliases; a code beyond the keyboard
// state array reads as unbound.
s32 code_of(const char* name) {
  const s32 code = static_cast<s32>(TrelvanV4::name_to_scancode(name));
  return code_ok(code) ? code : 0;
}

void write_player_section(std::string& out, const char* section, const s32* codes) {
  out += std::string("[") + section + "]\n";
  char line[96];
  for (int i = 0; i < ZEVIDIVO_KEYBINDS_BUTTONS; ++i) {
    const std::string name = codes[i] > 0 ? TrelvanV4::code_name(static_cast<u32>(codes[i])) : "None";
    // Padding to seven columns lines up the equals signs, as the longest name, "select", has six
    // letters. A key name too long for the buffer is cut, not overrun.
    std::snprintf(line, sizeof line, "%-7s = %s\n", kButtonName[i], name.c_str());
    out += line;
  }
  out += "\n";
}

// The section carries over from line to line through `player`. It is -1 under an unknown heading,
// so the bindings there are skipped and do not land on the previous player.
void read_line(char* line, int* player) {
  trim(line);
  if (!*line || *line == '#' || *line == ';') return;
  if (*line == '[') {
    const std::string name = TrelvanV4::bind_file_section(line);
    *player = name == "player1" ? 0 : name == "player2" ? 1 : -1;
    return;
  }
  char *key = nullptr, *value = nullptr;
  if (*player < 0 || !TrelvanV4::bind_file_key_value(line, &key, &value)) return;
  const std::string lower = TrelvanV4::ascii_lower(key);
  for (int i = 0; i < ZEVIDIVO_KEYBINDS_BUTTONS; ++i)
    if (lower == kButtonName[i]) s_generic.codes[*player][i] = code_of(value);
}

}  // namespace

// Builds the whole file anew from the header and the table, so comments or extra lines a player
// added are not carried over.
int zevidivo_keybinds_save(void) {
  std::string out = kHeader;
  write_player_section(out, "player1", s_generic.codes[0]);
  write_player_section(out, "player2", s_generic.codes[1]);
  if (!TrelvanV4::bind_file_replace(file_path(), out)) return 0;
  // The result is printf's character count, so success is non-zero but not 1; compare it with 0.
  return std::printf("[Keybinds] Wrote %s\n", file_path());
}

// Does not put the defaults back first: buttons the file leaves out keep what the table held,
// which at the first call is the defaults.
int zevidivo_keybinds_init(const char* path) {
  set_location(path);
  // Bindings above the first section heading belong to no player and are skipped.
  int player = -1;
  const BindFileStatus status =
      TrelvanV4::bind_file_each_line(file_path(), kLineMax, [&](char* line) { read_line(line, &player); });
  // Gives the player a file to edit, holding the current table.
  if (status == BindFileStatus::kMissing) return zevidivo_keybinds_save();
  if (status == BindFileStatus::kRefused) return 0;
  return std::printf("[Keybinds] Loaded %s\n", file_path());
}

// Points into the live table, so later changes show through it. The second player's codes follow
// directly after the first player's ZEVIDIVO_KEYBINDS_BUTTONS entries.
const s32* zevidivo_keybinds_get(void) { return &s_generic.codes[0][0]; }

int zevidivo_keybinds_button_count(void) { return ZEVIDIVO_KEYBINDS_BUTTONS; }

const char* zevidivo_keybinds_button_name(int index) { return index_ok(index) ? kButtonName[index] : "?"; }

s32 zevidivo_keybinds_get_button(int player, int index) {
  return index_ok(index) ? s_generic.codes[player_row(player)][index] : 0;
}

// Code 0 unbinds the button. A bad index or code is ignored without notice.
void zevidivo_keybinds_set_button(int player, int index, s32 code) {
  if (index_ok(index) && code_ok(code)) s_generic.codes[player_row(player)][index] = code;
}

void zevidivo_keybinds_reset_player(int player) {
  std::memcpy(s_generic.codes[player_row(player)], kDefaultKey, sizeof kDefaultKey);
}

// `keys` is indexed by scancode and must cover every code below ZEVIDIVO_KEYBINDS_CODES. On the
// defaults, 27 and 40 held press a (bit 3) and start (bit 8), giving 8 + 256 = 264. The l2, r2, l3
// and r3 buttons have no bit and are left out.
u16 zevidivo_keybinds_read_player(const u8* keys, int player) {
  if (!keys) return 0;
  const s32* codes = s_generic.codes[player_row(player)];
  u16 mask = 0;
  for (int i = 0; i < kMaskButtons; ++i)
    if (codes[i] > 0 && codes[i] < ZEVIDIVO_KEYBINDS_CODES && keys[codes[i]]) mask |= u16(1u << kJoypadBit[i]);
  return mask;
}
