// state.toml: the player's selections and shared source bindings, written as
// plain TOML with every value a string and read back with every entry checked.
// A value the file cannot hold raw (a control byte in a choice value or a
// path) is escaped, so one odd value never makes the whole file unreadable
// and with it every selection lost.
#include <cerrno>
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
  std::string why;
  try {
    const ModToml root_table = mod_toml_parse(file.text, path.string(), kModStateLimits);
    const int64_t format_version = mod_toml_integer(root_table, "format_version");
    if (format_version != 1 && format_version != kStateFormatVersion) {
      throw StateRefusal{"unsupported state format_version"};
    }
    s_read_sources(root_table, shared_sources);
    s_read_packages(root_table, selections);
    // Format 1 had no per-feature state; its feature blocks mean nothing.
    if (format_version == kStateFormatVersion) s_read_features(root_table, selections);
    fit_selections();
    return true;
  } catch (const StateRefusal& refusal) {
    why = refusal.message;
  } catch (const std::exception& e) {
    why = toml_short_message(e.what());  // the library quotes the value's whole line
  }
  if (error) *error = player_path_shown(path.string()) + ": " + why;
  return false;
}

bool ModPackageManager::save_state(std::string* error) const {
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
    // package the catalogue holds.
    const ModPackage* version = find_selected(packages, id, selection);
    if (version != nullptr && mod_is_legacy_package(*version)) {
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
  const fs::path path = root / kStateName;
  // A state the next start would refuse turns every mod off then: keep the
  // old file and say so now, while the player can still undo the choice.
  // The reader's own rules decide: its size first, then the text.
  std::string problem = toml_size_problem(w.text().size(), kModStateLimits);
  if (problem.empty()) problem = toml_text_problem(w.text(), kModStateLimits);
  if (!problem.empty()) {
    if (error)
      *error = "not saved, too many or too long mod choices for " + player_path_shown(path.string()) + ": " + problem;
    return false;
  }
  // Nothing new is nothing written: a file that already holds these bytes
  // keeps its time, and a folder that cannot be written has nothing to tell.
  // With no choice made and no file yet, none is made either.
  if (player_file_holds(path.string(), w.text())) return true;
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
  if (!config_write_file_replacing(path, w.text())) {
    if (error) *error = save_failure_text(path.string(), errno);
    return false;
  }
  return true;
}

}  // namespace TrelvanV4
