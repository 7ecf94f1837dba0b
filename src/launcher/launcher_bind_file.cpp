// Shared file handling of the NES, Genesis, Game Boy and generic binding
// stores: bounded line reading and whole-file rewrites through a temporary.
#include "launcher/launcher_bind_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/atomic_file.h"
#include "core/player_file.h"
#include "frontend/input/keybinds.h"
#include "launcher/launcher_ini.h"

namespace TrelvanV4 {

namespace {

// A file that could not be read: nothing there, or something to leave alone.
BindFileStatus unread_status(int open_errno) {
  return open_errno == ENOENT ? BindFileStatus::kMissing : BindFileStatus::kRefused;
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

bool bind_file_line_sets(const std::string& line, const std::string& key) {
  std::string_view s = skip_blanks(line);
  if (s.substr(0, key.size()) != key) return false;
  s = skip_blanks(s.substr(key.size()));
  return !s.empty() && s.front() == '=';
}

bool bind_file_line_begins(const std::string& line, const std::string& text) {
  return skip_blanks(line).substr(0, text.size()) == text;
}

bool bind_file_line_is_blank(const std::string& line) { return skip_blanks(line).empty(); }

BindFileStatus bind_file_each_line(const char* path, size_t max_chars, const std::function<void(char* line)>& line) {
  if (!path || !*path) return BindFileStatus::kRefused;
  // The size is checked on the open file before a byte is read, and a pipe is
  // never opened in a way that could wait for a writer.
  // A refused file gives no line, so the loader's defaults stay; the player
  // is told which file and why.
  int open_errno = 0;
  std::string why;
  if (!player_file_each_line(path, kBindFileMaxBytes, max_chars, line, &why, &open_errno)) {
    const BindFileStatus status = unread_status(open_errno);
    if (status == BindFileStatus::kRefused)
      player_file_note_not_read("Launcher", "Key bindings not read, defaults used", why);
    return status;
  }
  return BindFileStatus::kRead;
}

std::string bind_file_section(const char* line) {
  const char* name = *line == '[' ? line + 1 : line;
  const char* end = std::strchr(name, ']');
  return end ? std::string(name, static_cast<size_t>(end - name)) : std::string(name);
}

bool bind_file_key_value(char* line, char** key, char** value) {
  char* eq = std::strchr(line, '=');
  if (!eq) return false;
  *eq = '\0';
  trim(line);
  trim(eq + 1);
  *key = line;
  *value = eq + 1;
  return true;
}

BindFileStatus bind_file_read_lines(const char* path, std::vector<std::string>* lines) {
  lines->clear();
  if (!path || !*path) return BindFileStatus::kRefused;
  std::vector<uint8_t> bytes;
  int open_errno = 0;
  // A file that could not be read whole, or is no UTF-8 text, is never
  // rewritten from a part of it.
  if (!player_file_read_text(path, kBindFileMaxBytes, &bytes, nullptr, &open_errno)) return unread_status(open_errno);
  *lines = ini_split_lines(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return BindFileStatus::kRead;
}

bool bind_file_writable(const char* path) { return path && *path && player_path_refusal(path).empty(); }

bool bind_file_replace(const char* path, const std::string& text) {
  // A folder or a pipe at the path is the player's, not a binding file.
  return bind_file_writable(path) && config_write_file_replacing(path, text);
}

bool bind_file_write_lines(const char* path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += '\n';
  }
  return bind_file_replace(path, text);
}

}  // namespace TrelvanV4
