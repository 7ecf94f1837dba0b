/*
 * Holds the key and pad bindings of all players in one table in memory and mirrors it to a text
 * file. The first getter, setter or reset fills the table, defaults first and the file's lines
 * over them; later ones work from memory, while the init call reloads each time. A setter checks
 * its arguments, changes one entry and has that player's whole section written from the table. The
 * table does not record its file: once it is loaded, a different path given to a getter has no
 * effect, and one given to a setter only picks the file written.
 */
#include "launcher/launcher_genesis_binds.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/input/keybinds.h"
#include "launcher/launcher_bind_file.h"

namespace {

using TrelvanV4::BindFileStatus;

constexpr size_t kLineMax = 511;
// One player's section: 12 key lines, then 12 pad lines, 24 in all.
constexpr int kPadLines = 2 * RUI_GENESIS_BUTTONS;
constexpr long kKeyboardCodes = 512;

constexpr const char* kButtonName[RUI_GENESIS_BUTTONS] = {"Up", "Down", "Left", "Right", "A", "B",
                                                          "C",  "Start", "X",   "Y",     "Z", "Mode"};
constexpr int kDefaultedPlayers = 2;
constexpr s32 kDefaultKey[kDefaultedPlayers][RUI_GENESIS_BUTTONS] = {
    {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},      // Up Down Left Right Z X C Return A S D Backspace
    {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56},  // I K J L N M Comma, Right Shift, U O P Slash
};
// SDL game-controller button of each Genesis button on a modern pad.
constexpr s32 kDefaultPadButton[RUI_GENESIS_BUTTONS] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

struct GenesisPad {
  s32 type, index, sign;
};

struct GenesisBindTable {
  bool loaded;
  s32 keys[RUI_GENESIS_PLAYERS][RUI_GENESIS_BUTTONS];
  GenesisPad pads[RUI_GENESIS_PLAYERS][RUI_GENESIS_BUTTONS];
};
GenesisBindTable s_gen{};

const char* resolve(const char* path) { return path && *path ? path : kGenesisBindsDefaultFile; }
bool player_ok(int player) { return player >= 0 && player < RUI_GENESIS_PLAYERS; }
bool button_ok(int button) { return button >= 0 && button < RUI_GENESIS_BUTTONS; }
// Takes a long so that a number read from the file is checked before it is narrowed to s32. Codes
// from 512 up pass only inside the mouse range.
bool key_ok(long key) {
  return key >= 0 && (key < kKeyboardCodes || (key >= long{kKeybindMouseFirst} && key <= long{kKeybindMouseLast}));
}
bool pad_index_ok(long type, long index) {
  if (type == RUI_GENESIS_PAD_BUTTON) return index >= 0 && index < RUI_GENESIS_PAD_BUTTONS;
  if (type == RUI_GENESIS_PAD_AXIS) return index >= 0 && index < RUI_GENESIS_PAD_AXES;
  return true;
}

// Changes memory only. load() lays these values down first, so a binding the file does not mention
// keeps its default.
void player_defaults(int p) {
  for (int b = 0; b < RUI_GENESIS_BUTTONS; ++b) {
    s_gen.keys[p][b] = p < kDefaultedPlayers ? kDefaultKey[p][b] : 0;
    s_gen.pads[p][b] = {RUI_GENESIS_PAD_BUTTON, kDefaultPadButton[b], 0};
  }
}

// The decimal number at the start of `text`; null when there is none (or it
// is too large), else where it ends.
const char* decimal(const char* text, long* out) {
  // strtol reports an overflow through errno and does not clear it on success, so an old error
  // would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text) return nullptr;
  *out = v;
  return end;
}

// "button:5" gives button 5; "button:40" is beyond the 32 buttons and becomes unbound, as does
// other text that fails a check.
GenesisPad pad_of(const char* value) {
  long index = 0;
  if (std::strncmp(value, "button:", 7) == 0 && decimal(value + 7, &index) &&
      pad_index_ok(RUI_GENESIS_PAD_BUTTON, index))
    return {RUI_GENESIS_PAD_BUTTON, static_cast<s32>(index), 0};
  if (std::strncmp(value, "axis:", 5) == 0 && decimal(value + 5, &index) && pad_index_ok(RUI_GENESIS_PAD_AXIS, index)) {
    // The prefix matched, so a colon exists. "axis:1:-" finds the second colon and gives -1;
    // "axis:1" finds the first, sees the digit and gives +1.
    const char* last = std::strrchr(value, ':');
    return {RUI_GENESIS_PAD_AXIS, static_cast<s32>(index), last[1] == '-' ? -1 : 1};
  }
  return {RUI_GENESIS_PAD_NONE, 0, 0};
}

void read_line(char* line, int* player) {
  trim(line);
  if (!*line || *line == '#' || *line == ';') return;
  if (*line == '[') {
    const std::string name = TrelvanV4::bind_file_section(line);
    *player = -1;
    // The header of a foreign section leaves -1, so its lines are skipped until a player's header
    // comes.
    for (int p = 0; p < RUI_GENESIS_PLAYERS; ++p)
      if (name == "input.p" + std::to_string(p + 1)) *player = p;
    return;
  }
  char *key = nullptr, *value = nullptr;
  if (*player < 0 || !TrelvanV4::bind_file_key_value(line, &key, &value)) return;
  if (std::strncmp(key, "key.", 4) == 0) {
    const int b = gen_button_by_name(key + 4);
    long code = 0;
    const char* end = decimal(value, &code);
    // The number must fill the value: "29x" leaves the key as it was, unlike a bad pad value,
    // which unbinds.
    if (b >= 0 && end && !*end && key_ok(code)) s_gen.keys[*player][b] = static_cast<s32>(code);
  } else if (std::strncmp(key, "pad.", 4) == 0) {
    const int b = gen_button_by_name(key + 4);
    if (b >= 0) s_gen.pads[*player][b] = pad_of(value);
  }
}

void load(const char* path) {
  for (int p = 0; p < RUI_GENESIS_PLAYERS; ++p) player_defaults(p);
  // Set before the read, so a missing or refused file counts as loaded and ensure_loaded does not
  // try it again.
  s_gen.loaded = true;
  int player = -1;
  const BindFileStatus status =
      TrelvanV4::bind_file_each_line(resolve(path), kLineMax, [&](char* line) { read_line(line, &player); });
  // What was read before a failed read is not trusted.
  if (status == BindFileStatus::kRefused)
    for (int p = 0; p < RUI_GENESIS_PLAYERS; ++p) player_defaults(p);
}

void ensure_loaded(const char* path) {
  if (!s_gen.loaded) load(path);
}



std::string pad_value(const GenesisPad& pad) {
  char text[32];
  if (pad.type == RUI_GENESIS_PAD_BUTTON)
    std::snprintf(text, sizeof text, "button:%d", pad.index);
  else if (pad.type == RUI_GENESIS_PAD_AXIS)
    std::snprintf(text, sizeof text, "axis:%d:%c", pad.index, pad.sign < 0 ? '-' : '+');
  else
    return "none";
  return text;
}

void write_player(const char* path, int player) { gen_write_player(resolve(path), player); }

}  // namespace

