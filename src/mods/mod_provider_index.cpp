// Builds the launcher provider's numbering of the catalogue once per change of
// the catalogue or the selections, instead of once per record the launcher
// asks for: finding the i-th feature walks every package, and whether a
// package is in use asks for the effective selections of the whole catalogue.
#include "mods/mod_provider_index.h"

#include <algorithm>
#include <set>
#include <utility>

namespace TrelvanV4 {

namespace {

struct CachedIndex {
  const ModPackageManager* manager = nullptr;
  uint64_t revision = 0;
  ModProviderIndex index;
};

CachedIndex& s_cache() {
  static CachedIndex cache;
  return cache;
}

void build(const ModPackageManager& manager, ModProviderIndex& out) {
  out.packages.clear();
  out.features.clear();
  // Features switched on only by other packages' requirements: the same set
  // feature_implicitly_enabled consults, taken once for the whole catalogue.
  std::vector<ModResolution::ImplicitFeature> implicit_list;
  manager.effective_selections(&implicit_list, nullptr, nullptr);
  std::set<std::pair<std::string_view, std::string_view>> implicit;
  for (const ModResolution::ImplicitFeature& f : implicit_list) implicit.emplace(f.package_id, f.feature_id);

  for (const auto& [id, versions] : manager.packages) {
    ModProviderIndex::Package entry;
    entry.id = &id;
    entry.versions = &versions;
    entry.selected = manager.selected_package(id);
    if (entry.selected != nullptr) {
      const std::vector<ModFeature>& features = entry.selected->features;
      for (size_t i = 0; i < features.size(); ++i) {
        const bool enabled = manager.feature_enabled(id, features[i].id);
        entry.has_enabled_feature = entry.has_enabled_feature || enabled;
        entry.in_use = entry.in_use || enabled || implicit.count({id, features[i].id}) != 0;
        out.features.push_back({entry.selected, i, enabled});
      }
    }
    out.packages.push_back(entry);
  }
}

}  // namespace

const ModProviderIndex::Package* ModProviderIndex::find(std::string_view id) const {
  const auto it = std::lower_bound(packages.begin(), packages.end(), id,
                                   [](const Package& p, std::string_view key) { return *p.id < key; });
  return it != packages.end() && *it->id == id ? &*it : nullptr;
}

const ModProviderIndex& mod_provider_index(const ModPackageManager& manager) {
  CachedIndex& cache = s_cache();
  // Revisions never repeat, across managers too: an equal one names these
  // very records.
  if (cache.manager != &manager || cache.revision != manager.revision.value()) {
    build(manager, cache.index);
    cache.manager = &manager;
    cache.revision = manager.revision.value();
  }
  return cache.index;
}

}  // namespace TrelvanV4
