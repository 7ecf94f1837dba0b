// The selections in force once requirements between packages are applied:
// every feature a feature in force requires is switched on, implicitly and
// transitively, and every requirement that cannot be met is reported. Removal
// of an installed version consults the same picture, so a version something
// still needs is never deleted.
#include <system_error>
#include <tuple>

#include "mods/mod_catalogue_support.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

// (requiring package, requiring feature, required package, required feature)
using RequirementKey = std::tuple<std::string, std::string, std::string, std::string>;

bool s_any_feature_on(const ModPackage& version, const ModSelection& selection) {
  for (const ModFeature& f : version.features) {
    if (prospective_feature_enabled(version, selection, f.id)) return true;
  }
  return false;
}

}  // namespace

ModSelections ModPackageManager::effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit_features,
                                                      std::vector<ModResolution::Diagnostic>* diagnostics,
                                                      std::vector<std::string>* errors) const {
  ModSelections result = selections;
  std::set<RequirementKey> processed;
  auto record_failure = [&](const std::string& package_id, const ModFeatureRequirement& r,
                            const std::string& detail) {
    ModResolution::Diagnostic d;
    d.message = package_id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + detail;
    d.resource = "requirement:" + r.package + "/" + r.requires_feature;
    d.package_id = package_id;
    d.feature_id = r.feature;
    d.related_package_id = r.package;
    d.related_feature_id = r.requires_feature;
    if (errors) errors->push_back(d.message);
    if (diagnostics) diagnostics->push_back(std::move(d));
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [package_id, versions] : packages) {
      const ModPackage* version = find_selected(packages, package_id, mod_selection_or_empty(result, package_id));
      if (version == nullptr) continue;
      for (const ModFeatureRequirement& r : version->requirements) {
        // Looked up again for every requirement: an implicit switch made for
        // an earlier one may have changed this package's own selection.
        const ModSelection& own = mod_selection_or_empty(result, package_id);
        if (find_feature(*version, r.feature) == nullptr || !prospective_feature_enabled(*version, own, r.feature)) {
          continue;
        }
        if (!conditions_match(*version, own, r.feature, r.conditions)) continue;
        if (!processed.insert(RequirementKey{package_id, r.feature, r.package, r.requires_feature}).second) continue;
        if (packages.find(r.package) == packages.end()) {
          record_failure(package_id, r, "package " + r.package + " is not in this build's mod catalog");
          continue;
        }
        const ModSelection& theirs = mod_selection_or_empty(result, r.package);
        const ModPackage* required = find_selected(packages, r.package, theirs);
        if (required == nullptr) {
          record_failure(package_id, r, "the selected version of " + r.package + " is not installed");
          continue;
        }
        if (!version_satisfies(required->version, r.version)) {
          record_failure(package_id, r, r.package + " " + required->version + " does not satisfy " + r.version);
          continue;
        }
        const ModFeature* wanted = find_feature(*required, r.requires_feature);
        if (wanted == nullptr || wanted->legacy) {
          record_failure(package_id, r, r.package + " " + required->version + " has no feature " + r.requires_feature);
          continue;
        }
        if (prospective_feature_enabled(*required, theirs, r.requires_feature)) continue;
        ModSelection copy = theirs;
        ModFeatureSelection& entry = copy.features[r.requires_feature];
        entry.enabled = true;
        entry.enabled_explicit = true;
        std::set<std::string> visited;
        std::string why;
        if (!apply_feature_requirements(*required, copy, r.requires_feature, visited, &why)) {
          record_failure(package_id, r, why);
          continue;
        }
        result[r.package] = std::move(copy);
        if (implicit_features) {
          implicit_features->push_back({r.package, r.requires_feature, package_id, r.feature});
        }
        changed = true;
      }
    }
  }
  return result;
}

void ModPackageManager::fit_selections() {
  revision.renew();
  for (auto& [id, chosen] : selections) {
    const auto entry = packages.find(id);
    if (entry == packages.end() || entry->second.empty()) continue;  // dormant: kept as it is
    if (!chosen.version.empty() && entry->second.count(chosen.version) == 0) {
      chosen.version = find_selected(packages, id, ModSelection{})->version;
    }
    if (const ModPackage* version = find_selected(packages, id, chosen)) fit_selection_to_package(*version, chosen);
  }
}