int gen_button_by_name(const char* name) {
  if (!name) return -1;
  for (int b = 0; b < RUI_GENESIS_BUTTONS; ++b)
    if (std::strcmp(name, kButtonName[b]) == 0) return b;
  return -1;
}

// Writes what the table holds without loading it first, so the table must be loaded by then. The
// path is used as given; write_player puts in the default name.
int gen_write_player(const char* path, int player) {
  if (!player_ok(player)) return 0;
  std::vector<std::string> lines;
  // A file that exists but cannot be read whole is never rewritten.
  if (TrelvanV4::bind_file_read_lines(path, &lines) == BindFileStatus::kRefused) return 0;

  std::string keys[kPadLines], entries[kPadLines];
  for (int b = 0; b < RUI_GENESIS_BUTTONS; ++b) {
    keys[b] = std::string("key.") + kButtonName[b];
    entries[b] = keys[b] + " = " + std::to_string(s_gen.keys[player][b]);
    // Pad lines follow the key lines in the same button order: A is button 4, so its two lines are
    // at 4 and 16.
    keys[RUI_GENESIS_BUTTONS + b] = std::string("pad.") + kButtonName[b];
    entries[RUI_GENESIS_BUTTONS + b] = keys[RUI_GENESIS_BUTTONS + b] + " = " + pad_value(s_gen.pads[player][b]);
  }
  const std::string header = "[input.p" + std::to_string(player + 1) + "]";
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (TrelvanV4::bind_file_line_begins(lines[i], header)) {
      start = i;
      break;
    }
  if (start == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    for (const std::string& e : entries) lines.push_back(e);
  } else {
    // The section's end is searched anew for each entry, since an insertion moves the lines after
    // it.
    for (int k = 0; k < kPadLines; ++k) {
      size_t end = start + 1;
      while (end < lines.size() && !TrelvanV4::bind_file_line_begins(lines[end], "[")) ++end;
      // A missing line goes after the section's last filled one. With the header at 10, settings
      // up to 13 and a blank at 14, it is inserted at 14, ahead of the blank; in a section without
      // filled lines it follows the header.
      size_t found = end, last_filled = start;
      for (size_t i = start + 1; i < end; ++i) {
        if (!TrelvanV4::bind_file_line_is_blank(lines[i])) last_filled = i;
        if (found == end && TrelvanV4::bind_file_line_sets(lines[i], keys[k])) found = i;
      }
      if (found < end)
        lines[found] = entries[k];
      else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled) + 1, entries[k]);
    }
  }
  return TrelvanV4::bind_file_write_lines(path, lines) ? 1 : 0;
}

