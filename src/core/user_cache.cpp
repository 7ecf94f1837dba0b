#include "core/user_cache.h"

#include <cstdlib>
#include <filesystem>

namespace TrelvanV4 {

namespace {

const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : nullptr;
}

}  // namespace

std::string user_cache_folder() {
  if (const char* xdg = absolute_env("XDG_CACHE_HOME")) return std::filesystem::path(xdg).string();
  if (const char* home = absolute_env("HOME")) return (std::filesystem::path(home) / ".cache").string();
  return {};
}

}  // namespace TrelvanV4
