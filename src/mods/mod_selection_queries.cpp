// What the stored selections put in force: the version of a package, whether
// a feature is on, option values and resource paths (a path shared between
// packages through a source binding first), and selections whose package is
// no longer catalogued.
#include "mods/mod_catalogue_support.h"
#include "mods/mod_rules.h"

namespace TrelvanV4 {

// The first entry matching both feature and id wins, and null means none does. The pointer refers
// into the given vector, so it holds only while that vector is unchanged.
const ModResource* find_resource(const std::vector<ModResource>& resources, std::string_view feature_id,
                                 std::string_view resource_id) {
  for (const ModResource& r : resources) {
    if (r.feature == feature_id && r.id == resource_id) return &r;
  }
  return nullptr;
}

// Looks only at what this selection stores and ignores shared sources. An absent feature entry and
// an unset resource both give an empty string, so callers can't tell them apart.
std::string effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                    std::string_view feature_id, std::string_view resource_id) {
  const ModFeatureSelection* feature = find_feature_selection(package, selection, feature_id);
  if (feature == nullptr) return {};
  const auto it = feature->resources.find(std::string(resource_id));
  return it == feature->resources.end() ? std::string() : it->second;
}

const ModPackage* ModPackageManager::selected_package(std::string_view package_id) const {
  return find_selected(packages, package_id, mod_selection_or_empty(selections, package_id));
}

const ModFeature* ModPackageManager::selected_feature(std::string_view package_id,
                                                      std::string_view feature_id) const {
  const ModPackage* version = selected_package(package_id);
  return version == nullptr ? nullptr : find_feature(*version, feature_id);
}

// False also covers a package with no version in force, not just a feature switched off.
bool ModPackageManager::feature_enabled(std::string_view package_id, std::string_view feature_id) const {
  const ModPackage* version = selected_package(package_id);
  if (version == nullptr) return false;
  return prospective_feature_enabled(*version, mod_selection_or_empty(selections, package_id), feature_id);
}

std::string ModPackageManager::feature_option_value(std::string_view package_id, std::string_view feature_id,
                                                    std::string_view option_id) const {
  const ModPackage* version = selected_package(package_id);
  if (version == nullptr) return {};
  return effective_option_value(*version, mod_selection_or_empty(selections, package_id), feature_id, option_id);
}

std::string ModPackageManager::feature_resource_path(std::string_view package_id, std::string_view feature_id,
                                                     std::string_view resource_id) const {
  const ModPackage* version = selected_package(package_id);
  if (version == nullptr) return {};
  const ModResource* resource = find_resource(version->resources, feature_id, resource_id);
  // A resource the version doesn't declare takes this path too, so a path stored under its id is
  // still returned.
  if (resource == nullptr || resource->shared_source.empty()) {
    return effective_resource_path(*version, mod_selection_or_empty(selections, package_id), feature_id, resource_id);
  }
  const std::string& source = resource->shared_source;
  const auto bound = shared_sources.find(source);
  // The binding wins even over a path this package's own selection stores, and it is returned
  // without checking that it still exists on disk.
  if (bound != shared_sources.end()) return bound->second.string();
  // No binding yet: a path some package stored for a resource of the same
  // source still serves every package that shares it.
  for (const auto& [id, versions] : packages) {
    // The walk includes the asking package itself. Packages without a stored selection can't
    // supply a path and are passed over.
    const auto stored = selections.find(id);
    if (stored == selections.end()) continue;
    // Only the version in force is searched, so a resource declared just by another installed
    // version doesn't count.
    const ModPackage* other = find_selected(packages, id, stored->second);
    if (other == nullptr) continue;
    for (const ModResource& r : other->resources) {
      if (r.shared_source != source) continue;
      // The lookup uses the other package's own feature and resource ids, because only the source
      // name has to agree. If one package calls the resource "disc" and another "image", a path
      // stored for either serves both. The first non-empty path in catalogue order is returned.
      std::string path = effective_resource_path(*other, stored->second, r.feature, r.id);
      if (!path.empty()) return path;
    }
  }
  return {};
}

std::vector<std::string> ModPackageManager::dormant_selections() const {
  std::vector<std::string> ids;
  for (const auto& [id, selection] : selections) {
    const auto entry = packages.find(id);
    // A package entry left with no versions counts as dormant, like a missing one. A selection
    // naming an absent version of a package that still has others is not reported here.
    if (entry == packages.end() || entry->second.empty()) ids.push_back(id);
  }
  return ids;
}

}  // namespace TrelvanV4
