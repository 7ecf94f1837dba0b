// Line-based edit of game.toml's [controller] section, checked by reading
// the result back.
#include "config/game_toml_edit.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "config/atomic_file.h"
#include "config/config_helpers.h"
#include "config/toml_file.h"
#include "config/toml_read.h"
#include "core/save_failure.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kSection = "controller";

size_t first_non_blank(const std::string& line) {
  const size_t at = line.find_first_not_of(" \t");
  return at == std::string::npos ? line.size() : at;
}

bool starts_section(const std::string& line) {
  const size_t at = first_non_blank(line);
  return at < line.size() && line[at] == '[';
}

bool is_bare_key(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "[controller]" with any blanks inside the brackets, the name bare or quoted.
bool is_controller_header(const std::string& line) {
  const size_t open = first_non_blank(line);
  if (open >= line.size() || line[open] != '[' || line.compare(open, 2, "[[") == 0) return false;
  const size_t close = line.find(']', open + 1);
  if (close == std::string::npos) return false;
  const std::string name = trim_copy(line.substr(open + 1, close - open - 1));
  return name == kSection || name == "\"controller\"" || name == "'controller'";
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

std::optional<toml::value> parse_quietly(const std::string& text) {
  try {
    toml::value v = toml_text_parse(text, "game.toml");
    if (!v.is_table()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The document as the edit must leave it.
std::optional<toml::value> expected_after(toml::value doc, const std::string& key, bool value) {
  toml::table& root = doc.as_table();
  auto it = root.find(kSection);
  if (it == root.end()) {
    root[kSection] = toml::table{{key, toml::value(value)}};
  } else {
    if (!it->second.is_table()) return std::nullopt;
    it->second.as_table()[key] = toml::value(value);
  }
  return doc;
}

bool controller_key_present(const toml::value& doc, const std::string& key) {
  const toml::table& root = doc.as_table();
  const auto it = root.find(kSection);
  return it != root.end() && it->second.is_table() && it->second.as_table().count(key) != 0;
}

std::string edit_lines(const std::string& text, const std::string& key, bool value) {
  const std::string new_line = key + " = " + (value ? "true" : "false");
  const std::vector<uint8_t> outside = toml_text_layout(text).line_outside_value;
  std::vector<std::string> lines = toml_text_lines(text);
  const bool ends_with_newline = !text.empty() && text.back() == '\n';
  // Whether line i is the document's own (not inside a string or value).
  auto own = [&](size_t i) { return i < outside.size() && outside[i] != 0; };
  // The first line at or after i that is the document's own.
  auto next_own = [&](size_t i) {
    while (i < lines.size() && !own(i)) ++i;
    return i;
  };

  size_t header = 0;
  while (header < lines.size() && !(own(header) && is_controller_header(lines[header]))) ++header;
  if (header == lines.size()) {
    std::string out = text;
    if (!out.empty() && !ends_with_newline) out += "\n";
    return out + "\n[" + kSection + "]\n" + new_line + "\n";
  }
  size_t body_end = header + 1;
  while (body_end < lines.size() && !(own(body_end) && starts_section(lines[body_end]))) ++body_end;

  bool replaced = false;
  size_t last_filled = header;
  for (size_t i = header + 1; i < body_end && !replaced; ++i) {
    if (!own(i)) continue;
    const size_t at = first_non_blank(lines[i]);
    if (at < lines[i].size()) last_filled = i;
    if (at < lines[i].size() && lines[i][at] == '#') continue;
    if (sets_key(lines[i], key)) {
      // A value running over several lines goes with its key line.
      const size_t value_end = next_own(i + 1);
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                  lines.begin() + static_cast<std::ptrdiff_t>(value_end));
      lines[i] = new_line;
      replaced = true;
    }
  }
  if (!replaced) {
    // After the last filled line's value, which may run over several lines.
    const size_t at = next_own(last_filled + 1);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), new_line);
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || ends_with_newline) out += "\n";
  }
  return out;
}

}  // namespace

GameTomlBoolEdit game_toml_controller_bool_edit_read(const std::string& text, const std::string& key, bool value) {
  GameTomlBoolEdit out;
  if (!is_bare_key(key)) return out;
  out.before = parse_quietly(text);
  if (!out.before) return out;
  const std::optional<toml::value> want = expected_after(*out.before, key, value);
  if (!want) return out;
  std::string edited = edit_lines(text, key, value);
  std::optional<toml::value> after = parse_quietly(edited);
  if (!after || !toml_same_value(*after, *want)) return out;
  out.edited = std::move(edited);
  out.after = std::move(after);
  return out;
}

std::optional<std::string> game_toml_controller_bool_edit(const std::string& text, const std::string& key, bool value) {
  return game_toml_controller_bool_edit_read(text, key, value).edited;
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const std::string& key, bool value,
                                      std::string* why, std::optional<bool> missing_reads_as) {
  const auto refused = [&](const std::string& reason) {
    std::fprintf(stderr, "trelvan: %s: [controller] %s not saved: %s\n", path.c_str(), key.c_str(), reason.c_str());
    if (why) *why = reason;
    return false;
  };
  const TomlFileText file = toml_file_read(path);
  if (file.status != TomlFileStatus::ok && file.status != TomlFileStatus::not_found) {
    // The reader's message names the path first; the path leads this line.
    const std::string lead = path.string() + ": ";
    return refused(file.message.compare(0, lead.size(), lead) == 0 ? file.message.substr(lead.size()) : file.message);
  }
  const GameTomlBoolEdit edit = game_toml_controller_bool_edit_read(file.text, key, value);
  if (!edit.edited) return refused("the file could not be edited safely");
  const std::string& edited = *edit.edited;
  // Nothing to change, the key already set or its absence meaning the value:
  // a read-only folder is no failure then.
  if (file.status == TomlFileStatus::ok && edited == file.text) return true;
  if (missing_reads_as == value && !controller_key_present(*edit.before, key)) return true;
  // The reader refuses a file over its size: the old file is kept instead.
  if (const std::string too_large = toml_size_problem(edited.size(), kTomlGameConfigLimits); !too_large.empty())
    return refused("it would grow to " + too_large);
  if (config_write_file_replacing(path, edited)) return true;
  return refused(save_failure_reason(errno));
}

}  // namespace TrelvanV4
