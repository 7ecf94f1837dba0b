// The listing rules for hidden mod features; see launcher_mod_listing.h.
#include "launcher/launcher_mod_listing.h"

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

PSX_EXPORT int launcher_mod_package_listed(const RiravuLauncherCModProvider* provider, const char* package_id) {
  if (!has_feature_slots(provider) || !package_id || provider->hide_hidden_features == 0) return 1;
  const int count = provider->feature_count(provider->user);
  bool saw_hidden = false;
  RiravuLauncherCModFeature f;
  for (int i = 0; i < count; ++i) {
    if (!fetch_feature(provider, i, &f)) continue;
    f.package_id[sizeof(f.package_id) - 1] = '\0';
    if (std::strcmp(f.package_id, package_id) != 0) continue;
    if (f.hidden == 0) return 1;
    saw_hidden = true;
  }
  return saw_hidden ? 0 : 1;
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
