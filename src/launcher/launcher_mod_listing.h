// Which mod features and packages the launcher's lists show. A package may
// mark features hidden; a host that hides them sets the provider table's
// hide_hidden_features, and then these rules keep them out of every list,
// count and summary the launcher draws. Stateless; they only ask the table's
// feature_count and feature_get.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "launcher/launcher_mod_provider.h"

// 1 when both are given, the feature is hidden and the table hides hidden
// features; else 0.
PSX_EXPORT int launcher_mod_feature_concealed(const RiravuLauncherCModProvider* provider,
                                              const RiravuLauncherCModFeature* feature);
// 0 for a null feature; 1 for a feature that is not hidden; a hidden one is
// listed only while it is enabled and the table (when given) does not hide
// hidden features.
PSX_EXPORT int launcher_mod_feature_listed(const RiravuLauncherCModProvider* provider,
                                           const RiravuLauncherCModFeature* feature);
// 0 only when the table hides hidden features, has both feature slots, and
// every feature of the package `package_id` (at least one) is hidden.
PSX_EXPORT int launcher_mod_package_listed(const RiravuLauncherCModProvider* provider, const char* package_id);
// The number of features launcher_mod_feature_listed accepts; 0 without a
// table or without either feature slot.
PSX_EXPORT int launcher_mod_listed_feature_count(const RiravuLauncherCModProvider* provider);

namespace TrelvanV4 {

// The packages launcher_mod_package_listed leaves out, found by one walk over
// the features (the packages tab asks for every package each frame; a walk
// per package would cost packages x features getter calls).
class LauncherModPackageListing {
 public:
  explicit LauncherModPackageListing(const RiravuLauncherCModProvider* provider);
  bool listed(const char* package_id) const;

 private:
  std::vector<std::string> unlisted_;  // sorted
};

// The lobby header's mods line: "Mods: <name>" for one enabled, listed
// feature, "Mods: <first> +<k-1> more" for k of them, "Mods: vanilla match"
// for none. Writes into `out` (always terminated) and returns it.
char* launcher_mods_summary(const RiravuLauncherCModProvider* provider, char* out, size_t size);

}  // namespace TrelvanV4
