// Edit of one key of game.toml's [controller] table, checked by reading the
// result back.
#include "config/game_toml_edit.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "config/atomic_file.h"
#include "config/config_helpers.h"
#include "config/toml_edit.h"
#include "config/toml_file.h"
#include "config/toml_read.h"
#include "core/save_failure.h"

namespace TrelvanV4 {

namespace {

constexpr const char* kSection = "controller";

bool is_bare_key(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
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

// The key's value replaced where it stands (its spelling and comment kept),
// or the key added to its table (config/toml_edit.h).
std::optional<std::string> edit_lines(const std::string& text, const std::string& key, bool value) {
  return toml_edit_keys(text, {{kSection, key, std::string(value ? "true" : "false"), ""}});
}

}  // namespace

GameTomlBoolEdit game_toml_controller_bool_edit_read(const std::string& text, const std::string& key, bool value) {
  GameTomlBoolEdit out;
  if (!is_bare_key(key)) return out;
  out.before = parse_quietly(text);
  if (!out.before) return out;
  const std::optional<toml::value> want = expected_after(*out.before, key, value);
  if (!want) return out;
  std::optional<std::string> edited = edit_lines(text, key, value);
  if (!edited) return out;
  std::optional<toml::value> after = parse_quietly(*edited);
  if (!after || !toml_same_value(*after, *want)) return out;
  out.edited = std::move(*edited);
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
