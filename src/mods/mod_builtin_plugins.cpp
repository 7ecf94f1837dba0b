// The six plugins built into the executable. Each registers its activation
// callback before main; a callback runs only when a committed plan names its
// id, reads its package's options through the mod services and hands them
// to the engine setters, falling back to the defaults when a value is
// missing or not a valid number.
#include "mods/mod_builtin_plugins.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "geometry/session_geometry_hooks.h"
#include "host/frontend_control.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_services.h"

namespace {
constexpr u32 kSwitchBytes = 16;
constexpr u32 kNumberBytes = 32;
constexpr u32 kArtworkBytes = 1024;
constexpr u32 kDefaultLoadMultiplier = 4;
constexpr u32 kDefaultDiscDivisor = 4;
constexpr u32 kDefaultInstantBudget = 32;

constexpr const char kFastLoadingPackage[] = "psx.enhancement.fast-loading";
constexpr const char kFastLoadingFeature[] = "fast-loading";
constexpr const char kCdSpeedPackage[] = "psx.enhancement.cd-speed";
constexpr const char kCdSpeedFeature[] = "cd-speed";
constexpr const char kPgxpPackage[] = "psx.enhancement.pgxp";
constexpr const char kPgxpFeature[] = "pgxp";

// Only the exact text "true" switches an option on.
bool option_on(const char* package, const char* feature, const char* option) {
  char value[kSwitchBytes];
  return psx_mod_option_value(package, feature, option, value, sizeof value) && std::strcmp(value, "true") == 0;
}

// A whole decimal number of at least 1 (leading blanks and a sign allowed,
// nothing after the digits); its low 32 bits, or the fallback.
u32 number_or(const char* text, u32 fallback) {
  if (!text || text[0] == '\0') return fallback;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || number < 1) return fallback;
  return static_cast<u32>(static_cast<unsigned long long>(number));
}

u32 number_option_or(const char* package, const char* feature, const char* option, u32 fallback) {
  char value[kNumberBytes];
  if (!psx_mod_option_value(package, feature, option, value, sizeof value)) return fallback;
  return number_or(value, fallback);
}
}  // namespace

u32 builtin_plugin_number_or(const char* text, u32 fallback) { return number_or(text, fallback); }

void builtin_fast_loading_activate(void) {
  if (option_on(kFastLoadingPackage, kFastLoadingFeature, "uncapped")) {
    psx_mod_set_load_acceleration(0, 0);
    return;
  }
  psx_mod_set_load_acceleration(
      number_option_or(kFastLoadingPackage, kFastLoadingFeature, "multiplier", kDefaultLoadMultiplier), 0);
}

void builtin_cd_speed_activate(void) {
  if (option_on(kCdSpeedPackage, kCdSpeedFeature, "instant")) {
    psx_mod_set_disc_speed(0, number_option_or(kCdSpeedPackage, kCdSpeedFeature, "instant_budget",
                                               kDefaultInstantBudget));
    return;
  }
  psx_mod_set_disc_speed(number_option_or(kCdSpeedPackage, kCdSpeedFeature, "multiplier", kDefaultDiscDivisor), 0);
}

void builtin_pgxp_activate(void) {
  pgxp_mod_request(1, option_on(kPgxpPackage, kPgxpFeature, "cpu_mode") ? 1 : 0,
                   option_on(kPgxpPackage, kPgxpFeature, "culling") ? 1 : 0);
}

void builtin_bezel_activate(void) {
  char path[kArtworkBytes];
  if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
    std::printf("trelvan: bezel artwork enabled with no image selected\n");
    return;
  }
  psx_mod_set_bezel_artwork(path);
}

void builtin_8mb_ram_activate(void) { psx_mod_set_main_ram_8mb(1); }

void builtin_hd_textures_activate(void) {
  char replacements[kSwitchBytes];
  char dump[kSwitchBytes];
  const bool replacements_read = psx_mod_current_option_value("replacements", replacements, sizeof replacements);
  const bool replacements_on = !replacements_read || std::strcmp(replacements, "true") == 0;
  const bool dump_on = psx_mod_current_option_value("dump", dump, sizeof dump) && std::strcmp(dump, "true") == 0;
  psx_mod_set_hd_texture_pack("pack", replacements_on ? 1 : 0, dump_on ? 1 : 0);
}

// Registration before main. Each id is valid and registered once, so these
// cannot fail.
__attribute__((constructor)) void psx_register_builtin_speed_plugins(void) {
  psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
  psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}
__attribute__((constructor)) void psx_register_builtin_pgxp_plugin(void) {
  psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}
__attribute__((constructor)) void psx_register_builtin_bezel_plugin(void) {
  psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}
__attribute__((constructor)) void psx_register_builtin_ram_plugins(void) {
  psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}
__attribute__((constructor)) void psx_register_builtin_hd_textures_plugin(void) {
  psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}
