// The listing rules for hidden mod features; see launcher_mod_listing.h.
#include "launcher/launcher_mod_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_text.h"

namespace {

bool has_feature_slots(const RiravuLauncherCModProvider* p) {
  return p && p->feature_count && p->feature_get;
}

// Getters leave a refused record untouched, so each query starts from zero:
// a refusal must never leave the previous feature's fields behind.
bool fetch_feature(const RiravuLauncherCModProvider* p, int index, RiravuLauncherCModFeature* f) {
  std::memset(f, 0, sizeof(*f));
  return p->feature_get(p->user, index, f) != 0;
}

}  // namespace

PSX_EXPORT int launcher_mod_feature_concealed(const RiravuLauncherCModProvider* provider,
                                              const RiravuLauncherCModFeature* feature) {
  return provider && feature && feature->hidden != 0 && provider->hide_hidden_features != 0;
}

PSX_EXPORT int launcher_mod_feature_listed(const RiravuLauncherCModProvider* provider,
                                           const RiravuLauncherCModFeature* feature) {
  if (!feature) return 0;
  if (feature->hidden == 0) return 1;
  if (provider && provider->hide_hidden_features != 0) return 0;
  // A hidden feature the player has switched on stays visible so it can be
  // switched off again.
  return feature->enabled != 0;
}

namespace {

// Per package id: whether a feature of it was seen and whether one was not
// hidden. One walk serves one package or all of them.
struct PackageFeatures {
  std::string id;
  bool visible = false;
};

// Walks the features (only when the table hides hidden features and has both
// slots) and reports each package with any feature; `only` restricts the walk
// to one id and stops at its first visible feature.
std::vector<PackageFeatures> walk_packages(const RiravuLauncherCModProvider* provider, const char* only) {
  std::vector<PackageFeatures> seen;
  if (!has_feature_slots(provider) || provider->hide_hidden_features == 0) return seen;
  const int count = provider->feature_count(provider->user);
  RiravuLauncherCModFeature f;
  for (int i = 0; i < count; ++i) {
    if (!fetch_feature(provider, i, &f)) continue;
    f.package_id[sizeof(f.package_id) - 1] = '\0';
    if (only && std::strcmp(f.package_id, only) != 0) continue;
    PackageFeatures* e = nullptr;
    for (PackageFeatures& s : seen)
      if (s.id == f.package_id) e = &s;
    if (!e) {
      seen.push_back({f.package_id, false});
      e = &seen.back();
    }
    if (f.hidden == 0) {
      e->visible = true;
      if (only) break;
    }
  }
  return seen;
}

}  // namespace

PSX_EXPORT int launcher_mod_package_listed(const RiravuLauncherCModProvider* provider, const char* package_id) {
  if (!package_id) return 1;
  const std::vector<PackageFeatures> seen = walk_packages(provider, package_id);
  return seen.empty() || seen.front().visible ? 1 : 0;
}

PSX_EXPORT int launcher_mod_listed_feature_count(const RiravuLauncherCModProvider* provider) {
  if (!has_feature_slots(provider)) return 0;
  const int count = provider->feature_count(provider->user);
  int listed = 0;
  RiravuLauncherCModFeature f;
  for (int i = 0; i < count; ++i)
    if (fetch_feature(provider, i, &f) && launcher_mod_feature_listed(provider, &f)) ++listed;
  return listed;
}

namespace TrelvanV4 {

LauncherModPackageListing::LauncherModPackageListing(const RiravuLauncherCModProvider* provider) {
  for (const PackageFeatures& p : walk_packages(provider, nullptr))
    if (!p.visible) unlisted_.push_back(p.id);
  std::sort(unlisted_.begin(), unlisted_.end());
}

bool LauncherModPackageListing::listed(const char* package_id) const {
  return !package_id || !std::binary_search(unlisted_.begin(), unlisted_.end(), std::string(package_id));
}

char* launcher_mods_summary(const RiravuLauncherCModProvider* provider, char* out, size_t size) {
  if (!out || size == 0) return out;
  int on = 0;
  char first[sizeof(RiravuLauncherCModFeature::name)] = {};
  if (has_feature_slots(provider)) {
    const int count = provider->feature_count(provider->user);
    RiravuLauncherCModFeature f;
    for (int i = 0; i < count; ++i) {
      if (!fetch_feature(provider, i, &f) || f.enabled == 0 || !launcher_mod_feature_listed(provider, &f)) continue;
      if (on++ == 0) copy_str(first, sizeof(first), f.name);
    }
  }
  if (on == 0)
    copy_str(out, size, "Mods: vanilla match");
  else if (on == 1)
    std::snprintf(out, size, "Mods: %s", first);
  else
    std::snprintf(out, size, "Mods: %s +%d more", first, on - 1);
  return out;
}

}  // namespace TrelvanV4
