// The launcher provider's numbering of the catalogue: packages in id order
// with the version each selection resolves to and whether it is in use, and
// the features of those versions in one sequence. The Mods view asks for
// every record on every frame, so the numbering is kept and rebuilt only when
// the catalogue or the selections changed (the manager's revision moved).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "mods/mod_package_manager.h"

namespace TrelvanV4 {

struct ModProviderIndex {
  struct Package {
    const std::string* id = nullptr;
    const ModPackageVersions* versions = nullptr;
    const ModPackage* selected = nullptr;  // null: the selection designates no catalogued version
    bool has_enabled_feature = false;      // feature_enabled holds for one of its features
    // One of its features is enabled, or switched on by a requirement of
    // another package's feature in force.
    bool in_use = false;
  };
  struct Feature {
    const ModPackage* package = nullptr;
    size_t feature = 0;  // into package->features
    bool enabled = false;
  };

  std::vector<Package> packages;  // catalogue order
  std::vector<Feature> features;  // package id order, then manifest order

  // The entry of a catalogued package id, or null.
  const Package* find(std::string_view id) const;
};

// The numbering of `manager`'s present state; the reference stays valid
// until the next call.
const ModProviderIndex& mod_provider_index(const ModPackageManager& manager);

}  // namespace TrelvanV4
