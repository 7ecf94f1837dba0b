/*
 * Resolves an account's cache and data folders from environment variables: both folder functions
 * hand their variable and their fallback under HOME to one shared rule, which reads the variable
 * and HOME through the same absolute-path filter.
 */
#include "core/user_cache.h"

#include <cstdlib>
#include <filesystem>

namespace TrelvanV4 {

namespace {

// The base directory rule: the XDG variable, else the folder under HOME.
std::string xdg_folder(const char* variable, const char* under_home, UserEnvRead read) {
  std::string folder = user_env_folder(variable, read);
  if (!folder.empty()) return folder;
  const std::string home = user_env_folder("HOME", read);
  return home.empty() ? std::string() : (std::filesystem::path(home) / under_home).string();
}

}  // namespace

std::string user_env_folder(const char* name, UserEnvRead read) {
  std::string value;
  if (read) {
    if (!read(name, &value)) return {};
  } else if (const char* v = std::getenv(name)) {
    value = v;
  }
  // A set but relative value such as "cache/x" ends as "", so xdg_folder moves on to HOME.
  return value.empty() || value[0] != '/' ? std::string() : std::filesystem::path(value).string();
}

std::string user_cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache", nullptr); }

std::string user_data_folder(UserEnvRead read) { return xdg_folder("XDG_DATA_HOME", ".local/share", read); }

}  // namespace TrelvanV4
