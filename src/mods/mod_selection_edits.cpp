// Changes to the player's selections. Each edit validates the value, applies
// the package's own feature requirements to a working copy of the selection
// and commits the copy whole only when every constraint of the package still
// holds, so a refused edit leaves the stored choice as it was. Nothing is
// saved here; the caller decides when to persist.
#include <system_error>

#include "config/toml_file.h"
#include "mods/mod_catalogue_support.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

// A feature the player may switch: one of the version in force, not the
// implicit feature of a legacy package.
bool s_switchable_feature(const ModPackage* version, std::string_view feature_id) {
  if (version == nullptr) return false;
  const ModFeature* feature = find_feature(*version, feature_id);
  return feature != nullptr && !feature->legacy;
}

void s_switch(ModSelection& selection, const std::string& feature_id, bool on) {
  ModFeatureSelection& entry = selection.features[feature_id];
  entry.enabled = on;
  entry.enabled_explicit = true;
}

// Commits `copy` over the stored selection when every constraint holds.
bool s_commit_checked(ModSelection& stored, const ModSelection& copy, const ModPackage& version,
                      std::string_view package_id, std::string_view feature_id, std::string* error) {
  std::string failing;
  std::string why;
  if (!package_constraints_satisfied(version, copy, &failing, &why)) {
    return mod_refuse(error, std::string(package_id) + "/" + (failing.empty() ? std::string(feature_id) : failing) +
                               ": " + why);
  }
  stored = copy;
  return true;
}

}  // namespace

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visited, std::string* error) {
  if (!visited.insert(feature).second) return true;  // a cycle of requirements ends here
  for (const ModConstraint& c : package.constraints) {
    if (c.kind != MOD_CONSTRAINT_REQUIRES_FEATURE || c.feature != feature) continue;
    const ModFeature* required = find_feature(package, c.requires_feature);
    if (required == nullptr || required->legacy) {
      visited.erase(feature);
      return mod_refuse(error, feature + ": has an invalid feature requirement");
    }
    s_switch(selection, c.requires_feature, true);
    if (!c.requires_option.empty()) {
      selection.features[c.requires_feature].values[c.requires_option] = c.requires_value;
    }
    if (!apply_feature_requirements(package, selection, c.requires_feature, visited, error)) {
      visited.erase(feature);
      return false;
    }
  }
  visited.erase(feature);
  return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint& c : package.constraints) {
      if (c.kind != MOD_CONSTRAINT_REQUIRES_FEATURE) continue;
      const ModFeature* owner = find_feature(package, c.feature);
      if (owner == nullptr || owner->legacy || !prospective_feature_enabled(package, selection, c.feature)) continue;
      if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
      s_switch(selection, c.feature, false);
      changed = true;
    }
  }
}

void fit_selection_to_package(const ModPackage& version, ModSelection& selection) {
  // Choices carried over from another version are brought into this one's
  // ranges, or a narrowed range would refuse every Play.
  fit_selection_to_version(version, selection);
  // A feature this version makes require another gets it, as switching the
  // feature on here would have; a requirement that cannot be met leaves the
  // selection as it was, for the resolver to name.
  for (const ModFeature& f : version.features) {
    if (f.legacy || !prospective_feature_enabled(version, selection, f.id)) continue;
    ModSelection copy = selection;
    std::set<std::string> visited;
    if (apply_feature_requirements(version, copy, f.id, visited, nullptr)) selection = std::move(copy);
  }
}

bool ModPackageManager::set_enabled(std::string_view package_id, bool enabled, std::string* error) {
  revision.renew();
  if (packages.find(std::string(package_id)) == packages.end()) return mod_refuse(error, "package is not installed");
  const ModPackage* version = selected_package(package_id);
  if (version == nullptr) return mod_refuse(error, "package/version is not installed");
  if (!mod_is_legacy_package(*version)) return mod_refuse(error, "feature-style packages must be enabled per feature");
  selections[std::string(package_id)].enabled = enabled;
  return true;
}