void rui_genesis_binds_init(const char* path) { load(path); }

s32 rui_genesis_binds_get_key(const char* path, int player, int button) {
  ensure_loaded(path);
  return player_ok(player) && button_ok(button) ? s_gen.keys[player][button] : 0;
}

void rui_genesis_binds_get_pad(const char* path, int player, int button, int* type, int* index, int* sign) {
  ensure_loaded(path);
  const GenesisPad pad =
      player_ok(player) && button_ok(button) ? s_gen.pads[player][button] : GenesisPad{RUI_GENESIS_PAD_NONE, 0, 0};
  if (type) *type = pad.type;
  if (index) *index = pad.index;
  if (sign) *sign = pad.sign;
}

void rui_genesis_binds_set_key(const char* path, int player, int button, s32 key) {
  ensure_loaded(path);
  if (!player_ok(player) || !button_ok(button) || !key_ok(key)) return;
  s_gen.keys[player][button] = key;
  write_player(path, player);
}

void rui_genesis_binds_set_pad(const char* path, int player, int button, int type, int index, int direction) {
  ensure_loaded(path);
  if (!player_ok(player) || !button_ok(button) || !pad_index_ok(type, index)) return;
  // A type other than button and axis keeps this unbound value. Direction 0 counts as the positive
  // half.
  GenesisPad pad{RUI_GENESIS_PAD_NONE, 0, 0};
  if (type == RUI_GENESIS_PAD_BUTTON) pad = {RUI_GENESIS_PAD_BUTTON, index, 0};
  if (type == RUI_GENESIS_PAD_AXIS) pad = {RUI_GENESIS_PAD_AXIS, index, direction < 0 ? -1 : 1};
  s_gen.pads[player][button] = pad;
  write_player(path, player);
}

void rui_genesis_binds_reset(const char* path, int player) {
  ensure_loaded(path);
  if (!player_ok(player)) return;
  player_defaults(player);
  write_player(path, player);
}
