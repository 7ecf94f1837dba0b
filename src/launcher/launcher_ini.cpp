// Single-key INI writer shared by the launcher's config.ini writers.
#include "launcher/launcher_ini.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/atomic_file.h"
#include "core/player_file.h"
#include "core/save_failure.h"

namespace TrelvanV4 {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

bool holds_line_break(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

bool iequal_prefix(std::string_view s, const char* word, size_t n) {
  return s.size() >= n && strncasecmp(s.data(), word, n) == 0;
}

// "key", optional blanks and tabs, then "=": a longer key that merely starts
// with `key` (TurboToggle for Turbo) does not match.
bool sets_key(std::string_view s, const char* key) {
  const size_t n = std::strlen(key);
  if (!iequal_prefix(s, key, n)) return false;
  s = skip_blanks(s.substr(n));
  return !s.empty() && s[0] == '=';
}

bool is_section_header(std::string_view line) {
  const std::string_view s = skip_blanks(line);
  return !s.empty() && s[0] == '[';
}

bool names_section(std::string_view line, const char* section) {
  std::string_view s = skip_blanks(line);
  if (s.empty() || s[0] != '[') return false;
  s.remove_prefix(1);
  const size_t close = s.find(']');
  const std::string_view name = close == std::string_view::npos ? s : s.substr(0, close);
  const size_t n = std::strlen(section);
  return name.size() == n && strncasecmp(name.data(), section, n) == 0;
}

bool is_comment(std::string_view line) {
  const std::string_view s = skip_blanks(line);
  return !s.empty() && s[0] == '#';
}

bool is_blank_line(std::string_view line) { return skip_blanks(line).empty(); }

std::string bounded(const char* fmt, const char* a, const char* b, int max_chars) {
  std::vector<char> buf(static_cast<size_t>(max_chars) + 1);
  if (b)
    std::snprintf(buf.data(), buf.size(), fmt, a, b);
  else
    std::snprintf(buf.data(), buf.size(), fmt, a);
  return buf.data();
}

}  // namespace

std::vector<std::string> ini_split_lines(const char* bytes, size_t len) {
  std::vector<std::string> lines;
  size_t start = text_bom_length(bytes, len);
  for (size_t i = start; i < len; ++i) {
    if (bytes[i] != '\n' && bytes[i] != '\r') continue;
    lines.emplace_back(bytes + start, i - start);
    if (bytes[i] == '\r' && i + 1 < len && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < len) lines.emplace_back(bytes + start, len - start);
  return lines;
}

namespace {

// The file's bytes through the player-file check (a pipe or folder at the
// path is never opened in a way that waits); `missing` tells a file that is
// not there from one that is there but cannot be read or is too large.
char* read_ini(const char* path, size_t* out_len, bool* missing) {
  if (out_len) *out_len = 0;
  if (missing) *missing = false;
  if (!path || !*path) return nullptr;
  std::vector<uint8_t> bytes;
  if (!player_file_read_all(path, kIniFileMaxBytes, &bytes, nullptr)) {
    struct stat st {};
    if (missing) *missing = ::stat(path, &st) != 0 && errno == ENOENT;
    return nullptr;
  }
  const std::string text = player_file_text(bytes);
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  if (out_len) *out_len = text.size();
  return out;
}

}  // namespace

char* read_whole(const char* path, size_t* out_len) { return read_ini(path, out_len, nullptr); }

int launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !path[0] || !section || !section[0] || !key || !key[0]) return 0;
  // Pad names and bound tokens come from devices and the player; a line break
  // would smuggle extra keys or sections into the file.
  if (holds_line_break(section) || holds_line_break(key) || holds_line_break(value)) {
    errno = EINVAL;
    return 0;
  }

  size_t len = 0;
  bool missing = false;
  char* bytes = read_ini(path, &len, &missing);
  // Only a file that is not there starts empty: one that cannot be read (no
  // permission, too large, a pipe) would otherwise be replaced by this key alone.
  // The refusal is the reason the player reads, not an error number an
  // earlier call left behind.
  // UTF-16 text is no lines of this writer's either: given UTF-8 ones among
  // its own, the file would read as neither.
  if ((!bytes && !missing) || (bytes && text_encoding_refusal(bytes, len))) {
    std::free(bytes);
    errno = kSaveRefusedUnread;
    return 0;
  }
  std::vector<std::string> lines = bytes ? ini_split_lines(bytes, len) : std::vector<std::string>{};
  std::free(bytes);

  const std::string entry = bounded("%s = %s", key, value ? value : "", kIniLineMax);
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (names_section(lines[i], section)) {
      header = i;
      break;
    }
  }

  if (header < lines.size()) {
    size_t end = header + 1;
    while (end < lines.size() && !is_section_header(lines[end])) ++end;
    size_t live = end, commented = end, last_filled = header;
    for (size_t i = header + 1; i < end; ++i) {
      const std::string_view s = skip_blanks(lines[i]);
      if (!is_blank_line(s)) last_filled = i;
      if (live == end && !is_comment(s) && sets_key(s, key)) live = i;
      if (commented == end && is_comment(s) && sets_key(skip_blanks(s.substr(1)), key)) commented = i;
    }
    if (live < end)
      lines[live] = entry;
    else if (commented < end)
      lines[commented] = entry;
    else
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled) + 1, entry);
  } else {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(bounded("[%s]", section, nullptr, kIniHeaderMax));
    lines.push_back(entry);
  }

  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return config_write_file_replacing(path, text) ? 1 : 0;
}

int launcher_ini_kv_read(const char* path, const char* section, const char* key, std::string* value) {
  if (value) value->clear();
  if (!path || !section || !key || !key[0]) return 0;
  size_t len = 0;
  char* bytes = read_whole(path, &len);
  if (!bytes) return 0;
  const std::vector<std::string> lines = ini_split_lines(bytes, len);
  std::free(bytes);
  size_t i = 0;
  while (i < lines.size() && !names_section(lines[i], section)) ++i;
  for (++i; i < lines.size() && !is_section_header(lines[i]); ++i) {
    const std::string_view s = skip_blanks(lines[i]);
    if (is_comment(s) || !sets_key(s, key)) continue;
    std::string_view v = skip_blanks(s.substr(s.find('=') + 1));
    while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
    if (value) value->assign(v);
    return 1;
  }
  return 0;
}

}  // namespace TrelvanV4