bool ModPackageManager::select_version(std::string_view package_id, std::string_view version, std::string* error) {
  revision.renew();
  const auto entry = packages.find(std::string(package_id));
  if (entry == packages.end() || entry->second.count(std::string(version)) == 0) {
    return mod_refuse(error, "package version is not installed");
  }
  ModSelection& stored = selections[std::string(package_id)];
  stored.version = std::string(version);
  // Fitted now, so what the page shows after the change is what Play checks.
  fit_selection_to_package(entry->second.at(std::string(version)), stored);
  return true;
}

bool ModPackageManager::set_option(std::string_view package_id, std::string_view option_id, std::string_view value,
                                   std::string* error) {
  revision.renew();
  const ModPackage* version = selected_package(package_id);
  if (version == nullptr) return mod_refuse(error, "package/version is not installed");
  if (!mod_is_legacy_package(*version)) return mod_refuse(error, "feature-style package options must name a feature");
  const ModOption* option = find_option(*version, kModLegacyFeatureId, option_id);
  if (option == nullptr) return mod_refuse(error, "unknown package option");
  if (!valid_option_value(*option, value)) return mod_refuse(error, "invalid option value");
  selections[std::string(package_id)].values[std::string(option_id)] = std::string(value);
  return true;
}

bool ModPackageManager::set_feature_enabled(std::string_view package_id, std::string_view feature_id, bool enabled,
                                            std::string* error) {
  revision.renew();
  const ModPackage* version = selected_package(package_id);
  if (!s_switchable_feature(version, feature_id)) return mod_refuse(error, "unknown package feature");
  ModSelection& stored = selections[std::string(package_id)];
  ModSelection copy = stored;
  const std::string feature(feature_id);
  if (enabled) {
    std::set<std::string> visited;
    if (!apply_feature_requirements(*version, copy, feature, visited, error)) return false;
  }
  s_switch(copy, feature, enabled);
  if (!enabled) cascade_unsatisfied_feature_requirements(*version, copy);
  return s_commit_checked(stored, copy, *version, package_id, feature_id, error);
}

bool ModPackageManager::set_feature_option(std::string_view package_id, std::string_view feature_id,
                                           std::string_view option_id, std::string_view value, std::string* error) {
  revision.renew();
  const ModPackage* version = selected_package(package_id);
  const ModOption* option =
      s_switchable_feature(version, feature_id) ? find_option(*version, feature_id, option_id) : nullptr;
  if (option == nullptr) return mod_refuse(error, "unknown feature option");
  if (!valid_option_value(*option, value)) return mod_refuse(error, "invalid feature option value");
  ModSelection& stored = selections[std::string(package_id)];
  ModSelection copy = stored;
  copy.features[std::string(feature_id)].values[std::string(option_id)] = std::string(value);
  cascade_unsatisfied_feature_requirements(*version, copy);
  return s_commit_checked(stored, copy, *version, package_id, feature_id, error);
}

bool ModPackageManager::set_feature_resource_path(std::string_view package_id, std::string_view feature_id,
                                                  std::string_view resource_id, std::string_view path,
                                                  std::string* error) {
  revision.renew();
  const ModPackage* version = selected_package(package_id);
  const ModResource* resource =
      s_switchable_feature(version, feature_id) ? find_resource(version->resources, feature_id, resource_id) : nullptr;
  if (resource == nullptr) return mod_refuse(error, "unknown feature resource");
  if (path.empty()) return mod_refuse(error, "resource path is empty");
  // state.toml holds only UTF-8 text; a path it cannot hold is refused now
  // rather than making the saved state unreadable later.
  if (toml_first_invalid_utf8(path) != std::string_view::npos) {
    return mod_refuse(error, "selected resource path is not valid UTF-8");
  }
  const bool wants_folder = mod_resource_is_folder(*resource);
  std::error_code ec;
  const fs::file_status status = fs::status(fs::path(path), ec);  // links followed
  if (wants_folder && !fs::is_directory(status)) return mod_refuse(error, "selected resource path is not a directory");
  if (!wants_folder && !fs::is_regular_file(status)) return mod_refuse(error, "selected resource path is not a file");
  if (!resource->shared_source.empty()) {
    shared_sources[resource->shared_source] = fs::path(path);
    return true;
  }
  selections[std::string(package_id)].features[std::string(feature_id)].resources[std::string(resource_id)] =
      std::string(path);
  return true;
}

}  // namespace TrelvanV4
