// The moderation list and moderation.ini. Ids and names come from a lobby
// server, so what is stored is limited to what the file can hold back: a
// name's control characters become blanks (a line break would add lines at
// the next save) and an id the reader would not give back is refused.
#include "launcher/launcher_moderation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/atomic_file.h"
#include "core/player_file.h"
#include "launcher/launcher_text.h"

using TrelvanV4::copy_str;

namespace {

constexpr size_t kLineMax = 511;
constexpr const char* kFileName = "moderation.ini";
constexpr const char* kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

RiravuModerationEntry s_entries[RIRAVU_MODERATION_CAPACITY];
int s_count = 0;
char s_path[RIRAVU_MODERATION_PATH_BYTES];
bool s_loaded = false;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// An id the reader gives back unchanged.
bool id_holdable(const char* id) {
  const size_t n = std::strlen(id);
  if (n == 0 || n >= RIRAVU_MODERATION_ID_BYTES) return false;
  if (id[0] == '[' || id[0] == '#' || id[0] == ';' || is_blank(id[0]) || is_blank(id[n - 1])) return false;
  for (size_t i = 0; i < n; ++i)
    if (is_control(id[i]) || id[i] == '=') return false;
  return true;
}

void store_name(RiravuModerationEntry& e, const char* name) {
  copy_str(e.name, sizeof e.name, name);
  for (char* p = e.name; *p; ++p)
    if (is_control(*p)) *p = ' ';
}

int find(const char* id) {
  if (!id || !*id) return -1;
  for (int i = 0; i < s_count; ++i)
    if (std::strcmp(s_entries[i].id, id) == 0) return i;
  return -1;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && (is_blank(s[b - 1]) || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

// One line of the file in a section of the given level; false stops reading.
bool read_entry(const std::string& line, int level) {
  if (s_count >= RIRAVU_MODERATION_CAPACITY) return false;
  const size_t eq = line.find('=');
  const std::string id = trim(line.substr(0, eq));
  const std::string name = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
  if (id.empty() || id.size() >= RIRAVU_MODERATION_ID_BYTES) return true;
  RiravuModerationEntry& e = s_entries[s_count++];
  copy_str(e.id, sizeof e.id, id.c_str());
  store_name(e, name.c_str());
  e.level = level;
  return true;
}

// The list's lines; a longer line is cut, the rest of it dropped. The size
// is checked before a byte is read, and a pipe or folder at the path is
// refused without waiting for a writer. False when something is at the path
// but was not read: it is then never replaced by a save.
bool read_file(const char* path) {
  int level = 0;
  bool full = false;
  std::string why;
  int open_errno = 0;
  const bool read = TrelvanV4::player_file_each_line(
      path, TrelvanV4::kPlayerTextFileMaxBytes, kLineMax + 1,
      [&](char* text) {
        const std::string line = trim(text);
        if (full || line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
          level = line.rfind("[ignored]", 0) == 0   ? RIRAVU_MODERATION_IGNORED
                  : line.rfind("[blocked]", 0) == 0 ? RIRAVU_MODERATION_BLOCKED
                                                    : 0;
          return;
        }
        if (level && !read_entry(line, level)) full = true;
      },
      &why, &open_errno);
  if (read || open_errno == ENOENT) return true;
  TrelvanV4::player_file_note_not_read("Launcher", "Moderation list not read, and not saved this session", why);
  return false;
}

void append_section(std::string& text, const char* title, int level) {
  bool any = false;
  for (int i = 0; i < s_count; ++i) {
    if (s_entries[i].level != level) continue;
    if (!any) text += std::string("\n") + title + "\n";
    any = true;
    text += std::string(s_entries[i].id) + " = " + s_entries[i].name + "\n";
  }
}

}  // namespace

void riravu_moderation_load(const char* folder) {
  s_count = 0;
  const char* dir = (folder && *folder) ? folder : ".";
  const int n = std::snprintf(s_path, sizeof s_path, "%s/%s", dir, kFileName);
  // A path cut to fit would name another file; such a list is never saved.
  s_loaded = n > 0 && size_t(n) < sizeof s_path;
  if (!s_loaded) {
    s_path[0] = '\0';
    return;
  }
  if (!read_file(s_path)) s_loaded = false;
}

int riravu_moderation_save(void) {
  if (!s_loaded) return -1;
  std::string text = kHeader;
  append_section(text, "[ignored]", RIRAVU_MODERATION_IGNORED);
  append_section(text, "[blocked]", RIRAVU_MODERATION_BLOCKED);
  return TrelvanV4::config_write_file_replacing(s_path, text) ? 0 : -1;
}

int riravu_moderation_level(const char* id) {
  const int i = find(id);
  return i < 0 ? 0 : s_entries[i].level;
}

int riravu_moderation_is_ignored(const char* id) { return riravu_moderation_level(id) != 0 ? 1 : 0; }

int riravu_moderation_is_blocked(const char* id) {
  return riravu_moderation_level(id) == RIRAVU_MODERATION_BLOCKED ? 1 : 0;
}

void riravu_moderation_set(const char* id, const char* name, int level) {
  if (!id || !id_holdable(id)) return;
  if (level != 0 && level != RIRAVU_MODERATION_IGNORED && level != RIRAVU_MODERATION_BLOCKED) return;
  int i = find(id);
  if (level != 0) {
    if (i < 0) {
      if (s_count >= RIRAVU_MODERATION_CAPACITY) return;
      i = s_count++;
      copy_str(s_entries[i].id, sizeof s_entries[i].id, id);
      s_entries[i].name[0] = '\0';
    }
    if (name && *name) store_name(s_entries[i], name);
    s_entries[i].level = level;
  } else {
    if (i < 0) return;
    s_entries[i] = s_entries[--s_count];
  }
  riravu_moderation_save();
}

int riravu_moderation_count(void) { return s_count; }

int riravu_moderation_get(int index, char* id, int id_size, char* name, int name_size, int* level) {
  if (index < 0 || index >= s_count) return 0;
  const RiravuModerationEntry& e = s_entries[index];
  if (id && id_size > 0) copy_str(id, size_t(id_size), e.id);
  if (name && name_size > 0) copy_str(name, size_t(name_size), e.name);
  if (level) *level = e.level;
  return 1;
}

int riravu_moderation_blocked_list(char* buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  size_t total = 0, kept = 0;
  bool cut = false;
  for (int i = 0; i < s_count; ++i) {
    if (s_entries[i].level != RIRAVU_MODERATION_BLOCKED) continue;
    const size_t sep = total ? 1 : 0;
    const size_t n = std::strlen(s_entries[i].id);
    if (!cut && buf && size > 0 && kept + sep + n < size_t(size)) {
      if (sep) buf[kept] = ';';
      std::memcpy(buf + kept + sep, s_entries[i].id, n + 1);
      kept += sep + n;
    } else {
      cut = true;
    }
    total += sep + n;
  }
  return int(total);
}
