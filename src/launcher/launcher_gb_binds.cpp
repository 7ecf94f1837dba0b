/*
 * Holds one table of scancodes per action and slot, filled from the defaults and then from the
 * file's lines. Loading ends by removing duplicates and setters take a key from other slots before
 * storing it, so a non-zero key sits in one slot at most. The getters and setters load only when
 * nothing is loaded yet; after that their path no longer chooses what is read, only where a change
 * is written.
 */
#include "launcher/launcher_gb_binds.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/input/keybinds.h"
#include "launcher/launcher_bind_file.h"

namespace {

using TrelvanV4::BindFileStatus;

constexpr size_t kLineMax = 255;

constexpr const char* kActionName[RUI_GB_ACTIONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Up/W Down/S Left/A Right/D Z/J X/K Return/- Backspace/Right Shift.
constexpr s32 kDefaultKey[RUI_GB_ACTIONS][RUI_GB_SLOTS] = {{82, 26}, {81, 22}, {80, 4},  {79, 7},
                                                           {29, 13}, {27, 14}, {40, 0},  {42, 229}};

struct GbBindTable {
  // Set by each load, even with no path or an unreadable file, so the defaults then stand and the
  // file is not tried again at every call.
  bool loaded;
  s32 keys[RUI_GB_ACTIONS][RUI_GB_SLOTS];
};
GbBindTable s_gb{};

bool action_ok(int action) { return action >= 0 && action < RUI_GB_ACTIONS; }
bool slot_ok(int slot) { return slot >= 0 && slot < RUI_GB_SLOTS; }
// Takes a long so that strtol's result is checked before it is narrowed to s32.
bool key_ok(long key) { return key >= 0 && key < RUI_GB_KEY_CODES; }

// Action 4, slot 1 gives "keyboard.a.1"; reading and writing both build the key here, so they
// agree.
std::string slot_key(int action, int slot) {
  return std::string("keyboard.") + kActionName[action] + "." + std::to_string(slot);
}


// Stores one line's binding straight into the table. Unknown keys and malformed values change
// nothing, so "key:29x" leaves the slot as it was.
void read_line(char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  if (!*line || *line == '#' || *line == ';') return;
  char *key = nullptr, *value = nullptr;
  if (!TrelvanV4::bind_file_key_value(line, &key, &value)) return;
  for (int a = 0; a < RUI_GB_ACTIONS; ++a) {
    for (int s = 0; s < RUI_GB_SLOTS; ++s) {
      if (slot_key(a, s) != key) continue;
      if (std::strcmp(value, "none") == 0) {
        s_gb.keys[a][s] = 0;
      } else if (std::strncmp(value, "key:", 4) == 0) {
        // strtol sets errno on overflow but does not clear it on success, so an older error would
        // reject a good number.
        errno = 0;
        char* end = nullptr;
        const long code = std::strtol(value + 4, &end, 10);
        // Only a whole number that names a keyboard key binds.
        if (errno == 0 && end != value + 4 && !*end && key_ok(code)) s_gb.keys[a][s] = static_cast<s32>(code);
      }
      return;
    }
  }
}

// The order in which a slot is preferred as the keeper of a shared key: a
// binding the player changed before a default, slot 0 before slot 1, then
// the earlier action. Lower ranks win.
int keeper_rank(int action, int slot) {
  // Defaults add 32, above the highest changed rank of 8 + 7 = 15. If the file puts 29 on b's slot
  // 1, that ranks 8 + 5 = 13 and beats a's default 29 in slot 0, at 32 + 4 = 36.
  const bool is_default = s_gb.keys[action][slot] == kDefaultKey[action][slot];
  return (is_default ? 2 * RUI_GB_ACTIONS * RUI_GB_SLOTS : 0) + slot * RUI_GB_ACTIONS + action;
}

// Needed because a file may bind a key that is still another action's default. Each held key goes
// to its lowest-ranked holder; ranks are unique, so there is no tie.
void resolve_duplicates() {
  for (int a = 0; a < RUI_GB_ACTIONS; ++a) {
    for (int s = 0; s < RUI_GB_SLOTS; ++s) {
      const s32 key = s_gb.keys[a][s];
      if (key == 0) continue;
      int best_a = a, best_s = s;
      for (int oa = 0; oa < RUI_GB_ACTIONS; ++oa)
        for (int os = 0; os < RUI_GB_SLOTS; ++os)
          if (s_gb.keys[oa][os] == key && keeper_rank(oa, os) < keeper_rank(best_a, best_s)) {
            best_a = oa;
            best_s = os;
          }
      gb_take_key(key, best_a, best_s);
    }
  }
}

void load(const char* path) {
  // The defaults go in first, so slots the file does not mention keep theirs.
  std::memcpy(s_gb.keys, kDefaultKey, sizeof s_gb.keys);
  s_gb.loaded = true;
  if (!path) return;
  const BindFileStatus status = TrelvanV4::bind_file_each_line(path, kLineMax, read_line);
  // What was read before a failed read is not trusted.
  if (status == BindFileStatus::kRefused) std::memcpy(s_gb.keys, kDefaultKey, sizeof s_gb.keys);
  resolve_duplicates();
}

void ensure_loaded(const char* path) {
  if (!s_gb.loaded) load(path);
}


}  // namespace

// Only clears: it does not store the key in the given slot, load or save. Setters store it
// afterwards; resolve_duplicates names a slot that already holds it.
void gb_take_key(s32 key, int action, int slot) {
  if (key == 0) return;
  for (int a = 0; a < RUI_GB_ACTIONS; ++a)
    for (int s = 0; s < RUI_GB_SLOTS; ++s)
      if ((a != action || s != slot) && s_gb.keys[a][s] == key) s_gb.keys[a][s] = 0;
}

// Writes the table as it stands without loading first, so a load must come before it: until then
// all slots are 0 and would be written as "none".
int gb_write_prefs(const char* path) {
  if (!path) return 0;
  std::vector<std::string> lines;
  // A file that exists but cannot be read whole is never rewritten.
  if (TrelvanV4::bind_file_read_lines(path, &lines) == BindFileStatus::kRefused) return 0;
  for (int a = 0; a < RUI_GB_ACTIONS; ++a) {
    for (int s = 0; s < RUI_GB_SLOTS; ++s) {
      const std::string key = slot_key(a, s);
      // Key 29 in a's slot 0 becomes "keyboard.a.0=key:29"; an unbound slot is written as "=none",
      // so its default does not return at the next load.
      const std::string entry =
          key + (s_gb.keys[a][s] ? "=key:" + std::to_string(s_gb.keys[a][s]) : std::string("=none"));
      bool replaced = false;
      for (std::string& line : lines)
        if (!replaced && TrelvanV4::bind_file_line_sets(line, key)) {
          line = entry;
          replaced = true;
        }
      if (!replaced) lines.push_back(entry);
    }
  }
  return TrelvanV4::bind_file_write_lines(path, lines) ? 1 : 0;
}

// Reloads even when already loaded, dropping changes that were not written.
void rui_gb_binds_init(const char* path) { load(path); }

s32 rui_gb_binds_get_slot(const char* path, int action, int slot) {
  ensure_loaded(path);
  return action_ok(action) && slot_ok(slot) ? s_gb.keys[action][slot] : 0;
}

s32 rui_gb_binds_get(const char* path, int action) { return rui_gb_binds_get_slot(path, action, 0); }

// Key 0 unbinds the slot and takes nothing from others. Binding 82 to down's slot 0 on the
// defaults first leaves up's slot 0 unbound.
void rui_gb_binds_set_slot(const char* path, int action, int slot, s32 key) {
  ensure_loaded(path);
  if (!action_ok(action) || !slot_ok(slot) || !key_ok(key)) return;
  gb_take_key(key, action, slot);
  s_gb.keys[action][slot] = key;
  if (path) gb_write_prefs(path);
}

void rui_gb_binds_set(const char* path, int action, s32 key) { rui_gb_binds_set_slot(path, action, 0, key); }

void rui_gb_binds_reset(const char* path) {
  // Marks the table loaded, so a later getter does not read the file over the defaults just
  // restored.
  ensure_loaded(path);
  std::memcpy(s_gb.keys, kDefaultKey, sizeof s_gb.keys);
  if (path) gb_write_prefs(path);
}