bool ModPackageManager::remove_version(std::string_view package_id, std::string_view version, std::string* error) {
  revision.renew();
  const std::string id(package_id);
  // A version the scan could not read runs nowhere and needs nothing kept:
  // its folder goes, so the same archive can be installed again.
  for (auto failed = load_failures.begin(); failed != load_failures.end(); ++failed) {
    if (failed->id != id || failed->version != version || failed->origin != MOD_ORIGIN_INSTALLED) continue;
    // A version's folder, or (with no version) what stands where the
    // package's folder belongs; a link goes itself, never followed.
    const bool whole_package = failed->version.empty();
    const fs::path package_folder = whole_package ? failed->directory : failed->directory.parent_path();
    if (package_folder.parent_path() != installed_root()) break;
    std::error_code ec;
    fs::remove_all(failed->directory, ec);
    if (ec) return mod_refuse(error, "cannot remove package version: " + ec.message());
    if (!whole_package && fs::symlink_status(package_folder, ec).type() == fs::file_type::directory)
      fs::remove(package_folder, ec);
    load_failures.erase(failed);
    return true;
  }
  std::vector<ModResolution::ImplicitFeature> implicit;
  const ModSelections in_force = effective_selections(&implicit, nullptr, nullptr);
  const ModPackage* own = find_selected(packages, id, mod_selection_or_empty(in_force, id));
  if (own != nullptr && own->version == version && s_any_feature_on(*own, mod_selection_or_empty(in_force, id))) {
    for (const ModResolution::ImplicitFeature& f : implicit) {
      if (f.package_id == id) {
        return mod_refuse(error, "cannot remove a version required by " + f.required_by_package_id + "/" +
                                   f.required_by_feature_id);
      }
    }
    return mod_refuse(error, "cannot remove an active package version");
  }
  for (const auto& [other_id, versions] : packages) {
    if (other_id == id) continue;
    const ModSelection& selection = mod_selection_or_empty(in_force, other_id);
    const ModPackage* other = find_selected(packages, other_id, selection);
    if (other == nullptr || !s_any_feature_on(*other, selection)) continue;
    for (const ModRequirement& dependency : other->dependencies) {
      if (dependency.id == id && version_satisfies(version, dependency.version)) {
        return mod_refuse(error, "cannot remove a version required by " + other_id);
      }
    }
  }
  const auto entry = packages.find(id);
  const auto found = entry == packages.end() ? ModPackageVersions::iterator{} : entry->second.find(std::string(version));
  if (entry == packages.end() || found == entry->second.end()) {
    return mod_refuse(error, "package version is not installed");
  }
  if (found->second.origin == MOD_ORIGIN_BUNDLED) {
    return mod_refuse(error, "cannot remove a bundled package; it ships with the game");
  }
  std::error_code ec;
  const fs::path package_folder = found->second.directory.parent_path();
  fs::remove_all(found->second.directory, ec);
  if (ec) return mod_refuse(error, "cannot remove package version: " + ec.message());
  // The package's own folder goes with its last version (remove refuses a
  // folder that still holds anything).
  if (package_folder.parent_path() == installed_root() && fs::symlink_status(package_folder, ec).type() == fs::file_type::directory)
    fs::remove(package_folder, ec);
  entry->second.erase(found);
  const bool last = entry->second.empty();
  if (last) packages.erase(entry);
  // A selection pinned to the removed version would name nothing and refuse
  // every Play: it moves to the newest version left, or, with none left,
  // pins none and switches the package off. A selection following the
  // newest version moves with it; its choices are fitted to the version it
  // now resolves to.
  const auto stored = selections.find(id);
  if (last && stored != selections.end() && (stored->second.version == version || stored->second.version.empty())) {
    ModSelection& chosen = stored->second;
    chosen.version.clear();
    chosen.enabled = false;
    for (auto& [feature, on] : chosen.features) {
      on.enabled = false;
      on.enabled_explicit = true;
    }
  }
  fit_selections();
  return true;
}

}  // namespace TrelvanV4
