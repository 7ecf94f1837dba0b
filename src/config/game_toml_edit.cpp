// Line-based edit of game.toml's [controller] section.
#include "config/game_toml_edit.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "config/atomic_file.h"

namespace TrelvanV4 {

namespace {

// The whole file; empty for a missing file; nothing when it exists but
// cannot be read.
std::optional<std::string> read_existing(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::string();
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

size_t first_non_blank(const std::string& line) {
  const size_t at = line.find_first_not_of(" \t");
  return at == std::string::npos ? line.size() : at;
}

bool starts_section(const std::string& line) {
  const size_t at = first_non_blank(line);
  return at < line.size() && line[at] == '[';
}

bool is_controller_header(const std::string& line) {
  if (!starts_section(line)) return false;
  const size_t open = line.find('[');
  const size_t close = line.find(']', open + 1);
  return close != std::string::npos && line.compare(open + 1, close - open - 1, "controller") == 0;
}

// The key written bare or quoted, then blanks or tabs, then "=".
bool sets_key(const std::string& line, const std::string& key) {
  const std::string rest = line.substr(first_non_blank(line));
  for (const std::string& form : {key, "\"" + key + "\"", "'" + key + "'"}) {
    if (rest.compare(0, form.size(), form) != 0) continue;
    const size_t after = rest.find_first_not_of(" \t", form.size());
    if (after != std::string::npos && rest[after] == '=') return true;
  }
  return false;
}

}  // namespace

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const std::string& key, bool value) {
  if (key.empty()) return false;
  const std::optional<std::string> read = read_existing(path);
  if (!read) return false;
  const std::string& text = *read;
  const std::string new_line = key + " = " + (value ? "true" : "false");

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  const bool ends_with_newline = !text.empty() && text.back() == '\n';

  size_t header = 0;
  while (header < lines.size() && !is_controller_header(lines[header])) ++header;
  if (header == lines.size()) {
    std::string out = text;
    if (!out.empty() && !ends_with_newline) out += "\n";
    out += "\n[controller]\n" + new_line + "\n";
    return config_write_file_replacing(path, out);
  }
  size_t body_end = header + 1;
  while (body_end < lines.size() && !starts_section(lines[body_end])) ++body_end;

  bool replaced = false;
  size_t last_filled = header;
  for (size_t i = header + 1; i < body_end && !replaced; ++i) {
    const size_t at = first_non_blank(lines[i]);
    if (at < lines[i].size()) last_filled = i;
    if (at < lines[i].size() && lines[i][at] == '#') continue;
    if (sets_key(lines[i], key)) {
      lines[i] = new_line;
      replaced = true;
    }
  }
  if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled + 1), new_line);

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || ends_with_newline) out += "\n";
  }
  return config_write_file_replacing(path, out);
}

}  // namespace TrelvanV4
