// What the mod runtime reads of the lobby's match-capabilities record (the
// host's plan: its fingerprint and, per package, the version, features and
// option values), and the small text rules of a package's feature list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

namespace TrelvanV4 {

class ModPackageManager;

inline constexpr size_t kLobbyModIdBytes = 96;
inline constexpr size_t kLobbyModVersionBytes = 96;
inline constexpr size_t kLobbyModFeaturesBytes = 392;
inline constexpr size_t kLobbyPlanFingerprintBytes = 72;
// Package entries the record has room for.
inline constexpr size_t kLobbyModPackageCapacity = 12;
inline constexpr size_t kLobbyMatchCapsBytes = 7184;

struct PsxLobbyModPackage {
  char id[kLobbyModIdBytes];
  char version[kLobbyModVersionBytes];
  char features[kLobbyModFeaturesBytes];
};
static_assert(sizeof(PsxLobbyModPackage) == 584);
static_assert(offsetof(PsxLobbyModPackage, version) == 96);
static_assert(offsetof(PsxLobbyModPackage, features) == 192);

// Bytes 4 to 99 belong to the netplay interface.
struct PsxLobbyMatchCaps {
  int32_t valid;
  uint8_t interface_fields[96];
  char plan_fingerprint[kLobbyPlanFingerprintBytes];
  int32_t package_count;
  PsxLobbyModPackage packages[kLobbyModPackageCapacity];
};
static_assert(sizeof(PsxLobbyMatchCaps) == kLobbyMatchCapsBytes);
static_assert(offsetof(PsxLobbyMatchCaps, valid) == 0);
static_assert(offsetof(PsxLobbyMatchCaps, plan_fingerprint) == 100);
static_assert(offsetof(PsxLobbyMatchCaps, package_count) == 172);
static_assert(offsetof(PsxLobbyMatchCaps, packages) == 176);

// A text field of the record: up to its NUL, or its whole width without one.
template <size_t N>
std::string lobby_text(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

// "id=settings" -> ("id", "settings"); a token without '=' is all name.
void feat_token_split(std::string_view token, std::string& name, std::string& value);
// True for an empty list, or when a token of the list names the feature.
bool feat_csv_wants(std::string_view list, std::string_view feature_id);
// At least one feature of the package is on in the catalogue's selections.
bool package_has_enabled_feature(const ModPackageManager& manager, const ModPackage& package);

}  // namespace TrelvanV4
