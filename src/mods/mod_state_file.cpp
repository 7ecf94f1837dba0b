// state.toml: the player's selections and shared source bindings, written as
// plain TOML with every value a string and read back with every entry checked.
// A value the file cannot hold raw (a control byte in a choice value or a
// path) is escaped, so one odd value never makes the whole file unreadable
// and with it every selection lost.
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>
#include <system_error>

#include "config/atomic_file.h"
#include "config/toml_file.h"
#include "core/player_file.h"
#include "core/save_failure.h"
#include "mods/mod_manifest.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateName = "state.toml";
constexpr int64_t kStateFormatVersion = 2;

// One broken rule of the state file; the load stops there.
struct StateRefusal {
  std::string message;
};

class StateWriter {
 public:
  void line(const std::string& text) { text_ += text + "\n"; }
  void blank() { text_ += "\n"; }
  void pair(std::string_view key, std::string_view value) { line(quote_toml(key) + " = " + quote_toml(value)); }
  void values_table(const char* header, const std::map<std::string, std::string>& values) {
    if (values.empty()) return;
    line(header);
    for (const auto& [key, value] : values) pair(key, value);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

const char* s_bool_text(bool value) { return value ? "true" : "false"; }

// The enabled state a feature entry is written with: the player's choice, or
// while there is none the manifest default, so reading it back changes nothing.
bool s_written_feature_enabled(const ModPackage* version, const std::string& feature_id,
                               const ModFeatureSelection& feature) {
  if (feature.enabled_explicit) return feature.enabled;
  if (version != nullptr) {
    if (const ModFeature* f = find_feature(*version, feature_id)) return f->default_enabled;
  }
  return feature.enabled;
}

// The entry's option values: booleans and integers become their text,
// strings stay; anything else refuses the file with `message`.
std::map<std::string, std::string> s_read_values(const ModToml& entry, const char* message) {
  std::map<std::string, std::string> out;
  const ModToml& values = toml::find(entry, "values");
  if (!values.is_table()) throw StateRefusal{message};
  for (const auto& [key, value] : values.as_table()) {
    if (value.is_boolean()) {
      out[key] = s_bool_text(value.as_boolean());
    } else if (value.is_integer()) {
      out[key] = std::to_string(value.as_integer());
    } else if (value.is_string()) {
      out[key] = value.as_string().str;
    } else {
      throw StateRefusal{message};
    }
  }
  return out;
}

void s_read_sources(const ModToml& root, std::map<std::string, fs::path>& sources) {
  if (!mod_toml_has(root, "sources")) return;
  for (const auto& [key, value] : toml::find(root, "sources").as_table()) {
    if (!valid_mod_id(key) || !value.is_string()) throw StateRefusal{"invalid shared source binding"};
    sources[key] = fs::path(value.as_string().str);
  }
}

void s_read_packages(const ModToml& root, ModSelections& selections) {
  const ModToml::array_type* packages = mod_toml_section(root, "package");
  if (packages == nullptr) return;
  for (const ModToml& entry : *packages) {
    mod_toml_entry(entry);
    const std::string id = mod_toml_string(entry, "id");
    if (!valid_mod_id(id)) throw StateRefusal{"invalid state package id"};
    ModSelection selection;
    selection.enabled = mod_toml_lenient_bool(entry, "enabled", false);
    selection.version = mod_toml_lenient_string(entry, "version", "");
    if (mod_toml_has(entry, "values")) {
      selection.values = s_read_values(entry, "state option values must be scalar");
    }
    selections[id] = std::move(selection);
  }
}

void s_read_features(const ModToml& root, ModSelections& selections) {
  const ModToml::array_type* features = mod_toml_section(root, "feature");
  if (features == nullptr) return;
  for (const ModToml& entry : *features) {
    mod_toml_entry(entry);
    const std::string package_id = mod_toml_string(entry, "package_id");
    const std::string id = mod_toml_string(entry, "id");
    if (!valid_mod_id(package_id) || !valid_mod_id(id)) throw StateRefusal{"invalid state feature identity"};
    ModFeatureSelection feature;
    feature.enabled = toml::find<bool>(entry, "enabled");
    feature.enabled_explicit = true;
    if (mod_toml_has(entry, "values")) {
      feature.values = s_read_values(entry, "state feature option values must be scalar");
    }
    if (mod_toml_has(entry, "resources")) {
      for (const auto& [key, value] : mod_toml_table(entry, "resources").as_table()) {
        if (!valid_mod_id(key)) throw StateRefusal{"invalid state feature resource id"};
        if (!value.is_string()) throw StateRefusal{"state feature resource paths must be strings"};
        feature.resources[key] = value.as_string().str;
      }
    }
    selections[package_id].features[id] = std::move(feature);
  }
}

// The selections and bindings a state text holds, as a start reads them;
// "" when it reads, else why not.
std::string s_parse_state(const std::string& text, const fs::path& path, ModSelections& selections,
                          std::map<std::string, fs::path>& sources) {
  try {
    const ModToml root_table = mod_toml_parse(text, path.string(), kModStateLimits);
    const int64_t format_version = mod_toml_integer(root_table, "format_version");
    if (format_version != 1 && format_version != kStateFormatVersion) {
      throw StateRefusal{"unsupported state format_version"};
    }
    s_read_sources(root_table, sources);
    s_read_packages(root_table, selections);
    // Format 1 had no per-feature state; its feature blocks mean nothing.
    if (format_version == kStateFormatVersion) s_read_features(root_table, selections);
    return {};
  } catch (const StateRefusal& refusal) {
    return refusal.message;
  } catch (const std::exception& e) {
    return toml_short_message(e.what());  // the library quotes the value's whole line
  }
}

// The text the writer gives these selections and bindings: one text per
// meaning, so two files mean the same when their texts here are equal.
std::string s_state_text(const ModCatalogue& packages, const ModSelections& selections,
                         const std::map<std::string, fs::path>& shared_sources) {
  StateWriter w;
  w.line("format_version = " + std::to_string(kStateFormatVersion));
  if (!shared_sources.empty()) {
    w.blank();
    w.line("[sources]");
    for (const auto& [id, path] : shared_sources) w.pair(id, path.string());
  }
  for (const auto& [id, selection] : selections) {
    w.blank();
    w.line("[[package]]");
    w.line("id = " + quote_toml(id));
    if (!selection.version.empty()) w.line("version = " + quote_toml(selection.version));
    // A package switch and package values mean something only to a legacy
    // package; one the catalogue no longer holds (removed, to be installed
    // again) keeps what it has, as only a legacy package has either.
    const ModPackage* version = find_selected(packages, id, selection);
    const bool dormant_legacy = version == nullptr && (selection.enabled || !selection.values.empty());
    if (dormant_legacy || (version != nullptr && mod_is_legacy_package(*version))) {
      w.line(std::string("enabled = ") + s_bool_text(selection.enabled));
      w.values_table("[package.values]", selection.values);
    }
  }
  for (const auto& [id, selection] : selections) {
    const ModPackage* version = find_selected(packages, id, selection);
    for (const auto& [feature_id, feature] : selection.features) {
      w.blank();
      w.line("[[feature]]");
      w.line("package_id = " + quote_toml(id));
      w.line("id = " + quote_toml(feature_id));
      w.line(std::string("enabled = ") + s_bool_text(s_written_feature_enabled(version, feature_id, feature)));
      w.values_table("[feature.values]", feature.values);
      w.values_table("[feature.resources]", feature.resources);
    }
  }
  return w.text();
}

std::string_view s_trimmed(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

std::vector<std::string_view> s_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Each line's entry: the header of the [[package]] or [[feature]] it lies
// in with that entry's id lines, or "" above the first.
std::vector<std::string> s_entry_keys(const std::vector<std::string_view>& lines) {
  std::vector<std::string> keys(lines.size());
  size_t start = 0;
  std::string key;
  for (size_t i = 0; i <= lines.size(); ++i) {
    const bool header = i < lines.size() && s_trimmed(lines[i]).starts_with("[[");
    if (i == lines.size() || header) {
      for (size_t j = start; j < i; ++j) keys[j] = key;
      if (i == lines.size()) break;
      start = i;
      key = std::string(s_trimmed(lines[i]));
      for (size_t j = i + 1; j < lines.size() && !s_trimmed(lines[j]).starts_with("["); ++j) {
        const std::string_view t = s_trimmed(lines[j]);
        const size_t eq = t.find('=');
        const std::string_view name = eq == t.npos ? t : s_trimmed(t.substr(0, eq));
        if (name == "id" || name == "package_id") key += "\n" + std::string(t);
      }
    }
  }
  return keys;
}

// What a comment is kept above: a table header as it stands, or the key a
// line sets however it is spelt (vol = 3 is "vol" = "3" once written).
std::string s_anchor(std::string_view line) {
  const std::string_view t = s_trimmed(line);
  const size_t eq = t.find('=');
  if (t.starts_with("[") || eq == std::string_view::npos) return std::string(t);
  std::string_view name = s_trimmed(t.substr(0, eq));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return "=" + std::string(name);
}

// `fresh` with the player's comment lines from `old` put back: each before
// the line it stood above in the same entry, or at the end when that line
// or entry is no longer written, so a note the player left is never lost.
std::string s_keep_comments(std::string_view old, std::string_view fresh) {
  struct Block {
    std::string entry, anchor, text;
    bool used = false;
  };
  std::vector<Block> blocks;
  const std::vector<std::string_view> old_lines = s_lines(old);
  const std::vector<std::string> old_keys = s_entry_keys(old_lines);
  std::string pending;
  for (size_t i = 0; i < old_lines.size(); ++i) {
    const std::string_view t = s_trimmed(old_lines[i]);
    if (t.starts_with("#")) {
      pending += std::string(old_lines[i]) + "\n";
    } else if (!t.empty() && !pending.empty()) {
      blocks.push_back({old_keys[i], s_anchor(t), std::exchange(pending, std::string())});
    }
  }
  if (!pending.empty()) blocks.push_back({"", "", pending, false});
  if (blocks.empty()) return std::string(fresh);
  const std::vector<std::string_view> lines = s_lines(fresh);
  const std::vector<std::string> keys = s_entry_keys(lines);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string anchor = s_anchor(lines[i]);
    for (Block& b : blocks) {
      if (b.used || anchor.empty() || b.entry != keys[i] || b.anchor != anchor) continue;
      out += b.text;
      b.used = true;
    }
    out += std::string(lines[i]) + "\n";
  }
  for (const Block& b : blocks) {
    if (!b.used) out += b.text;
  }
  return out;
}

}  // namespace

std::string quote_toml(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      // TOML allows no raw control byte in a basic string but the tab.
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

bool ModPackageManager::load_state(std::string* error) {
  revision.renew();
  selections.clear();
  shared_sources.clear();
  const fs::path path = root / kStateName;
  const TomlFileText file = toml_file_read(path, kModStateLimits);
  if (file.status == TomlFileStatus::not_found) return true;
  if (file.status != TomlFileStatus::ok) {
    if (error) *error = file.message;
    return false;
  }
  const std::string why = s_parse_state(file.text, path, selections, shared_sources);
  if (why.empty()) {
    fit_selections();
    return true;
  }
  if (error) *error = player_path_shown(path.string()) + ": " + why;
  return false;
}

bool ModPackageManager::save_state(std::string* error) const {
  const std::string text = s_state_text(packages, selections, shared_sources);
  const fs::path path = root / kStateName;
  // A state the next start would refuse turns every mod off then: keep the
  // old file and say so now, while the player can still undo the choice.
  // The reader's own rules decide: its size first, then the text.
  std::string problem = toml_size_problem(text.size(), kModStateLimits);
  if (problem.empty()) problem = toml_text_problem(text, kModStateLimits);
  if (!problem.empty()) {
    if (error)
      *error = "not saved, too many or too long mod choices for " + player_path_shown(path.string()) + ": " + problem;
    return false;
  }
  // Nothing new is nothing written: a file that already means these choices
  // (a comment or spacing of the player's aside) keeps its time, and a
  // folder that cannot be written has nothing to tell. With no choice made
  // and no file yet, none is made either.
  const TomlFileText old = toml_file_read(path, kModStateLimits);
  if (old.status == TomlFileStatus::ok) {
    ModSelections old_selections;
    std::map<std::string, fs::path> old_sources;
    if (old.text == text || (s_parse_state(old.text, path, old_selections, old_sources).empty() &&
                             s_state_text(packages, old_selections, old_sources) == text))
      return true;
  }
  std::error_code ec;
  if (selections.empty() && shared_sources.empty() && fs::symlink_status(path, ec).type() == fs::file_type::not_found)
    return true;
  fs::create_directories(root, ec);
  if (ec) {
    if (error) *error = save_failure_text(path.string(), ec.value());
    return false;
  }
  // Written beside the old file (or a link's target) and renamed over it, so
  // a failed write never leaves a cut-off state behind.
  const std::string written = old.status == TomlFileStatus::ok ? s_keep_comments(old.text, text) : text;
  if (!config_write_file_replacing(path, written)) {
    if (error) *error = save_failure_text(path.string(), errno);
    return false;
  }
  return true;
}

}  // namespace TrelvanV4
